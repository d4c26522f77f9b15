// Names that are not regular files: every entry point that takes a file name (loading, saving and
// removing for each format and merged, the tag model, the format query, pictures read from a file
// or written to one) meets a FIFO, a socket, a character and a block device, a folder and a link to
// each. It answers with its error at once, never waits for a writer, and leaves the node as it was:
// same kind, same identity, nothing written beside it. Each call runs in a child process with a generous bound that
// only turns a hang into a failure.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "capi/Ardune.h"
#include "tags/model/Varnel.hpp"
#include "tests/support/TestSupport.hpp"

namespace {

using namespace testsupport;

struct TEntryPoint {
  std::string Name;
  std::function<int32_t(const std::u16string& path)> Call;
  int32_t Refusal;      // the answer that tells the name was refused
  bool RefusalIsExact;  // else any answer but 0 is a refusal
};

// A file of each format, so that a save has a loaded tag of that format to write.
const char* FixtureOf(int32_t type) {
  switch (type) {
    case VARNEL_TT_APEV2: return "ape/cover.ape";
    case VARNEL_TT_FLAC: return "flac/default.flac";
    case VARNEL_TT_ID3V1: return "id3v1/eyed3.mp3";
    case VARNEL_TT_MP4: return "mp4/mutagen.m4a";
    case VARNEL_TT_OPUSVORBIS: return "opus/vorbis.ogg";
    case VARNEL_TT_WAV: return "wav/info.wav";
    case VARNEL_TT_WMA: return "wma/ffmpeg-wmav2.wma";
    default: return "id3v2/ffmpeg_v23.mp3";
  }
}

// A handle holding the tags of the format's fixture with a new title.
VarnelHandle LoadedHandle(int32_t type) {
  const VarnelHandle h = Varnel_Create();
  Varnel_Load(h, U(Fixture(FixtureOf(type))).c_str(), VARNEL_TT_AUTOMATIC, -1);
  Varnel_SetTag(h, u"TITLE", u"Not written", VARNEL_TT_AUTOMATIC);
  return h;
}

template <class TSave>
int32_t SaveWith(int32_t type, const std::u16string& path, TSave save) {
  const VarnelHandle h = LoadedHandle(type);
  const int32_t r = save(h, path.c_str(), type);
  Varnel_Free(h);
  return r;
}

std::vector<TEntryPoint> EntryPoints() {
  std::vector<TEntryPoint> points;
  const auto n = [](const char* what, int32_t type) { return std::string(what) + "(type " + std::to_string(type) + ")"; };
  for (int32_t type = VARNEL_TT_AUTOMATIC; type <= VARNEL_TT_MP4XTRA; ++type)
    points.push_back({n("Varnel_Load", type), [type](const std::u16string& p) {
                        const VarnelHandle h = Varnel_Create();
                        const int32_t r = Varnel_Load(h, p.c_str(), type, -1);
                        Varnel_Free(h);
                        return r;
                      },
                      0, false});
  for (int32_t type = VARNEL_TT_AUTOMATIC; type <= VARNEL_TT_MP4XTRA; ++type) {
    points.push_back({n("Varnel_Save", type), [type](const std::u16string& p) { return SaveWith(type, p, Varnel_Save); }, 0, false});
    points.push_back({n("Varnel_SaveEx", type), [type](const std::u16string& p) { return SaveWith(type, p, Varnel_SaveEx); }, 0, false});
    points.push_back({n("Varnel_RemoveTag", type), [type](const std::u16string& p) { return Varnel_RemoveTag(p.c_str(), type); }, 0, false});
  }
  points.push_back({"Varnel_GetAudioFormat", [](const std::u16string& p) { return Varnel_GetAudioFormat(p.c_str()); }, 0, true});
  // Pictures read from a file name or written to one (the handle holds the fixture's APIC picture).
  const auto withCover = [](const std::function<int32_t(VarnelHandle)>& call) {
    const VarnelHandle h = Varnel_Create();
    Varnel_Load(h, U(Fixture("id3v2/ffmpeg_v23_apic.mp3")).c_str(), VARNEL_TT_AUTOMATIC, -1);
    const int32_t r = Varnel_CoverArtCount(h, VARNEL_TT_ID3V2) == 1 ? call(h) : INT32_MIN + 1;
    Varnel_Free(h);
    return r;
  };
  points.push_back({"Varnel_AddCoverArtFromFileAutomatic", [withCover](const std::u16string& p) {
                      return withCover([&](VarnelHandle h) {
                        return Varnel_AddCoverArtFromFileAutomatic(h, VARNEL_TT_ID3V2, p.c_str(), u"Cover", u"", 3, 0);
                      });
                    },
                    -1, true});
  points.push_back({"Varnel_AddCoverArtFromFile", [withCover](const std::u16string& p) {
                      return withCover([&](VarnelHandle h) { return Varnel_AddCoverArtFromFile(h, VARNEL_TT_ID3V2, p.c_str(), nullptr); });
                    },
                    0, true});
  points.push_back({"Varnel_SetCoverArtFromFile", [withCover](const std::u16string& p) {
                      return withCover([&](VarnelHandle h) {
                        return Varnel_SetCoverArtFromFile(h, VARNEL_TT_ID3V2, 0, p.c_str(), VarnelCoverArt{});
                      });
                    },
                    0, true});
  points.push_back({"Varnel_GetCoverArtToFile", [withCover](const std::u16string& p) {
                      return withCover([&](VarnelHandle h) { return Varnel_GetCoverArtToFile(h, VARNEL_TT_ID3V2, 0, p.c_str()); });
                    },
                    0, true});
  points.push_back({"TTags::LoadFromFile", [](const std::u16string& p) {
                      tags::model::TTags t;
                      return int32_t(t.LoadFromFile(p));
                    },
                    5, true});
  points.push_back({"TTags::SaveToFile(automatic)", [](const std::u16string& p) {
                      tags::model::TTags t;
                      t.SetTag(u"TITLE", u"Not written");
                      return int32_t(t.SaveToFile(p, tags::model::ttAutomatic));
                    },
                    0, false});
  return points;
}

class NotARegularFile : public ::testing::TestWithParam<TNodeCase> {};

TEST_P(NotARegularFile, EveryEntryPointRefusesItAtOnceAndLeavesIt) {
  const TNodeCase& c = GetParam();
  const bool device = c.Kind == TNodeKind::CharDevice || c.Kind == TNodeKind::BlockDevice;
  if (device && ::geteuid() != 0) GTEST_SKIP() << "making device nodes needs the superuser";
  for (const TEntryPoint& point : EntryPoints()) {
    SCOPED_TRACE(point.Name);
    TempDir dir;
    const std::string path = MakeNodeCase(dir.Path(), "song.mp3", c);
    ASSERT_FALSE(path.empty()) << "the node could not be made";
    const auto before = NodeIdOf(path);
    const std::vector<std::string> entries = dir.List();
    const std::optional<int32_t> answer = RunInChildWithin([&] { return point.Call(U(path)); });
    if (!answer) {
      ADD_FAILURE() << "no answer: the call blocked or crashed";
      continue;
    }
    if (point.RefusalIsExact) {
      EXPECT_EQ(*answer, point.Refusal);
    } else {
      EXPECT_NE(*answer, 0) << "answered success";
    }
    EXPECT_EQ(NodeIdOf(path), before) << "the node was replaced";
    EXPECT_EQ(dir.List(), entries) << "something was left beside the node";
    if (c.Kind == TNodeKind::Folder) {
      EXPECT_TRUE(std::filesystem::is_empty(path)) << "something was written into the folder";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, NotARegularFile, ::testing::ValuesIn(NodeCases()),
                         [](const ::testing::TestParamInfo<TNodeCase>& info) { return std::string(info.param.Name); });

}  // namespace
