/*
 * Follows items and sub-items from the list view's InQueue into its list, through selection, and
 * out again by deletion or clearing. Nothing queued reaches the list until ParseInQueue or
 * ParseInQueueAll runs, and animated removal finishes only as Frame moves time on. The gFreed
 * counter shows when the counted test objects are destroyed, which is how the tests see that a
 * refused object was freed and not just dropped.
 */
#include <climits>

#include "tests/vcl/VclListViewSupport.hpp"

namespace {

using namespace vcltest;

class VclIntake : public VclListViewTest {};

TEST_F(VclIntake, ConstructedDefaults) {
  EXPECT_EQ(LV->Columns.size(), 2u);
  EXPECT_EQ(LV->Columns[0]->Caption(), u"Icon");
  EXPECT_EQ(LV->Columns[0]->Width(), 124);
  EXPECT_EQ(LV->Columns[1]->Width(), 400);
  // The sum of the two column widths, 124 + 400.
  EXPECT_EQ(LV->GetItemWidth(), 524);
  EXPECT_EQ(LV->CurrentListingID, 1);
  EXPECT_EQ(LV->MarginHorizontal, 10);
  EXPECT_EQ(LV->MarginVertical(), 10);
  EXPECT_EQ(LV->BackgroundColor(), 0xFF000000u);
  EXPECT_EQ(LV->ItemSelectionOptions().FrameColor, 0xDD6666FFu);
  EXPECT_EQ(LV->ItemHotTrackOptions().Alpha, 96);
  EXPECT_EQ(LV->AnimationOptions().DeleteAnimationType, aFade);
  EXPECT_EQ(LV->AnimationOptions().DeleteAnimationDuration, 800);
  EXPECT_EQ(LV->RollView().AnimationDuration, 800);
  // The margin columns have negative indexes, which keeps them apart from real columns when a
  // column is looked up by Index.
  EXPECT_EQ(LV->ColumnLeftMargin().Index, -1);
  EXPECT_EQ(LV->ColumnRightMargin().Index, -2);
  EXPECT_EQ(LV->Display->Name, u"TolvexDisplay");
  EXPECT_EQ(LV->IconArrowDown->Width(), 23);
  EXPECT_EQ(LV->IconArrowDown->Height(), 14);
  EXPECT_FALSE(UseThemedText());
  gr32::TBitmap32 b;
  // With themed text off, drawing it throws instead of quietly doing nothing.
  EXPECT_THROW(DrawThemedText(b, u"x", 0, 0), rtl::Exception);
}

TEST_F(VclIntake, ListingIdentifiers) {
  TTolvexItem* fresh = NewItem();
  TTolvexItem* old = NewItem();
  // The current listing is 1, so an item marked 7 belongs to another listing: it is freed on
  // intake without an OnItemAdded call. The item that sets no identifier is stamped with the
  // current one.
  old->ListingID = 7;
  int added = 0;
  LV->OnItemAdded = [&](TObject*, TTolvexItem*) { ++added; };
  LV->InQueue->Add(fresh);
  LV->InQueue->Add(old);
  LV->ParseInQueueAll();
  ASSERT_EQ(LV->Items.size(), 1u);
  EXPECT_EQ(fresh->ListingID, 1);
  EXPECT_EQ(added, 1);
  EXPECT_EQ(gFreed, 1);
  EXPECT_EQ(fresh->Height, 124);
  EXPECT_EQ(fresh->HeightOriginal, 124);
}

// Zero is skipped when counting up, so -1 goes to 1, and the step past INT32_MAX wraps to
// INT32_MIN.
TEST_F(VclIntake, IncrementListingIdWraps) {
  const struct {
    int32_t From, To;
  } cases[] = {{1, 2}, {-1, 1}, {-2, -1}, {INT32_MAX, INT32_MIN}, {0, 1}};
  for (const auto& c : cases) {
    LV->CurrentListingID = c.From;
    LV->IncrementListingID();
    EXPECT_EQ(LV->CurrentListingID, c.To) << c.From;
  }
}

// An Index that names an existing sub-item replaces it; one that is negative or past the end
// appends, and the sub-item's Index is rewritten to its real place. The cases share one item, so
// their order matters: 5 lands at 3 because three texts exist by then, and the two negative ones
// follow at 4 and 5.
TEST_F(VclIntake, SubItemIndexReplacesOrAppends) {
  TTolvexItem* item = Add({u"a", u"b", u"c"});
  const struct {
    int Index;
    int ExpectedIndex;
    int Count;
  } cases[] = {{1, 1, 3}, {5, 3, 4}, {-1, 4, 5}, {-7, 5, 6}, {0, 0, 6}};
  for (const auto& c : cases) {
    auto* t = new TCountedText;
    t->Text = u"new";
    t->Parent = item;
    t->ParentGUID = item->GUID;
    t->Index = c.Index;
    const int freedBefore = gFreed;
    LV->InQueue->Add(t);
    LV->ParseInQueue();
    EXPECT_EQ(t->Index, c.ExpectedIndex) << c.Index;
    EXPECT_EQ(item->TextItems.Count(), c.Count) << c.Index;
    EXPECT_EQ(item->TextItems[c.ExpectedIndex], t);
    // A new sub-item puts its item back at the start of its animation, whether it replaced a text
    // or was appended.
    EXPECT_EQ(item->AnimState, asStarting);
    EXPECT_NE(t->Layer, nullptr);
    (void)freedBefore;
  }
}

TEST_F(VclIntake, OrphansAndSubItemsOfLeavingItemsAreFreed) {
  TTolvexItem* item = Add();
  auto* wrongGuid = new TCountedText;
  // Parent alone is not enough: ParentGUID is left unset here, so it doesn't match the item and
  // the sub-item is freed.
  wrongGuid->Parent = item;
  wrongGuid->Text = u"x";
  LV->InQueue->Add(wrongGuid);
  LV->ParseInQueue();
  EXPECT_EQ(gFreed, 1);
  EXPECT_EQ(item->TextItems.Count(), 1);
  // Once the item is leaving, even a sub-item with the right ParentGUID is refused and freed.
  item->SetupDeleteAnimation();
  auto* late = new TCountedText;
  late->Parent = item;
  late->ParentGUID = item->GUID;
  LV->InQueue->Add(late);
  LV->ParseInQueue();
  EXPECT_EQ(gFreed, 2);
}

TEST_F(VclIntake, ParseModes) {
  for (int i = 0; i < 10; ++i) LV->InQueue->Add(NewItem());
  LV->ParseInQueue();
  LV->ParseInQueue();
  // In the sipmOne mode each ParseInQueue call takes one entry, so two calls give two items.
  EXPECT_EQ(LV->Items.size(), 2u);
  LV->ParseInQueueAll();
  EXPECT_EQ(LV->Items.size(), 10u);
  // Taking everything must not change the mode for later ParseInQueue calls.
  EXPECT_EQ(LV->ItemParseMode, sipmOne);
  LV->PauseAddingNewItems = true;
  LV->InQueue->Add(NewItem());
  LV->ParseInQueueAll();
  EXPECT_EQ(LV->Items.size(), 10u);
  // Pausing leaves the new item waiting in the queue; it is neither added nor freed.
  EXPECT_EQ(LV->InQueue->Count(), 1);
}

TEST_F(VclIntake, TakingAllStopsAtWhatWasQueued) {
  // A producer that queues a new item for every one taken in would hold an unbounded drain forever.
  LV->OnItemAdded = [&](TObject*, TTolvexItem*) { LV->InQueue->Add(NewItem()); };
  for (int i = 0; i < 3; ++i) LV->InQueue->Add(NewItem());
  LV->ParseInQueueAll();
  EXPECT_EQ(LV->Items.size(), 3u);
  // The drain is bounded by the count at its start: three items go in, and the three the handler
  // queued meanwhile wait for the next call.
  EXPECT_EQ(LV->InQueue->Count(), 3);
  LV->OnItemAdded = nullptr;
}

TEST_F(VclIntake, CancelArrivingItemsKeepsSubItemsInOrder) {
  TTolvexItem* item = Add();
  std::vector<TTolvexItemText*> subs;
  for (int i = 0; i < 3; ++i) {
    // These are plain sub-items, not counted ones, so gFreed below counts just the three items
    // queued between them.
    auto* t = new TTolvexItemText;
    t->Parent = item;
    t->ParentGUID = item->GUID;
    t->Index = -1;
    subs.push_back(t);
    LV->InQueue->Add(NewItem());
    LV->InQueue->Add(t);
  }
  gFreed = 0;
  LV->CancelArrivingItems();
  EXPECT_EQ(gFreed, 3);
  ASSERT_EQ(LV->InQueue->Count(), 3);
  for (TTolvexItemText* t : subs) EXPECT_EQ(LV->InQueue->Pop(), t);
  // Popped entries belong to the caller, so the test deletes them itself.
  for (TTolvexItemText* t : subs) delete t;
}

TEST_F(VclIntake, SelectedWriter) {
  TTolvexItem* a = Add();
  TTolvexItem* b = Add();
  std::vector<std::pair<TTolvexItem*, bool>> events;
  LV->OnItemSelect = [&](TObject*, TTolvexItem* i, bool s) { events.push_back({i, s}); };
  LV->SetSelected(a);
  EXPECT_EQ(LV->Selected(), a);
  EXPECT_TRUE(a->Selected());
  LV->SetSelected(b);
  EXPECT_FALSE(a->Selected());
  EXPECT_EQ(LV->SelCount(), 1);
  // While this counter is above zero, SetSelected leaves the existing selection in place; each
  // increment needs its matching decrement.
  ++LV->NoClearSelection;
  LV->SetSelected(a);  // adds to the selection
  --LV->NoClearSelection;
  EXPECT_EQ(LV->SelCount(), 2);
  // First, next and previous follow list order, not the order of selection: b was selected before
  // a, yet a comes first.
  EXPECT_EQ(LV->GetFirstSelectedItem(), a);
  EXPECT_EQ(LV->GetNextSelectedItem(a), b);
  EXPECT_EQ(LV->GetPreviousSelectedItem(b), a);
  const size_t n = events.size();
  a->SetSelected(true);  // no change, no event
  EXPECT_EQ(events.size(), n);
  // An item that is not in the list is never stored as the selected one.
  std::unique_ptr<TTolvexItem> stranger(NewItem());
  // Passing a foreign item still clears the old selection, so the result is the same as selecting
  // nothing.
  LV->SetSelected(stranger.get());
  EXPECT_EQ(LV->Selected(), nullptr);
  EXPECT_FALSE(stranger->Selected());
  EXPECT_EQ(LV->SelCount(), 0);
  LV->SelectAll();
  EXPECT_EQ(LV->SelCount(), 2);
  EXPECT_EQ(LV->GetLastSelectedItem(), b);
}

TEST_F(VclIntake, DeletingForgetsTheItemEverywhere) {
  for (bool animate : {false, true}) {
    LV->AnimationOptions().DeleteAnimation = animate;
    TTolvexItem* item = Add();
    TTolvexItem* other = Add();
    // Sets the pointers the list view keeps to an item by hand, so that deletion has to reset each
    // of them; one left behind would dangle once the item is freed.
    LV->HotItem = item;
    LV->ExpandingItem = item;
    LV->EditItem = item;
    LV->EditTolvexItemText = item->TextItems[0];
    LV->SetSelected(item);
    int finished = 0;
    LV->OnItemsDeleteFinished = [&](TObject*) { ++finished; };
    LV->Delete(item->Index);
    // Stops as soon as one item is left. The limit of 10 frames of 200 ms is well over the default
    // 800 ms delete animation.
    for (int i = 0; i < 10 && LV->Items.size() > 1; ++i) Frame(200);
    ASSERT_EQ(LV->Items.size(), 1u) << animate;
    EXPECT_EQ(finished, 1) << animate;
    EXPECT_EQ(LV->HotItem, nullptr);
    EXPECT_EQ(LV->ExpandingItem, nullptr);
    EXPECT_EQ(LV->EditItem, nullptr);
    EXPECT_EQ(LV->EditTolvexItemText, nullptr);
    EXPECT_EQ(LV->Selected(), nullptr);
    // The remaining item is renumbered from 1 to 0.
    EXPECT_EQ(other->Index, 0);
    // The handler holds a reference to this pass's local counter, so it must go before Clear or
    // the next pass can call it.
    LV->OnItemsDeleteFinished = nullptr;
    LV->Clear(false);
  }
}

TEST_F(VclIntake, DeletingOrReplacingTheEditedTextForgetsIt) {
  TTolvexItem* item = Add({u"a", u"b"});
  LV->EditTolvexItemText = item->TextItems[1];
  item->DeleteTextItem(1);
  EXPECT_EQ(LV->EditTolvexItemText, nullptr);
  LV->EditTolvexItemText = item->TextItems[0];
  auto* t = new TTolvexItemText;
  t->Parent = item;
  t->ParentGUID = item->GUID;
  // Index 0 replaces the text being edited, which destroys the old object just as DeleteTextItem
  // does.
  t->Index = 0;
  LV->InQueue->Add(t);
  LV->ParseInQueue();
  EXPECT_EQ(LV->EditTolvexItemText, nullptr);
}

TEST_F(VclIntake, ClearWithAndWithoutAnimation) {
  LV->AnimationOptions().DeleteAnimation = false;
  for (int i = 0; i < 5; ++i) Add();
  int deletes = 0;
  LV->OnItemDelete = [&](TObject*, TTolvexItem*) { ++deletes; };
  LV->Clear(true);
  EXPECT_EQ(deletes, 5);
  EXPECT_TRUE(LV->Items.empty());
  LV->AnimationOptions().DeleteAnimation = true;
  for (int i = 0; i < 3; ++i) Add();
  LV->InQueue->Add(NewItem());
  LV->Clear(true);
  EXPECT_EQ(LV->Items.size(), 3u);  // leaving
  // Clear empties the queue at once, even though the listed items stay until their animation ends.
  EXPECT_EQ(LV->InQueue->Count(), 0);
  for (TTolvexItem* item : LV->Items) EXPECT_EQ(item->AnimState, asDeleting);
  // Six frames of 200 ms make 1200 ms, past the default 800 ms duration.
  for (int i = 0; i < 6; ++i) Frame(200);
  EXPECT_TRUE(LV->Items.empty());
}

}  // namespace
