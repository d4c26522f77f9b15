// MP4 "data" atoms in the 64-bit size form (size field 1, the size in the 8 bytes behind the name):
// mp4/data64.m4a holds its title and the first of its two covers so. They load whole, and every save
// route writes them back whole (in the 32-bit form), the covers in their order, as mutagen then
// reads them.
#include <gtest/gtest.h>

#include <string>

#include "tags/model/Varnel.hpp"
#include "tests/support/TestSupport.hpp"

namespace {

using namespace testsupport;
using tags::model::TTags;

const char* const kWideFixture = "mp4/data64.m4a";

std::string Bytes(rtl::TMemoryStream& m) { return std::string(reinterpret_cast<const char*>(m.Data()), size_t(m.Size())); }

std::string FixtureText(const std::string& name) {
  const testsupport::Bytes b = ReadFile(Fixture(name));
  return std::string(b.begin(), b.end());
}

TEST(WideDataAtoms, LoadWhole) {
  TTags t;
  ASSERT_EQ(t.LoadFromFile(U(Fixture(kWideFixture))), 0);
  EXPECT_EQ(S(t.GetTag(u"TITLE")), "Wide title");
  ASSERT_EQ(t.CoverArtCount(), 2);
  EXPECT_EQ(Bytes(t.CoverArts[0]->Stream), FixtureText("mp4/cover.png"));
  EXPECT_EQ(Bytes(t.CoverArts[1]->Stream), FixtureText("mp4/cover.jpg"));
  EXPECT_EQ(t.CoverArts[0]->PictureFormat, tags::model::tpfPNG);
}

struct TWideSave {
  const char* Name;
  // Saves `file` with a new artist; the result code.
  int (*Save)(const std::u16string& file);
};

const TWideSave kWideSaves[] = {
    {"Automatic",
     [](const std::u16string& file) {
       TTags t;
       if (t.LoadFromFile(file) != 0) return -1;
       t.SetTag(u"ARTIST", u"New artist");
       return t.SaveToFile(file, tags::model::ttAutomatic);
     }},
    {"MP4Only",
     [](const std::u16string& file) {
       TTags t;
       if (t.LoadFromFile(file) != 0) return -1;
       t.SetTag(u"ARTIST", u"New artist");
       return t.SaveToFile(file, tags::model::ttMP4);
     }},
    {"FormatObjectWithoutCovers",
     [](const std::u16string& file) {
       tags::formats::TMP4Tag mp4;
       mp4.ParseCoverArts = false;
       if (mp4.LoadFromFile(file) != 0) return -1;
       mp4.SetText(u"\u00A9ART", u"New artist");
       return mp4.SaveToFile(file, true, tags::formats::MP4DefaultMemoryLimit);
     }},
    {"ToStream",
     [](const std::u16string& file) {
       TTags t;
       if (t.LoadFromFile(file) != 0) return -1;
       t.SetTag(u"ARTIST", u"New artist");
       rtl::TMemoryStream m;
       m.LoadFromFile(file);
       const int r = t.SaveToStream(m, true, tags::model::ttAutomatic);
       if (r == 0) m.SaveToFile(file);
       return r;
     }},
};

void PrintTo(const TWideSave& s, std::ostream* os) { *os << s.Name; }

class WideDataAtomSave : public ::testing::TestWithParam<TWideSave> {};

TEST_P(WideDataAtomSave, KeepsTheTitleAndBothCovers) {
  TempDir dir;
  const std::string path = CopyFixture(dir, kWideFixture);
  ASSERT_EQ(GetParam().Save(U(path)), 0);
  const std::string script = R"PY(
import sys
from mutagen.mp4 import MP4
path, png, jpg = sys.argv[1].split("|")
f = MP4(path)
covers = f.get("covr", [])
print(f["\xa9nam"], f["\xa9ART"], len(covers), bytes(covers[0]) == open(png, "rb").read(),
      bytes(covers[1]) == open(jpg, "rb").read(), covers[0].imageformat == covers[0].FORMAT_PNG,
      sorted(f.tags._failed_atoms))
)PY";
  std::string out;
  ASSERT_EQ(RunPython(script, path + "|" + Fixture("mp4/cover.png") + "|" + Fixture("mp4/cover.jpg"), &out, true), 0)
      << out;
  EXPECT_EQ(out, "['Wide title'] ['New artist'] 2 True True True []\n");
  TTags again;
  ASSERT_EQ(again.LoadFromFile(U(path)), 0);
  ASSERT_EQ(again.CoverArtCount(), 2);
  EXPECT_EQ(Bytes(again.CoverArts[0]->Stream), FixtureText("mp4/cover.png"));
  EXPECT_EQ(Bytes(again.CoverArts[1]->Stream), FixtureText("mp4/cover.jpg"));
}

INSTANTIATE_TEST_SUITE_P(Routes, WideDataAtomSave, ::testing::ValuesIn(kWideSaves),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
