// Audio stream information of the ID3v2 module: MPEG frame headers with Xing, Info and VBRI, the
// play-time order, WAVE/RF64, AIFF, DSF and DFF attributes; checked against ffprobe and mutagen on
// real files.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "Id3v2TestHelpers.hpp"
#include "tags/id3/Id3v2Tags.hpp"

using namespace tags::id3;
using namespace testsupport;
using id3v2test::Bytes;
using id3v2test::Cat;
using id3v2test::Str;

namespace {

std::string ContainerFixture(const std::string& name) { return Fixture("id3containers/" + name); }

// One shape for both external tools, so the test can compare them alike. A field the tool does not
// report stays 0. The duration is in seconds.
struct Probe {
  double duration = 0;
  double sampleRate = 0;
  int channels = 0;
  double bitRate = 0;  // stream bit rate, bit/s (0 when ffprobe gives none)
};

// Runs ffprobe on the first audio stream and parses its "key=value" lines. A failed run is
// recorded by EXPECT_EQ, and the function then returns whatever it could parse.
Probe FFProbe(const std::string& path) {
  std::string out;
  EXPECT_EQ(Run("ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate,channels,bit_rate,duration "
                "-show_entries format=duration -of default=nw=1 " +
                    Quote(path),
                &out),
            0);
  Probe p;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    // std::stod and std::stoi throw on "N/A", so such a line is skipped and the field keeps its
    // earlier value. If only the format's duration is "N/A", the stream's duration remains.
    if (value == "N/A") continue;
    if (key == "sample_rate") p.sampleRate = std::stod(value);
    if (key == "channels") p.channels = std::stoi(value);
    if (key == "bit_rate") p.bitRate = std::stod(value);
    if (key == "duration") p.duration = std::stod(value);  // the format's duration comes last
  }
  return p;
}

// mutagen's stream information: duration, sample rate, channels (DSD rates in full).
Probe MutagenProbe(const std::string& path) {
  // The script prints its three numbers in the order in which they are extracted below; change
  // both together. The path goes in as an argument, so it needs quoting for the shell but not for
  // Python.
  std::string out;
  EXPECT_EQ(Run(std::string(SystemPython()) +
                    " -c 'import sys, mutagen; i = mutagen.File(sys.argv[1]).info; "
                    "print(i.length, i.sample_rate, i.channels)' " + Quote(path),
                &out),
            0);
  Probe p;
  std::istringstream in(out);
  in >> p.duration >> p.sampleRate >> p.channels;
  return p;
}

// Ours fills this by position, so the order of the fields matters. Unlike Probe, the bit rate is
// in kbit/s.
struct Attributes {
  double duration, sampleRate;
  int channels;
  double bitRate;  // kbit/s
};

// What the tag model takes from the records, by source type.
Attributes Ours(TID3v2Tag& tag) {
  // The sample rates follow ffprobe's convention: for DSD it counts bytes per channel, so 2822400
  // Hz becomes 352800. The DFF case takes play time and bit rate from its own record, the others
  // from the tag. Dual channel and joint stereo count as 2 channels.
  switch (tag.SourceFileType()) {
    case sftMPEG:
      return {tag.GetPlayTime(), double(tag.MPEGInfo.SampleRate), tag.MPEGInfo.ChannelMode == tmpegcmMono ? 1 : 2,
              double(tag.BitRate)};
    case sftWAVE:
    case sftRF64:
      return {tag.GetPlayTime(), double(tag.WAVInfo.SamplesPerSec), tag.WAVInfo.Channels, double(tag.BitRate)};
    case sftAIFF:
      return {tag.GetPlayTime(), tag.AIFFInfo.SampleRate, tag.AIFFInfo.Channels, double(tag.BitRate)};
    case sftDSF:
      return {tag.GetPlayTime(), double(tag.DSFInfo->SamplingFrequency) / 8, int(tag.DSFInfo->ChannelNumber),
              double(tag.BitRate)};
    case sftDFF:
      return {tag.DFFInfo->PlayTime, double(tag.DFFInfo->SampleRate) / 8, tag.DFFInfo->ChannelNumber,
              double(tag.DFFInfo->BitRate)};
    default:
      return {0, 0, 0, 0};
  }
}

