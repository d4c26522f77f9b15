#include <gtest/gtest.h>

#include <algorithm>
#include <map>


#include "tests/listview/LayoutTestSupport.hpp"
#include "tests/support/TestSupport.hpp"

namespace {

using namespace lvtest;

class ColumnsTest : public ProbeTest {
protected:
  // Columns A 100, B 150, C 120 with the header on: buttons at X 10..110, 110..260, 260..380; the
  // fixed engine makes them 22 high.
  void ThreeColumns() {
    SetColumns({100, 150, 120}, {u"A", u"B", u"C"});
    LV->ColumnHeader().SetVisible(true);
    LV->RecalcSize();
  }
  TTolvexColumn* Col(const String& caption) const {
    for (auto* c : LV->Columns)
      if (c->Caption() == caption) return c;
    return nullptr;
  }
  String Order() const {
    String s;
    for (auto* c : LV->Columns) s += c->Caption();
    return s;
  }
  // A row with one text in column A, its arrival over.
  TTolvexItem* AddRowInA() {
    auto* row = new TTolvexItem;
    row->AddText(u"in A")->ColumnIndex = 0;
    LV->InQueue->Add(row);
    LV->ParseInQueueAll();
    Frame(1000);
    return row;
  }
  void Frame(int64_t ms = 0) {
    Advance(ms);
    LV->UpdateDisplay(false);
  }
  // Counts every drawing of a header button and of a row's text layer. Whether something was
  // drawn again is told by these counts, never by comparing a freed layer's address with its
  // replacement's (the allocator may hand out the same address).
  void CountDrawings() {
    LV->OnColumnHeaderAfterDraw = [this](TFmxObject*, TTolvexColumn* c, bool, fmx::TBitmap&) { ++HeaderDrawings[c]; };
    LV->OnLayerTextDrawAfter = [this](TFmxObject*, TTolvexItem*, TTolvexItemText*, fmx::TBitmap&) { ++TextDrawings; };
  }
  std::map<const TTolvexColumn*, int> HeaderDrawings;
  int TextDrawings = 0;
};

bool Ink(TAlphaColor c) { return (c >> 24) == 0xFF && (c & 0xFF) < 0x40; }

// ---- the column object

TEST_F(ColumnsTest, NewColumnAndScaledWidths) {
  for (double scale : {1.0, 2.0}) {
    LV->Scale = scale;
    TTolvexColumn col(LV);
    EXPECT_EQ(col.Caption(), u"Data");
    EXPECT_FLOAT_EQ(col.Width(), float(250 * scale));
    EXPECT_FLOAT_EQ(col.MinWidth(), float(32 * scale));
    EXPECT_FLOAT_EQ(col.MaxWidth(), 0);
    EXPECT_EQ(col.Index, INT32_MIN);
    EXPECT_EQ(col.Layer, nullptr);
    col.SetWidth(100);
    EXPECT_FLOAT_EQ(col.Width(), 100);  // stored unscaled as 100 / scale
    col.SetWidth(40);
    EXPECT_FLOAT_EQ(col.Width(), std::max(40.0f, float(32 * scale)));
  }
}

TEST_F(ColumnsTest, WidthWriterRedrawsOnlyARaisedRequest) {
  ThreeColumns();
  TTolvexItem* row = AddRowInA();
  TTolvexColumn* a = LV->Columns[0];
  CountDrawings();

  a->SetWidth(300);  // taken as given: nothing is redrawn
  EXPECT_FLOAT_EQ(a->Width(), 300);
  EXPECT_EQ(HeaderDrawings[a], 0);
  EXPECT_EQ(a->Layer->Bitmap().Width(), 100);
  EXPECT_EQ(TextDrawings, 0);

  a->SetWidth(10);  // raised to the minimum: header and rows redrawn
  EXPECT_FLOAT_EQ(a->Width(), 32);
  EXPECT_GT(HeaderDrawings[a], 0);
  EXPECT_EQ(a->Layer->Bitmap().Width(), 32);
  EXPECT_GT(TextDrawings, 0);
  EXPECT_NE(row->TextItems[0]->Layer, nullptr);

  TTolvexColumn* b = LV->Columns[1];
  HeaderDrawings.clear();
  b->SetCaption(u"B");
  EXPECT_EQ(HeaderDrawings[b], 0);  // the same caption
  b->SetCaption(u"Bee");
  EXPECT_GT(HeaderDrawings[b], 0);
}

// ---- drawing

struct BevelCase {
  bool Pressed, Rounded;
};

class HeaderPixels : public ColumnsTest, public ::testing::WithParamInterface<BevelCase> {};

TEST_P(HeaderPixels, BevelCornersAndCaption) {
  const BevelCase& c = GetParam();
  ThreeColumns();
  LV->ColumnHeader().SetRounded(c.Rounded);
  bool down = !c.Pressed;
  LV->OnColumnHeaderAfterDraw = [&](TFmxObject*, TTolvexColumn* col, bool Down, fmx::TBitmap& b) {
    EXPECT_TRUE(b.Canvas().InScene());
    if (col == LV->Columns[0]) down = Down;
  };
  if (c.Pressed) {
    Move(50, 10);
    Down(50, 10);
  } else {
    LV->DrawColumnHeaders();
  }
  EXPECT_EQ(down, c.Pressed);
  fmx::TBitmap& b = LV->Columns[0]->Layer->Bitmap();
  ASSERT_EQ(b.Width(), 100);
  ASSERT_EQ(b.Height(), 22);
  const TAlphaColor bright = 0xFFFFFFFF, dark = 0xFFAAAAAA;
  const TAlphaColor tl = c.Pressed ? dark : bright, br = c.Pressed ? bright : dark;
  EXPECT_EQ(b.Pixel(50, 0), tl);   // top
  EXPECT_EQ(b.Pixel(0, 10), tl);   // left
  EXPECT_EQ(b.Pixel(50, 21), br);  // bottom
  EXPECT_EQ(b.Pixel(99, 10), br);  // right
  EXPECT_EQ(b.Pixel(1, 0), tl);
  EXPECT_EQ(b.Pixel(98, 21), br);
  if (c.Rounded) {
    for (auto [x, y] : {std::pair{0, 0}, {99, 0}, {0, 21}, {99, 21}}) EXPECT_EQ(b.Pixel(x, y), 0u) << x << "," << y;
    EXPECT_EQ(b.Pixel(0, 1), tl);
    EXPECT_EQ(b.Pixel(99, 20), br);
  } else {
    // Drawn in the order top, bottom, left, right: the left and right columns win the corners.
    EXPECT_EQ(b.Pixel(0, 0), tl);
    EXPECT_EQ(b.Pixel(0, 21), tl);
    EXPECT_EQ(b.Pixel(99, 0), br);
    EXPECT_EQ(b.Pixel(99, 21), br);
  }
  // The interior is the gradient, light at the top, darker at the bottom.
  const TAlphaColor top = b.Pixel(90, 1), bottom = b.Pixel(90, 20);
  EXPECT_GE(top & 0xFF, 0xF0u);
  EXPECT_LE(bottom & 0xFF, 0xC4u);
  EXPECT_GE(bottom & 0xFF, 0xBBu);
  // The caption's box starts one pixel inside its cell at X 4, or 5 pressed.
  const int first = c.Pressed ? 6 : 5;
  EXPECT_FALSE(Ink(b.Pixel(first - 1, 12)));
  EXPECT_TRUE(Ink(b.Pixel(first, 12)));
}

INSTANTIATE_TEST_SUITE_P(Table, HeaderPixels,
                         ::testing::Values(BevelCase{false, false}, BevelCase{true, false}, BevelCase{false, true},
                                           BevelCase{true, true}),
                         [](const auto& info) {
                           return std::string(info.param.Pressed ? "Pressed" : "Raised") +
                                  (info.param.Rounded ? "Rounded" : "Square");
                         });

// The strip with the middle button pressed and rounded corners, compared loosely with a
// reference checked by eye (tests/fixtures/listview/make.sh redraws it).
TEST_F(ColumnsTest, HeaderStripLooksLikeItsReference) {
  UseDisplaySize(420, 60);
  ThreeColumns();
  LV->ColumnHeader().SetRounded(true);
  Move(150, 10);
  Down(150, 10);
  Frame();
  fmx::TBitmap shot;
  Form->PaintTo(shot);
  ASSERT_EQ(shot.Width(), 420);
  ExpectLooksLikeReference(shot, testsupport::Fixture("listview/header_strip.png"));
  // The fillers close the strip: the right one reaches the display's right edge.
  EXPECT_FLOAT_EQ(P->RightFiller()->Layer->X() + P->RightFiller()->Layer->Width(), 420);
  EXPECT_FLOAT_EQ(P->LeftFiller()->Layer->Width(), 10);
}

// ---- header options and the fillers

TEST_F(ColumnsTest, OptionWritersRedrawAndVisibilityFreesTheButtons) {
  ThreeColumns();
  CountDrawings();
  LV->ColumnHeader().SetTopColor(LV->ColumnHeader().TopColor);  // unchanged: nothing drawn
  EXPECT_EQ(HeaderDrawings[LV->Columns[0]], 0);
  LV->ColumnHeader().SetDarkColor(0xFF102030);
  ASSERT_GT(HeaderDrawings[LV->Columns[0]], 0);
  EXPECT_EQ(LV->Columns[0]->Layer->Bitmap().Pixel(99, 10), 0xFF102030u);
  TTolvexFont font;
  font.Color = 0xFF00FF00;
  LV->ColumnHeader().SetFont(font);
  EXPECT_EQ(LV->ColumnHeader().Font.Color, 0xFF00FF00u);
  EXPECT_EQ(LV->Columns[0]->Layer->Bitmap().Pixel(6, 12), 0xFF00FF00u);

  LV->ColumnHeader().SetVisible(false);
  for (auto* col : LV->Columns) EXPECT_EQ(col->Layer, nullptr);
  EXPECT_EQ(P->LeftFiller()->Layer, nullptr);
  EXPECT_EQ(P->RightFiller()->Layer, nullptr);
  EXPECT_FLOAT_EQ(LV->GetColumnHeaderHeight(), 0);
  Frame();  // a hidden header draws nothing
  EXPECT_EQ(LV->Columns[0]->Layer, nullptr);
  LV->ColumnHeader().SetVisible(true);
  EXPECT_NE(LV->Columns[2]->Layer, nullptr);
  EXPECT_FLOAT_EQ(LV->Columns[2]->Layer->X(), 260);
}

TEST_F(ColumnsTest, LeftFillerFollowsMarginVerticalUntilTheNextHeaderLayout) {
  ThreeColumns();
  EXPECT_FLOAT_EQ(P->LeftFillerWidth(), 10);  // MarginHorizontal
  LV->SetMarginVertical(40);
  EXPECT_FLOAT_EQ(P->LeftFillerWidth(), 40);
  EXPECT_EQ(P->LeftFiller()->Layer->Bitmap().Width(), 40);
  LV->DrawColumnHeaders();
  EXPECT_FLOAT_EQ(P->LeftFillerWidth(), 10);
  // Before the header was ever laid out the filler's minimum is still 32.
  UseDisplaySize(600, 400);
  LV->SetMarginVertical(5);
  EXPECT_FLOAT_EQ(P->LeftFillerWidth(), 32);
}

TEST_F(ColumnsTest, LeavingTheDisplayEndsAResizeDrag) {
  ThreeColumns();
  Move(108, 10);
  Down(108, 10);
  Move(150, 10);
  EXPECT_FLOAT_EQ(LV->Columns[0]->Width(), 140);
  LV->DisplayMouseLeave(LV->Display);  // the form holds leaves back while a button is down
  EXPECT_FALSE(LV->ResizingColumns);
  EXPECT_EQ(LV->Display->Cursor(), fmx::crDefault);
  EXPECT_EQ(LV->Columns[0]->Layer->Bitmap().Width(), 140);
  LV->DisplayMouseMove(LV->Display, 0, 200, 10);  // no drag any more: a plain hover
  EXPECT_FLOAT_EQ(LV->Columns[0]->Width(), 140);
}

TEST_F(ColumnsTest, HotButtonStaysOnTop) {
  ThreeColumns();
  Move(150, 10);
  LV->ColumnHeadersBringToFront();
  const auto& children = LV->Display->Children();
  ASSERT_FALSE(children.empty());
  EXPECT_EQ(children.back(), Col(u"B")->Layer.get());
  const auto at = [&](const fmx::TImage* l) { return std::find(children.begin(), children.end(), l) - children.begin(); };
  EXPECT_LT(at(P->LeftFiller()->Layer.get()), at(P->RightFiller()->Layer.get()));
  EXPECT_LT(at(P->RightFiller()->Layer.get()), at(Col(u"A")->Layer.get()));
  EXPECT_LT(at(Col(u"A")->Layer.get()), at(Col(u"C")->Layer.get()));
}

// ---- hit testing on the strip

TEST_F(ColumnsTest, ColumnHeaderAtPos) {
  ThreeColumns();
  const struct {
    float X;
    const char16_t* Column;  // null: none
    bool Edge;
  } cases[] = {{5, nullptr, false},  {10, nullptr, false}, {11, u"A", false}, {106, u"A", false},
               {107, u"A", true},    {110, u"A", true},    {111, u"B", false}, {256, u"B", false},
               {257, u"B", true},    {380, u"C", true},    {381, nullptr, false}, {500, nullptr, false}};
  for (const auto& c : cases) {
    bool edge = true, inside = false;
    TTolvexColumn* col = P->ColumnHeaderAtPos(c.X, edge, inside);
    EXPECT_EQ(col ? col->Caption() : String(u"-"), c.Column ? String(c.Column) : String(u"-")) << c.X;
    EXPECT_EQ(edge, c.Edge) << c.X;
    EXPECT_EQ(inside, col != nullptr) << c.X;
  }
  EXPECT_FLOAT_EQ(LV->GetColumnHeaderPositionX(P->RightFiller()), 370);
  EXPECT_FLOAT_EQ(LV->GetColumnHeaderPositionX(P->LeftFiller()), 0);
  TTolvexColumn stray(LV);
  EXPECT_FLOAT_EQ(LV->GetColumnHeaderPositionX(&stray), 0);
}

// ---- resizing by pointer

TEST_F(ColumnsTest, ResizeDragWithinTheLimits) {
  ThreeColumns();
  TTolvexColumn* a = LV->Columns[0];
  a->SetMaxWidth(200);
  std::vector<float> asked, internal;
  LV->OnColumnResize = [&](TFmxObject* s, TTolvexColumn* col, float w, bool& allow) {
    EXPECT_EQ(s, LV);
    EXPECT_EQ(col, a);
    EXPECT_TRUE(allow);
    asked.push_back(w);
  };
  LV->OnColumnResizeInternal = [&](TFmxObject*, TTolvexColumn*, float w, bool&) { internal.push_back(w); };

  Move(106, 10);  // plain button: no sizing cursor
  EXPECT_FALSE(LV->ResizingColumns);
  EXPECT_EQ(LV->Display->Cursor(), fmx::crDefault);
  Move(108, 10);
  EXPECT_TRUE(LV->ResizingColumns);
  EXPECT_EQ(LV->Display->Cursor(), fmx::crSizeWE);
  Down(108, 10);
  const struct {
    float X, Width;
  } moves[] = {{140, 130}, {42, 130}, {43, 33}, {210, 33}, {209, 199}, {60, 50}};
  for (const auto& m : moves) {
    Move(m.X, 10);
    EXPECT_FLOAT_EQ(a->Width(), m.Width) << m.X;
  }
  EXPECT_EQ(asked, (std::vector<float>{130, 33, 199, 50}));
  EXPECT_EQ(internal, asked);
  // While the drag runs the button keeps its bitmap; the buttons right of it follow.
  EXPECT_EQ(a->Layer->Bitmap().Width(), 100);
  Frame();
  EXPECT_FLOAT_EQ(LV->Columns[1]->Layer->X(), 60);
  EXPECT_FLOAT_EQ(P->RightFiller()->Layer->X(), 380 - 50);
  Up(60, 10);
  EXPECT_FALSE(LV->ResizingColumns);
  EXPECT_EQ(a->Layer->Bitmap().Width(), 50);

  // A veto leaves the width and skips the internal event.
  LV->OnColumnResize = [&](TFmxObject*, TTolvexColumn*, float, bool& allow) { allow = false; };
  internal.clear();
  Move(58, 10);
  Down(58, 10);
  Move(90, 10);
  Up(90, 10);
  EXPECT_FLOAT_EQ(a->Width(), 50);
  EXPECT_TRUE(internal.empty());
}

TEST_F(ColumnsTest, ResizeKeepsTheEdgeUnderThePointerWhenScrolled) {
  SetColumns({400, 400});
  LV->ColumnHeader().SetVisible(true);
  AddRows({50});  // an empty list keeps the view at its origin
  ASSERT_TRUE(LV->ScrollBarHorizontalVisible());
  LV->ScrollBarHorizontal->SetValue(100);
  ASSERT_FLOAT_EQ(LV->LeftPosition, 100);
  // The first button spans -90 .. 310.
  Move(308, 10);
  ASSERT_TRUE(LV->ResizingColumns);
  Down(308, 10);
  Move(350, 10);
  EXPECT_FLOAT_EQ(LV->Columns[0]->Width(), 440);
  Up(350, 10);
  Frame();
  EXPECT_FLOAT_EQ(LV->Columns[1]->Layer->X(), 350);
}

// ---- clicks and reordering

TEST_F(ColumnsTest, ClickFiresOnThePressAndShowsThePressedButton) {
  ThreeColumns();
  std::vector<String> clicks;
  LV->OnColumnClick = [&](TFmxObject* s, TTolvexColumn* col) {
    EXPECT_EQ(s, LV);
    clicks.push_back(col->Caption());
  };
  Move(150, 10);
  Down(150, 10);
  EXPECT_EQ(clicks, std::vector<String>{u"B"});
  EXPECT_EQ(Col(u"B")->Layer->Bitmap().Pixel(50, 0), 0xFFAAAAAAu);  // sunken
  Up(150, 10);
  EXPECT_EQ(Col(u"B")->Layer->Bitmap().Pixel(50, 0), 0xFFFFFFFFu);
  EXPECT_EQ(Order(), u"ABC");

  // Without AllowReSize the header has no hot column: no click, no pressed look, no reorder.
  LV->ColumnHeader().AllowReSize = false;
  Move(150, 10);
  Down(150, 10);
  Move(300, 10);
  EXPECT_EQ(clicks.size(), 1u);
  EXPECT_EQ(LV->HotColumnHeader(), nullptr);
  EXPECT_EQ(Col(u"B")->Layer->Bitmap().Pixel(50, 0), 0xFFFFFFFFu);
  Up(300, 10);
  EXPECT_EQ(Order(), u"ABC");
}

TEST_F(ColumnsTest, ReorderDragSwapsAndSlidesOverTheClock) {
  ThreeColumns();
  TTolvexItem* row = AddRowInA();
  TTolvexItemText* text = row->TextItems[0];
  ASSERT_FLOAT_EQ(text->Layer->X(), 12);

  TTolvexColumn *a = Col(u"A"), *b = Col(u"B");
  Move(50, 10);
  Down(50, 10);
  Move(52, 10);  // 2 pixels: nothing yet
  EXPECT_FALSE(LV->ReOrderingColumns);
  EXPECT_FLOAT_EQ(a->Layer->X(), 10);
  Move(54, 10);  // 4 pixels: the drag starts
  EXPECT_TRUE(LV->ReOrderingColumns);
  EXPECT_FLOAT_EQ(a->Layer->X(), 14);
  EXPECT_FLOAT_EQ(a->Layer->Opacity(), 200.0f / 255.0f);
  EXPECT_EQ(Order(), u"ABC");

  Move(115, 10);  // past B's left edge: A takes B's place, B slides to the front
  EXPECT_EQ(Order(), u"BAC");
  EXPECT_FLOAT_EQ(a->Layer->X(), 75);
  EXPECT_TRUE(b->RePositionNeeded);
  EXPECT_EQ(b->OriginalLocationX, 110);
  Frame();
  EXPECT_FLOAT_EQ(b->Layer->X(), 110);
  Move(120, 10);  // still over B, which slides: no swap back
  EXPECT_EQ(Order(), u"BAC");
  Frame(400);  // t = 0.5, e = 0.75
  EXPECT_FLOAT_EQ(b->Layer->X(), 10 + 0.25f * 100);
  EXPECT_FLOAT_EQ(a->Layer->X(), 80);  // the dragged button stays under the pointer
  Frame(400);  // the slide ends; the next frame puts B at its place
  EXPECT_FALSE(b->RePositionNeeded);
  Frame();
  EXPECT_FLOAT_EQ(b->Layer->X(), 10);

  Up(120, 10);
  EXPECT_FLOAT_EQ(a->Layer->X(), 160);
  EXPECT_FLOAT_EQ(a->Layer->Opacity(), 1);
  EXPECT_EQ(row->AnimState, asReposition);
  // The row's text follows its column to the new place: 10 + 150 + 2.
  Frame(400);
  EXPECT_GT(text->Layer->X(), 12);
  EXPECT_LT(text->Layer->X(), 162);
  Frame(400);
  EXPECT_FLOAT_EQ(text->Layer->X(), 162);
  Move(300, 40);
  EXPECT_FALSE(LV->ReOrderingColumns);
}

// While a header is dragged, nothing puts it back at its slot: not the frames, not a layout of the
// header (columns wider than the view raise the right filler to its minimum width, which draws
// every button again), not a resize of the window.
TEST_F(ColumnsTest, DraggedButtonStaysWhereThePointerPutIt) {
  SetColumns({300, 250, 200}, {u"A", u"B", u"C"});
  LV->ColumnHeader().SetVisible(true);
  LV->RecalcSize();
  AddRowInA();
  TTolvexColumn* a = Col(u"A");
  Move(50, 10);
  Down(50, 10);
  Move(60, 10);
  ASSERT_TRUE(LV->ReOrderingColumns);
  Move(100, 10);  // still over A: no swap
  ASSERT_EQ(Order(), u"ABC");
  const auto expectDragged = [&](const char* when) {
    ASSERT_NE(a->Layer, nullptr) << when;
    EXPECT_FLOAT_EQ(a->Layer->X(), 60) << when;
    EXPECT_FLOAT_EQ(a->Layer->Opacity(), 200.0f / 255.0f) << when;
  };
  expectDragged("after the move");
  Frame(16);
  expectDragged("after a frame");
  LV->RefreshColumnLayout();
  expectDragged("after a header layout");
  ui::TInputEvent resize;
  resize.Kind = ui::TEventKind::Resize;
  resize.Width = Width - 20;
  resize.Height = Height;
  Form->HandleEvent(resize);
  Frame(16);
  expectDragged("after a resize");
  Up(100, 10);
  EXPECT_FLOAT_EQ(a->Layer->X(), 10);
  EXPECT_FLOAT_EQ(a->Layer->Opacity(), 1);
}

// A click handler that rebuilds the columns frees the hot one: the release that follows must not
// reach it.
TEST_F(ColumnsTest, ColumnsFreedByTheClickHandlerAreForgotten) {
  ThreeColumns();
  int clicks = 0;
  LV->OnColumnClick = [&](TFmxObject*, TTolvexColumn*) {
    ++clicks;
    SetColumns({200, 200}, {u"X", u"Y"});
  };
  Move(150, 10);
  Down(150, 10);
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(LV->HotColumnHeader(), nullptr);
  Move(170, 10);
  Up(170, 10);
  Frame();
  EXPECT_EQ(Order(), u"XY");
  Move(108, 10);  // the header works on with the new columns
  EXPECT_EQ(LV->HotColumnHeader(), LV->Columns[0]);
}

// A multi-line text spanning to the left ends with its column, found by its Index wherever the
// column stands; a column index that no column has spans the whole row.
TEST_F(ColumnsTest, SpanToLeftWidthFollowsTheColumnByItsIndex) {
  ThreeColumns();
  auto* row = new TTolvexItem;
  row->Height = 124;
  TTolvexItemTextMultiLine* m = row->AddTextMultiLine(String(60, u'x'));
  m->ColumnIndex = 1;
  m->Align = taSpanToLeft;
  LV->InQueue->Add(row);
  LV->ParseInQueueAll();
  // 370 - 120 (C after B) - 4: 30 characters of which 3 are dots.
  EXPECT_EQ(m->Layer->Bitmap().Width(), 30 * 8 + 1);
  // B moves behind C: nothing stands after it any more.
  std::unique_ptr<TTolvexColumn> moved = LV->Columns.Extract(1);
  LV->Columns.Add(moved.release());
  m->Update(false);
  EXPECT_EQ(m->Layer->Bitmap().Width(), 45 * 8 + 1);
  m->ColumnIndex = 7;
  m->Update(false);
  EXPECT_EQ(m->Layer->Bitmap().Width(), 45 * 8 + 1);
}

// A header dragged over the next one and on past the strip's right end, then let go out there: the
// order taken over the last button stays, and every row's text is drawn in its column again.
TEST_F(ColumnsTest, DropPastTheRightEndKeepsTheRowsTexts) {
  LV->SetBounds(0, 0, 500, float(Height));
  SetColumns({240, 140}, {u"A", u"B"});
  LV->ColumnHeader().SetVisible(true);
  LV->RecalcSize();
  // A caption that slides in from the right, as the text-list demo's do.
  auto* row = new TTolvexItem;
  TTolvexItemText* text = row->AddText(u"in A");
  text->ColumnIndex = 0;
  text->SetAnimation(CreateItemAnimation(aXY, 250, 0, 400));
  LV->InQueue->Add(row);
  LV->ParseInQueueAll();
  Frame(1000);
  ASSERT_NE(text->Layer, nullptr);
  ASSERT_FLOAT_EQ(text->Layer->X(), 12);

  Move(50, 10);
  Down(50, 10);
  for (float x = 60; x <= 580; x += 20) {
    Move(x, 10);
    Frame(16);
  }
  Up(580, 10);
  Frame(1000);
  Frame(1000);
  EXPECT_EQ(Order(), u"BA");
  ASSERT_NE(text->Layer, nullptr);
  EXPECT_TRUE(text->Layer->Visible());
  EXPECT_FLOAT_EQ(text->Layer->Opacity(), 1);
  EXPECT_FLOAT_EQ(text->Layer->X(), 10 + 140 + 2);
}

}  // namespace
