// Many rows: a frame steps only the rows in or near the view, and selected rows far from it hold no
// selection picture; what the view shows is what placing every row would show.
#include <gtest/gtest.h>

#include "lvshared/TolvexControlSteps.hpp"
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
  // Past the time rows gone far from the view keep their layers.
  void PastKeepTime() { Advance(lvshared::RowLayersKeepMs + lvshared::RowLayersReleaseStepMs); }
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
  PastKeepTime();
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
// back when it has stayed far for the keep time.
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
  PastKeepTime();
  EXPECT_LT(layered(), 80);
  EXPECT_FALSE(LV->Items[0]->TextItems[0]->Layer);
  EXPECT_TRUE(LV->Items[200]->TextItems[0]->Layer);
  ExpectViewAsPlaced();
}

// A row far from the view redrawn (its file changed) holds no layers and is drawn when it comes
// near; one redrawn while it still keeps its layers (gone far a moment ago) gives them back once
// it has stayed far for the keep time.
TEST_F(ManyRowsTest, ARowRedrawnFarFromTheViewIsDrawnWhenItComesNear) {
  TTolvexItem* far = LV->Items[200];
  ASSERT_FALSE(far->TextItems[0]->Layer);
  far->TextItems[0]->Text = u"changed";
  far->ReDraw(true);
  for (int i = 0; i < 3; ++i) {
    Advance(1000);
    LV->UpdateDisplay(false);
  }
  PastKeepTime();
  LV->UpdateDisplay(false);
  EXPECT_FALSE(far->TextItems[0]->Layer);
  ScrollTo(48.0 * 200);
  ASSERT_TRUE(far->TextItems[0]->Layer);
  ExpectViewAsPlaced();
  TTolvexItem* left = LV->Items[0];
  ASSERT_TRUE(left->TextItems[0]->Layer);  // kept for the keep time
  left->ReDraw(true);
  for (int i = 0; i < 3; ++i) {
    Advance(1000);
    LV->UpdateDisplay(false);
  }
  PastKeepTime();
  LV->UpdateDisplay(false);
  EXPECT_FALSE(left->TextItems[0]->Layer);
  EXPECT_TRUE(far->TextItems[0]->Layer);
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

// Click, Ctrl+A and Delete: the frames of the delete animation step the rows near the view only
// (a host's own delete animation is asked for those), and the list is empty when the animation
// has run its time.
TEST_F(ManyRowsTest, DeletingEveryRowStepsOnlyTheRowsNearTheView) {
  std::set<const TTolvexItem*> stepped;
  LV->AnimationOptions().DeleteAnimationType = aCustom;
  LV->OnItemAnimation = [&](TFmxObject*, TTolvexItemData* d, rtl::TDateTime, bool reverse) {
    if (reverse) stepped.insert(d->Row());  // the row's fading container ends it
  };
  ClickRow(0);
  Key(65, ui::sbCtrl);
  ASSERT_EQ(LV->SelCount(), kRows);
  Key(fmx::vk::Delete);
  const int duration = LV->AnimationOptions().DeleteAnimationDuration;
  int frames = 0;
  for (; frames < 200 && LV->Items.Count() > 0; ++frames) {
    Advance(15);
    LV->UpdateDisplay(false);
  }
  EXPECT_EQ(LV->Items.Count(), 0);
  EXPECT_LE(frames, duration / 15 + 3);
  EXPECT_GT(stepped.size(), 5u);
  EXPECT_LT(stepped.size(), 80u);
}

// Rows deleted far from the view leave when their animation has run its time, together with the
// rows in view deleted with them; one that the view reaches meanwhile is drawn fading, as far as
// its animation has come.
TEST_F(ManyRowsTest, RowsDeletedFarFromTheViewFadeWhenTheViewComesToThem) {
  int finished = 0;
  LV->OnItemsDeleteFinished = [&](TFmxObject*) { ++finished; };
  for (int i : {2, 3})  // in view
    LV->Items[i]->SetSelected(true);
  for (int i = 200; i < 240; ++i) LV->Items[i]->SetSelected(true);
  ASSERT_EQ(LV->SelCount(), 42);
  LV->SetFocus();
  Key(fmx::vk::Delete);
  TTolvexItem* row = LV->Items[220];
  ASSERT_FALSE(row->TextItems[0]->Layer);
  Advance(400);
  LV->ScrollBarVertical->SetValue(48.0 * 218);
  ASSERT_TRUE(row->TextItems[0]->Layer);
  EXPECT_GT(row->TextItems[0]->Layer->Opacity(), 0.05f);
  EXPECT_LT(row->TextItems[0]->Layer->Opacity(), 0.95f);
  LV->ScrollBarVertical->SetValue(0);
  int frames = 0;
  for (; frames < 100 && LV->Items.Count() == kRows; ++frames) {
    Advance(15);
    LV->UpdateDisplay(false);
  }
  EXPECT_EQ(LV->Items.Count(), kRows - 42);
  EXPECT_EQ(finished, 1);
  EXPECT_LE(frames, (LV->AnimationOptions().DeleteAnimationDuration - 400) / 15 + 2);
  for (int i = 0; i < 10; ++i) {
    Advance(100);
    LV->UpdateDisplay(false);
  }
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(LV->Items[2]->TextItems[0]->Text, u"Row 4");
  EXPECT_EQ(LV->Items[198]->TextItems[0]->Text, u"Row 240");
  ExpectViewAsPlaced();
}

// A row the wheel takes far from the view keeps its sub-item and selection layers for the keep
// time, out of sight, and gives them back once it has passed, with no further input or frame.
// Brought near again, it is drawn anew.
TEST_F(ManyRowsTest, ARowGoneFarKeepsItsLayersForTheKeepTimeThenGivesThemBack) {
  std::vector<int> drawn(kRows, 0);
  LV->OnLayerTextDrawBefore = [&](TFmxObject*, TTolvexItem* row, TTolvexItemText*, fmx::TBitmap&) {
    ++drawn[size_t(row->Index)];
  };
  ClickRow(0);
  ASSERT_TRUE(LV->Items[0]->Selected());
  ASSERT_TRUE(LV->Items[0]->Selection->Layer);
  Wheel(-60);  // about 2,000 pixels: row 0 is far from the view
  ASSERT_GT(LV->TopPosition, 1900);
  TTolvexItem* row = LV->Items[0];
  EXPECT_TRUE(row->TextItems[0]->Layer);
  EXPECT_TRUE(row->Selection->Layer);
  ExpectViewAsPlaced();
  Advance(lvshared::RowLayersKeepMs - 1);
  EXPECT_TRUE(row->TextItems[0]->Layer);
  EXPECT_TRUE(row->Selection->Layer);
  Advance(1);
  EXPECT_FALSE(row->TextItems[0]->Layer);
  EXPECT_FALSE(row->Selection->Layer);
  EXPECT_TRUE(LV->Items[60]->TextItems[0]->Layer);  // in view
  // Nothing waits any more: no timer is left to wake.
  EXPECT_EQ(ui::NextTimerDue(), -1);
  EXPECT_EQ(drawn[0], 0);
  Wheel(60);
  EXPECT_EQ(LV->TopPosition, 0);
  EXPECT_EQ(drawn[0], 1);
  EXPECT_TRUE(row->Selection->Layer);
  ExpectViewAsPlaced();
}

// A row brought near again before the keep time has passed shows the layers it kept: it is not
// drawn again, and its selection layer is the one it had (it keeps its mark).
TEST_F(ManyRowsTest, ARowBackBeforeTheKeepTimeIsNotDrawnAgain) {
  std::vector<int> drawn(kRows, 0);
  LV->OnLayerTextDrawBefore = [&](TFmxObject*, TTolvexItem* row, TTolvexItemText*, fmx::TBitmap&) {
    ++drawn[size_t(row->Index)];
  };
  ClickRow(0);
  LV->Items[0]->Selection->Layer->Tag = 7;
  Wheel(-60);  // the rows near the view down there are drawn once
  Wheel(60);
  const std::vector<int> before = drawn;
  ASSERT_EQ(before[70], 1);
  for (int round = 0; round < 3; ++round) {
    Wheel(-60);
    Advance(lvshared::RowLayersKeepMs / 2);
    LV->UpdateDisplay(false);
    Wheel(60);
    ExpectViewAsPlaced();
    Advance(lvshared::RowLayersKeepMs / 2);
  }
  EXPECT_EQ(drawn, before);
  ASSERT_TRUE(LV->Items[0]->Selection->Layer);
  EXPECT_EQ(LV->Items[0]->Selection->Layer->Tag, 7);
  // Rows the last trip down brought near wait now; once they are given back nothing wakes.
  PastKeepTime();
  EXPECT_EQ(ui::NextTimerDue(), -1);
  EXPECT_FALSE(LV->Items[70]->TextItems[0]->Layer);
}

// Rows freed, deleted or cleared while they wait leave the queue: the release that follows, and
// freeing the list view while rows wait, touch none of them.
TEST_F(ManyRowsTest, RowsFreedWhileTheyWaitAreForgotten) {
  Wheel(-60);
  ASSERT_TRUE(LV->Items[5]->TextItems[0]->Layer);
  LV->Items.Delete(5);
  LV->Delete(3);  // fades out far from the view, then goes
  for (int k = 0; k < 20; ++k) {
    Advance(100);
    LV->UpdateDisplay(false);
  }
  EXPECT_EQ(LV->Items.Count(), kRows - 2);
  PastKeepTime();
  EXPECT_FALSE(LV->Items[0]->TextItems[0]->Layer);
  // Away again, then everything goes before the keep time has passed.
  Wheel(60);
  Wheel(-60);
  ASSERT_TRUE(LV->Items[0]->TextItems[0]->Layer);
  LV->Clear(false);
  PastKeepTime();
  EXPECT_EQ(LV->Items.Count(), 0);
  EXPECT_EQ(ui::NextTimerDue(), -1);
  FillNumbered(kRows);
  Wheel(-60);
  ASSERT_TRUE(LV->Items[0]->TextItems[0]->Layer);
  delete LV;
  LV = nullptr;
  PastKeepTime();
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
