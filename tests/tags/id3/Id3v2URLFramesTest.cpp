// URL frames (W***) and user-defined URL frames (WXXX): bytes written, reading, search.
#include <gtest/gtest.h>

#include "tests/tags/id3/Id3v2FramesTestHelpers.hpp"

using namespace tags::id3;
using namespace id3v2test;

// Only the description follows the encoding byte; the link is written in single bytes without a
// terminator, except by the UTF-8 setter, which encodes it and ends it with a zero. The plain URL
// setter keeps the low byte of each character, so U+0141 becomes 0x41.
TEST(Id3v2URLFrames, SettersWriteTheirLayouts) {
  ExpectSetterBytes(
      {
          {"URL: low bytes, no terminator", [](TID3v2Tag& t) { return t.SetURL(0, u"http://a/\u0141"); },
           Cat({Str("http://a/"), Bytes{0x41}})},
          {"WXXX ISO-8859-1", [](TID3v2Tag& t) { return t.SetUserDefinedURLLink(0, u"http://u", u"d\u00e9"); },
           Cat({Bytes{0}, Str("d"), Bytes{0xE9}, Z(), Str("http://u")})},
          {"WXXX UTF-8", [](TID3v2Tag& t) { return t.SetUTF8UserDefinedURLLink(0, u"http://\u00fc", u"\u00e4"); },
           Cat({Bytes{3}, Bytes{0xC3, 0xA4}, Z(), Str("http://"), Bytes{0xC3, 0xBC}, Z()})},
          {"WXXX UTF-16", [](TID3v2Tag& t) { return t.SetUnicodeUserDefinedURLLink(0, u"http://u", u"d"); },
           Cat({Bytes{1}, Marked(u"d"), Z(2), Str("http://u")})},
      },
      "WXXX");
}

TEST(Id3v2URLFrames, ReadsURLsAndLinks) {
  TID3v2Tag tag;
  SetFrames(tag, {{"WOAR", Str(" http://artist ")},
                  {"WXXX", Cat({Bytes{1}, Bytes{0xFE, 0xFF}, Utf16BE(u"Shop"), Z(2), Str("http://s")})},
                  {"WXXX", Cat({Bytes{3}, Bytes{0xC3, 0xA4}, Z(), Str("http://"), Bytes{0xC3, 0xBC}, Z()})},
                  {"WXXX", Cat({Bytes{0}, Str("no url")})},
                  {"WCOM", {}}});
  EXPECT_EQ(tag.GetURL(0), u"http://artist");  // read as text, trimmed
  EXPECT_EQ(tag.GetURL(u"WOAR"), u"http://artist");
  // An empty frame and a missing one (WPUB) both read as an empty URL.
  EXPECT_EQ(tag.GetURL(u"WCOM"), u"");
  EXPECT_EQ(tag.GetURL(u"WPUB"), u"");
  String description = u"old";
  EXPECT_EQ(tag.GetUnicodeUserDefinedURLLink(1, description), u"http://s");
  EXPECT_EQ(description, u"Shop");
  // A UTF-8 URL reads byte by byte; its description is decoded.
  EXPECT_EQ(tag.GetUnicodeUserDefinedURLLink(2, description), u"http://\u00c3\u00bc");
  EXPECT_EQ(description, u"\u00e4");
  // Without a terminator the whole content is the description, and no bytes are left for the link.
  EXPECT_EQ(tag.GetUnicodeUserDefinedURLLink(3, description), u"");
  EXPECT_EQ(description, u"no url");
  EXPECT_EQ(tag.GetUnicodeUserDefinedURLLink(4, description), u"");
  // The empty frame must also clear the description left from the call before.
  EXPECT_EQ(description, u"");
  // Several frames share this ID; the first one, at index 1, is used.
  EXPECT_EQ(tag.GetUnicodeUserDefinedURLLink(u"WXXX", description), u"http://s");
  EXPECT_EQ(tag.FrameCount(), 5);
}

TEST(Id3v2URLFrames, SearchByDescriptionIsExact) {
  TID3v2Tag tag;
  EXPECT_TRUE(tag.SetUnicodeUserDefinedURLLinkByDescription(u"Shop", u"http://a"));
  EXPECT_TRUE(tag.SetUnicodeUserDefinedURLLinkByDescription(u"Home", u"http://b"));
  ASSERT_EQ(tag.FrameCount(), 2);
  String url = u"kept";
  EXPECT_EQ(tag.FindUnicodeUserDefinedURLLinkByDescription(u"SHOP", url), -1);
  // A failed search leaves the caller's text alone, unlike the TXXX search, which clears it.
  EXPECT_EQ(url, u"kept");
  EXPECT_EQ(tag.FindUnicodeUserDefinedURLLinkByDescription(u"Home", url), 1);
  EXPECT_EQ(url, u"http://b");
  EXPECT_TRUE(tag.SetUnicodeUserDefinedURLLinkByDescription(u"Shop", u"http://c"));
  // The different case does not match "Shop", so this adds a third frame instead of changing the
  // first.
  EXPECT_TRUE(tag.SetUnicodeUserDefinedURLLinkByDescription(u"shop", u"http://d"));
  EXPECT_EQ(tag.FrameCount(), 3);
  // Finding the new link at index 0 shows that the earlier call rewrote the frame in place.
  EXPECT_EQ(tag.FindUnicodeUserDefinedURLLinkByDescription(u"Shop", url), 0);
  EXPECT_EQ(url, u"http://c");
}

TEST(Id3v2URLFrames, FrameIDSettersAddAMissingFrame) {
  TID3v2Tag tag;
  EXPECT_TRUE(tag.SetURL(u"WCOM", u"http://x"));
  EXPECT_TRUE(tag.SetUserDefinedURLLink(u"WXXX", u"http://y", u"d"));
  EXPECT_TRUE(tag.SetUTF8UserDefinedURLLink(u"WXXX", u"http://z", u"e"));
  EXPECT_TRUE(tag.SetUnicodeUserDefinedURLLink(u"WXXX", u"http://w", u"f"));
  // The three WXXX setters share one frame, the first adding it and the others overwriting it;
  // WCOM is the second.
  ASSERT_EQ(tag.FrameCount(), 2);
  String description;
  EXPECT_EQ(tag.GetUnicodeUserDefinedURLLink(1, description), u"http://w");
  EXPECT_EQ(description, u"f");
  // Setting by index never adds a frame.
  EXPECT_FALSE(tag.SetURL(5, u"x"));
}
