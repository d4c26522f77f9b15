/*
 * Exercises TID3v1Tag and the two removal functions on memory streams, raw memory and temporary
 * files. Loading, saving and removal each have a builder that returns a table of cases, which a
 * value-parameterized suite runs through a shared body; separate tests cover files, failures and
 * bounds. Many inputs put a 128-byte block behind audio bytes, so that lost or shifted audio shows
 * up. Results are integer codes: 0 for success, 0xFFFF when no tag is found, 4 for a failed read
 * and 5 for a failed write. Missing and locked files give 3 or 0xFFFF, depending on the operation.
 */
#include <gtest/gtest.h>

#include <functional>

#include "platform/rtl/Classes.hpp"
#include "tags/id3/Id3v1Tags.hpp"
#include "tags/id3/ReadMemoryStream.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/tags/id3/Id3v1TestBlocks.hpp"

using namespace tags::id3;
using namespace id3v1test;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// ---------------------------------------------------------------------------------------------
// Loading.

struct LoadCase {
  const char* name;
  Bytes data;
  // Runs on the fresh tag before loading, because trimming, decoding and the genre fallback are
  // applied while the block is read.
  std::function<void(TID3v1Tag&)> options;
  int result;
  std::u16string title, comment, genre, trackString;
  int track;
  bool revision1;
};

// Fills the options column of rows that need none; an empty std::function there would throw when
// the test calls it.
void NoOptions(TID3v1Tag&) {}

std::vector<LoadCase> LoadCases() {
  // Cut to 100 bytes, the block ends inside the comment, which starts at offset 97. The lost bytes
  // count as zero, so the genre byte reads as 0 (Blues) and the track as 0.
  Bytes shortTag = Block{.title = "Short"}.Build();
  shortTag.resize(100);
  Bytes shortNoTag = shortTag;
  // Breaks the "TAG" mark and leaves the rest alone, so the row shows that the mark alone decides.
  shortNoTag[0] = 'X';
  // Byte 0x80 is the euro sign in Windows-1252 but U+0080 when bytes are taken as code points, so
  // the two decodings differ. The escapes rely on the next letter being no hex digit: \x takes as
  // many digits as follow.
  Bytes latin = Block{.title = "\x80uro \xe9t\xe9", .comment = std::string(30, 'c')}.Build();
  // TrackString tells a missing track from track 0: it is empty when the comment fills all 30
  // bytes and "0" when bytes 125 and 126 are both zero. A short zero-padded comment of an ID3v1.0
  // tag looks the same as ID3v1.1 with track 0, so it loads with Revision1 true.
  return {
      {"HundredBytesWithTag", shortTag, NoOptions, 0, u"Short", u"", u"Blues", u"0", 0, true},  // zero-filled
      {"HundredBytesWithoutTag", shortNoTag, NoOptions, 0xFFFF, u"", u"", u"", u"", 0, false},
      {"EmptyStream", {}, NoOptions, 0xFFFF, u"", u"", u"", u"", 0, false},
      {"TagBehindAudio", Concat({Audio(), Block{.title = "T", .genre = 17}.Build()}), NoOptions, 0, u"T", u"",
       u"Rock", u"0", 0, true},
      {"ThirtyCharComment", Block{.comment = std::string(30, 'x')}.Build(), NoOptions, 0, u"",
       std::u16string(30, u'x'), u"", u"", 0, false},
      {"ShortCommentAndTrack", Block{.comment = "hello", .track = 7}.Build(), NoOptions, 0, u"", u"hello", u"",
       u"7", 7, true},
      {"V10ShortCommentReadsAsTrackZero", Block{.comment = "hi"}.Build(), NoOptions, 0, u"", u"hi", u"", u"0", 0,
       true},
      {"Genre200", Block{.genre = 200}.Build(), NoOptions, 0, u"", u"", u"200", u"0", 0, true},
      {"Genre255Other", Block{.genre = 255}.Build(), [](TID3v1Tag& t) { t.TreatUnknownGenresAsOther = true; }, 0,
       u"", u"", u"Other", u"0", 0, true},
      {"Genre200Other", Block{.genre = 200}.Build(), [](TID3v1Tag& t) { t.TreatUnknownGenresAsOther = true; },
       0, u"", u"", u"Other", u"0", 0, true},
      {"TrimmedTexts", Block{.title = "  padded\t "}.Build(), NoOptions, 0, u"padded", u"", u"", u"0", 0, true},
      {"UntrimmedTexts", Block{.title = "  padded "}.Build(), [](TID3v1Tag& t) { t.TrimText = false; }, 0,
       u"  padded ", u"", u"", u"0", 0, true},
      {"FullThirtyByteTitle", Block{.title = std::string(30, 'T')}.Build(), NoOptions, 0, std::u16string(30, u'T'),
       u"", u"", u"0", 0, true},
      {"AnsiDecoding", latin, NoOptions, 0, u"\u20acuro \u00e9t\u00e9", std::u16string(30, u'c'), u"", u"", 0,
       false},
      {"ByteDecoding", latin, [](TID3v1Tag& t) { t.ReturnANSIText = false; }, 0, u"\u0080uro \u00e9t\u00e9",
       std::u16string(30, u'c'), u"", u"", 0, false},
  };
}

