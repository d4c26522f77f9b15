/*
 * Measures text with two engines and checks widths and heights. The fixed engine gives every
 * UTF-16 unit the same cell, so its results are exact; the Pango results are compared with each
 * other or within a tolerance, since they depend on real fonts. One test also checks how the
 * engine returned by `TextEngine()` is replaced for a scope.
 */
#include <gtest/gtest.h>

#include "platform/ui/TextEngine.hpp"
#include "tests/platform/ui/TestFonts.hpp"

namespace {

TEST(FixedTextEngine, MeasuresUtf16UnitsAndLines) {
  // With cells of 7 by 13, "Hello" is 5 * 7 = 35 wide, and empty text still has one line's height.
  // The last case has three lines, 3 * 13 = 39, and the width of its longest, 4 * 7 = 28.
  ui::TFixedTextEngine e(7, 13);
  const ui::TFontSpec f;
  struct TCase {
    std::u16string Text;
    double Width, Height;
  } cases[] = {
      {u"", 0, 13}, {u"Hello", 35, 13}, {u"\U0001F600", 14, 13},  // a surrogate pair is two units
      {u"ab\r\nabcd\nx", 28, 39},
  };
  for (const auto& c : cases) {
    const auto m = e.Measure(f, c.Text);
    EXPECT_EQ(m.Width, c.Width);
    EXPECT_EQ(m.Height, c.Height);
  }
}

TEST(FixedTextEngine, InstalledEngineIsTheOneInUse) {
  ui::TFixedTextEngine e(5, 10);
  {
    // The inner block ends this object's life, so the check after it sees the engine already put
    // back.
    ui::TScopedTextEngine use(e);
    EXPECT_EQ(&ui::TextEngine(), &e);
  }
  EXPECT_NE(&ui::TextEngine(), &e);
}

TEST(PangoTextEngine, AMissingFamilyFallsBackToTheTestFont) {
  ui::TPangoTextEngine e;
  const auto missing = e.Measure({u"No Such Family 123", 16, 0}, u"Hello world");
  const auto dejavu = e.Measure({u"DejaVu Sans", 16, 0}, u"Hello world");
  // Two measurements that both gave 0 would pass the equality checks below.
  EXPECT_GT(missing.Width, 0);
  EXPECT_DOUBLE_EQ(missing.Width, dejavu.Width);
  EXPECT_DOUBLE_EQ(missing.Height, dejavu.Height);
}

TEST(PangoTextEngine, SizesArePixelsAndGrowWithTheText) {
  ui::TPangoTextEngine e;
  const auto small = e.Measure({u"Tahoma", 10, 0}, u"Item");
  const auto large = e.Measure({u"Tahoma", 20, 0}, u"Item");
  const auto longer = e.Measure({u"Tahoma", 10, 0}, u"Item number");
  // A 20-pixel font's line is about 20 * 1.16 pixels high in DejaVu Sans.
  EXPECT_NEAR(large.Height, 23.3, 1.0);
  EXPECT_NEAR(large.Width, 2 * small.Width, 1.0);
  EXPECT_GT(longer.Width, small.Width);
  const auto bold = e.Measure({u"Tahoma", 10, ui::fsBold}, u"Item");
  EXPECT_GT(bold.Width, small.Width);
}

// A line of 200,000 characters is measured as wide as its pieces: twice a line of half of it,
// never 0; lines apart count as lines.
TEST(PangoTextEngine, AVeryLongLineKeepsItsWidth) {
  ui::TPangoTextEngine e;
  const ui::TFontSpec f{u"Tahoma", 18, ui::fsBold};
  const auto piece = e.Measure(f, std::u16string(1000, u'W'));
  const auto half = e.Measure(f, std::u16string(100000, u'W'));
  const auto whole = e.Measure(f, std::u16string(200000, u'W'));
  // The tolerance is the width of ten characters, so rounding over many pieces passes but a
  // dropped piece does not.
  EXPECT_NEAR(half.Width, 100 * piece.Width, piece.Width / 100);
  EXPECT_NEAR(whole.Width, 2 * half.Width, piece.Width / 100);
  EXPECT_DOUBLE_EQ(whole.Height, piece.Height);
  const auto twoLines = e.Measure(f, std::u16string(100000, u'W') + u"\n" + std::u16string(200000, u'W'));
  EXPECT_NEAR(twoLines.Width, whole.Width, piece.Width / 100);
  EXPECT_NEAR(twoLines.Height, 2 * piece.Height, 2);
}

}  // namespace
