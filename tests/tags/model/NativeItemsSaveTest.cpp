// A merged save writes back what the user changed and leaves every other APEv2 item and Vorbis
// comment as the file held it: key, type, value form and pictures. Files made by mutagen, flac,
// metaflac and oggenc (tests/fixtures/ape, flac, opus); mutagen reads them before and after.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "tags/formats/ApeTags.hpp"
#include "tests/tags/model/ModelTestSupport.hpp"

namespace {

using tags::model::TTags;
using namespace testsupport;

// One line per item as mutagen reads it, in file order, keys in lower case (APEv2 keys and Vorbis
// names compare without case): APEv2 "key kind value" (binary values as their MD5), Vorbis
// "key=value", FLAC pictures "picture type mime description md5".
const char* kMutagenItems = R"PY(
import sys, hashlib, mutagen
from mutagen.apev2 import APEv2
p = sys.argv[1]
if p.endswith('.ape'):
    for k, v in APEv2(p).items():
        shown = hashlib.md5(v.value).hexdigest() if v.kind == 1 else str(v)
        print('%s %d %s' % (k.lower(), v.kind, shown))
    sys.exit(0)
f = mutagen.File(p)
for pic in getattr(f, 'pictures', []):
    print('picture %d %s %s %s' % (pic.type, pic.mime, pic.desc, hashlib.md5(pic.data).hexdigest()))
for k, v in f.tags:
    print('%s=%s' % (k.lower(), v))
)PY";

