/*
 * Checks dragging rows within the list view: where a drop would insert, what it does to the order,
 * when a drag starts and ends, and how the view scrolls under the pointer. Most tests call the
 * display's mouse and drag handlers directly, with coordinates worked out from an item's GetX,
 * GetY and Height. A drag over the view shows an insert line and the drop takes it away again
 * while moving the selected rows. The last test needs no rows and checks a flag set on a tree of
 * controls.
 */
#include <vector>

#include "tests/vcl/VclListViewSupport.hpp"

namespace {

using namespace vcltest;
using vcl::TMouseButton;

// Remembers the rows in the order they were added, so that a test can state the order after a drop
// as plain numbers.
class VclDragDrop : public VclListViewTest {
protected:
  // The long frame lets the entry animations end before a test acts. Each call replaces originals,
  // so the list should be empty beforehand for the numbers to start at the new rows.
  void AddRows(int n) {
    for (int i = 0; i < n; ++i) LV->InQueue->Add(NewItem({u"row"}, 40));
    LV->ParseInQueueAll();
    Frame(5000);
    originals.assign(LV->Items.begin(), LV->Items.end());
  }
  // Gives, for each place in the list, the row's number in originals. A row that is not found
  // there shows up as originals.size().
  std::vector<int> Order() const {
    std::vector<int> out;
    for (TTolvexItem* item : LV->Items)
      out.push_back(int(std::find(originals.begin(), originals.end(), item) - originals.begin()));
    return out;
  }
  std::vector<TTolvexItem*> originals;
};

// The selected rows are taken out and put back together, in their list order, before the target.
// With 1 and 2 dropped on row 5, 0 3 4 remain ahead of it, which gives 0 3 4 1 2 5 6 7.
TEST_F(VclDragDrop, DropMovesTheSelectionBeforeTheTarget) {
  const struct {
    std::vector<int> Selected;
    int DropRow;
    bool Bottom;
    std::vector<int> Order;
  } cases[] = {
      {{1, 2}, 5, false, {0, 3, 4, 1, 2, 5, 6, 7}},
      {{1, 2}, 4, true, {0, 3, 4, 1, 2, 5, 6, 7}},   // below row 4 means before row 5
      {{0, 6}, 7, true, {1, 2, 3, 4, 5, 7, 0, 6}},   // past the last row: appended in order
      {{3}, 3, false, {0, 1, 2, 3, 4, 5, 6, 7}},     // before itself: before the next unselected
  };
  LV->DragAndDropOptions().AllowDrop = true;
  for (const auto& c : cases) {
    LV->Clear(false);
    AddRows(8);
    ++LV->NoClearSelection;
    for (int i : c.Selected) LV->Items[size_t(i)]->SetSelected(true);
    --LV->NoClearSelection;
    TTolvexItem* target = LV->Items[size_t(c.DropRow)];
    // Three pixels inside the upper edge means before the row, three inside the lower edge means
    // after it.
    const int y = c.Bottom ? target->GetY() + target->Height - 3 : target->GetY() + 3;
    bool accept = false;
    LV->DisplayDragOver(LV->Display, LV->Display, target->GetX() + 100, y, vcl::TDragState::dsDragMove, accept);
    EXPECT_TRUE(accept);
    ASSERT_NE(LV->InsertLineHorizontal(), nullptr);
    // After a row means before the next one, so the line lies on that row's top. Below row 7 there
    // is no next row and the line lies on its lower edge.
    const TTolvexItem* lineAt = c.Bottom ? (c.DropRow + 1 < 8 ? LV->Items[size_t(c.DropRow + 1)] : nullptr) : target;
    const int lineY = lineAt ? lineAt->GetY() : target->GetY() + target->Height;
    EXPECT_EQ(int(LV->InsertLineHorizontal()->Location().Top), lineY);
    LV->DisplayDragDrop(LV->Display, LV->Display, target->GetX() + 100, y);
    EXPECT_EQ(LV->InsertLineHorizontal(), nullptr);
    EXPECT_EQ(Order(), c.Order);
    EXPECT_EQ(LV->SelCount(), 0);
    for (size_t i = 0; i < LV->Items.size(); ++i) EXPECT_EQ(LV->Items[i]->Index, int(i));
    // The order and each Index change at once, but the layers have yet to move to their new rows.
    EXPECT_TRUE(LV->ItemRepositionNeeded());
  }
}

TEST_F(VclDragDrop, VerticalLineNearATilesLeftEdge) {
  ResizeForm(1620, 600);
  AddRows(8);
  ASSERT_EQ(LV->MultiColumnCount, 3);
  TTolvexItem* item = LV->Items[4];
  // Starts as the other mode, so the check below proves that the call changed it.
  TTolvexItemInsertMode mode = siimHorizontal;
  // Item 4 is the middle tile of the second row. Halfway down a 40 pixel tile the upper and lower
  // edges are out of reach, so the left edge decides.
  EXPECT_EQ(LV->GetIfPositionIsBefore(item->GetX() + 3, item->GetY() + 20, mode), 4);
  EXPECT_EQ(mode, siimVertical);
  LV->DisplayInsertBefore(4, mode);
  ASSERT_NE(LV->InsertLineVertical(), nullptr);
  EXPECT_EQ(int(LV->InsertLineVertical()->Location().Left), item->GetX());
  // In the middle of a tile there is no insert position.
  EXPECT_EQ(LV->GetIfPositionIsBefore(item->GetX() + 100, item->GetY() + 20, mode), -1);
}

TEST_F(VclDragDrop, CustomProcessingOnlyFiresTheEvents) {
  AddRows(4);
  LV->DragAndDropOptions().AllowDrop = true;
  LV->DragAndDropOptions().CustomProcessing = true;
  // Without CustomProcessing this drop would give 0 2 1 3, so the unchanged order below means
  // something.
  LV->Items[1]->SetSelected(true);
  int drops = 0;
  LV->OnDragDrop = [&](TObject*, TObject*, int, int) { ++drops; };
  TTolvexItem* target = LV->Items[3];
  bool accept = false;
  LV->DisplayDragOver(LV->Display, LV->Display, target->GetX() + 50, target->GetY() + 3, vcl::TDragState::dsDragMove, accept);
  EXPECT_EQ(LV->InsertLineHorizontal(), nullptr);
  LV->DisplayDragDrop(LV->Display, LV->Display, target->GetX() + 50, target->GetY() + 3);
  EXPECT_EQ(drops, 1);
  EXPECT_EQ(Order(), std::vector<int>({0, 1, 2, 3}));
}

TEST_F(VclDragDrop, DragNeedsAnAnchorAndTheThresholdAndFreesItsObject) {
  AddRows(4);
  LV->DragAndDropOptions().AllowDrag = true;
  TTolvexItem* item = LV->Items[1];
  const int x = item->GetX() + 50, y = item->GetY() + 10;
  // No row under the press: nothing selected, no drag.
  LV->DisplayMouseDown(LV->Display, TMouseButton::mbLeft, 0, x, LV->Display->Height() - 2);
  // The move of 20 pixels is past the threshold, so the missing row alone keeps the drag from
  // starting.
  LV->DisplayMouseMove(LV->Display, vcl::ssLeft, x + 20, LV->Display->Height() - 2);
  EXPECT_FALSE(LV->Draging);
  LV->DisplayMouseUp(LV->Display, TMouseButton::mbLeft, 0, x, y);
  // Within the threshold: no drag; beyond it: a drag with the row's picture.
  LV->DisplayMouseDown(LV->Display, TMouseButton::mbLeft, 0, x, y);
  LV->DisplayMouseMove(LV->Display, vcl::ssLeft, x + 5, y);
  EXPECT_FALSE(LV->Draging);
  // Five pixels from the press start no drag, six do, and either direction counts.
  LV->DisplayMouseMove(LV->Display, vcl::ssLeft, x, y + 6);
  ASSERT_TRUE(LV->Draging);
  ASSERT_NE(LV->DragObject(), nullptr);
  EXPECT_EQ(vcl::DragManager().DragObject(), LV->DragObject());
  // Fetched while the drag is running, since the drag object is gone once it ends.
  vcl::TDragImageList* images = LV->DragObject()->GetDragImages();
  ASSERT_NE(images, nullptr);
  vcl::DragManager().End(false);
  EXPECT_FALSE(LV->Draging);
  EXPECT_EQ(LV->DragObject(), nullptr);  // freed with the end of the drag (ASan reports a leak otherwise)
}

TEST_F(VclDragDrop, AutoScrollNearTheEdgesOnTheClock) {
  AddRows(40);
  LV->RollView().Animate = false;
  vcl::TScrollBar* v = LV->ScrollBarVertical;
  ASSERT_GT(v->Max() - v->PageSize(), 100);
  // Set by hand in place of a real drag, so it must also be cleared by hand at the end.
  LV->Draging = true;
  LV->DisplayMouseMove(LV->Display, 0, 50, LV->Display->Height() - 5);
  EXPECT_EQ(LV->ScrollAction(), ssaUp);
  Clock.Advance(15 * 4);
  // The scroll timer ticks every 15 ms and moves 5 pixels: four ticks make 20. Ten ticks back
  // would reach -30, so the position is held at 0.
  EXPECT_EQ(v->Position(), 20);
  LV->DisplayMouseMove(LV->Display, 0, 50, 5);
  // The names follow the content, not the pointer: near the lower edge the action is ssaUp and the
  // position grows, near the upper edge it is ssaDown.
  EXPECT_EQ(LV->ScrollAction(), ssaDown);
  Clock.Advance(15 * 10);
  EXPECT_EQ(v->Position(), 0);  // stops at the top
  LV->DisplayMouseMove(LV->Display, 0, 50, 300);
  EXPECT_EQ(LV->ScrollAction(), ssaNone);
  LV->Draging = false;
}

TEST(VclDisplayDragImage, ReachesEveryControlInside) {
  vcl::TForm form(nullptr, 300, 200);
  auto* panel = new vcl::TPanel(&form);
  panel->SetParent(&form);
  auto* lv = new TTolvex(&form);
  lv->SetParent(panel);
  // Has neither owner nor parent, so the form does not free it and the test deletes it itself.
  auto* outside = new vcl::TPanel(nullptr);
  SetDisplayDragImage(panel);
  // Walks the tree below the panel with a stack of its own. The flag must reach every level
  // downwards, but not the form above.
  std::vector<vcl::TControl*> stack{panel};
  int reached = 0;
  while (!stack.empty()) {
    vcl::TControl* c = stack.back();
    stack.pop_back();
    EXPECT_TRUE(c->ControlStyle & vcl::csDisplayDragImage);
    ++reached;
    for (vcl::TControl* k : c->Controls()) stack.push_back(k);
  }
  EXPECT_GT(reached, 4);  // the panel, the list view and the list view's own parts
  EXPECT_FALSE(form.ControlStyle & vcl::csDisplayDragImage);
  EXPECT_FALSE(outside->ControlStyle & vcl::csDisplayDragImage);
  delete outside;
}

}  // namespace
