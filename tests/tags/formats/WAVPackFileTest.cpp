#include "tags/formats/WAVPackFile.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <regex>

#include "tags/formats/ApeTags.hpp"
#include "tags/id3/ReadMemoryStream.hpp"
#include "tags/id3/StreamHelpers.hpp"
#include "tests/support/TestSupport.hpp"

using namespace testsupport;
using namespace tags::formats;

namespace {

// The APE tag's full size (header included) as the tag model passes it.
int32_t ApeSize(const std::string& path) {
  TAPEv2Tag tag;
  return tag.LoadFromFile(U(path)) == 0 ? int32_t(tag.Size + 32) : 0;
}

struct TWvCase {
  const char* File;
  int32_t Version;
  int32_t Channels;
  const char* Mode;
  int32_t Rate;
  int32_t Bits;
  int64_t Samples;
  const char* Encoder;
};

class WavPackFixtureTest : public ::testing::TestWithParam<TWvCase> {};

TEST_P(WavPackFixtureTest, HeaderValues) {
  const TWvCase& c = GetParam();
  const std::string path = Fixture(std::string("wavpack/") + c.File);
  TWAVPackfile wv;
  const int32_t tagSize = ApeSize(path);
  ASSERT_TRUE(wv.LoadFromFile(U(path), tagSize));
  EXPECT_TRUE(wv.Valid());
  EXPECT_EQ(wv.Version(), c.Version);
  EXPECT_EQ(wv.Channels(), c.Channels);
  EXPECT_EQ(S(wv.ChannelMode()), c.Mode);
  EXPECT_EQ(wv.SampleRate(), c.Rate);
  EXPECT_EQ(wv.Bits(), c.Bits);
  EXPECT_EQ(wv.Samples(), c.Samples);
  EXPECT_EQ(S(wv.Encoder()), c.Encoder);
  EXPECT_DOUBLE_EQ(wv.Duration(), double(c.Samples) / c.Rate);
  const int64_t size = int64_t(ReadFile(path).size());
  EXPECT_EQ(wv.FileSize(), size);
  EXPECT_DOUBLE_EQ(wv.Ratio(), double(size) / (double(c.Samples) * c.Channels * c.Bits / 8 + 44) * 100);
  if (c.Version == 4) {
    EXPECT_DOUBLE_EQ(wv.Bitrate(), double(size - tagSize) * 8 / wv.Duration() / 1000);
  }
}

// Our values against the two independent readers: wvunpack -s and mutagen.
class WavPackPeerTest : public ::testing::TestWithParam<TWvCase> {};

TEST_P(WavPackPeerTest, MatchesWvunpackAndMutagen) {
  const TWvCase& c = GetParam();
  const std::string path = Fixture(std::string("wavpack/") + c.File);
  TWAVPackfile wv;
  ASSERT_TRUE(wv.LoadFromFile(U(path), 0));

  std::string out;
  ASSERT_EQ(testsupport::Run("wvunpack -s " + Quote(path), &out, true), 0) << out;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(out, m, std::regex(R"(source:\s+(\d+)-bit \w+ at (\d+) Hz)"))) << out;
  EXPECT_EQ(std::stoi(m[1]), wv.Bits());
  EXPECT_EQ(std::stoi(m[2]), wv.SampleRate());
  ASSERT_TRUE(std::regex_search(out, m, std::regex(R"(channels:\s+(\d+))")));
  EXPECT_EQ(std::stoi(m[1]), wv.Channels());
  ASSERT_TRUE(std::regex_search(out, m, std::regex(R"(modalities:\s+(\w+( \w+)?))")));
  EXPECT_EQ(S(wv.Encoder()).substr(0, m[1].length()), m[1].str());

  const std::string script =
      "import sys, mutagen.wavpack as w\n"
      "i = w.WavPack(sys.argv[1]).info\n"
      "print(i.sample_rate, i.bits_per_sample, '%.6f' % i.length)\n";
  ASSERT_EQ(testsupport::RunPython(script, path, &out, true), 0)
      << out;
  int rate = 0, bits = 0;
  double length = 0;
  ASSERT_EQ(std::sscanf(out.c_str(), "%d %d %lf", &rate, &bits, &length), 3) << out;
  EXPECT_EQ(rate, wv.SampleRate());
  EXPECT_EQ(bits, wv.Bits());
  EXPECT_NEAR(length, wv.Duration(), 1e-6);
}

const TWvCase kVersion4[] = {{"mono16.wv", 4, 1, "Mono", 8000, 16, 2000, "lossless (normal)"},
                             {"hybrid24.wv", 4, 1, "Mono", 8000, 24, 2000, "hybrid lossy"},
                             {"surround.wv", 4, 6, "Surround", 8000, 16, 800, "lossless (high)"},
                             {"fast.wv", 4, 2, "Stereo", 8000, 16, 800, "lossless (fast)"}};
