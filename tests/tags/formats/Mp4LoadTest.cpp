// Loading: the atom walk, items written by other taggers, stream parameters and damaged files.
#include <gtest/gtest.h>

#include <cmath>

#include "Mp4TestSupport.hpp"

using namespace rtl;
using namespace tags::formats;
using namespace mp4test;
using testsupport::Fixture;
using testsupport::ReadFile;
using testsupport::U;

// Expected outcome for one sample file. Result 0 means that items were loaded, and 1 that the file
// was read but holds no tag items; stream parameters are expected in both cases.
struct Mp4FixtureCase {
  const char* file;
  int result;
  TMP4AudioFormat format;
  uint16_t channels;  // as the sample entry holds it: ffmpeg's AAC entries keep the template value 2
  uint32_t sampleRate;
  double playtime;
  int32_t videoWidth, videoHeight;
  bool moovFirst;
};

void PrintTo(const Mp4FixtureCase& c, std::ostream* os) { *os << c.file; }

class Mp4LoadFixtures : public testing::TestWithParam<Mp4FixtureCase> {};

TEST_P(Mp4LoadFixtures, StreamParameters) {
  const Mp4FixtureCase& c = GetParam();
  // Buffered and unbuffered loading must agree on every value, so each file runs through both with
  // a fresh tag and stream.
  for (bool buffered : {false, true}) {
    TMP4Tag tag;
    TMemoryStream s;
    s.LoadFromFile(U(Fixture(std::string("mp4/") + c.file)));
    s.SetPosition(0);
    EXPECT_EQ(tag.LoadFromStream(s, buffered), c.result) << c.file;
    // Loaded follows the items, not the stream data: with result 1 it is false although format,
    // rate and playtime are filled in.
    EXPECT_EQ(tag.Loaded(), c.result == 0);
    EXPECT_EQ(tag.AudioFormat(), c.format);
    EXPECT_EQ(tag.AudioChannelCount(), c.channels);
    EXPECT_EQ(tag.AudioResolution(), 16);
    EXPECT_EQ(tag.AudioSampleRate(), c.sampleRate);
    EXPECT_NEAR(tag.Playtime(), c.playtime, 0.05);
    EXPECT_EQ(tag.VideoWidth(), c.videoWidth);
    EXPECT_EQ(tag.VideoHeight(), c.videoHeight);
    EXPECT_GT(tag.mdatAtomPosition(), 0);
    // Covers both orders of the file. With moov behind mdat, the walk has to step over the media
    // data to reach the tags.
    EXPECT_EQ(tag.AtommoovPosition() < tag.mdatAtomPosition(), c.moovFirst);
    EXPECT_EQ(tag.FileSize(), s.Size());
    EXPECT_GT(tag.BitRate(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, Mp4LoadFixtures,
    testing::Values(Mp4FixtureCase{"aac_moov_end.m4a", 1, mp4afAAC, 2, 8000, 1.0, 0, 0, false},
                    Mp4FixtureCase{"aac_faststart.m4a", 1, mp4afAAC, 2, 8000, 1.0, 0, 0, true},
                    Mp4FixtureCase{"alac.m4a", 1, mp4afALAC, 1, 8000, 0.25, 0, 0, true},
                    Mp4FixtureCase{"video.mp4", 1, mp4afAAC, 2, 8000, 0.4, 64, 48, true},
                    Mp4FixtureCase{"co64.m4a", 1, mp4afAAC, 2, 8000, 1.0, 0, 0, true},
                    Mp4FixtureCase{"mutagen.m4a", 0, mp4afAAC, 2, 8000, 1.0, 0, 0, true},
                    Mp4FixtureCase{"atomicparsley.m4a", 0, mp4afAAC, 2, 8000, 1.0, 0, 0, true}),
                         [](const auto& info) { return testsupport::TestName(info.param.file); });

TEST(Mp4Load, ItemsWrittenByMutagen) {
  TMP4Tag tag;
  ASSERT_EQ(tag.LoadFromFile(U(Fixture("mp4/mutagen.m4a"))), 0);
  EXPECT_EQ(tag.FileName, U(Fixture("mp4/mutagen.m4a")));
  EXPECT_EQ(tag.GetText(u"\u00A9nam"), u"Title by mutagen");
  // mutagen keeps several values as several data elements of one item.
  ASSERT_EQ(tag.FindAtom(u"\u00A9ART")->Count(), 2);
  EXPECT_EQ(tag.FindAtom(u"\u00A9ART")->Datas[1]->GetAsText(), u"Artist Two");
  EXPECT_EQ(tag.GetTrack(), 3);
  EXPECT_EQ(tag.GetTotalTracks(), 12);
  EXPECT_EQ(tag.GetDisc(), 1);
  EXPECT_EQ(tag.GetTotalDiscs(), 2);
  EXPECT_EQ(tag.GetMediaType(), u"Music");
  EXPECT_EQ(tag.GetGenre(), u"Synthpop");
  // Both the name and the mean are given in a letter case that differs from the usual one, since
  // the freeform lookup ignores case.
  EXPECT_EQ(tag.GetCommon(u"mood", u"COM.APPLE.ITUNES"), u"Calm");
  ASSERT_EQ(tag.CoverArtCount(), 1);
  TMP4AtomData& cover = *tag.FindAtom(u"covr")->Datas[0];
  EXPECT_EQ(cover.DataType, 14u);  // PNG
  // The payload must be the image file byte for byte, with none of the element's type or reserved
  // bytes in front.
  EXPECT_EQ(cover.GetAsBytes(), ReadFile(Fixture("mp4/cover.png")));
}

TEST(Mp4Load, ItemsWrittenByAtomicParsley) {
  TMP4Tag tag;
  ASSERT_EQ(tag.LoadFromFile(U(Fixture("mp4/atomicparsley.m4a"))), 0);
  EXPECT_EQ(tag.GetText(u"\u00A9nam"), u"Title by AtomicParsley");
  EXPECT_EQ(tag.GetGenre(), u"Rock");
  // Shows that the genre name above was available from a numeric item and not just from text.
  EXPECT_TRUE(tag.FindAtom(u"gnre"));
  EXPECT_EQ(tag.GetTrack(), 5);
  EXPECT_EQ(tag.GetTotalTracks(), 9);
  EXPECT_EQ(tag.GetDisc(), 2);
  EXPECT_EQ(tag.GetTotalDiscs(), 3);
  EXPECT_EQ(tag.GetMediaType(), u"Music");
  EXPECT_EQ(tag.GetCommon(u"MOOD", u"com.apple.iTunes"), u"Steady");
  EXPECT_EQ(tag.CoverArtCount(), 1);
}

TEST(Mp4Load, CoverPayloadsCanBeSkipped) {
  TMP4Tag tag;
  // Has to be set before loading, because it decides whether the payload is read at all.
  tag.ParseCoverArts = false;
  ASSERT_EQ(tag.LoadFromFile(U(Fixture("mp4/mutagen.m4a"))), 0);
  TMP4Atom* covr = tag.FindAtom(u"covr");
  ASSERT_TRUE(covr);
  ASSERT_EQ(covr->Count(), 1);
  // The element itself is still created with its type, so callers can see that a cover exists and
  // in what format, even though its payload is empty.
  EXPECT_EQ(covr->Datas[0]->DataType, 14u);
  EXPECT_EQ(covr->Datas[0]->Data.Size(), 0);
  EXPECT_EQ(tag.GetText(u"\u00A9nam"), u"Title by mutagen");  // the items behind it are read
}

TEST(Mp4Load, MissingFileIs4) {
  TMP4Tag tag;
  EXPECT_EQ(tag.LoadFromFile(u"/nonexistent/file.m4a"), 4);
}

// ---------------------------------------------------------------------------------------------
// Synthetic files.
TEST(Mp4Load, NotAnMp4Is9) {
  TMP4Tag tag;
  EXPECT_EQ(Load(tag, {}), 9);
  // A sound moov atom is not enough: without a leading ftyp the data is refused with 9, just like
  // empty input or another format.
  EXPECT_EQ(Load(tag, Atom("moov", Mvhd(1000, 1000))), 9);
  EXPECT_EQ(Load(tag, Text("RIFF....WAVE")), 9);
  EXPECT_EQ(tag.Count(), 0);
}

TEST(Mp4Load, PlaytimeAndBitRate) {
  TMP4Tag tag;
  // Duration 441000 at 44100 units per second is 10 seconds. The 8 bytes taken off allow for the
  // mdat header, so the atom is 1250000 bytes in total, and 1250000*8/10 is 1000 kbit/s.
  const Bytes file = Cat({Ftyp(), Atom("moov", Mvhd(44100, 441000)), Atom("mdat", Zeros(1250000 - 8))});
  EXPECT_EQ(Load(tag, file, true), 1);
  EXPECT_DOUBLE_EQ(tag.Playtime(), 10.0);
  EXPECT_EQ(tag.BitRate(), 1000);
  EXPECT_EQ(tag.mdatAtomSize(), 1250000);
}

TEST(Mp4Load, SixtyFourBitMdatHeader) {
  TMP4Tag tag;
  // A size field of 1 says that the real size follows the name as 8 bytes, here a high half of 0
  // and a low half of 20: 16 bytes of header and 4 of content.
  const Bytes mdat = Cat({BE32(1), Text("mdat"), BE32(0), BE32(16 + 4), Zeros(4)});
  EXPECT_EQ(Load(tag, Cat({Ftyp(), mdat, Atom("moov", Mvhd(1, 1))})), 1);
  // The position is that of the atom's header, not of its content, and the size below likewise
  // includes the header.
  EXPECT_EQ(tag.mdatAtomPosition(), static_cast<int64_t>(Ftyp().size()));
  EXPECT_EQ(tag.mdatAtomSize(), 20);
}

namespace {
// Builds a track header with only the picture size filled in. Version 1 widens two times and the
// duration from 4 to 8 bytes, which moves the width 12 bytes back, from 72 to 84. Width and height
// are 16.16 fixed point, so two zero bytes of fraction follow each.
Bytes Tkhd(uint8_t version, uint16_t width, uint16_t height) {
  const size_t before = version == 1 ? 84 : 72;  // after version and flags, up to the width
  return Atom("tkhd", Cat({Bytes{version, 0, 0, 0}, Zeros(before), BE16(width), Zeros(2), BE16(height), Zeros(2)}));
}
}  // namespace

TEST(Mp4Load, LargestVideoTrackWinsAndVersion1TrackHeadersAreRead) {
  TMP4Tag tag;
  // Size means area: 1280x720 is 921600, 640x480 is 307200 and 1920x100 is 192000. The last track
  // is the widest but must not win, and the first must not be replaced by later ones.
  const Bytes moov = Atom("moov", Cat({Mvhd(1, 1), Atom("trak", Tkhd(1, 1280, 720)), Atom("trak", Tkhd(0, 640, 480)),
                                       Atom("trak", Tkhd(0, 1920, 100))}));
  EXPECT_EQ(Load(tag, Cat({Ftyp(), moov})), 1);
  EXPECT_EQ(tag.VideoWidth(), 1280);
  EXPECT_EQ(tag.VideoHeight(), 720);
}

TEST(Mp4Load, ChildRunningPastTheEndIs5AndKeepsEarlierItems) {
  TMP4Tag tag;
  // The four zero bytes are the version and flags that meta carries in front of its children.
  const Bytes meta = Atom("meta", Cat({Zeros(4), Atom("ilst", TextItem("\xA9nam", "Abc"))}));
  // A header claiming 1000 bytes with nothing behind it, placed after meta so that the items have
  // been read by the time the walk meets it.
  const Bytes bad = Cat({BE32(1000), Text("free")});
  const Bytes file = Cat({Ftyp(), Atom("moov", Atom("udta", Cat({meta, bad})))});
  EXPECT_EQ(Load(tag, file), 5);
  EXPECT_EQ(tag.GetText(u"\u00A9nam"), u"Abc");
}

TEST(Mp4Load, DamagedItemChildrenEndTheItemWithoutLooping) {
  // An item whose second child claims size 0, then a sound item.
  const Bytes broken = Atom("\xA9" "ART", Cat({Atom("data", Cat({BE32(1), Zeros(4), Text("X")})), BE32(0), Text("data")}));
  TMP4Tag tag;
  // Advancing by a child size of 0 would stay on the same spot for ever, so the item ends there.
  // The next item is found from the outer item's own size, which is correct, and the load still
  // returns 0.
  EXPECT_EQ(Load(tag, Cat({Ftyp(), Atom("moov", Ilst(Cat({broken, TextItem("\xA9nam", "Abc")})))})), 0);
  ASSERT_EQ(tag.Count(), 2);
  EXPECT_EQ(tag.GetText(u"\u00A9ART"), u"X");
  EXPECT_EQ(tag.GetText(u"\u00A9nam"), u"Abc");
}

TEST(Mp4Load, ItemOfSizeZeroEndsTheList) {
  TMP4Tag tag;
  // The literal is split before ART because A is a hex digit and would be taken into the escape; n
  // in the title's name is not, so that one needs no split.
  const Bytes items = Cat({TextItem("\xA9nam", "Abc"), BE32(0), Text("\xA9" "ART"), Zeros(32)});
  // An item of size 0 gives no way to find the next one, so the list stops there with success and
  // keeps what came before.
  EXPECT_EQ(Load(tag, Cat({Ftyp(), Atom("moov", Ilst(items))})), 0);
  EXPECT_EQ(tag.GetText(u"\u00A9nam"), u"Abc");
}

TEST(Mp4Load, DataAtomClaimingMoreThanItsItemIsBounded) {
  // The data element claims 0x7FFFFFF0 bytes, but its item has room for 19. The oversized element
  // is dropped whole, so the text is empty and not a shortened "Abc".
  const Bytes item = Atom("\xA9nam", Cat({BE32(0x7FFFFFF0), Text("data"), BE32(1), Zeros(4), Text("Abc")}));
  TMP4Tag tag;
  EXPECT_EQ(Load(tag, Cat({Ftyp(), Atom("moov", Ilst(item))})), 0);
  EXPECT_EQ(tag.GetText(u"\u00A9nam"), u"");
}

TEST(Mp4Load, ItemListCapacityGrowsBy256) {
  TMP4Tag tag;
  EXPECT_EQ(tag.Atoms.capacity(), 256u);
  // The first 256 items fit the initial reservation; the 257th is the one that needs another
  // block.
  for (int i = 0; i < 257; ++i) tag.AddAtom(u"\u00A9cmt");
  EXPECT_EQ(tag.Atoms.capacity(), 512u);
}

TEST(Mp4Load, StreamLoadClearsFileName) {
  TMP4Tag tag;
  // Gives the tag a file name first, so that the stream load has something to clear.
  tag.LoadFromFile(U(Fixture("mp4/mutagen.m4a")));
  Load(tag, Cat({Ftyp(), Atom("moov", Ilst(TextItem("\xA9nam", "Abc")))}));
  EXPECT_EQ(tag.FileName, u"");
}

TEST(Mp4Load, Version1MovieHeader) {
  // Version 1 has two 8-byte times, the 4-byte timescale and an 8-byte duration. Here 2500 units
  // at 1000 per second make 2.5 seconds.
  const Bytes mvhd = Atom("mvhd", Cat({Bytes{1, 0, 0, 0}, Zeros(16), BE32(1000), BE32(0), BE32(2500), Zeros(80)}));
  TMP4Tag tag;
  EXPECT_EQ(Load(tag, Cat({Ftyp(), Atom("moov", mvhd)})), 1);
  EXPECT_DOUBLE_EQ(tag.Playtime(), 2.5);
}

namespace {
// Nests a sample table holding the given number of identical mp4a entries, each with 2 channels,
// 16 bits and a 16.16 sample rate of 44100. The entry count in stsd matches the entries that
// follow.
Bytes AudioTrak(uint32_t entries) {
  const Bytes mp4a = Atom("mp4a", Cat({Zeros(6), BE16(1), Zeros(8), BE16(2), BE16(16), Zeros(4), BE16(44100), Zeros(2)}));
  Bytes list;
  for (uint32_t i = 0; i < entries; ++i) list = Cat({list, mp4a});
  const Bytes stsd = Atom("stsd", Cat({Zeros(4), BE32(entries), list}));
  return Atom("trak", Atom("mdia", Atom("minf", Atom("stbl", stsd))));
}
}  // namespace

TEST(Mp4Load, AudioSampleEntryOnlyWhenItIsTheOnlyOne) {
  TMP4Tag one;
  EXPECT_EQ(Load(one, Cat({Ftyp(), Atom("moov", Cat({Mvhd(1, 1), AudioTrak(1)}))})), 1);
  EXPECT_EQ(one.AudioFormat(), mp4afAAC);
  EXPECT_EQ(one.AudioChannelCount(), 2);
  EXPECT_EQ(one.AudioResolution(), 16);
  EXPECT_EQ(one.AudioSampleRate(), 44100u);
  TMP4Tag two;
  // With two entries no single one describes the track, so the audio fields keep their defaults
  // although both entries are equal and the load succeeds.
  EXPECT_EQ(Load(two, Cat({Ftyp(), Atom("moov", Cat({Mvhd(1, 1), AudioTrak(2)}))})), 1);
  EXPECT_EQ(two.AudioFormat(), mp4afUnknown);
  EXPECT_EQ(two.AudioSampleRate(), 0u);
}

// Data children and items in the 64-bit size form (size field 1, the size in 8 bytes behind the
// name), sound and damaged, each followed by a sound title item: a size that is wrong ends the item,
// never the walk, and nothing is read or allocated past the item.
namespace {

struct TWideCase {
  // Also serves as the test's name suffix, so it must be unique and made of letters, digits or
  // underscores.
  const char* Name;
  Bytes Item;
  std::u16string Artist;  // what the item reads as
};

// The high half goes first, which keeps the whole 64-bit value big-endian.
Bytes WideSize(uint64_t v) { return Cat({BE32(uint32_t(v >> 32)), BE32(uint32_t(v))}); }
// The size is written as given and not computed, so a case can misstate it. The correct value is
// 24 plus the text length: 16 bytes of wide header, 4 of type and 4 reserved.
Bytes WideData(uint64_t size, const std::string& text) {
  return Cat({BE32(1), Text("data"), WideSize(size), BE32(1), Zeros(4), Text(text)});
}
Bytes ArtistItem(const Bytes& children) { return Atom("\xA9" "ART", children); }

// For "Abc" the true data size is 27. The wrong ones are 28, one byte past the item; a value near
// 2^64 that would overflow when added to a position; 12, less than the 16-byte header; and a
// header cut halfway through its size. The last two cases use the wide form for the item itself,
// with 16+19 and 16+27 bytes.
const TWideCase kWideCases[] = {
    {"SoundData", ArtistItem(WideData(24 + 3, "Abc")), u"Abc"},
    {"DataBeyondTheItem", ArtistItem(WideData(24 + 4, "Abc")), u""},
    {"HugeData", ArtistItem(WideData(0xFFFFFFFFFFFFFFF0ull, "Abc")), u""},
    {"DataShorterThanItsHeader", ArtistItem(WideData(12, "Abc")), u""},
    {"DataHeaderCut", ArtistItem(Cat({BE32(1), Text("data"), BE32(0)})), u""},
    {"SoundItem", Cat({BE32(1), Text("\xA9" "ART"), WideSize(16 + 19), Atom("data", Cat({BE32(1), Zeros(4), Text("Abc")}))}),
     u"Abc"},
    {"SoundItemOfSoundData", Cat({BE32(1), Text("\xA9" "ART"), WideSize(16 + 27), WideData(27, "Abc")}), u"Abc"},
};

void PrintTo(const TWideCase& c, std::ostream* os) { *os << c.Name; }

class Mp4WideSizes : public ::testing::TestWithParam<TWideCase> {};

TEST_P(Mp4WideSizes, EndTheItemOnlyWhenWrong) {
  TMP4Tag tag;
  const Bytes items = Cat({GetParam().Item, TextItem("\xA9nam", "Title")});
  EXPECT_EQ(Load(tag, Cat({Ftyp(), Atom("moov", Ilst(items))})), 0);
  EXPECT_EQ(tag.GetText(u"\u00A9ART"), GetParam().Artist);
  // The title comes after the item under test, so reading it proves that the walk resumed at that
  // item's true end, even when its child was rejected.
  EXPECT_EQ(tag.GetText(u"\u00A9nam"), u"Title");
}

INSTANTIATE_TEST_SUITE_P(Cases, Mp4WideSizes, ::testing::ValuesIn(kWideCases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
