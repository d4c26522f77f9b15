#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "tests/vcl/VclListViewSupport.hpp"

namespace {

using namespace vcltest;

bool AnyAlpha(const gr32::TBitmap32& b, int x1, int y1, int x2, int y2) {
  for (int y = std::max(y1, 0); y < std::min(y2, b.Height()); ++y)
    for (int x = std::max(x1, 0); x < std::min(x2, b.Width()); ++x)
      if (gr32::AlphaComponent(b.Pixel(x, y)) != 0) return true;
  return false;
}

// The lines of a multi-line layer that hold drawn text, counted from the top (one every
// RowIncrement pixels, 16 pixels high with the fixed text engine).
int LinesDrawn(const gr32::TBitmap32& b, double rowIncrement) {
  int n = 0;
  while (AnyAlpha(b, 0, int(n * rowIncrement), b.Width(), int(n * rowIncrement) + 16)) ++n;
  return n;
}

TEST(VclWrapLines, BreaksAfterSpacesTabsAndHyphens) {
  const struct {
    std::u16string Text;
    int Column;
    std::vector<std::u16string> Lines;
  } cases[] = {
      {u"aaa bbb ccc", 7, {u"aaa bbb", u"ccc"}},
      {u"aaa bbb ccc", 3, {u"aaa", u"bbb", u"ccc"}},
      {u"long-word here", 6, {u"long-", u"word", u"here"}},
      {u"a\tb", 1, {u"a", u"b"}},
      {u"unbreakable", 4, {u"unbreakable"}},  // a word longer than the column stays whole
      {u"zero column", 0, {u"zero column"}},   // no sample width: no wrapping
      {u"negative", -3, {u"negative"}},
      {u"", 5, {u""}},
      // Line breaks in the text end lines; one at the very end adds no empty line.
      {u"one two\r\nthree four", 7, {u"one two", u"three", u"four"}},
      {u"a\r\n\r\nb\nc\rd\r\n", 5, {u"a", u"", u"b", u"c", u"d"}},
      {u"keep\r\nlines", 0, {u"keep", u"lines"}},
  };
  for (const auto& c : cases) EXPECT_EQ(WrapLines(c.Text, c.Column), c.Lines) << std::string(c.Text.begin(), c.Text.end());
}

class VclDrawing : public VclListViewTest {};

TEST_F(VclDrawing, WordWrapHonoursMaxLinesAndFitsTheRow) {
  // Five wrapped lines, two drawn; the fitted height becomes the original one too.
  TTolvexItem* item = NewItem({u"x"}, 60);
  TTolvexItemText* t = item->TextItems[0];
  t->Text = u"alpha beta gamma delta epsilon zeta eta theta iota kappa lambda";
  t->WordWrap = true;
  t->MaxLines = 2;
  t->AdjustItemHeightToFit = true;
  for (TTolvexColumn* c : LV->Columns)
    if (c->Index == t->ColumnIndex) c->SetWidth(100);
  LV->InQueue->Add(item);
  LV->ParseInQueueAll();
  Frame(1000);
  ASSERT_NE(t->Layer, nullptr);
  const int a = 100 - (t->Position.X + 2 * t->PaddingX);
  EXPECT_EQ(t->Layer->Bitmap().Width(), a + 1);
  EXPECT_EQ(t->Layer->Bitmap().Height(), 2 * 17);
  EXPECT_EQ(item->Height, t->Position.Y + 2 * 17 + 8);
  EXPECT_EQ(item->HeightOriginal, item->Height);
}

TEST_F(VclDrawing, ColumnNarrowerThanItsPaddingsStillDraws) {
  TTolvexItem* item = NewItem({u"some text"}, 40);
  TTolvexItemText* t = item->TextItems[0];
  t->PaddingX = 400;
  for (const bool wrap : {false, true}) {
    t->WordWrap = wrap;
    LV->InQueue->Add(item);
    LV->ParseInQueueAll();
    Frame(1000);
    ASSERT_NE(t->Layer, nullptr);
    EXPECT_GE(t->Layer->Bitmap().Width(), 1);
    LV->Clear(false);
    item = NewItem({u"some text"}, 40);
    t = item->TextItems[0];
    t->PaddingX = 400;
  }
  delete item;
}

TEST_F(VclDrawing, LongTextIsTruncatedToTheColumn) {
  for (const TTolvexTextTruncate side : {ttRight, ttLeft}) {
    TTolvexItem* item = NewItem({u"x"}, 40);
    TTolvexItemText* t = item->TextItems[0];
    t->Text = std::u16string(100, u'w');
    t->Truncate = side;
    for (TTolvexColumn* c : LV->Columns)
      if (c->Index == t->ColumnIndex) c->SetWidth(100);
    LV->InQueue->Add(item);
    LV->ParseInQueueAll();
    Frame(1000);
    ASSERT_NE(t->Layer, nullptr);
    const int a = 100 - (t->Position.X + 2 * t->PaddingX);
    const int textWidth = t->Layer->Bitmap().Width() - 1;
    EXPECT_LE(textWidth + 2, a) << int(side);
    EXPECT_GT(textWidth, a - 2 * 8 - 2) << int(side);  // as long as fits, one character less at most
    LV->Clear(false);
  }
}

TEST_F(VclDrawing, MultiLineWordWrapCountsTheWrappedLines) {
  // The sample "QOAjy" is 40 pixels: a column with A = 80 wraps at 9 characters.
  TTolvexItem* item = NewItem({}, 200);
  TTolvexItemTextMultiLine* t = item->AddTextMultiLine(u"one two three four five six");
  t->WordWrap = true;
  for (TTolvexColumn* c : LV->Columns)
    if (c->Index == t->ColumnIndex) c->SetWidth(80 + t->Position.X + 2 * t->PaddingX);
  LV->InQueue->Add(item);
  LV->ParseInQueueAll();
  Frame(1000);
  EXPECT_EQ(WrapLines(u"one two three four five six", 9).size(), 4u);
  EXPECT_EQ(t->ActualLineCount, 4);
  // A font of no size wraps nothing and divides by nothing.
  t->Font.Size = 0;
  t->Update(false);
  EXPECT_GE(t->ActualLineCount, 1);
}

TEST_F(VclDrawing, BottomFadeGoesFromClearToOpaque) {
  LV->BorderFadeOptions().Bottom = true;
  LV->BorderFadeOptions().BottomSize = 12;
  LV->DrawBorderFade();
  ASSERT_NE(LV->BorderFadeBottomLayer(), nullptr);
  gr32::TBitmap32& b = LV->BorderFadeBottomLayer()->Bitmap();
  ASSERT_EQ(b.Height(), 12);
  EXPECT_EQ(b.Pixel(0, 0) >> 24, 0u);
  EXPECT_EQ(b.Pixel(0, 11) >> 24, 255u);
  for (int y = 1; y < 12; ++y) EXPECT_GE(b.Pixel(0, y) >> 24, b.Pixel(0, y - 1) >> 24);
}

TEST_F(VclDrawing, MultiLineWordWrapKeepsItsLines) {
  TTolvexItem* item = NewItem({}, 200);
  TTolvexItemTextMultiLine* t = item->AddTextMultiLine(u"one\r\ntwo\r\nthree");
  t->WordWrap = true;
  LV->InQueue->Add(item);
  LV->ParseInQueueAll();
  Frame(1000);
  EXPECT_EQ(t->ActualLineCount, 3);
  ASSERT_NE(t->Layer, nullptr);
  EXPECT_EQ(LinesDrawn(t->Layer->Bitmap(), t->RowIncrement), 3);
}

TEST_F(VclDrawing, MultiLineAvailableWidthFollowsTheAlignment) {
  // Columns "Icon" 124 and "Data" 400, padding 2: a line of 100 characters is cut to the
  // available width A (its width plus 2 at most A, in 8-pixel characters).
  const struct {
    TTolvexTextAlign Align;
    int Column, PositionX, Available;
  } cases[] = {
      {taColumnLeft, 1, 0, 396},        {taColumnRight, 1, 10, 386},      {taColumnCenter, 0, 0, 120},
      {taSpanToRight, 0, 10, 510},      {taSpanToRightCenter, 0, 0, 520}, {taSpanToRightCenter, 1, 0, 396},
      {taSpanToLeft, 1, 0, 520},        {taSpanToLeftCenter, 0, 0, 120},
  };
  for (const auto& c : cases) {
    TTolvexItem* item = NewItem({}, 60);
    TTolvexItemTextMultiLine* t = item->AddTextMultiLine(std::u16string(100, u'w'));
    t->Align = c.Align;
    t->ColumnIndex = c.Column;
    t->Position.X = c.PositionX;
    LV->InQueue->Add(item);
    LV->ParseInQueueAll();
    Frame(1000);
    ASSERT_NE(t->Layer, nullptr);
    EXPECT_EQ(t->Layer->Bitmap().Width(), (c.Available - 2) / 8 * 8 + 1) << int(c.Align) << " column " << c.Column;
    LV->Clear(false);
  }
  // Reordered ("Data" first), a span to the left of "Icon" covers "Data" too: the columns after
  // the text's own column count, wherever it stands.
  std::swap(LV->Columns[0], LV->Columns[1]);
  TTolvexItem* item = NewItem({}, 60);
  TTolvexItemTextMultiLine* t = item->AddTextMultiLine(std::u16string(100, u'w'));
  t->Align = taSpanToLeft;
  t->ColumnIndex = 0;
  LV->InQueue->Add(item);
  LV->ParseInQueueAll();
  Frame(1000);
  ASSERT_NE(t->Layer, nullptr);
  EXPECT_EQ(t->Layer->Bitmap().Width(), (520 - 2) / 8 * 8 + 1);
}

}  // namespace
