// Comment-shaped frames (COMM, USLT) and terms of use (USER): bytes written, reading of damaged and
// mixed-order content, searches by description.
#include <gtest/gtest.h>

#include "tests/tags/id3/Id3v2FramesTestHelpers.hpp"

using namespace tags::id3;
using namespace id3v2test;
using testsupport::U;

namespace {
// Drives comments, lyrics and terms of use through the setters and getters of a tag. Writing is
// compared byte by byte, while the reading tests place raw content in a frame and check the text,
// language and description that come out. The last two are output parameters, so tests load them
// with other values first to show whether a call overwrites them. Calls that take an index need an
// existing frame, whereas setters that take a frame ID may add one.
const TLanguageID Eng{'e', 'n', 'g'};
// Getters give three spaces when there is no language to read, unlike a language cut short, whose
// missing letters are zero.
const TLanguageID Blank{' ', ' ', ' '};
}  // namespace

// A comment is the encoding byte, the language, the description with its terminator, then the text
// with its own. In UTF-16 both strings carry a byte order mark, even an empty one: FF FE 00 00 is
// the empty description. Terms of use have no description and end without a terminator. The ANSI
// row expects the euro sign as the single byte 0x80.
TEST(Id3v2CommentFrames, SettersWriteTheirLayouts) {
  ExpectSetterBytes(
      {
          {"unicode, empty description",
           [](TID3v2Tag& t) { return t.SetUnicodeContent(0, u"x", Eng, u""); },
           {0x01, 'e', 'n', 'g', 0xFF, 0xFE, 0, 0, 0xFF, 0xFE, 'x', 0, 0, 0}},
          {"unicode comment", [](TID3v2Tag& t) { return t.SetUnicodeComment(0, u"\u00e4", Eng, u"d"); },
           Cat({Bytes{1}, Str("eng"), Marked(u"d"), Z(2), Marked(u"\u00e4"), Z(2)})},
          {"unicode lyrics", [](TID3v2Tag& t) { return t.SetUnicodeLyrics(0, u"l", Eng, u""); },
           Cat({Bytes{1}, Str("eng"), Marked(u""), Z(2), Marked(u"l"), Z(2)})},
          {"ANSI", [](TID3v2Tag& t) { return t.SetContent(0, u"\u20ac x", Eng, u"d"); },
           Cat({Bytes{0}, Str("eng"), Str("d"), Z(), Bytes{0x80}, Str(" x"), Z()})},
          {"UTF-8", [](TID3v2Tag& t) { return t.SetUTF8Content(0, u"\u00fc", Eng, u"d"); },
           Cat({Bytes{3}, Str("eng"), Str("d"), Z(), Bytes{0xC3, 0xBC}, Z()})},
          {"terms of use", [](TID3v2Tag& t) { return t.SetUSER(0, Eng, u"ok"); },
           Cat({Bytes{1}, Str("eng"), Marked(u"ok")})},
          {"empty terms of use", [](TID3v2Tag& t) { return t.SetUSER(0, Eng, u""); },
           {1, 'e', 'n', 'g', 0xFF, 0xFE}},
      },
      "COMM");
}

