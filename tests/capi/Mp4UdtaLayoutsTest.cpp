// MP4 files whose items stand in udta and meta layouts other programs write (made by
// tests/fixtures/mp4/make-udta-layouts.sh; ffprobe reads a title and an artist from each): a meta in
// the QuickTime form (no version and flags), a QuickTime "mdta" meta in front of the item meta, the
// item meta directly in the moov, items in a udta of the track, further children of the item meta, a
// udta holding only an ID3v2 meta. Every item of every item list is read, and a save of one field
// keeps every item where mutagen reads it, every other atom of the udta and meta whole, and the audio.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "capi/Ardune.h"
#include "tags/formats/Mp4Tags.hpp"
#include "tags/model/Varnel.hpp"
#include "tests/capi/Mp4CommentRoutes.hpp"
#include "tests/support/TestSupport.hpp"

namespace {

using namespace testsupport;

struct TLayoutFile {
  const char* Name;
  const char* Fixture;
  std::vector<std::string> KeptAtoms;  // atoms to be found byte for byte after a save (first of the name)
};
const TLayoutFile kLayoutFiles[] = {
    {"MetaWithoutVersion", "mp4/meta-no-version.m4a", {}},
    {"QuickTimeMetaFirst", "mp4/udta-qt-meta-first.m4a", {"meta", "keys"}},
    {"MetaInMoov", "mp4/moov-meta-ilst.m4a", {}},
    {"ItemsInTrackUdta", "mp4/trak-udta-ilst.m4a", {}},
    {"MetaWithXmlAndUuid", "mp4/meta-extra-children.m4a", {"xml ", "uuid"}},
    {"Id3UdtaFirst", "mp4/udta-id32-first-udta.m4a", {"meta", "ID32"}},
};

constexpr char16_t kLayoutComment[] = u"Saved comment";

struct TLayoutRoute {
  const char* Name;
  std::function<int64_t(const std::string& path)> Save;
};

const TLayoutRoute kLayoutRoutes[] = {
    {"Mp4Object",
     [](const std::string& path) { return capitest::Mp4ObjectCommentSave(path, kLayoutComment); }},
    {"TagModel",
     [](const std::string& path) { return capitest::TagModelCommentSave(path, kLayoutComment); }},
    {"FlatAutomatic",
     [](const std::string& path) {
       return capitest::FlatCommentSave(path, VARNEL_TT_AUTOMATIC, u"COMMENT", kLayoutComment, false, false);
     }},
    {"FlatMp4Only",
     [](const std::string& path) {
       return capitest::FlatCommentSave(path, VARNEL_TT_MP4, u"\u00A9cmt", kLayoutComment, false, true);
     }},
};

// The title, artist and comment items as mutagen reads them (the first udta's first meta).
const char* const kLayoutReader = R"PY(
import sys
from mutagen.mp4 import MP4
t = MP4(sys.argv[1]).tags
print("no items" if t is None else (t.get("\xa9nam"), t.get("\xa9ART"), t.get("\xa9cmt")))
)PY";

std::string LayoutMutagenItems(const std::string& path) {
  std::string out;
  EXPECT_EQ(RunPython(kLayoutReader, path, &out, true), 0) << out;
  return out;
}

// A load reads the title and the artist, wherever their item list stands.
class Mp4UdtaLayoutLoad : public ::testing::TestWithParam<TLayoutFile> {};

TEST_P(Mp4UdtaLayoutLoad, ReadsEveryItemList) {
  const TLayoutFile& f = GetParam();
  const std::u16string file = U(Fixture(f.Fixture));
  tags::model::TTags t;
  ASSERT_EQ(t.LoadFromFile(file), 0);
  EXPECT_EQ(S(t.GetTag(u"TITLE")), "Title");
  EXPECT_EQ(S(t.GetTag(u"ARTIST")), "Artist");
  tags::formats::TMP4Tag tag;
  EXPECT_EQ(tag.LoadFromFile(file), 0) << "the MP4 object's load";
  std::vector<std::string> names;
  for (const auto& a : tag.Atoms) names.push_back(S(tags::formats::AtomNameToString(a->ID)));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"\u00A9ART", "\u00A9nam"}));
}

INSTANTIATE_TEST_SUITE_P(Files, Mp4UdtaLayoutLoad, ::testing::ValuesIn(kLayoutFiles),
                         [](const auto& info) { return std::string(info.param.Name); });

struct TLayoutCase {
  TLayoutFile File;
  TLayoutRoute Route;
};
void PrintTo(const TLayoutCase& c, std::ostream* os) { *os << c.File.Name << " " << c.Route.Name; }

class Mp4UdtaLayoutSave : public ::testing::TestWithParam<TLayoutCase> {};

TEST_P(Mp4UdtaLayoutSave, SaveOfOneFieldKeepsEveryItemAndAtom) {
  const TLayoutCase& c = GetParam();
  TempDir dir;
  const std::string path = CopyFixture(dir, c.File.Fixture, "a.m4a");
  const Bytes before = ReadFile(path);
  const std::string audio = AudioMd5(path);
  ASSERT_FALSE(audio.empty());
  std::vector<Bytes> kept;
  for (const std::string& name : c.File.KeptAtoms) {
    kept.push_back(capitest::FirstAtomBytes(before, name));
    ASSERT_FALSE(kept.back().empty()) << "the fixture holds " << name;
  }

  ASSERT_EQ(c.Route.Save(path), 0);

  EXPECT_EQ(LayoutMutagenItems(path), "(['Title'], ['Artist'], ['Saved comment'])\n") << "as mutagen reads the saved file";
  EXPECT_EQ(AudioMd5(path), audio);
  const Bytes after = ReadFile(path);
  for (size_t i = 0; i < kept.size(); ++i)
    EXPECT_TRUE(std::search(after.begin(), after.end(), kept[i].begin(), kept[i].end()) != after.end())
        << "the " << c.File.KeptAtoms[i] << " atom is kept byte for byte";
  tags::model::TTags t;
  ASSERT_EQ(t.LoadFromFile(U(path)), 0);
  EXPECT_EQ(S(t.GetTag(u"TITLE")), "Title");
  EXPECT_EQ(S(t.GetTag(u"ARTIST")), "Artist");
  EXPECT_EQ(S(t.GetTag(u"COMMENT")), "Saved comment");
}

std::vector<TLayoutCase> LayoutCases() {
  std::vector<TLayoutCase> cases;
  for (const TLayoutFile& f : kLayoutFiles)
    for (const TLayoutRoute& r : kLayoutRoutes) cases.push_back({f, r});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(FilesAndRoutes, Mp4UdtaLayoutSave, ::testing::ValuesIn(LayoutCases()), [](const auto& info) {
  return std::string(info.param.File.Name) + "_" + info.param.Route.Name;
});

}  // namespace
