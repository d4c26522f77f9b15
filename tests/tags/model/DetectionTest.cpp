/*
 * Pins down how a file's format is recognised from its content. Fixtures go through detection by
 * path, while heads built in memory go through the stream overload, which makes the edge cases of
 * ID3v2 skipping and of the MPEG frame sync search exact to the byte. Formats that cannot be
 * written have a detection of their own, and the two must agree: what one names, the other reports
 * as unknown or none. The last test covers the comparison of file names.
 */
#include <gtest/gtest.h>

#include "tests/tags/model/ModelTestSupport.hpp"

using namespace tags::model;
using modeltest::Model;

namespace {

struct TDetectCase {
  const char* File;
  TAudioFileFormat Expected;
};

class DetectFiles : public testing::TestWithParam<TDetectCase> {};

TEST_P(DetectFiles, RealFilesOfEveryFormat) {
  EXPECT_EQ(DetectAudioFileFormat(Model(GetParam().File)), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Model, DetectFiles,
    testing::Values(TDetectCase{"plain.mp3", affMPEG}, TDetectCase{"multi.mp3", affMPEG},
                    TDetectCase{"plain.flac", affFLAC}, TDetectCase{"pictures.flac", affFLAC},
                    TDetectCase{"plain_oggflac.oga", affOggFLAC}, TDetectCase{"plain.m4a", affMP4},
                    TDetectCase{"plain.wav", affWAV}, TDetectCase{"plain_rf64.wav", affRF64},
                    TDetectCase{"plain.aiff", affAIFF}, TDetectCase{"plain.aifc", affAIFC},
                    TDetectCase{"plain.wv", affWavPack}, TDetectCase{"plain.mpc", affMusepack},
                    TDetectCase{"head.ape", affMonkeysAudio}, TDetectCase{"head.ofr", affOptimFROG},
                    TDetectCase{"head.dsf", affDSF}, TDetectCase{"head.dff", affDFF},
                    TDetectCase{"head_sv7.mpc", affMusepack},
                    TDetectCase{"plain.ogg", affVorbis}, TDetectCase{"tagged.ogg", affVorbis},
                    TDetectCase{"plain.opus", affOpus}, TDetectCase{"plain.ogv", affTheora}, TDetectCase{"missing.mp3", affUnknown}),
    [](const auto& info) {
      std::string n = info.param.File;
      // Test names may hold only letters, digits and underscores, so plain.mp3 becomes plain_mp3.
      // The cast keeps isalnum defined for negative char values.
      for (char& c : n)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
      return n;
    });

using Bytes = std::vector<uint8_t>;

// The size is stored with 7 bits in each of four bytes, high bits first, and does not count these
// 10 header bytes. A body of 20 gives 0, 0, 0, 20; a body of 200 would give 0, 0, 1, 72. Sizes
// from 2^28 up do not fit.
Bytes ID3v2Header(uint32_t bodySize) {
  return Bytes{'I', 'D', '3', 3, 0, 0, uint8_t(bodySize >> 21 & 0x7F), uint8_t(bodySize >> 14 & 0x7F),
               uint8_t(bodySize >> 7 & 0x7F), uint8_t(bodySize & 0x7F)};
}

// The first argument is taken by value, so a shared piece such as a tag or a frame can be used
// again in the next case.
Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Writing leaves the stream at its end, so detection has to go back to the start by itself. The
// position is read afterwards because callers rely on where a successful search stops.
TAudioFileFormat DetectBytes(const Bytes& b, int64_t* position = nullptr) {
  rtl::TMemoryStream s;
  if (!b.empty()) s.WriteBuffer(b.data(), int64_t(b.size()));
  const TAudioFileFormat f = DetectAudioFileFormat(s);
  if (position) *position = s.Position();
  return f;
}

struct THeadCase {
  const char* Name;
  Bytes Data;
  TAudioFileFormat Expected;
};

// Each head is cut down to what decides the case. FRM8 alone is not enough, as the form type at
// offset 12 must match too, and an Ogg page needs a known codec in it. The two sync heads that
// pass end before a next frame could follow, so the sync is enough for them.
TEST(Detect, SyntheticHeads) {
  const Bytes tag = Cat(ID3v2Header(20), Bytes(20, 0));
  const THeadCase cases[] = {
      {"ID3v2 then fLaC", Cat(tag, Bytes{'f', 'L', 'a', 'C', 0, 0, 0, 34}), affFLAC},
      {"two ID3v2 tags, only the first skipped", Cat(tag, Cat(tag, Bytes{'f', 'L', 'a', 'C'})), affUnknown},
      {"MAC with any fourth byte", Bytes{'M', 'A', 'C', 0x7F}, affMonkeysAudio},
      {"MP+ with any fourth byte", Bytes{'M', 'P', '+', 0x01}, affMusepack},
      {"MPCK", Bytes{'M', 'P', 'C', 'K'}, affMusepack},
      {"FRM8 without DSD", Cat(Bytes{'F', 'R', 'M', '8'}, Bytes(12, 0)), affUnknown},
      {"RIFF", Bytes{'R', 'I', 'F', 'F'}, affWAV},
      {"ftyp", Bytes{0, 0, 0, 8, 'f', 't', 'y', 'p'}, affMP4},
      {"FF FF FB: the second FF is consumed", Bytes{0xFF, 0xFF, 0xFB, 0, 0}, affUnknown},
      {"FF FB", Bytes{0, 0xFF, 0xFB, 0}, affMPEG},
      {"FF E3", Bytes{0xFF, 0xE3}, affMPEG},
      {"Ogg page of an unknown codec", Cat(Bytes{'O', 'g', 'g', 'S'}, Bytes(60, 0)), affUnknown},
      {"empty", Bytes{}, affUnknown},
  };
  for (const auto& c : cases) EXPECT_EQ(DetectBytes(c.Data), c.Expected) << c.Name;
}

// The limit is tested on both sides: behind 1024 zero bytes the 0xFF is met on attempt 1025 and
// still counts, behind 1025 it would take attempt 1026. In the first case the tag is 20 bytes
// long, so the stream must stand at 620, ready for reading the frame.
TEST(Detect, SyncSearchGivesUpAfter1025Attempts) {
  const Bytes tag = Cat(ID3v2Header(10), Bytes(10, 0));
  int64_t position = 0;
  EXPECT_EQ(DetectBytes(Cat(Cat(tag, Bytes(600, 0)), Bytes{0xFF, 0xFB, 0x90, 0}), &position), affMPEG);
  EXPECT_EQ(position, int64_t(tag.size()) + 600) << "the stream stands at the 0xFF";
  EXPECT_EQ(DetectBytes(Cat(Cat(tag, Bytes(3000, 0)), Bytes{0xFF, 0xFB, 0x90, 0})), affUnknown);
  EXPECT_EQ(DetectBytes(Cat(Bytes(1024, 0), Bytes{0xFF, 0xFB})), affMPEG);
  EXPECT_EQ(DetectBytes(Cat(Bytes(1025, 0), Bytes{0xFF, 0xFB})), affUnknown);
}

// Without an ID3v2 tag in front, a frame sync counts only when the next frame follows it (or the
// stream ends before there is room for one); after an ID3v2 tag the sync alone still does.
TEST(Detect, MPEGSyncWithoutID3v2NeedsTheNextFrame) {
  const Bytes header{0xFF, 0xFB, 0x90, 0x64};  // MPEG-1 layer III, 128 kbit/s, 44.1 kHz: 417 bytes
  // 144 * 128000 / 44100 is 417 rounded down, with no padding bit set: 4 header bytes and 413 of
  // content. A wrong length here would make the next header miss the place where detection looks
  // for it.
  const Bytes frame = Cat(header, Bytes(413, 0));
  int64_t position = -1;
  // The frame starts at 100, so the next header is due at 517, where only zeros are found.
  EXPECT_EQ(DetectBytes(Cat(Cat(Bytes(100, 0), frame), Bytes(1000, 0))), affUnknown) << "a lone sync";
  EXPECT_EQ(DetectBytes(Cat(Cat(Bytes(100, 0), frame), Cat(frame, frame)), &position), affMPEG);
  EXPECT_EQ(position, 100);
  // 0xF3 instead of 0xFB makes the header at 517 MPEG-2. The zeros behind it matter as well,
  // because they keep this second header from passing as a start of its own.
  EXPECT_EQ(DetectBytes(Cat(Cat(Bytes(100, 0), frame), Cat(Bytes{0xFF, 0xF3, 0x90, 0x64}, Bytes(1000, 0)))),
            affUnknown)
      << "the next frame is of another version";
  // Index 15 is not a valid bit rate, so no frame length can be worked out from this header.
  EXPECT_EQ(DetectBytes(Cat(Bytes{0xFF, 0xFB, 0xF0, 0x64}, Bytes(1000, 0))), affUnknown) << "bit rate index 15";
  // The stream is 517 bytes long, which leaves no room for a header to compare with.
  EXPECT_EQ(DetectBytes(Cat(Bytes(100, 0), frame)), affMPEG) << "the stream ends with the frame";
  const Bytes tag = Cat(ID3v2Header(10), Bytes(10, 0));
  EXPECT_EQ(DetectBytes(Cat(Cat(tag, frame), Bytes(1000, 0))), affMPEG) << "after an ID3v2 tag";
}

struct TUnwritableCase {
  const char* File;  // in tests/fixtures/unsupported
  TUnwritableFormat Expected;
};

// Formats without a writer are known as such and reported to callers as unknown; a WebM whose
// header holds a frame sync is not taken for MPEG.
TEST(Detect, FormatsWithoutAWriter) {
  const TUnwritableCase cases[] = {
      {"webm.webm", ufMatroska}, {"mp3_in.mka", ufMatroska}, {"caf.caf", ufCAF},   {"au.au", ufAU},
      {"w64.w64", ufWave64},     {"ac3.ac3", ufAC3},         {"eac3.eac3", ufEAC3}, {"voc.voc", ufVOC},
      {"gsm.gsm", ufGSM},        {"speex.spx", ufOgg},       {"mod.mod", ufTracker}, {"xm.xm", ufTracker},
      {"s3m.s3m", ufTracker},    {"it.it", ufTracker},       {"shorten.shn", ufShorten},
  };
  for (const auto& c : cases) {
    const String path = rtl::FromUtf8(testsupport::Fixture(std::string("unsupported/") + c.File));
    EXPECT_EQ(DetectUnwritableFormat(path), c.Expected) << c.File;
    EXPECT_EQ(DetectAudioFileFormat(path), affUnknown) << c.File;
  }
  // The opposite direction: writable formats must not be claimed here. The Ogg files show that the
  // container alone does not decide, since speex.spx above is ufOgg while Vorbis, Opus, Theora and
  // Ogg FLAC give ufNone.
  for (const char* writable : {"plain.mp3", "plain.flac", "plain.ogg", "plain.opus", "plain.ogv", "plain.wav",
                               "plain.m4a", "plain.wv", "plain.mpc", "plain.aiff", "plain_oggflac.oga"})
    EXPECT_EQ(DetectUnwritableFormat(Model(writable)), ufNone) << writable;
}

TEST(SameFile, NamesAreComparedAsTheFileSystemDoes) {
  testsupport::TempDir dir;
  testsupport::WriteFile(dir.File("a.mp3"), std::string("x"));
  // Needs a temporary directory on a file system that tells letter case apart; otherwise this
  // write would replace a.mp3 and both names would mean one file.
  testsupport::WriteFile(dir.File("A.mp3"), std::string("y"));
  const auto a = dir.FileU("a.mp3");
  EXPECT_TRUE(SameFileName(a, a));
  EXPECT_FALSE(SameFileName(a, dir.FileU("A.mp3"))) << "letter case counts";
  // A different spelling of the path and, below, a symbolic link lead to the same file, so
  // comparing the strings would not be enough.
  EXPECT_TRUE(SameFileName(a, testsupport::U(dir.Path() + "/./a.mp3")));
  ASSERT_EQ(::symlink(dir.File("a.mp3").c_str(), dir.File("link.mp3").c_str()), 0);
  EXPECT_TRUE(SameFileName(a, dir.FileU("link.mp3")));
  // Neither file exists, so there is nothing on disk to compare and the names themselves decide,
  // letter case included.
  EXPECT_FALSE(SameFileName(dir.FileU("gone.mp3"), dir.FileU("GONE.mp3")));
  EXPECT_TRUE(SameFileName(dir.FileU("gone.mp3"), dir.FileU("gone.mp3")));
}

}  // namespace
