/*
 * Checks how list view items animate: sliding, fading and zooming in, leaving after a delete,
 * moving to a new place, and growing to show a whole multi-line text. Items enter through InQueue
 * and ParseInQueue, and Frame(ms) then moves the test clock on, so the steps within a test add up.
 * The expected numbers come from one ease-out curve, applied to place, size, height and opacity
 * alike. A deleted item needs one frame more than its animation: it is first marked asDeleted and
 * freed by the frame after that.
 */
#include <cmath>

#include "tests/vcl/VclListViewSupport.hpp"

namespace {

using namespace vcltest;

class VclAnimation : public VclListViewTest {};

// The curve is 1 - (1 - t)^2 with t = Elapsed / Duration, so 100 of 400 gives 1 - 0.75^2 = 0.4375.
// Past the end it stays at 1, and a zero or negative duration counts as already over.
TEST(VclEasing, EaseOutTable) {
  const struct {
    int64_t Elapsed;
    int32_t Duration;
    double E;
  } cases[] = {{0, 400, 0}, {200, 400, 0.75}, {100, 400, 0.4375}, {400, 400, 1}, {900, 400, 1}, {5, 0, 1}, {5, -3, 1}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(EaseOut(c.Elapsed, c.Duration), c.E) << c.Elapsed;
}

TEST(VclEasing, CreateItemAnimationKinds) {
  std::unique_ptr<TTolvexItemAnimation> xy(CreateItemAnimation(aXY, 3, 4, 50));
  auto* x = dynamic_cast<TTolvexItemAnimationXY*>(xy.get());
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->X, 3);
  EXPECT_EQ(x->Y, 4);
  EXPECT_EQ(x->Duration, 50);
  std::unique_ptr<TTolvexItemAnimation> zoom(CreateItemAnimation(aZoom, 0, 0, 1));
  EXPECT_NE(dynamic_cast<TTolvexItemAnimationZoom*>(zoom.get()), nullptr);
  std::unique_ptr<TTolvexItemAnimation> fade(CreateItemAnimation(aFade, 0, 0, 1));
  EXPECT_NE(dynamic_cast<TTolvexItemAnimationFadeIn*>(fade.get()), nullptr);
  std::unique_ptr<TTolvexItemAnimation> custom(CreateItemAnimation(aCustom, 0, 0, 1));
  // Compares the exact type, because a dynamic_cast to the base class would succeed for the
  // derived kinds too.
  EXPECT_EQ(typeid(*custom), typeid(TTolvexItemAnimation));
}

// The steps add up to 0, 100, 200, 400 and 500 ms of a 400 ms slide. At 100 ms e = 0.4375: the
// text is still 250 * 0.5625 = 140.625 pixels right of its place, and its alpha is round(255 *
// 0.4375) = 112.
TEST_F(VclAnimation, SlideInTable) {
  TTolvexItem* item = Add({u"abc"});
  TTolvexItemText* t = item->TextItems[0];
  ASSERT_NE(t->Layer, nullptr);
  // Final place: column 1 starts at 124, margin 10, padding 2; top margin 10, padding 2.
  const double X = 136, Y = 12;
  const struct {
    int64_t Step;
    double Left;
    uint32_t Alpha;
  } cases[] = {{0, X + 250, 0}, {100, X + 250 * (1 - 0.4375), 112}, {100, X + 62.5, 191}, {200, X, 255}, {100, X, 255}};
  for (const auto& c : cases) {
    Frame(c.Step);
    EXPECT_FLOAT_EQ(t->Layer->Location().Left, float(c.Left)) << c.Step;
    EXPECT_FLOAT_EQ(t->Layer->Location().Top, float(Y));
    EXPECT_EQ(t->Layer->Bitmap().MasterAlpha, c.Alpha);
  }
  EXPECT_EQ(t->AnimState, asFinished);
  EXPECT_EQ(item->AnimState, asFinished);
}

TEST_F(VclAnimation, ZoomGrowsFromTheCentre) {
  TTolvexItem* item = NewItem({u"abcdefgh"});
  TTolvexItemText* t = item->TextItems[0];
  // Set before the item is queued, so the zoom is in place by the first frame.
  t->SetAnimation(CreateItemAnimation(aZoom, 0, 0, 400));
  LV->InQueue->Add(item);
  LV->ParseInQueue();
  Frame(200);  // t = 0.5, p = 0.75
  const double w = t->Layer->Bitmap().Width(), h = t->Layer->Bitmap().Height();
  const gr32::TFloatRect r = t->Layer->Location();
  EXPECT_NEAR(r.Width(), 0.75 * w, 1e-4);
  EXPECT_NEAR(r.Height(), 0.75 * h, 1e-4);
  // The centre stays fixed while the size grows, so at p = 0.75 the left edge is still w / 8 right
  // of its final place.
  EXPECT_NEAR(r.Left + r.Width() / 2, 136 + w / 2, 1e-4);
  EXPECT_NEAR(r.Top + r.Height() / 2, 12 + h / 2, 1e-4);
  EXPECT_EQ(t->Layer->Bitmap().MasterAlpha, 191u);
}

// The fade out takes 800 ms and the opacity is 1 - e: after 400 ms e = 0.75, which leaves 0.25.
TEST_F(VclAnimation, DeleteFadesOutAndRemovesTheItem) {
  TTolvexItem* item = Add();
  Frame(500);
  ASSERT_EQ(item->AnimState, asFinished);
  int finished = 0;
  LV->OnItemsDeleteFinished = [&](TObject*) { ++finished; };
  LV->Delete(0);
  TTolvexItemText* t = item->TextItems[0];
  EXPECT_EQ(t->Layer->Bitmap().MasterAlpha, 255u);
  Frame(400);
  EXPECT_EQ(t->Layer->Bitmap().MasterAlpha, 64u);  // round(255 * 0.25)
  EXPECT_EQ(item->AnimState, asDeleting);
  Frame(400);  // opacity 0: deleted
  // At the end of the fade the item is still in the list and readable, but already asks for the
  // others to be repositioned.
  ASSERT_EQ(LV->Items.size(), 1u);
  EXPECT_EQ(item->AnimState, asDeleted);
  EXPECT_TRUE(LV->ItemRepositionNeeded());
  EXPECT_EQ(gFreed, 0);
  // After this frame item and t point to freed memory, so the checks below read just the list and
  // the counters.
  Frame(15);  // the next frame frees it
  EXPECT_TRUE(LV->Items.empty());
  EXPECT_EQ(gFreed, 1);
  EXPECT_EQ(finished, 1);
}

TEST_F(VclAnimation, SlideOutMovesRight) {
  LV->AnimationOptions().DeleteAnimationType = aXY;
  TTolvexItem* item = Add();
  Frame(500);
  LV->Delete(0);
  TTolvexItemText* t = item->TextItems[0];
  Frame(400);  // p = 0.25
  EXPECT_FLOAT_EQ(t->Layer->Location().Left, float(136 + 250 * 0.75));
  EXPECT_EQ(t->Layer->Bitmap().MasterAlpha, 64u);
}

// With no sub-item there is nothing to fade, so the item skips asDeleting. It still waits for the
// next frame to be freed.
TEST_F(VclAnimation, ItemWithoutSubItemsLeavesAtOnce) {
  auto* empty = new TCountedItem;
  LV->InQueue->Add(empty);
  LV->ParseInQueue();
  Frame(0);
  LV->Delete(0);  // the forced frame marks it deleted
  EXPECT_EQ(empty->AnimState, asDeleted);
  Frame(15);
  EXPECT_TRUE(LV->Items.empty());
  EXPECT_EQ(gFreed, 1);
}

TEST_F(VclAnimation, ResetLeavesDeletingItemsAlone) {
  TTolvexItem* a = Add();
  TTolvexItem* b = Add();
  Frame(500);
  LV->Delete(0);
  // The reset finishes b but must leave a alone, or its running fade out would be lost.
  LV->ReSetItemsAnimStates();
  EXPECT_EQ(a->AnimState, asDeleting);
  EXPECT_NE(a->TextItems[0]->AnimState, asFinished);
  EXPECT_EQ(b->AnimState, asFinished);
  // 1500 ms covers the 800 ms fade and the frame that frees the item, so a must not be read
  // afterwards.
  for (int i = 0; i < 5; ++i) Frame(300);
  ASSERT_EQ(LV->Items.size(), 1u);
  EXPECT_EQ(LV->Items[0], b);
}

TEST_F(VclAnimation, DeletionSetupHappensOnce) {
  TTolvexItem* a = Add();
  a->SetupDeleteAnimation();
  const rtl::TDateTime first = a->AnimStart;
  // Moves the clock so that a second setup that stamped the start time again would show as a
  // difference of 50 ms.
  Clock.Advance(50);
  a->SetupDeleteAnimation();
  EXPECT_EQ(a->AnimStart, first);
  EXPECT_EQ(a->TextItems[0]->Animation()->Duration, 800);
}

TEST_F(VclAnimation, RepositionWithoutAMoveFinishesAtOnce) {
  TTolvexItem* a = Add();
  Frame(500);
  TTolvexItemText* t = a->TextItems[0];
  const gr32::TFloatRect before = t->Layer->Location();
  t->StoreCurrentPosition(true);
  EXPECT_EQ(t->Animation()->Duration, 800);
  // The stored position equals the target, so the text finishes now instead of waiting out the 800
  // ms.
  AnimateItemDataReposition(t, false, ui::NowDateTime());
  EXPECT_EQ(t->AnimState, asFinished);
  EXPECT_EQ(t->Layer->Location(), before);
}

TEST_F(VclAnimation, MoveSelectedDown) {
  for (int i = 0; i < 5; ++i) Add();
  Frame(500);
  // A copy in the old order, since the moves below reorder LV->Items while the pointers stay the
  // same.
  std::vector<TTolvexItem*> was(LV->Items.begin(), LV->Items.end());
  was[2]->SetSelected(true);
  was[3]->SetSelected(true);
  LV->MoveSelectedDown();
  // 1000 ms in all, enough for the 800 ms move to end.
  for (int i = 0; i < 10; ++i) Frame(100);
  EXPECT_EQ(was[2]->Index, 3);
  EXPECT_EQ(was[3]->Index, 4);
  // The unselected row below the pair jumps over both of them, from 4 to 2.
  EXPECT_EQ(was[4]->Index, 2);
  // The layers arrived at their new rows.
  EXPECT_FLOAT_EQ(was[3]->TextItems[0]->Layer->Location().Top, float(was[3]->TextItems[0]->GetY()));
  EXPECT_EQ(was[3]->AnimState, asFinished);
  // With the last item selected nothing moves.
  LV->MoveSelectedDown();
  EXPECT_FALSE(LV->ItemRepositionNeeded());
  LV->MoveSelectedUp();
  for (int i = 0; i < 10; ++i) Frame(100);
  EXPECT_EQ(was[2]->Index, 2);
  EXPECT_EQ(was[3]->Index, 3);
}

TEST_F(VclAnimation, NewTileCountMovesTheItems) {
  for (int i = 0; i < 4; ++i) Add({u"abc"}, 50);
  Frame(500);
  TTolvexItemText* t = LV->Items[1]->TextItems[0];
  const float startTop = t->Layer->Location().Top;
  // The resize gives the items new places but leaves the layers where they were; the frames below
  // move them there.
  ResizeForm(1620, 600);  // three tiles per row: item 1 goes up beside item 0
  ASSERT_EQ(LV->MultiColumnCount, 3);
  EXPECT_EQ(LV->Items[1]->AnimState, asReposition);
  Frame(400);  // e = 0.75 of the 800 ms move
  // GetX and GetY give the final place, not the moving one, so a quarter of the way from startTop
  // remains at this point.
  const int x = t->GetX(), y = t->GetY();
  EXPECT_NEAR(t->Layer->Location().Top, (startTop - y) * 0.25 + y, 1e-3);
  Frame(400);
  EXPECT_FLOAT_EQ(t->Layer->Location().Left, float(x));
  EXPECT_FLOAT_EQ(t->Layer->Location().Top, float(y));
  EXPECT_EQ(LV->Items[1]->AnimState, asFinished);
}

TEST_F(VclAnimation, ExpandAndCollapseAMultiLineText) {
  TTolvexItem* item = NewItem({}, 60);
  TTolvexItemTextMultiLine* m = item->AddTextMultiLine(u"1\n2\n3\n4\n5\n6");
  m->Position.Y = 20;
  LV->InQueue->Add(item);
  LV->ParseInQueue();
  Frame(500);
  EXPECT_EQ(m->ActualLineCount, 6);
  ASSERT_NE(m->ShowHideLayer, nullptr);  // not all lines fit: the down arrow
  EXPECT_EQ(m->VisibleMode, vmFit);
  LV->ExpandMultiLineText(m);
  // 20 is the text's Position.Y and 108 is six lines of 18 pixels, which makes 148.
  EXPECT_EQ(item->HeightExpanded, 6 + 20 + 108 + 14);
  EXPECT_EQ(item->ExpandedIndex, 0);
  Frame(200);  // e = 0.75
  // Growing from 60 to 148 in 400 ms: at the halfway time 60 + 0.75 * 88 = 126. Collapsing runs
  // the same curve back, with 88 * 0.25 + 60 = 82 at its halfway time.
  EXPECT_EQ(item->Height, int(60 + 0.75 * (148 - 60)));
  EXPECT_EQ(LV->ExpandingItem, item);
  Frame(200);
  EXPECT_EQ(item->Height, 148);
  EXPECT_EQ(item->AnimState, asFinished);
  EXPECT_EQ(LV->ExpandingItem, nullptr);
  EXPECT_EQ(m->VisibleMode, vmFull);  // every line with the up arrow
  LV->CollapseMultiLineText(m);
  Frame(200);
  EXPECT_EQ(item->Height, int((148 - 60) * 0.25 + 60));
  Frame(200);
  EXPECT_EQ(item->Height, 60);
  EXPECT_EQ(item->ExpandedIndex, -1);
}

// A custom animation does not end by its duration: 500 ms pass here against a duration of 100. It
// ends when the OnItemAnimation handler sets the sub-item's AnimState to asFinished, and the
// item's own state follows in the same frame.
TEST_F(VclAnimation, CustomAnimationWithoutHandlerNeverFinishes) {
  TTolvexItem* item = NewItem();
  item->TextItems[0]->SetAnimation(CreateItemAnimation(aCustom, 0, 0, 100));
  LV->InQueue->Add(item);
  LV->ParseInQueue();
  for (int i = 0; i < 5; ++i) Frame(100);
  EXPECT_NE(item->AnimState, asFinished);
  int calls = 0;
  LV->OnItemAnimation = [&](TObject*, TTolvexItemData* d, rtl::TDateTime, bool) {
    ++calls;
    d->AnimState = asFinished;
  };
  Frame(15);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(item->AnimState, asFinished);
  Frame(15);  // nothing left to do: no per-item work
  EXPECT_EQ(calls, 1);
}

}  // namespace
