// Values through the flat library, as a caller sees them: the ID3v1 track after a merged save and a
// delete, ID3v2.4 years and genre numbers, and the channels of an MP4 file whose data looks like MPEG
// syncs; mutagen and ffprobe read the same files.
#include <gtest/gtest.h>

#include <string>

#include "capi/Ardune.h"
#include "tests/support/TestSupport.hpp"

namespace {

using namespace testsupport;

struct Handle {
  VarnelHandle H = Varnel_Create();
  ~Handle() { Varnel_Free(H); }
  int Load(const std::string& path) { return Varnel_Load(H, U(path).c_str(), VARNEL_TT_AUTOMATIC, 0); }
  std::string Get(const char16_t* name, int32_t type) {
    const VarnelChar* v = Varnel_GetTag(H, name, type);
    return v ? S(v) : std::string("<null>");
  }
};

std::string Output(const std::string& command) {
  std::string out;
  EXPECT_EQ(testsupport::Run(command, &out), 0) << command;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(ArduneValues, ID3v1TrackFollowsAMergedSaveAndADelete) {
  TempDir dir;
  const std::string path = CopyFixture(dir, "model/multi.mp3");
  Handle h;
  ASSERT_EQ(h.Load(path), 0);
  ASSERT_EQ(h.Get(u"TRACKNUMBER", VARNEL_TT_ID3V1), "9");
  ASSERT_NE(Varnel_SetTag(h.H, u"TRACKNUMBER", u"5", VARNEL_TT_AUTOMATIC), 0);
  ASSERT_EQ(Varnel_Save(h.H, U(path).c_str(), VARNEL_TT_AUTOMATIC), 0);
  EXPECT_EQ(h.Get(u"TRACKNUMBER", VARNEL_TT_ID3V1), "5");
  // What the file's ID3v1 block holds (byte 126), and mutagen's ID3v2 track.
  EXPECT_EQ(Output("/usr/bin/python3 -c \"import sys; print(open(sys.argv[1], 'rb').read()[-2])\" " + Quote(path)),
            "5");
  EXPECT_EQ(Output("/usr/bin/python3 -c \"import sys; from mutagen.id3 import ID3; "
                   "print(ID3(sys.argv[1])['TRCK'].text[0])\" " +
                   Quote(path)),
            "5/10");
  EXPECT_NE(Varnel_DeleteTag(h.H, u"TRACKNUMBER", VARNEL_TT_AUTOMATIC), 0);
  EXPECT_EQ(h.Get(u"TRACKNUMBER", VARNEL_TT_ID3V1), "");
}

TEST(ArduneValues, ID3v24YearAndGenreAgreeWithFfprobe) {
  const std::string path = Fixture("values/v24_ffmpeg.mp3");
  Handle h;
  ASSERT_EQ(h.Load(path), 0);
  EXPECT_EQ(h.Get(u"YEAR", VARNEL_TT_AUTOMATIC),
            Output("ffprobe -v error -show_entries format_tags=date -of csv=p=0 " + Quote(path)));
  EXPECT_EQ(h.Get(u"GENRE", VARNEL_TT_AUTOMATIC),
            Output("ffprobe -v error -show_entries format_tags=genre -of csv=p=0 " + Quote(path)));
  EXPECT_EQ(h.Get(u"YEAR", VARNEL_TT_AUTOMATIC), "2019");
  EXPECT_EQ(h.Get(u"GENRE", VARNEL_TT_AUTOMATIC), "House");
}

TEST(ArduneValues, MP4ChannelsAgreeWithFfprobe) {
  const std::string path = Fixture("values/aac_stereo.m4a");
  Handle h;
  ASSERT_EQ(h.Load(path), 0);
  const std::string probe =
      Output("ffprobe -v error -select_streams a:0 -show_entries stream=channels,sample_rate -of csv=p=0 " +
             Quote(path));
  const int channels = int(Varnel_GetAudioAttribute(h.H, VARNEL_ATTRIBUTE_CHANNELS));
  const int rate = int(Varnel_GetAudioAttribute(h.H, VARNEL_ATTRIBUTE_SAMPLES_PER_SEC));
  EXPECT_EQ(probe, std::to_string(rate) + "," + std::to_string(channels));
  EXPECT_EQ(channels, 2);
}

}  // namespace
