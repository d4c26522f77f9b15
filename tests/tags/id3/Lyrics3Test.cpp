/*
 * Checks how Lyrics3 blocks are read, edited and written together with the ID3v1 tag behind them.
 * A block runs from LYRICSBEGIN over fields, each with a three-letter ID and a five-digit length,
 * to a six-digit size and LYRICS200; that size covers everything before itself. Loading looks for
 * the block in front of the final 128-byte ID3v1 block, so on a stream the lyrics have to be saved
 * first and the ID3v1 tag after them. File saves do both through one call and go through
 * TSafeFileReplace, whose shared FaultHook is used here to provoke failures.
 */
#include <gtest/gtest.h>

#include "platform/rtl/SafeReplace.hpp"
#include "tags/id3/Id3v1Tags.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/tags/id3/Id3v1TestBlocks.hpp"

using namespace tags::id3;
using namespace id3v1test;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

std::string Text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// The bytes in front of the ID3v1 block after a save with a Lyrics3 block.
std::string SavedLyricsBlock(TID3v1Tag& tag) {
  // The stream starts empty, so what it holds afterwards is exactly the block that was written.
  MemStream stream({});
  EXPECT_EQ(tag.LyricsTagSaveToStream(stream), 0);
  return Text(stream.ToBytes());
}

TEST(Lyrics3Load, IndicationsAndLyrics) {
  // The stated 35 is 11 for LYRICSBEGIN, 11 for the IND field and 13 for the LYR field. LyricsSize
  // adds the six digits and the nine-byte end marker, giving 50. In IND's "110" the second digit
  // sets the time stamp flag and the third, 0, leaves random selection allowed.
  const Bytes image =
      Concat({Audio(), Str("LYRICSBEGININD00003110LYR00005hello000035LYRICS200"), Block{.title = "T"}.Build()});
  MemStream stream(image);
  TID3v1Tag tag;
  ASSERT_EQ(tag.LoadFromStream(stream), 0);
  EXPECT_EQ(tag.Lyrics(), u"hello");
  EXPECT_TRUE(tag.LyricsHasTimeStamp);
  EXPECT_FALSE(tag.InhibitTracksForRandomSelection);
  EXPECT_EQ(tag.LyricsSize(), 50u);
  ASSERT_EQ(tag.LyricsFrames.size(), 2u);
  EXPECT_EQ(tag.LyricsFrames[0]->ID, u"IND");
  EXPECT_EQ(tag.LyricsFrames[0]->Data, u"110");
  EXPECT_EQ(tag.Title, u"T");
}

struct ExtendCase {
  const char* name;
  std::string id3v1Album;
  std::string eal;
  std::u16string album;
};

class Lyrics3Extended : public testing::TestWithParam<ExtendCase> {};

// An ID3v1 text holds at most 30 characters, and EAL can carry the full album name. It is taken
// over only when it contains the short text; otherwise the ID3v1 text stands, while the field
// itself keeps its own data either way.
TEST_P(Lyrics3Extended, ReplacesOnlyTextsItExtends) {
  const ExtendCase& c = GetParam();
  const Bytes image = Concat({Audio(), Lyrics3({{"EAL", c.eal}}), Block{.album = c.id3v1Album}.Build()});
  MemStream stream(image);
  TID3v1Tag tag;
  ASSERT_EQ(tag.LoadFromStream(stream), 0);
  EXPECT_EQ(tag.Album, c.album);
  EXPECT_EQ(tag.FindLyricsFrame(u"EAL")->Data, rtl::FromUtf8(c.eal));
}

// Exactly 40 characters, so the first 30 fill the ID3v1 field completely, as a real cut-off name
// would.
const std::string kLongAlbum = "An album name of forty characters long!!";
INSTANTIATE_TEST_SUITE_P(
    Cases, Lyrics3Extended,
    testing::Values(ExtendCase{"Extends", kLongAlbum.substr(0, 30), kLongAlbum, rtl::FromUtf8(kLongAlbum)},
                    ExtendCase{"Unrelated", "Short", "Something else", u"Short"},
                    ExtendCase{"EmptyIsNeverReplaced", "", kLongAlbum, u""}),
    [](const auto& info) { return std::string(info.param.name); });