class Id3v1Load : public testing::TestWithParam<LoadCase> {};

TEST_P(Id3v1Load, DecodesTheBlock) {
  const LoadCase& c = GetParam();
  TID3v1Tag tag;
  c.options(tag);
  MemStream stream(c.data);
  EXPECT_EQ(tag.LoadFromStream(stream), c.result);
  EXPECT_EQ(tag.Loaded, c.result == 0);
  EXPECT_EQ(tag.Title, c.title);
  EXPECT_EQ(tag.Comment, c.comment);
  EXPECT_EQ(tag.Genre, c.genre);
  EXPECT_EQ(tag.TrackString, c.trackString);
  EXPECT_EQ(tag.Track, c.track);
  EXPECT_EQ(tag.Revision1, c.revision1);
  // FileSize is the size of the whole stream, audio included, and is set even when no tag is
  // found.
  EXPECT_EQ(tag.FileSize(), static_cast<int64_t>(c.data.size()));
}

INSTANTIATE_TEST_SUITE_P(Cases, Id3v1Load, testing::ValuesIn(LoadCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Id3v1Load, AllFieldsAndMemoryAtTheBlock) {
  // The last two values are track 4 and genre 8, which reads back as Jazz.
  const Bytes image = Concat({Audio(), Block{"Title", "Artist", "Album", "1999", "Comment", 4, 8}.Build()});
  TID3v1Tag tag;
  // The address points at the block itself.
  ASSERT_EQ(tag.LoadFromMemory(image.data() + image.size() - 128, 128), 0);
  EXPECT_EQ(tag.Title, u"Title");
  EXPECT_EQ(tag.Artist, u"Artist");
  EXPECT_EQ(tag.Album, u"Album");
  EXPECT_EQ(tag.Year, u"1999");
  EXPECT_EQ(tag.Comment, u"Comment");
  EXPECT_EQ(tag.Track, 4);
  EXPECT_EQ(tag.Genre, u"Jazz");
  EXPECT_TRUE(tag.Loaded);
}

TEST(Id3v1Load, MemoryNeverReadsPastTheGivenSize) {
  const Bytes block = Block{.title = "Title", .artist = "Artist"}.Build();
  // A heap block of exactly 40 bytes: any read behind it is caught by the address sanitizer.
  std::vector<uint8_t> heap(block.begin(), block.begin() + 40);
  TID3v1Tag tag;
  ASSERT_EQ(tag.LoadFromMemory(heap.data(), static_cast<int64_t>(heap.size())), 0);
  EXPECT_EQ(tag.Title, u"Title");
  EXPECT_EQ(tag.Artist, u"Artist");  // bytes 33..39 only
  // Shrinking a vector does not reallocate, so a read past the given size could still find the old
  // bytes and yield "Artist". With 36 bytes the artist field has just offsets 33 to 35, hence
  // "Art".
  heap.resize(36);
  ASSERT_EQ(tag.LoadFromMemory(heap.data(), 36), 0);
  EXPECT_EQ(tag.Artist, u"Art");
}

TEST(Id3v1Load, MemoryWithoutAddressOrSize) {
  const Bytes block = Block{.title = "T"}.Build();
  TID3v1Tag tag;
  // A null address, a zero size and a negative size all count as "no tag" and leave the tag
  // unloaded.
  EXPECT_EQ(tag.LoadFromMemory(nullptr, 128), 0xFFFF);
  EXPECT_EQ(tag.LoadFromMemory(block.data(), 0), 0xFFFF);
  EXPECT_EQ(tag.LoadFromMemory(block.data(), -5), 0xFFFF);
  EXPECT_FALSE(tag.Loaded);
}

TEST(Id3v1Load, FileResultsAndSourceName) {
  TempDir dir;
  TID3v1Tag tag;
  EXPECT_EQ(tag.LoadFromFile(dir.FileU("missing.mp3")), 3);

  WriteFile(dir.File("a.mp3"), Concat({Audio(), Block{.title = "File"}.Build()}));
  ASSERT_EQ(tag.LoadFromFile(dir.FileU("a.mp3")), 0);
  EXPECT_EQ(tag.Title, u"File");
  EXPECT_EQ(tag.SourceFileName, dir.FileU("a.mp3"));

  WriteFile(dir.File("none.mp3"), Audio());
  EXPECT_EQ(tag.LoadFromFile(dir.FileU("none.mp3")), 0xFFFF);
  // The failed load also drops the name that the successful load before it had stored.
  EXPECT_TRUE(tag.SourceFileName.empty());

  // A file held by a writer cannot be opened for reading with writes denied.
  rtl::TFileStream writer(dir.FileU("a.mp3"), rtl::fmOpenReadWrite | rtl::fmShareDenyWrite);
  // A locked file gives 0xFFFF, the same result as a file without a tag, and not the 3 of a
  // missing file.
  EXPECT_EQ(tag.LoadFromFile(dir.FileU("a.mp3")), 0xFFFF);
}

// A stream whose reads fail after its size is known.
class FailingStream : public rtl::TMemoryStream {
public:
  // Off at first, so that the test can fill the stream before reads start to fail.
  bool failReads = false;
  int64_t Read(void* b, int64_t n) override {
    if (failReads) throw rtl::EReadError(u"Stream read error");
    return TMemoryStream::Read(b, n);
  }
};

TEST(Id3v1Load, ReadFailureClearsTheTag) {
  FailingStream stream;
  const Bytes block = Block{.title = "T"}.Build();
  stream.WriteBuffer(block.data(), 128);
  stream.failReads = true;
  TID3v1Tag tag;
  // A leftover value, to prove that a failed load clears the fields instead of keeping the old
  // ones.
  tag.Title = u"old";
  EXPECT_EQ(tag.LoadFromStream(stream), 4);
  EXPECT_TRUE(tag.Title.empty());
  EXPECT_FALSE(tag.Loaded);
  // Saving fails with the read code 4, not the write code 5: it has to read the stream's end to
  // learn whether an old tag is to be replaced.
  EXPECT_EQ(tag.SaveToStream(stream), 4);
}

// ---------------------------------------------------------------------------------------------
// Saving.

struct SaveCase {
  const char* name;
  std::function<void(TID3v1Tag&)> set;
  std::vector<std::pair<int, uint8_t>> bytes;  // offset in the block, expected byte
};

// Offsets follow the ID3v1 layout: title at 3, artist at 33, album at 63, year at 93, comment at
// 97 and genre at 127. The zero expected at 33 or 97 proves that an overlong title or year was cut
// and did not spill into the next field. In the "AnsiText" row U+0141 has no Windows-1252 byte and
// becomes a question mark.
std::vector<SaveCase> SaveCases() {
  return {
      {"GenreMisspelling", [](TID3v1Tag& t) { t.Genre = u"Psychadelic"; }, {{127, 67}}},
      {"GenreWrongCase", [](TID3v1Tag& t) { t.Genre = u"psychedelic"; }, {{127, 12}}},
      // No genre stays none (255, which reads back empty); it does not become "Other".
      {"GenreEmpty", [](TID3v1Tag& t) { t.Genre = u""; }, {{127, 255}}},
      {"GenreNumber", [](TID3v1Tag& t) { t.Genre = u"300"; }, {{127, 44}}},
      {"TitleCutTo30",
       [](TID3v1Tag& t) { t.Title = u"0123456789012345678901234567890123456789"; },
       {{3, '0'}, {32, '9'}, {33, 0}}},
      {"YearCutTo4", [](TID3v1Tag& t) { t.Year = u"19999"; }, {{93, '1'}, {96, '9'}, {97, 0}}},
      {"AnsiText", [](TID3v1Tag& t) { t.Artist = u"\u20ac\u00e9\u0141"; }, {{33, 0x80}, {34, 0xE9}, {35, '?'}}},
      {"LowBytes",
       [](TID3v1Tag& t) {
         // Without ANSI conversion the low byte of each UTF-16 unit is written: 0x20AC gives 0xAC
         // and 0x0141 gives 0x41.
         t.SetANSIText = false;
         t.Artist = u"\u20ac\u0141";
       },
       {{33, 0xAC}, {34, 0x41}}},
      {"TrackBehindShortComment",
       [](TID3v1Tag& t) {
         // 28 characters fill offsets 97 to 124, the longest comment that leaves 125 for the zero
         // marker and 126 for the track.
         t.Comment = std::u16string(28, u'c');
         t.Track = 9;
       },
       {{124, 'c'}, {125, 0}, {126, 9}}},
      {"TrackWrittenWhateverRevision1",
       [](TID3v1Tag& t) {
         // Revision1 does not steer saving; the length of the comment decides whether the track is
         // written.
         t.Revision1 = false;
         t.Track = 3;
       },
       {{125, 0}, {126, 3}}},
      {"LongCommentHasNoTrack",
       [](TID3v1Tag& t) {
         // The 29th character takes offset 125, where a track needs a zero, so the track is
         // dropped and 126 stays 0.
         t.Comment = std::u16string(29, u'c');
         t.Track = 9;
       },
       {{125, 'c'}, {126, 0}}},
      {"FullCommentHasNoTrack",
       [](TID3v1Tag& t) {
         t.Comment = std::u16string(30, u'd');
         t.Track = 9;
       },
       {{125, 'd'}, {126, 'd'}}},
  };
}

class Id3v1Save : public testing::TestWithParam<SaveCase> {};

TEST_P(Id3v1Save, BuildsTheBlock) {
  TID3v1Tag tag;
  GetParam().set(tag);
  // Starts empty, so the output is the tag block alone and the offsets in the table can index it
  // directly.
  rtl::TMemoryStream stream;
  ASSERT_EQ(tag.SaveToStream(stream), 0);
  const Bytes out = stream.ToBytes();
  // ASSERT, because the loop below indexes up to offset 127.
  ASSERT_EQ(out.size(), 128u);
  EXPECT_EQ(std::string(out.begin(), out.begin() + 3), "TAG");
  for (const auto& [offset, value] : GetParam().bytes) EXPECT_EQ(out[offset], value) << "offset " << offset;
}

INSTANTIATE_TEST_SUITE_P(Cases, Id3v1Save, testing::ValuesIn(SaveCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Id3v1Save, OverwritesAnOldTagOrAppends) {
  TID3v1Tag tag;
  tag.Title = u"New";
  const Bytes audio = Audio();
  // Behind audio with a tag: the last 128 bytes are replaced.
  MemStream withTag(Concat({audio, Block{.title = "Old"}.Build()}));
  ASSERT_EQ(tag.SaveToStream(withTag), 0);
  Bytes out = withTag.ToBytes();
  ASSERT_EQ(out.size(), audio.size() + 128);
  EXPECT_TRUE(std::equal(audio.begin(), audio.end(), out.begin()));
  // The block starts 128 bytes before the end and its title 3 bytes later, hence 125.
  EXPECT_EQ(std::string(out.end() - 125, out.end() - 122), "New");
  // Without a tag: appended.
  MemStream bare(audio);
  ASSERT_EQ(tag.SaveToStream(bare), 0);
  EXPECT_EQ(bare.Size(), int64_t(audio.size() + 128));
  // A short stream that starts with "TAG" is overwritten from its start.
  MemStream shortTag(Str("TAGxx"));
  ASSERT_EQ(tag.SaveToStream(shortTag), 0);
  // 128 and not 5 + 128: the five old bytes are taken as a cut-off tag and not kept as audio.
  EXPECT_EQ(shortTag.Size(), 128);
  // A write that fails gives 5.
  const Bytes image = Concat({audio, Block{}.Build()});
  // Readable but not writable: the old tag is found first, then the write fails, which tells code
  // 5 from the 4 of a failed read.
  TReadMemoryStream readOnly(image.data(), static_cast<int64_t>(image.size()));
  EXPECT_EQ(tag.SaveToStream(readOnly), 5);
}

TEST(Id3v1Save, FileKeepsItsAudioAndSize) {
  TempDir dir;
  const Bytes audio = Audio();
  WriteFile(dir.File("tagged.mp3"), Concat({audio, Block{.title = "Old"}.Build()}));
  WriteFile(dir.File("bare.mp3"), audio);
  TID3v1Tag tag;
  tag.Title = u"Saved";
  ASSERT_EQ(tag.SaveToFile(dir.FileU("tagged.mp3"), false), 0);
  // Saving also records the file name, as loading does.
  EXPECT_EQ(tag.SourceFileName, dir.FileU("tagged.mp3"));
  ASSERT_EQ(tag.SaveToFile(dir.FileU("bare.mp3"), false), 0);
  for (const char* name : {"tagged.mp3", "bare.mp3"}) {
    const Bytes out = ReadFile(dir.File(name));
    ASSERT_EQ(out.size(), audio.size() + 128) << name;
    EXPECT_TRUE(std::equal(audio.begin(), audio.end(), out.begin())) << name;
    TID3v1Tag back;
    ASSERT_EQ(back.LoadFromFile(dir.FileU(name)), 0);
    EXPECT_EQ(back.Title, u"Saved");
  }
  // A missing file is created holding the tag alone.
  ASSERT_EQ(tag.SaveToFile(dir.FileU("new.mp3"), false), 0);
  EXPECT_EQ(ReadFile(dir.File("new.mp3")).size(), 128u);
  // A file that cannot be opened or created.
  EXPECT_EQ(tag.SaveToFile(dir.FileU("no/such/dir.mp3"), false), 3);
  // The holder denies writing to others, and saving needs write access. It gives 3 here, where
  // loading a locked file gives 0xFFFF.
  rtl::TFileStream holder(dir.FileU("bare.mp3"), rtl::fmOpenReadWrite | rtl::fmShareDenyWrite);
  EXPECT_EQ(tag.SaveToFile(dir.FileU("bare.mp3"), false), 3);
}

TEST(Id3v1Save, RoundTripThroughStream) {
  TID3v1Tag tag;
  tag.Title = u"T\u00eftle";
  tag.Artist = u"Artist";
  tag.Album = u"Album";
  tag.Year = u"2024";
  tag.Comment = u"Comment";
  tag.Track = 12;
  tag.Genre = u"Trip-Hop";
  MemStream stream(Audio(50));
  ASSERT_EQ(tag.SaveToStream(stream), 0);
  TID3v1Tag back;
  // Loads from the same stream without a rewind, so loading has to find the tag from the stream's
  // end by itself.
  ASSERT_EQ(back.LoadFromStream(stream), 0);
  EXPECT_EQ(back.Title, tag.Title);
  EXPECT_EQ(back.Artist, tag.Artist);
  EXPECT_EQ(back.Album, tag.Album);
  EXPECT_EQ(back.Year, tag.Year);
  EXPECT_EQ(back.Comment, tag.Comment);
  EXPECT_EQ(back.Track, 12);
  EXPECT_EQ(back.TrackString, u"12");
  EXPECT_EQ(back.Genre, u"Trip-Hop");
}

// ---------------------------------------------------------------------------------------------
// Copying and clearing.

TEST(Id3v1Tag, AssignCopiesFieldsAndLyricsButNotSizes) {
  const Bytes image = Concat({Audio(), Lyrics3({{"LYR", "la la"}}), Block{.title = "T", .track = 5}.Build()});
  MemStream stream(image);
  TID3v1Tag source;
  // Set by hand before the load and expected to be still set afterwards, since the copy is checked
  // for it below.
  source.LyricsHasTimeStamp = true;
  ASSERT_EQ(source.LoadFromStream(stream), 0);
  source.SourceFileName = u"x.mp3";
  TID3v1Tag copy;
  // Differs from the source's default of true, so the check below shows that Assign leaves the
  // target's options alone.
  copy.TrimText = false;
  ASSERT_TRUE(copy.Assign(source));
  EXPECT_EQ(copy.SourceFileName, u"x.mp3");
  EXPECT_TRUE(copy.Loaded);
  EXPECT_TRUE(copy.Revision1);
  EXPECT_EQ(copy.Title, u"T");
  EXPECT_EQ(copy.Track, 5);
  // Track is copied but TrackString is not, so after Assign the number has to be taken from Track.
  EXPECT_TRUE(copy.TrackString.empty());
  // Both sizes describe the stream that was loaded, and the copy was not loaded from one.
  EXPECT_EQ(copy.LyricsSize(), 0u);
  EXPECT_EQ(copy.FileSize(), 0);
  EXPECT_FALSE(copy.TrimText);
  EXPECT_TRUE(copy.LyricsHasTimeStamp);
  ASSERT_EQ(copy.LyricsFrames.size(), 1u);
  // The frames are cloned and not shared, so changing the copy's lyrics leaves the source's as
  // they were.
  EXPECT_NE(copy.LyricsFrames[0].get(), source.LyricsFrames[0].get());
  EXPECT_EQ(copy.Lyrics(), u"la la");

  copy.Clear();
  EXPECT_FALSE(copy.Loaded);
  EXPECT_TRUE(copy.Title.empty());
  EXPECT_TRUE(copy.LyricsFrames.empty());
  EXPECT_FALSE(copy.TrimText);            // options stay
  EXPECT_TRUE(copy.LyricsHasTimeStamp);   // and so do the Lyrics3 flags
}

TEST(Id3v1Tag, NewObjectsTakeTheModuleDefaults) {
  TID3v1Tag before;
  EXPECT_TRUE(before.TrimText);
  EXPECT_FALSE(before.TreatUnknownGenresAsOther);
  EXPECT_TRUE(before.ReturnANSIText);
  EXPECT_TRUE(before.SetANSIText);
  // These globals are read once, when a tag is constructed. They are put back right after the
  // second object is made and before any check on it, so that later tests in the same process
  // start from the usual defaults.
  ID3v1DefaultTreatUnknownGenresAsOther = true;
  ID3v1DefaultSetANSIText = false;
  TID3v1Tag after;
  ID3v1DefaultTreatUnknownGenresAsOther = false;
  ID3v1DefaultSetANSIText = true;
  EXPECT_TRUE(after.TreatUnknownGenresAsOther);
  EXPECT_FALSE(after.SetANSIText);
  // An object made earlier does not follow a later change of the defaults.
  EXPECT_FALSE(before.TreatUnknownGenresAsOther);
}

// ---------------------------------------------------------------------------------------------
// Removal: the same table for files and memory streams.

struct RemoveCase {
  const char* name;
  Bytes data;
  int result;
  // Bytes left after removal. They must equal the start of data, since removal just cuts the end
  // off.
  size_t keptSize;
};

std::vector<RemoveCase> RemoveCases() {
  const Bytes audio = Audio();
  const Bytes lyrics = Lyrics3({{"LYR", "words"}});
  Bytes badDigits = lyrics;
  // A Lyrics3 block ends with six size digits and the nine characters "LYRICS200", so the digits
  // start 15 bytes before its end. The "x" makes them no number.
  std::memcpy(badDigits.data() + badDigits.size() - 15, "00x035", 6);
  Bytes pastStart = lyrics;
  // A size of 900000 would put the start of the block far before the start of the file.
  std::memcpy(pastStart.data() + pastStart.size() - 15, "900000", 6);
  const Bytes orphanEnd = Str("000035LYRICS200");  // "LYRICS200" without its block
  // In the three rows with a damaged Lyrics3 block, removal still succeeds but takes just the
  // 128-byte tag: without a block start it can confirm, the bytes before the tag are kept as they
  // are.
  return {
      {"TagOnly", Concat({audio, Block{}.Build()}), 0, audio.size()},
      {"TagAndLyrics3", Concat({audio, lyrics, Block{}.Build()}), 0, audio.size()},
      {"NoTag", audio, 0xFFFF, audio.size()},
      {"ShorterThanTag", Str("TAG"), 0xFFFF, 3},
      {"TagAloneInStream", Block{}.Build(), 0, 0},
      {"Lyrics3WithoutBegin", Concat({audio, orphanEnd, Block{}.Build()}), 0, audio.size() + orphanEnd.size()},
      {"Lyrics3BadDigits", Concat({audio, badDigits, Block{}.Build()}), 0, audio.size() + badDigits.size()},
      {"Lyrics3SizePastStart", Concat({audio, pastStart, Block{}.Build()}), 0, audio.size() + pastStart.size()},
  };
}

class Id3v1Remove : public testing::TestWithParam<RemoveCase> {};

TEST_P(Id3v1Remove, FromFile) {
  const RemoveCase& c = GetParam();
  TempDir dir;
  WriteFile(dir.File("f.mp3"), c.data);
  EXPECT_EQ(RemoveID3v1TagFromFile(dir.FileU("f.mp3")), c.result);
  const Bytes out = ReadFile(dir.File("f.mp3"));
  // ASSERT, because the comparison below runs over the length of out and would read past c.data if
  // the file had grown.
  ASSERT_EQ(out.size(), c.keptSize);
  EXPECT_TRUE(std::equal(out.begin(), out.end(), c.data.begin()));
}

TEST_P(Id3v1Remove, FromStream) {
  const RemoveCase& c = GetParam();
  MemStream stream(c.data);
  EXPECT_EQ(RemoveID3v1TagFromStream(stream), c.result);
  const Bytes out = stream.ToBytes();
  ASSERT_EQ(out.size(), c.keptSize);
  EXPECT_TRUE(std::equal(out.begin(), out.end(), c.data.begin()));
}

INSTANTIATE_TEST_SUITE_P(Cases, Id3v1Remove, testing::ValuesIn(RemoveCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Id3v1Remove, MissingOrLockedFile) {
  TempDir dir;
  // A missing file counts as having no tag, unlike in loading, where it gives 3.
  EXPECT_EQ(RemoveID3v1TagFromFile(dir.FileU("missing.mp3")), 0xFFFF);
  WriteFile(dir.File("f.mp3"), Concat({Audio(), Block{}.Build()}));
  // Opened just for reading, but it denies writing to others, which is enough to stop a removal
  // that must shorten the file.
  rtl::TFileStream holder(dir.FileU("f.mp3"), rtl::fmOpenRead | rtl::fmShareDenyWrite);
  EXPECT_EQ(RemoveID3v1TagFromFile(dir.FileU("f.mp3")), 3);
  // The refused removal must leave the file at its full length, tag included.
  EXPECT_EQ(ReadFile(dir.File("f.mp3")).size(), Audio().size() + 128);
}

}  // namespace
