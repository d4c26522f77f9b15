// MP4 "data" atoms in the 64-bit size form (size field 1, the size in the 8 bytes behind the name):
// mp4/data64.m4a holds its title and the first of its two covers so. They load whole, and every save
// route writes them back whole (in the 32-bit form), the covers in their order, as mutagen then
// reads them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "tags/formats/Mp4Tags.hpp"
#include "tags/model/Varnel.hpp"
#include "tests/support/TestSupport.hpp"

namespace {

using namespace testsupport;
using tags::model::TTags;

const char* const kWideFixture = "mp4/data64.m4a";

std::string Bytes(rtl::TMemoryStream& m) { return std::string(reinterpret_cast<const char*>(m.Data()), size_t(m.Size())); }

std::string FixtureTextAt(const std::string& path) {
  const testsupport::Bytes b = ReadFile(path);
  return std::string(b.begin(), b.end());
}

std::string FixtureText(const std::string& name) { return FixtureTextAt(Fixture(name)); }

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

// A "data" element of mp4/data64.m4a with a damaged size. The reader drops it and every element
// behind it in its item; a save that leaves the item alone writes the item as the file held it, and
// one that changes it writes the new content. Offsets are those of the fixture (checked first).
struct TDamagedData {
  const char* Name;
  const char* Item;   // "covr" (two pictures) or "\xa9nam"
  size_t SizeField;   // where the element's size is written
  bool Wide;          // the 8-byte size of the 64-bit form, else the 4-byte one
  uint64_t Size;      // the damaged size
  uint64_t WholeSize; // what the field holds in the fixture
  bool Split = false; // the second cover in a "covr" item of its own
};

const TDamagedData kDamagedData[] = {
    {"TitlePastTheItem", "\xa9nam", 3291, true, 35, 34},
    {"TitleShorterThanItsHeader", "\xa9nam", 3291, true, 15, 34},
    {"TitleZero", "\xa9nam", 3291, true, 0, 34},
    {"TitleAllOnes", "\xa9nam", 3291, true, UINT64_MAX, 34},
    {"TitleOneByteShort", "\xa9nam", 3291, true, 33, 34},
    {"FirstCoverPastTheItem", "covr", 3333, true, 109, 108},
    {"FirstCoverShorterThanItsHeader", "covr", 3333, true, 15, 108},
    {"FirstCoverZero", "covr", 3333, true, 0, 108},
    {"FirstCoverAllOnes", "covr", 3333, true, UINT64_MAX, 108},
    {"FirstCoverOneByteShort", "covr", 3333, true, 107, 108},
    {"SecondCoverPastTheItem", "covr", 3433, false, 303, 302},
    {"SecondCoverShorterThanItsHeader", "covr", 3433, false, 7, 302},
    {"SecondCoverZero", "covr", 3433, false, 0, 302},
    {"SecondCoverWithoutTypeAndLocale", "covr", 3433, false, 12, 302},
    {"SecondCoverOneByteShort", "covr", 3433, false, 301, 302},
    {"SecondItemCoverAllOnes", "covr", 3441, false, 0xFFFFFFFF, 302, true},
    {"SecondItemCoverOneByteShort", "covr", 3441, false, 301, 302, true},
};

void PrintTo(const TDamagedData& d, std::ostream* os) { *os << d.Name; }

uint64_t BigEndian(const std::string& b, size_t at, int width) {
  uint64_t v = 0;
  for (int i = 0; i < width; ++i) v = v << 8 | uint8_t(b[at + size_t(i)]);
  return v;
}

// The bytes of the ilst items named `item`, one after the other (32-bit sizes on the way, as this
// fixture and our saves have them), or "" when there is none.
std::string ItemBytes(const std::string& file, const char* item) {
  size_t start = 0, end = file.size();
  std::string items;
  for (const char* name : {"moov", "udta", "meta", "ilst", item}) {
    size_t pos = start;
    bool found = false;
    while (pos + 8 <= end) {
      const size_t size = size_t(BigEndian(file, pos, 4));
      if (size < 8 || size > end - pos) return items;
      if (file.compare(pos + 4, 4, name) == 0 && name == item) {
        items += file.substr(pos, size);
      } else if (file.compare(pos + 4, 4, name) == 0) {
        start = pos + 8 + (std::strcmp(name, "meta") == 0 ? 4 : 0);
        end = pos + size;
        found = true;
        break;
      }
      pos += size;
    }
    if (!found) return items;
  }
  return items;
}

// mp4/data64.m4a with its second cover in a "covr" item of its own behind the first.
std::string SplitCovers(std::string file) {
  const size_t covr = 3317, second = 3433;
  auto put = [&](size_t at, uint64_t v) {
    for (int i = 0; i < 4; ++i) file[at + size_t(i)] = char(v >> (8 * (3 - i)));
  };
  const uint64_t covrSize = BigEndian(file, covr, 4);
  file.insert(second, std::string("\0\0\0\0covr", 8));
  put(second, covrSize - (second - covr) + 8);
  put(covr, second - covr);
  for (const size_t parent : {2513, 3214, 3222, 3267}) put(parent, BigEndian(file, parent, 4) + 8);  // moov udta meta ilst
  return file;
}

class DamagedDataSave : public ::testing::TestWithParam<TDamagedData> {};

TEST_P(DamagedDataSave, KeepsTheItemUnlessItChanges) {
  const TDamagedData& c = GetParam();
  std::string damaged = FixtureText(kWideFixture);
  if (c.Split) damaged = SplitCovers(damaged);
  const int width = c.Wide ? 8 : 4;
  ASSERT_EQ(BigEndian(damaged, c.SizeField, width), c.WholeSize);
  for (int i = 0; i < width; ++i) damaged[c.SizeField + size_t(i)] = char(c.Size >> (8 * (width - 1 - i)));
  // The damaged item (of split covers the second, behind a first that is written anew), as bytes.
  const auto damagedItem = [&](const std::string& file) {
    const std::string b = ItemBytes(file, c.Item);
    return c.Split ? b.substr(b.size() < 310 ? 0 : b.size() - 310) : b;
  };
  const std::string item = damagedItem(damaged);
  ASSERT_FALSE(item.empty());
  const size_t moov = 2513;  // the moov stands behind ftyp, free and mdat
  ASSERT_EQ(damaged.compare(moov + 4, 4, "moov"), 0);
  const bool title = std::strcmp(c.Item, "covr") != 0;
  TempDir dir;

  // A new title through the tag model.
  const std::string path = dir.Path() + "/title.m4a";
  WriteFile(path, damaged);
  {
    TTags t;
    ASSERT_EQ(t.LoadFromFile(U(path)), 0);
    t.SetTag(u"TITLE", u"New title");
    ASSERT_EQ(t.SaveToFile(U(path), tags::model::ttAutomatic), 0);
  }
  std::string saved = FixtureTextAt(path);
  EXPECT_EQ(saved.substr(0, moov), damaged.substr(0, moov));  // ftyp and the audio
  if (title) {
    // The caller changed the damaged item: the new title replaces it, the covers stay whole.
    const std::string script = R"PY(
import sys
from mutagen.mp4 import MP4
path, png, jpg = sys.argv[1].split("|")
f = MP4(path)
covers = f.get("covr", [])
print(f["\xa9nam"], len(covers), bytes(covers[0]) == open(png, "rb").read(),
      bytes(covers[1]) == open(jpg, "rb").read(), sorted(f.tags._failed_atoms))
)PY";
    std::string out;
    ASSERT_EQ(RunPython(script, path + "|" + Fixture("mp4/cover.png") + "|" + Fixture("mp4/cover.jpg"), &out, true), 0)
        << out;
    EXPECT_EQ(out, "['New title'] 2 True True []\n");
  } else {
    EXPECT_EQ(damagedItem(saved), item);
    TTags again;
    ASSERT_EQ(again.LoadFromFile(U(path)), 0);
    EXPECT_EQ(S(again.GetTag(u"TITLE")), "New title");
  }

