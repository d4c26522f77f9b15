// Saves keep the bytes of the picture they read and add only what changed; a value that changed goes
// over its old room when it fits there. So saving the same picture again and again, each time with a
// value of the same length, leaves it the size the second save made it (the first may add an entry).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "pictures/Wrx.Exif.hpp"
#include "tests/pictures/PicturesTestUtil.hpp"

using namespace pictures;

namespace {

struct TRepeatedSave {
  const char* Name;
  const char* File;
  std::function<void(const std::string& file, int round)> Save;
};
void PrintTo(const TRepeatedSave& c, std::ostream* os) { *os << c.Name; }

void ExifArtist(const std::string& file, int round) {
  TExifData d;
  ASSERT_TRUE(d.LoadFromGraphic(rtl::FromUtf8(file)));
  d.Sections(esGeneral).SetStringValue(315, round % 2 ? u"Artist number one" : u"Artist number two");
  d.SaveToGraphic(rtl::FromUtf8(file));
}

void XmpRating(const std::string& file, int round) {
  TXMPPacket x;
  ASSERT_TRUE(x.LoadFromGraphic(rtl::FromUtf8(file)));
  x.UpdateProperty(xsXMPBasic, u"Rating", xpSimple, round % 2 ? u"3" : u"4");
  x.SaveToGraphic(rtl::FromUtf8(file));
}

void IptcCity(const std::string& file, int round) {
  TIPTCData i;
  ASSERT_TRUE(i.LoadFromGraphic(rtl::FromUtf8(file)));
  i.SetCity(round % 2 ? u"Sweepville" : u"Sweeptown!");
  i.SaveToGraphic(rtl::FromUtf8(file));
}

const TRepeatedSave Cases[] = {
    {"ExifArtistJpeg", "sweep-kodak.jpg", ExifArtist},  {"ExifArtistPsd", "sweep-kodak.psd", ExifArtist},
    {"ExifArtistTiff", "sweep-kodak.tif", ExifArtist},  {"XmpRatingTiff", "sweep-subifds.tif", XmpRating},
    {"IptcCityTiff", "sweep-ojpeg.tif", IptcCity},      {"ExifArtistMakerNoteJpeg", "sweep-nikon3.jpg", ExifArtist},
    {"ExifArtistMakerNoteTiff", "sweep-pentax-far.tif", ExifArtist},
};

class RepeatedSave : public ::testing::TestWithParam<TRepeatedSave> {};

TEST_P(RepeatedSave, LeavesThePictureTheSizeTheSecondSaveMadeIt) {
  testsupport::TempDir dir;
  const std::string file = testsupport::CopyFixture(dir, std::string("pictures/") + GetParam().File);
  std::vector<size_t> sizes;
  for (int round = 1; round <= 6; ++round) {
    GetParam().Save(file, round);
    sizes.push_back(testsupport::ReadFile(file).size());
  }
  for (size_t i = 2; i < sizes.size(); ++i) EXPECT_EQ(sizes[i], sizes[1]) << "save " << i + 1;
}

INSTANTIATE_TEST_SUITE_P(Pictures, RepeatedSave, ::testing::ValuesIn(Cases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
