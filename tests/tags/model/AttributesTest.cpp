/*
 * Compares the audio attributes reported after a load with what ffprobe says about the same
 * fixture, then pins which tag answers when several could. The selection tests load a real file,
 * plant a different value in a tag the file does not use, usually WAVTag, and set TagLoadPriority
 * to decide who is asked first. A planted value that shows up means the walk went past the entry
 * that should have ended it. Parsing options are set before the load they are meant to affect.
 */
#include <gtest/gtest.h>

#include <map>

#include "tests/tags/model/ModelTestSupport.hpp"

using namespace tags::model;
using modeltest::Model;

namespace {

// ffprobe's view of the first audio stream: duration, sample_rate, channels.
std::map<std::string, std::string> Probe(const std::string& path) {
  std::string out;
  testsupport::Run("ffprobe -v error -select_streams a:0 -show_entries stream=duration,sample_rate,channels "
                   "-show_entries format=duration -of default=nw=1 " + testsupport::Quote(path),
                   &out);
  std::map<std::string, std::string> m;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    // The last line may lack its newline; it then runs to the end of the text.
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(start, end - start);
    const size_t eq = line.find('=');
    // The first usable value of a key is kept. ffprobe prints the stream before the container, so
    // the stream's duration wins, and "duration=N/A" is skipped to let the container's fill in.
    if (eq != std::string::npos && line.substr(eq + 1) != "N/A" && !m.count(line.substr(0, eq)))
      m[line.substr(0, eq)] = line.substr(eq + 1);
    start = end + 1;
  }
  return m;
}

struct TAttrCase {
  const char* File;
  double FrameSeconds;  // one frame of the codec: the tolerance of the play time
  // Switch on the header readers for these two formats.
  bool WavPack, Musepack;
  // 0 means that ffprobe's duration is the one expected.
  double Duration = 0;
  // Switches on play time parsing for Ogg files.
  bool OggPlayTime = false;
  uint32_t SampleRate = 0;  // when ours differs from ffprobe's by design  // when ffprobe knows none: the length of the source the file was made of
};

// Only the TEST_P cases use this fixture. The plain TESTs with the same suite name are separate,
// since gtest registers the table's under "Model/StreamAttributes".
class StreamAttributes : public testing::TestWithParam<TAttrCase> {};

TEST_P(StreamAttributes, AgreeWithFfprobe) {
  const TAttrCase& c = GetParam();
  const std::string path = testsupport::Fixture(std::string("model/") + c.File);
  auto probe = Probe(path);
  // Stops here if ffprobe gave nothing, because std::stoul below would throw on an empty string.
  ASSERT_TRUE(probe.count("sample_rate")) << "ffprobe";
  TTags t;
  t.ParseWavPackAudioAttributes = c.WavPack;
  t.ParseMusePackAudioAttributes = c.Musepack;
  t.OggVorbisAndOpusTag->ParsePlayTime = c.OggPlayTime;
  ASSERT_EQ(t.LoadFromFile(testsupport::U(path)), 0);
  const TSourceAudioAttributes& a = *t.SourceAudioAttributes;
  EXPECT_EQ(a.SamplesPerSec(), c.SampleRate ? c.SampleRate : std::stoul(probe["sample_rate"]));
  EXPECT_EQ(a.Channels(), std::stoul(probe["channels"]));
  // Codecs store whole frames, so the two play times may differ by up to the case's tolerance.
  EXPECT_NEAR(a.PlayTime(), c.Duration ? c.Duration : std::stod(probe["duration"]), c.FrameSeconds);
  EXPECT_GT(a.BitRate(), 0u);
}

