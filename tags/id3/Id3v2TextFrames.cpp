// ID3v2 text frames: the text readers, the text accessors, time stamps, dates and the frame check.
#include <algorithm>
#include <cstring>

#include "tags/id3/Id3v1Tags.hpp"
#include "tags/id3/Id3v2Tags.hpp"
#include "tags/id3/StreamHelpers.hpp"

namespace tags::id3 {

namespace {

// Turns ID3v2 frame bytes into strings, times and genre names, and builds frame bytes from them.
// Reads go through ReadFrameText, which takes the encoding byte once and then calls ReadText for
// one value after another until the stream ends. Writers assemble a whole frame body in memory and
// hand it to SetFrameContent, the single place where the stream is replaced and its flags are
// reset. Overloads taking a frame ID resolve it to an index and forward to the index overload. The
// decoders for dates and genres work on plain text and touch no frame.
void Append(rtl::Bytes& b, std::initializer_list<uint8_t> bytes) { b.insert(b.end(), bytes); }
void Append(rtl::Bytes& b, const rtl::Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }
void Append(rtl::Bytes& b, const std::string& more) { b.insert(b.end(), more.begin(), more.end()); }

// Picks the converter for one value whose terminator and byte order mark are already removed. The
// bigEndian argument matters for id3v2teUTF16 alone, as the other encodings fix their own byte
// order.
String Decode(const rtl::Bytes& bytes, uint8_t encoding, bool bigEndian) {
  const uint8_t* p = bytes.data();
  const size_t n = bytes.size();
  switch (encoding) {
    // The switch is loaded on every call, so changing it affects the next read and not text
    // already decoded.
    case id3v2teISO88591: return ID3v2Latin1AsANSI.load() ? rtl::AnsiDecode(p, n) : rtl::Latin1Decode(p, n);
    case id3v2teUTF16: return bigEndian ? rtl::Utf16BEDecode(p, n) : rtl::Utf16LEDecode(p, n);
    case id3v2teUTF16BE: return rtl::Utf16BEDecode(p, n);
    case id3v2teUTF8: return rtl::Utf8Decode(bytes);
    default: return rtl::AnsiDecode(p, n);
  }
}

// A 1-based substring as the positional date fields take it.
std::u16string_view Part(std::u16string_view text, size_t first, size_t count) {
  // substr throws when its start lies past the end, so short text is caught here and yields an
  // empty view. A range that begins inside the text but runs over is simply cut: taking 4 from
  // "202" gives "202".
  if (first - 1 >= text.size()) return {};
  return text.substr(first - 1, count);
}

// Leaves value untouched when the field is missing or not a number. Range checks are the caller's
// job.
bool PartToInt(std::u16string_view text, size_t first, size_t count, int& value) {
  const std::u16string_view p = Part(text, first, count);
  int32_t v = 0;
  if (p.empty() || !rtl::TryStrToInt(p, v)) return false;
  value = v;
  return true;
}

String TwoDigits(int value) {
  String s = rtl::IntToStr(value);
  return s.size() == 1 ? u"0" + s : s;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Text readers.

bool ReadBOM(rtl::TStream& stream, bool defaultBigEndian) {
  // The position is kept so that two bytes that are not a mark can be handed back as text; a
  // recognised mark stays consumed.
  const int64_t pos = stream.Position();
  uint8_t b[2];
  Read2(stream, b, 2);
  if (b[0] == 0xFF && b[1] == 0xFE) return false;
  if (b[0] == 0xFE && b[1] == 0xFF) return true;
  stream.Seek(pos, rtl::soBeginning);
  return defaultBigEndian;
}

uint8_t ReadEncoding(rtl::TStream& stream) {
  const int64_t pos = stream.Position();
  uint8_t b = 0;
  Read2(stream, &b, 1);
  // Values 0 to 3 are the encodings ID3v2 defines. Anything larger is taken as the first character
  // of text without an encoding byte, so the stream steps back and encoding 0 is assumed.
  if (b <= 3) return b;
  stream.Seek(pos, rtl::soBeginning);
  return 0;
}

// Reads one value and leaves the stream just behind its terminator. bigEndian works in both
// directions: it supplies the byte order when no mark is present and receives the order found, so
// later values in a frame can inherit it from the first.
String ReadText(rtl::TStream& stream, uint8_t encoding, bool* bigEndian, bool* terminatorFound) {
  if (terminatorFound) *terminatorFound = false;
  bool be = bigEndian ? *bigEndian : false;
  if (encoding == id3v2teUTF16) {
    be = ReadBOM(stream, be);
    if (bigEndian) *bigEndian = be;
  }
  // UTF-16 has to be scanned in pairs, because "A" is stored as 41 00 and a bytewise search would
  // stop inside the character.
  const int64_t unit = (encoding == id3v2teUTF16 || encoding == id3v2teUTF16BE) ? 2 : 1;
  const int64_t end = stream.Size();
  rtl::Bytes text;
  while (true) {
    uint8_t u[2] = {0, 0};
    const int64_t got = Read2(stream, u, unit);
    // When nothing could be read, u keeps its zeros and this counts as a terminator, which also
    // ends the loop on an exhausted stream.
    if (u[0] == 0 && (unit == 1 || u[1] == 0)) {
      if (terminatorFound) *terminatorFound = true;
      break;
    }
    text.insert(text.end(), u, u + got);
    // Text that runs to the end without a terminator is still returned, with terminatorFound left
    // false.
    if (stream.Position() >= end) break;
  }
  return text.empty() ? String() : Decode(text, encoding, be);
}

// ---------------------------------------------------------------------------------------------
// Text accessors.

bool TID3v2Tag::SetFrameContent(int frameIndex, const rtl::Bytes& content) {
  // Replaces the whole body of a frame. The old content is cleared before the write, so a false
  // return after an exception does not mean that the frame is unchanged.
  TID3v2Frame* f = FrameAt(frameIndex);
  if (!f) return false;
  try {
    f->Stream->Clear();
    if (!content.empty()) f->Stream->WriteBuffer(content.data(), int64_t(content.size()));
    f->Stream->SetPosition(0);
    // The new content is plain: a frame that was unsynchronised or compressed no longer is.
    f->Unsynchronised = false;
    // The flags are reset after the write has succeeded, since they describe how the stored bytes
    // must be decoded.
    if (f->Compressed) f->Compressed = f->DataLengthIndicator = false;
    return true;
  } catch (...) {
    return false;
  }
}

// Joins all values of a frame into one string. Values are separated by line breaks; with
// listJoints they alternate between "=" and a line break, so the stored values a, b, c, d come out
// as "a=b" and "c=d" on two lines. A missing frame and an empty one both give an empty string.
String TID3v2Tag::ReadFrameText(int frameIndex, bool returnNativeText, bool listJoints) {
  TID3v2Frame* f = FrameAt(frameIndex);
  if (!f || f->Stream->Size() == 0) return String();
  rtl::TMemoryStream& s = *f->Stream;
  String result;
  try {
    s.SetPosition(0);
    // Declared outside the loop so that a second value without its own byte order mark is read in
    // the order of the first.
    bool bigEndian = false;
    uint8_t encoding = ReadEncoding(s);
    if (returnNativeText && encoding == id3v2teUTF8) encoding = id3v2teANSI;
    for (int value = 1;; ++value) {
      bool terminator = false;
      result += ReadText(s, encoding, &bigEndian, &terminator);
      // A terminator at the very end closes the last value and does not open another, so no
      // trailing separator is added.
      if (!terminator || s.Position() >= s.Size()) break;
      result += (listJoints && value % 2 == 1) ? u"=" : u"\r\n";
    }
  } catch (...) {
  }
  // Reached after an exception too: the stream is rewound and the values decoded so far are
  // returned.
  s.SetPosition(0);
  return TrimText ? rtl::Trim(result) : result;
}

String TID3v2Tag::GetUnicodeText(int frameIndex, bool returnNativeText) {
  return ReadFrameText(frameIndex, returnNativeText, false);
}

String TID3v2Tag::GetUnicodeText(std::u16string_view frameID, bool returnNativeText) {
  const int i = FrameExists(frameID);
  return i < 0 ? String() : GetUnicodeText(i, returnNativeText);
}

bool TID3v2Tag::SetUnicodeText(int frameIndex, const String& text) {
  // Encoding byte 1 and a little-endian mark, then the text and a two-byte terminator. "Hi"
  // becomes 01 FF FE 48 00 69 00 00 00.
  rtl::Bytes b{1, 0xFF, 0xFE};
  Append(b, rtl::Utf16LEEncode(text));
  Append(b, {0, 0});
  return SetFrameContent(frameIndex, b);
}

bool TID3v2Tag::SetUnicodeText(std::u16string_view frameID, const String& text) {
  return SetUnicodeText(FindOrAddFrame(frameID), text);
}

bool TID3v2Tag::SetText(int frameIndex, const String& text) {
  rtl::Bytes b{0};
  Append(b, rtl::AnsiEncode(text));
  Append(b, {0});
  return SetFrameContent(frameIndex, b);
}

bool TID3v2Tag::SetText(std::u16string_view frameID, const String& text) {
  return SetText(FindOrAddFrame(frameID), text);
}

bool TID3v2Tag::SetRawText(int frameIndex, const String& text) { return SetText(frameIndex, text); }

bool TID3v2Tag::SetRawText(std::u16string_view frameID, const String& text) {
  return SetRawText(FindOrAddFrame(frameID), text);
}

bool TID3v2Tag::SetUTF8Text(int frameIndex, const String& text) {
  rtl::Bytes b{3};
  Append(b, rtl::Utf8Encode(text));
  Append(b, {0});
  return SetFrameContent(frameIndex, b);
}

bool TID3v2Tag::SetUTF8Text(std::u16string_view frameID, const String& text) {
  return SetUTF8Text(FindOrAddFrame(frameID), text);
}

bool TID3v2Tag::GetUnicodeTextMultiple(int frameIndex, rtl::TStrings& list) {
  list.Clear();
  list.SetText(GetUnicodeText(frameIndex, false));
  return !list.Text().empty();
}

bool TID3v2Tag::GetUnicodeTextMultiple(std::u16string_view frameID, rtl::TStrings& list) {
  // Cleared before the lookup so that an unknown ID does not leave old entries in the caller's
  // list.
  list.Clear();
  const int i = FrameExists(frameID);
  return i >= 0 && GetUnicodeTextMultiple(i, list);
}

bool TID3v2Tag::SetUnicodeTextMultiple(int frameIndex, const rtl::TStrings& list) {
  // One mark serves the whole list. ReadFrameText carries the byte order from value to value, so
  // the later entries need none.
  rtl::Bytes b{1, 0xFF, 0xFE};
  for (const String& entry : list.Items()) {
    Append(b, rtl::Utf16LEEncode(entry));
    Append(b, {0, 0});
  }
  return SetFrameContent(frameIndex, b);
}

bool TID3v2Tag::SetUnicodeTextMultiple(std::u16string_view frameID, const rtl::TStrings& list) {
  return SetUnicodeTextMultiple(FindOrAddFrame(frameID), list);
}

String TID3v2Tag::GetUnicodeListFrameText(int frameIndex) { return ReadFrameText(frameIndex, false, true); }

bool TID3v2Tag::GetUnicodeListFrame(int frameIndex, rtl::TStrings& list) {
  list.Clear();
  list.SetText(GetUnicodeListFrameText(frameIndex));
  return !list.Text().empty();
}

bool TID3v2Tag::GetUnicodeListFrame(std::u16string_view frameID, rtl::TStrings& list) {
  list.Clear();
  const int i = FrameExists(frameID);
  return i >= 0 && GetUnicodeListFrame(i, list);
}

// Stores each "role=name" entry as two terminated strings, the layout GetUnicodeListFrameText
// joins again with "=".
bool TID3v2Tag::SetUnicodeListFrame(int frameIndex, const rtl::TStrings& list) {
  rtl::Bytes b{1, 0xFF, 0xFE};
  for (const String& entry : list.Items()) {
    // The split is at the first "=", so "a=b=c" gives the role "a" and the name "b=c".
    const size_t eq = entry.find(u'=');
    const String role = eq == String::npos ? String() : entry.substr(0, eq);
    const String name = eq == String::npos ? String() : entry.substr(eq + 1);
    Append(b, rtl::Utf16LEEncode(role));
    Append(b, {0, 0});
    Append(b, rtl::Utf16LEEncode(name));
    Append(b, {0, 0});
  }
  return SetFrameContent(frameIndex, b);
}

bool TID3v2Tag::SetUnicodeListFrame(std::u16string_view frameID, const rtl::TStrings& list) {
  return SetUnicodeListFrame(FindOrAddFrame(frameID), list);
}

// An invalid index gives 0, whereas an existing frame with unreadable text gives 2000-01-01, the
// fallback of ID3v2DecodeTime.
rtl::TDateTime TID3v2Tag::GetTime(int frameIndex) {
  if (!ValidIndex(frameIndex)) return 0;
  int32_t precision = 0;
  return ID3v2DecodeTime(GetUnicodeText(frameIndex, false), precision);
}

rtl::TDateTime TID3v2Tag::GetTime(std::u16string_view frameID) {
  const int i = FrameExists(frameID);
  return i < 0 ? 0 : GetTime(i);
}

bool TID3v2Tag::SetTime(int frameIndex, rtl::TDateTime dateTime) {
  rtl::Bytes b{0};
  Append(b, rtl::AnsiEncode(ID3v2EncodeTime(dateTime)));
  Append(b, {0});
  return SetFrameContent(frameIndex, b);
}

bool TID3v2Tag::SetTime(std::u16string_view frameID, rtl::TDateTime dateTime) {
  return SetTime(FindOrAddFrame(frameID), dateTime);
}

// Collects every problem found instead of stopping at the first. An index without a frame returns
// the empty set, the same result as a frame with no errors, so callers must check the index
// themselves.
TID3v2FrameErrors TID3v2Tag::CheckValidFrame(int frameIndex) {
  TID3v2FrameErrors errors;
  const TID3v2Frame* f = FrameAt(frameIndex);
  if (!f) return errors;
  const int64_t size = f->Stream->Size();
  if ((MajorVersion == 3 || MajorVersion == 4) && !ValidID3v2FrameID(f->ID)) errors.Include(id3v2feInvalidFrameID);
  // The first content byte of a text frame is its encoding. Size is tested first because an empty
  // stream has no byte to look at.
  if (f->ID[0] == 'T' && size > 0 && static_cast<const uint8_t*>(f->Stream->Memory())[0] > 3)
    errors.Include(id3v2feInvalidTextEncoding);
  // Each mask covers the flag bits its version leaves undefined. Flag 0x0002 is therefore an error
  // in version 2.3 but passes in 2.4.
  if ((MajorVersion == 3 && (f->Flags & 0x1F1F)) || (MajorVersion == 4 && (f->Flags & 0x8FB0)))
    errors.Include(id3v2feInvalidFlags);
  if (size == 0) errors.Include(id3v2feNoContent);
  // Version 2.2 stores sizes in three bytes, hence 0xFFFFFF. The other limit is 28 bits, the most
  // that four bytes of seven bits can hold.
  if (size > (MajorVersion == 2 ? 0xFFFFFF : 0xFFFFFFF)) errors.Include(id3v2feContentToLarge);
  if (f->Size >= (MajorVersion == 2 ? 0x1000000u : 0x10000000u)) errors.Include(id3v2feSizeSpecifiedToLarge);
  return errors;
}

// ---------------------------------------------------------------------------------------------
// Pictures (the APIC form the version 2.2 conversion writes).

bool TID3v2Tag::SetUnicodeCoverPictureFromStream(int frameIndex, const String& description, rtl::TStream& pictureStream,
                                                 const String& mimeType, int32_t coverType) {
  if (!ValidIndex(frameIndex)) return false;
  try {
    // The body is built in this order: encoding byte, MIME type with one zero byte, picture type,
    // description with its mark and two zero bytes, then the image data.
    rtl::Bytes b{1};
    Append(b, rtl::AnsiEncode(mimeType));
    Append(b, {0, uint8_t(coverType & 0xFF), 0xFF, 0xFE});
    Append(b, rtl::Utf16LEEncode(description));
    Append(b, {0, 0});
    const int64_t size = pictureStream.Size();
    const size_t head = b.size();
    b.resize(head + static_cast<size_t>(std::max<int64_t>(size, 0)));
    // The picture is taken from its beginning, wherever the caller left the stream.
    pictureStream.Seek(0, rtl::soBeginning);
    if (size > 0) pictureStream.ReadBuffer(b.data() + head, size);
    return SetFrameContent(frameIndex, b);
  } catch (...) {
    return false;
  }
}

// ---------------------------------------------------------------------------------------------
// Genres.

String ID3v24DecodeGenre(std::u16string_view value) {
  // This copy must outlive v, which is only a view into it.
  const String trimmed = rtl::Trim(value);
  const std::u16string_view v = trimmed;
  if (v == u"RX") return u"Remix";
  if (v == u"CR") return u"Cover";
  if (!v.empty() && v.size() <= 3 &&
      std::all_of(v.begin(), v.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; })) {
    // Sums the digits from the right, so "17" and "017" both give 17. A number outside the table,
    // such as "999", falls through to ID3v2DecodeGenre and comes back as text.
    const int number = (v.size() > 2 ? (v[v.size() - 3] - u'0') * 100 : 0) +
                       (v.size() > 1 ? (v[v.size() - 2] - u'0') * 10 : 0) + (v.back() - u'0');
    if (number < ID3GenreCount) return ID3GenreDataToString(static_cast<uint8_t>(number));
  }
  return ID3v2DecodeGenre(value);
}

// Consumes leading references such as "(17)" or "(RX)" one by one, then appends what remains as
// free text. Parts are joined with a space.
String ID3v2DecodeGenre(std::u16string_view text) {
  String result;
  auto add = [&](const String& name) {
    if (name.empty()) return;
    if (!result.empty()) result += u' ';
    result += name;
  };
  const size_t len = text.size();
  size_t p = 0;  // 0-based here
  while (p + 1 < len && text[p] == u'(') {
    const char16_t next = text[p + 1];
    // A doubled parenthesis escapes a literal one: "((live)" skips one character and leaves
    // "(live)" as text.
    if (next == u'(') {
      ++p;
      break;
    }
    if (next == u')') {
      p += 2;
      continue;
    }
    if (next >= u'0' && next <= u'9') {
      size_t q = p + 1;
      uint32_t number = 0;
      while (q < len && text[q] >= u'0' && text[q] <= u'9') {
        // The cap keeps a long run of digits from wrapping around into a valid number; once at
        // 1000 it fails the test against 256.
        number = std::min<uint32_t>(number * 10 + (text[q] - u'0'), 1000);
        ++q;
      }
      // p has not moved yet, so a malformed reference stays in the text in full.
      if (q >= len || text[q] != u')' || number >= 256) break;
      add(ID3GenreDataToString(static_cast<uint8_t>(number)));
      p = q + 1;
      continue;
    }
    const std::u16string_view marker = text.substr(p + 1, 3);
    if (marker == u"RX)") add(u"Remix");
    else if (marker == u"CR)") add(u"Cover");
    else break;
    p += 4;
  }
  const String rest = rtl::Trim(text.substr(std::min(p, len)));
  // Text that merely repeats the decoded name is dropped, so it does not appear twice.
  if (!rest.empty() && rest != result) add(rest);
  return result;
}

// ---------------------------------------------------------------------------------------------
// Times and dates.

String ID3v2EncodeTime(rtl::TDateTime dateTime) {
  int y, mo, d, h, mi, s, ms;
  rtl::DecodeDateTime(dateTime, y, mo, d, h, mi, s, ms);
  return TwoDigits(y) + u"-" + TwoDigits(mo) + u"-" + TwoDigits(d) + u"T" + TwoDigits(h) + u":" + TwoDigits(mi) + u":" +
         TwoDigits(s);
}

// Reads fields at fixed positions as in "2024-03-07T09:05:02" without checking the separators. Bad
// fields fall back to 2000, 1, 1 and zeros. precision counts the valid fields from the year onward
// without a gap: 1 for the year alone, 6 for all down to the second.
rtl::TDateTime ID3v2DecodeTime(std::u16string_view text, int32_t& precision) {
  precision = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (PartToInt(text, 1, 4, year) && year >= 1 && year <= 9999) precision = 1;
  else year = 2000;
  if (PartToInt(text, 6, 2, month) && month >= 1 && month <= 12) {
    // Rises only if the year was valid. In "2024-13-07" the month fails and precision stays 1, yet
    // the day is still used, giving 2024-01-07.
    if (precision == 1) precision = 2;
  } else {
    month = 1;
  }
  // Year and month must be settled first, since they decide the length of the month: "2023-02-30"
  // falls back to day 1.
  if (PartToInt(text, 9, 2, day) && day >= 1 && day <= rtl::DaysInAMonth(year, month)) {
    if (precision == 2) precision = 3;
  } else {
    day = 1;
  }
  if (PartToInt(text, 12, 2, hour) && hour >= 0 && hour <= 23) {
    if (precision == 3) precision = 4;
  } else {
    hour = 0;
  }
  if (PartToInt(text, 15, 2, minute) && minute >= 0 && minute <= 59) {
    if (precision == 4) precision = 5;
  } else {
    minute = 0;
  }
  if (PartToInt(text, 18, 2, second) && second >= 0 && second <= 59) {
    if (precision == 5) precision = 6;
  } else {
    second = 0;
  }
  return rtl::EncodeDate(year, month, day) + rtl::EncodeTime(hour, minute, second, 0);
}

// Expects eight digits without separators, as in "20240307". Each bad field is replaced on its own
// and sets error, so "20241307" returns 2024-01-07 with error true.
rtl::TDateTime ID3v2DecodeDateOnly(std::u16string_view text, bool& error) {
  error = false;
  int year = 0, month = 0, day = 0;
  if (!PartToInt(text, 1, 4, year) || year < 1 || year > 9999) {
    year = 2000;
    error = true;
  }
  if (!PartToInt(text, 5, 2, month) || month < 1 || month > 12) {
    month = 1;
    error = true;
  }
  if (!PartToInt(text, 7, 2, day) || day < 1 || day > rtl::DaysInAMonth(year, month)) {
    day = 1;
    error = true;
  }
  return rtl::EncodeDate(year, month, day);
}

}  // namespace tags::id3
