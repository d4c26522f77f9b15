// A picture file whose reads fail part-way through a decode (a bad sector, a memory card or stick
// pulled out while its volume is still mounted: the reads then answer EIO) gives no picture: the
// reader fails from then on, as it does for a file that went, and nothing the decoder made up for
// the bytes it did not get (a picture grey from the failed read down) is shown as a thumbnail,
// whether the decode goes through a reader opened before or the thumbnail is asked for by name.
#include <gtest/gtest.h>

#include <string>

#include "shell/FreeImageLoader.hpp"
#include "tests/support/OtherProgram.hpp"
#include "tests/shell/freeimage/NoisePictures.hpp"
#include "tests/support/TestSupport.hpp"

namespace picturereaderrors {

using winshell::TPictureFileReader;

const winshell::TFreeImageApi& Api() { return shell::FreeImage(); }

using noisepictures::Pictures;

struct TFormatCase {
  const char* Name;
  const char* File;
  winshell::FREE_IMAGE_FORMAT Format;
};
void PrintTo(const TFormatCase& c, std::ostream* os) { *os << c.Name; }

// Reads of the file fail again once the case is over, whatever happens in it.
struct TFailingReads {
  TFailingReads(const std::string& file, long long from) { ArduneEioFail(file.c_str(), from); }
  ~TFailingReads() { ArduneEioOff(); }
};

class PictureFileReadsFailPartWay : public testing::TestWithParam<TFormatCase> {};

}  // namespace picturereaderrors

using picturereaderrors::PictureFileReadsFailPartWay;

TEST_P(PictureFileReadsFailPartWay, GivesNoPicture) {
  const picturereaderrors::TFormatCase& c = GetParam();
  ASSERT_TRUE(shell::FreeImageLoaded);
  const std::string file = picturereaderrors::Pictures().Path(c.File);
  // From the middle of the second window on, after the first window was read with the open.
  const long long from = static_cast<long long>(winshell::TPictureFileReader::WindowBytes * 3 / 2);
  // Through a reader opened before, and as the views ask for a thumbnail.
  {
    winshell::TPictureFileReader reader;
    ASSERT_TRUE(reader.Open(file));
    ASSERT_GT(reader.Size(), uint64_t(from) + 65536);
    winshell::FIBITMAP* dib = nullptr;
    const long long before = ArduneEioFailures();
    {
      picturereaderrors::TFailingReads failing(file, from);
      winshell::TDecodeTicket ticket;
      dib = winshell::LoadGuarded(picturereaderrors::Api(), c.Format, reader,
                                  c.Format == winshell::FIF_JPEG ? winshell::JPEG_ACCURATE : 0, &ticket);
      if (dib) picturereaderrors::Api().Unload(dib);
    }
    ASSERT_GT(ArduneEioFailures(), before) << "the decode read past the bad bytes";
    EXPECT_FALSE(dib) << "a picture made up for the bytes that could not be read (the reader "
                      << (reader.Failed() ? "failed)" : "went on as if the file ended there)");
  }
  {
    rtl::TMemoryStream stream;
    winshell::FREE_IMAGE_FORMAT format = -1;
    int w = 0, h = 0, sw = 0, sh = 0;
    const long long before = ArduneEioFailures();
    bool made = false;
    {
      picturereaderrors::TFailingReads failing(file, from);
      made = shell::FileToScaledImageStream(rtl::FromUtf8(file), winshell::FIF_PNG, &stream, 64, 64, true, format, w,
                                            h, sw, sh);
    }
    ASSERT_GT(ArduneEioFailures(), before) << "the decode read past the bad bytes";
    EXPECT_FALSE(made) << "a thumbnail made up for the bytes that could not be read";
    EXPECT_EQ(stream.Size(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, PictureFileReadsFailPartWay,
    testing::Values(picturereaderrors::TFormatCase{"Jpeg", "noise.jpg", winshell::FIF_JPEG},
                    picturereaderrors::TFormatCase{"ProgressiveJpeg", "progressive.jpg", winshell::FIF_JPEG},
                    picturereaderrors::TFormatCase{"Png", "noise.png", winshell::FIF_PNG},
                    picturereaderrors::TFormatCase{"UncompressedTiff", "noise.tif", 18},
                    picturereaderrors::TFormatCase{"Gif", "noise.gif", winshell::FIF_GIF},
                    picturereaderrors::TFormatCase{"Bmp", "noise.bmp", winshell::FIF_BMP}),
    [](const testing::TestParamInfo<picturereaderrors::TFormatCase>& i) { return std::string(i.param.Name); });
