// A save through the tag model writes back what the user changed and keeps every other MP4 item and
// WMA attribute as it was: data types, integer widths, locales, binary freeform items, picture types
// and empty texts. mutagen (its own atom walk for the MP4 item bytes, its tag view) and ffprobe read
// each file before and after a merged and a single-format save that changed only the title, and
// after a save that changed nothing.
#include <gtest/gtest.h>

#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/tags/model/ModelTestSupport.hpp"

namespace {

using tags::model::TTags;
using tags::model::TTagType;
using namespace testsupport;

// One line per item as the peers read it: "key<TAB>what". MP4 items come with the raw bytes of
// every sub-atom in file order; the title's lines are keyed TITLE so that a test can leave them out.
// sys.argv[1] holds the paths of one or more files, one a line; the views of the files follow one
// another, each ended by a line "<END>".
const char* kPeerView = R"PY(
import sys, subprocess, mutagen
from mutagen.mp4 import MP4, Atoms
TITLES = {"\xa9nam", "Title", "title"}
def key(name, prefix):
    return "TITLE" if name in TITLES else prefix + name
def view(path):
    f = mutagen.File(path)
    lines = []
    if isinstance(f, MP4):
        with open(path, "rb") as fh:
            ilst = Atoms(fh).path(b"moov", b"udta", b"meta", b"ilst")[-1]
            for item in ilst.children:
                fh.seek(item.offset)
                raw = fh.read(item.length)
                parts, pos = [], 8
                while pos + 8 <= len(raw):
                    size = int.from_bytes(raw[pos:pos + 4], "big")
                    if size < 8:
                        break
                    parts.append(raw[pos + 4:pos + 8].decode("latin-1") + ":" + raw[pos + 8:pos + size].hex())
                    pos += size
                lines.append(key(item.name.decode("latin-1"), "atom ") + "\t" + " ".join(parts))
    for name, values in sorted(f.tags.items()):
        if not isinstance(values, list):
            values = [values]
        shown = []
        for v in values:
            if hasattr(v, "imageformat"):
                shown.append("cover %d %s" % (v.imageformat, bytes(v).hex()))
            elif hasattr(v, "dataformat"):
                shown.append("freeform %d %s" % (v.dataformat, bytes(v).hex()))
            elif hasattr(v, "TYPE"):
                shown.append("asf %d %r lang %d stream %d" % (v.TYPE, v.value, v.language or 0, v.stream or 0))
            else:
                shown.append(repr(v))
        lines.append(key(name, "mutagen ") + "\t" + " | ".join(shown))
    probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format_tags:stream_tags", "-of", "flat", path],
                           capture_output=True, text=True, check=True).stdout
    for line in sorted(probe.splitlines()):  # the order of attributes in a file is no value
        name, _, value = line.partition("=")
        if len(value) >= 2 and value[0] == value[-1] == '"':
            value = value[1:-1]
        lines.append(key(name.rsplit(".", 1)[-1], "ffprobe " + name.rsplit(".", 1)[0] + ".") + "\t" + value)
    return lines
for path in sys.argv[1].split("\n"):
    print("\n".join(view(path) + ["<END>"]))
)PY";

// The peer views of the files, from one run of the peers' script.
std::vector<std::vector<std::string>> PeerViews(const std::vector<std::string>& paths) {
  std::string arg, out;
  for (const auto& path : paths) arg += (arg.empty() ? "" : "\n") + path;
  EXPECT_EQ(RunPython(kPeerView, arg, &out, true), 0) << out;
  std::vector<std::vector<std::string>> views(1);
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (line == "<END>") views.emplace_back();
    else views.back().push_back(line);
  }
  views.pop_back();
  EXPECT_EQ(views.size(), paths.size()) << out;
  views.resize(paths.size());
  return views;
}

std::vector<std::string> WithoutTitle(const std::vector<std::string>& lines) {
  std::vector<std::string> kept;
  for (const auto& l : lines)
    if (l.rfind("TITLE\t", 0) != 0) kept.push_back(l);
  return kept;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\n";
  return s;
}

struct TKeepCase {
  const char* Fixture;
  const char* Shows;  // what the file holds that a save used to lose or change
};

