// Values through the flat library, as a caller sees them: the ID3v1 track after a merged save and a
// delete, ID3v2.4 years and genre numbers, and the channels of an MP4 file whose data looks like MPEG
// syncs; mutagen and ffprobe read the same files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capi/Ardune.h"
#include "tests/capi/VarnelTestHandle.hpp"
#include "tests/support/TestSupport.hpp"

namespace {

using namespace testsupport;

using Handle = capitest::THandle;

std::string Output(const std::string& command) {
  std::string out;
  EXPECT_EQ(testsupport::Run(command, &out), 0) << command;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The merged list as a C caller walks it: "name=value" per entry, the value read up to its
// terminator; ValueSize must count exactly that much.
std::vector<std::string> MergedEntries(VarnelHandle h) {
  std::vector<std::string> entries;
  for (int32_t i = 0; i < Varnel_TagCount(h, VARNEL_TT_AUTOMATIC); ++i) {
    VarnelExtTagFull rec{};
    if (!Varnel_GetTagByIndexEx(h, i, VARNEL_TT_AUTOMATIC, &rec)) continue;
    const std::u16string value(rec.Value);
    EXPECT_EQ(rec.ValueSize, int32_t(2 * value.size() + 2)) << S(rec.Name);
    entries.push_back(S(rec.Name) + "=" + S(value));
  }
  return entries;
}

// What mutagen reads of a file's APEv2 tag: "key=value|value" per item.
std::string MutagenApe(const std::string& path) {
  return Output("/usr/bin/python3 -c \"import sys; from mutagen.apev2 import APEv2; a = APEv2(sys.argv[1]); "
                "print(' '.join(k + '=' + '|'.join(a[k]) for k in sorted(a.keys())))\" " +
                Quote(path));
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

// An APEv2 text item of two values (mutagen's "piman" and "jzig", separated by a zero byte) is two
// same-named entries, as repeated Vorbis comments are; a save writes them back as the one item, and
// deleting one entry leaves the other in it.
TEST(ArduneValues, APEv2ItemOfSeveralValuesIsSeveralEntries) {
  TempDir dir;
  const std::string path = CopyFixture(dir, "values/ape_multi.mp3");
  Handle h;
  ASSERT_EQ(h.Load(path), 0);
  EXPECT_EQ(MergedEntries(h.H), (std::vector<std::string>{"Artist=piman", "Artist=jzig", "Title=Two artists"}));
  EXPECT_EQ(h.Get(u"Artist", VARNEL_TT_AUTOMATIC), "piman");
  EXPECT_EQ(Varnel_TagCount(h.H, VARNEL_TT_APEV2), 3);  // the format's own list: an entry per value too

  ASSERT_NE(Varnel_SetTag(h.H, u"Title", u"Retitled", VARNEL_TT_AUTOMATIC), 0);
  ASSERT_EQ(Varnel_Save(h.H, U(path).c_str(), VARNEL_TT_AUTOMATIC), 0);
  EXPECT_EQ(MutagenApe(path), "ARTIST=piman|jzig TITLE=Retitled");  // keys upper-cased on writing
  ASSERT_EQ(h.Load(path), 0);
  EXPECT_EQ(MergedEntries(h.H), (std::vector<std::string>{"ARTIST=piman", "ARTIST=jzig", "TITLE=Retitled"}));

  EXPECT_NE(Varnel_DeleteTag(h.H, u"Artist", VARNEL_TT_AUTOMATIC), 0);
  ASSERT_EQ(Varnel_Save(h.H, U(path).c_str(), VARNEL_TT_AUTOMATIC), 0);
  EXPECT_EQ(MutagenApe(path), "ARTIST=jzig TITLE=Retitled");
  EXPECT_NE(Varnel_DeleteTag(h.H, u"Artist", VARNEL_TT_AUTOMATIC), 0);
  ASSERT_EQ(Varnel_Save(h.H, U(path).c_str(), VARNEL_TT_AUTOMATIC), 0);
  EXPECT_EQ(MutagenApe(path), "TITLE=Retitled");
}

// The APEv2 list as a C caller walks it: "name=value" per entry, the value up to its terminator, which
// ValueSize counts exactly; each entry's raw bytes (Varnel_GetTagData) are that value alone.
std::vector<std::string> ApeEntries(VarnelHandle h) {
  std::vector<std::string> entries;
  for (int32_t i = 0; i < Varnel_TagCount(h, VARNEL_TT_APEV2); ++i) {
    VarnelExtTag rec{};
    if (!Varnel_GetTagByIndexEx(h, i, VARNEL_TT_APEV2, &rec)) {
      entries.push_back("<missing>");
      continue;
    }
    const std::u16string value(rec.Value);
    EXPECT_EQ(rec.ValueSize, int32_t(2 * value.size() + 2)) << S(rec.Name);
    EXPECT_EQ(rec.Index, i);
    VarnelTagData data{};
    EXPECT_EQ(Varnel_GetTagData(h, i, VARNEL_TT_APEV2, &data), -1);
    EXPECT_EQ(std::string(static_cast<const char*>(data.Data), size_t(data.DataSize)), S(value)) << i;
    entries.push_back(S(rec.Name) + "=" + S(value));
  }
  return entries;
}

// The format's own APEv2 list gives each value of an item of several as an entry of its own, as the
// merged list does: counted, read by index and by name, each with its own ValueSize; an added value
// of the same key, a changed and a deleted value all go back into the one item on a save.
TEST(ArduneValues, APEv2ListGivesEachValueOfAnItem) {
  TempDir dir;
  const std::string path = CopyFixture(dir, "values/ape_multi.mp3");
  Handle h;
  ASSERT_EQ(h.Load(path), 0);
  EXPECT_EQ(ApeEntries(h.H), (std::vector<std::string>{"Artist=piman", "Artist=jzig", "Title=Two artists"}));
  VarnelExtTag byName{};
  ASSERT_EQ(Varnel_GetTagEx(h.H, u"Artist", VARNEL_TT_APEV2, &byName), -1);
  EXPECT_EQ(S(byName.Value), "piman");
  EXPECT_EQ(byName.ValueSize, 12);
  EXPECT_EQ(byName.Index, 0);
  VarnelExtTag title{};
  ASSERT_EQ(Varnel_GetTagEx(h.H, u"Title", VARNEL_TT_APEV2, &title), -1);
  EXPECT_EQ(title.Index, 2);

  EXPECT_EQ(Varnel_AddTag(h.H, u"ARTIST", u"third", VARNEL_TT_APEV2), 2) << "the item's third value";
  EXPECT_EQ(ApeEntries(h.H),
            (std::vector<std::string>{"Artist=piman", "Artist=jzig", "Artist=third", "Title=Two artists"}));
  ASSERT_EQ(Varnel_SaveEx(h.H, U(path).c_str(), VARNEL_TT_APEV2), 0);
  EXPECT_EQ(MutagenApe(path), "ARTIST=piman|jzig|third TITLE=Two artists");

  const std::string changed = "JZIG";
  VarnelTagData data{u"Artist", changed.data(), int64_t(changed.size()), 1};  // 1: text
  EXPECT_EQ(Varnel_SetTagData(h.H, 1, VARNEL_TT_APEV2, data), -1);
  EXPECT_NE(Varnel_DeleteTagByIndex(h.H, 0, VARNEL_TT_APEV2), 0);
  EXPECT_EQ(ApeEntries(h.H), (std::vector<std::string>{"Artist=JZIG", "Artist=third", "Title=Two artists"}));
  ASSERT_EQ(Varnel_SaveEx(h.H, U(path).c_str(), VARNEL_TT_APEV2), 0);
  EXPECT_EQ(MutagenApe(path), "ARTIST=JZIG|third TITLE=Two artists");

  // A value given another name leaves its item for one of its own.
  VarnelTagData moved{u"Composer", "third", 5, 1};
  EXPECT_EQ(Varnel_SetTagData(h.H, 1, VARNEL_TT_APEV2, moved), -1);
  ASSERT_EQ(Varnel_SaveEx(h.H, U(path).c_str(), VARNEL_TT_APEV2), 0);
  EXPECT_EQ(MutagenApe(path), "ARTIST=JZIG COMPOSER=third TITLE=Two artists");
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

// One-format ID3v2 loads read compressed and unsynchronised frames as the file's automatic load does,
// by name and from memory alike: the title is the text mutagen reads (trimmed, as texts are by
// default), merged and in the ID3v2 object.
class ID3v2LoadedAlone : public ::testing::TestWithParam<const char*> {};

TEST_P(ID3v2LoadedAlone, ReadsTheTitleAsMutagenDoes) {
  const std::string path = Fixture(std::string("id3v2/") + GetParam() + ".mp3");
  const std::string title =
      Output(std::string(SystemPython()) + " -c 'import sys; from mutagen.id3 import ID3; print(ID3(sys.argv[1])[\"TIT2\"].text[0].strip())' " +
             Quote(path));
  ASSERT_FALSE(title.empty());
  const Bytes image = ReadFile(path);
  for (bool memory : {false, true}) {
    Handle h;
    if (memory)
      ASSERT_EQ(Varnel_LoadFromMemory(h.H, image.data(), int64_t(image.size()), VARNEL_TT_ID3V2, -1), 0);
    else
      ASSERT_EQ(Varnel_Load(h.H, U(path).c_str(), VARNEL_TT_ID3V2, -1), 0);
    EXPECT_EQ(h.Get(u"TIT2", VARNEL_TT_ID3V2), title) << (memory ? "from memory" : "by name");
    EXPECT_EQ(h.Get(u"TITLE", VARNEL_TT_AUTOMATIC), title) << (memory ? "from memory" : "by name");
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ID3v2LoadedAlone,
                         ::testing::Values("v23_compressed", "v24_compressed", "v24_frame_unsync", "v23_tag_unsync",
                                           "v22_unsync"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
