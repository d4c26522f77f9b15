/*
 * Converts text between UTF-16 in memory and byte encodings, turns numbers into text and back, and
 * wraps the file calls of the system. File names pass through FileNameToOS, which makes them
 * UTF-8, before a system call sees them. Numbers are read and written in the C locale's form, and
 * the separator of the shared FormatSettings object is swapped in or out at the edge, so a change
 * there affects later conversions. Most functions report failure in their result; StrToInt,
 * ReadAllBytes and WriteAllBytes throw instead.
 */
#include "platform/rtl/SysUtils.hpp"

#include <cerrno>
#include <charconv>
#include <cfenv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <locale.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rtl {

// FUtf8 is encoded from FMessage because `message` has been moved from by then, so FMessage has to
// be declared before FUtf8.
Exception::Exception(String message) : FMessage(std::move(message)), FUtf8(Utf8Encode(FMessage)) {}
Exception::Exception(const char* utf8Message) : Exception(Utf8Decode(utf8Message)) {}

// ---------------------------------------------------------------------------------------------
namespace {

// Code points from 0x10000 up become a surrogate pair: U+1F600 less 0x10000 is 0xF600, whose upper
// ten bits (0x3D) give 0xD83D and lower ten (0x200) give 0xDE00.
void AppendCodePoint(String& out, uint32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

// Decodes one UTF-8 sequence at s[i]; returns the code point or -1 (malformed) and the length eaten.
int32_t DecodeOne(std::string_view s, size_t i, size_t& len) {
  const auto b0 = static_cast<uint8_t>(s[i]);
  len = 1;
  if (b0 < 0x80) return b0;
  int need;
  uint32_t cp, min;
  // `min` is the smallest code point that needs a sequence of this length; it serves to reject
  // overlong forms below, such as C0 80 for 0.
  if ((b0 & 0xE0) == 0xC0) { need = 1; cp = b0 & 0x1F; min = 0x80; }
  else if ((b0 & 0xF0) == 0xE0) { need = 2; cp = b0 & 0x0F; min = 0x800; }
  else if ((b0 & 0xF8) == 0xF0) { need = 3; cp = b0 & 0x07; min = 0x10000; }
  else return -1;
  for (int k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return -1;
    const auto b = static_cast<uint8_t>(s[i + k]);
    if ((b & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (b & 0x3F);
    // Grows only past continuation bytes that were accepted, so a caller skips the broken part and
    // no more: for E2 82 41 the result is -1 with a length of 2, and the 41 is then decoded as
    // "A".
    len = k + 1;
  }
  // Surrogates encoded as UTF-8 are malformed as well. Here the length already covers the whole
  // sequence, so ED A0 80 is passed over in one go.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  return static_cast<int32_t>(cp);
}

// Windows-1252 bytes 0x80..0x9F; 0 marks the five unassigned ones (kept as C1 controls).
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// The inverse of the table: the Windows-1252 byte of a UTF-16 unit, or -1 when it has none. The
// zero entries let a C1 control through only where its byte is unassigned, so U+0081 gives 0x81,
// while U+0080 gives -1 because that byte is the euro sign.
int AnsiByteOf(char16_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return c;
  for (int k = 0; k < 32; ++k) {
    if (kCp1252High[k] == c) return 0x80 + k;
    if (kCp1252High[k] == 0 && c == 0x80 + k) return c;
  }
  return -1;
}

}  // namespace

// All or nothing: the first malformed sequence gives nullopt, so a caller can tell text that is
// not UTF-8 from an empty input, which gives an empty string.
std::optional<String> Utf8DecodeStrict(std::string_view s) {
  String out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t len;
    const int32_t cp = DecodeOne(s, i, len);
    if (cp < 0) return std::nullopt;
    AppendCodePoint(out, static_cast<uint32_t>(cp));
    i += len;
  }
  return out;
}

String Utf8Decode(std::string_view s) {
  String out;
  // Enough for any input: no sequence yields more UTF-16 units than it has bytes (four bytes give
  // two units, a broken sequence gives one).
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t len;
    const int32_t cp = DecodeOne(s, i, len);
    if (cp < 0) {
      // One U+FFFD for the broken sequence; the byte that broke it is examined anew.
      out.push_back(u'\uFFFD');
      i += len;
      continue;
    }
    AppendCodePoint(out, static_cast<uint32_t>(cp));
    i += len;
  }
  return out;
}

std::string Utf8Encode(std::u16string_view t) {
  // The ASCII start (mostly all of a file name) one byte per letter, without a push per letter.
  size_t ascii = 0;
  while (ascii < t.size() && t[ascii] < 0x80) ++ascii;
  std::string out(ascii, '\0');
  for (size_t i = 0; i < ascii; ++i) out[i] = static_cast<char>(t[i]);
  if (ascii == t.size()) return out;
  out.reserve(t.size());
  for (size_t i = ascii; i < t.size(); ++i) {
    uint32_t cp = t[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < t.size() && t[i + 1] >= 0xDC00 && t[i + 1] <= 0xDFFF) {
      // Joins the pair again: 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra
      // step of `i` skips the low half.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (t[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      // A surrogate without its partner has no UTF-8 form. Replacing it keeps the output
      // well-formed, but decoding it does not give the original unit back.
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

// Takes the units as they are: surrogates are not checked, a byte order mark stays in the text as
// U+FEFF, and an odd last byte is dropped (5 bytes give 2 units).
String Utf16LEDecode(const uint8_t* d, size_t n) {
  String out(n / 2, u'\0');
  for (size_t i = 0; i < n / 2; ++i) out[i] = static_cast<char16_t>(d[2 * i] | (d[2 * i + 1] << 8));
  return out;
}

String Utf16BEDecode(const uint8_t* d, size_t n) {
  String out(n / 2, u'\0');
  for (size_t i = 0; i < n / 2; ++i) out[i] = static_cast<char16_t>((d[2 * i] << 8) | d[2 * i + 1]);
  return out;
}

Bytes Utf16LEEncode(std::u16string_view t) {
  Bytes out(t.size() * 2);
  for (size_t i = 0; i < t.size(); ++i) {
    out[2 * i] = static_cast<uint8_t>(t[i] & 0xFF);
    out[2 * i + 1] = static_cast<uint8_t>(t[i] >> 8);
  }
  return out;
}

Bytes Utf16BEEncode(std::u16string_view t) {
  Bytes out(t.size() * 2);
  for (size_t i = 0; i < t.size(); ++i) {
    out[2 * i] = static_cast<uint8_t>(t[i] >> 8);
    out[2 * i + 1] = static_cast<uint8_t>(t[i] & 0xFF);
  }
  return out;
}

String Latin1Decode(const uint8_t* d, size_t n) {
  String out(n, u'\0');
  for (size_t i = 0; i < n; ++i) out[i] = d[i];
  return out;
}

// Gives exactly one byte per UTF-16 unit, so a surrogate pair becomes two question marks, where
// AnsiEncode writes one.
std::string Latin1Encode(std::u16string_view t) {
  std::string out(t.size(), '\0');
  for (size_t i = 0; i < t.size(); ++i) out[i] = t[i] <= 0xFF ? static_cast<char>(t[i]) : '?';
  return out;
}

String AnsiDecode(const uint8_t* d, size_t n) {
  String out(n, u'\0');
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = d[i];
    // Unassigned bytes keep their value as C1 controls, the same rule as in AnsiByteOf, so each
    // byte decoded here is encoded to itself again.
    out[i] = (b >= 0x80 && b <= 0x9F && kCp1252High[b - 0x80]) ? kCp1252High[b - 0x80] : b;
  }
  return out;
}

std::string AnsiEncode(std::u16string_view t) {
  std::string out;
  out.reserve(t.size());
  for (size_t i = 0; i < t.size(); ++i) {
    const int b = AnsiByteOf(t[i]);
    // A surrogate pair is one character: one '?'.
    if (b < 0 && t[i] >= 0xD800 && t[i] <= 0xDBFF && i + 1 < t.size() && t[i + 1] >= 0xDC00 &&
        t[i + 1] <= 0xDFFF)
      ++i;
    out.push_back(b < 0 ? '?' : static_cast<char>(b));
  }
  return out;
}

// True when AnsiEncode would put no question mark in place of a character; an empty text passes.
bool IsAnsiRepresentable(std::u16string_view t) {
  for (char16_t c : t)
    if (AnsiByteOf(c) < 0) return false;
  return true;
}

// ---------------------------------------------------------------------------------------------
String UpperCase(std::u16string_view s) {
  // Only a to z change; accented and other letters stay as they are, whatever the locale.
  // LowerCase and UpperCaseAscii follow the same rule.
  String out(s);
  for (auto& c : out)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
  return out;
}

String LowerCase(std::u16string_view s) {
  String out(s);
  for (auto& c : out)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  return out;
}

std::string UpperCaseAscii(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return out;
}

namespace {
// Folding goes to upper case, which decides the order against the signs between the two alphabets:
// "a" counts as 0x41 and so sorts before "_" (0x5F).
char16_t FoldAscii(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }
}  // namespace

// Orders by the folded UTF-16 units, not by the rules of a language. When one text is the start of
// the other, the shorter comes first.
int CompareText(std::u16string_view a, std::u16string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const char16_t x = FoldAscii(a[i]), y = FoldAscii(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool SameText(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() && CompareText(a, b) == 0;
}

int CompareStr(std::u16string_view a, std::u16string_view b) {
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Cuts control characters such as tabs and line ends along with spaces, since it tests for units
// up to U+0020. A no-break space (U+00A0) stays.
String TrimLeft(std::u16string_view s) {
  size_t i = 0;
  while (i < s.size() && s[i] <= u' ') ++i;
  return String(s.substr(i));
}

String TrimRight(std::u16string_view s) {
  size_t n = s.size();
  while (n > 0 && s[n - 1] <= u' ') --n;
  return String(s.substr(0, n));
}

String Trim(std::u16string_view s) { return TrimLeft(TrimRight(s)); }

// Positions count from 1, which leaves 0 free for "not found"; an empty `sub` is never found.
int Pos(std::u16string_view sub, std::u16string_view s) {
  if (sub.empty()) return 0;
  const auto p = s.find(sub);
  return p == std::u16string_view::npos ? 0 : static_cast<int>(p) + 1;
}

String StringReplaceAll(std::u16string_view s, std::u16string_view from, std::u16string_view to) {
  // An empty `from` would match at every position without moving `i`, and the loop would not end.
  if (from.empty()) return String(s);
  String out;
  size_t i = 0;
  for (;;) {
    const auto p = s.find(from, i);
    if (p == std::u16string_view::npos) break;
    out.append(s.substr(i, p - i));
    out.append(to);
    // The search goes on behind the match in the source and never looks at inserted text, so
    // replacing "a" by "aa" in "aba" ends with "aabaa".
    i = p + from.size();
  }
  out.append(s.substr(i));
  return out;
}

bool StartsText(std::u16string_view prefix, std::u16string_view s) {
  return s.size() >= prefix.size() && SameText(s.substr(0, prefix.size()), prefix);
}

bool EndsText(std::u16string_view suffix, std::u16string_view s) {
  return s.size() >= suffix.size() && SameText(s.substr(s.size() - suffix.size()), suffix);
}

// ---------------------------------------------------------------------------------------------
String IntToStr(int64_t v) { return FromUtf8(std::to_string(v)); }
String UIntToStr(uint64_t v) { return FromUtf8(std::to_string(v)); }

// `digits` is a minimum width, held to 0..16: 0x1234 with 2 digits still gives "1234", and with 6
// gives "001234".
String IntToHex(uint64_t value, int digits) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%0*llX", digits < 0 ? 0 : (digits > 16 ? 16 : digits),
                static_cast<unsigned long long>(value));
  return FromUtf8(buf);
}

// Reads decimal digits with an optional sign and spaces around them; tabs and a lone sign are
// refused. `value` is written only on success.
bool TryStrToInt64(std::u16string_view s, int64_t& value) {
  size_t i = 0, n = s.size();
  while (i < n && s[i] == u' ') ++i;
  while (n > i && s[n - 1] == u' ') --n;
  bool neg = false;
  if (i < n && (s[i] == u'+' || s[i] == u'-')) neg = s[i++] == u'-';
  if (i >= n) return false;
  uint64_t acc = 0;
  for (; i < n; ++i) {
    if (s[i] < u'0' || s[i] > u'9') return false;
    acc = acc * 10 + (s[i] - u'0');
    if (acc > static_cast<uint64_t>(INT64_MAX) + (neg ? 1 : 0)) return false;
  }
  // Negated as an unsigned number, because the magnitude of INT64_MIN, 9223372036854775808, does
  // not fit in a positive int64_t.
  value = neg ? static_cast<int64_t>(0 - acc) : static_cast<int64_t>(acc);
  return true;
}

// Goes through the 64-bit reading and then narrows, so 2147483648 is refused here rather than
// wrapped to a negative number.
bool TryStrToInt(std::u16string_view s, int32_t& value) {
  int64_t v;
  if (!TryStrToInt64(s, v) || v < INT32_MIN || v > INT32_MAX) return false;
  value = static_cast<int32_t>(v);
  return true;
}

int32_t StrToIntDef(std::u16string_view s, int32_t def) {
  int32_t v;
  return TryStrToInt(s, v) ? v : def;
}

int64_t StrToInt64Def(std::u16string_view s, int64_t def) {
  int64_t v;
  return TryStrToInt64(s, v) ? v : def;
}

int32_t StrToInt(std::u16string_view s) {
  int32_t v;
  if (!TryStrToInt(s, v)) throw EConvertError(u"'" + String(s) + u"' is not a valid integer value");
  return v;
}

namespace {

// Numbers as text never follow the process's locale (a program may have called setlocale for a
// language whose decimal separator is a comma): they are read in the C locale's form and written
// with std::to_chars, which gives exactly what printf gives there.
double StrToDoubleC(const char* text, char** end) {
  // Made once, on the first call, and kept for the life of the process; passing it to strtod_l
  // leaves the process's own locale untouched.
  static const locale_t c = ::newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
  return ::strtod_l(text, end, c);
}

// printf's "%.*e" (or "%.*E") and "%.*f" in the C locale, for finite values.
std::string ScientificC(double value, int precision, bool upper = false) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, precision);
  std::string s(buf, r.ptr);
  if (upper)
    for (auto& ch : s)
      if (ch == 'e') ch = 'E';
  return s;
}

std::string FixedC(double value, int precision) {
  char buf[400];  // 309 integer digits, a sign, a point and at most 18 decimals
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, precision);
  return std::string(buf, r.ptr);
}

}  // namespace

bool TryStrToFloat(std::u16string_view s, double& value) {
  std::string a = Utf8Encode(Trim(s));
  if (a.empty()) return false;
  // The point is accepted beside the configured separator: with a comma set, both "1,5" and "1.5"
  // are read as 1.5.
  for (auto& c : a)
    if (c == static_cast<char>(FormatSettings().DecimalSeparator)) c = '.';
  // strtod would also take "inf", "nan" and hexadecimal numbers; this filter admits only
  // characters of plain decimal notation, so those fail, as does a group separator.
  for (char c : a)
    if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+' || c == 'e' ||
          c == 'E'))
      return false;
  char* end = nullptr;
  errno = 0;
  const double v = StrToDoubleC(a.c_str(), &end);
  // The number must use up the whole text, so "1.5e" and "1-2" fail, and a number beyond double's
  // range, such as 1e999, is refused instead of becoming infinity.
  if (end != a.c_str() + a.size() || errno == ERANGE) return false;
  value = v;
  return true;
}