const TKeepCase kKeepCases[] = {
    {"mp4/kept-items.m4a",
     "integers of type 21 in one, two, four and eight bytes (stik, rtng, pgap, cpil, pcst, hdvd, akID, tmpo, tvsn, "
     "tves, sfID, plID), trkn, disk, a genre text, a 24-byte binary freeform item, a PNG and a JPEG cover"},
    {"mp4/mutagen.m4a", "stik in one byte, a PNG cover, a freeform text"},
    {"mp4/atomicparsley.m4a", "AtomicParsley's items"},
    {"mp4/kept-xtra.m4a", "an Xtra atom whose properties load as fields"},
    {"mp4/kept-cmt-two-data.m4a", "a comment with two data atoms"},
    {"mp4/kept-cmt-empty.m4a", "an empty comment"},
    {"mp4/kept-cmt-twice.m4a", "two comment items of the same text"},
    {"mp4/kept-cmt-locale.m4a", "a comment whose data atom has a locale"},
    {"mp4/kept-cmt-utf16.m4a", "a comment in UTF-16 (data type 2)"},
    {"mp4/kept-cmt-implicit.m4a", "a comment of data type 0"},
    {"wma/empty-description.wma", "empty Description, Copyright and Rating texts of the Content Description"},
    {"wma/mutagen-types.wma", "attributes of every type, a picture"},
    {"wma/empty-value.wma", "an empty extended attribute"},
};

enum class TSaveKind { TitleMerged, TitleSingleFormat, NothingChanged };

struct TSaveStep {
  TSaveKind Kind;
  const char* Name;
};

const TSaveStep kSteps[] = {
    {TSaveKind::TitleMerged, "title changed, merged save"},
    {TSaveKind::TitleSingleFormat, "title changed, single-format save"},
    {TSaveKind::NothingChanged, "nothing changed, merged save"},
};

// ".m4a" of "mp4/kept-items.m4a".
std::string Suffix(const std::string& fixture) { return fixture.substr(fixture.rfind('.')); }

TTagType FormatOf(const std::string& fixture) {
  return fixture.rfind("wma/", 0) == 0 ? tags::model::ttWMA : tags::model::ttMP4;
}

}  // namespace

// Each step saves its own copy of the fixture; one run of the peers then reads an untouched copy
// (the file as it was) and the saved ones.
class SaveKeepsItemsOf : public ::testing::TestWithParam<TKeepCase> {};

TEST_P(SaveKeepsItemsOf, OnlyTheTitleChanges) {
  const TKeepCase& c = GetParam();
  SCOPED_TRACE(std::string(c.Fixture) + " (" + c.Shows + ")");
  TempDir dir;
  std::vector<std::string> paths = {CopyFixture(dir, c.Fixture, "as-it-was" + Suffix(c.Fixture))};
  for (size_t i = 0; i < std::size(kSteps); ++i) {
    const TSaveStep& step = kSteps[i];
    SCOPED_TRACE(step.Name);
    const std::string path = CopyFixture(dir, c.Fixture, "step" + std::to_string(i) + Suffix(c.Fixture));
    TTags t;
    ASSERT_EQ(t.LoadFromFile(U(path)), 0);
    if (step.Kind != TSaveKind::NothingChanged) {
      ASSERT_GE(t.SetTag(u"TITLE", u"New title"), 0);
    }
    const TTagType type = step.Kind == TSaveKind::TitleSingleFormat ? FormatOf(c.Fixture) : tags::model::ttAutomatic;
    ASSERT_EQ(t.SaveToFile(U(path), type), 0);
    paths.push_back(path);
  }
  const auto views = PeerViews(paths);
  const std::vector<std::string>& before = views[0];
  for (size_t i = 0; i < std::size(kSteps); ++i) {
    const TSaveStep& step = kSteps[i];
    SCOPED_TRACE(step.Name);
    const std::vector<std::string>& after = views[i + 1];
    if (step.Kind == TSaveKind::NothingChanged) {
      EXPECT_EQ(Joined(after), Joined(before));
      continue;
    }
    EXPECT_EQ(Joined(WithoutTitle(after)), Joined(WithoutTitle(before)));
    const std::string titles = Joined(after);
    EXPECT_NE(titles.find("TITLE\tNew title"), std::string::npos) << titles;  // ffprobe's view
    TTags reread;
    ASSERT_EQ(reread.LoadFromFile(U(paths[i + 1])), 0);
    EXPECT_EQ(modeltest::Values(reread, u"TITLE"), "New title");
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SaveKeepsItemsOf, ::testing::ValuesIn(kKeepCases),
                         [](const auto& info) { return TestName(info.param.Fixture); });

// Pictures added through the model get the data type of their format; a picture the file held keeps
// its own when another one goes.
TEST(SaveKeepsItems, Mp4PictureDataTypes) {
  const char* kCovers = R"PY(
import sys
from mutagen.mp4 import MP4
print(" ".join("%d:%d" % (c.imageformat, len(c)) for c in MP4(sys.argv[1]).get("covr", [])))
)PY";
  struct TCase {
    const char* Fixture;
    std::vector<std::string> Add;  // picture fixtures added, in order
    int Delete;                    // index of a picture deleted first, -1 for none
    const char* Covers;            // mutagen's "format:size" of each picture after the save
  };
  const TCase cases[] = {
      {"mp4/aac_faststart.m4a", {"mp4/cover.jpg", "mp4/cover.png"}, -1, "13:286 14:84"},
      {"mp4/kept-items.m4a", {}, 0, "13:286"},
      {"mp4/kept-items.m4a", {"mp4/cover.png"}, 1, "14:84 14:84"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Fixture) + " -> " + c.Covers);
    TempDir dir;
    const std::string path = CopyFixture(dir, c.Fixture);
    TTags t;
    ASSERT_EQ(t.LoadFromFile(U(path)), 0);
    if (c.Delete >= 0) {
      ASSERT_TRUE(t.DeleteCoverArt(c.Delete));
    }
    for (const auto& picture : c.Add) ASSERT_NE(t.AddCoverArt(u"Cover", U(Fixture(picture))), nullptr);
    ASSERT_EQ(t.SaveToFile(U(path)), 0);
    std::string out;
    ASSERT_EQ(RunPython(kCovers, path, &out), 0) << out;
    EXPECT_EQ(out, std::string(c.Covers) + "\n");
  }
}

