// Many items: a frame steps only the items in or near the view, and selected items far from it hold
// no selection layer; what the view shows is what placing every item would show.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <vector>

#include "lvshared/TolvexControlSteps.hpp"
#include "tests/vcl/VclListViewSupport.hpp"
#include "vcl/TolvexHelper.hpp"

namespace vcltest {
namespace {

class VclManyItemsTest : public VclListViewTest {
protected:
  static constexpr int kItems = 300;
  void SetUp() override {
    LV->ItemParseMode = sipmAll;
    for (int i = 0; i < kItems; ++i) LV->InQueue->Add(NewItem({u"item"}, 40));
    LV->ParseInQueue();
    Frame(1000);
    LV->UpdateDisplay(true);
  }
  void Key(uint16_t key, uint32_t shift) {
    ui::TInputEvent ev;
    ev.Kind = ui::TEventKind::KeyDown;
    ev.Key = key;
    ev.Shift = shift;
    Form.HandleEvent(ev);
  }
  static bool Meets(const gr32::TBitmapLayer* l, int w, int h) {
    if (!l) return false;
    const gr32::TFloatRect r = l->Location();
    return r.Bottom > 0 && r.Top < float(h) && r.Right > 0 && r.Left < float(w);
  }
  // Every item whose band meets the display has its text layer (and, selected, its selection
  // layer) at its place; layers of other items stay out of the display.
  void ExpectViewAsPlaced() {
    const int W = LV->Display->Width(), H = LV->Display->Height();
    int inView = 0;
    for (TTolvexItem* item : LV->Items) {
      const int top = item->GetY();
      TTolvexItemText* t = item->TextItems[0];
      if (top + item->Height > 0 && top < H) {
        ++inView;
        ASSERT_TRUE(t->Layer) << "item " << item->Index;
        EXPECT_EQ(int(t->Layer->Location().Top), t->GetY()) << "item " << item->Index;
        EXPECT_EQ(int(t->Layer->Location().Left), t->GetX()) << "item " << item->Index;
        if (item->Selected()) {
          ASSERT_TRUE(item->Selection->Layer) << "item " << item->Index;
          EXPECT_EQ(int(item->Selection->Layer->Location().Top), top) << "item " << item->Index;
        }
      } else {
        EXPECT_FALSE(Meets(t->Layer, W, H)) << "item " << item->Index;
        EXPECT_FALSE(Meets(item->Selection->Layer, W, H)) << "item " << item->Index;
      }
    }
    EXPECT_GT(inView, 5);
  }
  int SelectionLayers() const {
    int n = 0;
    for (TTolvexItem* item : LV->Items) n += item->Selection->Layer ? 1 : 0;
    return n;
  }
  void ScrollTo(int v) {
    LV->ScrollBarVertical->SetPosition(v);
    Frame(1000);
  }
  // Wheel notches over the display (negative: down), as a pointer sends them.
  void Wheel(int notches) {
    const vcl::TPoint at = LV->Display->ClientToScreen({200, 100});
    for (int k = 0; k < std::abs(notches); ++k) {
      ui::TInputEvent ev;
      ev.Kind = ui::TEventKind::Wheel;
      ev.X = at.X;
      ev.Y = at.Y;
      ev.WheelDelta = notches < 0 ? -120 : 120;
      Form.HandleEvent(ev);
    }
  }
  // Past the time items gone far from the view keep their layers.
  void PastKeepTime() { Clock.Advance(lvshared::RowLayersKeepMs + lvshared::RowLayersReleaseStepMs); }
  // Counts the text layers drawn per item.
  std::vector<int> CountDraws() {
    std::vector<int> none(kItems, 0);
    FDrawn = none;
    LV->OnLayerTextDrawBefore = [this](TObject*, TTolvexItem* item, TTolvexItemText*, gr32::TBitmap32&) {
      ++FDrawn[size_t(item->Index)];
    };
    return none;
  }
  std::vector<int> FDrawn;
  void ClickItem(int index) {
    TTolvexItemText* t = LV->Items[size_t(index)]->TextItems[0];
    const vcl::TPoint at = LV->Display->ClientToScreen({t->GetX() + 2, t->GetY() + 2});
    for (ui::TEventKind kind : {ui::TEventKind::MouseMove, ui::TEventKind::MouseDown, ui::TEventKind::MouseUp}) {
      ui::TInputEvent ev;
      ev.Kind = kind;
      ev.X = at.X;
      ev.Y = at.Y;
      ev.Button = ui::TMouseButtonId::Left;
      Form.HandleEvent(ev);
    }
  }
};

TEST_F(VclManyItemsTest, SelectedItemsFarFromTheViewHoldNoSelectionLayer) {
  LV->SetFocus();
  Key(65, ui::sbCtrl);  // Ctrl+A
  Frame(1000);
  LV->UpdateDisplay(true);
  EXPECT_EQ(LV->SelCount(), kItems);
  // The view shows about 12 items; three display heights above and below it are kept ready.
  EXPECT_LT(SelectionLayers(), 110);
  ExpectViewAsPlaced();
  ScrollTo(48 * 150);
  PastKeepTime();
  EXPECT_LT(SelectionLayers(), 110);
  ExpectViewAsPlaced();
  EXPECT_TRUE(LV->Items[150]->Selection->Layer);
  EXPECT_FALSE(LV->Items[0]->Selection->Layer);
}

// Sub-item layers exist for the items in or near the view only: drawn when an item comes near,
// given back when it has stayed far for the keep time.
TEST_F(VclManyItemsTest, ItemsFarFromTheViewHoldNoLayers) {
  auto layered = [this] {
    int n = 0;
    for (TTolvexItem* item : LV->Items) n += item->TextItems[0]->Layer ? 1 : 0;
    return n;
  };
  EXPECT_LT(layered(), 110);
  EXPECT_TRUE(LV->Items[0]->TextItems[0]->Layer);
  EXPECT_FALSE(LV->Items[250]->TextItems[0]->Layer);
  ScrollTo(48 * 250);
  PastKeepTime();
  EXPECT_LT(layered(), 110);
  EXPECT_FALSE(LV->Items[0]->TextItems[0]->Layer);
  EXPECT_TRUE(LV->Items[250]->TextItems[0]->Layer);
  ExpectViewAsPlaced();
}

// An item far from the view that is deleted fades over the whole duration like one in view.
TEST_F(VclManyItemsTest, AFarItemLeavesAfterItsFade) {
  int finished = 0;
  LV->OnItemsDeleteFinished = [&](TObject*) { ++finished; };
  LV->Delete(280);
  Frame(100);
  LV->UpdateDisplay(false);
  EXPECT_EQ(finished, 0);
  EXPECT_EQ(int(LV->Items.size()), kItems);
  for (int k = 0; k < 40 && finished == 0; ++k) Frame(100);
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(int(LV->Items.size()), kItems - 1);
}

// An item with nothing to fade out goes at the next frame, far from the view as in it.
TEST_F(VclManyItemsTest, AFarItemWithoutSubItemsGoesAtOnce) {
  int finished = 0;
  LV->OnItemsDeleteFinished = [&](TObject*) { ++finished; };
  for (int i : {5, 280}) LV->Items[size_t(i)]->Clear();
  const TTolvexItem* after = LV->Items[281];
  LV->Delete(280);  // its own display frame ends it
  LV->Delete(5);    // ... and this one's frees it
  Frame(15);
  EXPECT_EQ(finished, 2);
  EXPECT_EQ(int(LV->Items.size()), kItems - 2);
  EXPECT_EQ(LV->Items[279], after);
}

// Clearing with the animation starts every item's fade; items far from the view fade without
// being drawn (nothing of them shows), yet every item takes the whole fade before it goes.
TEST_F(VclManyItemsTest, AnAnimatedClearDrawsOnlyItemsNearTheViewAndEveryItemTakesItsFade) {
  int deleted = 0;
  LV->OnItemDelete = [&](TObject*, TTolvexItem*) { ++deleted; };
  CountDraws();
  LV->Clear(true);
  EXPECT_EQ(deleted, kItems);
  EXPECT_EQ(int(LV->Items.size()), kItems);
  int drawnFar = 0;
  for (int i = 150; i < kItems; ++i) drawnFar += FDrawn[size_t(i)];
  EXPECT_EQ(drawnFar, 0);
  Frame(100);
  LV->UpdateDisplay(false);
  EXPECT_EQ(int(LV->Items.size()), kItems);  // still fading, far ones too
  for (int k = 0; k < 40 && !LV->Items.empty(); ++k) Frame(100);
  EXPECT_TRUE(LV->Items.empty());
}

// Click, Ctrl+A and Delete: the frames of the delete animation step the items near the view only
// (a host's own delete animation is asked for those; it ends each at the animation's duration),
// and the list is empty when the animation has run its time.
TEST_F(VclManyItemsTest, DeletingEveryItemStepsOnlyTheItemsNearTheView) {
  const int duration = LV->AnimationOptions().DeleteAnimationDuration;
  std::set<const TTolvexItem*> stepped;
  LV->AnimationOptions().DeleteAnimationType = aCustom;
  LV->OnItemAnimation = [&](TObject*, TTolvexItemData* d, rtl::TDateTime now, bool reverse) {
    if (!reverse) return;
    stepped.insert(d->Parent);
    if (MSecsBetweenTimes(d->AnimStart, now) >= duration) d->AnimState = asFinished;
  };
  int finished = 0;
  LV->OnItemsDeleteFinished = [&](TObject*) { ++finished; };
  ClickItem(0);
  Key(65, ui::sbCtrl);
  ASSERT_EQ(LV->SelCount(), kItems);
  Key(46, 0);  // Delete
  int frames = 0;
  for (; frames < 200 && !LV->Items.empty(); ++frames) Frame(15);
  EXPECT_TRUE(LV->Items.empty());
  EXPECT_EQ(finished, 1);
  EXPECT_LE(frames, duration / 15 + 3);
  EXPECT_GT(stepped.size(), 5u);
  EXPECT_LT(stepped.size(), 110u);
}

// Items deleted far from the view leave when their animation has run its time, together with the
// items in view deleted with them; one that the view reaches meanwhile is drawn fading, as far as
// its animation has come.
TEST_F(VclManyItemsTest, ItemsDeletedFarFromTheViewFadeWhenTheViewComesToThem) {
  int finished = 0;
  LV->OnItemsDeleteFinished = [&](TObject*) { ++finished; };
  for (int i : {2, 3})  // in view
    LV->Items[size_t(i)]->SetSelected(true);
  for (int i = 200; i < 240; ++i) LV->Items[size_t(i)]->SetSelected(true);
  ASSERT_EQ(LV->SelCount(), 42);
  const TTolvexItem* after3 = LV->Items[4];
  const TTolvexItem* after239 = LV->Items[240];
  LV->SetFocus();
  Key(46, 0);  // Delete
  TTolvexItem* item = LV->Items[220];
  ASSERT_FALSE(item->TextItems[0]->Layer);
  Clock.Advance(400);
  LV->ScrollBarVertical->SetPosition(48 * 218);
  LV->UpdateDisplay(false);
  ASSERT_TRUE(item->TextItems[0]->Layer);
  EXPECT_GT(item->TextItems[0]->Layer->Bitmap().MasterAlpha, 12u);
  EXPECT_LT(item->TextItems[0]->Layer->Bitmap().MasterAlpha, 243u);
  LV->ScrollBarVertical->SetPosition(0);
  int frames = 0;
  for (; frames < 100 && int(LV->Items.size()) == kItems; ++frames) Frame(15);
  EXPECT_EQ(int(LV->Items.size()), kItems - 42);
  EXPECT_EQ(finished, 1);
  EXPECT_LE(frames, (LV->AnimationOptions().DeleteAnimationDuration - 400) / 15 + 2);
  for (int i = 0; i < 10; ++i) Frame(100);
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(LV->Items[2], after3);
  EXPECT_EQ(LV->Items[198], after239);
  ExpectViewAsPlaced();
}

// An item the wheel takes far from the view keeps its sub-item and selection layers for the keep
// time, out of sight, and gives them back once it has passed, with no further input or frame.
// Brought near again, it is drawn anew.
TEST_F(VclManyItemsTest, AnItemGoneFarKeepsItsLayersForTheKeepTimeThenGivesThemBack) {
  CountDraws();
  ClickItem(0);
  TTolvexItem* item = LV->Items[0];
  ASSERT_TRUE(item->Selected());
  ASSERT_TRUE(item->Selection->Layer);
  Wheel(-30);  // about 3,000 pixels: item 0 is far from the view
  ASSERT_GT(LV->TopPosition, 2500);
  EXPECT_TRUE(item->TextItems[0]->Layer);
  EXPECT_TRUE(item->Selection->Layer);
  ExpectViewAsPlaced();
  Clock.Advance(lvshared::RowLayersKeepMs - 1);
  EXPECT_TRUE(item->TextItems[0]->Layer);
  EXPECT_TRUE(item->Selection->Layer);
  Clock.Advance(1);
  EXPECT_FALSE(item->TextItems[0]->Layer);
  EXPECT_FALSE(item->Selection->Layer);
  EXPECT_TRUE(LV->Items[65]->TextItems[0]->Layer);  // in view
  // Nothing waits any more: no timer is left to wake.
  EXPECT_EQ(ui::NextTimerDue(), -1);
  EXPECT_EQ(FDrawn[0], 0);
  Wheel(30);
  EXPECT_EQ(LV->TopPosition, 0);
  EXPECT_EQ(FDrawn[0], 1);
  EXPECT_TRUE(item->Selection->Layer);
  ExpectViewAsPlaced();
}

// An item brought near again before the keep time has passed shows the layers it kept: it is not
// drawn again, and its selection layer is the one it had (it keeps its mark).
TEST_F(VclManyItemsTest, AnItemBackBeforeTheKeepTimeIsNotDrawnAgain) {
  CountDraws();
  ClickItem(0);
  const gr32::TColor32 mark = 0x12345678;
  LV->Items[0]->Selection->Layer->Bitmap().SetPixel(0, 0, mark);
  Wheel(-30);  // the items near the view down there are drawn once
  Wheel(30);
  const std::vector<int> before = FDrawn;
  ASSERT_EQ(before[90], 1);
  for (int round = 0; round < 3; ++round) {
    Wheel(-30);
    Frame(lvshared::RowLayersKeepMs / 2);
    Wheel(30);
    ExpectViewAsPlaced();
    Clock.Advance(lvshared::RowLayersKeepMs / 2);
  }
  EXPECT_EQ(FDrawn, before);
  ASSERT_TRUE(LV->Items[0]->Selection->Layer);
  EXPECT_EQ(LV->Items[0]->Selection->Layer->Bitmap().Pixel(0, 0), mark);
  // Items the last trip down brought near wait now; once they are given back nothing wakes.
  PastKeepTime();
  EXPECT_EQ(ui::NextTimerDue(), -1);
  EXPECT_FALSE(LV->Items[90]->TextItems[0]->Layer);
}

// Items freed, deleted or cleared while they wait leave the queue: the release that follows, and
// freeing the list view while items wait, touch none of them.
TEST_F(VclManyItemsTest, ItemsFreedWhileTheyWaitAreForgotten) {
  Wheel(-30);
  ASSERT_TRUE(LV->Items[5]->TextItems[0]->Layer);
  LV->AnimationOptions().DeleteAnimation = false;
  LV->Delete(5);
  LV->AnimationOptions().DeleteAnimation = true;
  LV->Delete(3);  // fades out far from the view, then goes
  for (int k = 0; k < 20; ++k) Frame(100);
  EXPECT_EQ(int(LV->Items.size()), kItems - 2);
  PastKeepTime();
  EXPECT_FALSE(LV->Items[0]->TextItems[0]->Layer);
  // Away again, then everything goes before the keep time has passed.
  Wheel(30);
  Wheel(-30);
  ASSERT_TRUE(LV->Items[0]->TextItems[0]->Layer);
  LV->Clear(false);
  PastKeepTime();
  EXPECT_EQ(LV->Items.size(), 0u);
  EXPECT_EQ(ui::NextTimerDue(), -1);
  for (int i = 0; i < kItems; ++i) LV->InQueue->Add(NewItem({u"item"}, 40));
  LV->ParseInQueue();
  Frame(1000);
  Wheel(-30);
  ASSERT_TRUE(LV->Items[0]->TextItems[0]->Layer);
  delete LV;
  LV = nullptr;
  PastKeepTime();
}

TEST_F(VclManyItemsTest, ScrollingPlacesTheItemsThatComeIntoViewAndClearsTheOthers) {
  for (int v : {48 * 20, 48 * 200, 48 * 199, 0, 48 * 280, 48 * 3}) {
    ScrollTo(v);
    ExpectViewAsPlaced();
  }
  LV->Items[100]->Height = 90;
  LV->Items[101]->Height = 10;
  ScrollTo(48 * 98);
  ExpectViewAsPlaced();
  TTolvexItem* item = LV->Items[102];
  EXPECT_EQ(LV->ItemAtPos(item->GetX() + 5, item->GetY() + 5), item);
}

}  // namespace
}  // namespace vcltest
