// Helpers of the MP4 tests: atoms built byte by byte, and loading from bytes.
#pragma once

#include <cstring>
#include <string>

#include "tags/formats/Mp4Tags.hpp"
#include "tests/support/TestSupport.hpp"

namespace mp4test {

using testsupport::Bytes;

using testsupport::Cat;

inline Bytes BE32(uint32_t v) {
  return Bytes{uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}
inline Bytes BE16(uint16_t v) { return Bytes{uint8_t(v >> 8), uint8_t(v)}; }
inline Bytes Zeros(size_t n) { return Bytes(n, 0); }
inline Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// An atom of a four-character name around a body.
inline Bytes Atom(const std::string& name, const Bytes& body) {
  return Cat({BE32(static_cast<uint32_t>(body.size() + 8)), Text(name), body});
}

inline Bytes Ftyp() { return Atom("ftyp", Cat({Text("M4A "), Zeros(4), Text("M4A isom")})); }

// mvhd version 0 with a time scale and a duration.
inline Bytes Mvhd(uint32_t scale, uint32_t duration) {
  return Atom("mvhd", Cat({Zeros(12), BE32(scale), BE32(duration), Zeros(80)}));
}

// A text item.
inline Bytes TextItem(const std::string& name, const std::string& text) {
  return Atom(name, Atom("data", Cat({BE32(1), Zeros(4), Text(text)})));
}

inline Bytes Ilst(const Bytes& items) {
  return Atom("udta", Atom("meta", Cat({Zeros(4), Atom("hdlr", Cat({Zeros(8), Text("mdirappl"), Zeros(9)})),
                                         Atom("ilst", items)})));
}

inline int Load(tags::formats::TMP4Tag& tag, const Bytes& bytes, bool buffered = false) {
  rtl::TMemoryStream s;
  if (!bytes.empty()) s.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  s.SetPosition(0);
  return tag.LoadFromStream(s, buffered);
}

using testsupport::AudioMd5;

}  // namespace mp4test
