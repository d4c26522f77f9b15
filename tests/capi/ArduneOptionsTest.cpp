// Audio attributes and their records as ffprobe reports the same files; records of kinds that
// were not parsed (WavPack, Musepack without their options) or do not exist are left alone; a picture whose bytes cannot be read is not reported as read.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>

#include "capi/Ardune.h"
#include "platform/rtl/Classes.hpp"
#include "tags/model/Varnel.hpp"
#include "tests/capi/VarnelTestHandle.hpp"
#include "tests/support/TestSupport.hpp"

namespace {

using namespace testsupport;

// The zeros stay when ffprobe prints no usable value, so callers take a SampleRate or Duration of
// 0 as "not told".
struct ProbedStream {
  int Channels = 0;
  int SampleRate = 0;
  double Duration = 0;
};

// Asks for the first audio stream only and takes the duration from the container, not the stream.
// A failed ffprobe is recorded by EXPECT, which does not stop the calling test; the result then
// keeps its zeros for values that were not printed.
ProbedStream Probe(const std::string& path) {
  std::string out;
  EXPECT_EQ(testsupport::Run("ffprobe -v error -select_streams a:0 -show_entries stream=channels,sample_rate:"
                             "format=duration -of default=nw=1 " +
                                 Quote(path),
                             &out),
            0);
  ProbedStream p;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    // With nw=1 the output has no section headings, just lines such as "sample_rate=44100", split
    // here at the first '='.
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "channels") p.Channels = std::stoi(value);
    if (key == "sample_rate") p.SampleRate = std::stoi(value);
    // ffprobe writes N/A for an unknown duration, and std::stod would throw on it.
    if (key == "duration" && value != "N/A") p.Duration = std::stod(value);
  }
  return p;
}

using Handle = capitest::THandle;

// One fixture with the record kind that belongs to its format. The kind also selects the
// exceptions the test makes for Opus and AIFF.
struct AttributeCase {
  const char* File;
  int Kind;  // the format's own record
};

// The instantiated cases run under the suite name Formats/ArduneAttributes, apart from the plain
// ArduneAttributes tests further down, so a filter on one name does not select the other.
class ArduneAttributes : public ::testing::TestWithParam<AttributeCase> {};

// The channels, rate and duration of the format's record, wherever its layout holds them.
void RecordValues(int kind, const void* record, uint32_t& channels, double& rate, double& playTime) {
  // A kind without a case leaves the three outputs as the caller set them, so a format added to
  // the instantiation list needs a case here too. Otherwise its channels stay 0 and the comparison
  // with ffprobe fails.
  switch (kind) {
    case VARNEL_ATTRIBUTES_FLAC: {
      auto r = static_cast<const VarnelAttributesFlac*>(record);
      channels = r->Channels, rate = r->SampleRate, playTime = r->PlayTime;
      return;
    }
    case VARNEL_ATTRIBUTES_MPEG: {
      auto r = static_cast<const VarnelAttributesMPEG*>(record);
      // Each mode other than 1 counts as two channels, so mode 0 gives 2. The play time of -1
      // tells the caller that there is none to compare for this record.
      channels = r->ChannelMode == 1 ? 1 : 2,  // 1 is mono
      rate = r->SampleRate, playTime = -1;
      return;
    }
    case VARNEL_ATTRIBUTES_WAV: {
      auto r = static_cast<const VarnelAttributesWAV*>(record);
      channels = r->Channels, rate = r->SamplesPerSec, playTime = r->PlayTime;
      return;
    }
    case VARNEL_ATTRIBUTES_AIFF: {
      auto r = static_cast<const VarnelAttributesAIFF*>(record);
      channels = r->Channels, rate = r->SampleRate, playTime = r->PlayTime;
      return;
    }
    case VARNEL_ATTRIBUTES_MP4: {
      auto r = static_cast<const VarnelAttributesMP4*>(record);
      channels = r->Channels, rate = r->SampleRate, playTime = r->PlayTime;
      return;
    }
    case VARNEL_ATTRIBUTES_OPUS: {
      auto r = static_cast<const VarnelAttributesOpus*>(record);
      // The rate is a constant, not a field of the record, and the caller does not compare it for
      // Opus.
      channels = r->ChannelCount, rate = 48000, playTime = r->PlayTime;
      return;
    }
    case VARNEL_ATTRIBUTES_VORBIS: {
      auto r = static_cast<const VarnelAttributesVorbis*>(record);
      // Unlike the MPEG record, the ChannelMode of this one is taken directly as the number of
      // channels.
      channels = r->ChannelMode, rate = r->SampleRate, playTime = r->PlayTime;
      return;
    }
  }
}