// Mutagen is on by default; the two RF64 rows switch it off. The bit rate comparison is off for
// the DSF and DFF rows.
struct ProbeCase {
  const char* file;
  TSourceFileType type;
  bool compareBitRate;  // ffprobe's stream bit rate is the file's (PCM, CBR, the VBR average)
  bool mutagen = true;  // mutagen reads this container
};

class StreamInfo : public testing::TestWithParam<ProbeCase> {};

TEST_P(StreamInfo, AgreesWithFFProbeAndMutagen) {
  const ProbeCase& c = GetParam();
  const std::string path = ContainerFixture(c.file);
  TID3v2Tag tag;
  tag.LoadFromFile(U(path));
  // Stop here on a wrong type: Ours picks the record by type and dereferences DSFInfo or DFFInfo
  // for the DSD ones.
  ASSERT_EQ(tag.SourceFileType(), c.type);
  const Attributes ours = Ours(tag);
  const Probe theirs = FFProbe(path);
  // Within one frame for MPEG (ffprobe counts the decoder's view of the first and last frames).
  const double frame = c.type == sftMPEG ? tag.GetFramePlayTime() : 0.001;
  // The extra 1e-6 absorbs the rounding of the six decimals that ffprobe prints. For MPEG-1 Layer
  // III at 44100 Hz the frame part is 1152 / 44100, about 26 ms; other containers get 1 ms.
  EXPECT_NEAR(ours.duration, theirs.duration, frame + 1e-6);
  EXPECT_EQ(ours.sampleRate, theirs.sampleRate);
  EXPECT_EQ(ours.channels, theirs.channels);
  if (c.compareBitRate) {
    // ffprobe gives bit/s and the tag kbit/s, so 128000 is compared with 128. The tolerance of 1
    // covers rounding to whole kbit/s.
    EXPECT_NEAR(ours.bitRate, theirs.bitRate / 1000, 1.0);
  }
  if (c.mutagen) {
    const Probe m = MutagenProbe(path);
    const bool dsd = c.type == sftDSF || c.type == sftDFF;
    EXPECT_NEAR(ours.duration, m.duration, frame + 1e-6);
    // Mutagen gives DSD rates in full, so the division by 8 in Ours is undone: 352800 * 8 =
    // 2822400.
    EXPECT_EQ(ours.sampleRate * (dsd ? 8 : 1), m.sampleRate);
    EXPECT_EQ(ours.channels, m.channels);
  }
}