// The title case shows that the short text may stand anywhere in the long one: "Title" is in the
// middle of "Prefix Title Suffix" and is still replaced.
TEST(Lyrics3Load, ExtendedArtistAndTitle) {
  const Bytes image = Concat({Lyrics3({{"EAR", "The Artist Ensemble"}, {"ETT", "Prefix Title Suffix"}}),
                              Block{.title = "Title", .artist = "The Artist"}.Build()});
  MemStream stream(image);
  TID3v1Tag tag;
  ASSERT_EQ(tag.LoadFromStream(stream), 0);
  EXPECT_EQ(tag.Artist, u"The Artist Ensemble");
  EXPECT_EQ(tag.Title, u"Prefix Title Suffix");
}

// A damaged Lyrics3 block is ignored as a whole; the ID3v1 tag still loads.
struct DamagedCase {
  const char* name;
  std::string block;
};

class Lyrics3Damaged : public testing::TestWithParam<DamagedCase> {};

TEST_P(Lyrics3Damaged, KeepsTheId3v1Tag) {
  const Bytes image = Concat({Audio(20), Str(GetParam().block), Block{.title = "Short", .track = 2}.Build()});
  MemStream stream(image);
  TID3v1Tag tag;
  ASSERT_EQ(tag.LoadFromStream(stream), 0);
  EXPECT_TRUE(tag.Loaded);
  // Most of the blocks carry an ETT of "Short Title", which would extend "Short" if it were
  // accepted. An unchanged title therefore shows that no field of a damaged block got through.
  EXPECT_EQ(tag.Title, u"Short");
  EXPECT_EQ(tag.Track, 2);
  EXPECT_TRUE(tag.LyricsFrames.empty());
  EXPECT_EQ(tag.LyricsSize(), 0u);
  // Asked directly, the Lyrics3 loader reports the failure that LoadFromStream does not pass on.
  EXPECT_EQ(tag.LoadLyricsTag(stream), 0xFFFF);
}