  // Another item through the format object, loaded with and without cover payloads: the damaged
  // item stays as the file held it.
  for (const bool covers : {true, false}) {
    SCOPED_TRACE(covers ? "with covers" : "without covers");
    const std::string other = dir.Path() + (covers ? "/other.m4a" : "/other-nocovers.m4a");
    WriteFile(other, damaged);
    {
      tags::formats::TMP4Tag mp4;
      mp4.ParseCoverArts = covers;
      ASSERT_EQ(mp4.LoadFromFile(U(other)), 0);
      mp4.SetText(u"\u00A9ART", u"New artist");
      ASSERT_EQ(mp4.SaveToFile(U(other), true, tags::formats::MP4DefaultMemoryLimit), 0);
    }
    saved = FixtureTextAt(other);
    EXPECT_EQ(saved.substr(0, moov), damaged.substr(0, moov));
    EXPECT_EQ(damagedItem(saved), item);
    TTags again;
    ASSERT_EQ(again.LoadFromFile(U(other)), 0);
    EXPECT_EQ(S(again.GetTag(u"ARTIST")), "New artist");
    if (title) {
      ASSERT_EQ(again.CoverArtCount(), 2);
      EXPECT_EQ(Bytes(again.CoverArts[0]->Stream), FixtureText("mp4/cover.png"));
      EXPECT_EQ(Bytes(again.CoverArts[1]->Stream), FixtureText("mp4/cover.jpg"));
    } else {
      EXPECT_EQ(S(again.GetTag(u"TITLE")), "Wide title");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, DamagedDataSave, ::testing::ValuesIn(kDamagedData),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
