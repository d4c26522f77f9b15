/*
 * Checks that a TJPEGImage keeps the JPEG bytes it loads and derives its size from them. Pictures
 * reach it through a memory stream or from another image, and leave through SaveToStream or
 * AssignTo. The expected bytes are those of the fixture itself, so re-encoding on the way would
 * fail the tests.
 */
#include <gtest/gtest.h>

#include "pictures/Wrx.Exif.hpp"
#include "tests/pictures/PicturesTestUtil.hpp"

using namespace pictures;
using namespace pictest;

namespace {

Bytes MakeJpeg(int width, int height) {
  testsupport::TempDir dir;
  const std::string path = dir.File("p.jpg");
  testsupport::Run("convert -size " + std::to_string(width) + "x" + std::to_string(height) +
                   " xc:gray -quality 50 " + testsupport::Quote(path));
  return testsupport::ReadFile(path);
}

}  // namespace

TEST(JPEGImage, ReadsTheSizeFromTheFrameHeader) {
  TJPEGImage image;
  // Asking for the size before loading matters: a 0 remembered from the empty image would fail the
  // checks after the load.
  EXPECT_EQ(image.Width(), 0);
  rtl::TMemoryStream s;
  Fill(s, MakeJpeg(160, 120));
  image.LoadFromStream(s);
  EXPECT_EQ(image.Width(), 160);
  EXPECT_EQ(image.Height(), 120);

  // Assigned from another picture: the new size, not the cached one.
  TJPEGImage other;
  Fill(s, FixtureBytes("plain.jpg"));
  other.LoadFromStream(s);
  image.Assign(&other);
  EXPECT_EQ(image.Width(), 40);
  EXPECT_EQ(image.Height(), 30);
}

TEST(JPEGImage, LoadKeepsBytesUpToTheEndMarker) {
  const Bytes jpeg = FixtureBytes("plain.jpg");
  rtl::TMemoryStream s;
  Fill(s, Cat({jpeg, Str("trailing garbage")}));
  TJPEGImage image;
  int changes = 0;
  image.OnChange = [&](TJPEGImage&) { ++changes; };
  image.LoadFromStream(s);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(image.Data().ToBytes(), jpeg);
  // The stream must stop right behind the end marker, leaving the 16 trailing bytes for whoever
  // reads next.
  EXPECT_EQ(s.Position(), static_cast<int64_t>(jpeg.size()));

  // A truncated picture raises and leaves the image as it was.
  Fill(s, Bytes(jpeg.begin(), jpeg.begin() + 100));
  EXPECT_THROW(image.LoadFromStream(s), rtl::EReadError);
  EXPECT_EQ(image.Data().ToBytes(), jpeg);
}

TEST(JPEGImage, EmptyImageSavesABarePairAndAssignsToOthers) {
  TJPEGImage image;
  rtl::TMemoryStream out;
  image.SaveToStream(out);
  // Start and end of image markers with nothing between them.
  EXPECT_EQ(Contents(out), (Bytes{0xFF, 0xD8, 0xFF, 0xD9}));

  rtl::TMemoryStream s;
  Fill(s, FixtureBytes("plain.jpg"));
  image.LoadFromStream(s);
  TBytesPersist target;
  image.AssignTo(target);
  EXPECT_EQ(target.Bytes, FixtureBytes("plain.jpg"));

  int changes = 0;
  // Set after the load, so the count covers only the clearing by Assign(nullptr).
  image.OnChange = [&](TJPEGImage&) { ++changes; };
  image.Assign(nullptr);
  EXPECT_TRUE(image.Empty());
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(image.Width(), 0);
}
