// A picture saved under one of its hard links stays one file: the other name reads what the save
// wrote (the same inode, still two links), in the EXIF, XMP and IPTC saves of a TIFF, a JPEG and a PSD.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <tuple>

#include "pictures/Wrx.Exif.hpp"
#include "tests/pictures/PicturesTestUtil.hpp"

using namespace pictures;

namespace {

// One way of saving: Save loads the file, changes a single value and writes it back, and Tag names
// that value for exiftool. Save returns void because the ASSERT macros inside it need that; a
// failed one leaves only the lambda, and the test body goes on to its own checks.
struct TLinkSave {
  const char* Name;
  std::function<void(const std::string&)> Save;
  const char* Tag;  // as exiftool names it, read through the other link
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const TLinkSave& c, std::ostream* os) { *os << c.Name; }

const TLinkSave LinkSaves[] = {
    {"ExifArtist",
     [](const std::string& file) {
       TExifData d;
       ASSERT_TRUE(d.LoadFromGraphic(rtl::FromUtf8(file)));
       // Tag 315 is the TIFF Artist tag, which is what exiftool reads back for this case.
       d.Sections(esGeneral).SetStringValue(315, u"Saved through a link");
       d.SaveToGraphic(rtl::FromUtf8(file));
     },
     "Artist"},
    {"XmpLabel",
     [](const std::string& file) {
       TXMPPacket x;
       ASSERT_TRUE(x.LoadFromGraphic(rtl::FromUtf8(file)));
       x.UpdateProperty(xsXMPBasic, u"Label", xpSimple, u"Saved through a link");
       x.SaveToGraphic(rtl::FromUtf8(file));
     },
     "XMP-xmp:Label"},
    {"IptcCity",
     [](const std::string& file) {
       TIPTCData i;
       ASSERT_TRUE(i.LoadFromGraphic(rtl::FromUtf8(file)));
       i.SetCity(u"Saved through a link");
       i.SaveToGraphic(rtl::FromUtf8(file));
     },
     "IPTC:City"},
};

const char* const LinkFiles[] = {"exif.tif", "meta-be.tif", "exif-ii.jpg", "exif.psd"};

class HardLinkSave : public ::testing::TestWithParam<std::tuple<const char*, TLinkSave>> {};

TEST_P(HardLinkSave, OtherNameReadsWhatTheSaveWrote) {
  const auto& [fixture, save] = GetParam();
  testsupport::TempDir dir;
  const std::string file = testsupport::CopyFixture(dir, std::string("pictures/") + fixture);
  const std::string other = dir.Path() + "/other-" + fixture;
  // The link is made before the save and in the same directory, since hard links cannot cross file
  // systems.
  ASSERT_EQ(::link(file.c_str(), other.c_str()), 0);
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  // A save that wrote a new file and renamed it over the old one would give this name a new inode
  // and leave the other name with the old content. The inode, link count and content checks below
  // would each notice that.
  save.Save(file);
  struct stat a {}, b {};
  ASSERT_EQ(::stat(file.c_str(), &a), 0);
  ASSERT_EQ(::stat(other.c_str(), &b), 0);
  EXPECT_EQ(a.st_ino, before.st_ino);
  EXPECT_EQ(b.st_ino, before.st_ino);
  EXPECT_EQ(a.st_nlink, 2u);
  EXPECT_EQ(testsupport::ReadFile(other), testsupport::ReadFile(file));
  // Reading through the other name shows that the new value is really there; equal files alone
  // would also pass if nothing had been saved.
  EXPECT_EQ(pictest::Output("exiftool -s3 -" + std::string(save.Tag) + " " + testsupport::Quote(other)),
            "Saved through a link\n");
}

// Four files times three ways of saving give 12 tests.
INSTANTIATE_TEST_SUITE_P(Pictures, HardLinkSave, ::testing::Combine(::testing::ValuesIn(LinkFiles), ::testing::ValuesIn(LinkSaves)),
                         [](const auto& info) {
                           // Test names may hold only letters, digits and underscores, so the
                           // fixture's name goes through TestName before the case name is added.
                           return testsupport::TestName(std::get<0>(info.param)) + "_" + std::get<1>(info.param).Name;
                         });

}  // namespace