// The intact block would state 000030: 11 for the marker, 8 for the field header and 11 for the
// text. Each row spoils one thing. In FieldHeaderCut, for example, the size 37 is right, but the
// last 7 bytes are too few for an 8-byte field header.
INSTANTIATE_TEST_SUITE_P(
    Cases, Lyrics3Damaged,
    testing::Values(
        DamagedCase{"BlockSizeNotDigits", "LYRICSBEGINETT00011Short Title0000x0LYRICS200"},
        DamagedCase{"FieldLengthNotDigits", "LYRICSBEGINETT0001xShort Title000030LYRICS200"},
        DamagedCase{"FieldPastBlock", "LYRICSBEGINETT00099Short Title000030LYRICS200"},
        DamagedCase{"FieldHeaderCut", "LYRICSBEGINETT00011Short TitleLYR0000037LYRICS200"},
        DamagedCase{"SizePastStartOfFile", "LYRICSBEGINETT00011Short Title999999LYRICS200"},
        DamagedCase{"SizeTooSmall", "LYRICSBEGIN000005LYRICS200"},
        DamagedCase{"NegativeSize", "LYRICSBEGINETT00011Short Title-00030LYRICS200"},
        DamagedCase{"NoBeginMarker", "LYRICSBEGXNETT00011Short Title000030LYRICS200"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Lyrics3Load, TextIsLatin1UnlessItIsUtf8) {
  // The encoding is decided per field: a lone E9 is no valid UTF-8, so LYR is read as Latin-1,
  // while INF is valid UTF-8 and decoded as such.
  const Bytes image = Concat({Lyrics3({{"LYR", "Caf\xe9"}, {"INF", "\xc3\xa9t\xc3\xa9"}}), Block{}.Build()});
  MemStream stream(image);
  TID3v1Tag tag;
  ASSERT_EQ(tag.LoadFromStream(stream), 0);
  EXPECT_EQ(tag.Lyrics(), u"Caf\u00e9");
  EXPECT_EQ(tag.FindLyricsFrame(u"INF")->Data, u"\u00e9t\u00e9");
}

TEST(Lyrics3Load, EmptyBlockHasNoFields) {
  const Bytes image = Concat({Str("LYRICSBEGIN000011LYRICS200"), Block{}.Build()});
  MemStream stream(image);
  TID3v1Tag tag;
  ASSERT_EQ(tag.LoadFromStream(stream), 0);
  EXPECT_TRUE(tag.LyricsFrames.empty());
  // The size of 11 covers just the begin marker. With the digits and the end marker that makes 26,
  // and the block counts as present although it has no fields.
  EXPECT_EQ(tag.LyricsSize(), 26u);
}

// ---------------------------------------------------------------------------------------------
// Fields.

TEST(Lyrics3Fields, SetLyricsAddsChangesAndDeletesTheFirstField) {
  // With several LYR fields the setter works on the first and the getter reads the last. After
  // "changed" is set, GetLyrics would still return "second", so the test looks at the frame
  // directly.
  TID3v1Tag tag;
  tag.SetLyrics(u"");
  EXPECT_TRUE(tag.LyricsFrames.empty());
  tag.SetLyrics(u"first");
  tag.AddLyricsFrame(u"LYR")->Data = u"second";
  EXPECT_EQ(tag.GetLyrics(), u"second");  // the last one
  tag.SetLyrics(u"changed");
  EXPECT_EQ(tag.LyricsFrames[0]->Data, u"changed");
  tag.SetLyrics(u"");
  ASSERT_EQ(tag.LyricsFrames.size(), 1u);
  EXPECT_EQ(tag.GetLyrics(), u"second");
}

// Finding takes the first field whose ID matches exactly, including case. Deleting goes by index,
// and an index outside the list gives false and removes nothing.
TEST(Lyrics3Fields, FindAndDelete) {
  TID3v1Tag tag;
  tag.AddLyricsFrame(u"AUT")->Data = u"a";
  tag.AddLyricsFrame(u"INF")->Data = u"b";
  tag.AddLyricsFrame(u"AUT")->Data = u"c";
  EXPECT_EQ(tag.FindLyricsFrame(u"AUT")->Data, u"a");
  EXPECT_EQ(tag.FindLyricsFrame(u"aut"), nullptr);
  EXPECT_FALSE(tag.DeleteLyricsFrame(3));
  EXPECT_FALSE(tag.DeleteLyricsFrame(-1));
  EXPECT_TRUE(tag.DeleteLyricsFrame(0));
  ASSERT_EQ(tag.LyricsFrames.size(), 2u);
  EXPECT_EQ(tag.LyricsFrames[0]->ID, u"INF");
  EXPECT_EQ(tag.FindLyricsFrame(u"AUT")->Data, u"c");
}

// ---------------------------------------------------------------------------------------------
// Writing.

TEST(Lyrics3Write, IndicationsFirstEmptyFieldsLeftOut) {
  // No IND field was added; the writer creates it and puts it first. Its "100" says lyrics are
  // present and neither flag is set. INF has no data and is dropped.
  TID3v1Tag tag;
  tag.AddLyricsFrame(u"LYR")->Data = u"hello";
  tag.AddLyricsFrame(u"INF");
  EXPECT_EQ(SavedLyricsBlock(tag), "LYRICSBEGININD00003100LYR00005hello000035LYRICS200");
}

TEST(Lyrics3Write, ExtendedFieldsCarryTheTagTexts) {
  TID3v1Tag tag;
  tag.Title = u"Current title";
  tag.LyricsHasTimeStamp = true;
  tag.InhibitTracksForRandomSelection = true;
  // Stored data of IND and of the extended fields is not trusted on writing. IND becomes "011"
  // from the missing lyrics and the two flags, and ETT takes the current Title. Unlike other empty
  // fields, EAL is kept with length 00000. The size is 11 + 11 + 21 + 8 = 51.
  tag.AddLyricsFrame(u"IND")->Data = u"000";
  tag.AddLyricsFrame(u"ETT")->Data = u"stale";
  tag.AddLyricsFrame(u"EAL")->Data = u"stale";  // the album is empty: written empty
  EXPECT_EQ(SavedLyricsBlock(tag),
            "LYRICSBEGININD00003011ETT00013Current titleEAL00000000051LYRICS200");
}

TEST(Lyrics3Write, ReplacesALyrics3BlockThatEndsTheStream) {
  TID3v1Tag tag;
  tag.SetLyrics(u"new");
  const Bytes audio = Audio(40);
  // There is no ID3v1 block here, so the old Lyrics3 block is found directly at the stream's end
  // and replaced; appending would leave two blocks.
  MemStream stream(Concat({audio, Lyrics3({{"LYR", "old"}})}));
  ASSERT_EQ(tag.LyricsTagSaveToStream(stream), 0);
  EXPECT_EQ(stream.ToBytes(), Concat({audio, Str("LYRICSBEGININD00003100LYR00003new000033LYRICS200")}));
}

TEST(Lyrics3Write, RefusesWhatTheDigitsCannotState) {
  const Bytes audio = Audio(10);
  TID3v1Tag tag;
  // A field length has five digits, so 99999 is the largest that can be stated. The refusal must
  // come before anything is written, or the stream would be left with half a block.
  tag.SetLyrics(std::u16string(100000, u'x'));
  MemStream stream(audio);
  EXPECT_EQ(tag.LyricsTagSaveToStream(stream), 0xFFFF);
  EXPECT_EQ(stream.ToBytes(), audio);

  TID3v1Tag badId;
  badId.AddLyricsFrame(u"LY")->Data = u"x";
  EXPECT_EQ(badId.LyricsTagSaveToStream(stream), 0xFFFF);
  EXPECT_EQ(stream.ToBytes(), audio);

  // The buffer gets plain digits without a terminating zero: five for a field, six for a block.
  // That is why the strings are built from pointer ranges.
  uint8_t digits[6];
  NumberToFieldSize(99999, digits);
  EXPECT_EQ(std::string(digits, digits + 5), "99999");
  NumberToTagSize(35, digits);
  EXPECT_EQ(std::string(digits, digits + 6), "000035");
  EXPECT_THROW(NumberToFieldSize(100000, digits), rtl::EConvertError);
}

TEST(Lyrics3Write, NonLatin1TextRoundTrips) {
  for (const std::u16string text : {u"Caf\u00e9", u"\u65e5\u672c\u8a9e", u"\u00c3\u00a9"}) {
    TID3v1Tag tag;
    tag.SetLyrics(text);
    MemStream stream(Audio(10));
    ASSERT_EQ(tag.LyricsTagSaveToStream(stream), 0);
    ASSERT_EQ(tag.SaveToStream(stream), 0);
    TID3v1Tag back;
    ASSERT_EQ(back.LoadFromStream(stream), 0);
    EXPECT_EQ(back.Lyrics(), text);
  }
}

// ---------------------------------------------------------------------------------------------
// Saving a file with a Lyrics3 block.

TEST(Lyrics3SaveFile, ReplacesTheOldTagArea) {
  TempDir dir;
  const Bytes audio = Audio();
  WriteFile(dir.File("f.mp3"), Concat({audio, Lyrics3({{"LYR", "old words"}}), Block{.title = "Old"}.Build()}));
  TID3v1Tag tag;
  ASSERT_EQ(tag.LoadFromFile(dir.FileU("f.mp3")), 0);
  tag.Title = u"New";
  tag.SetLyrics(u"new words");
  ASSERT_EQ(tag.SaveToFile(dir.FileU("f.mp3"), true), 0);
  // The new block states 39: 11 for the marker, 11 for IND and 17 for LYR with its nine
  // characters. The audio must be followed directly by it, with nothing left of the old block.
  const Bytes expected = Concat({audio, Str("LYRICSBEGININD00003100LYR00009new words000039LYRICS200"),
                                 Block{.title = "New", .track = 0}.Build()});
  EXPECT_EQ(ReadFile(dir.File("f.mp3")), expected);
  EXPECT_EQ(tag.SourceFileName, dir.FileU("f.mp3"));
  EXPECT_EQ(dir.List(), std::vector<std::string>{"f.mp3"});

  // Without the Lyrics3 switch only the ID3v1 block changes.
  tag.Title = u"Newer";
  ASSERT_EQ(tag.SaveToFile(dir.FileU("f.mp3"), false), 0);
  const Bytes out = ReadFile(dir.File("f.mp3"));
  ASSERT_EQ(out.size(), expected.size());
  // Everything except the last 128 bytes must match the previous save, so the Lyrics3 block stays
  // in the file.
  EXPECT_TRUE(std::equal(out.begin(), out.end() - 128, expected.begin()));
}

TEST(Lyrics3SaveFile, CreatesAMissingFile) {
  TempDir dir;
  TID3v1Tag tag;
  tag.SetLyrics(u"x");
  ASSERT_EQ(tag.SaveToFile(dir.FileU("new.mp3"), true), 0);
  TID3v1Tag back;
  ASSERT_EQ(back.LoadFromFile(dir.FileU("new.mp3")), 0);
  EXPECT_EQ(back.Lyrics(), u"x");
}

TEST(Lyrics3SaveFile, LyricsThatLookLikeATagAreNotOverwritten) {
  // The Lyrics3 block's last 128 bytes start with "TAG": the new ID3v1 block must still be appended.
  TempDir dir;
  WriteFile(dir.File("f.mp3"), Audio());
  TID3v1Tag tag;
  tag.Title = u"Title";
  // "TAG" and 110 characters make 113; with the six digits and nine marker bytes behind them that
  // is exactly 128, the length of an ID3v1 block.
  const std::u16string words = u"TAG" + std::u16string(110, u'x');
  tag.SetLyrics(words);
  ASSERT_EQ(tag.SaveToFile(dir.FileU("f.mp3"), true), 0);
  TID3v1Tag back;
  ASSERT_EQ(back.LoadFromFile(dir.FileU("f.mp3")), 0);
  EXPECT_EQ(back.Title, u"Title");
  EXPECT_EQ(back.Lyrics(), words);
  EXPECT_EQ(ReadFile(dir.File("f.mp3")).size(), Audio().size() + back.LyricsSize() + 128);
}

TEST(Lyrics3SaveFile, FailuresLeaveTheFileAsItWas) {
  TempDir dir;
  const Bytes original = Concat({Audio(), Lyrics3({{"LYR", "keep"}}), Block{.title = "Keep"}.Build()});
  WriteFile(dir.File("f.mp3"), original);
  TID3v1Tag tag;
  tag.SetLyrics(std::u16string(100001, u'y'));  // too long for the format
  EXPECT_EQ(tag.SaveToFile(dir.FileU("f.mp3"), true), 0xFFFF);
  EXPECT_EQ(ReadFile(dir.File("f.mp3")), original);
  // SourceFileName is set by a successful save, so a failed one must leave it empty.
  EXPECT_TRUE(tag.SourceFileName.empty());

  tag.SetLyrics(u"short");
  // Failing at the rename means the new content is already complete in a temporary file. The save
  // answers 5, the old file stays in place and the temporary one is removed.
  rtl::TSafeFileReplace::FaultHook = [](const char* step) {
    if (std::string(step) == "rename") throw rtl::EInOutError(u"rename failed");
  };
  EXPECT_EQ(tag.SaveToFile(dir.FileU("f.mp3"), true), 5);
  rtl::TSafeFileReplace::FaultHook = nullptr;
  EXPECT_EQ(ReadFile(dir.File("f.mp3")), original);
  EXPECT_EQ(dir.List(), std::vector<std::string>{"f.mp3"});

  // The hook is cleared by now, so the 3 comes from this second opener alone, which stays open
  // until the test ends and denies others write access.
  rtl::TFileStream writer(dir.FileU("f.mp3"), rtl::fmOpenReadWrite | rtl::fmShareDenyWrite);
  EXPECT_EQ(tag.SaveToFile(dir.FileU("f.mp3"), true), 3);
}

}  // namespace
