// Builders and readers shared by the ID3v2 tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/rtl/Classes.hpp"
#include "tags/id3/Id3v2Tags.hpp"
#include "tests/support/TestSupport.hpp"

namespace id3v2test {

using Bytes = std::vector<uint8_t>;

using testsupport::Str;

using testsupport::Cat;

// Numbers as their bytes, least or most significant first.
inline Bytes Le16(uint16_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }
inline Bytes Le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
// The low half comes first, so the eight bytes run from least to most significant.
inline Bytes Le64(uint64_t v) { return Cat({Le32(uint32_t(v)), Le32(uint32_t(v >> 32))}); }
inline Bytes Be16(uint16_t v) { return {uint8_t(v >> 8), uint8_t(v)}; }
inline Bytes Be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
inline Bytes Be64(uint64_t v) { return Cat({Be32(uint32_t(v >> 32)), Be32(uint32_t(v))}); }

// Spreads the number over four bytes of seven bits each, leaving every top bit clear. 200 is 1 *
// 128 + 72 and becomes 00 00 01 48. Bits from 0x10000000 upwards are lost, so n must stay below
// that.
inline Bytes SyncSafe4(uint32_t n) {
  return {uint8_t((n >> 21) & 0x7F), uint8_t((n >> 14) & 0x7F), uint8_t((n >> 7) & 0x7F), uint8_t(n & 0x7F)};
}

// A tag: header with the given version and flags, the body, then padding.
inline Bytes Tag(uint8_t version, uint8_t flags, const Bytes& body, uint32_t padding = 0) {
  // The size field counts the body and the padding but not the ten header bytes.
  Bytes out = Cat({Str("ID3"), Bytes{version, 0, flags}, SyncSafe4(uint32_t(body.size()) + padding), body});
  out.resize(out.size() + padding, 0);
  return out;
}

// The size is a plain big-endian number of the data bytes alone, without the ten-byte frame
// header. It differs from the form in Frame24 from 128 on: 200 is 00 00 00 C8 here and 00 00 01 48
// there.
inline Bytes Frame23(const std::string& id, const Bytes& data, uint16_t flags = 0) {
  const uint32_t n = uint32_t(data.size());
  return Cat({Str(id), Bytes{uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n), uint8_t(flags >> 8),
                             uint8_t(flags)},
              data});
}

inline Bytes Frame24(const std::string& id, const Bytes& data, uint16_t flags = 0) {
  return Cat({Str(id), SyncSafe4(uint32_t(data.size())), Bytes{uint8_t(flags >> 8), uint8_t(flags)}, data});
}

// Adds no terminator after the text.
inline Bytes Latin1Text(const std::string& s) { return Cat({Bytes{0}, Str(s)}); }

// Copies from the start of the memory, whatever the stream's position, and does not move it.
inline Bytes StreamBytes(rtl::TMemoryStream& s) {
  const auto* p = static_cast<const uint8_t*>(s.Memory());
  return Bytes(p, p + s.Size());
}

// A bad index throws instead of reading outside the list; a negative one turns into a huge size_t
// and throws too.
inline Bytes FrameData(const tags::id3::TID3v2Tag& tag, int index) { return StreamBytes(*tag.Frames.at(size_t(index))->Stream); }

inline std::string IdOf(const tags::id3::TID3v2Frame& f) { return testsupport::S(tags::id3::ConvertFrameID2String(f.ID)); }

// Loads bytes through a memory stream.
inline int LoadBytes(tags::id3::TID3v2Tag& tag, const Bytes& data) {
  rtl::TMemoryStream s;
  if (!data.empty()) s.WriteBuffer(data.data(), int64_t(data.size()));
  // Writing leaves the position at the end, where loading would find nothing.
  s.SetPosition(0);
  return tag.LoadFromStream(s);
}

// The audio bytes of the fixture plain.mp3 (the tagless MP3 every generated fixture ends with).
inline Bytes PlainAudio() { return testsupport::ReadFile(testsupport::Fixture("id3v2/plain.mp3")); }

// The size is compared first, because otherwise the start iterator could lie before the beginning
// of whole. An empty tail always matches.
inline bool EndsWith(const Bytes& whole, const Bytes& tail) {
  return whole.size() >= tail.size() && std::equal(tail.begin(), tail.end(), whole.end() - std::ptrdiff_t(tail.size()));
}

}  // namespace id3v2test
