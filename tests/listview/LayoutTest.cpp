/*
 * Checks the list view's geometry: how many tile columns fit, which row lies under a point, how
 * the scroll bars and the wheel follow the content, and where MakeVisible scrolls to. The tests
 * run on the TProbe list view that ProbeTest puts in place of the fixture's own, reachable as LV
 * and, for the exposed internals, as P. A typical test sets the columns, then calls AddRows, which
 * also lets the arrival animations run out, and then compares positions worked out by hand. These
 * rest on margins of 10, a spacing of 8 and, unless a test changes it, a 600 x 400 display.
 */
#include <gtest/gtest.h>

#include "tests/listview/LayoutTestSupport.hpp"

namespace {

using namespace lvtest;

// Adds nothing to ProbeTest; it gives these tests a suite name of their own and a base for the
// parameterised suites below.
class LayoutTest : public ProbeTest {};

// ---- tile count

struct CountCase {
  float Display;
  std::vector<float> Widths;
  bool MultiColumn;
  int Expected;
};

class TileCount : public LayoutTest, public ::testing::WithParamInterface<CountCase> {};

TEST_P(TileCount, JudgedWithoutThenWithTheSpacing) {
  const CountCase& c = GetParam();
  // Has to come first: it deletes the current list view and creates a new one, so columns set
  // earlier would be lost.
  UseDisplaySize(int(c.Display), 400);
  ASSERT_FLOAT_EQ(LV->Display->Width(), c.Display);
  SetColumns(c.Widths);
  LV->SetMultiColumn(c.MultiColumn);
  LV->DisplayResize(LV);
  // With MultiColumn on and columns present, the expected count is the inner width divided by
  // column width plus 8, rounded down but at least 1. For a width of 245 that is 980 / 253 = 3.87,
  // so 3, although four such columns fit without spacing.
  EXPECT_EQ(LV->MultiColumnCount, c.Expected);
}

// Margins 10 and spacing 8: inner width = display - 20.
INSTANTIATE_TEST_SUITE_P(Table, TileCount,
                         ::testing::Values(CountCase{1000, {250}, true, 3},       // 980/250 = 3, 980/258 = 3
                                           CountCase{1000, {330}, true, 2},       // 2, then 980/338 = 2
                                           CountCase{1000, {490}, true, 1},       // 2 without spacing, 1 with it
                                           CountCase{1000, {245}, true, 3},       // 4 without, 980/253 = 3
                                           CountCase{1000, {100, 145}, true, 3},  // the widths add up
                                           CountCase{1000, {980}, true, 1},       // exactly one
                                           CountCase{1000, {1200}, true, 1},      // wider than the display
                                           CountCase{1000, {}, true, 1},          // no columns
                                           CountCase{1000, {250}, false, 1},      // MultiColumn off
                                           CountCase{600, {150}, true, 3}),
                         [](const auto& info) {
                           // Test names within a suite must be unique. The width 250 occurs twice
                           // for the same display, and the _SingleColumn suffix keeps those two
                           // apart.
                           const auto& c = info.param;
                           std::string name = "Display" + testsupport::NumberTestName(c.Display);
                           name += c.Widths.empty() ? "_NoColumns" : "_Widths";
                           for (const float w : c.Widths) name += "_" + testsupport::NumberTestName(w);
                           return name + (c.MultiColumn ? "" : "_SingleColumn");
                         });

TEST_F(LayoutTest, ChangedTileCountArmsTheRowSlideOnlyWithMultiColumn) {
  SetColumns({150});
  AddRows({50, 50, 50, 50});
  ASSERT_EQ(LV->MultiColumnCount, 3);
  // AddRows has already run the arrival animations to their end, so a state seen later comes from
  // the resize.
  for (TTolvexItem* row : LV->Items) ASSERT_EQ(row->AnimState, asFinished);

  LV->SetMultiColumn(false);
  LV->DisplayResize(LV);
  EXPECT_EQ(LV->MultiColumnCount, 1);
  for (TTolvexItem* row : LV->Items) EXPECT_NE(row->AnimState, asReposition);

  // Back to three tiles: every row that changes its place slides there (the first stays put).
  LV->SetMultiColumn(true);
  LV->DisplayResize(LV);
  EXPECT_EQ(LV->MultiColumnCount, 3);
  // Row 0 is the first tile of the first line with one tile column as well as with three, so it
  // has nowhere to slide to.
  EXPECT_EQ(LV->Items[0]->AnimState, asFinished);
  for (int i = 1; i < 4; ++i) EXPECT_EQ(LV->Items[i]->AnimState, asReposition) << i;
  // Layer->X() is where the text is drawn at the moment, GetX() where it belongs. Halfway through
  // the slide the first must lie strictly between its start and the second; after 800 ms the two
  // must agree.
  const float from = LV->Items[1]->TextItems[0]->Layer->X();
  Advance(400);
  LV->UpdateDisplay(false);
  const float mid = LV->Items[1]->TextItems[0]->Layer->X();
  EXPECT_GT(mid, from);
  EXPECT_LT(mid, LV->Items[1]->TextItems[0]->GetX());
  Advance(400);
  LV->UpdateDisplay(false);
  EXPECT_FLOAT_EQ(LV->Items[1]->TextItems[0]->Layer->X(), LV->Items[1]->TextItems[0]->GetX());
}

// ---- hit testing. One column of 150 in a 600-wide display: 3 tiles at X 10..160, 168..318,
// 326..476. Heights 100 40 90 / 80 70 30 / 120: grid rows start at Y 10, 118, 206.

struct HitCase {
  float X, Y;
  int Row;  // -1: none
  const char* Why;
};

class GridHits : public LayoutTest, public ::testing::WithParamInterface<HitCase> {};

TEST_P(GridHits, ItemAtPos) {
  SetColumns({150});
  AddRows({100, 40, 90, 80, 70, 30, 120});
  ASSERT_EQ(LV->MultiColumnCount, 3);
  const HitCase& c = GetParam();
  // Row i sits in tile i % 3 of grid row i / 3, and a grid row is as tall as its tallest member:
  // 10 + 100 + 8 = 118, then 118 + 80 + 8 = 206. A hit still needs the row's own height: row 1
  // ends at Y 50, so Y 60 misses it although its grid row reaches down to 110. The bottom edge
  // counts as inside, so Y 110 hits row 0.
  TTolvexItem* hit = LV->ItemAtPos(c.X, c.Y);
  EXPECT_EQ(hit ? hit->Index : -1, c.Row) << c.Why;
}

INSTANTIATE_TEST_SUITE_P(Table, GridHits,
                         ::testing::Values(HitCase{50, 20, 0, "first tile"}, HitCase{9, 20, -1, "left margin"},
                                           HitCase{50, 5, -1, "top margin"}, HitCase{50, 110, 0, "bottom edge"},
                                           HitCase{50, 112, -1, "spacing below"},
                                           HitCase{164, 20, -1, "gap between tiles"},
                                           HitCase{170, 20, 1, "second tile"},
                                           HitCase{170, 60, -1, "below a short tile"},
                                           HitCase{480, 20, -1, "right of the last tile"},
                                           HitCase{50, 118, 3, "second grid row"},
                                           HitCase{330, 140, 5, "third tile, second row"},
                                           HitCase{50, 220, 6, "last, incomplete grid row"},
                                           HitCase{330, 220, -1, "no row in that tile"},
                                           HitCase{50, 400, -1, "below everything"}),
                         [](const auto& info) { return testsupport::TestName(info.param.Why); });

TEST_F(LayoutTest, TileColumnUnderX) {
  SetColumns({150});
  AddRows({100});
  const struct {
    float X;
    int Expected;
  } cases[] = {{9, -1}, {10, 0}, {160, 0}, {161, -1}, {167, -1}, {168, 1}, {318, 1},
               {325, -1}, {326, 2}, {476, 2}, {477, -1}};
  // Tiles repeat every 150 + 8 = 158 pixels, and both edges belong to the tile: 10 and 160 hit
  // tile 0, 161 to 167 is the gap, and 168 starts tile 1.
  for (const auto& c : cases) EXPECT_EQ(P->MultiColumnIndexAtPos(c.X), c.Expected) << c.X;
  // Scrolled sideways, the tiles move left with the content.
  LV->LeftPosition = 5;
  // The first tile now starts at 10 - 5 = 5.
  EXPECT_EQ(P->MultiColumnIndexAtPos(5), 0);
  EXPECT_EQ(P->MultiColumnIndexAtPos(4), -1);
}

TEST_F(LayoutTest, CompactStacksAreHitPerTileColumn) {
  SetColumns({150});
  // In compact mode each tile column stacks its rows without waiting for taller neighbours. Row 4
  // follows row 1 directly, starting at 10 + 40 + 8 = 58 and ending at 128, where the plain grid
  // would start it at 118. Row 5 likewise starts at 10 + 90 + 8 = 108.
  LV->MultiColumnCompact = true;
  AddRows({100, 40, 90, 80, 70, 30, 120});
  const struct {
    float X, Y;
    int Row;
  } cases[] = {{170, 20, 1}, {170, 55, -1}, {170, 60, 4}, {170, 128, 4}, {170, 129, -1},
               {50, 118, 3}, {50, 206, 6}, {330, 108, 5}};
  for (const auto& c : cases) {
    TTolvexItem* hit = LV->ItemAtPos(c.X, c.Y);
    EXPECT_EQ(hit ? hit->Index : -1, c.Row) << c.X << "," << c.Y;
  }
}

TEST_F(LayoutTest, HeaderStripAndScrollingMoveTheRows) {
  SetColumns({150}, {u"Name"});
  LV->ColumnHeader().SetVisible(true);
  AddRows({100, 40, 90, 80, 70, 30, 120});
  // Fixed engine: 16-pixel lines, a header button 22 high.
  ASSERT_FLOAT_EQ(LV->GetColumnHeaderHeight(), 22);
  // The top margin of 10 plus the header's 22; row 0 therefore covers Y 32 to 132, both included.
  EXPECT_EQ(P->GetVerticalOffset(), 32);
  EXPECT_EQ(LV->ItemAtPos(50, 20), nullptr);  // on the header strip
  EXPECT_EQ(LV->ItemAtPos(50, 31), nullptr);
  EXPECT_EQ(LV->ItemAtPos(50, 32), LV->Items[0]);
  EXPECT_EQ(LV->ItemAtPos(50, 132), LV->Items[0]);
  LV->TopPosition = 100;
  // Scrolled by 100, row 0 covers Y -68 to 32, so Y 20 now falls inside it.
  EXPECT_EQ(LV->ItemAtPos(50, 20), LV->Items[0]);
  EXPECT_EQ(LV->ItemAtPos(50, 50), LV->Items[3]);  // 32 + 108 - 100 = 40
}

TEST_F(LayoutTest, LastRowHeight) {
  SetColumns({150});
  const struct {
    std::vector<int> Heights;
    bool MultiColumn;
    int64_t Expected;
  } cases[] = {{{}, true, 0},
               {{60, 70, 80, 90, 100, 110}, true, 0},        // the last grid row is complete
               {{60, 70, 80, 90, 100, 110, 55}, true, 55},   // the 7th alone
               {{60, 70, 80, 90, 120, 110, 55, 65}, true, 65},
               {{60, 70, 80, 90, 100}, true, 100},           // tallest of the last two
               {{60, 70, 80}, false, 80}};                    // one tile column: the last row
  for (const auto& c : cases) {
    LV->Clear(false);
    LV->SetMultiColumn(c.MultiColumn);
    if (!c.Heights.empty()) AddRows(c.Heights);
    LV->DisplayResize(LV);
    // An incomplete last grid row yields its tallest member: eight rows in three tiles leave 55
    // and 65, so 65. A complete one yields 0, except with a single tile column, where the last
    // row's own height is returned.
    EXPECT_EQ(LV->GetLastRowHeight(), c.Expected) << c.Heights.size();
  }
}

// ---- scroll bars and the wheel

TEST_F(LayoutTest, ScrollBarsFollowTheContent) {
  SetColumns({500});
  AddRows({100, 100});
  // Two rows need 2 x 108 + 20 = 236 of the 400 pixels, so neither bar is wanted.
  EXPECT_FALSE(LV->ScrollBarVerticalVisible());
  EXPECT_FALSE(LV->ScrollBarHorizontalVisible());
  EXPECT_FLOAT_EQ(LV->TopPosition, 0);

  AddRows({100, 100, 100});  // 5 x 108 + 10 + 10 = 560 > 400
  EXPECT_TRUE(LV->ScrollBarVerticalVisible());
  EXPECT_FLOAT_EQ(LV->ScrollBarVertical->Width(), 17);
  EXPECT_DOUBLE_EQ(LV->ScrollBarVertical->Max(), 10 + LV->ItemTotalHeight());
  EXPECT_DOUBLE_EQ(LV->ScrollBarVertical->ViewportSize(), LV->Display->Height());
  EXPECT_FALSE(LV->CornerPanel->Visible());

  // A 700 wide column exceeds the 600 wide display. Now both bars show, and the corner panel
  // appears where they meet.
  SetColumns({700});
  LV->RecalcSize();
  EXPECT_TRUE(LV->ScrollBarHorizontalVisible());
  EXPECT_FLOAT_EQ(LV->BottomPanel->Height(), 17);
  EXPECT_TRUE(LV->CornerPanel->Visible());

  // Hidden by the options, the vertical range is still kept so that the wheel scrolls.
  LV->ScrollBarOptions().VerticalVisible = false;
  LV->ScrollBarVertical->SetWidth(0);
  LV->RecalcSize();
  EXPECT_FALSE(LV->ScrollBarVerticalVisible());
  EXPECT_GT(LV->ScrollBarVertical->Max(), LV->Display->Height());

  // With the rows gone, both scroll positions and the bar's value must be back at 0.
  LV->Clear(false);
  LV->RecalcSize();
  EXPECT_FLOAT_EQ(LV->TopPosition, 0);
  EXPECT_FLOAT_EQ(LV->LeftPosition, 0);
  EXPECT_DOUBLE_EQ(LV->ScrollBarVertical->Value(), 0);
}

TEST_F(LayoutTest, OneWheelNotchScrollsATwelfthOfTheDisplay) {
  SetColumns({500});
  AddRows(std::vector<int>(20, 100));
  const float H = LV->Display->Height();
  ASSERT_FLOAT_EQ(H, 400);
  const double max = LV->ScrollBarVertical->Max();
  // The size of the delta makes no difference, its sign alone gives the direction: each of these
  // events moves the view by 400 / 12 = 33.3 pixels.
  for (int delta : {-120, -1, -720}) {
    const double before = LV->ScrollBarVertical->Value();
    Mouse(ui::TEventKind::Wheel, 100, 100, delta);
    EXPECT_DOUBLE_EQ(LV->ScrollBarVertical->Value(), before + H / 12) << delta;
    EXPECT_FLOAT_EQ(LV->TopPosition, float(LV->ScrollBarVertical->Value()));
  }
  Mouse(ui::TEventKind::Wheel, 100, 100, 120);
  // Three steps down and one up leave two.
  EXPECT_DOUBLE_EQ(LV->ScrollBarVertical->Value(), 2 * H / 12);
  // At the bottom the value stops at Max - display height.
  for (int i = 0; i < 100; ++i) Mouse(ui::TEventKind::Wheel, 100, 100, -120);
  EXPECT_DOUBLE_EQ(LV->ScrollBarVertical->Value(), max - H);
  EXPECT_FLOAT_EQ(LV->TopPosition, float(max - H));
  // And at the top at 0.
  for (int i = 0; i < 100; ++i) Mouse(ui::TEventKind::Wheel, 100, 100, 120);
  EXPECT_DOUBLE_EQ(LV->ScrollBarVertical->Value(), 0);
}

TEST_F(LayoutTest, NoWheelScrollingWhenTheContentFits) {
  SetColumns({500});
  AddRows(std::vector<int>(10, 100));
  LV->ScrollBarVertical->SetValue(300);
  ASSERT_FLOAT_EQ(LV->TopPosition, 300);
  // Rows go until everything fits: the view returns to the top, and the wheel leaves it there.
  LV->Clear(false);
  AddRows({100, 100});
  // The bar is put to 0 by hand, so the checks after the wheel event are about the wheel alone.
  LV->ScrollBarVertical->SetValue(0);
  ASSERT_FALSE(LV->ScrollBarVerticalVisible());
  Mouse(ui::TEventKind::Wheel, 100, 100, -120);
  EXPECT_DOUBLE_EQ(LV->ScrollBarVertical->Value(), 0);
  EXPECT_FLOAT_EQ(LV->TopPosition, 0);
}

// ---- MakeVisible. Ten rows of 100 in one tile column (500 wide), display 400 high, no roll animation.

struct VisibleCase {
  float Top;     // TopPosition (and bar value) before
  int Index;
  float Header;  // 0: header hidden
  float Expected;
  const char* Why;
};

class MakeVisibleTable : public LayoutTest, public ::testing::WithParamInterface<VisibleCase> {};

TEST_P(MakeVisibleTable, BringsTheRowIntoView) {
  const VisibleCase& c = GetParam();
  SetColumns({500}, {u"Name"});
  if (c.Header > 0) LV->ColumnHeader().SetVisible(true);
  AddRows(std::vector<int>(10, 100));
  ASSERT_FLOAT_EQ(LV->GetColumnHeaderHeight(), c.Header);
  // Without the roll, the bar's value arrives together with TopPosition, and both can be compared
  // right after the call.
  LV->RollView().Animate = false;
  LV->ScrollBarVertical->SetValue(c.Top);
  ASSERT_FLOAT_EQ(LV->TopPosition, c.Top);
  // Row 5 starts at 5 x 108 = 540, which becomes the new top position. Row 4, coming from below,
  // ends at display Y 10 + 432 + 100 = 542 for an unscrolled view, so 542 - 400 = 142 brings its
  // bottom to the lower edge. The same sum for row 2 gives 326 - 400 = -74, which is held at 0. An
  // index outside the list leaves the view alone.
  LV->MakeVisible(c.Index);
  EXPECT_FLOAT_EQ(LV->TopPosition, c.Expected) << c.Why;
  EXPECT_DOUBLE_EQ(LV->ScrollBarVertical->Value(), c.Expected) << c.Why;
}

// Row i starts at content Y = i x 108 (+ header); its top lies at display Y = 10 + that - top.
INSTANTIATE_TEST_SUITE_P(
    Table, MakeVisibleTable,
    ::testing::Values(VisibleCase{0, 1, 0, 0, "fully visible: nothing changes"},
                      VisibleCase{0, 5, 0, 540, "below the view: its top goes to the top"},
                      VisibleCase{540, 4, 0, 142, "above the view: its bottom goes to the bottom"},
                      VisibleCase{540, 5, 0, 540, "the top row stays"},
                      VisibleCase{0, -1, 0, 0, "no such row"}, VisibleCase{0, 10, 0, 0, "no such row"},
                      VisibleCase{0, 5, 22, 540, "with the header: just under the header"},
                      VisibleCase{540, 4, 22, 142, "with the header: the bottom as without"},
                      VisibleCase{540, 2, 0, 0, "above, near the top: the bar stops at 0"}),
                         [](const auto& info) {
                           // Two cases share the text "no such row", so the index goes into the
                           // name to keep the names unique.
                           return "Row" + testsupport::NumberTestName(info.param.Index) + "_" +
                                  testsupport::TestName(info.param.Why);
                         });

TEST_F(LayoutTest, MakeVisibleRollsWhenAnimated) {
  SetColumns({500});
  AddRows(std::vector<int>(10, 100));
  LV->Items[6]->MakeVisible();
  // The target, 6 x 108 = 648, is in TopPosition at once, while the bar's value travels there over
  // the following updates. Code that reads the bar during a roll therefore sees an intermediate
  // position.
  EXPECT_FLOAT_EQ(LV->TopPosition, 648);
  EXPECT_EQ(LV->RollView().AnimState, asStarting);
  Advance(400);
  LV->UpdateDisplay(false);
  // Checks just that the bar is under way, without fixing the halfway value, so the test doesn't
  // depend on the shape of the motion.
  EXPECT_GT(LV->ScrollBarVertical->Value(), 0);
  EXPECT_LT(LV->ScrollBarVertical->Value(), 648);
  Advance(400);
  LV->UpdateDisplay(false);
  EXPECT_DOUBLE_EQ(LV->ScrollBarVertical->Value(), 648);
  EXPECT_EQ(LV->RollView().AnimState, asFinished);
}

}  // namespace