const TWvCase kVersion3 = {"v3.wv", 3, 1, "Mono", 22050, 16, 11025, "lossless (high mode)"};
// A rate of its own (1,000 Hz, in the sample-rate sub-block) and DSD audio (88,200 Hz in the
// header times 4 from the DSD sub-block: bytes of eight 1-bit samples).
const TWvCase kOwnRates[] = {{"rate1000.wv", 4, 1, "Mono", 1000, 16, 3675, "lossless (normal)"},
                             {"dsd.wv", 4, 2, "Stereo", 352800, 8, 70560, "lossless (normal)"}};

std::string CaseName(const ::testing::TestParamInfo<TWvCase>& info) {
  const std::string f = info.param.File;
  return f.substr(0, f.find('.'));
}

INSTANTIATE_TEST_SUITE_P(Files, WavPackFixtureTest,
                         ::testing::Values(kVersion4[0], kVersion4[1], kVersion4[2], kVersion4[3], kVersion3,
                                           kOwnRates[0], kOwnRates[1]),
                         CaseName);
// The peers read version 4 streams.
INSTANTIATE_TEST_SUITE_P(Files, WavPackPeerTest, ::testing::ValuesIn(kVersion4), CaseName);

// Sample rate and duration as ffprobe reads them (mutagen knows neither a rate of its own nor DSD).
class WavPackFfprobeTest : public ::testing::TestWithParam<TWvCase> {};

