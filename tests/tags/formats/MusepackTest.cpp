/*
 * Checks the Musepack header reader against fixture files, hand-made headers and mutagen as an
 * independent reader. The file tests load a stream into TMPEGplus, passing the number of tag bytes
 * in front of and behind the audio, and compare the values it derives with those a small Python
 * script prints. The remaining tests call the header functions directly or load damaged bytes from
 * memory. Throughout, the result of loading and Valid() are checked separately, since a stream can
 * be read without being accepted as Musepack.
 */
#include "tags/formats/Musepack.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "tags/formats/ApeTags.hpp"
#include "tags/id3/ReadMemoryStream.hpp"
#include "tests/support/TestSupport.hpp"

using namespace testsupport;
using namespace tags::formats;

namespace {

TEST(Musepack, SV8MatchesMutagen) {
  const std::string path = Fixture("musepack/sv8.mpc");
  TAPEv2Tag ape;
  ASSERT_EQ(ape.LoadFromFile(U(path)), 0);
  EXPECT_EQ(S(ape.ReadFrameByNameAsText(u"Title")), "Hello Musepack");
  // The bytes of the APEv2 tag at the end of the file, including 32 on top of the size the tag
  // reports. Passed to the loader, they keep the tag out of the bit rate.
  const int32_t rest = int32_t(ape.Size + 32);

  TMPEGplus mpc;
  ASSERT_TRUE(mpc.LoadFromFile(U(path), 0, rest));
  EXPECT_TRUE(mpc.Valid());
  EXPECT_TRUE(mpc.SV8());
  EXPECT_EQ(mpc.StreamVersion(), 8);
  EXPECT_EQ(S(mpc.StreamStreamVersionString()), "8");
  // Channel mode and profile are expected to be empty for stream version 8, whereas the version 7
  // tests below expect names for both.
  EXPECT_EQ(S(mpc.ChannelMode()), "");
  EXPECT_EQ(S(mpc.Profile()), "");
  EXPECT_FALSE(mpc.Corrupted());
  const int64_t size = int64_t(ReadFile(path).size());
  EXPECT_EQ(mpc.FileSize(), size);
  // Bytes * 8 / 1000 / seconds is the same as bytes / (seconds * 125), which gives kbit/s. The
  // added 0.5 before rounding is part of the expected result and has to match the reader.
  EXPECT_EQ(mpc.BitRate(), uint16_t(rtl::Round(double(size - rest) / (mpc.Duration() * 125) + 0.5)));

  const std::string script =
      "import sys, mutagen.musepack as m\n"
      "i = m.Musepack(sys.argv[1]).info\n"
      "print(i.sample_rate, i.channels, i.samples, '%.6f' % i.length)\n";
  std::string out;
  ASSERT_EQ(testsupport::RunPython(script, path, &out, true), 0)
      << out;
  int rate = 0, channels = 0;
  long long samples = 0;
  double length = 0;
  // Demands all four fields, so that an unexpected line from Python fails here and not as a
  // puzzling mismatch further down.
  ASSERT_EQ(std::sscanf(out.c_str(), "%d %d %lld %lf", &rate, &channels, &samples, &length), 4) << out;
  EXPECT_EQ(mpc.SampleRate(), rate);
  EXPECT_EQ(mpc.ChannelCount(), channels);
  EXPECT_EQ(mpc.SampleCount(), samples);
  // The script prints six decimals, so a closer match cannot be asked for.
  EXPECT_NEAR(mpc.Duration(), length, 1e-6);
}

// A fixture and the number of bytes its ID3v2 tag takes in front of the stream, 0 if it has none.
// The caller supplies this number to the loader.
struct TSv7Case {
  const char* File;
  int32_t ID3v2Size;
};

class MusepackSV7Test : public ::testing::TestWithParam<TSv7Case> {};

// Both files are held to the same values, so a tag in front of the stream must change neither the
// header fields nor the bit rate.
TEST_P(MusepackSV7Test, HeaderValues) {
  const std::string path = Fixture(std::string("musepack/") + GetParam().File);
  TMPEGplus mpc;
  ASSERT_TRUE(mpc.LoadFromFile(U(path), GetParam().ID3v2Size, 0));
  EXPECT_TRUE(mpc.Valid());
  EXPECT_FALSE(mpc.SV8());
  EXPECT_EQ(mpc.StreamVersion(), 7);
  EXPECT_EQ(S(mpc.StreamStreamVersionString()), "7.0");
  EXPECT_EQ(mpc.SampleRate(), 44100);
  EXPECT_EQ(mpc.ChannelModeID(), 2);
  EXPECT_EQ(S(mpc.ChannelMode()), "Joint Stereo");
  EXPECT_EQ(mpc.FrameCount(), 40);
  EXPECT_EQ(mpc.ProfileID(), 3);
  EXPECT_EQ(S(mpc.Profile()), "Standard");
  EXPECT_EQ(S(mpc.Encoder()), "1.16 Beta");
  // 40 frames of 1152 samples are 46080 samples, or about 1.045 seconds at 44100 Hz.
  EXPECT_DOUBLE_EQ(mpc.Duration(), 40.0 * 1152 / 44100);
  // (2032 audio bytes) * 8 * 44.1 / 40 / 1152 = 15.56
  EXPECT_EQ(mpc.BitRate(), 16);
  EXPECT_FALSE(mpc.Corrupted());
  // The ratio is a percentage of the uncompressed size, here 40 * 1152 * 4 + 44 = 184364 bytes.
  EXPECT_DOUBLE_EQ(mpc.Ratio(), double(mpc.FileSize()) / (40.0 * 1152 * 4 + 44) * 100);

  // mutagen agrees on version and rate; its length leaves out the decoder's delay (under a frame).
  const std::string script =
      "import sys, mutagen.musepack as m\n"
      "i = m.Musepack(sys.argv[1]).info\n"
      "print(i.version, i.sample_rate, '%.6f' % i.length)\n";
  std::string out;
  ASSERT_EQ(testsupport::RunPython(script, path, &out, true), 0)
      << out;
  int version = 0, rate = 0;
  double length = 0;
  ASSERT_EQ(std::sscanf(out.c_str(), "%d %d %lf", &version, &rate, &length), 3) << out;
  EXPECT_EQ(version, mpc.StreamVersion());
  EXPECT_EQ(rate, mpc.SampleRate());
  // The tolerance is one frame, 1152 / 44100 or about 0.026 seconds, to allow for the delay
  // mutagen subtracts.
  EXPECT_NEAR(length, mpc.Duration(), 1152.0 / 44100);
}

INSTANTIATE_TEST_SUITE_P(Files, MusepackSV7Test,
                         ::testing::Values(TSv7Case{"sv7.mpc", 0}, TSv7Case{"sv7_id3v2.mpc", 4096}),
                         [](const auto& info) { return std::string(info.param.ID3v2Size ? "BehindID3v2" : "Plain"); });

// Stream versions 4 to 6 are 44.1 kHz: their byte 10 is no sample-rate index (it holds 3 here, the
// 32 kHz index of an SV7 header). mutagen reads the same version and rate.
TEST(Musepack, OldStreamVersionsAre44100Hz) {
  for (const int version : {4, 5, 6}) {
    // Adds the version to every failure message, since all three files run through the same
    // checks.
    SCOPED_TRACE(version);
    const std::string path = Fixture("musepack/sv" + std::to_string(version) + ".mpc");
    TMPEGplus mpc;
    ASSERT_TRUE(mpc.LoadFromFile(U(path), 0, 0));
    EXPECT_TRUE(mpc.Valid());
    EXPECT_EQ(mpc.StreamVersion(), version);
    EXPECT_EQ(mpc.SampleRate(), 44100);
    EXPECT_EQ(mpc.FrameCount(), 40);
    // Only versions 4 and 5 are checked for the bit rate stored in the header.
    if (version < 6) {
      EXPECT_EQ(mpc.BitRate(), 128);  // the header's own
    }
    EXPECT_DOUBLE_EQ(mpc.Duration(), 40.0 * 1152 / 44100);

    const std::string script =
        "import sys, mutagen.musepack as m\n"
        "i = m.Musepack(sys.argv[1]).info\n"
        "print(i.version, i.sample_rate)\n";
    std::string out;
    ASSERT_EQ(testsupport::RunPython(script, path, &out, true), 0) << out;
    int peerVersion = 0, peerRate = 0;
    ASSERT_EQ(std::sscanf(out.c_str(), "%d %d", &peerVersion, &peerRate), 2) << out;
    EXPECT_EQ(peerVersion, mpc.StreamVersion());
    EXPECT_EQ(peerRate, mpc.SampleRate());
  }
}

// Loading succeeds because the header could be read, yet the stream is not valid. The ratio must
// then be 0 instead of a number computed from a header that was not accepted.
TEST(Musepack, SV7WithoutProfileAndEncoderIsNotValid) {
  TMPEGplus mpc;
  EXPECT_TRUE(mpc.LoadFromFile(U(Fixture("musepack/sv7_noprofile.mpc")), 0, 0));
  EXPECT_FALSE(mpc.Valid());
  EXPECT_FALSE(mpc.Corrupted());
  EXPECT_DOUBLE_EQ(mpc.Ratio(), 0);
}

TEST(Musepack, HeaderRoutines) {
  // Byte 27 holds the encoder version times 100. A multiple of ten is a release (110), another
  // even number a beta (116), an odd one an alpha (115). 0 gives no name at all.
  const struct {
    uint8_t Byte27;
    const char* Text;
  } encoders[] = {{116, "1.16 Beta"}, {110, "1.1 Release"}, {115, "1.15 --Alpha--"}, {0, ""}, {255, "2.55 --Alpha--"}};
  for (const auto& e : encoders) {
    TMPEGplusHeader h;
    h.Bytes[27] = e.Byte27;
    EXPECT_EQ(S(GetEncoder(h)), e.Text);
  }
  // With the "MP+" mark the version comes from byte 3: 0x07 gives 7, and 0x17 gives 71, the low
  // half first and then the high half. Without the mark it comes from byte 1, where 3, 7 and 11
  // shifted left by one mean versions 4, 5 and 6, and other values such as 1 give 0.
  const struct {
    uint8_t B0, B1, B2, B3;
    uint8_t Version;
  } versions[] = {{'M', 'P', '+', 0x07, 7}, {'M', 'P', '+', 0x17, 71}, {0, 3 << 1, 0, 0, 4},
                  {0, 7 << 1, 0, 0, 5},     {0, 11 << 1, 0, 0, 6},      {0, 1 << 1, 0, 0, 0}};
  for (const auto& v : versions) {
    TMPEGplusHeader h;
    h.Bytes[0] = v.B0;
    h.Bytes[1] = v.B1;
    h.Bytes[2] = v.B2;
    h.Bytes[3] = v.B3;
    EXPECT_EQ(GetStreamVersion(h), v.Version);
  }
  // Stream version 4: frame count in the high half of integer 1, bit rate in the top 9 bits.
  TMPEGplusHeader h;
  // Marks the header as version 4, which decides where the functions look for the frame count and
  // bit rate. It adds only low bits to integer 0, making it 0x40000600, and the shift by 23 drops
  // them.
  h.Bytes[1] = 3 << 1;
  h.Bytes[6] = 0x10;  // integer 1 = 0x00100000 -> 16 frames
  h.Bytes[3] = 0x40;  // integer 0 >> 23 = 128
  EXPECT_EQ(GetFrameCount(h), 16);
  EXPECT_EQ(GetBitRate(h), 128);
  // Version 4 headers give no profile, so the answer is 0.
  EXPECT_EQ(GetProfileID(h), 0);
}

// The first two inputs make loading fail. The foreign one is long enough for a header to be read,
// so loading returns true and only Valid() tells that it is no Musepack stream.
TEST(Musepack, DamagedOrForeignStreams) {
  const struct {
    const char* Name;
    Bytes Data;
    bool Result;
  } cases[] = {
      // an endless variable-length number stops at its length cap
      {"LongNumber", [] {
         Bytes b = BytesOf("MPCKSH");
         b.insert(b.end(), 40, 0xFF);
         return b;
       }(), false},
      {"ShortFile", BytesOf("MP+"), false},
      {"Foreign", Bytes(64, 0x11), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    tags::id3::TReadMemoryStream s(c.Data.data(), int64_t(c.Data.size()));
    TMPEGplus mpc;
    EXPECT_EQ(mpc.LoadFromStream(s, 0, 0), c.Result);
    EXPECT_FALSE(mpc.Valid());
    // Bit rate and duration must be a plain 0 for a stream that was not accepted, not the result
    // of a division by zero.
    EXPECT_EQ(mpc.BitRate(), 0);
    EXPECT_DOUBLE_EQ(mpc.Duration(), 0);
  }
}

}  // namespace
