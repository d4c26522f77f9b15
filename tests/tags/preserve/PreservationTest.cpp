// A save keeps what the user did not change. For every audio fixture we hold, a copy is loaded, one
// field is changed (the title) or deleted (the artist, the track number) and the copy is saved: through
// the merged save (`SaveToFile` automatic) and through each single-format save that applies to the
// file. mutagen, ffprobe and the raw block readers of dump.py then read the file before and after;
// only the changed field may differ, pictures byte for byte, the audio stream and its decoded MD5 the
// same. The readers run as separate processes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tags/model/Varnel.hpp"
#include "tests/support/TestSupport.hpp"

namespace {

using tags::model::TTags;
using tags::model::TTagType;
using namespace testsupport;
namespace fs = std::filesystem;

constexpr const char* kNewTitle = "Preserved Title";

// What a case does to the file.
enum class TAction { SetTitle, DeleteArtist, DeleteTrack };

struct PreserveCase {
  std::string Fixture;  // under tests/fixtures
  std::string Mode;     // "merged", a single format's name, "delete_artist" or "delete_track"
  TTagType Type;        // the save
  TAction Action;
};

void PrintTo(const PreserveCase& c, std::ostream* os) { *os << c.Fixture << " (" << c.Mode << ")"; }

// Known losses that are being mended on other branches: each entry is fixture x mode x reason. A case
// listed here that loses items is skipped with its reason; one that no longer loses anything fails,
// so that its entry is taken out.
struct ExpectedLoss {
  const char* Fixture;
  const char* Mode;
  const char* Reason;
};
const ExpectedLoss kExpectedLosses[] = {
    {"", "", ""},
};

const ExpectedLoss* FindExpectedLoss(const PreserveCase& c) {
  for (const ExpectedLoss& e : kExpectedLosses)
    if (c.Fixture == e.Fixture && c.Mode == e.Mode) return &e;
  return nullptr;
}

// ---- the table ----------------------------------------------------------------------------------

// Audio files by extension; the fixture folders of pictures, list views and shell views hold none
// that the tag library writes.
bool IsAudioFixture(const fs::path& p) {
  static const char* const kExtensions[] = {".mp3", ".mp2", ".wav", ".aif", ".aiff", ".aifc", ".flac", ".oga",
                                            ".ogg", ".opus", ".ogv", ".spx", ".m4a", ".m4b", ".mp4", ".wma",
                                            ".asf", ".wv", ".mpc", ".ape", ".ofr", ".dsf", ".dff", ".tta"};
  std::string ext = p.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char ch) { return char(tolower(ch)); });
  return std::find(std::begin(kExtensions), std::end(kExtensions), ext) != std::end(kExtensions);
}

struct TSingleSave {
  const char* Mode;
  TTagType Type;
  bool (*Loaded)(const TTags&);
};
const TSingleSave kSingleSaves[] = {
    {"APEv2", tags::model::ttAPEv2, [](const TTags& t) { return t.APEv2Tag->Loaded; }},
    {"Flac", tags::model::ttFlac, [](const TTags& t) { return t.FlacTag->Loaded; }},
    {"ID3v1", tags::model::ttID3v1, [](const TTags& t) { return t.ID3v1Tag->Loaded; }},
    {"ID3v2", tags::model::ttID3v2, [](const TTags& t) { return t.ID3v2Tag->Loaded; }},
    {"MP4", tags::model::ttMP4, [](const TTags& t) { return t.MP4Tag->Loaded(); }},
    {"Ogg", tags::model::ttOpusVorbis, [](const TTags& t) { return t.OggVorbisAndOpusTag->Loaded; }},
    {"WAV", tags::model::ttWAV, [](const TTags& t) { return t.WAVTag->Loaded; }},
    {"WMA", tags::model::ttWMA, [](const TTags& t) { return t.WMATag->Loaded; }},
};

