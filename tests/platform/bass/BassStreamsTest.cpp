// The decoder stand-in measures MPEG audio behind ID3v2 tags of any size without reading the tags.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/bass/BassStreams.hpp"
#include "tests/support/TestSupport.hpp"

using namespace platform::bass;
using namespace testsupport;

namespace {

// An ID3v2 header of a tag of `size` bytes after it.
std::string Id3Header(int version, uint8_t flags, uint32_t size) {
  std::string h = "ID3";
  h += char(version);
  h += '\0';
  h += char(flags);
  for (int shift : {21, 14, 7, 0}) h += char((size >> shift) & 0x7F);
  return h;
}

std::string FixtureBytes() {
  const Bytes b = ReadFile(Fixture("audioview/artistonly.mp3"));
  return std::string(b.begin(), b.end());
}

struct TMeasured {
  DWORD Freq = 0, Chans = 0, Type = 0;
  QWORD Length = 0;
};

TMeasured Measure(const std::string& path) {
  TMeasured m;
  const HSTREAM s = BASS_StreamCreateFile(0, path.c_str(), 0, 0, BASS_STREAM_DECODE);
  if (!s) return m;
  BASS_CHANNELINFO info;
  EXPECT_TRUE(BASS_ChannelGetInfo(s, &info));
  m.Freq = info.freq;
  m.Chans = info.chans;
  m.Type = info.ctype;
  m.Length = BASS_ChannelGetLength(s, BASS_POS_BYTE);
  BASS_StreamFree(s);
  return m;
}

// `file` measures as `bare` (its stream of `type` without what surrounds or interrupts it), and
// measuring it reads less than `bare` holds and one more mebibyte.
void ExpectMeasuredAs(const std::string& bare, const std::string& file, DWORD type) {
  const TMeasured expected = Measure(bare);
  ASSERT_GT(expected.Length, 0u);
  ASSERT_EQ(expected.Type, type);
  const int64_t readBefore = BytesRead();
  const TMeasured got = Measure(file);
  const int64_t read = BytesRead() - readBefore;
  EXPECT_EQ(got.Length, expected.Length);
  EXPECT_EQ(got.Freq, expected.Freq);
  EXPECT_EQ(got.Chans, expected.Chans);
  EXPECT_EQ(got.Type, expected.Type);
  EXPECT_LT(read, int64_t(ReadFile(bare).size()) + (1 << 20));
}

struct TTagCase {
  const char* Name;
  // What goes in front of the audio, given the fixture's own tag.
  std::string (*Front)(const std::string& tag);
};

const TTagCase kTagCases[] = {
    {"NoTag", [](const std::string&) { return std::string(); }},
    {"ItsOwnTag", [](const std::string& tag) { return tag; }},
    {"TwoTagsInARow", [](const std::string& tag) { return tag + tag; }},
    {"TagWithFooter",
     [](const std::string&) {
       std::string footer = Id3Header(4, 0x10, 100);
       footer.replace(0, 3, "3DI");
       return Id3Header(4, 0x10, 100) + std::string(100, '\0') + footer;
     }},
    // Eight megabytes of padding, as a tag holding a large cover would be.
    {"LargeTag", [](const std::string&) { return Id3Header(4, 0, 8u << 20) + std::string(8u << 20, '\0'); }},
};

class TaggedMpeg : public ::testing::TestWithParam<TTagCase> {};

TEST_P(TaggedMpeg, IsMeasuredAsItsAudioWithoutReadingTheTags) {
  TempDir dir;
  const std::string fixture = FixtureBytes();
  ASSERT_EQ(fixture.compare(0, 3, "ID3"), 0);
  const auto* h = reinterpret_cast<const uint8_t*>(fixture.data());
  const size_t tagSize = 10 + (size_t(h[6]) << 21 | size_t(h[7]) << 14 | size_t(h[8]) << 7 | h[9]);
  const std::string audio = fixture.substr(tagSize), tag = fixture.substr(0, tagSize);
  const std::string bare = dir.File("bare.mp3"), tagged = dir.File("tagged.mp3");
  WriteFile(bare, audio);
  WriteFile(tagged, GetParam().Front(tag) + audio);

  // The audio and the tag headers, not the tags' bodies (a large tag was read whole before).
  ExpectMeasuredAs(bare, tagged, BASS_CTYPE_STREAM_MP3);
}

INSTANTIATE_TEST_SUITE_P(Tags, TaggedMpeg, ::testing::ValuesIn(kTagCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// A file that is no regular file is refused at once: the decoder would wait for a FIFO's writer
// for ever. So is a file that is not there.
TEST(DecoderStandIn, RefusesWhatIsNoRegularFile) {
  TempDir dir;
  const std::string fifo = dir.File("pipe.mp3");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(BASS_StreamCreateFile(0, fifo.c_str(), 0, 0, BASS_STREAM_DECODE), 0u);
  EXPECT_EQ(BASS_StreamCreateFile(0, dir.File("missing.mp3").c_str(), 0, 0, BASS_STREAM_DECODE), 0u);
}

// A FLAC stream's pictures (and padding) are not read either: libFLAC would take each picture into
// memory. metaflac adds a 4 MB picture to the fixture, and makes the bare stream to compare with.
TEST(TaggedFlac, IsMeasuredWithoutReadingItsPictures) {
  TempDir dir;
  const std::string pictured = CopyFixture(dir, "audioview/full.flac", "pictured.flac");
  const std::string bare = CopyFixture(dir, "audioview/full.flac", "bare.flac");
  WriteFile(dir.File("picture.bin"), std::string(4 << 20, 'p'));
  ASSERT_EQ(testsupport::Run("metaflac --import-picture-from=" + Quote("3|image/jpeg||100x100x24|" + dir.File("picture.bin")) + " " +
                Quote(pictured)),
            0);
  ASSERT_EQ(testsupport::Run("metaflac --remove --block-type=PICTURE,PADDING --dont-use-padding " + Quote(bare)), 0);
  ASSERT_GT(ReadFile(pictured).size(), size_t(4 << 20));

  ExpectMeasuredAs(bare, pictured, BASS_CTYPE_STREAM_FLAC);
}

// A FLAC stream's metadata blocks, header and data each, and where the audio frames start.
struct TFlacBlocks {
  std::vector<std::string> Blocks;  // header (last flag clear) and data
  std::string Audio;
};

TFlacBlocks SplitFlac(const std::string& file) {
  TFlacBlocks out;
  size_t at = 4;
  for (bool last = false; !last;) {
    const auto* h = reinterpret_cast<const uint8_t*>(file.data() + at);
    last = (h[0] & 0x80) != 0;
    const size_t length = size_t(h[1]) << 16 | size_t(h[2]) << 8 | h[3];
    std::string block = file.substr(at, 4 + length);
    block[0] = char(block[0] & 0x7F);
    out.Blocks.push_back(block);
    at += 4 + length;
  }
  out.Audio = file.substr(at);
  return out;
}

std::string JoinFlac(const std::vector<std::string>& blocks, const std::string& audio) {
  std::string file = "fLaC";
  for (size_t i = 0; i < blocks.size(); ++i) {
    file += blocks[i];
    if (i + 1 == blocks.size()) file[file.size() - blocks[i].size()] |= char(0x80);
  }
  return file + audio;
}

std::string Block(int type, const std::string& data) {
  std::string h(4, '\0');
  h[0] = char(type);
  h[1] = char(data.size() >> 16);
  h[2] = char(data.size() >> 8);
  h[3] = char(data.size());
  return h + data;
}

struct TCraftedCase {
  const char* Name;
  // The metadata blocks around the stream's own (STREAMINFO first), given them.
  std::vector<std::string> (*Blocks)(const std::vector<std::string>& own);
};

constexpr int kManyBlocks = 100000;

const TCraftedCase kCraftedCases[] = {
    {"EmptyPaddingBlocks",
     [](const std::vector<std::string>& own) {
       std::vector<std::string> blocks = own;
       blocks.insert(blocks.begin() + 1, size_t(kManyBlocks), Block(1, ""));
       return blocks;
     }},
    {"ApplicationBlocksAroundAPicture",
     [](const std::vector<std::string>& own) {
       std::vector<std::string> blocks = {own.front()};
       for (int i = 0; i < kManyBlocks / 2; ++i) blocks.push_back(Block(2, "test"));
       std::string picture(32, '\0');  // a front cover, no MIME type or description, 64 KB of data
       picture[3] = 3;
       picture[29] = 1;
       blocks.push_back(Block(6, picture + std::string(64 << 10, 'p')));
       for (int i = 0; i < kManyBlocks / 2; ++i) blocks.push_back(Block(2, "test"));
       blocks.insert(blocks.end(), own.begin() + 1, own.end());
       return blocks;
     }},
};

class CraftedFlac : public ::testing::TestWithParam<TCraftedCase> {};

// A stream of a hundred thousand tiny metadata blocks is measured as its audio, and its headers are
// not read one system call each (millions of them held a caller for seconds): the stand-in reads
// them through a buffer and stops after a bound, leaving such a stream to the decoder.
TEST_P(CraftedFlac, IsMeasuredWithoutAReadPerBlock) {
  TempDir dir;
  const std::string bare = CopyFixture(dir, "audioview/full.flac", "bare.flac");
  ASSERT_EQ(testsupport::Run("metaflac --remove --block-type=PICTURE,PADDING --dont-use-padding " + Quote(bare)), 0);
  const Bytes bareBytes = ReadFile(bare);
  const TFlacBlocks split = SplitFlac(std::string(bareBytes.begin(), bareBytes.end()));
  const std::string crafted = dir.File("crafted.flac");
  WriteFile(crafted, JoinFlac(GetParam().Blocks(split.Blocks), split.Audio));

  const TMeasured expected = Measure(bare);
  ASSERT_GT(expected.Length, 0u);
  const int64_t before = ReadCalls();
  const TMeasured got = Measure(crafted);
  const int64_t reads = ReadCalls() - before;
  EXPECT_EQ(got.Length, expected.Length);
  EXPECT_EQ(got.Freq, expected.Freq);
  EXPECT_EQ(got.Type, DWORD(BASS_CTYPE_STREAM_FLAC));
  EXPECT_LT(reads, kManyBlocks / 10) << reads << " read calls";
}

INSTANTIATE_TEST_SUITE_P(ManyBlocks, CraftedFlac, ::testing::ValuesIn(kCraftedCases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