std::vector<std::string> MutagenItems(const std::string& path) {
  std::string out;
  EXPECT_EQ(RunPython(kMutagenItems, path, &out, true), 0) << out;
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// `before` with the line of `key` replaced by `line` (or dropped when `line` is empty).
std::vector<std::string> With(std::vector<std::string> before, const std::string& key, const std::string& line) {
  auto it = std::find_if(before.begin(), before.end(), [&](const std::string& l) {
    return l.rfind(key + " ", 0) == 0 || l.rfind(key + "=", 0) == 0;
  });
  EXPECT_NE(it, before.end()) << key;
  if (it == before.end()) return before;
  if (line.empty())
    before.erase(it);
  else
    *it = line;
  return before;
}

// The peers' own check of the stream after a save: flac decodes FLAC against its MD5 signature,
// ogginfo walks every Ogg page; other files pass.
bool StreamChecksOut(const std::string& path) {
  std::string out;
  if (path.ends_with(".flac")) return testsupport::Run("flac -t -s " + Quote(path), &out, true) == 0;
  if (!path.ends_with(".ogg")) return true;
  return testsupport::Run("ogginfo " + Quote(path), &out, true) == 0 && out.find("WARNING") == std::string::npos &&
         out.find("ERROR") == std::string::npos;
}

struct TFileCase {
  const char* Fixture;
  const char* TitleLine;   // the title line after the title became "Changed"
  const char* TrackKey;    // the line of the track number
  const char* Total;       // the total it holds
  const char* TotalLine;   // the item a total of its own becomes
};

void PrintTo(const TFileCase& c, std::ostream* os) { *os << c.Fixture; }

const TFileCase kTrackFiles[] = {
    {"ape/track.ape", "title 0 Changed", "track", "10", "totaltracks 0 10"},
    {"flac/track.flac", "title=Changed", "tracknumber", "10", "totaltracks=10"},
    {"opus/track.ogg", "title=Changed", "tracknumber", "5", "totaltracks=5"},
};

class NativeItemsSave : public ::testing::TestWithParam<TFileCase> {};

// Only the title changes; "Track=3/10" (APEv2) and "TRACKNUMBER=02/10" (Vorbis) come back in that
// form, the front and the back cover keep their keys and bytes.
TEST_P(NativeItemsSave, ChangingTheTitleLeavesEveryOtherItemAsItWas) {
  TempDir dir;
  const std::string path = CopyFixture(dir, GetParam().Fixture);
  const std::vector<std::string> before = MutagenItems(path);
  TTags t;
  ASSERT_EQ(t.LoadFromFile(U(path)), 0);
  t.SetTag(u"TITLE", u"Changed");
  ASSERT_EQ(t.SaveToFile(U(path), tags::model::ttAutomatic), 0);
  EXPECT_EQ(MutagenItems(path), With(before, "title", GetParam().TitleLine));
  EXPECT_TRUE(StreamChecksOut(path));
}

// The same over the other APEv2, FLAC, Ogg FLAC, Vorbis and Opus fixtures that carry one tag
// (lists, pictures, a TAB in a value, lower-case Vorbis names, a picture comment between others).
class NativeItemsSaveOther : public ::testing::TestWithParam<const char*> {};

TEST_P(NativeItemsSaveOther, ChangingTheTitleLeavesEveryOtherItemAsItWas) {
  TempDir dir;
  const std::string path = CopyFixture(dir, GetParam());
  const std::vector<std::string> before = MutagenItems(path);
  TTags t;
  ASSERT_EQ(t.LoadFromFile(U(path)), 0);
  t.SetTag(u"TITLE", u"Changed");
  ASSERT_EQ(t.SaveToFile(U(path), tags::model::ttAutomatic), 0);
  EXPECT_EQ(MutagenItems(path), With(before, "title", path.ends_with(".ape") ? "title 0 Changed" : "title=Changed"));
  EXPECT_TRUE(StreamChecksOut(path));
}

INSTANTIATE_TEST_SUITE_P(Files, NativeItemsSaveOther,
                         ::testing::Values("ape/cover.ape", "flac/picture.flac", "flac/track.flac",
                                           "flac/default.flac", "ogg/flac.oga", "opus/opus.opus",
                                           "opus/vorbis.ogg"),
                         [](const auto& info) { return TestName(info.param); });

// Deleting the track number removes the item it was read from; its total stays, as an item of
// its own, and a reload shows it once and no number.
TEST_P(NativeItemsSave, DeletingTheTrackNumberRemovesItsItemAndKeepsTheTotal) {
  TempDir dir;
  const std::string path = CopyFixture(dir, GetParam().Fixture);
  std::vector<std::string> expected = With(MutagenItems(path), GetParam().TrackKey, "");
  expected.push_back(GetParam().TotalLine);
  TTags t;
  ASSERT_EQ(t.LoadFromFile(U(path)), 0);
  ASSERT_TRUE(t.Delete(u"TRACKNUMBER"));
  ASSERT_EQ(t.SaveToFile(U(path), tags::model::ttAutomatic), 0);
  EXPECT_EQ(MutagenItems(path), expected);
  TTags back;
  ASSERT_EQ(back.LoadFromFile(U(path)), 0);
  EXPECT_EQ(modeltest::Values(back, u"TRACKNUMBER"), "");
  EXPECT_EQ(modeltest::Values(back, u"TOTALTRACKS"), GetParam().Total);
}

// Deleting another field removes its item and nothing else.
TEST_P(NativeItemsSave, DeletingTheArtistRemovesOnlyItsItem) {
  TempDir dir;
  const std::string path = CopyFixture(dir, GetParam().Fixture);
  const std::vector<std::string> expected = With(MutagenItems(path), "artist", "");
  TTags t;
  ASSERT_EQ(t.LoadFromFile(U(path)), 0);
  ASSERT_TRUE(t.Delete(u"ARTIST"));
  ASSERT_EQ(t.SaveToFile(U(path), tags::model::ttAutomatic), 0);
  EXPECT_EQ(MutagenItems(path), expected);
}

INSTANTIATE_TEST_SUITE_P(Files, NativeItemsSave, ::testing::ValuesIn(kTrackFiles),
                         [](const auto& info) {
                           std::string n = info.param.Fixture;
                           n = n.substr(n.find('/') + 1);
                           return n.replace(n.find('.'), 1, "_");
                         });

// A file holding the total twice, in TRACKNUMBER=n/t and in TOTALTRACKS=t (either first): one
// TOTALTRACKS field loads, and a save leaves both comments as they were.
TEST(NativeItemsSaveVorbis, ATotalBesideANumberWithTotalIsKeptOnceAndWrittenBackAsItWas) {
  const char* kSetComments = R"PY(
import sys, mutagen
p, order = sys.argv[1].split('|')
f = mutagen.File(p)
pairs = [('TITLE', 'Tone'), ('TRACKNUMBER', '2/5'), ('TOTALTRACKS', '5')]
if order == 'total first':
    pairs[1], pairs[2] = pairs[2], pairs[1]
f.tags.clear()
f.tags.extend(pairs)
f.save()
)PY";
  for (const char* fixture : {"flac/track.flac", "opus/track.ogg"}) {
    for (const char* order : {"total last", "total first"}) {
      SCOPED_TRACE(std::string(fixture) + ", " + order);
      TempDir dir;
      const std::string path = CopyFixture(dir, fixture);
      std::string out;
      ASSERT_EQ(RunPython(kSetComments, path + "|" + order, &out, true), 0) << out;
      const std::vector<std::string> before = MutagenItems(path);
      TTags t;
      ASSERT_EQ(t.LoadFromFile(U(path)), 0);
      EXPECT_EQ(modeltest::Values(t, u"TRACKNUMBER"), "2");
      EXPECT_EQ(modeltest::Values(t, u"TOTALTRACKS"), "5");
      t.SetTag(u"TITLE", u"Changed");
      ASSERT_EQ(t.SaveToFile(U(path), tags::model::ttAutomatic), 0);
      EXPECT_EQ(MutagenItems(path), With(before, "title", "title=Changed"));
    }
  }
}