// Checks one load through three routes: the single attributes against ffprobe, the general record
// against those attributes, and the format's own record against ffprobe again.
TEST_P(ArduneAttributes, AgreeWithFFprobe) {
  const std::string path = Fixture(GetParam().File);
  const ProbedStream probed = Probe(path);
  // Stops when the probe gave nothing, so that zeros from ffprobe are not compared with the
  // library's answers.
  ASSERT_GT(probed.SampleRate, 0);
  Handle h;
  ASSERT_EQ(h.Load(path), 0);
  EXPECT_EQ(Varnel_GetAudioAttribute(h.H, VARNEL_ATTRIBUTE_CHANNELS), probed.Channels);
  // Opus streams are decoded at 48 kHz whatever rate the encoder was given.
  if (GetParam().Kind != VARNEL_ATTRIBUTES_OPUS) {
    EXPECT_EQ(Varnel_GetAudioAttribute(h.H, VARNEL_ATTRIBUTE_SAMPLES_PER_SEC), probed.SampleRate);
  }
  // The merged play time of an AIFF file is in whole seconds.
  const double duration =
      GetParam().Kind == VARNEL_ATTRIBUTES_AIFF ? std::round(probed.Duration) : probed.Duration;
  // The tolerance is 0.06 seconds. For AIFF the expected value is rounded first: a file of 2.4
  // seconds is expected to answer 2, which would miss the unrounded duration by 0.4.
  EXPECT_NEAR(Varnel_GetAudioAttribute(h.H, VARNEL_ATTRIBUTE_PLAY_TIME), duration, 0.06);

  VarnelAttributesGeneral general;
  // The pattern makes a field the call does not write stand out: an untouched Channels would read
  // 0xABABABAB, not a plausible 0.
  std::memset(&general, 0xAB, sizeof general);
  EXPECT_EQ(Varnel_GetAudioAttributes(h.H, VARNEL_ATTRIBUTES_GENERAL, &general), 0);
  EXPECT_EQ(general.Channels, uint32_t(probed.Channels));
  // Packed fields are copied out before comparing.
  const double playTime0 = general.PlayTime, sampleCount0 = double(general.SampleCount);
  const double bitRate0 = general.BitRate;
  // These comparisons are exact because both calls describe the same load; a difference would mean
  // that the record and the single attribute take their value from different places.
  EXPECT_EQ(playTime0, Varnel_GetAudioAttribute(h.H, VARNEL_ATTRIBUTE_PLAY_TIME));
  EXPECT_EQ(sampleCount0, Varnel_GetAudioAttribute(h.H, VARNEL_ATTRIBUTE_SAMPLE_COUNT));
  EXPECT_EQ(bitRate0, Varnel_GetAudioAttribute(h.H, VARNEL_ATTRIBUTE_BIT_RATE));

  // The call is told no size, so this buffer has to be at least as large as the largest record
  // among the listed kinds. A larger record needs a larger buffer here.
  unsigned char record[128];
  std::memset(record, 0, sizeof record);
  // The result says nothing about whether the record was filled: it is 0 here and also for the
  // kinds that are left alone in a later test. Only the contents tell, which is why the buffer
  // starts as zeros and its values are compared.
  EXPECT_EQ(Varnel_GetAudioAttributes(h.H, GetParam().Kind, record), 0);
  uint32_t channels = 0;
  double rate = 0, playTime = 0;
  RecordValues(GetParam().Kind, record, channels, rate, playTime);
  EXPECT_EQ(channels, uint32_t(probed.Channels));
  if (GetParam().Kind != VARNEL_ATTRIBUTES_OPUS) {
    EXPECT_EQ(rate, probed.SampleRate);
  }
  // Skips the MPEG record, whose play time was set to -1. The AIFF record is held to the unrounded
  // duration, unlike the merged attribute above.
  if (playTime >= 0) {
    EXPECT_NEAR(playTime, probed.Duration, 0.06);
  }
}

// GoogleTest allows only letters, digits and underscores in a parameter's name, so a path such as
// "model/plain.flac" has to go through TestName first.
INSTANTIATE_TEST_SUITE_P(Formats, ArduneAttributes,
                         ::testing::Values(AttributeCase{"model/plain.flac", VARNEL_ATTRIBUTES_FLAC},
                                           AttributeCase{"model/plain.mp3", VARNEL_ATTRIBUTES_MPEG},
                                           AttributeCase{"model/plain.wav", VARNEL_ATTRIBUTES_WAV},
                                           AttributeCase{"model/plain.aiff", VARNEL_ATTRIBUTES_AIFF},
                                           AttributeCase{"model/plain.m4a", VARNEL_ATTRIBUTES_MP4},
                                           AttributeCase{"model/plain.opus", VARNEL_ATTRIBUTES_OPUS},
                                           AttributeCase{"model/plain.ogg", VARNEL_ATTRIBUTES_VORBIS}),
                         [](const auto& info) { return testsupport::TestName(info.param.File); });

