#include "tests/vcl/VclListViewSupport.hpp"

namespace {

using namespace vcltest;

class VclLayout : public VclListViewTest {};

TEST_F(VclLayout, TilesPerRowFollowTheDisplayWidth) {
  // Display width = form width (no vertical bar while the content fits).
  const struct {
    int FormWidth;
    bool MultiColumn;
    int Count;
  } cases[] = {{1000, true, 1}, {1220, true, 2}, {1600, true, 2}, {1620, true, 3}, {1620, false, 1}, {300, true, 1}};
  for (const auto& c : cases) {
    LV->SetMultiColumn(c.MultiColumn);
    ResizeForm(c.FormWidth, 600);
    EXPECT_EQ(LV->Display->Width(), c.FormWidth);
    EXPECT_EQ(LV->MultiColumnCount, c.Count) << c.FormWidth << " " << c.MultiColumn;
  }
}

TEST_F(VclLayout, ColumnGeometry) {
  auto* c = new TTolvexColumn(LV);
  c->SetCaption(u"Extra");
  c->SetWidth(100);
  c->Index = 5;
  LV->Columns.insert(LV->Columns.begin(), c);  // stands first, but has the largest Index
  EXPECT_EQ(LV->GetItemWidth(), 624);
  EXPECT_EQ(LV->GetColumnLeftSize(5), 0);
  EXPECT_EQ(LV->GetColumnLeftSize(1), 224);
  EXPECT_EQ(LV->GetColumnLeftSize(9), 0);
  EXPECT_EQ(LV->GetColumnItemX(1), 124);  // by Index, wherever the columns stand
  EXPECT_EQ(LV->GetColumnItemX(5), 524);
  EXPECT_EQ(LV->GetColumnWidth(0), 124);
  EXPECT_EQ(LV->GetColumnWidth(7), 0);
  EXPECT_EQ(LV->GetColumnHeaderPositionX(&LV->ColumnRightMargin()), 624);
  EXPECT_EQ(LV->GetColumnHeaderPositionX(&LV->ColumnLeftMargin()), 0);
  EXPECT_EQ(LV->GetColumnHeaderPositionX(LV->Columns[2]), 224);
  // Below the minimum: the minimum; above the maximum: kept.
  c->SetMaxWidth(150);
  c->SetWidth(10);
  EXPECT_EQ(c->Width(), 32);
  c->SetWidth(400);
  EXPECT_EQ(c->Width(), 400);
  LV->Scale = 2.0;
  EXPECT_EQ(c->Width(), 800);
  LV->Scale = 1.0;
}

TEST_F(VclLayout, RowsOfTilesAndCompactColumns) {
  const int heights[] = {50, 70, 60, 40, 45, 80, 30};
  for (int h : heights) Add({u"x"}, h);
  ResizeForm(1620, 600);
  ASSERT_EQ(LV->MultiColumnCount, 3);
  EXPECT_EQ(LV->GetHeightAboveForMultiColumn(0), 0);
  EXPECT_EQ(LV->GetHeightAboveForMultiColumn(4), 70 + 8);
  EXPECT_EQ(LV->GetHeightAboveForMultiColumn(6), 70 + 8 + 80 + 8);
  EXPECT_EQ(LV->GetHeightAboveForMultiColumn(INT_MAX), 70 + 8 + 80 + 8 + 30 + 8);
  EXPECT_EQ(LV->GetLastRowHeight(), 30);
  LV->RecalcTotals();
  EXPECT_EQ(LV->ItemTotalHeight(), 204 + 10);
  LV->MultiColumnCompact = true;
  EXPECT_EQ(LV->GetHeightAboveForMultiColumn(4), 70 + 8);  // below item 1 only
  EXPECT_EQ(LV->GetHeightAboveForMultiColumn(6), 50 + 8 + 40 + 8);
  LV->MultiColumnCompact = false;
  // Positions: tile column 1 starts at 524 + 8 + margin.
  EXPECT_EQ(LV->Items[4]->GetX(), 524 + 8 + 10);
  EXPECT_EQ(LV->Items[4]->GetY(), 78 + 10);
  EXPECT_EQ(LV->Items[4]->TextItems[0]->GetX(), 524 + 124 + 10 + 2 + 8);
}

TEST_F(VclLayout, ColumnHeaderAddsItsHeight) {
  Add({u"x"}, 50);
  EXPECT_EQ(LV->GetColumnHeaderHeight(), 0);
  LV->ColumnHeader().SetVisible(true);
  LV->UpdateDisplay(true);
  // The header font's line (16 with the fixed engine) plus 6.
  ASSERT_NE(LV->Columns[0]->Layer, nullptr);
  EXPECT_EQ(LV->GetColumnHeaderHeight(), 22);
  EXPECT_EQ(LV->GetHeightAboveForMultiColumn(0), 22);
  EXPECT_EQ(LV->GetVerticalOffset(), 32);
  EXPECT_EQ(LV->Items[0]->GetY(), 32);
  EXPECT_EQ(LV->Columns[1]->Layer->Location().Left, 124 + 10);
  EXPECT_EQ(LV->Columns[1]->Layer->Bitmap().Width(), 400);
  EXPECT_EQ(LV->ItemAtPos(20, 25), nullptr);  // on the header
  EXPECT_EQ(LV->ItemAtPos(20, 40), LV->Items[0]);
  LV->ColumnHeader().SetVisible(false);
  EXPECT_EQ(LV->Columns[0]->Layer, nullptr);
  EXPECT_EQ(LV->GetHeightAboveForMultiColumn(0), 0);
}

TEST_F(VclLayout, HitTesting) {
  const int heights[] = {50, 70, 60, 40, 45};
  for (int h : heights) Add({u"x"}, h);
  ResizeForm(1620, 600);
  ASSERT_EQ(LV->MultiColumnCount, 3);
  const struct {
    int X, Y, Index;  // -1: none
  } cases[] = {
      {20, 15, 0},    {20, 60, 0},     {20, 61, -1},   // below the shorter first tile
      {20, 85, -1},                                  // in the spacing between the rows
      {20, 90, 3},    {600, 20, 1},    {540, 20, -1},  // between two tile columns
      {5, 20, -1},    {1200, 90, -1},  {1200, 20, 2},  {20, 5, -1},
  };
  for (const auto& c : cases) {
    TTolvexItem* hit = LV->ItemAtPos(c.X, c.Y);
    EXPECT_EQ(hit ? hit->Index : -1, c.Index) << c.X << "," << c.Y;
  }
}

TEST_F(VclLayout, ScrollRangesAndWheel) {
  for (int i = 0; i < 10; ++i) Add({u"x"}, 100);
  // 10 rows of 100 + 8, margins 10: total 1090; the display is 600 high (the bottom panel shows
  // only when the content is wider).
  EXPECT_EQ(LV->ItemTotalHeight(), 1090);
  EXPECT_TRUE(LV->ScrollBarVerticalVisible());
  EXPECT_EQ(LV->ScrollBarVertical->Max(), 1100);
  EXPECT_EQ(LV->ScrollBarVertical->PageSize(), LV->Display->Height());
  EXPECT_EQ(LV->ScrollBarVertical->SmallChange, 122);
  EXPECT_FALSE(LV->ScrollBarHorizontalVisible());
  EXPECT_FALSE(LV->CornerPanel->Visible());
  const int page = LV->ScrollBarVertical->PageSize();
  bool handled = false;
  LV->DisplayMouseWheel(LV, 0, -120, {}, handled);
  EXPECT_EQ(LV->ScrollBarVertical->Position(), page / 12);
  EXPECT_EQ(LV->TopPosition, page / 12);
  LV->DisplayMouseWheel(LV, 0, 120, {}, handled);
  EXPECT_EQ(LV->ScrollBarVertical->Position(), 0);
  EXPECT_FALSE(handled);
  // Narrow: both bars and the corner.
  ResizeForm(400, 600);
  EXPECT_TRUE(LV->ScrollBarHorizontalVisible());
  EXPECT_TRUE(LV->CornerPanel->Visible());
  EXPECT_EQ(LV->ScrollBarHorizontal->Max(), 524 + 20);
  // Hidden bars keep their ranges.
  LV->ScrollBarOptions().VerticalVisible = false;
  LV->ScrollBarVertical->SetWidth(0);
  LV->AdjustScrollBars();
  EXPECT_FALSE(LV->ScrollBarVerticalVisible());
  EXPECT_EQ(LV->ScrollBarVertical->Max(), 1100);
}

TEST_F(VclLayout, WheelStepIsAtwelfthOfThePage) {
  ResizeForm(1000, 600);  // display 600 high (no horizontal bar)
  for (int i = 0; i < 20; ++i) Add({u"x"}, 100);
  ASSERT_EQ(LV->ScrollBarVertical->PageSize(), 600);
  bool handled = false;
  LV->DisplayMouseWheel(LV, 0, -120, {}, handled);
  EXPECT_EQ(LV->ScrollBarVertical->Position(), 50);
}

TEST_F(VclLayout, MakeVisibleRollsTheView) {
  for (int i = 0; i < 20; ++i) Add({u"x"}, 100);
  LV->RollView().Animate = false;
  LV->MakeVisible(10);  // below the view: to the top
  EXPECT_EQ(LV->TopPosition, 10 * 108);
  EXPECT_EQ(LV->ScrollBarVertical->Position(), 1080);
  LV->MakeVisible(8);  // above the view: to the bottom
  EXPECT_EQ(LV->TopPosition, 8 * 108 + 100 + 10 - 600);
  EXPECT_EQ(LV->ScrollBarVertical->Position(), LV->TopPosition);
  // Animated: the roll eases there over 800 ms.
  LV->RollView().Animate = true;
  LV->MakeVisible(15);
  const int from = LV->ScrollBarVertical->Position();
  const int to = LV->RollView().RollTo;
  Frame(400);  // e = 0.75
  EXPECT_EQ(LV->ScrollBarVertical->Position(), int(from - 0.75 * (from - to)));
  Frame(400);
  EXPECT_EQ(LV->ScrollBarVertical->Position(), to);
  EXPECT_EQ(LV->RollView().AnimState, asFinished);
}

}  // namespace