// Deleting a field and saving takes its items away and nothing else.
TEST(SaveKeepsItems, DeletedFieldTakesOnlyItsItems) {
  struct TCase {
    const char* Fixture;
    const char16_t* Field;
    std::vector<std::string> Gone;  // the starts of the peer-view lines of the items that go
  };
  const TCase cases[] = {
      {"mp4/kept-items.m4a", u"COMMENT", {"atom \xC2\xA9" "cmt\t", "mutagen \xC2\xA9" "cmt\t", "ffprobe format.tags.comment\t"}},
      {"mp4/kept-items.m4a",
       u"MOOD",
       {"atom ----\tmean:00000000636f6d2e6170706c652e6954756e6573 name:000000004d4f4f44 ",
        "mutagen ----:com.apple.iTunes:MOOD\t", "ffprobe format.tags.MOOD\t"}},
      {"wma/empty-description.wma", u"ALBUM", {"mutagen WM/AlbumTitle\t", "ffprobe format.tags.album\t"}},
      {"wma/empty-description.wma", u"COMMENT", {"mutagen Description\t"}},
  };
  // Each case saves its own copy; one run of the peers reads an untouched copy of each fixture and
  // the saved ones.
  TempDir dir;
  std::vector<std::string> paths;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(std::string(c.Fixture) + " without " + S(c.Field));
    paths.push_back(CopyFixture(dir, c.Fixture, "as-it-was" + std::to_string(i) + Suffix(c.Fixture)));
    const std::string path = CopyFixture(dir, c.Fixture, "saved" + std::to_string(i) + Suffix(c.Fixture));
    TTags t;
    ASSERT_EQ(t.LoadFromFile(U(path)), 0);
    ASSERT_TRUE(t.Delete(c.Field));
    ASSERT_EQ(t.SaveToFile(U(path)), 0);
    paths.push_back(path);
  }
  const auto views = PeerViews(paths);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(std::string(c.Fixture) + " without " + S(c.Field));
    std::vector<std::string> expected;
    size_t gone = 0;
    for (const auto& line : views[2 * i]) {
      bool goes = false;
      for (const auto& start : c.Gone) goes = goes || line.rfind(start, 0) == 0;
      if (goes) ++gone;
      else expected.push_back(line);
    }
    EXPECT_EQ(gone, c.Gone.size()) << "each start is that of one line of the file as it was";
    EXPECT_EQ(Joined(views[2 * i + 1]), Joined(expected));
  }
}

