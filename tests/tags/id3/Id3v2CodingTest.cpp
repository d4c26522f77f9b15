// Unsynchronisation, compression and the CRC of ID3v2 frames.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <random>

#include "Id3v2TestHelpers.hpp"
#include "tags/id3/Id3v2Tags.hpp"

using namespace tags::id3;
using namespace id3v2test;

namespace {

// Checks how ID3v2 data is stuffed, packed and checksummed, against fixed bytes and by round
// trips. The scheme tests go through RunScheme, which puts the bytes in a memory stream, changes
// that stream in place in one direction and returns what it then holds. The other tests mostly
// work on the frames of a tag, where the flags must change together with the stream, since a flag
// that disagrees with the data would make a later call decode it wrongly. DeflatedZeros feeds the
// tests of the size limits.
Bytes RunScheme(bool apply, const Bytes& in) {
  rtl::TMemoryStream s;
  // An empty vector may give a null data(), so nothing is written and the scheme meets an empty
  // stream.
  if (!in.empty()) s.WriteBuffer(in.data(), int64_t(in.size()));
  if (apply) ApplyUnsynchronisationOnStream(s);
  else RemoveUnsynchronisationOnStream(s);
  return StreamBytes(s);
}

struct SchemeCase {
  bool apply;
  Bytes in, out;
};

class Id3v2UnsyncScheme : public testing::TestWithParam<SchemeCase> {};

TEST_P(Id3v2UnsyncScheme, TransformsAsTheTableSays) {
  EXPECT_EQ(RunScheme(GetParam().apply, GetParam().in), GetParam().out);
}

// Removal drops one zero after 0xFF, so FF 00 00 becomes FF 00. Applying stuffs 0xFF before 0x20
// but not before 0x1F, and also before a real 0x00, which removal would otherwise swallow. A final
// 0xFF gets nothing behind it.
INSTANTIATE_TEST_SUITE_P(Bytes, Id3v2UnsyncScheme,
                         testing::Values(SchemeCase{false, {0xFF, 0x00, 0xE0}, {0xFF, 0xE0}},
                                         SchemeCase{false, {0xFF, 0x00, 0x00}, {0xFF, 0x00}},
                                         SchemeCase{false, {0x12, 0x00, 0xFF}, {0x12, 0x00, 0xFF}},
                                         SchemeCase{true, {0xFF, 0xE0}, {0xFF, 0x00, 0xE0}},
                                         SchemeCase{true, {0xFF, 0x20}, {0xFF, 0x00, 0x20}},
                                         SchemeCase{true, {0xFF, 0x1F}, {0xFF, 0x1F}},
                                         SchemeCase{true, {0xFF, 0x00}, {0xFF, 0x00, 0x00}},
                                         SchemeCase{true, {0xFF, 0xFF}, {0xFF, 0x00, 0xFF}},
                                         SchemeCase{true, {}, {}}),
                         [](const auto& info) {
                           return (info.param.apply ? "Apply_" : "Undo_") + testsupport::HexTestName(info.param.in);
                         });

TEST(Id3v2Unsync, StateCarriesAcrossChunkBoundaries) {
  // 0xFF as the last byte of the first 61440-byte chunk, 0x00 as the first of the next.
  Bytes in(61441, 0x11);
  in[61439] = 0xFF;
  in[61440] = 0x00;
  // The filler 0x11 is never stuffed or dropped, so the size alone tells the result: 61441 less
  // one zero is 61440. Code that forgot the 0xFF at the boundary would keep all 61441.
  Bytes out = RunScheme(false, in);
  EXPECT_EQ(out.size(), 61440u);
  // Applying: 0xFF last of a 30720-byte chunk, 0xE0 first of the next.
  Bytes in2(30721, 0x11);
  in2[30719] = 0xFF;
  in2[30720] = 0xE0;
  EXPECT_EQ(RunScheme(true, in2).size(), 30722u);
}

TEST(Id3v2Unsync, ApplyingThenRemovingGivesTheInputBack) {
  // The fixed seed gives the same 50 inputs in each run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (int round = 0; round < 50; ++round) {
    Bytes in(size_t(rng() % 70000));
    // About a third of the bytes are 0xFF and a sixth (2/3 times 1/4) are forced to zero, so the
    // pairs that matter are frequent. Sizes up to 69999 cross the chunk boundaries of both
    // directions.
    for (auto& b : in) b = (rng() % 3 == 0) ? 0xFF : uint8_t(rng() % 4 == 0 ? 0 : rng());
    EXPECT_EQ(RunScheme(false, RunScheme(true, in)), in);
  }
}

