// A save of a picture cut short (a copy that stopped, a download that broke off) is refused and leaves
// the file byte for byte as it was, or keeps every entry of its first directory that the file still
// holds whole: an entry is bytes the file reaches, as much as a value is. The pictures are the
// fixtures cut at a length inside their first directory (a TIFF writer that puts it behind the strips,
// as libtiff and ImageMagick do, loses it first).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "pictures/Wrx.Exif.hpp"
#include "tests/pictures/PicturesTestUtil.hpp"

using namespace pictures;

namespace {

struct TCut {
  const char* Name;
  const char* File;
  size_t Length;  // the picture's first bytes that are left
};
void PrintTo(const TCut& c, std::ostream* os) { *os << c.Name; }

const TCut Cuts[] = {
    // IFD0 behind the strips, seven of its fifteen entries left whole.
    {"StripsFirstLittleEndian", "le-strips.tif", 3700},
    {"StripsFirstBigEndian", "be-strips.tif", 3700},
    // IFD0 at the start: seven (exif.tif) or eleven of its entries left whole; the big-endian one is
    // refused as it should be.
    {"Ifd0First", "exif.tif", 100},
    {"Ifd0FirstCanonMakerNote", "makernote-canon.tif", 150},
    {"Ifd0FirstBigEndian", "meta-be.tif", 150},
    // The directory whole, its last value (PrimaryChromaticities, which ends the file) cut to 30 of
    // its 48 bytes.
    {"LastValueLittleEndian", "le-strips.tif", 3870},
    {"LastValueBigEndian", "be-strips.tif", 3870},
};

struct TCutSave {
  const char* Name;
  std::function<void(const std::string&)> Save;
};
void PrintTo(const TCutSave& c, std::ostream* os) { *os << c.Name; }

const TCutSave CutSaves[] = {
    {"ExifUnchanged",
     [](const std::string& file) {
       TExifData d;
       if (!d.LoadFromGraphic(rtl::FromUtf8(file))) throw std::runtime_error("not loaded");
       d.SaveToGraphic(rtl::FromUtf8(file));
     }},
    {"ExifArtist",
     [](const std::string& file) {
       TExifData d;
       if (!d.LoadFromGraphic(rtl::FromUtf8(file))) throw std::runtime_error("not loaded");
       d.Sections(esGeneral).SetStringValue(315, u"Cut test value");
       d.SaveToGraphic(rtl::FromUtf8(file));
     }},
    {"XmpLabel",
     [](const std::string& file) {
       TXMPPacket x;
       if (!x.LoadFromGraphic(rtl::FromUtf8(file))) throw std::runtime_error("not loaded");
       x.UpdateProperty(xsXMPBasic, u"Label", xpSimple, u"Cut test value");
       x.SaveToGraphic(rtl::FromUtf8(file));
     }},
    {"IptcCity",
     [](const std::string& file) {
       TIPTCData i;
       if (!i.LoadFromGraphic(rtl::FromUtf8(file))) throw std::runtime_error("not loaded");
       i.SetCity(u"Cut test value");
       i.SaveToGraphic(rtl::FromUtf8(file));
     }},
};

// The 12-byte entries of a TIFF's first directory that lie whole in the file, as they are.
std::vector<std::string> WholeFirstEntries(const testsupport::Bytes& b) {
  std::vector<std::string> entries;
  if (b.size() < 8) return entries;
  const bool big = b[0] == 'M';
  auto at = [&](size_t i, int n) {
    uint32_t v = 0;
    for (int k = 0; k < n; ++k) v |= uint32_t{b[i + k]} << (8 * (big ? n - 1 - k : k));
    return v;
  };
  const size_t ifd = at(4, 4);
  if (ifd + 2 > b.size()) return entries;
  const size_t count = at(ifd, 2);
  for (size_t i = 0; i < count && ifd + 2 + 12 * (i + 1) <= b.size(); ++i)
    entries.emplace_back(reinterpret_cast<const char*>(b.data()) + ifd + 2 + 12 * i, 12);
  return entries;
}

// The entry's tag as it lies in its first two bytes.
uint16_t TagOf(const std::string& entry, bool big) {
  const auto* p = reinterpret_cast<const uint8_t*>(entry.data());
  return big ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]);
}

class CutPictureSave : public ::testing::TestWithParam<std::tuple<TCut, TCutSave>> {};

TEST_P(CutPictureSave, RefusesLeavingTheFileOrKeepsEveryWholeEntry) {
  const auto& [cut, save] = GetParam();
  testsupport::TempDir dir;
  testsupport::Bytes bytes = pictest::FixtureBytes(cut.File);
  ASSERT_LT(cut.Length, bytes.size());
  bytes.resize(cut.Length);
  const std::string file = dir.Path() + "/cut-" + cut.File;
  testsupport::WriteFile(file, bytes);
  try {
    save.Save(file);
  } catch (const std::exception& e) {
    EXPECT_EQ(testsupport::ReadFile(file), bytes) << "refused (" << e.what() << ") but changed the file";
    return;
  }
  const bool big = bytes[0] == 'M';
  std::vector<std::string> after = WholeFirstEntries(testsupport::ReadFile(file));
  for (const std::string& entry : WholeFirstEntries(bytes)) {
    const uint16_t tag = TagOf(entry, big);
    if (tag == 315 || tag == 700 || tag == 33723) continue;  // what the save may change
    EXPECT_NE(std::find(after.begin(), after.end(), entry), after.end()) << "the entry of tag " << tag << " was lost";
  }
}

INSTANTIATE_TEST_SUITE_P(Pictures, CutPictureSave, ::testing::Combine(::testing::ValuesIn(Cuts), ::testing::ValuesIn(CutSaves)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).Name) + "_" + std::get<1>(info.param).Name;
                         });

}  // namespace