// Deleting a track or disc number takes the number out of the atom that holds it with its total: the
// total stays there (0/total) while its field is kept, and the atom goes with the last of the two, so
// that a reload shows no number.
TEST(SaveKeepsItems, DeletedMp4NumberLeavesTheAtomOnlyItsTotal) {
  struct TCase {
    const char* Fixture;
    std::vector<const char16_t*> Deleted;
    const char* Pairs;  // mutagen's trkn and disk after the save ("-" for none)
    const char16_t* Number;
    const char16_t* Total;  // the number and the total a reload shows
  };
  const TCase cases[] = {
      {"mp4/kept-items.m4a", {u"TRACKNUMBER"}, "trkn (0, 12) disk (1, 2)", u"", u"12"},
      {"mp4/kept-items.m4a", {u"TRACKNUMBER", u"TOTALTRACKS"}, "trkn - disk (1, 2)", u"", u""},
      {"mp4/kept-items.m4a", {u"TOTALTRACKS"}, "trkn (3, 0) disk (1, 2)", u"3", u""},
      {"mp4/kept-items.m4a", {u"DISCNUMBER"}, "trkn (3, 12) disk (0, 2)", u"3", u"12"},
      {"mp4/atomicparsley.m4a", {u"TRACKNUMBER"}, "trkn (0, 9) disk (2, 3)", u"", u"9"},
      {"model/tagged.m4a", {u"TRACKNUMBER", u"TOTALTRACKS", u"DISCNUMBER", u"TOTALDISCS"}, "trkn - disk -", u"", u""},
  };
  TempDir dir;
  std::vector<std::string> paths;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const std::string path = CopyFixture(dir, c.Fixture, "case" + std::to_string(i) + Suffix(c.Fixture));
    TTags t;
    ASSERT_EQ(t.LoadFromFile(U(path)), 0);
    std::string deleted;
    for (const char16_t* field : c.Deleted) {
      deleted += " " + S(field);
      EXPECT_TRUE(t.Delete(field)) << S(field);
    }
    SCOPED_TRACE(std::string(c.Fixture) + " without" + deleted);
    ASSERT_EQ(t.SaveToFile(U(path)), 0);
    paths.push_back(path);
  }
  const auto views = PeerViews(paths);  // one run of the peers for all the saved files
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(std::string(c.Fixture) + ": " + c.Pairs);
    std::string pairs;
    for (const char* atom : {"trkn", "disk"}) {
      std::string shown = "-";
      for (const auto& line : views[i])
        if (line.rfind(std::string("mutagen ") + atom + "\t", 0) == 0) shown = line.substr(line.find('\t') + 1);
      pairs += std::string(pairs.empty() ? "" : " ") + atom + " " + shown;
    }
    EXPECT_EQ(pairs, c.Pairs);
    TTags back;
    ASSERT_EQ(back.LoadFromFile(U(paths[i])), 0);
    EXPECT_EQ(back.GetTag(u"TRACKNUMBER"), c.Number);
    EXPECT_EQ(back.GetTag(u"TOTALTRACKS"), c.Total);
  }
}

// A changed integer item keeps the width and data type the file gave it when the new value fits, so
// that ffprobe reads the media kind mutagen wrote in one byte.
TEST(SaveKeepsItems, ChangedMp4IntegerKeepsItsWidth) {
  struct TCase {
    const char16_t* Field;
    const char16_t* Value;
    const char* Atom;   // the item's line in the peer view after the save
    const char* Probe;  // ffprobe's line, or empty
  };
  const TCase cases[] = {
      {u"MEDIA", u"Audiobook", "atom stik\tdata:000000150000000002", "ffprobe format.tags.media_type\t2"},
      {u"BPM", u"121", "atom tmpo\tdata:00000015000000000079", ""},
      {u"GAPLESSPLAYBACK", u"0", "atom pgap\tdata:000000150000000000", "ffprobe format.tags.gapless_playback\t0"},
      {u"SEASONNUMBER", u"7", "atom tvsn\tdata:000000150000000000000007", "ffprobe format.tags.season_number\t7"},
      {u"PURCHASEACCOUNTTYPE", u"0", "atom akID\tdata:000000150000000000", "ffprobe format.tags.account_type\t0"},
  };
  TempDir dir;
  std::vector<std::string> paths;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(S(c.Field) + "=" + S(c.Value));
    const std::string path = CopyFixture(dir, "mp4/kept-items.m4a", "case" + std::to_string(i) + ".m4a");
    TTags t;
    ASSERT_EQ(t.LoadFromFile(U(path)), 0);
    ASSERT_GE(t.SetTag(c.Field, c.Value), 0);
    ASSERT_EQ(t.SaveToFile(U(path)), 0);
    paths.push_back(path);
  }
  const auto views = PeerViews(paths);  // one run of the peers for all the saved files
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(S(c.Field) + "=" + S(c.Value));
    const std::string view = Joined(views[i]);
    EXPECT_NE(view.find(std::string(c.Atom) + "\n"), std::string::npos) << view;
    if (*c.Probe) {
      EXPECT_NE(view.find(std::string(c.Probe) + "\n"), std::string::npos) << view;
    }
  }
}
