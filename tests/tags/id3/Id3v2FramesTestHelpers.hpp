// Shared by the tests of the ID3v2 frame accessors: tables of setter outputs and tags holding one
// frame of given content.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tags/id3/Id3v2Tags.hpp"
#include "tests/tags/id3/Id3v2TestHelpers.hpp"

namespace id3v2test {

// A setter applied to frame 0 of a fresh tag, and the content it must leave there.
struct SetterCase {
  std::string name;
  std::function<bool(tags::id3::TID3v2Tag&)> set;
  Bytes expected;
};

inline void ExpectSetterBytes(const std::vector<SetterCase>& cases, const std::string& frameID) {
  for (const SetterCase& c : cases) {
    SCOPED_TRACE(c.name);
    tags::id3::TID3v2Tag tag;
    tag.AddFrame(testsupport::U(frameID));
    // Whatever the frame held before is replaced.
    tag.Frames[0]->Stream->WriteBuffer("old", 3);
    EXPECT_TRUE(c.set(tag));
    ASSERT_EQ(tag.FrameCount(), 1);
    EXPECT_EQ(FrameData(tag, 0), c.expected);
  }
}

// A tag holding the given frames (ID, content) in that order, in memory.
inline void SetFrames(tags::id3::TID3v2Tag& tag, const std::vector<std::pair<std::string, Bytes>>& frames) {
  tag.DeleteAllFrames();
  for (const auto& [id, data] : frames) {
    const int i = tag.AddFrame(testsupport::U(id));
    if (!data.empty()) tag.Frames[size_t(i)]->Stream->WriteBuffer(data.data(), int64_t(data.size()));
  }
}

inline Bytes Utf16LE(const std::u16string& s) { return rtl::Utf16LEEncode(s); }
inline Bytes Utf16BE(const std::u16string& s) { return rtl::Utf16BEEncode(s); }
inline Bytes Marked(const std::u16string& s) { return Cat({Bytes{0xFF, 0xFE}, Utf16LE(s)}); }
inline Bytes Z(size_t n = 1) { return Bytes(n, 0); }

}  // namespace id3v2test
