// An MP4 whose moov holds two "udta" atoms, or a udta with a second "meta": every item of every
// item list is read, and a save of one field keeps them all where mutagen (and TagLib) look for them,
// in the first udta's first meta; a udta child or a meta that holds no items (a QuickTime location
// text, an ID3v2 meta) is kept byte for byte, and the audio is untouched. The same through every way
// a caller saves: the format's own object, the tag model, the flat library (automatic, one format,
// one format with pictures left unread, memory) and the COM server.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "capi/Ardune.h"
#include "tags/formats/Mp4Tags.hpp"
#include "tags/model/Varnel.hpp"
#include "tests/capi/ComSession.hpp"
#include "tests/capi/Mp4CommentRoutes.hpp"
#include "tests/support/TestSupport.hpp"

namespace {

using namespace testsupport;

struct TUdtaFile {
  const char* Name;
  const char* Fixture;
  const char* Title;            // the items the file holds, wherever they stand
  const char* KeptAtom;         // the name of an atom that holds no items and is kept whole ("" none)
};
const TUdtaFile kUdtaFiles[] = {
    {"LocationUdtaFirst", "mp4/udta-location-first.m4a", "Title in the second udta", "\xa9xyz"},
    {"IlstInEachUdta", "mp4/udta-two-ilst.m4a", "Title in the first udta", ""},
    {"Id3MetaFirst", "mp4/udta-id32-meta.m4a", "Title in the second udta", "ID32"},
};

constexpr char16_t kUdtaComment[] = u"Saved comment";

// Saves kUdtaComment into the file at `path` as the comment; answers the route's result (0 for success).
struct TUdtaRoute {
  const char* Name;
  std::function<int64_t(const std::string& path, const TempDir& dir)> Save;
};

const TUdtaRoute kUdtaRoutes[] = {
    {"Mp4Object",
     [](const std::string& path, const TempDir&) { return capitest::Mp4ObjectCommentSave(path, kUdtaComment); }},
    {"TagModel",
     [](const std::string& path, const TempDir&) { return capitest::TagModelCommentSave(path, kUdtaComment); }},
    {"FlatAutomatic",
     [](const std::string& path, const TempDir&) -> int64_t {
       return capitest::FlatCommentSave(path, VARNEL_TT_AUTOMATIC, u"COMMENT", kUdtaComment, false, false);
     }},
    {"FlatMp4Only",
     [](const std::string& path, const TempDir&) -> int64_t {
       return capitest::FlatCommentSave(path, VARNEL_TT_MP4, u"\u00A9cmt", kUdtaComment, false, true);
     }},
    {"FlatMp4OnlyPicturesUnread",
     [](const std::string& path, const TempDir&) -> int64_t {
       return capitest::FlatCommentSave(path, VARNEL_TT_MP4, u"\u00A9cmt", kUdtaComment, true, true);
     }},
    {"FlatMemory",
     [](const std::string& path, const TempDir&) -> int64_t {
       const Bytes image = ReadFile(path);
       VarnelHandle h = Varnel_Create();
       int32_t result = Varnel_LoadFromMemory(h, image.data(), int64_t(image.size()), VARNEL_TT_AUTOMATIC, 1);
       if (result == 0 && !Varnel_SetTag(h, u"COMMENT", kUdtaComment, VARNEL_TT_AUTOMATIC)) result = -1;
       void* data = nullptr;
       int64_t size = 0;
       VarnelSaveHandle saved = nullptr;
       if (result == 0)
         result = Varnel_SaveToMemory(h, image.data(), int64_t(image.size()), VARNEL_TT_AUTOMATIC, &data, &size, &saved);
       if (result == 0) WriteFile(path, Bytes(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size));
       Varnel_FreeSaveHandle(&saved);
       Varnel_Free(h);
       return result;
     }},
    {"Com",
     [](const std::string& path, const TempDir& dir) -> int64_t {
       capitest::TComSession com;
       if (!com.Start(dir)) return -1;
       if (const auto r = com.Load(path, VARNEL_TT_AUTOMATIC)) return r;
       if (const auto r = com.SetTag(u"COMMENT", kUdtaComment, VARNEL_TT_AUTOMATIC)) return r;
       return com.Save(path, VARNEL_TT_AUTOMATIC);
     }},
};

// The file's items as mutagen reads them (it reads the first udta's first meta only), and whether
// its covers are the fixture's PNG and JPEG, in that order.
const char* const kUdtaReader = R"PY(
import sys
from mutagen.mp4 import MP4
path, png, jpg = sys.argv[1].split("|")
t = MP4(path).tags
if t is None:
    print("no items")
else:
    covers = [bytes(c) for c in t.get("covr", [])]
    print(t.get("\xa9nam"), t.get("\xa9ART"), t.get("\xa9too"), t.get("\xa9cmt"),
          covers == [open(png, "rb").read(), open(jpg, "rb").read()])
)PY";