TEST(Id3v2Unsync, Version24RemovalTouchesFlaggedFramesOnly) {
  TID3v2Tag tag;
  tag.MajorVersion = 4;
  tag.Unsynchronised = true;
  // Both frames get the same bytes, but only frame 1 is flagged. In frame 0 the zero counts as
  // real data and has to stay, even though the tag's own flag is set.
  const Bytes stuffed{0xFF, 0x00, 0xE0};
  for (int i = 0; i < 2; ++i) {
    const int n = tag.AddFrame(u"PRIV");
    tag.Frames[size_t(n)]->Stream->WriteBuffer(stuffed.data(), 3);
  }
  tag.Frames[1]->Unsynchronised = true;
  EXPECT_TRUE(tag.RemoveUnsynchronisationOnAllFrames());
  EXPECT_EQ(FrameData(tag, 0), stuffed);
  EXPECT_EQ(FrameData(tag, 1), (Bytes{0xFF, 0xE0}));
  EXPECT_FALSE(tag.Unsynchronised);
  EXPECT_FALSE(tag.Frames[1]->Unsynchronised);
  // The frame still remembers that it was stuffed after its flag is cleared.
  EXPECT_TRUE(tag.Frames[1]->WasUnsynchronised());

  // With nothing flagged, removal still succeeds. Applying then turns FF E0 in frame 1 back into
  // FF 00 E0.
  tag.Unsynchronised = false;
  EXPECT_TRUE(tag.RemoveUnsynchronisationOnAllFrames());
  EXPECT_FALSE(tag.Unsynchronised);
  EXPECT_TRUE(tag.ApplyUnsynchronisationOnAllFrames());
  EXPECT_TRUE(tag.Unsynchronised);
  EXPECT_EQ(FrameData(tag, 1), stuffed);
}

TEST(Id3v2Compression, CompressThenDeCompressGivesTheDataBack) {
  TID3v2Tag tag;
  const int i = tag.AddFrame(u"TIT2");
  TID3v2Frame& f = *tag.Frames[size_t(i)];
  const Bytes text = Latin1Text(std::string(500, 'a') + "end");
  f.Stream->WriteBuffer(text.data(), int64_t(text.size()));
  ASSERT_TRUE(f.Compress());
  EXPECT_TRUE(f.Compressed);
  EXPECT_TRUE(f.DataLengthIndicator);
  // The indicator holds the size before packing, not the size of the stream now in the frame.
  EXPECT_EQ(f.DataLengthIndicatorValue, text.size());
  const Bytes packed = FrameData(tag, i);
  EXPECT_EQ(packed[0], 0x78);  // a zlib stream
  EXPECT_LT(packed.size(), text.size());
  ASSERT_TRUE(f.DeCompress());
  EXPECT_FALSE(f.Compressed);
  EXPECT_FALSE(f.DataLengthIndicator);
  EXPECT_EQ(FrameData(tag, i), text);
}

TEST(Id3v2Compression, DeCompressRefusesWhatIsNoZlibStream) {
  TID3v2Tag tag;
  // The last case passes the zlib header check (0x78DA is 30938, or 31 times 998), so it fails
  // only because the data behind it is incomplete.
  const Bytes cases[] = {Bytes{1, 2, 3, 4}, Str("this is no zlib data"), Bytes{0x78, 0xDA, 0x01}};
  for (const Bytes& data : cases) {
    const int i = tag.AddFrame(u"TIT2");
    TID3v2Frame& f = *tag.Frames[size_t(i)];
    f.Stream->WriteBuffer(data.data(), int64_t(data.size()));
    f.Compressed = true;
    EXPECT_FALSE(f.DeCompress());
    // A refused frame keeps both its flag and its bytes, so the two still agree.
    EXPECT_TRUE(f.Compressed);
    EXPECT_EQ(FrameData(tag, i), data);
  }
  // A truncated zlib stream is refused too.
  Bytes packed(200);
  // compress2 takes the room in the buffer through n and returns the packed length in it.
  uLongf n = packed.size();
  const Bytes text(1000, 'z');
  ASSERT_EQ(compress2(packed.data(), &n, text.data(), text.size(), 9), Z_OK);
  packed.resize(n / 2);
  const int i = tag.AddFrame(u"TIT2");
  tag.Frames[size_t(i)]->Stream->WriteBuffer(packed.data(), int64_t(packed.size()));
  EXPECT_FALSE(tag.Frames[size_t(i)]->DeCompress());
}

// A zlib stream of count zero bytes, deflated a chunk at a time so that no test holds the inflated
// size in memory; empty when zlib fails.
Bytes DeflatedZeros(size_t count) {
  // Zeroed fields matter here: deflateInit reads the allocator pointers, and null selects zlib's
  // own.
  z_stream z{};
  if (deflateInit(&z, 9) != Z_OK) return {};
  const Bytes zeros(65536, 0);
  Bytes out(65536);
  Bytes packed;
  size_t left = count;
  int rc = Z_OK;
  do {
    const size_t take = std::min(left, zeros.size());
    left -= take;
    z.next_in = const_cast<Bytef*>(zeros.data());
    z.avail_in = uInt(take);
    // Z_FINISH goes with the last chunk only. A count of zero still makes one pass with no input
    // and yields a valid, empty stream.
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    // A full output buffer may mean that more is pending, so deflate runs again until it leaves
    // room. Only the part before avail_out is copied.
    do {
      z.next_out = out.data();
      z.avail_out = uInt(out.size());
      rc = deflate(&z, flush);
      packed.insert(packed.end(), out.begin(), out.end() - z.avail_out);
    } while (z.avail_out == 0);
  } while (left > 0);
  deflateEnd(&z);
  return rc == Z_STREAM_END ? packed : Bytes();
}

