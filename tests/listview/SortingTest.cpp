// Sorting through OnItemCompare, swapping rows, and deleting and clearing with and without the
// delete animation (the freed rows are counted; ASan checks that nothing touches them later).
#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/listview/InputTestSupport.hpp"

namespace {

using namespace lvtest;

// Adds rows that count their destruction, a comparison by text and a frame loop to the shared row
// tests. The order in the list, the rows' Index values and gFreed together show whether an
// operation moved, renumbered or freed rows.
class SortTest : public RowsTest {
protected:
  void FillCounted(std::initializer_list<const char16_t*> texts) {
    for (const char16_t* t : texts) {
      auto* row = new TCountedItem;
      row->Height = 40;
      row->AddText(t);
      LV->InQueue->Add(row);
    }
    LV->ParseInQueueAll();
    // One second and a frame let the animations of the new rows end, so the test starts from rows
    // at rest. The counter is cleared last, which leaves out rows freed by an earlier Clear.
    Advance(1000);
    LV->UpdateDisplay(true);
    gFreed = 0;
  }
  void ByText() {
    LV->OnItemCompare = [this](TFmxObject* s, TTolvexItem* a, TTolvexItem* b) {
      EXPECT_EQ(s, LV);
      ++Comparisons;
      return a->TextItems[0]->Text.compare(b->TextItems[0]->Text);
    };
  }
  // Frames until every delete animation has run and the rows were purged.
  void RunFrames(int64_t ms) {
    // The number of frames is rounded up: 16 gives exactly one frame, 1000 gives 63 frames, or
    // 1008 ms.
    for (int64_t t = 0; t < ms; t += 16) {
      Advance(16);
      LV->UpdateDisplay(false);
    }
  }
  // Grows with each call of the ByText handler and is not reset between sorts in the same test.
  int Comparisons = 0;
};

TEST_F(SortTest, WithoutCompareEventRaisesAndChangesNothing) {
  FillCounted({u"c", u"a", u"b"});
  try {
    LV->SortItems(false);
    FAIL() << "no exception";
  } catch (const rtl::Exception& e) {
    EXPECT_STREQ(e.what(), "Error sorting items. No OnItemCompare() event specified.");
  }
  // The missing event is noticed before anything is touched: the order stays and no reposition is
  // requested.
  EXPECT_EQ(Order(), (std::vector<String>{u"c", u"a", u"b"}));
  EXPECT_FALSE(LV->ItemRepositionNeeded());
}

TEST_F(SortTest, SortsAndRenumbersAtOnceOrSlidesWithAnimation) {
  for (bool animate : {false, true}) {
    LV->Clear(false);
    FillCounted({u"d", u"b", u"a", u"c"});
    ByText();
    int finished = 0;
    // Set after the list was filled, so that only events caused by the sort are counted.
    LV->OnItemsDeleteFinished = [&](TFmxObject*) { ++finished; };
    LV->SortItems(animate);
    EXPECT_EQ(Order(), (std::vector<String>{u"a", u"b", u"c", u"d"}));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(LV->Items[i]->Index, i);
    // With animation the frame at the end of the sort takes the reposition request and the rows
    // slide; without, the rows are drawn at their new places at once.
    EXPECT_EQ(finished, animate ? 1 : 0);
    // The handler refers to a local variable of this pass, so it is removed before the next pass
    // clears the list.
    LV->OnItemsDeleteFinished = nullptr;
    EXPECT_GT(Comparisons, 0);
    // Sorting moves the rows within the list and never frees or recreates one.
    EXPECT_EQ(gFreed, 0);
  }
}

TEST_F(SortTest, ACompareThatRaisesLosesNoRow) {
  FillCounted({u"d", u"b", u"a", u"c", u"e"});
  int calls = 0;
  LV->OnItemCompare = [&](TFmxObject*, TTolvexItem* a, TTolvexItem* b) {
    // Throws in the middle of the sort, when some rows may already have moved.
    if (++calls == 3) throw std::runtime_error("compare failed");
    return a->TextItems[0]->Text.compare(b->TextItems[0]->Text);
  };
  EXPECT_THROW(LV->SortItems(true), std::runtime_error);
  // All five rows must still be there with no empty slot, whatever their order. The reposition
  // request stands, so the next frame can place them, and the display's update block is closed
  // although the exception left SortItems early.
  EXPECT_EQ(LV->Items.Count(), 5);
  for (auto* row : LV->Items) EXPECT_NE(row, nullptr);
  EXPECT_TRUE(LV->ItemRepositionNeeded());
  EXPECT_FALSE(LV->Display->IsUpdating());
  EXPECT_EQ(gFreed, 0);
  // A comparison that is no order at all still sorts inside the list.
  LV->OnItemCompare = [](TFmxObject*, TTolvexItem*, TTolvexItem*) { return -1; };
  LV->SortItems(false);
  EXPECT_EQ(LV->Items.Count(), 5);
}

// ExchangeItems only swaps the two places and requests a reposition. Until the next frame Index
// still holds the old number, so code running in between cannot use it to find a row in Items.
TEST_F(SortTest, ExchangeLeavesTheNumbersToTheNextFrame) {
  FillCounted({u"a", u"b", u"c"});
  int finished = 0;
  LV->OnItemsDeleteFinished = [&](TFmxObject*) { ++finished; };
  LV->ExchangeItems(0, 2);
  EXPECT_EQ(Order(), (std::vector<String>{u"c", u"b", u"a"}));
  EXPECT_EQ(LV->Items[0]->Index, 2);
  EXPECT_EQ(LV->Items[2]->Index, 0);
  EXPECT_TRUE(LV->ItemRepositionNeeded());
  // Exactly one frame: it renumbers the rows and also fires OnItemsDeleteFinished, although
  // nothing was deleted.
  RunFrames(16);
  EXPECT_EQ(LV->Items[0]->Index, 0);
  EXPECT_EQ(LV->Items[2]->Index, 2);
  EXPECT_EQ(finished, 1);
  // With three rows, 3 is the first index past the end. Here a wrong index raises, whereas Delete
  // ignores one.
  EXPECT_THROW(LV->ExchangeItems(0, 3), rtl::EListError);
}

// Rows 0, 2 and 3 are reported as d, c, a. Working from the end keeps the lower indexes valid
// while rows leave the list. The selection is empty at once in both modes, but with the animation
// the rows stay in Items until their fade has ended.
TEST_F(SortTest, DeleteSelectedFiresFromTheLastAndFreesAtOnceWithoutAnimation) {
  for (bool animate : {false, true}) {
    LV->Clear(false);
    FillCounted({u"a", u"b", u"c", u"d", u"e"});
    LV->AnimationOptions().DeleteAnimation = animate;
    for (int i : {0, 2, 3}) LV->Items[i]->SetSelected(true);
    std::vector<String> deleted;
    int finished = 0;
    LV->OnItemDelete = [&](TFmxObject*, TTolvexItem* item) { deleted.push_back(item->TextItems[0]->Text); };
    LV->OnItemsDeleteFinished = [&](TFmxObject*) { ++finished; };
    LV->DeleteSelected();
    EXPECT_EQ(deleted, (std::vector<String>{u"d", u"c", u"a"}));
    EXPECT_EQ(LV->SelCount(), 0);
    EXPECT_EQ(LV->Selected(), nullptr);
    if (!animate) {
      // One event for the whole call, not one for each of the three rows.
      EXPECT_EQ(finished, 1);
      EXPECT_EQ(gFreed, 3);
      EXPECT_EQ(Order(), (std::vector<String>{u"b", u"e"}));
      for (int i = 0; i < 2; ++i) EXPECT_EQ(LV->Items[i]->Index, i);
    } else {
      EXPECT_EQ(finished, 0);
      EXPECT_EQ(LV->Items.Count(), 5);
      RunFrames(1000);
      EXPECT_GE(finished, 1);
      EXPECT_EQ(gFreed, 3);
      EXPECT_EQ(Order(), (std::vector<String>{u"b", u"e"}));
    }
    // Both handlers refer to locals of this pass, and the next pass starts with Clear.
    LV->OnItemDelete = nullptr;
    LV->OnItemsDeleteFinished = nullptr;
  }
}

// The Ctrl+click makes row 2 the anchor while row 0 stays selected. Deleting the anchor drops row
// 0 from the selection as well, yet frees only the one row.
TEST_F(SortTest, DeletingTheAnchorClearsTheWholeSelection) {
  FillCounted({u"a", u"b", u"c"});
  LV->AnimationOptions().DeleteAnimation = false;
  ClickRow(0);
  ClickRow(2, ui::sbCtrl);
  ASSERT_EQ(AnchorIndex(), 2);
  LV->Delete(2);
  EXPECT_EQ(LV->SelCount(), 0);
  EXPECT_EQ(gFreed, 1);
  LV->Delete(7);  // outside the list: nothing
  LV->Delete(-1);
  EXPECT_EQ(LV->Items.Count(), 2);
}

// Without the delete animation, Clear(true) ends the same whether a host's event watches each row
// go (they then go one by one) or not (they go together): every row freed once, nothing selected
// or hot, the view back at the top, and the list ready for new rows.
TEST_F(SortTest, ClearWithoutDeleteAnimationEndsTheSameWatchedOrNot) {
  for (const bool watched : {true, false}) {
    SCOPED_TRACE(watched ? "watched" : "not watched");
    constexpr int kRows = 40;
    for (int i = 0; i < kRows; ++i) {
      auto* row = new TCountedItem;
      row->Height = 40;
      row->AddText(u"Row " + rtl::IntToStr(i));
      LV->InQueue->Add(row);
    }
    LV->ParseInQueueAll();
    Advance(1000);
    LV->UpdateDisplay(true);
    gFreed = 0;
    LV->AnimationOptions().DeleteAnimation = false;
    int finished = 0;
    if (watched) LV->OnItemsDeleteFinished = [&](TFmxObject*) { ++finished; };
    ClickRow(1);
    ClickRow(3, ui::sbCtrl);
    ASSERT_EQ(LV->SelCount(), 2);
    // Without the rolling animation the new scroll value reaches TopPosition at once. 40 rows of
    // 40 pixels are 1600 high in a list 400 high, so there is room to scroll to 300.
    LV->RollView().Animate = false;
    LV->ScrollBarVertical->SetValue(300);
    ASSERT_GT(LV->TopPosition, 0);
    LV->Clear(true);
    EXPECT_EQ(gFreed, kRows);
    // When watched, the event comes once for each row, unlike DeleteSelected, which reports a
    // whole group once.
    EXPECT_EQ(finished, watched ? kRows : 0);
    EXPECT_EQ(LV->Items.Count(), 0);
    EXPECT_EQ(LV->SelCount(), 0);
    EXPECT_EQ(LV->Selected(), nullptr);
    EXPECT_EQ(LV->HotItem, nullptr);
    EXPECT_EQ(LV->TopPosition, 0);
    EXPECT_EQ(LV->ScrollBarVertical->Value(), 0);
    LV->OnItemsDeleteFinished = nullptr;
    // New rows and a click show that no stale selection or scroll offset is left: the click at row
    // 1 must select exactly that row.
    Fill({u"a", u"b"});
    ClickRow(1);
    EXPECT_EQ(SelectedRows(), (std::set<int>{1}));
    LV->Clear(false);
    gFreed = 0;
  }
}

// Clear(true) reports every row through OnItemDelete, while Clear(false) drops them without a
// single call. Both empty the list, and the second part checks that the view returns to the top.
TEST_F(SortTest, ClearWithAndWithoutAnimation) {
  FillCounted({u"a", u"b", u"c"});
  LV->AnimationOptions().DeleteAnimation = false;
  int deletes = 0;
  LV->OnItemDelete = [&](TFmxObject*, TTolvexItem*) { ++deletes; };
  LV->Clear(true);
  EXPECT_EQ(deletes, 3);
  EXPECT_EQ(LV->Items.Count(), 0);
  EXPECT_EQ(gFreed, 3);

  FillNumbered(20);
  LV->RollView().Animate = false;
  // The total height gives the scroll bar its range, so it is computed first; without a range the
  // value set below could not move the view.
  LV->CalcItemTotalHeight();
  LV->AdjustScrollBars();
  LV->ScrollBarVertical->SetValue(100);
  ASSERT_GT(LV->TopPosition, 0);
  deletes = 0;
  LV->Clear(false);
  EXPECT_EQ(deletes, 0);
  EXPECT_EQ(LV->Items.Count(), 0);
  EXPECT_EQ(LV->TopPosition, 0);
  EXPECT_EQ(LV->ScrollBarVertical->Value(), 0);
  EXPECT_EQ(LV->HotItem, nullptr);
}

TEST_F(SortTest, ResettingAnimationStatesLeavesDeletingRowsAlone) {
  FillCounted({u"a", u"b", u"c", u"d"});
  LV->Delete(1);  // fades out
  ASSERT_EQ(LV->Items[1]->AnimState, asDeleting);
  LV->Items[2]->SetSelected(true);
  // The move touches the animation state of rows outside the selection. Row b must keep
  // asDeleting, because otherwise it would never be purged.
  LV->MoveSelectedUp();  // resets the animation states of the others
  // Found by its text, since the move may have changed its place in the list.
  for (auto* row : LV->Items) {
    if (row->TextItems[0]->Text == u"b") {
      EXPECT_EQ(row->AnimState, asDeleting);
    }
  }
  RunFrames(1000);
  EXPECT_EQ(gFreed, 1);
  EXPECT_EQ(LV->Items.Count(), 3);
  for (auto* row : LV->Items) EXPECT_NE(row->TextItems[0]->Text, u"b");
}

}  // namespace
