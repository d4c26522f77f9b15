/*
 * Tests the 32-bit bitmap code from single pixels up to whole pictures. Blending is checked
 * against a table of ARGB values, then clipping, lines, text and drawing on small bitmaps, then
 * stacked layers painted into one output bitmap. The resampling tests check kernel values, the
 * handling of transparent pixels and a comparison with ImageMagick, which must be installed for
 * that test. The last test uses the blend function covered by the table as its reference for
 * drawing a bitmap partly outside its target.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/gr32/GR32_Image.hpp"
#include "platform/gr32/GR32_Resamplers.hpp"
#include "platform/ui/TextEngine.hpp"
#include "platform/vcl/Vcl.Graphics.hpp"
#include "tests/support/TestSupport.hpp"

namespace {

using namespace gr32;

TEST(Gr32Blend, PixelTable) {
  const struct {
    TColor32 F, B;
    uint32_t M;
    TCombineMode Mode;
    TColor32 Expected;
  } cases[] = {
      {0xFFFF0000, 0xFF0000FF, 255, TCombineMode::cmBlend, 0xFFFF0000},
      {0x00FF0000, 0xFF0000FF, 255, TCombineMode::cmBlend, 0xFF0000FF},
      {0xFFFF0000, 0xFF0000FF, 0, TCombineMode::cmBlend, 0xFF0000FF},
      {0xFFFF0000, 0xFF000000, 128, TCombineMode::cmBlend, 0xFF800000},   // master alpha halves
      {0x80FFFFFF, 0xFF000000, 255, TCombineMode::cmBlend, 0xFF808080},   // pixel alpha halves
      {0x80FFFFFF, 0x40000000, 255, TCombineMode::cmBlend, 0xFF808080},   // cmBlend: opaque result
      {0x80FF0000, 0x00000000, 255, TCombineMode::cmMerge, 0x80FF0000},   // over nothing: itself
      {0x80FF0000, 0xFF0000FF, 255, TCombineMode::cmMerge, 0xFF80007F},
  };
  // F is laid over B with M as master alpha. In the last row red at alpha 0x80 over opaque blue
  // gives red 128 and blue 255 - 128 = 127, hence 0xFF80007F.
  for (const auto& c : cases)
    EXPECT_EQ(BlendPixel(c.F, c.B, c.M, c.Mode), c.Expected) << std::hex << c.F << " over " << c.B;
}

TEST(Gr32Bitmap, FillAndLinesClipAndIncludeTheirEnds) {
  TBitmap32 b;
  b.SetSize(4, 3);
  b.Clear();
  // Clear without a colour gives opaque black, not transparent pixels.
  EXPECT_EQ(b.Pixel(3, 2), clBlack32);
  b.FillRectS(-5, -5, 2, 1, clWhite32);  // right and bottom edges excluded
  EXPECT_EQ(b.Pixel(1, 0), clWhite32);
  EXPECT_EQ(b.Pixel(2, 0), clBlack32);
  EXPECT_EQ(b.Pixel(0, 1), clBlack32);
  // The end row 99 is far below the bitmap and is clipped to the last row, 2.
  b.VertLineS(3, 0, 99, 0xFF00FF00);
  for (int y = 0; y < 3; ++y) EXPECT_EQ(b.Pixel(3, y), 0xFF00FF00u);
  // The arguments are x1, y, x2 and the end is included: columns 0 and 1 of row 2 are drawn,
  // column 2 is not.
  b.HorzLineS(0, 2, 1, 0xFFFF0000);
  EXPECT_EQ(b.Pixel(1, 2), 0xFFFF0000u);
  EXPECT_EQ(b.Pixel(2, 2), clBlack32);
  // Reading outside the bitmap yields 0.
  EXPECT_EQ(b.PixelS(-1, 0), 0u);
}

TEST(Gr32Bitmap, StippleRunsAGradientDownAColumn) {
  TBitmap32 b;
  b.SetSize(1, 11);
  b.Clear(0);
  b.SetStipple({0xFF000000, 0xFFC80000});
  // Red runs from 0 to 0xC8 = 200, so a step of 0.1 adds 20 for each row: row 5 holds 100. The
  // line also covers row 10, which the check leaves out.
  b.StippleStep = 0.1f;
  b.VertLineTSP(0, 0, 10);
  // The counter walks from the first colour towards the second in tenths.
  for (int y = 0; y <= 9; ++y) EXPECT_NEAR(RedComponent(b.Pixel(0, y)), 20 * y, 1) << y;
  EXPECT_EQ(AlphaComponent(b.Pixel(0, 5)), 255u);  // cmBlend gives opaque pixels
}

TEST(Gr32Bitmap, IntensityToAlphaTakesTheMaskIntensity) {
  TBitmap32 dst, mask;
  dst.SetSize(3, 1);
  mask.SetSize(3, 1);
  // The target starts with alpha 0 and a recognisable colour, so the checks show that only alpha
  // changes.
  dst.Clear(0x00123456);
  mask.SetPixel(0, 0, 0xFFFFFFFF);
  mask.SetPixel(1, 0, 0xFF808080);
  mask.SetPixel(2, 0, 0xFF000000);
  IntensityToAlpha(dst, mask);
  EXPECT_EQ(dst.Pixel(0, 0), 0xFF123456u);  // (61 + 174 + 21) * 255 >> 8 = 255
  // The weights add up to 256, so a grey mask value comes through unchanged: 128 * 256 >> 8 = 128
  // = 0x80.
  EXPECT_EQ(dst.Pixel(1, 0), 0x80123456u);
  EXPECT_EQ(dst.Pixel(2, 0), 0x00123456u);
}

TEST(Gr32Bitmap, TextoutLeavesAlphaAndMeasuresWithTheEngine) {
  ui::TFixedTextEngine engine(8, 16);
  ui::TScopedTextEngine scoped(engine);
  TBitmap32 b;
  b.Font.Color = vcl::clWhite;
  const TSize e = b.TextExtent(u"abc");
  EXPECT_EQ(e.cx, 24);
  EXPECT_EQ(e.cy, 16);
  b.SetSize(e.cx + 1, e.cy + 1);
  b.Clear(0);
  b.Textout(0, 0, u"abc");
  EXPECT_EQ(b.Pixel(4, 8), 0x00FFFFFFu);  // colour written, alpha untouched
  EXPECT_EQ(b.Pixel(0, 0), 0u);           // the box starts one pixel inside its cell
}

TEST(Gr32Bitmap, DrawToBlendsWithMasterAlpha) {
  TBitmap32 src, dst;
  src.SetSize(2, 2);
  src.Clear(0xFFFFFFFF);
  src.DrawMode = TDrawMode::dmBlend;
  src.MasterAlpha = 64;
  dst.SetSize(4, 4);
  dst.Clear(clBlack32);
  src.DrawTo(dst, 1, 1);
  // White at master alpha 64 over black gives 64 = 0x40 in each colour channel.
  EXPECT_EQ(dst.Pixel(1, 1), 0xFF404040u);
  EXPECT_EQ(dst.Pixel(0, 0), clBlack32);
  src.DrawMode = TDrawMode::dmOpaque;
  src.DrawTo(dst, vcl::TRect{0, 0, 4, 4});  // stretched, nearest pixel
  // MasterAlpha is still 64, but an opaque draw copies the pixel and ignores it.
  EXPECT_EQ(dst.Pixel(3, 3), 0xFFFFFFFFu);
}

TEST(Gr32Layers, ZOrderVisibilityAndLocation) {
  gr32::TImage32 image(nullptr);
  image.SetBounds(0, 0, 10, 10);
  image.Color = vcl::clBlack;
  TBitmapLayer* red = image.Layers().AddBitmapLayer();
  TBitmapLayer* green = image.Layers().AddBitmapLayer();
  for (auto [l, c] : {std::pair{red, 0xFFFF0000u}, std::pair{green, 0xFF00FF00u}}) {
    l->Bitmap().SetSize(4, 4);
    l->Bitmap().Clear(c);
    l->Bitmap().DrawMode = TDrawMode::dmBlend;
  }
  red->SetLocation({0, 0, 4, 4});
  green->SetLocation({2, 2, 6, 6});
  TBitmap32 out;
  image.PaintTo(out);
  // Pixel (3, 3) lies in both layers, red covering 0 to 4 and green 2 to 6, so it shows which is
  // on top.
  EXPECT_EQ(out.Pixel(3, 3), 0xFF00FF00u);  // the later layer is on top
  red->BringToFront();
  // Index counts from the back, so the front one of two layers has index 1.
  EXPECT_EQ(red->Index(), 1);
  image.PaintTo(out);
  EXPECT_EQ(out.Pixel(3, 3), 0xFFFF0000u);
  red->SetVisible(false);
  image.PaintTo(out);
  EXPECT_EQ(out.Pixel(3, 3), 0xFF00FF00u);
  // A location larger than the bitmap stretches it.
  green->SetLocation({0, 0, 10, 10});
  image.PaintTo(out);
  // The 4 x 4 bitmap reaches this corner only because it is stretched to the 10 x 10 location.
  EXPECT_EQ(out.Pixel(9, 9), 0xFF00FF00u);
  delete green;  // a layer freed by its owner leaves the collection
  EXPECT_EQ(image.Layers().Count(), 1);
  // Between BeginUpdate and EndUpdate changes are held back, and the two made here are counted as
  // one when the update ends.
  const int changes = image.ChangeCount();
  image.BeginUpdate();
  red->SetVisible(true);
  red->SetLocation({1, 1, 5, 5});
  EXPECT_EQ(image.ChangeCount(), changes);
  image.EndUpdate();
  EXPECT_EQ(image.ChangeCount(), changes + 1);
}

TEST(Gr32Kernels, LanczosAndSplineValues) {
  TLanczosKernel lanczos;
  TSplineKernel spline;
  EXPECT_DOUBLE_EQ(lanczos.Filter(0), 1.0);
  // The sine of a floating-point pi isn't exactly zero, so this needs a tolerance. At 3, the edge
  // of the kernel, the result is a plain 0.
  EXPECT_NEAR(lanczos.Filter(1), 0.0, 1e-12);
  // sinc(0.5) * sinc(0.5 / 3) = 0.63662 * 0.95493 = 0.60793.
  EXPECT_NEAR(lanczos.Filter(0.5), 0.6079271, 1e-6);
  EXPECT_EQ(lanczos.Filter(3), 0.0);
  // The cubic B-spline: at whole distances its weights are 1/6, 2/3 and 1/6, which add up to 1.
  EXPECT_NEAR(spline.Filter(0), 2.0 / 3, 1e-12);
  EXPECT_NEAR(spline.Filter(1), 1.0 / 6, 1e-12);
  EXPECT_EQ(spline.Filter(2), 0.0);
  // Table modes agree with the kernel to the table's precision.
  TBitmap32 src, a, b;
  src.SetSize(9, 1);
  // Alternating black and white makes errors in the table's weights visible in the result.
  for (int x = 0; x < 9; ++x) src.SetPixel(x, 0, x % 2 ? 0xFFFFFFFF : 0xFF000000);
  a.SetSize(5, 1);
  b.SetSize(5, 1);
  TKernelResampler exact(std::make_shared<TSplineKernel>());
  TKernelResampler table(std::make_shared<TSplineKernel>());
  table.KernelMode = TKernelMode::kmTableLinear;
  exact.Resample(a, a.BoundsRect(), src, src.BoundsRect());
  table.Resample(b, b.BoundsRect(), src, src.BoundsRect());
  for (int x = 0; x < 5; ++x) EXPECT_NEAR(RedComponent(a.Pixel(x, 0)), RedComponent(b.Pixel(x, 0)), 2);
}

TEST(Gr32Kernels, TransparentPixelsLendNoColour) {
  TBitmap32 src, dst;
  src.SetSize(4, 4);
  src.Clear(0x00FF0000);  // transparent red
  // The left half is opaque blue, the right half stays transparent red. The Lanczos kernel reaches
  // across the border, so red would leak into the result unless colours were weighted by their
  // alpha.
  src.FillRectS(0, 0, 2, 4, 0xFF0000FF);
  dst.SetSize(2, 2);
  StretchTransfer(dst, src, TLanczosKernel());
  // Every pixel that has any alpha is blue, none reddish.
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x)
      if (AlphaComponent(dst.Pixel(x, y)) > 0) {
        EXPECT_LT(RedComponent(dst.Pixel(x, y)), 8) << x;
      }
}

// A test picture: smooth gradients with sharp edges and a checker area.
void TestPicture(TBitmap32& b, int w, int h) {
  b.SetSize(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The gradients end at exactly 255 in the last column and row. Width and height must be
      // above 1, or these divisions would be by zero.
      uint8_t r = uint8_t(x * 255 / (w - 1)), g = uint8_t(y * 255 / (h - 1)), bl = uint8_t((x / 8 + y / 8) % 2 ? 220 : 30);
      // The lower right quarter becomes a black and white checker of 2-pixel squares, the hardest
      // part for a resampler.
      if (x > w / 2 && y > h / 2) r = g = bl = ((x / 2 + y / 2) % 2) ? 255 : 0;
      b.SetPixel(x, y, Color32(r, g, bl));
    }
}

TEST(Gr32Kernels, LanczosResizeMatchesImageMagick) {
  testsupport::TempDir dir;
  TBitmap32 pic;
  TestPicture(pic, 96, 64);
  vcl::TBitmap vb;
  pic.AssignTo(vb);
  ASSERT_TRUE(vb.SaveToPngFile(dir.File("in.png")));
  // One size shrinks, one enlarges, and 61 x 64 keeps the height, so only the width is resampled.
  const struct {
    int W, H;
  } sizes[] = {{40, 27}, {150, 100}, {61, 64}};
  for (const auto& s : sizes) {
    const std::string out = dir.File("out" + std::to_string(s.W) + ".png");
    // The exclamation mark makes ImageMagick use exactly this size. Without it the aspect ratio
    // would be kept, and 40 x 27 doesn't match 96 x 64 exactly.
    const std::string cmd = "convert " + dir.File("in.png") + " -filter Lanczos -resize " + std::to_string(s.W) + "x" +
                            std::to_string(s.H) + "! -depth 8 PNG32:" + out;
    ASSERT_EQ(testsupport::Run(cmd), 0) << cmd;
    vcl::TBitmap theirs;
    theirs.LoadFromPngBytes(testsupport::ReadFile(out));
    ASSERT_EQ(theirs.Width(), s.W);
    ASSERT_EQ(theirs.Height(), s.H);
    TBitmap32 ours;
    ours.SetSize(s.W, s.H);
    StretchTransfer(ours, pic, TLanczosKernel());
    double sum = 0;
    int far = 0;
    for (int y = 0; y < s.H; ++y)
      for (int x = 0; x < s.W; ++x)
        for (int shift : {0, 8, 16}) {
          // Compares blue, green and red; alpha is left out.
          const int d = std::abs(int((ours.Pixel(x, y) >> shift) & 0xFF) - int((theirs.Pixel(x, y) >> shift) & 0xFF));
          sum += d;
          if (d > 24) ++far;
        }
    const double mean = sum / (3.0 * s.W * s.H);
    EXPECT_LT(mean, 2.0) << s.W << "x" << s.H;
    // Counts channel values, not pixels: for 40 x 27 fewer than 32 of the 3240 values may be off
    // by more than 24.
    EXPECT_LT(far, s.W * s.H * 3 / 100) << s.W << "x" << s.H;
  }
}

}  // namespace

namespace {

// A bitmap drawn at its own size, partly outside the target, in each draw mode and master alpha:
// every target pixel is the source pixel blended (or copied) over it, the rest stay.
TEST(Gr32DrawTo, SameSizeDrawsBlendOrCopyEveryPixelInside) {
  for (const auto mode : {gr32::TDrawMode::dmOpaque, gr32::TDrawMode::dmBlend})
    for (const uint32_t master : {255u, 128u})
      for (const auto combine : {gr32::TCombineMode::cmBlend, gr32::TCombineMode::cmMerge}) {
        gr32::TBitmap32 src, dst;
        src.SetSize(7, 5);
        dst.SetSize(10, 8);
        // Alpha rises by column from 0 to 240, so the source goes from transparent to nearly
        // opaque, while the multiplication scatters the colour bits.
        for (int y = 0; y < 5; ++y)
          for (int x = 0; x < 7; ++x) src.SetPixel(x, y, uint32_t(x * 40) << 24 | uint32_t(y * 977 + x * 131) * 2654435761u >> 8);
        for (int y = 0; y < 8; ++y)
          for (int x = 0; x < 10; ++x) dst.SetPixel(x, y, uint32_t(x * 7 + y * 13) * 2246822519u);
        gr32::TBitmap32 before;
        // The expected blend needs the old target pixels, which the draw overwrites.
        before.Assign(dst);
        src.DrawMode = mode;
        src.MasterAlpha = master;
        src.CombineMode = combine;
        // Two source columns fall off the left edge and source row 4 off the bottom, so target
        // columns 0 to 4 and rows 4 to 7 are drawn.
        src.DrawTo(dst, -2, 4);
        for (int y = 0; y < 8; ++y)
          for (int x = 0; x < 10; ++x) {
            // Turns a target position back into a source position: target (0, 4) takes source (2,
            // 0).
            const int sx = x + 2, sy = y - 4;
            uint32_t expected = before.Pixel(x, y);
            if (sx >= 0 && sx < 7 && sy >= 0 && sy < 5)
              expected = mode == gr32::TDrawMode::dmOpaque ? src.Pixel(sx, sy)
                                                           : gr32::BlendPixel(src.Pixel(sx, sy), expected, master, combine);
            ASSERT_EQ(dst.Pixel(x, y), expected) << x << "," << y;
          }
      }
}

}  // namespace