TEST(Id3v2Compression, ACompressionBombStaysCompressed) {
  // Far more than the cap of zeros packs into a frame of some 80 KB.
  const size_t big = size_t(ID3v2MaxDecompressedFrameSize) + (1 << 20);
  const Bytes packed = DeflatedZeros(big);
  ASSERT_FALSE(packed.empty());
  // The four zero bytes stand where a compressed ID3v2.3 frame states its unpacked size. They
  // claim 0, so the cap must act on what inflating really yields, not on that claim.
  const Bytes tagBytes = Tag(3, 0, Frame23("PRIV", Cat({Bytes{0, 0, 0, 0}, packed}), 0x0080));
  TID3v2Tag tag;
  ASSERT_EQ(LoadBytes(tag, tagBytes), 0);
  // True does not mean that each frame was unpacked; a caller has to look at Compressed.
  EXPECT_TRUE(tag.DeCompressAllFrames());
  EXPECT_TRUE(tag.Frames[0]->Compressed);
  EXPECT_EQ(FrameData(tag, 0), packed);
}

TEST(Id3v2Compression, ManyFramesInflateNoMoreThanTheTagLimitTogether) {
  // Frames each within the frame limit, together beyond the tag limit: the later ones stay packed.
  const size_t each = size_t(ID3v2MaxDecompressedFrameSize) - 1024;
  const Bytes packed = DeflatedZeros(each);
  ASSERT_FALSE(packed.empty());
  // The quotient is how many inflated frames fit the tag limit. If five fit, seven are built, and
  // at least two must stay packed.
  const int frames = int(ID3v2MaxDecompressedTagSize / int64_t(each)) + 2;
  Bytes body;
  for (int i = 0; i < frames; ++i) {
    const Bytes f = Frame23("PRIV", Cat({Bytes{0, 0, 0, 0}, packed}), 0x0080);
    body.insert(body.end(), f.begin(), f.end());
  }
  TID3v2Tag tag;
  ASSERT_EQ(LoadBytes(tag, Tag(3, 0, body)), 0);
  ASSERT_EQ(tag.FrameCount(), frames);
  EXPECT_TRUE(tag.DeCompressAllFrames());
  int64_t total = 0;
  int stillPacked = 0;
  for (const auto& f : tag.Frames) {
    if (f->Compressed) ++stillPacked;
    else total += f->Stream->Size();
  }
  EXPECT_LE(total, ID3v2MaxDecompressedTagSize);
  EXPECT_GE(stillPacked, 2);
}

TEST(Id3v2Crc, StandardCheckValue) {
  rtl::TMemoryStream s;
  s.WriteBuffer("123456789", 9);
  uint32_t crc = 0;
  EXPECT_TRUE(CalculateStreamCRC32(s, crc));
  EXPECT_EQ(crc, 0xCBF43926u);
  rtl::TMemoryStream empty;
  // An empty stream is reported as a failure, and crc is overwritten with 0 so that the earlier
  // value does not linger.
  EXPECT_FALSE(CalculateStreamCRC32(empty, crc));
  EXPECT_EQ(crc, 0u);
}

TEST(Id3v2Crc, TagCrcLeavesUnsynchronisedFramesAsTheyWere) {
  TID3v2Tag tag;
  // Without this, loading could unstuff the frame and leave nothing to test.
  tag.AutoRemoveUnsynchronisation = false;
  ASSERT_EQ(tag.LoadFromFile(testsupport::U(testsupport::Fixture("id3v2/v24_frame_unsync.mp3"))), 0);
  const Bytes before = FrameData(tag, 1);
  const uint32_t crc = tag.CalculateTagCRC32();
  EXPECT_EQ(FrameData(tag, 1), before);
  EXPECT_TRUE(tag.Frames[1]->Unsynchronised);
  // The CRC is that of the plain frames.
  TID3v2Tag plain;
  ASSERT_EQ(plain.LoadFromFile(testsupport::U(testsupport::Fixture("id3v2/v24_frame_unsync.mp3"))), 0);
  EXPECT_EQ(plain.CalculateTagCRC32(), crc);
  // Rules out that both sums agree merely because both are 0.
  EXPECT_NE(crc, 0u);
}

}  // namespace