// APEv2 "Track" items: the total goes into the Track item (number/total) unless the tag keeps it in
// a TOTALTRACKS item of its own; an unchanged item stays as it was either way.
TEST(NativeItemsSaveApe, TheTotalGoesWhereTheTagKeepsIt) {
  struct TCase {
    std::vector<std::pair<std::u16string, std::u16string>> Items;
    const char* NewTotal;  // set as TOTALTRACKS before the save; null: the title changes only
    std::vector<std::string> After;
  };
  const TCase cases[] = {
      {{{u"Title", u"T"}, {u"Track", u"3"}, {u"TOTALTRACKS", u"10"}}, nullptr,
       {"title 0 Changed", "track 0 3", "totaltracks 0 10"}},
      {{{u"Title", u"T"}, {u"Track", u"3"}, {u"TOTALTRACKS", u"10"}}, "12",
       {"title 0 Changed", "track 0 3", "totaltracks 0 12"}},
      {{{u"Title", u"T"}, {u"Track", u"3"}}, "12", {"title 0 Changed", "track 0 3/12"}},
      {{{u"Title", u"T"}, {u"Track", u"3/10"}}, "12", {"title 0 Changed", "track 0 3/12"}},
      {{{u"Title", u"T"}, {u"Track", u"3/10"}}, nullptr, {"title 0 Changed", "track 0 3/10"}},
  };
  for (const TCase& c : cases) {
    TempDir dir;
    const std::string path = CopyFixture(dir, "ape/track.ape");
    tags::formats::TAPEv2Tag ape;
    for (const auto& [key, value] : c.Items) ape.AddTextFrame(key, value);
    ASSERT_EQ(tags::formats::RemoveAPEv2FromFile(U(path)), 0);
    ASSERT_EQ(ape.SaveToFile(U(path)), 0);
    TTags t;
    ASSERT_EQ(t.LoadFromFile(U(path)), 0);
    t.SetTag(u"TITLE", u"Changed");
    if (c.NewTotal) t.SetTag(u"TOTALTRACKS", U(c.NewTotal));
    ASSERT_EQ(t.SaveToFile(U(path), tags::model::ttAutomatic), 0);
    EXPECT_EQ(MutagenItems(path), c.After) << modeltest::Dump(t);
  }
}

// New pictures saved into an APEv2 tag: the first is the front cover, the next ones are keyed by
// their picture type, so no two share a key.
TEST(NativeItemsSaveApe, NewPicturesGetKeysOfTheirOwn) {
  TempDir dir;
  const std::string path = CopyFixture(dir, "ape/locator.ape");
  const std::string png = Fixture("model/cover.png");
  TTags t;
  ASSERT_EQ(t.LoadFromFile(U(path)), 0);
  for (uint32_t type : {3u, 4u, 8u}) {
    tags::model::TCoverArt* c = t.AddCoverArt(u"Cover art " + rtl::IntToStr(int(type)), U(png));
    ASSERT_NE(c, nullptr);
    c->CoverType = type;
    c->Description = u"";
  }
  ASSERT_EQ(t.SaveToFile(U(path), tags::model::ttAPEv2), 0);
  std::vector<std::string> keys;
  for (const std::string& line : MutagenItems(path))
    if (line.rfind("cover art", 0) == 0) keys.push_back(line.substr(0, line.find(')') + 1));
  EXPECT_EQ(keys, (std::vector<std::string>{"cover art (front)", "cover art (back)", "cover art (artist)"}));
}