// Values are positional: plain.ogg passes a Duration of 0 just to reach OggPlayTime. The tolerance
// is one frame over the sample rate, such as 576 / 8000.0 = 0.072 s for multi.mp3.
INSTANTIATE_TEST_SUITE_P(Model, StreamAttributes,
                         testing::Values(TAttrCase{"plain.flac", 4096 / 8000.0, false, false},
                                         TAttrCase{"plain.wav", 0.001, false, false},
                                         TAttrCase{"plain_rf64.wav", 0.001, false, false},
                                         TAttrCase{"tagged.m4a", 4096 / 8000.0, false, false},
                                         TAttrCase{"multi.mp3", 576 / 8000.0, false, false},
                                         // AIFF play times are whole seconds
                                         TAttrCase{"tagged.aiff", 0.5, false, false},
                                         TAttrCase{"plain.wv", 0.001, true, false},
                                         TAttrCase{"plain.ogg", 0.001, false, false, 0, true},
                                         // Opus: the header's input rate; ffprobe tells the decoder's 48 kHz.
                                         // The play time leaves out the pre-skip (as mutagen does, and
                                         // Debian 12's ffprobe does not): the quarter second of the source
                                         TAttrCase{"plain.opus", 0.001, false, false, 0.25, true, 8000},
                                         TAttrCase{"plain.mpc", 1152 / 44100.0, false, true, 0.1}),
                         [](const auto& info) {
                           // gtest accepts no dot in a test name, so "plain.flac" becomes
                           // "plain_flac".
                           std::string n = info.param.File;
                           for (char& ch : n)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

TEST(StreamAttributes, HeaderReadersOnlyForTheirExtensionAndOption) {
  TTags t;
  ASSERT_EQ(t.LoadFromFile(Model("plain.wv")), 0);
  EXPECT_EQ(t.SourceAudioAttributes->WAVPackAttributes, nullptr) << "option off";
  EXPECT_EQ(t.SourceAudioAttributes->Channels(), 0);
  // Turning the option on changes nothing for the file already loaded, so it is loaded again.
  t.ParseWavPackAudioAttributes = true;
  ASSERT_EQ(t.LoadFromFile(Model("plain.wv")), 0);
  ASSERT_NE(t.SourceAudioAttributes->WAVPackAttributes, nullptr);
  EXPECT_EQ(t.SourceAudioAttributes->BitsPerSample(), 16);
  // Clear must drop the header reader's result, or the old file's attributes would still be
  // reported.
  t.Clear();
  EXPECT_EQ(t.SourceAudioAttributes->WAVPackAttributes, nullptr);
  ASSERT_EQ(t.LoadFromFile(Model("plain.wav")), 0);
  EXPECT_EQ(t.SourceAudioAttributes->WAVPackAttributes, nullptr) << "not a .wv file";
}

// A version 7 Musepack header whose channel count is not given: 2 channels, 0 bits.
TEST(StreamAttributes, MusepackWithoutChannelCountReportsTwoChannels) {
  const auto bytes = testsupport::ReadFile(testsupport::Fixture("model/plain.mpc"));
  TTags t;
  t.ParseMusePackAudioAttributes = true;
  // Memory has no file name, so the Musepack reader is reached without an extension to go by.
  ASSERT_EQ(t.LoadFromMemory(bytes.data(), int64_t(bytes.size())), 0);
  ASSERT_NE(t.SourceAudioAttributes->MusePackAttributes, nullptr);
  const auto& mpc = *t.SourceAudioAttributes->MusePackAttributes;
  // Holds for either kind of header: a stated count is reported as it is, and a count of 0 is
  // reported as 2.
  EXPECT_EQ(t.SourceAudioAttributes->Channels(), mpc.ChannelCount() ? mpc.ChannelCount() : 2);
  EXPECT_EQ(t.SourceAudioAttributes->BitsPerSample(), 0);
}

// The walk runs from the last priority entry to the first: the last entry that knows a value wins.
TEST(StreamAttributes, PriorityWalkAndFixedPlayTimeOrder) {
  TTags t;
  ASSERT_EQ(t.LoadFromFile(Model("pictures.flac")), 0);
  ASSERT_TRUE(t.FlacTag->Valid());
  EXPECT_EQ(t.SourceAudioAttributes->SamplesPerSec(), 8000u);
  // Planted in a tag that this FLAC file does not fill, so 1234 or 99 in an answer shows that
  // WAVTag was asked.
  t.WAVTag->Attributes.SamplesPerSec = 1234;
  t.WAVTag->PlayTime = 99;
  EXPECT_EQ(t.SourceAudioAttributes->SamplesPerSec(), 1234u) << "WAV stands behind FLAC: asked first";
  EXPECT_NEAR(t.SourceAudioAttributes->PlayTime(), 0.25, 0.01) << "FLAC first, whatever the priority";
  // FLAC now stands behind WAV and is asked first, so its 8000 hides the planted 1234.
  t.TagLoadPriority = {ttWAV, ttFlac, ttNone, ttNone, ttNone, ttNone, ttNone, ttNone, ttNone};
  EXPECT_EQ(t.SourceAudioAttributes->SamplesPerSec(), 8000u);
  EXPECT_NEAR(t.SourceAudioAttributes->PlayTime(), 0.25, 0.01);
  // Neither FLAC nor WAV is listed, so nobody is asked for the rate and the answer is 0, although
  // both tags still hold one.
  t.TagLoadPriority = {ttAPEv2, ttID3v1, ttNone, ttNone, ttNone, ttNone, ttNone, ttNone, ttNone};
  EXPECT_EQ(t.SourceAudioAttributes->SamplesPerSec(), 0u);
}

TEST(StreamAttributes, MP4BitRateIsFinalAndHasNoSampleCount) {
  TTags t;
  ASSERT_EQ(t.LoadFromFile(Model("tagged.m4a")), 0);
  EXPECT_EQ(t.SourceAudioAttributes->SampleCount(), 0);
  // The final answer tested below depends on a found mdat, so the test stops if there is none.
  ASSERT_NE(t.MP4Tag->mdatAtomSize(), 0);
  t.WAVTag->BitRate = 77;
  // MP4 stands last of the named entries and is asked first. If its 0 did not end the walk, WAV's
  // 77 would be returned.
  t.TagLoadPriority = {ttWAV, ttMP4, ttNone, ttNone, ttNone, ttNone, ttNone, ttNone, ttNone};
  t.MP4Tag->FBitRate = 0;
  EXPECT_EQ(t.SourceAudioAttributes->BitRate(), 0u) << "MP4 answers even 0 once its mdat was found";
}

}  // namespace

namespace {

TEST(StreamAttributes, VorbisBitRateIsTheNominalOneAndBitsPerSampleIsFinal) {
  TTags t;
  ASSERT_EQ(t.LoadFromFile(Model("tagged.ogg")), 0);
  const auto& vorbis = t.OggVorbisAndOpusTag->Info.VorbisParameters;
  // Rules out a nominal rate of 0, which would take the fallback tested at the end.
  ASSERT_NE(vorbis.BitRateNominal, 0);
  // The header counts bits per second and BitRate thousands of them, rounded down: 112000 would
  // give 112.
  EXPECT_EQ(t.SourceAudioAttributes->BitRate(), uint32_t(vorbis.BitRateNominal / 1000));
  // Would be the answer if the walk went on past the Vorbis entry.
  t.WAVTag->Attributes.BitsPerSample = 16;
  t.TagLoadPriority = {ttWAV, ttOpusVorbis, ttNone, ttNone, ttNone, ttNone, ttNone, ttNone, ttNone};
  EXPECT_EQ(t.SourceAudioAttributes->BitsPerSample(), 0) << "the Vorbis entry answers 0 and ends the walk";
  EXPECT_EQ(t.SourceAudioAttributes->PlayTime(), 0) << "play time parsing is off by default";
  // Without a nominal rate the answer comes from Info.BitRate. That is set to 0 as well, so WAV's
  // 5 would show if the walk continued.
  t.OggVorbisAndOpusTag->Info.VorbisParameters.BitRateNominal = 0;
  t.OggVorbisAndOpusTag->Info.BitRate = 0;
  t.WAVTag->BitRate = 5;
  EXPECT_EQ(t.SourceAudioAttributes->BitRate(), 0u) << "no nominal rate: the reader's, final even when 0";
}

}  // namespace

namespace {

// DSD files tagged by the container module's fixtures: ffprobe gives the sample rate divided by 8.
TEST(StreamAttributes, DSFAndDFFThroughTheID3v2Container) {
  struct TCase {
    const char* File;
    uint16_t Bits;
  };
  for (const TCase c : {TCase{"id3containers/dsf_tagged.dsf", 1}, TCase{"id3containers/dff_tagged.dff", 1}}) {
    // Both files share one test, so a failure must name the file it belongs to.
    SCOPED_TRACE(c.File);
    const std::string path = testsupport::Fixture(c.File);
    auto probe = Probe(path);
    TTags t;
    ASSERT_EQ(t.LoadFromFile(testsupport::U(path)), 0);
    ASSERT_TRUE(t.ID3v2Tag->Loaded);
    const TSourceAudioAttributes& a = *t.SourceAudioAttributes;
    // ffprobe counts bytes of eight 1-bit samples: a true rate of 2822400 would appear as 352800.
    EXPECT_EQ(a.SamplesPerSec(), 8 * std::stoul(probe["sample_rate"]));
    EXPECT_EQ(a.Channels(), std::stoul(probe["channels"]));
    EXPECT_EQ(a.BitsPerSample(), c.Bits);
    EXPECT_NEAR(a.PlayTime(), std::stod(probe["duration"]), 0.001);
    EXPECT_GT(a.BitRate(), 0u);
  }
  EXPECT_EQ(DetectAudioFileFormat(testsupport::U(testsupport::Fixture("id3containers/dsf_tagged.dsf"))), affDSF);
  EXPECT_EQ(DetectAudioFileFormat(testsupport::U(testsupport::Fixture("id3containers/dff_tagged.dff"))), affDFF);
}

TEST(StreamAttributes, MP3ReportsNoSampleWidth) {
  TTags t;
  ASSERT_EQ(t.LoadFromFile(Model("multi.mp3")), 0);
  // Makes sure the ID3v2 entry answers as MPEG here, since one tag class serves several kinds of
  // file.
  ASSERT_EQ(t.ID3v2Tag->SourceFileType(), tags::id3::sftMPEG);
  EXPECT_EQ(t.SourceAudioAttributes->BitsPerSample(), 0);
  t.WAVTag->Attributes.BitsPerSample = 16;
  // ID3v2 is asked before WAV, so the planted 16 must stay hidden.
  t.TagLoadPriority = {ttWAV, ttID3v2, ttNone, ttNone, ttNone, ttNone, ttNone, ttNone, ttNone};
  EXPECT_EQ(t.SourceAudioAttributes->BitsPerSample(), 0) << "the MPEG entry answers 0 and ends the walk";
  EXPECT_EQ(t.SourceAudioAttributes->Channels(), 1);
}

}  // namespace

namespace {

TEST(StreamAttributes, StreamsTryTheHeaderReadersWhateverTheData) {
  const auto wv = testsupport::ReadFile(testsupport::Fixture("model/plain.wv"));
  TTags t;
  // Both readers are switched on, and data from memory has no extension that could rule one of
  // them out.
  t.ParseWavPackAudioAttributes = true;
  t.ParseMusePackAudioAttributes = true;
  ASSERT_EQ(t.LoadFromMemory(wv.data(), int64_t(wv.size())), 0);
  ASSERT_NE(t.SourceAudioAttributes->WAVPackAttributes, nullptr);
  // The Musepack reader's version 4-6 test takes this data for Musepack as well (its second byte
  // 'v'); the WavPack header is asked first.
  EXPECT_EQ(t.SourceAudioAttributes->SamplesPerSec(), 8000u);
  // The Musepack test above expects 0 bits, so 16 shows that the WavPack header answered.
  EXPECT_EQ(t.SourceAudioAttributes->BitsPerSample(), 16);
}

TEST(StreamAttributes, ParseAudioAttributesReachesTheID3v2ReaderThroughFileLoads) {
  TTags t;
  t.ParseAudioAttributes = false;
  ASSERT_EQ(t.LoadFromFile(Model("multi.mp3")), 0);
  // The load hands the option down to the ID3v2 tag, which does the reading for this file.
  EXPECT_FALSE(t.ID3v2Tag->ParseAudioAttributes);
  EXPECT_EQ(t.SourceAudioAttributes->SamplesPerSec(), 0u);
  // The same object is used again: the next load must turn the ID3v2 reader back on, not keep the
  // earlier setting.
  t.ParseAudioAttributes = true;
  ASSERT_EQ(t.LoadFromFile(Model("multi.mp3")), 0);
  EXPECT_EQ(t.SourceAudioAttributes->SamplesPerSec(), 8000u);
}

}  // namespace
