// What a decode takes from the shared decode budget covers the memory the decode holds: the pixels
// it makes and, for a progressive JPEG, the coefficients the JPEG reader keeps for the whole picture
// until its last scan (two bytes for each of the 64 coefficients of every 8 x 8 block of every
// component, at any output scale). A baseline JPEG keeps only a row of blocks at a time. (Measured
// with FreeImage here: a 4000 x 4000 progressive 4:4:4 JPEG grows the peak resident memory by 138 MB
// at full scale and 93 MB at an eighth, a baseline one by 46 MB: the picture's 24-bit pixels.)
#include <gtest/gtest.h>

#include <string>

#include "shell/FreeImageLoader.hpp"
#include "tests/support/TestSupport.hpp"

namespace decodecover {

const winshell::TFreeImageApi& Api() { return shell::FreeImage(); }

struct TJpegCase {
  const char* Name;
  const char* Options;        // ImageMagick's, for a 600 x 600 picture
  unsigned CoefficientBytes;  // per pixel, of the whole picture, that the reader holds (0: none)
  int Box;                    // the thumbnail box (0: the whole picture)
};
void PrintTo(const TJpegCase& c, std::ostream* os) { *os << c.Name; }

class DecodeTicket : public testing::TestWithParam<TJpegCase> {};

}  // namespace decodecover

using decodecover::DecodeTicket;

TEST_P(DecodeTicket, CoversWhatTheJpegDecodeHolds) {
  const decodecover::TJpegCase& c = GetParam();
  ASSERT_TRUE(shell::FreeImageLoaded);
  testsupport::TempDir dir;
  const std::string file = dir.File("picture.jpg");
  ASSERT_EQ(testsupport::Run("convert -size 600x600 -seed 5 xc: -channel RGB +noise Random -depth 8 -strip " +
                             std::string(c.Options) + " " + testsupport::Quote(file)),
            0);
  winshell::TDecodeTicket ticket;
  winshell::FIBITMAP* dib = winshell::LoadGuarded(decodecover::Api(), winshell::FIF_JPEG, file, winshell::JPEG_ACCURATE,
                                                  &ticket, winshell::TDecodeBox{c.Box, c.Box});
  ASSERT_TRUE(dib);
  const uint64_t pixels = uint64_t(decodecover::Api().GetPitch(dib)) * decodecover::Api().GetHeight(dib);
  decodecover::Api().Unload(dib);
  const uint64_t coefficients = uint64_t(600) * 600 * c.CoefficientBytes;
  EXPECT_GE(ticket.Bytes(), pixels + coefficients)
      << "pixels " << pixels << " + coefficients " << coefficients << " held, " << ticket.Bytes() << " taken";
}

INSTANTIATE_TEST_SUITE_P(
    Jpegs, DecodeTicket,
    testing::Values(
        decodecover::TJpegCase{"Baseline444", "-quality 90 -sampling-factor 4:4:4", 0, 0},
        decodecover::TJpegCase{"Baseline444InABox", "-quality 90 -sampling-factor 4:4:4", 0, 64},
        // 4:4:4: three full components, 2 bytes a pixel each; 4:2:0: the luma's 2 and a quarter of
        // that for each chroma.
        decodecover::TJpegCase{"Progressive444", "-quality 90 -sampling-factor 4:4:4 -interlace JPEG", 6, 0},
        decodecover::TJpegCase{"Progressive444InABox", "-quality 90 -sampling-factor 4:4:4 -interlace JPEG", 6, 64},
        decodecover::TJpegCase{"Progressive420", "-quality 90 -sampling-factor 4:2:0 -interlace JPEG", 3, 0}),
    [](const testing::TestParamInfo<decodecover::TJpegCase>& i) { return std::string(i.param.Name); });
