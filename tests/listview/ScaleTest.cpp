// Many rows: a frame steps only the rows in or near the view, and selected rows far from it hold no
// selection picture; what the view shows is what placing every row would show.
#include <gtest/gtest.h>

#include "tests/listview/InputTestSupport.hpp"

namespace lvtest {
namespace {

class ManyRowsTest : public RowsTest {
protected:
  static constexpr int kRows = 300;
  void SetUp() override { FillNumbered(kRows); }

  // A layer the display shows (it meets the display's area).
  bool Shown(const fmx::TImage* l) const {
    return l && l->Visible() && l->Y() + l->Height() > 0 && l->Y() < LV->Display->Height() &&
           l->X() + l->Width() > 0 && l->X() < LV->Display->Width();
  }
  float RowTop(const TTolvexItem* row) const {
    return float(LV->GetHeightAboveForMultiColumn(row->Index)) + float(LV->MarginVertical()) - LV->TopPosition;
  }
  // Every row whose band meets the display has its text layer and (selected) its selection layer at
  // their places; every other layer the display shows belongs to such a row.
  void ExpectViewAsPlaced() {
    const float H = LV->Display->Height();
    int inView = 0;
    for (auto* row : LV->Items) {
      const float top = RowTop(row);
      const bool rowInView = top + float(row->Height) > 0 && top < H;
      TTolvexItemText* t = row->TextItems[0];
      fmx::TImage* sel = row->Selection->Layer.get();
      if (rowInView) {
        ++inView;
        ASSERT_TRUE(t->Layer) << "row " << row->Index;
        EXPECT_EQ(t->Layer->Y(), t->GetY()) << "row " << row->Index;
        EXPECT_EQ(t->Layer->X(), t->GetX()) << "row " << row->Index;
        if (row->Selected()) {
          ASSERT_TRUE(sel) << "row " << row->Index;
          EXPECT_EQ(sel->Y(), top) << "row " << row->Index;
        }
      } else {
        EXPECT_FALSE(Shown(t->Layer.get())) << "row " << row->Index;
        EXPECT_FALSE(Shown(sel)) << "row " << row->Index;
      }
    }
    EXPECT_GT(inView, 5);
  }
  int SelectionLayers() const {
    int n = 0;
    for (auto* row : LV->Items) n += row->Selection->Layer ? 1 : 0;
    return n;
  }
  void ScrollTo(double v) {
    LV->ScrollBarVertical->SetValue(v);
    Advance(1000);
    LV->UpdateDisplay(false);
  }
};

TEST_F(ManyRowsTest, SelectedRowsFarFromTheViewHoldNoSelectionPicture) {
  LV->SetFocus();
  Key(65, ui::sbCtrl);  // Ctrl+A
  Advance(1000);
  LV->UpdateDisplay(true);
  EXPECT_EQ(LV->SelCount(), kRows);
  // The view shows about 8 rows; three display heights above and below it are kept ready.
  EXPECT_LT(SelectionLayers(), 80);
  ExpectViewAsPlaced();
  ScrollTo(48.0 * 150);
  EXPECT_LT(SelectionLayers(), 80);
  ExpectViewAsPlaced();
  EXPECT_TRUE(LV->Items[150]->Selection->Layer);
  EXPECT_FALSE(LV->Items[0]->Selection->Layer);
  // A click selects one row; every other row's selection goes, pictures or not.
  ClickAt(RowX, 20);
  EXPECT_EQ(LV->SelCount(), 1);
  EXPECT_EQ(SelectionLayers(), 1);
}

// Rows brought near the view by a change of heights (the view does not move) are selected with
// their pictures: what is near the view is found again after the heights changed.
TEST_F(ManyRowsTest, RowsBroughtNearByShorterRowsAboveGetTheirSelectionPicture) {
  LV->SetFocus();
  Key(65, ui::sbCtrl);  // Ctrl+A: decides for every row whether it is near the view
  Advance(1000);
  LV->UpdateDisplay(true);
  EXPECT_FALSE(LV->Items[150]->Selection->Layer);
  for (int i = 0; i < 200; ++i) LV->Items[i]->Height = 1;
  LV->ClearSelection();
  Key(65, ui::sbCtrl);
  EXPECT_TRUE(LV->Items[150]->Selection->Layer);
  Advance(1000);
  LV->UpdateDisplay(true);
  ExpectViewAsPlaced();
}

// Sub-item layers exist for the rows in or near the view only: drawn when a row comes near, given
// back when it goes far again.
TEST_F(ManyRowsTest, RowsFarFromTheViewHoldNoLayers) {
  auto layered = [this] {
    int n = 0;
    for (auto* row : LV->Items) n += row->TextItems[0]->Layer ? 1 : 0;
    return n;
  };
  EXPECT_LT(layered(), 80);
  EXPECT_TRUE(LV->Items[0]->TextItems[0]->Layer);
  EXPECT_FALSE(LV->Items[200]->TextItems[0]->Layer);
  ScrollTo(48.0 * 200);
  EXPECT_LT(layered(), 80);
  EXPECT_FALSE(LV->Items[0]->TextItems[0]->Layer);
  EXPECT_TRUE(LV->Items[200]->TextItems[0]->Layer);
  ExpectViewAsPlaced();
}

// A row far from the view that is deleted fades over the whole duration like one in view.
TEST_F(ManyRowsTest, AFarRowLeavesAfterItsFade) {
  int finished = 0;
  LV->OnItemsDeleteFinished = [&](TFmxObject*) { ++finished; };
  LV->Delete(280);
  Advance(100);
  LV->UpdateDisplay(false);
  EXPECT_EQ(finished, 0);
  EXPECT_EQ(LV->Items.Count(), kRows);
  for (int k = 0; k < 40 && finished == 0; ++k) {
    Advance(100);
    LV->UpdateDisplay(false);
  }
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(LV->Items.Count(), kRows - 1);
}

TEST_F(ManyRowsTest, ScrollingPlacesTheRowsThatComeIntoViewAndClearsTheOthers) {
  for (double v : {48.0 * 20, 48.0 * 200, 48.0 * 199, 0.0, 48.0 * 290, 48.0 * 3})
    {
      ScrollTo(v);
      ExpectViewAsPlaced();
    }
  // Rows that change height off view move the rows below them when they come into view.
  LV->Items[100]->Height = 90;
  LV->Items[101]->Height = 10;
  ScrollTo(48.0 * 98);
  ExpectViewAsPlaced();
  EXPECT_EQ(LV->ItemAtPos(RowX, RowTop(LV->Items[102]) + 5), LV->Items[102]);
}

TEST_F(ManyRowsTest, ADisplayThatGrowsShowsRowsAtTheirPlaces) {
  ScrollTo(48.0 * 100);
  LV->SetBounds(0, 0, float(Width), 1400);
  LV->Realign();
  Advance(1000);
  LV->UpdateDisplay(true);
  ExpectViewAsPlaced();
}

}  // namespace
}  // namespace lvtest
