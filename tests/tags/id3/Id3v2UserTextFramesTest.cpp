// User-defined text frames (TXXX): bytes written, several values, searches by description.
#include <gtest/gtest.h>

#include "tests/tags/id3/Id3v2FramesTestHelpers.hpp"

using namespace tags::id3;
using namespace id3v2test;

// The ISO-8859-1 setter keeps the low byte of each character, so U+0141 becomes 0x41, and leaves
// the value without a terminator; the other setters end theirs. With several values, the
// description and the first value each have a mark, while the second value "b" has none.
TEST(Id3v2UserTextFrames, SettersWriteTheirLayouts) {
  rtl::TStringList two;
  two.Add(u"a");
  two.Add(u"b");
  ExpectSetterBytes(
      {
          {"ISO-8859-1: low bytes", [](TID3v2Tag& t) { return t.SetUserDefinedTextInformation(0, u"d", u"\u0141x"); },
           Cat({Bytes{0}, Str("d"), Z(), Bytes{0x41}, Str("x")})},
          {"UTF-8", [](TID3v2Tag& t) { return t.SetUTF8UserDefinedTextInformation(0, u"d", u"\u00fc"); },
           Cat({Bytes{3}, Str("d"), Z(), Bytes{0xC3, 0xBC}, Z()})},
          {"UTF-16", [](TID3v2Tag& t) { return t.SetUnicodeUserDefinedTextInformation(0, u"d", u"v"); },
           Cat({Bytes{1}, Marked(u"d"), Z(2), Marked(u"v"), Z(2)})},
          {"SetUnicodeTXXX", [](TID3v2Tag& t) { return t.SetUnicodeTXXX(0, u"d", u"v"); },
           Cat({Bytes{1}, Marked(u"d"), Z(2), Marked(u"v"), Z(2)})},
          {"several values: one mark",
           [two](TID3v2Tag& t) { return t.SetUnicodeUserDefinedTextInformationMultiple(0, u"d", two); },
           Cat({Bytes{1}, Marked(u"d"), Z(2), Marked(u"a"), Z(2), Utf16LE(u"b"), Z(2)})},
      },
      "TXXX");
}

TEST(Id3v2UserTextFrames, ReadsDescriptionAndValues) {
  TID3v2Tag tag;
  rtl::TStringList two;
  two.Add(u"a");
  two.Add(u"b");
  tag.SetUnicodeUserDefinedTextInformationMultiple(u"TXXX", u"d", two);
  String description;
  // Reading as one text joins the values with a line break.
  EXPECT_EQ(tag.GetUnicodeUserDefinedTextInformation(0, description), u"a\r\nb");
  EXPECT_EQ(description, u"d");
  rtl::TStringList list;
  EXPECT_TRUE(tag.GetUnicodeUserDefinedTextInformationMultiple(u"TXXX", description, list));
  EXPECT_EQ(list, two);
  // No frame has the ID "TXX2": the result is false and the values from the previous call are
  // cleared.
  EXPECT_FALSE(tag.GetUnicodeUserDefinedTextInformationMultiple(u"TXX2", description, list));
  EXPECT_EQ(list.Count(), 0);

  // Values follow the description's byte order; TrimText trims the values, not the description.
  SetFrames(tag, {{"TXXX", Cat({Bytes{1}, Bytes{0xFE, 0xFF}, Utf16BE(u" d "), Z(2), Utf16BE(u" v "), Z(2)})}});
  tag.TrimText = true;
  EXPECT_EQ(tag.GetUnicodeUserDefinedTextInformation(0, description), u"v");
  EXPECT_EQ(description, u" d ");
  tag.TrimText = false;
  EXPECT_EQ(tag.GetUnicodeUserDefinedTextInformation(0, description), u" v ");
  // An index past the end clears the description as well.
  EXPECT_EQ(tag.GetUnicodeUserDefinedTextInformation(1, description), u"");
  EXPECT_EQ(description, u"");
}

TEST(Id3v2UserTextFrames, SearchByDescription) {
  TID3v2Tag tag;
  EXPECT_TRUE(tag.SetUnicodeTXXXByDescription(u"Mood", u"calm"));
  // Puts a frame of another kind between the two TXXX frames, so list positions and TXXX positions
  // differ.
  tag.SetUnicodeText(u"TIT2", u"t");
  EXPECT_TRUE(tag.SetUnicodeTXXXByDescription(u"Other", u"x"));
  ASSERT_EQ(tag.FrameCount(), 3);
  EXPECT_EQ(IdOf(*tag.Frames[2]), "TXXX");  // appended at the end
  String text = u"old";
  // This search ignores case, unlike the one for WXXX links.
  EXPECT_EQ(tag.FindTXXXByDescription(u"MOOD", text), 0);
  EXPECT_EQ(text, u"calm");
  EXPECT_EQ(tag.FindTXXXByDescription(u"none", text), -1);
  // A miss clears the text, so "calm" from the previous search cannot be taken for a result.
  EXPECT_EQ(text, u"");

  rtl::TStringList values;
  values.Add(u"1");
  values.Add(u"2");
  // "mood" matches "Mood", so frame 0 is rewritten as a whole, including its description, and the
  // count stays at 3.
  EXPECT_TRUE(tag.SetUnicodeTXXXByDescriptionMultiple(u"mood", values));
  EXPECT_EQ(tag.FrameCount(), 3);
  rtl::TStringList list;
  EXPECT_EQ(tag.FindTXXXByDescriptionMultiple(u"Mood", list), 0);
  EXPECT_EQ(list, values);
  String description;
  tag.GetUnicodeUserDefinedTextInformation(0, description);
  EXPECT_EQ(description, u"mood");  // the caller's spelling
  EXPECT_EQ(tag.FindTXXXByDescriptionMultiple(u"none", list), -1);
  // The list variant clears its output on a miss too.
  EXPECT_EQ(list.Count(), 0);

  // Any frame ID in the TXXX layout, exact description.
  tag.SetUnicodeUserDefinedTextInformation(u"XCST", u"Key", u"v");
  // The setter above appended the frame behind the three existing ones, hence index 3.
  EXPECT_EQ(tag.FindCustomFrame(u"XCST", u"Key"), 3);
  // Unlike the TXXX searches, this one tells upper from lower case.
  EXPECT_EQ(tag.FindCustomFrame(u"XCST", u"key"), -1);
  EXPECT_EQ(tag.FindCustomFrame(u"ZZZZ", u"Key"), -1);
}
