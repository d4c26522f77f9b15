// Strings, text codecs, numbers, exceptions and file-name helpers of the run-time library.
//
// Text inside the system is UTF-16 (`String` = std::u16string). Conversion to UTF-8 happens only at
// the boundaries (operating system, Pango, libxml2). "The ANSI code page" is Windows-1252 here.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rtl {

using String = std::u16string;
using Bytes = std::vector<uint8_t>;

// The common base of host objects that other objects hold and may free (a virtual destructor).
class TObject {
public:
  virtual ~TObject() = default;
};

// ---------------------------------------------------------------------------------------------
// Exceptions. Every exception carries the system's message as UTF-16 text; what() gives UTF-8.
class Exception : public std::exception {
public:
  explicit Exception(String message);
  explicit Exception(const char* utf8Message);
  const String& Message() const noexcept { return FMessage; }
  const char* what() const noexcept override { return FUtf8.c_str(); }
  // The class name as the system names it ("Exception", "EReadError", ...).
  virtual const char* ClassName() const noexcept { return "Exception"; }

private:
  String FMessage;
  std::string FUtf8;
};

#define RTL_EXCEPTION_CLASS(Name, Base)                                      \
  class Name : public Base {                                                 \
  public:                                                                    \
    using Base::Base;                                                        \
    const char* ClassName() const noexcept override { return #Name; }       \
  };

RTL_EXCEPTION_CLASS(EAbort, Exception)
RTL_EXCEPTION_CLASS(EConvertError, Exception)
RTL_EXCEPTION_CLASS(EArgumentException, Exception)
RTL_EXCEPTION_CLASS(EArgumentOutOfRangeException, EArgumentException)
RTL_EXCEPTION_CLASS(EListError, Exception)
RTL_EXCEPTION_CLASS(EOutOfMemory, Exception)
RTL_EXCEPTION_CLASS(EInOutError, Exception)
RTL_EXCEPTION_CLASS(EStreamError, Exception)
RTL_EXCEPTION_CLASS(EFileStreamError, EStreamError)
RTL_EXCEPTION_CLASS(EFCreateError, EFileStreamError)
RTL_EXCEPTION_CLASS(EFOpenError, EFileStreamError)
// Another process holds the file (its lock): the open may succeed later.
RTL_EXCEPTION_CLASS(EFileHeld, EFOpenError)
RTL_EXCEPTION_CLASS(EReadError, EStreamError)
RTL_EXCEPTION_CLASS(EWriteError, EStreamError)
RTL_EXCEPTION_CLASS(EZLibError, Exception)
RTL_EXCEPTION_CLASS(EInvalidOperation, Exception)
RTL_EXCEPTION_CLASS(ENotSupportedException, Exception)

// ---------------------------------------------------------------------------------------------
// Text codecs.
// UTF-8 -> UTF-16. Strict: nullopt on any malformed input (overlong forms, surrogates, code points
// above U+10FFFF, truncated sequences), so that callers can fall back to another code page.
std::optional<String> Utf8DecodeStrict(std::string_view bytes);
// Lenient: every malformed sequence becomes U+FFFD.
String Utf8Decode(std::string_view bytes);
inline String Utf8Decode(const Bytes& b) {
  return Utf8Decode(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}
// UTF-16 -> UTF-8; a lone surrogate becomes U+FFFD.
std::string Utf8Encode(std::u16string_view text);
// Shorthands for the OS boundary and for tests.
inline std::string ToUtf8(std::u16string_view text) { return Utf8Encode(text); }
inline String FromUtf8(std::string_view text) { return Utf8Decode(text); }

// UTF-16 code units from/to bytes in a given byte order. An odd trailing byte is dropped.
String Utf16LEDecode(const uint8_t* data, size_t count);
String Utf16BEDecode(const uint8_t* data, size_t count);
Bytes Utf16LEEncode(std::u16string_view text);
Bytes Utf16BEEncode(std::u16string_view text);

// ISO-8859-1: bytes are code points. Encoding puts '?' for what Latin-1 cannot hold.
String Latin1Decode(const uint8_t* data, size_t count);
std::string Latin1Encode(std::u16string_view text);

// The ANSI code page (Windows-1252). Decoding maps the five unassigned bytes to the C1 control of the
// same value; encoding puts '?' for every character the code page cannot hold.
String AnsiDecode(const uint8_t* data, size_t count);
inline String AnsiDecode(std::string_view s) {
  return AnsiDecode(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}
std::string AnsiEncode(std::u16string_view text);
// True when every character of the text has a byte of its own in the ANSI code page.
bool IsAnsiRepresentable(std::u16string_view text);

// ---------------------------------------------------------------------------------------------
// Case and comparison: ASCII letters only, as the system expects (no locale).
String UpperCase(std::u16string_view s);
String LowerCase(std::u16string_view s);
std::string UpperCaseAscii(std::string_view s);
bool SameText(std::u16string_view a, std::u16string_view b);
int CompareText(std::u16string_view a, std::u16string_view b);  // <0, 0, >0 ignoring ASCII case
int CompareStr(std::u16string_view a, std::u16string_view b);   // ordinal, by UTF-16 code unit
String Trim(std::u16string_view s);                             // drops chars <= ' ' at both ends
String TrimRight(std::u16string_view s);
String TrimLeft(std::u16string_view s);
int Pos(std::u16string_view sub, std::u16string_view s);        // 1-based, 0 when absent
String StringReplaceAll(std::u16string_view s, std::u16string_view from, std::u16string_view to);
bool StartsText(std::u16string_view prefix, std::u16string_view s);
bool EndsText(std::u16string_view suffix, std::u16string_view s);

// ---------------------------------------------------------------------------------------------
// Numbers.
String IntToStr(int64_t value);
String UIntToStr(uint64_t value);
String IntToHex(uint64_t value, int digits);  // upper case, at least `digits` digits
// Decimal only: optional leading/trailing blanks, optional sign, digits; anything else or overflow of
// 32 bits gives the default.
int32_t StrToIntDef(std::u16string_view s, int32_t def);
int64_t StrToInt64Def(std::u16string_view s, int64_t def);
bool TryStrToInt(std::u16string_view s, int32_t& value);
bool TryStrToInt64(std::u16string_view s, int64_t& value);
int32_t StrToInt(std::u16string_view s);  // raises EConvertError
// Accepts '.' or the format settings' decimal separator.
bool TryStrToFloat(std::u16string_view s, double& value);
double StrToFloatDef(std::u16string_view s, double def);

// Round half to even, Trunc toward zero; both as 64-bit integers.
int64_t Round(double value);
int64_t Trunc(double value);

enum TFloatFormat { ffGeneral, ffExponent, ffFixed, ffNumber };

// The one format setting the system reads: the decimal separator (default '.').
struct TFormatSettings {
  char16_t DecimalSeparator = u'.';
  char16_t ThousandSeparator = u',';
};
TFormatSettings& FormatSettings();

// ffFixed: `digits` decimals, rounded half to even on the exact binary value, at most `precision`
// significant digits. ffGeneral: the shortest text of up to `precision` significant digits, without
// trailing zeros, in exponent form only when the exponent is below -4 or at least `precision`.
String FloatToStrF(double value, TFloatFormat format, int precision, int digits);
String FloatToStr(double value);  // ffGeneral with 15 digits

// A byte count as text: below 1024 the count and " Byte"; otherwise the value divided by the largest
// power of 1024 that fits (at most " YB"), rounded once at the fourth significant digit or at the
// second decimal, whichever comes first, shown with two decimals in the decimal-separator setting and
// followed by " KB", " MB" ... " YB". The list view and the tag formats both show sizes this way.
String ByteSizeToText(int64_t size);

// ---------------------------------------------------------------------------------------------
// File names and files. Names are UTF-16; the OS sees UTF-8.
std::string FileNameToOS(std::u16string_view name);
bool FileExists(std::u16string_view name);       // a regular file (links followed)
bool DirectoryExists(std::u16string_view name);
// An existing file that may not be written: one without any write permission bit (the platform's
// read-only attribute, which holds for every user, the superuser too) or one the caller may not
// write. A missing file is not read-only.
bool FileIsReadOnly(std::u16string_view name);
bool FileIsReadOnlyOS(const std::string& osName);
bool DeleteFile(std::u16string_view name);
bool RenameFile(std::u16string_view oldName, std::u16string_view newName);
int64_t FileSizeByName(std::u16string_view name);  // -1 when it cannot be read
String ExtractFileExt(std::u16string_view name);   // with the dot, "" when none
String ExtractFileName(std::u16string_view name);
String ExtractFilePath(std::u16string_view name);  // with the trailing separator
String ExtractFileDir(std::u16string_view name);   // without it
String ChangeFileExt(std::u16string_view name, std::u16string_view ext);
String IncludeTrailingPathDelimiter(std::u16string_view dir);

// Modification time at full precision (nanoseconds since the Unix epoch).
struct TFileTime {
  int64_t Seconds = 0;
  int64_t Nanoseconds = 0;
  bool operator==(const TFileTime&) const = default;
};
std::optional<TFileTime> FileGetModTime(std::u16string_view name);
bool FileSetModTime(std::u16string_view name, const TFileTime& t);

// Reads or writes a whole file; reading raises EFOpenError / EReadError.
Bytes ReadAllBytes(std::u16string_view name);
void WriteAllBytes(std::u16string_view name, const uint8_t* data, size_t count);

}  // namespace rtl
