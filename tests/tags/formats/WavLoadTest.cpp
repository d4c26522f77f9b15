// Loading RIFF/WAVE and RF64 files: real files made by ffmpeg, a hand-built cart file, and damaged
// or unusual layouts.
#include <gtest/gtest.h>

#include "tags/formats/WavTags.hpp"
#include "tags/id3/ReadMemoryStream.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/tags/formats/WavTestHelpers.hpp"

using namespace tags::formats;
using namespace wavtest;
using testsupport::Fixture;
using testsupport::U;

namespace {

// Loads from memory and hands back the result code. The position check runs for every result, so a
// refused file has to restore the position just like a good one.
int LoadBytes(TWAVTag& tag, const Bytes& b) {
  tags::id3::TReadMemoryStream s(b.data(), int64_t(b.size()));
  const int r = tag.LoadFromStream(s);
  EXPECT_EQ(s.Position(), 0) << "the position is put back";
  return r;
}

// Frames lists the INFO items in file order. BitRate is in kbit/s: 8000 samples of 2 bytes are
// 128000 bits per second, hence 128, and one-byte samples give 64. The 801 samples of cart.wav are
// an odd number of bytes, so a pad byte counted as audio would show up as 802.
struct WavFixtureCase {
  const char* File;
  std::vector<std::pair<std::u16string, std::u16string>> Frames;
  uint16_t BlockAlign;
  int64_t SampleCount;
  int32_t BitRate;
};

class WavFixtureLoad : public testing::TestWithParam<WavFixtureCase> {};

TEST_P(WavFixtureLoad, ReadsItemsAndAttributes) {
  const auto& c = GetParam();
  TWAVTag tag;
  const std::string path = Fixture(std::string("wav/") + c.File);
  ASSERT_EQ(tag.LoadFromFile(U(path)), 0);
  EXPECT_TRUE(tag.Loaded);
  EXPECT_EQ(tag.FileName, U(path));
  EXPECT_EQ(tag.FileSize(), int64_t(testsupport::ReadFile(path).size()));
  // This must stop the test on a mismatch, because the loop below indexes the loaded items by the
  // expected count.
  ASSERT_EQ(tag.Count(), int(c.Frames.size()));
  for (size_t i = 0; i < c.Frames.size(); ++i) {
    EXPECT_EQ(tag.Frames[i]->Name, c.Frames[i].first);
    EXPECT_EQ(tag.Frames[i]->GetAsText(), c.Frames[i].second) << testsupport::S(c.Frames[i].first);
  }
  EXPECT_EQ(tag.Attributes.FormatTag, 1);
  EXPECT_EQ(tag.Attributes.fmtSize, 16u);
  EXPECT_EQ(tag.Attributes.Channels, 1);
  EXPECT_EQ(tag.Attributes.SamplesPerSec, 8000u);
  EXPECT_EQ(tag.Attributes.BlockAlign, c.BlockAlign);
  EXPECT_EQ(tag.SampleCount, c.SampleCount);
  EXPECT_DOUBLE_EQ(tag.PlayTime, double(c.SampleCount) / 8000);
  EXPECT_EQ(tag.BitRate, c.BitRate);
  // The first sample byte, where an independent walk finds the "data" chunk.
  const Bytes file = testsupport::ReadFile(path);
  // Walk is the test helpers' own chunk reader, so the position and size the loader reports are
  // compared with a second opinion and not with its own arithmetic.
  const Layout layout = Walk(file);
  const ChunkInfo* data = FindChunk(layout, "data");
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(tag.SampleDataStartPosition, int64_t(data->DataPos));
  EXPECT_EQ(tag.SampleDataSize, int64_t(data->Size));
}

INSTANTIATE_TEST_SUITE_P(
    Files, WavFixtureLoad,
    testing::Values(
        WavFixtureCase{"info.wav",
                    {{u"IART", u"Ärtist Ünïcode"},
                     {u"ICMT", u"odd"},
                     {u"ICRD", u"2024"},
                     {u"INAM", u"Sine Title"},
                     {u"IPRD", u"Album"}},
                    2, 800, 128},
        WavFixtureCase{"bext.wav", {}, 1, 800, 64},
        WavFixtureCase{"rf64.wav", {{u"INAM", u"RF64 Title"}}, 1, 800, 64},
        WavFixtureCase{"cart.wav", {}, 1, 801, 64}),
    [](const auto& info) { return std::string(info.param.File).substr(0, std::string(info.param.File).find('.')); });

TEST(WavLoad, OddSizedItemKeepsPadOutOfValue) {
  TWAVTag tag;
  ASSERT_EQ(tag.LoadFromFile(U(Fixture("wav/info.wav"))), 0);
  // "ICRD" is 5 bytes ("2024" and its zero) followed by a pad byte.
  const int i = tag.FrameExists(u"ICRD");
  ASSERT_GE(i, 0);
  // The stored size counts the terminator but not the pad byte: 4 + 1 = 5, although the item takes
  // 6 bytes of the list.
  EXPECT_EQ(tag.Frames[size_t(i)]->Stream->Size(), 5);
}

TEST(WavLoad, BextFromFfmpeg) {
  TWAVTag tag;
  ASSERT_EQ(tag.LoadFromFile(U(Fixture("wav/bext.wav"))), 0);
  const TBEXT& b = *tag.BEXT;
  EXPECT_TRUE(b.Loaded);
  EXPECT_EQ(b.GetDescription(), u"Broadcast description");
  EXPECT_EQ(b.GetOriginator(), u"ffmpeg");
  EXPECT_EQ(b.GetOriginatorReference(), u"REF123");
  EXPECT_EQ(b.GetOriginationDate(), u"2024-01-02");
  EXPECT_EQ(b.GetOriginationTime(), u"03:04:05");
  EXPECT_EQ(b.GetTimeReference(), 123456789u);
  EXPECT_EQ(b.GetVersion(), 1);
  // 17 characters are the first six bytes: 12 digits and 5 blanks.
  EXPECT_EQ(b.GetUMID().substr(0, 17), u"06 0A 2B 34 01 01");
  EXPECT_EQ(b.GetCodingHistory(), u"A=PCM,F=8000,W=8,M=mono");
  // Loaded tells whether the chunk was in the file, so it stays false for the one that is absent.
  EXPECT_FALSE(tag.CART->Loaded);
}

TEST(WavLoad, HandBuiltCart) {
  TWAVTag tag;
  ASSERT_EQ(tag.LoadFromFile(U(Fixture("wav/cart.wav"))), 0);
  const TCART& c = *tag.CART;
  EXPECT_TRUE(c.Loaded);
  EXPECT_FALSE(tag.BEXT->Loaded);
  EXPECT_EQ(c.GetVersion(), u"0101");
  EXPECT_EQ(c.GetTitle(), u"Cart Title");
  EXPECT_EQ(c.GetArtist(), u"Cart Artist");
  EXPECT_EQ(c.GetCutID(), u"CUT001");
  EXPECT_EQ(c.GetClientID(), u"Client");
  EXPECT_EQ(c.GetCategory(), u"Category");
  EXPECT_EQ(c.GetClassification(), u"Class");
  EXPECT_EQ(c.GetOutCue(), u"Out cue");
  EXPECT_EQ(c.GetStartDate(), u"2024/01/02");
  EXPECT_EQ(c.GetEndTime(), u"23:59:59");
  EXPECT_EQ(c.GetProducerAppID(), u"Producer");
  EXPECT_EQ(c.GetProducerAppVersion(), u"1.0");
  EXPECT_EQ(c.GetUserDef(), u"User");
  EXPECT_EQ(c.GetLevelReference(), 32768u);
  EXPECT_EQ(c.GetURL(), u"http://example.com/cart");
  EXPECT_EQ(c.GetTagText(), u"Tag text\r\n");
  TCART_TIMER t;
  ASSERT_TRUE(c.GetPostTimer(1, t));
  EXPECT_EQ(t.Usage, u"EOD ");
  EXPECT_EQ(t.Value, 7999u);
  // The LIST of type "adtl" is no INFO list.
  EXPECT_EQ(tag.Count(), 0);
}

TEST(WavLoad, FmtWithCbSizeAndExtensible) {
  // The fields in order: format 1, 2 channels, 8000 samples and 32000 bytes per second, block
  // align 4, 16 bits, and a cbSize of 0 that makes the chunk 18 bytes long.
  Bytes fmt18;
  for (uint8_t v : {1, 0, 2, 0}) fmt18.push_back(v);
  Put32(fmt18, 8000);
  Put32(fmt18, 32000);
  for (uint8_t v : {4, 0, 16, 0, 0, 0}) fmt18.push_back(v);
  TWAVTag tag;
  ASSERT_EQ(LoadBytes(tag, Riff({Chunk("fmt ", fmt18), DataChunk(400)})), 0);
  EXPECT_EQ(tag.Attributes.fmtSize, 18u);
  // 400 data bytes in blocks of 4 are 100 samples, and 32000 bytes per second are 256 kbit/s.
  EXPECT_EQ(tag.SampleCount, 100);
  EXPECT_DOUBLE_EQ(tag.PlayTime, 100.0 / 8000);
  EXPECT_EQ(tag.BitRate, 256);

  // WAVE_FORMAT_EXTENSIBLE keeps its extra fields, anything else has them zero.
  Bytes ext;
  // Format tag 0xFFFE, low byte first. The 22 further on is cbSize, the count of bytes behind it:
  // 2 for the valid bits, 4 for the channel mask and 16 for the sub-format.
  for (uint8_t v : {0xFE, 0xFF, 2, 0}) ext.push_back(v);
  Put32(ext, 8000);
  Put32(ext, 32000);
  for (uint8_t v : {4, 0, 16, 0, 22, 0, 16, 0}) ext.push_back(v);
  Put32(ext, 3);
  for (int i = 0; i < 16; ++i) ext.push_back(uint8_t(i + 1));
  ASSERT_EQ(LoadBytes(tag, Riff({Chunk("fmt ", ext), DataChunk(40)})), 0);
  EXPECT_EQ(tag.Attributes.cbSize, 22);
  EXPECT_EQ(tag.Attributes.ValidBitsPerSample, 16);
  EXPECT_EQ(tag.Attributes.ChannelMask, 3u);
  uint8_t guid[16];
  tag.Attributes.SubFormatBytes(guid);
  EXPECT_EQ(guid[0], 1);
  EXPECT_EQ(guid[15], 16);

  // A 16-byte fmt followed by "data": nothing of "data" lands in the extensible fields.
  ASSERT_EQ(LoadBytes(tag, Riff({FmtChunk(), DataChunk(40)})), 0);
  // The same tag object held cbSize 22 and mask 3 from the load before, so these zeros also show
  // that each load starts from cleared attributes.
  EXPECT_EQ(tag.Attributes.cbSize, 0);
  EXPECT_EQ(tag.Attributes.ChannelMask, 0u);
}

// The sample count is the data size divided by BlockAlign, so a zero has to be caught before the
// division. The file still loads, with no samples and no play time.
TEST(WavLoad, BlockAlignZeroGivesNoSamples) {
  TWAVTag tag;
  ASSERT_EQ(LoadBytes(tag, Riff({FmtChunk(0), DataChunk(40)})), 0);
  EXPECT_EQ(tag.SampleCount, 0);
  EXPECT_EQ(tag.PlayTime, 0);
}

// A RIFF file of another form type, a foreign signature and an empty stream all give 9; a file
// that cannot be found gives 4.
TEST(WavLoad, NotWave) {
  TWAVTag tag;
  EXPECT_EQ(LoadBytes(tag, testsupport::BytesOf("RIFF\x04\0\0\0AVI ")), 9);
  EXPECT_EQ(LoadBytes(tag, testsupport::BytesOf("fLaC")), 9);
  EXPECT_EQ(LoadBytes(tag, Bytes{}), 9);
  EXPECT_FALSE(tag.Loaded);
  EXPECT_EQ(tag.LoadFromFile(u"/nonexistent/file.wav"), 4);
}

// Damaged sizes: every one loads without reading outside the chunk or the stream.
struct TWavDamageCase {
  const char* Name;
  Bytes File;
  int Frames;
  std::u16string FirstValue;
};

// sizeField is handed to Chunk as the size to claim in the header, so a case can announce more
// than the list holds; the default asks for no such override.
Bytes InfoList(const Bytes& items, int64_t sizeField = -1) {
  Bytes d;
  Append(d, std::string("INFO"));
  Append(d, items);
  return Chunk("LIST", d, sizeField);
}

std::vector<TWavDamageCase> DamageCases() {
  std::vector<TWavDamageCase> v;
  // An item that claims more than its LIST holds is cut at the LIST's end; the chunk behind it is
  // not read as part of the item.
  Bytes item = Chunk("INAM", std::string("Title\0", 6));
  // Byte 4 is the lowest byte of the item's size, which now claims 200 bytes where the list holds
  // 6.
  item[4] = 200;
  v.push_back({"ItemPastList", Riff({InfoList(item), FmtChunk(), DataChunk(20)}), 1, u"Title"});
  // A LIST that claims more than the file holds.
  Bytes big = Riff({FmtChunk(), DataChunk(20), InfoList(Chunk("INAM", std::string("Name\0", 5)), 1000)});
  v.push_back({"ListPastFile", big, 1, u"Name"});
  // A LIST that holds only part of an item header.
  Bytes partial;
  // Four bytes are an identifier without its size. An item needs its whole 8-byte header to count,
  // so no frame comes out of this list.
  Append(partial, std::string("INAM"));
  v.push_back({"PartialHeader", Riff({InfoList(partial), FmtChunk(), DataChunk(4)}), 0, u""});
  // Item size 0xFFFFFFFF.
  Bytes huge = Chunk("IART", std::string("x\0", 2));
  // 4294967295 is the largest size the field can hold. Added to a position in 32 bits it would
  // wrap round and look small, so this case guards the width of the bounds arithmetic as well.
  huge[4] = huge[5] = huge[6] = huge[7] = 0xFF;
  v.push_back({"ItemHugeSize", Riff({FmtChunk(), DataChunk(4), InfoList(huge)}), 1, u"x"});
  return v;
}

class WavDamagedLoad : public testing::TestWithParam<TWavDamageCase> {};

TEST_P(WavDamagedLoad, ReadsWithinBounds) {
  const auto& c = GetParam();
  TWAVTag tag;
  EXPECT_EQ(LoadBytes(tag, c.File), 0);
  ASSERT_EQ(tag.Count(), c.Frames);
  // The case without frames has no first item to look at.
  if (c.Frames) {
    EXPECT_EQ(tag.Frames[0]->GetAsText(), c.FirstValue);
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, WavDamagedLoad, testing::ValuesIn(DamageCases()),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(WavLoad, ShortBextAndCartReadOnlyTheirBytes) {
  // A bext chunk of 10 bytes followed by a cart chunk of 6 bytes, then data.
  Bytes file = Riff({FmtChunk(), Chunk("bext", std::string("Desc\0\0\0\0\0\0")), Chunk("cart", std::string("0101ab")),
                     DataChunk(30)});
  TWAVTag tag;
  ASSERT_EQ(LoadBytes(tag, file), 0);
  EXPECT_TRUE(tag.BEXT->Loaded);
  EXPECT_EQ(tag.BEXT->GetDescription(), u"Desc");
  // The chunk ends long before Originator starts at byte 256, so the unread part of the struct has
  // to be zero.
  EXPECT_EQ(tag.BEXT->GetOriginator(), u"") << "nothing of the next chunk is read";
  EXPECT_TRUE(tag.BEXT->CodingHistoryBytes.empty());
  EXPECT_EQ(tag.CART->GetVersion(), u"0101");
  // The first four bytes fill Version; the two that remain are the start of Title, which simply
  // ends where the chunk does.
  EXPECT_EQ(tag.CART->GetTitle(), u"ab");
  EXPECT_TRUE(tag.CART->TagTextBytes.empty());
  EXPECT_EQ(tag.SampleCount, 30);
}

TEST(WavLoad, BextAtEndOfFileWithHugeSize) {
  // The RIFF size is set before the bext chunk is appended, so that chunk lies behind the end the
  // header declares and has to be found all the same.
  Bytes file = Riff({FmtChunk(), DataChunk(10)});
  Bytes bext = Chunk("bext", std::string(700, 'a'));
  bext[4] = bext[5] = bext[6] = bext[7] = 0xFF;
  Append(file, bext);
  TWAVTag tag;
  ASSERT_EQ(LoadBytes(tag, file), 0);
  // Of the claimed size only the 700 bytes present are read: 602 go to the fixed fields and 98 to
  // the coding history.
  EXPECT_EQ(tag.BEXT->CodingHistoryBytes.size(), 98u);
}

// The loader has to step over a foreign list by the list's own size. Following the sizes of its
// sub-chunks would carry it past the end of the file, and the bext and data chunks would be lost.
TEST(WavLoad, DamagedListOfOtherTypeHidesNothing) {
  // The "adtl" list holds a sub-chunk whose size runs past the file; the tag chunks behind the
  // list are still found.
  Bytes adtl;
  Append(adtl, std::string("adtl"));
  Append(adtl, std::string("labl\xFF\xFF\0\0"));
  Bytes file = Riff({FmtChunk(), Chunk("LIST", adtl), InfoList(Chunk("INAM", std::string("Name\0", 5))),
                     Chunk("bext", std::string(602, 'x')), DataChunk(8)});
  TWAVTag tag;
  ASSERT_EQ(LoadBytes(tag, file), 0);
  EXPECT_EQ(tag.ReadFrameByNameAsText(u"INAM"), u"Name");
  EXPECT_TRUE(tag.BEXT->Loaded);
  EXPECT_EQ(tag.SampleCount, 8);
}

TEST(WavLoad, LeadingId3v2TagIsSkipped) {
  // The last header byte gives a tag body of 10 bytes, so the RIFF header starts at 10 + 10 = 20.
  Bytes file = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 10};
  file.resize(20, 0);
  Append(file, Riff({InfoList(Chunk("INAM", std::string("Behind\0", 7))), Chunk("bext", std::string(602, '\0')),
                     FmtChunk(), DataChunk(12)}));
  TWAVTag tag;
  ASSERT_EQ(LoadBytes(tag, file), 0);
  EXPECT_EQ(tag.ReadFrameByNameAsText(u"INAM"), u"Behind");
  EXPECT_TRUE(tag.BEXT->Loaded);
  EXPECT_EQ(tag.SampleCount, 12);
  // The position counts from the start of the stream, with the ID3v2 tag included. The audio is
  // the last 12 bytes, so it begins that far from the end.
  EXPECT_EQ(tag.SampleDataStartPosition, int64_t(file.size() - 12));
}

}  // namespace