std::string UdtaMutagenItems(const std::string& path) {
  std::string out;
  EXPECT_EQ(RunPython(kUdtaReader, path + "|" + Fixture("mp4/cover.png") + "|" + Fixture("mp4/cover.jpg"), &out, true), 0)
      << out;
  return out;
}

// A meta that holds no items is kept whole: for the ID3v2 meta, its "meta" atom (the ID32 atom's parent).
Bytes UdtaKeptBytes(const Bytes& file, const TUdtaFile& f) {
  const std::string name = f.KeptAtom;
  if (name != "ID32") return capitest::FirstAtomBytes(file, name);
  const Bytes id32 = capitest::FirstAtomBytes(file, name);
  const auto at = std::search(file.begin(), file.end(), id32.begin(), id32.end());
  // The handler atom (33 bytes) and the meta's header with version and flags (12) stand in front.
  if (id32.empty() || at - file.begin() < 45) return {};
  return Bytes(at - 45, at + long(id32.size()));
}

struct TUdtaCase {
  TUdtaFile File;
  TUdtaRoute Route;
};
void PrintTo(const TUdtaCase& c, std::ostream* os) { *os << c.File.Name << " " << c.Route.Name; }

class Mp4EveryUdta : public ::testing::TestWithParam<TUdtaCase> {};

TEST_P(Mp4EveryUdta, SaveOfOneFieldKeepsEveryItemOfEveryUdta) {
  const TUdtaCase& c = GetParam();
  TempDir dir;
  const std::string path = CopyFixture(dir, c.File.Fixture, "a.m4a");
  const Bytes before = ReadFile(path);
  const std::string audio = AudioMd5(path);
  ASSERT_FALSE(audio.empty());
  const Bytes kept = c.File.KeptAtom[0] ? UdtaKeptBytes(before, c.File) : Bytes();
  ASSERT_EQ(kept.empty(), !c.File.KeptAtom[0]) << "the fixture holds the atom";

  ASSERT_EQ(c.Route.Save(path, dir), 0);

  const std::string items = std::string("['") + c.File.Title +
                            "'] ['Artist in the second udta'] ['Encoder in the second udta'] ['Saved comment'] True\n";
  EXPECT_EQ(UdtaMutagenItems(path), items) << "as mutagen reads the saved file";
  EXPECT_EQ(AudioMd5(path), audio);
  const Bytes after = ReadFile(path);
  if (!kept.empty()) {
    EXPECT_TRUE(std::search(after.begin(), after.end(), kept.begin(), kept.end()) != after.end())
        << "the " << c.File.KeptAtom << " atom is kept byte for byte";
  }
  // A new load reads every item once.
  tags::model::TTags t;
  ASSERT_EQ(t.LoadFromFile(U(path)), 0);
  EXPECT_EQ(S(t.GetTag(u"TITLE")), c.File.Title);
  EXPECT_EQ(S(t.GetTag(u"ARTIST")), "Artist in the second udta");
  EXPECT_EQ(S(t.GetTag(u"ENCODERTOOL")), "Encoder in the second udta");
  EXPECT_EQ(S(t.GetTag(u"COMMENT")), "Saved comment");
  EXPECT_EQ(t.CoverArtCount(), 2);
}

std::vector<TUdtaCase> UdtaCases() {
  std::vector<TUdtaCase> cases;
  for (const TUdtaFile& f : kUdtaFiles)
    for (const TUdtaRoute& r : kUdtaRoutes) cases.push_back({f, r});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(FilesAndRoutes, Mp4EveryUdta, ::testing::ValuesIn(UdtaCases()), [](const auto& info) {
  return std::string(info.param.File.Name) + "_" + info.param.Route.Name;
});

// Loading reads the items of every item list, in file order, and gives each file's atoms their
// places; the meta that holds no items is not read.
TEST(Mp4EveryUdtaLoad, ReadsTheItemsOfEveryItemList) {
  struct TExpected {
    const char* Fixture;
    std::vector<std::string> Names;
  };
  const TExpected expected[] = {
      {"mp4/udta-location-first.m4a", {"\u00A9nam", "\u00A9ART", "\u00A9too", "covr"}},
      {"mp4/udta-two-ilst.m4a", {"\u00A9nam", "\u00A9ART", "\u00A9too", "covr"}},
      {"mp4/udta-id32-meta.m4a", {"\u00A9nam", "\u00A9ART", "\u00A9too", "covr"}},
  };
  for (const TExpected& e : expected) {
    SCOPED_TRACE(e.Fixture);
    tags::formats::TMP4Tag tag;
    ASSERT_EQ(tag.LoadFromFile(U(Fixture(e.Fixture))), 0);
    std::vector<std::string> names;
    for (const auto& a : tag.Atoms) names.push_back(S(tags::formats::AtomNameToString(a->ID)));
    EXPECT_EQ(names, e.Names);
    EXPECT_EQ(tag.CoverArtCount(), 2);
  }
}

}  // namespace
