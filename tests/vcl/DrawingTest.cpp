#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/fmx/FMX.Resources.hpp"
#include "tests/vcl/VclListViewSupport.hpp"

namespace {

using namespace vcltest;
using vcl::TMouseButton;

bool SamePixels(const gr32::TBitmap32& a, const gr32::TBitmap32& b) {
  return a.Width() == b.Width() && a.Height() == b.Height() &&
         std::equal(a.Bits(), a.Bits() + size_t(a.Width()) * size_t(a.Height()), b.Bits());
}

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

TEST_F(VclDrawing, MultiLineShowsWhatFitsAboveItsMarker) {
  // Six lines 18 pixels apart in a row of 60: the marker (14 high, 2 above the row's bottom)
  // leaves room for two; expanded, the row is 6 + 6 * 18 + 14 = 128 high and shows all six.
  TTolvexItem* item = NewItem({}, 60);
  TTolvexItemTextMultiLine* t = item->AddTextMultiLine(u"line 1\r\nline 2\r\nline 3\r\nline 4\r\nline 5\r\nline 6");
  LV->InQueue->Add(item);
  LV->ParseInQueueAll();
  Frame(1000);
  ASSERT_NE(t->Layer, nullptr);
  EXPECT_EQ(t->ActualLineCount, 6);
  EXPECT_EQ(LinesDrawn(t->Layer->Bitmap(), 18), 2);
  auto expectMarker = [&](const gr32::TBitmap32& arrow, TTolvexTextVisibleMode mode, int rowHeight) {
    ASSERT_NE(t->ShowHideLayer, nullptr);
    EXPECT_TRUE(SamePixels(t->ShowHideLayer->Bitmap(), arrow));
    EXPECT_EQ(t->VisibleMode, mode);
    EXPECT_TRUE(t->ShowHideLayer->Visible());
    // Column 1 starts at 124, margins 10; the marker stands 2 above the row's bottom.
    const gr32::TFloatRect r = t->ShowHideLayer->Location();
    EXPECT_EQ(r.Left, 124 + 10 + 2);
    EXPECT_EQ(r.Top, 10 + rowHeight - 14 - 2);
    EXPECT_EQ(r.Width(), 23);
    EXPECT_EQ(r.Height(), 14);
  };
  expectMarker(*LV->IconArrowDown, vmFit, 60);

  LV->ExpandMultiLineText(t);
  EXPECT_EQ(item->HeightExpanded, 128);
  EXPECT_EQ(item->ExpandedIndex, t->Index);
  Frame(200);
  Frame(200);
  Frame(1000);
  EXPECT_EQ(item->Height, 128);
  EXPECT_EQ(LinesDrawn(t->Layer->Bitmap(), 18), 6);
  expectMarker(*LV->IconArrowUp, vmFull, 128);

  LV->CollapseMultiLineText(t);
  Frame(400);
  Frame(1000);
  EXPECT_EQ(item->Height, 60);
  EXPECT_EQ(LinesDrawn(t->Layer->Bitmap(), 18), 2);
  expectMarker(*LV->IconArrowDown, vmFit, 60);
}

// Puts a resource back as it was when the guard was made.
class TResourceGuard {
public:
  explicit TResourceGuard(const char16_t* name) : FName(name), FData(fmx::FindResource(name, u"PNG")) {}
  ~TResourceGuard() {
    if (FData) fmx::RegisterResource(FName, u"PNG", *FData);
    else fmx::UnregisterResource(FName, u"PNG");
  }
  const std::optional<rtl::Bytes>& Data() const { return FData; }

private:
  std::u16string FName;
  std::optional<rtl::Bytes> FData;
};

TEST_F(VclDrawing, ArrowPicturesComeFromTheResources) {
  for (const gr32::TBitmap32* icon :
       {LV->IconArrowDown.get(), LV->IconArrowUp.get(), LV->IconArrowDownHot.get(), LV->IconArrowUpHot.get()}) {
    EXPECT_EQ(icon->Width(), 23);
    EXPECT_EQ(icon->Height(), 14);
    EXPECT_TRUE(AnyAlpha(*icon, 0, 0, 23, 14));
    EXPECT_EQ(icon->DrawMode, gr32::TDrawMode::dmBlend);
  }
  EXPECT_FALSE(SamePixels(*LV->IconArrowDown, *LV->IconArrowUp));
  EXPECT_FALSE(SamePixels(*LV->IconArrowDown, *LV->IconArrowDownHot));
  // A missing and a damaged picture leave just their own arrows empty.
  TResourceGuard up(u"TOLVEXARROWUP"), downHot(u"TOLVEXARROWDOWNHOT");
  ASSERT_TRUE(downHot.Data().has_value());
  fmx::UnregisterResource(u"TOLVEXARROWUP", u"PNG");
  rtl::Bytes cut(downHot.Data()->begin(), downHot.Data()->begin() + std::ptrdiff_t(downHot.Data()->size() / 2));
  fmx::RegisterResource(u"TOLVEXARROWDOWNHOT", u"PNG", cut);
  std::unique_ptr<TTolvex> other(new TTolvex(nullptr));
  EXPECT_TRUE(other->IconArrowUp->Empty());
  EXPECT_TRUE(other->IconArrowDownHot->Empty());
  EXPECT_TRUE(SamePixels(*other->IconArrowDown, *LV->IconArrowDown));
  EXPECT_TRUE(SamePixels(*other->IconArrowUpHot, *LV->IconArrowUpHot));
}

TEST_F(VclDrawing, SelectionAndHotTrackFrames) {
  // Two tiles a row: item 1 is the second tile of the first row.
  ResizeForm(1300, 600);
  Add({u"abc"}, 60);
  TTolvexItem* item = NewItem({u"def"}, 60);
  auto* pic = new gr32::TBitmap32;
  pic->SetSize(4, 4);
  item->AddPicture(pic);
  LV->InQueue->Add(item);
  LV->ParseInQueueAll();
  Frame(1000);
  ASSERT_EQ(LV->MultiColumnCount, 2);
  const gr32::TColor32 frame = 0xFF102030, top = 0xFF0000FF, bottom = 0xFFFF0000;
  for (const bool hot : {false, true}) {
    SCOPED_TRACE(hot ? "hot track" : "selection");
    gr32::TBitmapLayer* layer;
    if (hot) {
      auto& o = LV->ItemHotTrackOptions();
      o.FrameColor = frame, o.TopColor = top, o.BottomColor = bottom, o.Alpha = 77;
      LV->DisplayMouseMove(LV->Display, 0, 600, 40);
      ASSERT_TRUE(item->Hot());
      layer = item->HotTrackLayer;
    } else {
      auto& o = LV->ItemSelectionOptions();
      o.FrameColor = frame, o.TopColor = top, o.BottomColor = bottom, o.Alpha = 150;
      item->SetSelected(true);
      layer = item->Selection->Layer;
    }
    ASSERT_NE(layer, nullptr);
    const gr32::TBitmap32& b = layer->Bitmap();
    const int w = b.Width(), h = b.Height();
    ASSERT_EQ(w, 524);
    ASSERT_EQ(h, 60);
    for (const auto& [x, y] : {std::pair{0, 0}, {w - 1, 0}, {0, h - 1}, {w - 1, h - 1}}) EXPECT_EQ(b.Pixel(x, y), 0u) << x << "," << y;
    for (const auto& [x, y] : {std::pair{1, 0}, {w - 2, 0}, {1, h - 1}, {w - 2, h - 1}, {0, 1}, {0, h - 2}, {w - 1, 1}, {w - 1, h - 2}})
      EXPECT_EQ(b.Pixel(x, y), frame) << x << "," << y;
    // The gradient runs from the top colour down towards the bottom colour, the same in every column.
    EXPECT_EQ(b.Pixel(1, 1), top);
    EXPECT_GE(gr32::RedComponent(b.Pixel(1, h - 2)), 230);
    for (int y = 2; y <= h - 2; ++y) EXPECT_GT(gr32::RedComponent(b.Pixel(1, y)), gr32::RedComponent(b.Pixel(1, y - 1)));
    for (int y = 1; y <= h - 2; ++y)
      for (const int x : {w / 2, w - 2}) ASSERT_EQ(b.Pixel(x, y), b.Pixel(1, y)) << x << "," << y;
    EXPECT_EQ(b.MasterAlpha, hot ? 77u : 150u);
    // Behind every sub-item layer.
    for (TTolvexItem* i : LV->Items) {
      for (TTolvexItemText* t : i->TextItems) EXPECT_LT(layer->Index(), t->Layer->Index());
      for (TTolvexItemPicture* p : i->PictureItems) EXPECT_LT(layer->Index(), p->Layer->Index());
    }
    // Second tile: 524 + spacing 8 + margin 10; top margin 10.
    EXPECT_EQ(layer->Location(), (gr32::TFloatRect{542, 10, 542 + 524, 70}));
    // A forced frame places it again with the options' opacity.
    if (hot) LV->ItemHotTrackOptions().Alpha = 33;
    else LV->ItemSelectionOptions().Alpha = 44;
    LV->UpdateDisplay(true);
    EXPECT_EQ(b.MasterAlpha, hot ? 33u : 44u);
  }
}

TEST_F(VclDrawing, PressedHeaderShiftsItsCaptionAndSwapsItsEdges) {
  LV->ColumnHeader().SetVisible(true);
  Frame(100);
  TTolvexColumn* data = LV->Columns[1];
  std::optional<bool> down;
  LV->OnColumnHeaderAfterDraw = [&](TObject*, TTolvexColumn* c, bool Down, gr32::TBitmap32&) {
    if (c == data) down = Down;
  };
  const gr32::TColor32 bright = LV->ColumnHeader().BrightColor, dark = LV->ColumnHeader().DarkColor;
  for (const bool rounded : {false, true})
    for (const bool pressed : {false, true}) {
      SCOPED_TRACE(std::string(rounded ? "rounded" : "plain") + (pressed ? " pressed" : " normal"));
      LV->ColumnHeader().Rounded = rounded;
      // The pointer over the header's middle makes it the hot column; below the header, none.
      LV->ColumnHeaderMouseMove(300, pressed ? 3 : 500);
      ASSERT_EQ(LV->HotColumnHeader(), pressed ? data : nullptr);
      down.reset();
      LV->DrawColumnHeader(data);
      ASSERT_EQ(down, pressed);
      const gr32::TBitmap32& b = data->Layer->Bitmap();
      const int w = b.Width(), h = b.Height();
      ASSERT_EQ(w, 400);
      ASSERT_EQ(h, 16 + 6);
      // The caption's first character box lies one pixel inside its cell at (4, 3) or (5, 4).
      int left = w, topmost = h;
      for (int y = 1; y < h - 1; ++y)
        for (int x = 1; x < w - 1; ++x)
          if (gr32::RedComponent(b.Pixel(x, y)) < 0x60) left = std::min(left, x), topmost = std::min(topmost, y);
      EXPECT_EQ(left, pressed ? 6 : 5);
      EXPECT_EQ(topmost, pressed ? 5 : 4);
      const gr32::TColor32 first = pressed ? dark : bright, second = pressed ? bright : dark;
      EXPECT_EQ(b.Pixel(5, 0), first);
      EXPECT_EQ(b.Pixel(0, 5), first);
      EXPECT_EQ(b.Pixel(5, h - 1), second);
      EXPECT_EQ(b.Pixel(w - 1, 5), second);
      EXPECT_EQ(b.Pixel(1, 0), first);
      EXPECT_EQ(b.Pixel(w - 2, h - 1), second);
      for (const auto& [x, y] : {std::pair{0, 0}, {w - 1, 0}, {0, h - 1}, {w - 1, h - 1}}) {
        if (rounded) EXPECT_EQ(b.Pixel(x, y), 0u) << x << "," << y;
        else EXPECT_TRUE(b.Pixel(x, y) == bright || b.Pixel(x, y) == dark) << x << "," << y;
      }
    }
}

TEST_F(VclDrawing, ReorderedHeaderSlidesToItsPlace) {
  LV->ColumnHeader().SetVisible(true);
  Add({u"abc"}, 40);
  Frame(1000);
  TTolvexColumn* icon = LV->Columns[0];
  TTolvexColumn* data = LV->Columns[1];
  // "Data" (left 134) is pressed and dragged over "Icon" (left 10): it takes the first place and
  // "Icon" slides from 10 to its new place 10 + 400 over 800 ms, easing out.
  LV->DisplayMouseMove(LV->Display, 0, 300, 3);
  ASSERT_EQ(LV->HotColumnHeader(), data);
  LV->DisplayMouseDown(LV->Display, TMouseButton::mbLeft, 0, 300, 3);
  LV->DisplayMouseMove(LV->Display, vcl::ssLeft, 60, 3);
  ASSERT_EQ(LV->Columns[0], data);
  ASSERT_TRUE(icon->RePositionNeeded);
  LV->DisplayMouseUp(LV->Display, TMouseButton::mbLeft, 0, 60, 3);
  const struct {
    int64_t Step;
    float Left;
    bool Sliding;
  } cases[] = {
      {400, 310, true},   // e = 0.75: (10 - 410) * 0.25 + 410
      {390, 409, true},   // e = 1 - (10 / 800)^2
      {10, 409, false},   // the slide ends; the layer stays for this frame
      {15, 410, false},   // and stands at its place from the next one on
      {1000, 410, false},
  };
  for (const auto& c : cases) {
    Frame(c.Step);
    ASSERT_NE(icon->Layer, nullptr);
    EXPECT_EQ(icon->Layer->Location().Left, c.Left) << c.Step;
    EXPECT_EQ(icon->RePositionNeeded, c.Sliding) << c.Step;
  }
  EXPECT_EQ(data->Layer->Location().Left, 10);
}

TEST_F(VclDrawing, HotHeaderLiesOnTop) {
  LV->ColumnHeader().SetVisible(true);
  TTolvexItem* item = Add({u"abc"}, 40);
  Frame(1000);
  TTolvexColumn* icon = LV->Columns[0];
  TTolvexColumn* data = LV->Columns[1];
  LV->ColumnHeaderMouseMove(30, 3);
  ASSERT_EQ(LV->HotColumnHeader(), icon);
  LV->ColumnHeadersBringToFront();
  const auto index = [](TTolvexColumn& c) { return c.Layer->Index(); };
  EXPECT_EQ(index(*icon), LV->Display->Layers().Count() - 1);
  EXPECT_LT(item->TextItems[0]->Layer->Index(), index(LV->ColumnLeftMargin()));
  EXPECT_LT(index(LV->ColumnLeftMargin()), index(LV->ColumnRightMargin()));
  EXPECT_LT(index(LV->ColumnRightMargin()), index(*data));
  EXPECT_LT(index(*data), index(*icon));
}

TEST_F(VclDrawing, ItemSnapshotStacksTextsMultiLinesAndPictures) {
  TTolvexItem* item = NewItem({}, 60);
  // A white text in column 0 at 52 + padding, under the picture centred there (20 wide: 2 + 52).
  TTolvexItemText* under = item->AddText(u"abcd");
  under->ColumnIndex = 0;
  under->Position.X = 52;
  under->Font.Color = vcl::clWhite;
  // A white text and a green multi-line text at the same place in column 1.
  TTolvexItemText* text = item->AddText(u"xyz");
  text->Position.Y = 20;
  text->Font.Color = vcl::clWhite;
  TTolvexItemTextMultiLine* lines = item->AddTextMultiLine(u"mm");
  lines->Position.Y = 20;
  lines->Font.Color = vcl::TColor(0x00FF00);  // green
  auto* pic = new gr32::TBitmap32;
  pic->SetSize(20, 20);
  pic->Clear(0xFFFF0000);
  item->AddPicture(pic);
  LV->InQueue->Add(item);
  LV->ParseInQueueAll();
  Frame(1000);
  gr32::TBitmap32 snap;
  for (const int bad : {-1, 1}) EXPECT_FALSE(LV->DrawItem(bad, snap)) << bad;
  ASSERT_TRUE(LV->DrawItem(0, snap));
  EXPECT_EQ(snap.Width(), 524);
  EXPECT_EQ(snap.Height(), 60);
  // Column 0's text: boxes from (55, 3); the picture (54..73, 2..21) covers the first ones.
  EXPECT_EQ(snap.Pixel(57, 8), 0xFFFF0000u);
  EXPECT_EQ(snap.Pixel(80, 8), 0xFFFFFFFFu);
  // Column 1 (from 124) at 20 + padding: the multi-line text's two boxes lie over the text's
  // first two, its third shows.
  EXPECT_EQ(snap.Pixel(124 + 2 + 3, 22 + 5), 0xFF00FF00u);
  EXPECT_EQ(snap.Pixel(124 + 2 + 16 + 3, 22 + 5), 0xFFFFFFFFu);
  EXPECT_EQ(snap.Pixel(300, 50), 0u);
}

TEST_F(VclDrawing, PictureLayerTakesItsBitmapOrImageListEntry) {
  auto* entry = new gr32::TBitmap32;
  entry->SetSize(6, 5);
  entry->Clear(0xFF0000FF);
  LV->ImageList.push_back(entry);
  const struct {
    bool OwnBitmap;
    int ImageListIndex;
    int Width;  // 0: an empty layer
  } cases[] = {{true, -1, 9}, {false, 0, 6}, {false, 1, 0}, {false, -3, 0}};
  for (const auto& c : cases) {
    TTolvexItem* item = NewItem({}, 40);
    TTolvexItemPicture* p;
    if (c.OwnBitmap) {
      auto* own = new gr32::TBitmap32;
      own->SetSize(9, 9);
      own->Clear(0xFF00FF00);
      p = item->AddPicture(own);
    } else {
      p = item->AddPicture(c.ImageListIndex);
    }
    LV->InQueue->Add(item);
    LV->ParseInQueueAll();
    Frame(1000);
    ASSERT_NE(p->Layer, nullptr) << c.ImageListIndex;
    EXPECT_EQ(p->Layer->Bitmap().Width(), c.Width) << c.ImageListIndex;
    if (c.Width == 6) {
      EXPECT_EQ(p->Layer->Bitmap().Pixel(2, 2), 0xFF0000FFu);
    }
    EXPECT_EQ(p->AnimState, asFinished) << c.ImageListIndex;
    gr32::TBitmap32 snap;
    EXPECT_TRUE(LV->DrawItem(0, snap));
    LV->Clear(false);
  }
}

}  // namespace