// Each row becomes one test per file. A new fixture needs the expected type, whether the bit rates
// are comparable, and false at the end if mutagen cannot read the container.
INSTANTIATE_TEST_SUITE_P(Fixtures, StreamInfo,
                         testing::Values(ProbeCase{"cbr_info.mp3", sftMPEG, true},
                                         ProbeCase{"cbr_id3v1.mp3", sftMPEG, true},
                                         ProbeCase{"vbr_xing_stereo.mp3", sftMPEG, true},
                                         ProbeCase{"vbr_xing_mono.mp3", sftMPEG, true},
                                         ProbeCase{"mpeg2_mono.mp3", sftMPEG, true},
                                         ProbeCase{"mpeg25_info.mp3", sftMPEG, true}, ProbeCase{"vbri.mp3", sftMPEG, true},
                                         ProbeCase{"plain.wav", sftWAVE, true}, ProbeCase{"mutagen_odd.wav", sftWAVE, true},
                                         ProbeCase{"plain_rf64.wav", sftRF64, true, false},
                                         ProbeCase{"rf64_id3.wav", sftRF64, true, false},
                                         ProbeCase{"aiff_id3.aiff", sftAIFF, true},
                                         ProbeCase{"aifc_id3.aifc", sftAIFF, true},
                                         ProbeCase{"mutagen_odd.aiff", sftAIFF, true},
                                         ProbeCase{"dsf_plain.dsf", sftDSF, false}, ProbeCase{"mutagen.dsf", sftDSF, false},
                                         ProbeCase{"dff_plain.dff", sftDFF, false}, ProbeCase{"mutagen.dff", sftDFF, false}),
                         [](const auto& info) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, and they must be unique. "mutagen_odd.wav" becomes
                           // "mutagen_odd_wav"; keeping the extension tells it from the AIFF file
                           // of the same name.
                           std::string n = info.param.file;
                           for (char& ch : n)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

// ---------------------------------------------------------------------------------------------
// MPEG headers.

TEST(MPEGHeader, DecodesTheFrameHeader) {
  struct Case {
    uint8_t bytes[4];
    TMPEGVersion version;
    TMPEGLayer layer;
    uint32_t bitRate, sampleRate;
    TMPEGChannelMode mode;
    bool crc;
    int32_t frameSize;
  };
  const Case cases[] = {
      {{0xFF, 0xFB, 0x90, 0x64}, tmpegv1, tmpegl3, 128, 44100, tmpegcmJointStereo, false, 417},
      {{0xFF, 0xE3, 0x10, 0xC0}, tmpegv25, tmpegl3, 8, 11025, tmpegcmMono, false, 52},
      {{0xFF, 0xF3, 0x50, 0xC4}, tmpegv2, tmpegl3, 40, 22050, tmpegcmMono, false, 130},
      {{0xFF, 0xFD, 0xA0, 0x00}, tmpegv1, tmpegl2, 192, 44100, tmpegcmStereo, false, 626},
      {{0xFF, 0xFE, 0x40, 0x80}, tmpegv1, tmpegl1, 128, 44100, tmpegcmDualChannel, true, 136},
      // Free format: the bit rate is unknown, not 0xFFFF.
      {{0xFF, 0xFB, 0x00, 0x00}, tmpegv1, tmpegl3, 0, 44100, tmpegcmStereo, false, 0},
      // Reserved sample rate, bad bit rate.
      {{0xFF, 0xFB, 0xFC, 0x00}, tmpegv1, tmpegl3, 0, 0, tmpegcmStereo, false, 0},
  };
  for (const Case& c : cases) {
    rtl::TMemoryStream s;
    s.WriteBuffer(c.bytes, 4);
    s.SetPosition(0);
    TID3v2Tag tag;
    TMPEGHeader h;
    tag.MPEGProcessHeader(s, h);
    const std::string name = std::to_string(c.bytes[1]) + "/" + std::to_string(c.bytes[2]);
    // Decoding must leave the stream at the start of the header, so a caller can read the frame
    // again from there.
    EXPECT_EQ(s.Position(), 0) << name;
    EXPECT_EQ(h.Version, c.version) << name;
    EXPECT_EQ(h.Layer, c.layer) << name;
    EXPECT_EQ(h.BitRate, c.bitRate) << name;
    EXPECT_EQ(h.SampleRate, c.sampleRate) << name;
    EXPECT_EQ(h.ChannelMode, c.mode) << name;
    EXPECT_EQ(h.CRC, c.crc) << name;
    EXPECT_EQ(h.FrameSize, c.frameSize) << name;
  }
}

// Xing and Info headers sit behind the side information, VBRI always 36 bytes after the frame.
TEST(MPEGHeader, FindsXingInfoAndVBRIWhereTheyStand) {
  struct Case {
    const char* file;
    bool xing, info, vbri;
    int64_t frames;
  };
  const Case cases[] = {
      {"vbr_xing_stereo.mp3", true, false, false, 0}, {"vbr_xing_mono.mp3", true, false, false, 0},
      {"mpeg2_mono.mp3", true, false, false, 0},      {"cbr_info.mp3", false, true, false, 0},
      {"mpeg25_info.mp3", false, true, false, 0},     {"vbri.mp3", false, false, true, 0},
      {"plain_mpeg1.mp3", false, false, false, 0},
  };
  for (const Case& c : cases) {
    TID3v2Tag tag;
    tag.LoadFromFile(U(ContainerFixture(c.file)));
    ASSERT_EQ(tag.SourceFileType(), sftMPEG) << c.file;
    EXPECT_EQ(tag.MPEGInfo.HasXing, c.xing) << c.file;
    EXPECT_EQ(tag.MPEGInfo.HasInfo, c.info) << c.file;
    // VBR is set for any of the three headers, including Info, so the constant-rate cbr_info.mp3
    // has it too. Only plain_mpeg1.mp3 expects it clear.
    EXPECT_EQ(tag.MPEGInfo.VBR, c.xing || c.info || c.vbri) << c.file;
    if (c.xing || c.info || c.vbri) {
      EXPECT_GT(tag.MPEGInfo.FrameCount, 0) << c.file;
    }
  }
}

// The TLEN frame wins over the frame count of an MPEG stream; a TLEN that is no number does not.
TEST(PlayTime, LengthFrameFirstThenComputed) {
  const Bytes audio = ReadFile(ContainerFixture("vbr_xing_mono.mp3"));
  // TLEN holds milliseconds, so "12345" is 12.345 s. The -1 is no play time; it selects the value
  // computed from the frame count.
  for (const auto& [tlen, expected] : std::vector<std::pair<std::string, double>>{{"12345", 12.345}, {"abc", -1}}) {
    const Bytes data =
        Cat({id3v2test::Tag(3, 0, id3v2test::Frame23("TLEN", id3v2test::Latin1Text(tlen))), audio});
    TID3v2Tag tag;
    ASSERT_EQ(id3v2test::LoadBytes(tag, data), 0);
    ASSERT_EQ(tag.SourceFileType(), sftMPEG);
    // An MPEG-1 Layer III frame holds 1152 samples, and at this file's 32000 Hz that is 36 ms per
    // frame.
    const double computed = double(tag.MPEGInfo.FrameCount) * 1152 / 32000;
    EXPECT_DOUBLE_EQ(tag.GetPlayTime(), expected > 0 ? expected : computed) << tlen;
  }
}

// ---------------------------------------------------------------------------------------------
// Hand-built containers for the stated values.

using id3v2test::Be16;
using id3v2test::Be32;
using id3v2test::Le16;
using id3v2test::Le32;
using id3v2test::Le64;
TEST(StreamInfoBuilt, AiffCommonChunkWith80BitRate) {
  // The chunk size 18 is 2 + 4 + 2 + 10 bytes. The rate is the same 80-bit 44100 as in SEBR, but
  // big-endian here. 441000 sample frames at 44100 Hz make the 10 seconds; the 16 bytes of sound
  // data play no part.
  const Bytes comm = Cat({Str("COMM"), Be32(18), Be16(2), Be32(441000), Be16(16),
                          Bytes{0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}});
  const Bytes ssnd = Cat({Str("SSND"), Be32(8 + 16), Bytes(24, 0)});
  const Bytes body = Cat({Str("AIFF"), comm, ssnd});
  TID3v2Tag tag;
  // The FORM size covers the form type and the chunks, but not the 8 bytes of its own header.
  id3v2test::LoadBytes(tag, Cat({Str("FORM"), Be32(uint32_t(body.size())), body}));
  EXPECT_EQ(tag.SourceFileType(), sftAIFF);
  EXPECT_DOUBLE_EQ(tag.AIFFInfo.SampleRate, 44100);
  EXPECT_EQ(tag.AIFFInfo.Channels, 2);
  EXPECT_DOUBLE_EQ(tag.GetPlayTime(), 10.0);
}

TEST(StreamInfoBuilt, AifcCompressionType) {
  TID3v2Tag tag;
  tag.LoadFromFile(U(ContainerFixture("aifc_id3.aifc")));
  // AIFF-C loads under the same source type as AIFF, so the compression type is what tells the
  // coding apart.
  EXPECT_EQ(S(tag.AIFFInfo.CompressionID), "alaw");
}

TEST(StreamInfoBuilt, DsfTenSeconds) {
  // DSF chunk sizes include their own 12-byte header, unlike RIFF and AIFF: 12 + 40 = 52 here, and
  // 12 + 16 for the data chunk. The play time is 28224000 samples / 2822400 Hz = 10 s, whatever
  // the length of the data.
  const Bytes fmt = Cat({Str("fmt "), Le64(52), Le32(1), Le32(0), Le32(2), Le32(2), Le32(2822400), Le32(1),
                         Le64(28224000), Le32(4096), Le32(0)});
  const Bytes data = Cat({Str("data"), Le64(12 + 16), Bytes(16, 0x69)});
  const Bytes file = Cat({Str("DSD "), Le64(28), Le64(28 + fmt.size() + data.size()), Le64(0), fmt, data});
  TID3v2Tag tag;
  id3v2test::LoadBytes(tag, file);
  EXPECT_EQ(tag.SourceFileType(), sftDSF);
  EXPECT_DOUBLE_EQ(tag.GetPlayTime(), 10.0);
  // 2 channels * 2822400 Hz * 1 bit = 5644.8 kbit/s, rounded to the nearest whole number and not
  // cut.
  EXPECT_EQ(tag.BitRate, 5645);
  EXPECT_EQ(tag.DSFInfo->ChannelType, dsfctStereo);
  EXPECT_EQ(tag.SampleCount, 28224000);
}

TEST(StreamInfoBuilt, DffDstUsesFrameCountAndRate) {
  TID3v2Tag tag;
  tag.LoadFromFile(U(ContainerFixture("dff_dst.dff")));
  ASSERT_EQ(tag.SourceFileType(), sftDFF);
  const TDFFInfo& d = *tag.DFFInfo;
  EXPECT_EQ(S(d.CompressionName), "DST Encoded");
  EXPECT_EQ(S(d.FormatVersion), "1.5");
  // DST data has no fixed size per second, so time comes from the frames: 15 / 75 = 0.2 s. The
  // sample count follows from it: 0.2 * 2822400 = 564480.
  EXPECT_EQ(d.DSTFramesCount, 15u);
  EXPECT_EQ(d.DSTFramesRate, 75);
  EXPECT_DOUBLE_EQ(d.PlayTime, 0.2);
  EXPECT_EQ(d.SampleCount, 564480u);
  // The exact ratio depends on the encoder's output, so only the range is checked; the
  // uncompressed file below gives exactly 1.
  EXPECT_GT(d.Ratio, 0);
  EXPECT_LT(d.Ratio, 1);
}

TEST(StreamInfoBuilt, DffUncompressed) {
  // The record also loads by itself, without a tag around it. It must refuse a file of another
  // format, such as the WAVE file at the end.
  TDFFInfo d;
  ASSERT_TRUE(d.LoadFromFile(U(ContainerFixture("dff_plain.dff"))));
  EXPECT_EQ(S(d.CompressionName), "Not Compressed");
  EXPECT_EQ(d.SampleRate, 2822400u);
  EXPECT_EQ(d.ChannelNumber, 2);
  EXPECT_EQ(d.SampleCount, 32768u);
  EXPECT_DOUBLE_EQ(d.Ratio, 1.0);
  EXPECT_FALSE(d.LoadFromFile(U(ContainerFixture("plain.wav"))));
}

// Builds a RIFF file from a complete fmt chunk and filler data. Pass an even dataSize: RIFF pads
// odd chunks to an even length, and no pad byte is added here.
Bytes Wave(const Bytes& fmtChunk, uint32_t dataSize) {
  const Bytes body = Cat({Str("WAVE"), fmtChunk, Str("data"), Le32(dataSize), Bytes(dataSize, 0x80)});
  return Cat({Str("RIFF"), Le32(uint32_t(body.size())), body});
}

TEST(StreamInfoBuilt, WaveFormats) {
  // An 18-byte fmt chunk (with cbSize) still gives the data size and play time.
  const Bytes fmt18 = Cat({Str("fmt "), Le32(18), Le16(1), Le16(1), Le32(8000), Le32(16000), Le16(2), Le16(16), Le16(0)});
  TID3v2Tag tag;
  // 1600 bytes / 2 per block = 800 samples, and 800 / 8000 Hz = 0.1 s. The bit rate comes to 16000
  // bytes/s * 8 = 128 kbit/s.
  id3v2test::LoadBytes(tag, Wave(fmt18, 1600));
  EXPECT_EQ(tag.SourceFileType(), sftWAVE);
  EXPECT_EQ(tag.SampleCount, 800);
  EXPECT_DOUBLE_EQ(tag.GetPlayTime(), 0.1);
  EXPECT_EQ(tag.BitRate, 128);
  EXPECT_EQ(tag.WAVInfo.cbSize, 0);

  // WAVE_FORMAT_EXTENSIBLE keeps its extra fields.
  const Bytes ext = Cat({Str("fmt "), Le32(40), Le16(0xFFFE), Le16(2), Le32(8000), Le32(32000), Le16(4), Le16(16),
                         Le16(22), Le16(16), Le32(3), Bytes{1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71}});
  TID3v2Tag ex;
  // The 40-byte chunk is the 18 bytes of the basic form plus cbSize = 22: valid bits 2, channel
  // mask 4, sub-format 16. D1 is the first four of those 16 bytes, read little-endian, so 1. The
  // samples are 400 / 4 = 100.
  id3v2test::LoadBytes(ex, Wave(ext, 400));
  EXPECT_EQ(ex.WAVInfo.ValidBitsPerSample, 16);
  EXPECT_EQ(ex.WAVInfo.ChannelMask, 3u);
  EXPECT_EQ(ex.WAVInfo.cbSize, 22);
  EXPECT_EQ(ex.WAVInfo.SubFormat.D1, 1u);
  EXPECT_EQ(ex.SampleCount, 100);
}

TEST(StreamInfoBuilt, Rf64SampleCountComesFromDs64) {
  TID3v2Tag tag;
  tag.LoadFromFile(U(ContainerFixture("plain_rf64.wav")));
  ASSERT_EQ(tag.SourceFileType(), sftRF64);
  EXPECT_EQ(tag.SampleCount, 2000);
  // A ds64 sample count that differs from the data size is the one that counts.
  Bytes f = ReadFile(ContainerFixture("plain_rf64.wav"));
  // The count sits at offset 36: 12 bytes of RF64 header, 8 of ds64 chunk header, then two 8-byte
  // sizes. 0x1F40 = 8000 goes in low byte first; the upper bytes are already 0, as the old count
  // of 2000 also fits in two. At 8000 Hz this gives 1 s although the data is unchanged.
  f[36] = 0x40, f[37] = 0x1F;  // 8000 samples
  TID3v2Tag other;
  id3v2test::LoadBytes(other, f);
  EXPECT_EQ(other.SampleCount, 8000);
  EXPECT_DOUBLE_EQ(other.GetPlayTime(), 1.0);
}

TEST(StreamInfoBuilt, FramePlayTime) {
  TID3v2Tag tag;
  tag.LoadFromFile(U(ContainerFixture("mpeg2_mono.mp3")));
  // Layer III of MPEG-2 has 576 samples per frame, half of MPEG-1, so a frame lasts about 26 ms at
  // 22050 Hz.
  EXPECT_DOUBLE_EQ(tag.GetFramePlayTime(), 576.0 / 22050);
  TID3v2Tag wave;
  wave.LoadFromFile(U(ContainerFixture("plain.wav")));
  // WAVE has no MPEG frames and gives 0, which is why the StreamInfo test uses a fixed tolerance
  // outside MPEG.
  EXPECT_EQ(wave.GetFramePlayTime(), 0);
}

}  // namespace