TEST_P(WavPackFfprobeTest, RateAndDurationMatchFfprobe) {
  const std::string path = Fixture(std::string("wavpack/") + GetParam().File);
  TWAVPackfile wv;
  ASSERT_TRUE(wv.LoadFromFile(U(path), 0));
  std::string out;
  ASSERT_EQ(testsupport::Run("ffprobe -v error -show_entries stream=sample_rate,duration -of csv=p=0 " + Quote(path),
                             &out),
            0);
  int rate = 0;
  double duration = 0;
  ASSERT_EQ(std::sscanf(out.c_str(), "%d,%lf", &rate, &duration), 2) << out;
  EXPECT_EQ(wv.SampleRate(), rate);
  EXPECT_NEAR(wv.Duration(), duration, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Files, WavPackFfprobeTest,
                         ::testing::Values(kVersion4[0], kVersion4[3], kOwnRates[0], kOwnRates[1]), CaseName);

TEST(WAVPackFile, Version3Details) {
  const std::string path = Fixture("wavpack/v3.wv");
  TWAVPackfile wv;
  ASSERT_TRUE(wv.LoadFromFile(U(path), 0));
  EXPECT_EQ(wv.FormatTag(), 1);
  // (file size - block size) * 8 / (duration * 1000): 480 bytes, block 428, 0.5 s.
  EXPECT_DOUBLE_EQ(wv.Bitrate(), (480.0 - 428) * 8 / 500);

  // A chunk other than "fmt " first: nothing is read.
  TWAVPackfile other;
  EXPECT_FALSE(other.LoadFromFile(U(Fixture("wavpack/v3_list_first.wv")), 0));
  EXPECT_FALSE(other.Valid());
  EXPECT_DOUBLE_EQ(other.Ratio(), 0);
}

TEST(WAVPackFile, Version3EncoderTexts) {
  // bits, flags -> text
  const struct {
    int16_t Bits;
    uint16_t Flags;
    const char* Text;
  } cases[] = {{0, 0, "lossless (fast mode)"},          {0, 0x10, "lossless"},
               {0, 0x8010, "lossless (high mode)"},     {5, 0x400, "hybrid lossy"},
               {5, 0x8480, "hybrid lossless (high)"},   {5, 0x02, "8-bit lossy fast"},
               {5, 0x10, "8-bit lossy high"},           {5, 0, "8-bit lossy"}};
  Bytes file = ReadFile(Fixture("wavpack/v3.wv"));
  const size_t header = 12 + 8 + 16 + 8;  // RIFF, fmt chunk, data chunk header
  for (const auto& c : cases) {
    tags::id3::PutLE16(file.data() + header + 10, uint16_t(c.Bits));
    tags::id3::PutLE16(file.data() + header + 12, c.Flags);
    tags::id3::TReadMemoryStream s(file.data(), int64_t(file.size()));
    TWAVPackfile wv;
    ASSERT_TRUE(wv.LoadFromStream(s, 0));
    EXPECT_EQ(S(wv.Encoder()), c.Text);
  }
}

// A version 4 block header built by hand.
Bytes V4Block(uint32_t flags, const Bytes& body) {
  Bytes b(32 + body.size(), 0);  // sized once: GCC 12 at -O2 misreads an insert behind the header
  std::memcpy(b.data(), "wvpk", 4);
  tags::id3::PutLE32(b.data() + 4, uint32_t(24 + body.size()));
  tags::id3::PutLE16(b.data() + 8, 0x410);
  tags::id3::PutLE32(b.data() + 12, 44100);
  tags::id3::PutLE32(b.data() + 20, 44100);
  tags::id3::PutLE32(b.data() + 24, flags);
  if (!body.empty()) std::memcpy(b.data() + 32, body.data(), body.size());
  return b;
}

TEST(WAVPackFile, Version4Synthetic) {
  const struct {
    const char* Name;
    uint32_t Flags;
    Bytes Body;
    int32_t Rate;
    int32_t Channels;
    const char* Encoder;
  } cases[] = {
      // sample-rate index 15 (a rate of its own) reads as 44100; no config pair: no mode suffix
      {"Index15", (15u << 23) | 1, Bytes(100, 0), 44100, 2, "lossless"},
      {"Index14", (14u << 23) | 0x8, Bytes{0x65, 0x02, 0x08, 0, 0, 0}, 192000, 2, "hybrid lossy (high)"},
      // channel info: 3 channels (short form), 12-bit count in the six-byte form
      {"ThreeChannels", 9u << 23, Bytes{0x0D, 0x01, 0x03, 0x07}, 44100, 3, "lossless"},
      {"ManyChannels", 9u << 23, Bytes{0x0D, 0x03, 0x3F, 0x00, 0x01, 0, 0, 0}, 44100, 320, "lossless"},
      // a sub-block running past the block is ignored
      {"Truncated", (9u << 23) | 4, Bytes{0x21, 0xFF, 0x0D, 0x01, 0x03, 0x00}, 44100, 1, "lossless"},
      // the sample-rate sub-block: 24 bits (odd size), or 31 with a fourth byte whose top bit is not
      // part of the rate; one running past the block is not read
      {"OwnRate", 15u << 23, Bytes{0x67, 0x02, 0xE8, 0x03, 0x00, 0x00}, 1000, 2, "lossless"},
      {"OwnRateLong", 15u << 23, Bytes{0x27, 0x02, 0x00, 0x00, 0x00, 0x81}, 0x01000000, 2, "lossless"},
      {"OwnRatePastBlock", 15u << 23, Bytes{0x67, 0x08, 0xE8, 0x03, 0x00, 0x00}, 44100, 2, "lossless"},
      // DSD: the header's rate times two to the first byte of the DSD sub-block (at most 31); the
      // sub-block means nothing without the DSD flag
      {"DSD", 0x80000000u | (12u << 23), Bytes{0x0E, 0x01, 0x03, 0x00}, 705600, 2, "lossless"},
      {"DSDShiftTooLarge", 0x80000000u | (12u << 23), Bytes{0x0E, 0x01, 0x20, 0x00}, 88200, 2, "lossless"},
      {"DSDShiftOverflows", 0x80000000u | (14u << 23), Bytes{0x0E, 0x01, 0x1F, 0x00}, 192000, 2, "lossless"},
      {"DSDBlockWithoutFlag", 12u << 23, Bytes{0x0E, 0x01, 0x02, 0x00}, 88200, 2, "lossless"},
      // the DSD sub-block is the audio and may reach past what is read: its first byte is enough
      {"DSDLongBlock", 0x80000000u | (12u << 23), [] {
         Bytes b(4 + 2 * 0x900, 0);
         b[0] = 0x8E; b[2] = 0x09; b[4] = 0x02;
         return b;
       }(), 352800, 2, "lossless"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const Bytes file = V4Block(c.Flags, c.Body);
    tags::id3::TReadMemoryStream s(file.data(), int64_t(file.size()));
    TWAVPackfile wv;
    ASSERT_TRUE(wv.LoadFromStream(s, 0));
    EXPECT_EQ(wv.Version(), 4);
    EXPECT_EQ(wv.SampleRate(), c.Rate);
    EXPECT_EQ(wv.Channels(), c.Channels);
    EXPECT_EQ(S(wv.Encoder()), c.Encoder);
  }
  // A length the encoder did not know (all ones) gives no duration and no bit rate.
  Bytes unknown = V4Block(9u << 23, Bytes(8, 0));
  tags::id3::PutLE32(unknown.data() + 12, 0xFFFFFFFF);
  tags::id3::TReadMemoryStream u(unknown.data(), int64_t(unknown.size()));
  TWAVPackfile piped;
  ASSERT_TRUE(piped.LoadFromStream(u, 0));
  EXPECT_EQ(piped.Samples(), 0);
  EXPECT_DOUBLE_EQ(piped.Duration(), 0);
  EXPECT_DOUBLE_EQ(piped.Bitrate(), 0);

  const Bytes junk = {'R', 'I', 'F', 'X', 0, 0};
  tags::id3::TReadMemoryStream s(junk.data(), int64_t(junk.size()));
  TWAVPackfile wv;
  EXPECT_FALSE(wv.LoadFromStream(s, 0));
  EXPECT_EQ(S(wv.ChannelMode()), "Surround");  // no channels at all
}

}  // namespace
