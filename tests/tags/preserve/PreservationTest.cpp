// A save keeps what the user did not change. For every audio fixture we hold, a copy is loaded, one
// field is changed (the title) or deleted (the artist, the track number) and the copy is saved: through
// the merged save (`SaveToFile` automatic) and through each single-format save that applies to the
// file. mutagen, ffprobe and the raw block readers of dump.py then read the file before and after;
// only the changed field may differ, pictures byte for byte, the audio stream and its decoded MD5 the
// same. The readers run as separate processes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string_view>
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

// Known differences, each entry fixture x mode x reason: "by design" (the save follows a rule of the
// merged model or of the format), "reader" (a peer reader cannot read the file before the save) or
// "damaged" (a file the save rightly refuses). A loss found in a save gets an entry here only until it
// is mended, with the module it belongs to. A listed case that differs is skipped with its reason; one
// that no longer differs fails, so that its entry is taken out.
struct ExpectedLoss {
  const char* Fixture;
  const char* Mode;
  const char* Reason;
};
constexpr const char* kFlacLeadingId3 =
    "by design: the leading ID3v2 tag and the FLAC comments hold different titles and pictures; a save "
    "writes the merged ones (the FLAC title, the FLAC pictures) into the ID3v2 tag as well";
constexpr const char* kDamagedTag =
    "damaged tag: the save refuses (8) and keeps the file";
constexpr const char* kV22Picture =
    "reader: ffprobe cannot read the picture of the unsynchronised v2.2 tag before the save";
constexpr const char* kStreamInfoOnly =
    "by design: the FLAC save refuses a file whose only metadata block is STREAMINFO (0xFFFF) and leaves "
    "it as it was";
constexpr const char* kTwoCommentBlocks =
    "by design: only the first comment block is the tag, and the save leaves the stale second one out "
    "(mutagen refuses a file with two); ffprobe had read the items of both";
constexpr const char* kLyrics3Title =
    "by design: the merged save creates an ID3v2 tag from the Lyrics3 title, longer than the ID3v1 one";
constexpr const char* kHeaderFlagsInFooter =
    "reader: mutagen and ffprobe read no APE tag whose footer carries the header's flags; the save writes "
    "the footer's own flags, so the items that were there all along appear";
constexpr const char* kMergedValues =
    "by design: the formats hold different values; a save writes the merged ones into each";
constexpr const char* kApev1Title =
    "by design: the merged save writes the APE title into the ID3v1 block";
constexpr const char* kChunkOrder =
    "by design: chunks are rewritten in a fixed order, so ffprobe shows the bext description as the comment "
    "instead of ICMT";
constexpr const char* kCutLastChunk =
    "reader: the file's last chunk is cut short by its end; the peers read less of it (or nothing) before "
    "the save, which closes the cut chunk where the file ends, so what they read afterwards differs";
constexpr const char* kBroadcastTxxx =
    "by design: an ID3v2 save writes every field without a frame of its own as a TXXX frame, and the saving "
    "rule makes no exception for the bext and cart pseudo-fields (their chunks stay as they were); in "
    "chunks.wav the INFO title then takes the ID3v2 one";
constexpr const char* kWideDataAtoms =
    "reader: mutagen and ffprobe cannot read the title and covers held in 64-bit-size data atoms before the "
    "save, which writes them in the 32-bit form; afterwards they read them";
constexpr const char* kMovedItemList =
    "reader: mutagen reads the items of the first udta's versioned meta only: not those of a meta without "
    "version and flags, of a meta directly in the moov, of a udta of the track or of a udta behind one that "
    "holds an ID3v2 meta alone or a location alone, or behind a QuickTime mdta meta, nor a second udta or "
    "item list, before the save, which writes them into the moov's first udta; afterwards it reads them";
constexpr const char* kStackedId3v2 =
    "by design: a save rewrites the first of two ID3v2 tags in a row and leaves the older one behind it "
    "(only a removal takes both); ffprobe reads the older tag's artist once the first one has none";
constexpr const char* kMergedIntoLeadingId3v2 =
    "by design: an automatic save writes the merged fields into every tag the file holds, so the ID3v2 "
    "tag in front of a FLAC stream takes the title of its Vorbis comment, which the merge prefers";
constexpr const char* kTwoInfoChunks =
    "by design: two LIST INFO chunks become one, where an earlier item wins; ffprobe showed the later one";