// No parsing option is set on this handle, so even the kind that matches the loaded WavPack file
// has to leave the buffer untouched. The 0x5A pattern also reveals a call that merely clears the
// record.
TEST(ArduneAttributes, UnparsedOrUnknownKindsLeaveTheRecordAlone) {
  Handle h;
  ASSERT_EQ(h.Load(Fixture("model/plain.wv")), 0);
  unsigned char record[128], before[128];
  std::memset(record, 0x5A, sizeof record);
  std::memcpy(before, record, sizeof record);
  for (int kind : std::initializer_list<int>{VARNEL_ATTRIBUTES_WAVPACK, VARNEL_ATTRIBUTES_MUSEPACK, 9, 13, -1}) {
    EXPECT_EQ(Varnel_GetAudioAttributes(h.H, kind, record), 0) << kind;
    EXPECT_EQ(std::memcmp(record, before, sizeof record), 0) << kind;
  }
  EXPECT_EQ(Varnel_GetAudioAttributes(nullptr, VARNEL_ATTRIBUTES_GENERAL, record), 0);
  EXPECT_EQ(std::memcmp(record, before, sizeof record), 0);
  EXPECT_EQ(Varnel_GetAudioAttribute(h.H, 6), 0);
  EXPECT_EQ(Varnel_GetAudioAttribute(nullptr, VARNEL_ATTRIBUTE_CHANNELS), 0);
}

// The results of the calls are not checked, since 0 does not tell a filled record from an
// untouched one. The records start as zeros, so a nonzero frequency and a FormatVersion that is
// not null must come from the call.
TEST(ArduneAttributes, DsdRecordsAfterADsdLoad) {
  Handle h;
  ASSERT_EQ(h.Load(Fixture("id3containers/dsf_plain.dsf")), 0);
  VarnelAttributesDSF dsf{};
  Varnel_GetAudioAttributes(h.H, VARNEL_ATTRIBUTES_DSF, &dsf);
  const ProbedStream probed = Probe(Fixture("id3containers/dsf_plain.dsf"));
  EXPECT_EQ(dsf.ChannelNumber, uint32_t(probed.Channels));
  EXPECT_GT(dsf.SamplingFrequency, 0u);
  Handle d;
  ASSERT_EQ(d.Load(Fixture("id3containers/dff_plain.dff")), 0);
  VarnelAttributesDFF dff{};
  Varnel_GetAudioAttributes(d.H, VARNEL_ATTRIBUTES_DFF, &dff);
  EXPECT_EQ(dff.ChannelNumber, uint32_t(Probe(Fixture("id3containers/dff_plain.dff")).Channels));
  ASSERT_NE(dff.FormatVersion, nullptr);
}

// With their parsing options on, WavPack and Musepack loads fill their records.
TEST(ArduneAttributes, WavPackAndMusepackRecordsWithTheirOptions) {
  for (const char* file : {"model/plain.wv", "model/plain.mpc"}) {
    Handle h;
    // The options have to be on before the load, because the attributes are parsed while the file
    // is loaded. Both are set for either file, which keeps one loop body for the two formats.
    ASSERT_EQ(Varnel_SetConfig(h.H, 1, VARNEL_OPT_PARSE_WAVPACK_ATTRIBUTES, VARNEL_TT_AUTOMATIC), -1);
    ASSERT_EQ(Varnel_SetConfig(h.H, 1, VARNEL_OPT_PARSE_MUSEPACK_ATTRIBUTES, VARNEL_TT_AUTOMATIC), -1);
    ASSERT_EQ(h.Load(Fixture(file)), 0) << file;
    const ProbedStream probed = Probe(Fixture(file));
    const bool wavPack = std::string(file).ends_with(".wv");
    uint32_t rate = 0;
    double duration = 0;
    if (wavPack) {
      VarnelAttributesWavPack r{};
      Varnel_GetAudioAttributes(h.H, VARNEL_ATTRIBUTES_WAVPACK, &r);
      // Rate and duration are copied into common variables so that both formats share the checks
      // below; the channels are compared for WavPack only.
      rate = uint32_t(r.SampleRate), duration = r.Duration;
      EXPECT_EQ(r.Channels, probed.Channels);
    } else {
      VarnelAttributesMusepack r{};
      Varnel_GetAudioAttributes(h.H, VARNEL_ATTRIBUTES_MUSEPACK, &r);
      rate = uint32_t(r.SampleRate), duration = r.Duration;
      const VarnelChar* profile = r.Profile;  // packed field, copied out
      ASSERT_NE(profile, nullptr);
    }
    EXPECT_EQ(rate, uint32_t(probed.SampleRate)) << file;
    // ffprobe tells no duration for Musepack streams.
    if (probed.Duration > 0) {
      EXPECT_NEAR(duration, probed.Duration, 0.06) << file;
    } else {
      EXPECT_GT(duration, 0) << file;
    }
  }
}