double StrToFloatDef(std::u16string_view s, double def) {
  double v;
  return TryStrToFloat(s, v) ? v : def;
}

int64_t Round(double v) { return static_cast<int64_t>(std::nearbyint(v)); }  // FE_TONEAREST: half to even
// Cuts toward zero: -2.7 gives -2, where Round gives -3.
int64_t Trunc(double v) { return static_cast<int64_t>(std::trunc(v)); }

// One object for the whole process, made on first use and handed out by reference, so setting its
// separator changes both reading and writing of numbers.
TFormatSettings& FormatSettings() {
  static TFormatSettings settings;
  return settings;
}

namespace {

// The decimal point of a number written in the C locale's form (std::to_chars rounds the exact
// binary value half to even) as the format settings' separator.
String ApplySeparator(std::string s) {
  // Has to be the last step on a number, because the trimming of zeros in FloatToStrF looks for
  // the point.
  String out = FromUtf8(s);
  for (auto& c : out)
    if (c == u'.') c = FormatSettings().DecimalSeparator;
  return out;
}

}  // namespace

String FloatToStrF(double value, TFloatFormat format, int precision, int digits) {
  if (std::isnan(value)) return u"NAN";
  if (std::isinf(value)) return value > 0 ? u"INF" : u"-INF";
  // `precision` counts significant digits and `digits` counts decimals; out-of-range values are
  // pulled to the nearest limit rather than refused.
  if (precision < 1) precision = 1;
  if (precision > 18) precision = 18;
  if (digits < 0) digits = 0;
  if (digits > 18) digits = 18;
  // For 1234.567 with precision 5 and 2 digits, the first rounding gives 1234.6 and the output is
  // "1234.60": decimals past the precision show as zeros.
  if (format == ffFixed || format == ffNumber) {
    // Limit to `precision` significant digits first, then show `digits` decimals.
    const double limited = StrToDoubleC(ScientificC(value, precision - 1).c_str(), nullptr);
    std::string s = FixedC(limited, digits);
    // Drops the sign when nothing but zeros is left after rounding, so -0.001 with 2 digits shows
    // as "0.00" and not as "-0.00".
    if (s[0] == '-' && std::strspn(s.c_str() + 1, "0.") == s.size() - 1) s.erase(0, 1);
    return ApplySeparator(s);
  }
  if (format == ffExponent) return ApplySeparator(ScientificC(value, precision - 1, true));
  // General: shortest of up to `precision` significant digits.
  const std::string sci = ScientificC(value, precision - 1);
  const auto e = sci.find('e');
  // Read from the rounded text, not worked out from `value`, because rounding can raise it: 9.9996
  // at precision 4 is 1.000e+01, so the exponent is 1.
  const int exponent = std::atoi(sci.c_str() + e + 1);
  // At precision 15, 0.0001 (exponent -4) is still written out, 0.00001 becomes "1E-05", and 1e15
  // becomes "1E+15".
  if (exponent < -4 || exponent >= precision) {
    // mantissa without trailing zeros, exponent as E+NN
    std::string mant = sci.substr(0, e);
    if (mant.find('.') != std::string::npos) {
      while (mant.back() == '0') mant.pop_back();
      if (mant.back() == '.') mant.pop_back();
    }
    char ex[16];
    std::snprintf(ex, sizeof ex, "E%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    return ApplySeparator(mant + ex);
  }
  // The decimals that remain after the integer digits: 1234.5 at precision 15 has exponent 3, so
  // 11 decimals are written and the zeros then trimmed to "1234.5".
  std::string s = FixedC(value, std::max(0, precision - 1 - exponent));
  // Without a point the zeros belong to the integer: 100 at precision 3 is written as "100" and
  // must not be cut to "1".
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  if (s == "-0") s = "0";
  return ApplySeparator(s);
}

// Fifteen significant digits hide the noise of binary fractions (0.1 + 0.2 shows as 0.3), but the
// text need not read back as the very same double.
String FloatToStr(double value) { return FloatToStrF(value, ffGeneral, 15, 0); }

// ---------------------------------------------------------------------------------------------
String ByteSizeToText(int64_t Size) {
  if (Size < 1024) return IntToStr(Size) + u" Byte";
  static const char16_t* const units[] = {u" KB", u" MB", u" GB", u" TB", u" PB", u" EB", u" ZB", u" YB"};
  const double x = double(Size);
  // Moves up a unit while the size reaches the next power of 1024, so 1048575 is still in KB and
  // 1048576 is "1.00 MB".
  int i = 0;
  while (i < 7 && x >= std::ldexp(1.0, 10 * (i + 2))) ++i;
  const double q = x / std::ldexp(1.0, 10 * (i + 1));
  // Rounded once: at the fourth significant digit or the second decimal, whichever comes first.
  const int intDigits = q >= 1000 ? 4 : q >= 100 ? 3 : q >= 10 ? 2 : 1;
  // Two decimals are always shown, but those beyond the fourth significant digit are filled with
  // zeros: 1047962 bytes are 1023.4 KB and show as "1023.00 KB".
  const int decimals = std::min(2, 4 - intDigits);
  std::string text = FixedC(q, decimals);
  if (decimals == 0) text += '.';
  for (int d = decimals; d < 2; ++d) text += '0';
  String out = FromUtf8(text);
  for (auto& c : out)
    if (c == u'.') c = FormatSettings().DecimalSeparator;
  return out + units[i];
}

// ---------------------------------------------------------------------------------------------
std::string FileNameToOS(std::u16string_view name) { return Utf8Encode(name); }

// True for regular files only; a link is followed, so one to a folder or to nothing gives false.
bool FileExists(std::u16string_view name) {
  struct stat st;
  return ::stat(FileNameToOS(name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool FileIsReadOnlyOS(const std::string& osName) {
  struct stat st;
  if (::stat(osName.c_str(), &st) != 0) return false;
  // Checked before the access test because root may write even a file without any write bit; such
  // a file counts as read-only for root too.
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return true;
  // Asks for the effective user, which also covers a file system mounted read-only. ENOENT means
  // that the file went away since the stat, and a missing file is not read-only.
  return ::faccessat(AT_FDCWD, osName.c_str(), W_OK, AT_EACCESS) != 0 && errno != ENOENT;
}

bool FileIsReadOnly(std::u16string_view name) { return FileIsReadOnlyOS(FileNameToOS(name)); }

bool DirectoryExists(std::u16string_view name) {
  struct stat st;
  return ::stat(FileNameToOS(name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool DeleteFile(std::u16string_view name) { return ::unlink(FileNameToOS(name).c_str()) == 0; }

bool RenameFile(std::u16string_view oldName, std::u16string_view newName) {
  // Like the platform's RenameFile, an existing target is not replaced.
  const std::string to = FileNameToOS(newName);
  struct stat st;
  // lstat, unlike stat, also finds a link whose target is missing, so such a link is kept from
  // being replaced as well.
  if (::lstat(to.c_str(), &st) == 0) return false;
  return ::rename(FileNameToOS(oldName).c_str(), to.c_str()) == 0;
}

// Gives -1 for a missing name or anything but a regular file, to set these apart from an empty
// file's 0.
int64_t FileSizeByName(std::u16string_view name) {
  struct stat st;
  if (::stat(FileNameToOS(name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return st.st_size;
}

namespace {
// Only "/" separates folders; a backslash is an ordinary character of a name.
size_t LastDelimiter(std::u16string_view name) {
  const auto p = name.find_last_of(u'/');
  return p;
}
}  // namespace

String ExtractFileName(std::u16string_view name) {
  const auto p = LastDelimiter(name);
  return String(p == std::u16string_view::npos ? name : name.substr(p + 1));
}

// Keeps the final slash, so path and file name joined give the name back: "/a/b.txt" splits into
// "/a/" and "b.txt".
String ExtractFilePath(std::u16string_view name) {
  const auto p = LastDelimiter(name);
  return p == std::u16string_view::npos ? String() : String(name.substr(0, p + 1));
}

String ExtractFileDir(std::u16string_view name) {
  const auto p = LastDelimiter(name);
  if (p == std::u16string_view::npos) return String();
  // Drops the slash except for the root, where "/b.txt" has to give "/" and not an empty text.
  return String(name.substr(0, p == 0 ? 1 : p));
}

String ExtractFileExt(std::u16string_view name) {
  // Looking for either sign finds the slash first when only a folder has a dot, so "/a.d/file" has
  // no extension. The dot is part of the result.
  const auto p = name.find_last_of(u"./");
  if (p == std::u16string_view::npos || name[p] != u'.') return String();
  return String(name.substr(p));
}

// Replaces only the last extension and expects `ext` to bring its own dot: "a.tar.gz" with ".txt"
// gives "a.tar.txt". A name without an extension gets it appended.
String ChangeFileExt(std::u16string_view name, std::u16string_view ext) {
  const auto p = name.find_last_of(u"./");
  if (p == std::u16string_view::npos || name[p] != u'.') return String(name) + String(ext);
  return String(name.substr(0, p)) + String(ext);
}

String IncludeTrailingPathDelimiter(std::u16string_view dir) {
  String s(dir);
  if (s.empty() || s.back() != u'/') s.push_back(u'/');
  return s;
}

std::optional<TFileTime> FileGetModTime(std::u16string_view name) {
  struct stat st;
  if (::stat(FileNameToOS(name).c_str(), &st) != 0) return std::nullopt;
  return TFileTime{st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

bool FileSetModTime(std::u16string_view name, const TFileTime& t) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  // Leaves the access time as it is; only the modification time is set.
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = t.Seconds;
  times[1].tv_nsec = t.Nanoseconds;
  return ::utimensat(AT_FDCWD, FileNameToOS(name).c_str(), times, 0) == 0;
}

Bytes ReadAllBytes(std::u16string_view name) {
  const std::string os = FileNameToOS(name);
  const int fd = ::open(os.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw EFOpenError(u"Cannot open file \"" + String(name) + u"\". " + FromUtf8(std::strerror(errno)));
  Bytes out;
  uint8_t buf[65536];
  // Reads until the end is reported instead of asking for the size first, so short reads and a
  // file that grows meanwhile are handled.
  for (;;) {
    const ssize_t r = ::read(fd, buf, sizeof buf);
    if (r < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      throw EReadError(u"Stream read error");
    }
    if (r == 0) break;
    out.insert(out.end(), buf, buf + r);
  }
  ::close(fd);
  return out;
}

// Writes in place: the old content is gone as soon as the open succeeds, so a failure after that
// leaves the file incomplete.
void WriteAllBytes(std::u16string_view name, const uint8_t* data, size_t count) {
  const std::string os = FileNameToOS(name);
  const int fd = ::open(os.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) throw EFCreateError(u"Cannot create file \"" + String(name) + u"\". " + FromUtf8(std::strerror(errno)));
  size_t done = 0;
  while (done < count) {
    const ssize_t w = ::write(fd, data + done, count - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      throw EWriteError(u"Stream write error");
    }
    // A write may take fewer bytes than offered; the loop continues with the rest.
    done += static_cast<size_t>(w);
  }
  // Some file systems report a failed write only on closing, so the result counts here, unlike
  // after a read.
  if (::close(fd) != 0) throw EWriteError(u"Stream write error");
}

}  // namespace rtl