const ExpectedLoss kExpectedLosses[] = {
    {"ape/apev1.ape", "delete_artist", kApev1Title},
    {"ape/id3v1.ape", "delete_artist", kApev1Title},
    {"ape/lyrics3.ape", "delete_artist", kApev1Title},
    {"flac/id3v2.flac", "ID3v2", kMergedValues},
    {"flac/id3v2.flac", "delete_artist", kMergedValues},
    {"flac/id3v2.flac", "merged", kMergedValues},
    {"flac/streaminfo_only.flac", "Flac", kStreamInfoOnly},
    {"flac/streaminfo_only.flac", "merged", kStreamInfoOnly},
    {"flac/two_comments.flac", "Flac", kTwoCommentBlocks},
    {"flac/two_comments.flac", "delete_artist", kTwoCommentBlocks},
    {"flac/two_comments.flac", "merged", kTwoCommentBlocks},
    {"guard/tagged.mp3", "APEv2", kMergedValues},
    {"guard/tagged.mp3", "delete_artist", kMergedValues},
    {"guard/tagged.mp3", "delete_track", kMergedValues},
    {"guard/tagged.mp3", "merged", kMergedValues},
    {"guard/two.mp3", "APEv2", kMergedValues},
    {"guard/two.mp3", "delete_artist", kMergedValues},
    {"guard/two.mp3", "merged", kMergedValues},
    {"id3v1/lyrics3.mp3", "delete_artist", kLyrics3Title},
    {"id3v1/lyrics3.mp3", "delete_track", kLyrics3Title},
    {"id3v2/damaged_tag_size.mp3", "ID3v2", kDamagedTag},
    {"id3v2/damaged_tag_size.mp3", "merged", kDamagedTag},
    {"id3v2/v22_unsync.mp3", "ID3v2", kV22Picture},
    {"id3v2/v22_unsync.mp3", "delete_artist", kV22Picture},
    {"id3v2/v22_unsync.mp3", "merged", kV22Picture},
    {"killpoint/three.mp3", "ID3v2", kMergedValues},
    {"killpoint/three.mp3", "delete_artist", kMergedValues},
    {"killpoint/three.mp3", "merged", kMergedValues},
    {"merged/apev2_lyrics3v2.mp3", "ID3v1", kMergedValues},
    {"merged/apev2_lyrics3v2.mp3", "ID3v2", kMergedValues},
    {"merged/apev2_lyrics3v2.mp3", "delete_artist", kMergedValues},
    {"merged/apev2_lyrics3v2.mp3", "delete_track", kMergedValues},
    {"merged/apev2_lyrics3v2.mp3", "merged", kMergedValues},
    {"model/bext.wav", "ID3v2", kBroadcastTxxx},
    {"model/info.wav", "ID3v2", kBroadcastTxxx},
    {"model/info.wav", "WAV", kChunkOrder},
    {"model/info.wav", "delete_artist", kChunkOrder},
    {"model/info.wav", "merged", kChunkOrder},
    {"model/multi.mp3", "APEv2", kMergedValues},
    {"model/multi.mp3", "ID3v1", kMergedValues},
    {"model/multi.mp3", "delete_artist", kMergedValues},
    {"model/multi.mp3", "delete_track", kMergedValues},
    {"model/multi.mp3", "merged", kMergedValues},
    {"model/pictures.flac", "ID3v2", kFlacLeadingId3},
    {"model/pictures.flac", "delete_artist", kFlacLeadingId3},
    {"model/pictures.flac", "delete_track", kFlacLeadingId3},
    {"model/pictures.flac", "merged", kFlacLeadingId3},
    {"mp4/meta-no-version.m4a", "MP4", kMovedItemList},
    {"mp4/meta-no-version.m4a", "delete_artist", kMovedItemList},
    {"mp4/meta-no-version.m4a", "merged", kMovedItemList},
    {"mp4/moov-meta-ilst.m4a", "MP4", kMovedItemList},
    {"mp4/moov-meta-ilst.m4a", "delete_artist", kMovedItemList},
    {"mp4/moov-meta-ilst.m4a", "merged", kMovedItemList},
    {"mp4/trak-udta-ilst.m4a", "MP4", kMovedItemList},
    {"mp4/trak-udta-ilst.m4a", "merged", kMovedItemList},
    {"mp4/udta-id32-first-udta.m4a", "MP4", kMovedItemList},
    {"mp4/udta-id32-first-udta.m4a", "delete_artist", kMovedItemList},
    {"mp4/udta-id32-first-udta.m4a", "merged", kMovedItemList},
    {"mp4/udta-id32-meta.m4a", "MP4", kMovedItemList},
    {"mp4/udta-id32-meta.m4a", "delete_artist", kMovedItemList},
    {"mp4/udta-id32-meta.m4a", "merged", kMovedItemList},
    {"mp4/udta-location-first.m4a", "MP4", kMovedItemList},
    {"mp4/udta-location-first.m4a", "delete_artist", kMovedItemList},
    {"mp4/udta-location-first.m4a", "merged", kMovedItemList},
    {"mp4/udta-qt-meta-first.m4a", "MP4", kMovedItemList},
    {"mp4/udta-qt-meta-first.m4a", "delete_artist", kMovedItemList},
    {"mp4/udta-qt-meta-first.m4a", "merged", kMovedItemList},
    {"mp4/udta-two-ilst.m4a", "MP4", kMovedItemList},
    {"mp4/udta-two-ilst.m4a", "delete_artist", kMovedItemList},
    {"mp4/udta-two-ilst.m4a", "merged", kMovedItemList},
    {"mp4/data64.m4a", "MP4", kWideDataAtoms},
    {"mp4/data64.m4a", "merged", kWideDataAtoms},
    {"opus/id3v1.ogg", "ID3v1", kMergedValues},
    {"opus/id3v1.ogg", "delete_artist", kMergedValues},
    {"opus/id3v1.ogg", "merged", kMergedValues},
    {"preserve/chunks.wav", "ID3v2", kBroadcastTxxx},
    {"preserve/chunks.wav", "delete_artist", kBroadcastTxxx},
    {"preserve/chunks.wav", "merged", kBroadcastTxxx},
    {"removal/stacked.mp3", "delete_artist", kStackedId3v2},
    {"removal/stacked.flac", "delete_artist", kMergedIntoLeadingId3v2},
    {"truncated/aiff_id3_cut.aiff", "ID3v2", kCutLastChunk},
    {"truncated/aiff_id3_cut.aiff", "delete_artist", kCutLastChunk},
    {"truncated/aiff_id3_cut.aiff", "merged", kCutLastChunk},
    {"truncated/aiff_ssnd_cut.aiff", "ID3v2", kCutLastChunk},
    {"truncated/aiff_ssnd_cut.aiff", "merged", kCutLastChunk},
    {"truncated/rf64_data_cut.wav", "ID3v2", kCutLastChunk},
    {"truncated/rf64_data_cut.wav", "WAV", kCutLastChunk},
    {"truncated/rf64_data_cut.wav", "merged", kCutLastChunk},
    {"truncated/wav_data_cut.wav", "ID3v2", kCutLastChunk},
    {"truncated/wav_data_cut.wav", "WAV", kCutLastChunk},
    {"truncated/wav_data_cut.wav", "delete_artist", kCutLastChunk},
    {"truncated/wav_data_cut.wav", "merged", kCutLastChunk},
    {"truncated/wav_id3_cut.wav", "ID3v2", kCutLastChunk},
    {"truncated/wav_id3_cut.wav", "WAV", kCutLastChunk},
    {"truncated/wav_id3_cut.wav", "delete_artist", kCutLastChunk},
    {"truncated/wav_id3_cut.wav", "merged", kCutLastChunk},
    {"truncated/wav_info_cut.wav", "ID3v2", kCutLastChunk},
    {"wav/bext.wav", "ID3v2", kBroadcastTxxx},
    {"wav/cart.wav", "ID3v2", kBroadcastTxxx},
    {"wav/two_info.wav", "delete_artist", kTwoInfoChunks},
    {"wavpack/footer_flags.wv", "APEv2", kHeaderFlagsInFooter},
    {"wavpack/footer_flags.wv", "delete_artist", kHeaderFlagsInFooter},
    {"wavpack/footer_flags.wv", "merged", kHeaderFlagsInFooter},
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

// A case of the table from its fixture and mode.
PreserveCase MakeCase(const std::string& fixture, const std::string& mode) {
  if (mode == "delete_artist") return {fixture, mode, tags::model::ttAutomatic, TAction::DeleteArtist};
  if (mode == "delete_track") return {fixture, mode, tags::model::ttAutomatic, TAction::DeleteTrack};
  for (const TSingleSave& s : kSingleSaves)
    if (mode == s.Mode) return {fixture, mode, s.Type, TAction::SetTitle};
  return {fixture, mode, tags::model::ttAutomatic, TAction::SetTitle};
}

// Every audio fixture x the merged save, each single-format save of a tag the file holds or its name
// calls for, and the deletion of the artist and of the track number where the file has them.
std::vector<PreserveCase> ListCases(const std::vector<std::string>& files) {
  std::vector<PreserveCase> cases;
  for (const std::string& f : files) {
    TTags t;
    if (t.LoadFromFile(U(Fixture(f))) != 0) continue;
    cases.push_back(MakeCase(f, "merged"));
    const uint16_t named = tags::model::TagTypeFromFileName(U(f));
    for (const TSingleSave& s : kSingleSaves)
      if (s.Loaded(t) || (named & (1u << s.Type))) cases.push_back(MakeCase(f, s.Mode));
    if (t.Exists(u"ARTIST") >= 0) cases.push_back(MakeCase(f, "delete_artist"));
    if (t.Exists(u"TRACKNUMBER") >= 0) cases.push_back(MakeCase(f, "delete_track"));
  }
  return cases;
}

std::filesystem::file_time_type::rep WriteTime(const fs::path& p) {
  std::error_code ec;
  return fs::last_write_time(p, ec).time_since_epoch().count();
}

// Listing the cases loads every audio fixture (about a second in the sanitizer build), and ctest
// starts this program once for each case. So the table is kept under the temporary folder, named
// by all it depends on: this program's build and every fixture's name, size and time. The cases
// that follow read it back; a fixture or a build that changes gives a new name.
std::vector<PreserveCase> Cases() {
  std::vector<std::string> files;
  std::string key = std::to_string(fs::file_size("/proc/self/exe")) + " " +
                    std::to_string(WriteTime("/proc/self/exe")) + "\n";
  for (const auto& e : fs::recursive_directory_iterator(ARDUNE_FIXTURES_DIR))
    // Files of a few bytes are the detection tests' stubs: a header and no audio. The formats
    // without a writer are refused whole (tests/capi/UnsupportedFormatsTest.cpp checks that).
    if (e.is_regular_file() && IsAudioFixture(e.path()) && e.file_size() >= 64 &&
        fs::relative(e.path(), ARDUNE_FIXTURES_DIR).begin()->string() != "unsupported")
      files.push_back(fs::relative(e.path(), ARDUNE_FIXTURES_DIR).string());
  std::sort(files.begin(), files.end());
  for (const std::string& f : files)
    key += f + " " + std::to_string(fs::file_size(Fixture(f))) + " " + std::to_string(WriteTime(Fixture(f))) + "\n";

  const fs::path cache = fs::temp_directory_path() / ("ardune-preserve-" + std::to_string(::getuid()));
  const fs::path kept = cache / ("cases-" + std::to_string(std::hash<std::string>()(key)) + ".txt");
  {
    // The table as it was kept: the key, one "fixture<TAB>mode" line a case, and "<TAB>count" last,
    // so that a table cut short is never taken.
    std::ifstream in(kept);
    std::string keptKey, line;
    for (std::string keyLine; in && keptKey.size() < key.size() && std::getline(in, keyLine);) keptKey += keyLine + "\n";
    if (in && keptKey == key) {
      std::vector<PreserveCase> cases;
      while (std::getline(in, line)) {
        const size_t tab = line.find('\t');
        if (tab == std::string::npos) break;
        if (tab == 0) {
          if (line.substr(1) == std::to_string(cases.size()) && !cases.empty()) return cases;
          break;
        }
        cases.push_back(MakeCase(line.substr(0, tab), line.substr(tab + 1)));
      }
    }
  }
  std::vector<PreserveCase> cases = ListCases(files);
  std::error_code ec;
  fs::create_directories(cache, ec);
  // Written beside and renamed, so that a program starting meanwhile never reads half a table.
  const fs::path part = kept.string() + "." + std::to_string(::getpid());
  {
    std::ofstream out(part);
    out << key;
    for (const PreserveCase& c : cases) out << c.Fixture << '\t' << c.Mode << '\n';
    out << '\t' << cases.size() << '\n';
  }
  fs::rename(part, kept, ec);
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

// What the readers see in a file depends only on its bytes and on dump.py, so a view is kept under
// the temporary folder, named by a hash of both: the modes of one fixture share the view before the
// save, and saves that write the same bytes (the merged save and the one format's save of a file
// with one tag, say) share the view after it.
fs::path KeptDump(const std::string& path) {
  Bytes key = ReadFile(path);
  const Bytes script = ReadFile(kDump);
  key.insert(key.end(), script.begin(), script.end());
  const size_t hash =
      std::hash<std::string_view>()(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
  const fs::path cache = fs::temp_directory_path() / ("ardune-preserve-" + std::to_string(::getuid()));
  std::error_code ec;
  fs::create_directories(cache, ec);
  return cache / (std::to_string(key.size()) + "-" + std::to_string(hash) + ".json");
}

// Keeps a view just made. It is written beside and renamed, so that cases running at the same time
// never read half a file.
void Keep(const std::string& made, const fs::path& kept) {
  std::error_code ec;
  const fs::path part = kept.string() + "." + std::to_string(::getpid());
  if (fs::copy_file(made, part, fs::copy_options::overwrite_existing, ec)) fs::rename(part, kept, ec);
}

void DumpBefore(const std::string& path, const std::string& json) {
  const fs::path kept = KeptDump(path);
  std::error_code ec;
  if (fs::copy_file(kept, json, fs::copy_options::overwrite_existing, ec)) return;
  ASSERT_NO_FATAL_FAILURE(DumpFile(path, json));
  Keep(json, kept);
}

// Compares the views of the file before and after the save (one reader process): `differences`
// gets what differs, the answer is 0 when nothing but the change does.
int CompareAfter(const std::string& before, const std::string& path, const std::string& compareArgs,
                 const std::string& scratch, std::string& differences) {
  const fs::path kept = KeptDump(path);
  if (fs::exists(kept)) return RunDump("compare " + Quote(before) + " " + Quote(kept.string()) + " " + compareArgs, differences);
  const int status = RunDump("check " + Quote(before) + " " + Quote(path) + " " + compareArgs + " " + Quote(scratch), differences);
  if (fs::exists(scratch)) Keep(scratch, kept);
  return status;
}

class Preservation : public ::testing::TestWithParam<PreserveCase> {};

TEST_P(Preservation, OnlyTheChangedFieldDiffers) {
  const PreserveCase& c = GetParam();
  TempDir dir;
  const std::string path = CopyFixture(dir, c.Fixture);
  ASSERT_NO_FATAL_FAILURE(DumpBefore(path, dir.File("before.json")));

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
  const Bytes original = ReadFile(path);
  const int saved = t.SaveToFile(U(path), c.Type);

  std::string differences;
  int status = 1;
  if (saved != 0) {
    // A save that fails leaves the file as it was; it still has not saved the change.
    EXPECT_TRUE(ReadFile(path) == original) << "a failed save changed the file";
    differences = "the save answered " + std::to_string(saved);
  } else {
    status = CompareAfter(dir.File("before.json"), path, compareArgs, dir.File("after.json"), differences);
  }
  if (const ExpectedLoss* known = FindExpectedLoss(c)) {
    if (status != 0) GTEST_SKIP() << "known loss (" << known->Reason << "):\n" << differences;
    FAIL() << "listed as a known loss (" << known->Reason << ") but keeps everything now: take its entry out\n"
           << differences;
  }
  EXPECT_EQ(status, 0) << differences;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Preservation, ::testing::ValuesIn(Cases()), CaseName);

// An entry of the known losses whose fixture or mode is no longer in the table would hide nothing
// and stay for ever.
TEST(PreservationKnownLosses, EveryEntryNamesACaseOfTheTable) {
  const std::vector<PreserveCase> cases = Cases();
  for (const ExpectedLoss& e : kExpectedLosses)
    EXPECT_TRUE(std::any_of(cases.begin(), cases.end(),
                            [&](const PreserveCase& c) { return c.Fixture == e.Fixture && c.Mode == e.Mode; }))
        << e.Fixture << " (" << e.Mode << ")";
}

}  // namespace
