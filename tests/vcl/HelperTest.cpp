/*
 * Feeds tables of inputs to the time, text and byte-size helpers and to the bitmap resampler, and
 * compares the results with fixed values. Text is measured by a fixed-pitch engine, so the cut
 * points follow from plain arithmetic.
 */
#include <gtest/gtest.h>

#include "platform/ui/TextEngine.hpp"
#include "vcl/Resampler.hpp"
#include "vcl/TolvexHelper.hpp"

namespace {

using namespace vcl_tolvex;

TEST(VclHelper, MSecsBetweenTimesInEitherOrder) {
  const rtl::TDateTime a = 45000.25;
  const struct {
    double SpanMs;
    int64_t Expected;
  } cases[] = {{1500, 1500}, {0, 0}, {1, 1}, {86399999, 86399999}, {90000000, 90000000}};
  for (const auto& c : cases) {
    // Times count in days, hence the division by the 86400000 ms of a day; 90000000 ms is 25 hours
    // and covers a span longer than a day. The sum is rounded to a double, so the function can't
    // rely on an exact difference.
    const rtl::TDateTime b = a + c.SpanMs / 86400000.0;
    EXPECT_EQ(MSecsBetweenTimes(a, b), c.Expected) << c.SpanMs;
    EXPECT_EQ(MSecsBetweenTimes(b, a), c.Expected) << c.SpanMs;
  }
}

TEST(VclHelper, TruncateTables) {
  ui::TFixedTextEngine engine(8, 16);
  ui::TScopedTextEngine scoped(engine);
  gr32::TBitmap32 b;
  // A candidate fits when 8 * length + 1 <= width - 1.
  const struct {
    const char16_t* Text;
    // "abcdef" needs 49, which fits width 50 (49 <= 49) but not width 49; there "ab..." needs 41
    // <= 48, while "abc..." would need 49 again. A surrogate pair counts as two units.
    int Width;
    const char16_t* Right;
    const char16_t* Left;
  } cases[] = {
      {u"abcdef", 50, u"abcdef", u"abcdef"},
      {u"abcdef", 49, u"ab...", u"...ef"},
      {u"abcdefgh", 57, u"abc...", u"...fgh"},
      {u"abcdef", 10, u"...", u"..."},  // stops at "..." even when it does not fit
      {u"   ", 18, u"  ", u"  "},          // blanks lose characters without "..."
      {u"   ", 2, u"", u""},
      {u"", 0, u"", u""},
      // A cut keeping three units at the end (first two) or the start (last two) would part the pair.
      {u"ab\U0001F600cdefgh", 50, u"ab...", u"...fgh"},
      {u"ab\U0001F600cdefgh", 58, u"ab\U0001F600...", u"...efgh"},
      {u"abcdef\U0001F600gh", 50, u"abc...", u"...gh"},
      {u"abcdef\U0001F600gh", 58, u"abcd...", u"...\U0001F600gh"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TruncateTextRight(c.Text, c.Width, b), c.Right) << c.Width;
    EXPECT_EQ(TruncateTextLeft(c.Text, b, float(c.Width)), c.Left) << c.Width;
  }
}

TEST(VclHelper, FormatByteSizeTable) {
  const struct {
    int64_t Size;
    const char16_t* Text;
  } cases[] = {{-1, u"-1 Byte"}, {1023, u"1023 Byte"}, {1024, u"1.00 KB"}, {1536, u"1.50 KB"}, {1048576, u"1.00 MB"},
               {int64_t(1) << 40, u"1.00 TB"}, {INT64_MAX, u"8.00 EB"}};
  // Units step by 1024 and negative sizes stay in bytes. INT64_MAX is one below 2^63, so dividing
  // by 2^60 gives just under 8, which rounds to 8.00.
  for (const auto& c : cases) EXPECT_EQ(FormatByteSize(c.Size), c.Text) << c.Size;
}

TEST(VclResampler, TargetSizes) {
  const struct {
    int SW, SH, W, H;
    bool NoEnlarge, KeepAspect;
    int EW, EH;
  } cases[] = {
      {256, 256, 120, 120, true, true, 120, 120}, {256, 128, 120, 120, true, true, 120, 60},
      {100, 100, 120, 120, true, true, 100, 100}, {100, 100, 120, 120, false, true, 120, 120},
      {100, 50, 120, 120, false, false, 120, 120}, {30, 40, 30, 40, false, false, 30, 40},
      {300, 7, 120, 120, true, true, 120, 2},
  };
  for (const auto& c : cases) {
    vcl::TBitmap src;
    src.SetSize(c.SW, c.SH);
    for (int y = 0; y < c.SH; ++y)
      for (int x = 0; x < c.SW; ++x) src.SetPixel(x, y, 0xFF000000u | (uint32_t(x * 7 + y) & 0xFFFFFF));
    gr32::TBitmap32 dest;
    // Keeping the aspect fits the longer side and truncates the other: 300x7 into 120 gives 7 *
    // 120 / 300 = 2.8, so 2.
    EXPECT_TRUE(ResampleBitmap(src, c.W, c.H, c.NoEnlarge, c.KeepAspect, dest));
    EXPECT_EQ(dest.Width(), c.EW) << c.SW << "x" << c.SH;
    EXPECT_EQ(dest.Height(), c.EH) << c.SW << "x" << c.SH;
    if (c.EW == c.SW && c.EH == c.SH) {
      EXPECT_EQ(dest.Pixel(c.SW - 1, c.SH - 1), src.Pixel(c.SW - 1, c.SH - 1));  // a copy
    }
  }
}

}  // namespace
