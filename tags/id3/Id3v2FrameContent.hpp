// Building and taking apart the content of ID3v2 frames, for the frame accessors of the
// Id3v2*Frames.cpp units. Internal to the ID3v2 module.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/rtl/Classes.hpp"
#include "tags/id3/Id3v2Tags.hpp"
#include "tags/id3/StreamHelpers.hpp"

namespace tags::id3::framecontent {

// Frame content assembled field by field.
class TContent {
public:
  TContent& Byte(uint8_t b) {
    Data.push_back(b);
    return *this;
  }
  TContent& Zeros(size_t count) {
    Data.insert(Data.end(), count, 0);
    return *this;
  }
  TContent& Raw(const uint8_t* p, size_t n) {
    if (n) Data.insert(Data.end(), p, p + n);
    return *this;
  }
  TContent& Raw(const rtl::Bytes& b) { return Raw(b.data(), b.size()); }
  TContent& Raw(const std::string& s) { return Raw(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }
  TContent& Bytes(std::initializer_list<uint8_t> b) {
    Data.insert(Data.end(), b);
    return *this;
  }
  // The low byte of each UTF-16 character, without code-page conversion.
  TContent& LowBytes(std::u16string_view text) {
    for (char16_t c : text) Data.push_back(static_cast<uint8_t>(c & 0xFF));
    return *this;
  }
  TContent& Ansi(std::u16string_view text) { return Raw(rtl::AnsiEncode(text)); }
  TContent& Utf8(std::u16string_view text) { return Raw(rtl::Utf8Encode(text)); }
  // FF FE, then the text as little-endian UTF-16.
  TContent& MarkedUtf16(std::u16string_view text) { return Bytes({0xFF, 0xFE}).Raw(rtl::Utf16LEEncode(text)); }
  TContent& BE16(uint16_t v) { return Bytes({uint8_t(v >> 8), uint8_t(v)}); }
  TContent& BE32(uint32_t v) { return Bytes({uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}); }
  TContent& LE32(uint32_t v) { return Bytes({uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}); }

  rtl::Bytes Data;
};

// The bytes from the stream's position to its end (none when the position is at or past the end).
inline rtl::Bytes Remaining(rtl::TMemoryStream& s) {
  const int64_t pos = s.Position(), size = s.Size();
  if (pos >= size) return {};
  const auto* p = static_cast<const uint8_t*>(s.Memory());
  return rtl::Bytes(p + pos, p + size);
}

// One byte, 0 at the end of the content.
inline uint8_t NextByte(rtl::TMemoryStream& s) {
  uint8_t b = 0;
  Read2(s, &b, 1);
  return b;
}

// Each byte that is not 00 as one character.
inline String BytesAsText(const rtl::Bytes& bytes) {
  String text;
  for (uint8_t b : bytes)
    if (b != 0) text += char16_t(b);
  return text;
}

// Values from the current position as text frames hold them: each read with the shared byte-order
// flag, joined by CR LF, until a value has no terminator or the content ends.
inline String ReadJoinedValues(rtl::TMemoryStream& s, uint8_t encoding, bool& bigEndian) {
  String result;
  while (true) {
    bool terminator = false;
    result += ReadText(s, encoding, &bigEndian, &terminator);
    if (!terminator || s.Position() >= s.Size()) break;
    result += u"\r\n";
  }
  return result;
}

// The first of the frames `indexes` whose key, as `read(index, key)` gives it, equals `wanted`
// (letters a to z without case when `ignoreCase`); `value` then takes what `read` returned. -1 when
// none matches, `value` left alone.
template <class Read>
int FindByKey(const std::vector<int>& indexes, std::u16string_view wanted, bool ignoreCase, Read read, String& value) {
  const String target = ignoreCase ? rtl::UpperCase(wanted) : String(wanted);
  for (int i : indexes) {
    String key;
    String found = read(i, key);
    if ((ignoreCase ? rtl::UpperCase(key) : key) == target) {
      value = std::move(found);
      return i;
    }
  }
  return -1;
}

}  // namespace tags::id3::framecontent