// An APEv2 cover item without the zero that ends its description holds no readable picture: it is
// not counted as one (a save keeps it as the binary item it is), a read of that index answers false
// and the caller's record keeps what it had.
TEST(ArduneCoverArtRead, UnreadablePictureIsNotReportedAsRead) {
  Handle h;
  // The flat handle is the address of the model's TTags object, and the cast holds only as long as
  // that is so. Going to the model allows an item with arbitrary bytes to be put into the tag.
  auto& tags = *reinterpret_cast<tags::model::TTags*>(h.H);
  const char bytes[] = "no terminator here";
  rtl::TMemoryStream stream;
  // The literal ends in a zero of its own, so sizeof counts 19 bytes for 18 characters. Writing
  // that last byte would supply the very terminator this item must lack.
  stream.WriteBuffer(bytes, sizeof bytes - 1);
  // Writing leaves the stream at its end; it is set back so that the item's bytes are read from
  // the first one.
  stream.SetPosition(0);
  ASSERT_GE(tags.APEv2Tag->AddBinaryFrame(u"Cover Art (Front)", stream, stream.Size()), 0);
  ASSERT_EQ(Varnel_CoverArtCount(h.H, VARNEL_TT_APEV2), 0);
  VarnelCoverArt record;
  // The filled pattern puts meaningless values into the record's pointers. The test compares bytes
  // only and never follows them.
  std::memset(&record, 0x3C, sizeof record);
  VarnelCoverArt before = record;
  EXPECT_EQ(Varnel_GetCoverArt(h.H, VARNEL_TT_APEV2, 0, &record), 0);
  EXPECT_EQ(std::memcmp(&record, &before, sizeof record), 0);
  EXPECT_EQ(Varnel_GetCoverArtToFile(h.H, VARNEL_TT_APEV2, 0, u"/nonexistent/never.bin"), 0);
}

}  // namespace

// A padding is a byte count: a negative value is refused and leaves the handle's sizes, and without a
// handle the default every new handle copies, as they were.
TEST(ArduneOptionRanges, NegativePaddingIsRefusedWithAndWithoutAHandle) {
  // The padding set for the automatic type reaches each of the four single formats, as the reads
  // in the loop show. Starting from 2048 makes a refused value that was stored after all, or a
  // reset to another size, visible.
  Handle h;
  ASSERT_EQ(Varnel_SetConfig(h.H, 2048, VARNEL_OPT_PADDING, VARNEL_TT_AUTOMATIC), -1);
  // The values run from the one next to the valid range down to the smallest an int32_t holds. A
  // refusal answers 0 and success answers -1, so the padding of -1 must not be confused with the
  // result.
  for (const int32_t bad : {-1, -4096, INT32_MIN}) {
    for (const int32_t type : {VARNEL_TT_AUTOMATIC, VARNEL_TT_ID3V2, VARNEL_TT_MP4, VARNEL_TT_FLAC, VARNEL_TT_OPUSVORBIS}) {
      EXPECT_EQ(Varnel_SetConfig(h.H, bad, VARNEL_OPT_PADDING, type), 0) << bad << " type " << type;
      if (type != VARNEL_TT_AUTOMATIC) {
        EXPECT_EQ(Varnel_GetConfig(h.H, VARNEL_OPT_PADDING, type), 2048);
      }
    }
  }
  // A null handle addresses the default shared by handles created later. Its value is read first
  // instead of assumed, so the test does not depend on what that default is.
  const int32_t before = Varnel_GetConfig(nullptr, VARNEL_OPT_PADDING, VARNEL_TT_AUTOMATIC);
  EXPECT_EQ(Varnel_SetConfig(nullptr, -1, VARNEL_OPT_PADDING, VARNEL_TT_AUTOMATIC), 0);
  EXPECT_EQ(Varnel_GetConfig(nullptr, VARNEL_OPT_PADDING, VARNEL_TT_AUTOMATIC), before);
  // Created after the refused call, this handle would carry the negative padding if the default
  // had taken it.
  Handle fresh;
  EXPECT_EQ(Varnel_GetConfig(fresh.H, VARNEL_OPT_PADDING, VARNEL_TT_MP4), before);
  // The edges of the range are taken.
  EXPECT_EQ(Varnel_SetConfig(h.H, 0, VARNEL_OPT_PADDING, VARNEL_TT_MP4), -1);
  // Zero is a valid size and has to be read back as 0, not replaced by the 2048 set earlier or by
  // the default.
  EXPECT_EQ(Varnel_GetConfig(h.H, VARNEL_OPT_PADDING, VARNEL_TT_MP4), 0);
}
