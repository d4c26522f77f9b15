// Play counters (PCNT) and popularimeters (POPM): byte layouts, long and short counters, search by
// e-mail.
#include <gtest/gtest.h>

#include "tests/tags/id3/Id3v2FramesTestHelpers.hpp"

using namespace tags::id3;
using namespace id3v2test;

// Checks the counter accessors of TID3v2Tag in both directions: setters are compared with literal
// frame bytes, getters read hand-written frame contents, and the e-mail search runs over a tag
// built up step by step. A frame is addressed by index or by frame ID. The search test depends on
// its order, because rating and counter carry over from one call to the next and frame indexes
// follow the order of insertion.
TEST(Id3v2CounterFrames, SettersWriteTheirLayouts) {
  ExpectSetterBytes(
      {
          {"play count 1", [](TID3v2Tag& t) { return t.SetPlayCount(0, 1); }, {0, 0, 0, 1}},
          {"play count max", [](TID3v2Tag& t) { return t.SetPlayCount(0, 0xFFFFFFFF); }, {0xFF, 0xFF, 0xFF, 0xFF}},
          {"rating without counter", [](TID3v2Tag& t) { return t.SetPopularimeter(0, u"ab", 255, 0); },
           {'a', 'b', 0, 0xFF}},
          {"rating with counter", [](TID3v2Tag& t) { return t.SetPopularimeter(0, u"ab", 255, 7); },
           {'a', 'b', 0, 0xFF, 0, 0, 0, 7}},
          {"e-mail: low bytes", [](TID3v2Tag& t) { return t.SetPopularimeter(0, u"\u0141", 1, 0); }, {0x41, 0, 1}},
      },
      "PCNT");
}

TEST(Id3v2CounterFrames, PlayCountReadsAnyLength) {
  const struct {
    Bytes content;
    // Big-endian value of at most the last four bytes: {1, 2, 3, 4, 5, 6} gives 0x03040506, and
    // {1, 0, 0, 0, 0} gives 0 because the leading 1 drops out.
    uint32_t count;
  } cases[] = {
      {{0, 0, 1, 0}, 256}, {{1, 0, 0, 0, 0}, 0}, {{5}, 5}, {{1, 2, 3, 4, 5, 6}, 0x03040506}, {{}, 0},
  };
  for (const auto& c : cases) {
    TID3v2Tag tag;
    SetFrames(tag, {{"PCNT", c.content}});
    EXPECT_EQ(tag.GetPlayCount(0), c.count);
    EXPECT_EQ(tag.GetPlayCount(u"PCNT"), c.count);
  }
  TID3v2Tag tag;
  // A missing frame reads as 0, and reading must not create one.
  EXPECT_EQ(tag.GetPlayCount(u"PCNT"), 0u);
  EXPECT_EQ(tag.GetPlayCount(0), 0u);
  EXPECT_EQ(tag.FrameCount(), 0);
  EXPECT_TRUE(tag.SetPlayCount(u"PCNT", 9));
  // The second call by ID must overwrite the existing frame, so the count stays at 1.
  EXPECT_TRUE(tag.SetPlayCount(u"PCNT", 10));
  EXPECT_EQ(tag.FrameCount(), 1);
  EXPECT_EQ(tag.GetPlayCount(u"PCNT"), 10u);
}

TEST(Id3v2CounterFrames, PopularimeterReadsWhatIsThere) {
  const struct {
    const char* name;
    Bytes content;
    bool ok;
    std::u16string email;
    uint8_t rating;
    uint32_t counter;
  } cases[] = {
      {"full", {'a', 0, 196, 0, 0, 0, 42}, true, u"a", 196, 42},
      {"e-mail and 00 only", {'a', 'b', 0}, true, u"ab", 0, 0},
      {"no counter", {'a', 0, 7}, true, u"a", 7, 0},
      {"counter of five bytes", {0, 1, 1, 0, 0, 0, 2}, true, u"", 1, 0x2},
      {"e-mail without terminator", {'a', 'b'}, true, u"ab", 0, 0},
      {"empty", {}, false, u"", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TID3v2Tag tag;
    SetFrames(tag, {{"POPM", c.content}});
    // The outputs start with values no case expects, so even the failed read of an empty frame has
    // to clear them.
    String email = u"old";
    uint8_t rating = 9;
    uint32_t counter = 9;
    EXPECT_EQ(tag.GetPopularimeter(0, email, rating, counter), c.ok);
    EXPECT_EQ(email, c.email);
    EXPECT_EQ(rating, c.rating);
    EXPECT_EQ(counter, c.counter);
  }
}

TEST(Id3v2CounterFrames, SearchByEmailIsExact) {
  TID3v2Tag tag;
  uint8_t rating = 5;
  uint32_t counter = 6;
  EXPECT_EQ(tag.FindPopularimeter(u"a@x", rating, counter), -1);
  EXPECT_EQ(rating, 5);  // no POPM at all: left as they were
  EXPECT_EQ(counter, 6u);
  EXPECT_TRUE(tag.SetPopularimeterByEmail(u"a@x", 100, 3));
  tag.SetUnicodeText(u"TIT2", u"t");
  EXPECT_TRUE(tag.SetPopularimeterByEmail(u"b@x", 200, 0));
  ASSERT_EQ(tag.FrameCount(), 3);
  // Index 2, because TIT2 took index 1 between the two popularimeters.
  EXPECT_EQ(tag.FindPopularimeter(u"b@x", rating, counter), 2);
  EXPECT_EQ(rating, 200);
  EXPECT_EQ(counter, 0u);
  EXPECT_EQ(tag.FindPopularimeter(u"A@X", rating, counter), -1);
  EXPECT_EQ(rating, 0);  // reset after the frames that did not match
  EXPECT_EQ(counter, 0u);
  // A known e-mail is rewritten in place: still three frames, and a@x keeps index 0.
  EXPECT_TRUE(tag.SetPopularimeterByEmail(u"a@x", 50, 4));
  EXPECT_EQ(tag.FrameCount(), 3);
  EXPECT_EQ(tag.FindPopularimeter(u"a@x", rating, counter), 0);
  EXPECT_EQ(rating, 50);
  EXPECT_EQ(counter, 4u);
}