// Damaged content gives whatever can still be read rather than an error. A description without a
// terminator takes all the remaining bytes and leaves the text empty, and a lone last byte in
// UTF-16 is dropped because it is only half a code unit.
TEST(Id3v2CommentFrames, ReadsWhatTheFrameHolds) {
  struct Case {
    const char* name;
    Bytes content;
    TLanguageID language;
    std::u16string description, content16;
  } cases[] = {
      {"written by us", {0x01, 'e', 'n', 'g', 0xFF, 0xFE, 0, 0, 0xFF, 0xFE, 'x', 0, 0, 0}, Eng, u"", u"x"},
      {"two content strings: the first only", Cat({Bytes{0}, Str("eng"), Str("d"), Z(), Str("one"), Z(), Str("two")}),
       Eng, u"d", u"one"},
      {"leading blanks kept", Cat({Bytes{0}, Str("eng"), Z(), Str("  x ")}), Eng, u"", u"  x "},
      {"content follows the description's big-endian mark",
       Cat({Bytes{1}, Str("eng"), Bytes{0xFE, 0xFF}, Utf16BE(u"d"), Z(2), Utf16BE(u"\u00e4")}), Eng, u"d", u"\u00e4"},
      {"UTF-16BE encoding", Cat({Bytes{2}, Str("deu"), Utf16BE(u"d"), Z(2), Utf16BE(u"c")}), {'d', 'e', 'u'}, u"d",
       u"c"},
      {"UTF-8", Cat({Bytes{3}, Str("eng"), Str("d"), Z(), Bytes{0xC3, 0xBC}}), Eng, u"d", u"\u00fc"},
      {"language cut short", {0x00, 'e', 'n'}, {'e', 'n', 0}, u"", u""},
      {"description without terminator", Cat({Bytes{0}, Str("eng"), Str("desc")}), Eng, u"desc", u""},
      {"odd UTF-16 tail", {0x01, 'e', 'n', 'g', 0xFF, 0xFE, 'a'}, Eng, u"", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TID3v2Tag tag;
    // Trimming is switched on to show that it does not touch these frames: "  x " comes back with
    // its blanks.
    tag.TrimText = true;
    SetFrames(tag, {{"COMM", c.content}});
    TLanguageID language{'x', 'x', 'x'};
    String description = u"old";
    EXPECT_EQ(tag.GetUnicodeContent(0, language, description), c.content16);
    EXPECT_EQ(language, c.language);
    EXPECT_EQ(description, c.description);
  }
}

TEST(Id3v2CommentFrames, MissingFramesGiveClearedOutputs) {
  TID3v2Tag tag;
  // The frame exists but holds no bytes, so index 0 is valid and the outputs must still be
  // cleared.
  SetFrames(tag, {{"COMM", {}}});
  TLanguageID language = Eng;
  String description = u"old";
  EXPECT_EQ(tag.GetUnicodeContent(0, language, description), u"");
  EXPECT_EQ(language, Blank);
  EXPECT_EQ(description, u"");
  // Both values lie just outside a tag of one frame. The setter refuses them instead of appending.
  for (int index : {-1, 1}) {
    language = Eng;
    EXPECT_EQ(tag.GetUnicodeComment(index, language, description), u"");
    EXPECT_EQ(language, Blank);
    EXPECT_FALSE(tag.SetUnicodeComment(index, u"x", Eng, u""));
  }
  language = Eng;
  EXPECT_EQ(tag.GetUnicodeLyrics(u"USLT", language, description), u"");
  EXPECT_EQ(language, Blank);
  EXPECT_EQ(tag.GetUSER(u"USER", language), u"");
  // Neither the failed setters nor the lookups of absent frame IDs may add a frame.
  EXPECT_EQ(tag.FrameCount(), 1);
}

TEST(Id3v2CommentFrames, FrameIDSettersUseTheFirstFrameOrAddOne) {
  TID3v2Tag tag;
  EXPECT_TRUE(tag.SetUnicodeLyrics(u"USLT", u"la", Eng, u"d"));
  EXPECT_TRUE(tag.SetUnicodeLyrics(u"USLT", u"lb", Eng, u"d"));
  EXPECT_TRUE(tag.SetUSER(u"USER", Eng, u"terms"));
  // Three calls leave two frames, because the second lyrics call overwrites the first one's frame.
  ASSERT_EQ(tag.FrameCount(), 2);
  TLanguageID language;
  String description;
  EXPECT_EQ(tag.GetUnicodeLyrics(u"USLT", language, description), u"lb");
  EXPECT_EQ(tag.GetUSER(u"USER", language), u"terms");
  EXPECT_EQ(language, Eng);
}

TEST(Id3v2CommentFrames, TermsOfUseWithoutMarkAreLittleEndian) {
  TID3v2Tag tag;
  // Encoding 1 normally starts with a mark. Read in the wrong order, the bytes 61 00 62 00 would
  // give U+6100 and U+6200 instead of "ab".
  SetFrames(tag, {{"USER", Cat({Bytes{1}, Str("eng"), Utf16LE(u"ab")})}});
  TLanguageID language;
  EXPECT_EQ(tag.GetUSER(0, language), u"ab");
}

TEST(Id3v2CommentFrames, SearchByDescriptionIgnoresTheCaseOfAToZ) {
  TID3v2Tag tag;
  // The title takes index 0, so the comments sit at 1 and 2. This shows that the search returns a
  // position among all frames, not among the comments.
  tag.SetUnicodeText(u"TIT2", u"title");
  tag.AddFrame(u"COMM");
  tag.SetUnicodeComment(1, u"first", Eng, u"Note");
  tag.AddFrame(u"COMM");
  tag.SetUnicodeComment(2, u"second", {'d', 'e', 'u'}, u"other");
  TLanguageID language = Blank;
  String comment = u"old";
  EXPECT_EQ(tag.FindUnicodeCommentByDescription(u"nOTE", language, comment), 1);
  EXPECT_EQ(comment, u"first");
  EXPECT_EQ(language, Eng);
  EXPECT_EQ(tag.FindUnicodeCommentByDescription(u"OTHER", language, comment), 2);
  EXPECT_EQ(language, (TLanguageID{'d', 'e', 'u'}));
  // No match: the comment is cleared, the language left alone.
  EXPECT_EQ(tag.FindUnicodeCommentByDescription(u"none", language, comment), -1);
  EXPECT_EQ(comment, u"");
  EXPECT_EQ(language, (TLanguageID{'d', 'e', 'u'}));
  // Only letters a to z are folded.
  tag.SetUnicodeComment(2, u"x", Eng, u"\u00e4");
  // These two letters differ by 0x20 (C4 and E4), just as A and a do, so folding that skipped the
  // range check would match them by mistake.
  EXPECT_EQ(tag.FindUnicodeCommentByDescription(u"\u00c4", language, comment), -1);

  // The setter rewrites the match with the caller's spelling, or appends a frame.
  EXPECT_TRUE(tag.SetUnicodeCommentByDescription(u"NOTE", Eng, u"changed"));
  String description;
  // The match is rewritten at its old index, so the positions of the other frames do not move.
  EXPECT_EQ(tag.GetUnicodeComment(1, language, description), u"changed");
  EXPECT_EQ(description, u"NOTE");
  EXPECT_TRUE(tag.SetUnicodeCommentByDescription(u"new", Eng, u"added"));
  // No description matches "new", so a fourth frame goes to the end and the earlier indexes stay
  // valid.
  ASSERT_EQ(tag.FrameCount(), 4);
  EXPECT_EQ(IdOf(*tag.Frames[3]), "COMM");
  EXPECT_EQ(tag.GetUnicodeComment(3, language, description), u"added");
}