// An APEv2 external-locator item ("Link") is written back as it was, type and value.
TEST(NativeItemsSaveApe, ALocatorItemSurvivesASave) {
  TempDir dir;
  const std::string path = CopyFixture(dir, "ape/locator.ape");
  const std::vector<std::string> before = MutagenItems(path);
  ASSERT_NE(std::find(before.begin(), before.end(), "link 2 http://example.invalid/"), before.end());
  TTags t;
  ASSERT_EQ(t.LoadFromFile(U(path)), 0);
  t.SetTag(u"TITLE", u"Changed");
  ASSERT_EQ(t.SaveToFile(U(path), tags::model::ttAutomatic), 0);
  EXPECT_EQ(MutagenItems(path), With(before, "title", "title 0 Changed"));
}

// Items whose keys APEv2 forbids for new items (one letter; non-ASCII, in UTF-8 and in the ANSI
// code page) stay in the file with the very key bytes it held; mutagen refuses such keys, so the
// bytes are looked for.
TEST(NativeItemsSaveApe, ItemsWithKeysApeForbidsAreWrittenBackAsTheFileHeldThem) {
  TempDir dir;
  const std::string path = CopyFixture(dir, "ape/oddkeys.ape");
  TTags t;
  ASSERT_EQ(t.LoadFromFile(U(path)), 0);
  t.SetTag(u"TITLE", u"Changed");
  ASSERT_EQ(t.SaveToFile(U(path), tags::model::ttAutomatic), 0);
  const Bytes after = ReadFile(path);
  const std::string bytes(after.begin(), after.end());
  auto item = [](const std::string& key, const std::string& value) {
    std::string b(8, '\0');
    b[0] = char(value.size());
    return b + key + '\0' + value;
  };
  for (const std::string& odd : {item("X", "one letter"), item("\xC3\x86r\xC3\xB8", "utf-8 key"),
                                 item("Caf\xE9", "latin-1 key")})
    EXPECT_NE(bytes.find(odd), std::string::npos) << odd;
  EXPECT_NE(bytes.find(item("TITLE", "Changed")), std::string::npos);
  // A changed value goes into the item under the key it had.
  t.SetTag(u"X", u"changed");
  ASSERT_EQ(t.SaveToFile(U(path), tags::model::ttAutomatic), 0);
  const Bytes again = ReadFile(path);
  EXPECT_NE(std::string(again.begin(), again.end()).find(item("X", "changed")), std::string::npos);
  tags::formats::TAPEv2Tag back;
  ASSERT_EQ(back.LoadFromFile(U(path)), 0);
  EXPECT_EQ(back.Count(), 5);
}

// A FLAC comment block whose header gives a length shorter than its comments: the comments load
// (as mutagen reads them), and a save writes them all back in a block of the right length, with
// the audio intact.
TEST(NativeItemsSaveFlac, ACommentBlockLongerThanItsHeaderSaysIsReadAndWrittenWhole) {
  TempDir dir;
  const std::string path = CopyFixture(dir, "flac/short_comment_block.flac");
  const std::vector<std::string> before = MutagenItems(path);
  ASSERT_EQ(before.size(), 4u);
  TTags t;
  ASSERT_EQ(t.LoadFromFile(U(path)), 0);
  EXPECT_EQ(modeltest::Dump(t), "ALBUM=Short\nGENRE=Rock\nDATE=2001\nTRACKNUMBER=4\n");
  t.SetTag(u"TITLE", u"Added");
  ASSERT_EQ(t.SaveToFile(U(path), tags::model::ttAutomatic), 0);
  std::vector<std::string> expected = before;
  expected.push_back("title=Added");
  EXPECT_EQ(MutagenItems(path), expected);
  std::string out;
  EXPECT_EQ(testsupport::Run("metaflac --list --block-type=VORBIS_COMMENT " + Quote(path), &out, true), 0) << out;
  EXPECT_NE(out.find("comments: 5"), std::string::npos) << out;
  EXPECT_TRUE(StreamChecksOut(path));
}

}  // namespace
