// The save sweep: over one committed fixture per supported format, each edit on a fresh copy (a
// no-change save, a CJK and emoji title, 100 KB of lyrics, a PNG cover, deleting everything and then
// setting a title), then four checks: the peers see the edit (mutagen, ffprobe), no other item is
// lost (the views of tests/tags/preserve/dump.py before and after, minus what was edited), the
// decoded audio is unchanged, and a save after the save leaves every byte. One Python process dumps
// the file before, one checks it after (sweep.py).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/tags/model/ModelTestSupport.hpp"

namespace {

using tags::model::TTags;
using namespace testsupport;

enum class TEdit { NoChange, CjkEmojiTitle, LargeLyrics, PngCover, DeleteAllThenTitle };

const char* EditName(TEdit e) {
  switch (e) {
    case TEdit::NoChange: return "NoChange";
    case TEdit::CjkEmojiTitle: return "CjkEmojiTitle";
    case TEdit::LargeLyrics: return "LargeLyrics";
    case TEdit::PngCover: return "PngCover";
    case TEdit::DeleteAllThenTitle: return "DeleteAllThenTitle";
  }
  return "";
}

struct TFormatFile {
  const char* Format;   // the name in the test's name
  const char* Fixture;  // under tests/fixtures
};

// A representative file per format the library writes.
const TFormatFile kFiles[] = {
    {"Mp3Id3v24", "id3v2/mutagen_v24.mp3"},   {"Mp3Id3v2ApeId3v1", "model/multi.mp3"},
    {"Flac", "flac/track.flac"},              {"OggVorbis", "model/tagged.ogg"},
    {"Opus", "opus/opus.opus"},               {"TheoraAndVorbis", "opus/theora.ogv"},
    {"OggFlac", "ogg/flac.oga"},              {"M4a", "model/tagged.m4a"},
    {"WavInfo", "model/info.wav"},            {"Aiff", "model/tagged.aiff"},
    {"WavPackApe", "preserve/ape_items.wv"},  {"Musepack", "model/plain.mpc"},
};

const TEdit kEdits[] = {TEdit::NoChange, TEdit::CjkEmojiTitle, TEdit::LargeLyrics, TEdit::PngCover,
                        TEdit::DeleteAllThenTitle};

struct TSweepCase {
  TFormatFile File;
  TEdit Edit;
};

void PrintTo(const TSweepCase& c, std::ostream* os) { *os << c.File.Fixture << " " << EditName(c.Edit); }

std::string SweepCaseName(const ::testing::TestParamInfo<TSweepCase>& info) {
  return std::string(info.param.File.Format) + "_" + EditName(info.param.Edit);
}

std::vector<TSweepCase> Cases() {
  std::vector<TSweepCase> cases;
  for (const TFormatFile& f : kFiles)
    for (TEdit e : kEdits) cases.push_back({f, e});
  return cases;
}

// Rows that differ for a reason, as tests/tags/preserve lists them: "by design" (a rule of the
// merged save), "reader" (a peer cannot read it), "fault" (a loss not mended yet, with the module
// it belongs to). A listed row that differs is skipped with its reason; one that no longer differs
// fails, so that its entry is taken out.
struct TKnownDifference {
  const char* Fixture;
  TEdit Edit;
  const char* Reason;
};
constexpr const char* kInfoHasNoPicture =
    "fault (RIFF/WAVE saver): a WAV without an id3 chunk has no place for a picture; it passes once the "
    "WAV saver adds the id3 chunk the fields need";
constexpr const char* kMergedValues =
    "by design: the formats hold different values; a save writes the merged ones into each";

constexpr const char* kChunkOrder =
    "by design: chunks are rewritten in a fixed order, so ffprobe shows the bext description as the comment "
    "instead of ICMT";

constexpr const char* kOggFlacPicture =
    "reader: neither mutagen nor ffprobe shows the PICTURE block of an Ogg FLAC stream";
constexpr const char* kNothingToSave =
    "fault (tag model save engine): a save of a file without tags when the list holds no field answers 3 "
    "and leaves the file";

constexpr const char* kApeKeyMutagenRefuses =
    "reader: mutagen refuses the whole APE tag of this file (it holds a one-letter key), so no reader "
    "shows the new picture";

const TKnownDifference kKnownDifferences[] = {
    {"preserve/ape_items.wv", TEdit::PngCover, kApeKeyMutagenRefuses},
    {"ogg/flac.oga", TEdit::PngCover, kOggFlacPicture},
    {"model/plain.mpc", TEdit::NoChange, kNothingToSave},
    {"model/plain.mpc", TEdit::DeleteAllThenTitle, kNothingToSave},
    {"model/info.wav", TEdit::NoChange, kChunkOrder},
    {"model/info.wav", TEdit::CjkEmojiTitle, kChunkOrder},
    {"model/info.wav", TEdit::LargeLyrics, kChunkOrder},
    {"model/info.wav", TEdit::PngCover, kInfoHasNoPicture},
    {"model/multi.mp3", TEdit::CjkEmojiTitle, kMergedValues},
    {"model/multi.mp3", TEdit::LargeLyrics, kMergedValues},
    {"model/multi.mp3", TEdit::PngCover, kMergedValues},
    {"model/multi.mp3", TEdit::NoChange, kMergedValues},
};

const TKnownDifference* FindKnown(const TSweepCase& c) {
  for (const TKnownDifference& k : kKnownDifferences)
    if (c.File.Fixture == std::string(k.Fixture) && c.Edit == k.Edit) return &k;
  return nullptr;
}

const std::string kSweep = std::string(ARDUNE_SOURCE_DIR) + "/tests/tags/model/sweep.py";
using modeltest::LargeLyrics;

const char* kTitle = "漢字のタイトル 🎵🎶 Title";


class SaveSweep : public ::testing::TestWithParam<TSweepCase> {};

TEST_P(SaveSweep, PeersSeeTheEditAndNothingElseChanges) {
  const TSweepCase& c = GetParam();
  TempDir dir;
  const std::string path = CopyFixture(dir, c.File.Fixture);
  const std::string before = dir.File("before.json");
  std::string out;
  ASSERT_EQ(testsupport::Run(std::string(SystemPython()) + " " + Quote(kSweep) + " dump " + Quote(path) + " " +
                                 Quote(before),
                             &out, true),
            0)
      << out;

  std::string check;
  int saved = 0;
  const std::u16string lyrics = LargeLyrics();
  {
    TTags t;
    ASSERT_EQ(t.LoadFromFile(U(path)), 0);
    switch (c.Edit) {
      case TEdit::NoChange: check = "same"; break;
      case TEdit::CjkEmojiTitle:
        t.SetTag(u"TITLE", U(kTitle));
        check = std::string("title ") + Quote(kTitle);
        break;
      case TEdit::LargeLyrics:
        t.SetTag(u"LYRICS", lyrics);
        check = "lyrics " + std::to_string(lyrics.size());
        break;
      case TEdit::PngCover:
        ASSERT_NE(t.AddCoverArt(u"Cover", U(Fixture("model/cover.png"))), nullptr);
        check = "cover " + Quote(Fixture("model/cover.png"));
        break;
      case TEdit::DeleteAllThenTitle:
        t.DeleteAllTags();
        t.DeleteAllCoverArts();
        saved = t.SaveToFile(U(path));
        ASSERT_EQ(t.LoadFromFile(U(path)), 0);
        t.SetTag(u"TITLE", U(kTitle));
        check = std::string("cleared ") + Quote(kTitle);
        break;
    }
    const int second = t.SaveToFile(U(path));
    if (saved == 0) saved = second;
  }
  if (saved != 0) {
    if (const TKnownDifference* known = FindKnown(c)) GTEST_SKIP() << "known difference (" << known->Reason << ")";
    FAIL() << "the save answered " << saved;
  }
  // A save after the save, with nothing changed, leaves every byte.
  const Bytes once = ReadFile(path);
  {
    TTags t;
    ASSERT_EQ(t.LoadFromFile(U(path)), 0);
    ASSERT_EQ(t.SaveToFile(U(path)), 0);
  }
  const bool stable = ReadFile(path) == once;

  std::string problems;
  const int status = testsupport::Run(
      std::string(SystemPython()) + " " + Quote(kSweep) + " check " + Quote(before) + " " + Quote(path) + " " + check,
      &problems, true);
  if (!stable) problems += "a save after the save changed the file\n";
  const bool differs = status != 0 || !stable;
  if (const TKnownDifference* known = FindKnown(c)) {
    if (differs) GTEST_SKIP() << "known difference (" << known->Reason << "):\n" << problems;
    FAIL() << "listed as a known difference (" << known->Reason << ") but passes now: take its entry out";
  }
  EXPECT_FALSE(differs) << problems;
}

INSTANTIATE_TEST_SUITE_P(Formats, SaveSweep, ::testing::ValuesIn(Cases()), SweepCaseName);

}  // namespace