// Every audio fixture x the merged save, each single-format save of a tag the file holds, and the
// deletion of the artist and of the track number where the file has them.
std::vector<PreserveCase> Cases() {
  std::vector<PreserveCase> cases;
  std::vector<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(ARDUNE_FIXTURES_DIR))
    if (e.is_regular_file() && IsAudioFixture(e.path()))
      files.push_back(fs::relative(e.path(), ARDUNE_FIXTURES_DIR).string());
  std::sort(files.begin(), files.end());
  for (const std::string& f : files) {
    TTags t;
    if (t.LoadFromFile(U(Fixture(f))) != 0) continue;
    cases.push_back({f, "merged", tags::model::ttAutomatic, TAction::SetTitle});
    for (const TSingleSave& s : kSingleSaves)
      if (s.Loaded(t)) cases.push_back({f, s.Mode, s.Type, TAction::SetTitle});
    if (t.Exists(u"ARTIST") >= 0) cases.push_back({f, "delete_artist", tags::model::ttAutomatic, TAction::DeleteArtist});
    if (t.Exists(u"TRACKNUMBER") >= 0)
      cases.push_back({f, "delete_track", tags::model::ttAutomatic, TAction::DeleteTrack});
  }
  return cases;
}

std::string CaseName(const ::testing::TestParamInfo<PreserveCase>& info) {
  std::string name = info.param.Fixture + "__" + info.param.Mode;
  for (char& ch : name)
    if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
}

// ---- the check ----------------------------------------------------------------------------------

const std::string kDump = std::string(ARDUNE_SOURCE_DIR) + "/tests/tags/preserve/dump.py";

// Runs dump.py with these (quoted) arguments; its exit status, `output` gets what it printed.
int RunDump(const std::string& args, std::string& output) {
  return testsupport::Run(std::string(SystemPython()) + " " + Quote(kDump) + " " + args, &output, true);
}

void DumpFile(const std::string& path, const std::string& json) {
  std::string out;
  ASSERT_EQ(RunDump("dump " + Quote(path) + " " + Quote(json), out), 0) << out;
}

class Preservation : public ::testing::TestWithParam<PreserveCase> {};

TEST_P(Preservation, OnlyTheChangedFieldDiffers) {
  const PreserveCase& c = GetParam();
  TempDir dir;
  const std::string path = CopyFixture(dir, c.Fixture);
  ASSERT_NO_FATAL_FAILURE(DumpFile(path, dir.File("before.json")));

  TTags t;
  ASSERT_EQ(t.LoadFromFile(U(path)), 0);
  std::string compareArgs;
  switch (c.Action) {
    case TAction::SetTitle:
      t.SetTag(u"TITLE", U(kNewTitle));
      compareArgs = std::string("title ") + Quote(kNewTitle);
      break;
    case TAction::DeleteArtist:
      while (t.Delete(u"ARTIST")) {}
      compareArgs = "delete artist";
      break;
    case TAction::DeleteTrack:
      while (t.Delete(u"TRACKNUMBER")) {}
      compareArgs = "delete track";
      break;
  }
  ASSERT_EQ(t.SaveToFile(U(path), c.Type), 0);

  ASSERT_NO_FATAL_FAILURE(DumpFile(path, dir.File("after.json")));
  if (const char* keep = getenv("PRESERVE_KEEP")) fs::copy_file(path, std::string(keep) + "/" + CaseName({c, 0}), fs::copy_options::overwrite_existing);
  std::string differences;
  const int status =
      RunDump("compare " + Quote(dir.File("before.json")) + " " + Quote(dir.File("after.json")) + " " + compareArgs,
              differences);
  if (const ExpectedLoss* known = FindExpectedLoss(c)) {
    if (status != 0) GTEST_SKIP() << "known loss (" << known->Reason << "):\n" << differences;
    FAIL() << "listed as a known loss (" << known->Reason << ") but keeps everything now: take its entry out\n"
           << differences;
  }
  EXPECT_EQ(status, 0) << differences;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Preservation, ::testing::ValuesIn(Cases()), CaseName);

}  // namespace
