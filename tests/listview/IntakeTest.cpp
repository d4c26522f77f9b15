/*
 * Drives the list view's intake: objects are put in InQueue, ParseInQueue takes one of them and
 * ParseInQueueAll a batch, and the tests check whether each was shown, put in place of another or
 * freed. A sub-item finds its row by Parent and ParentGUID together, and its ListingID must be 0
 * or the list's current number. Ownership is checked through gFreed, a shared count raised when
 * counted objects are destroyed, so tests set it to 0 just before the steps they measure. Later
 * tests cover listing numbers, scaling, pausing, cancelling, teardown, forgotten pointers and a
 * timer-driven run.
 */
#include <gtest/gtest.h>

#include "tests/listview/ListViewTestSupport.hpp"

namespace {

using namespace lvtest;

// How the object's ListingID relates to the list's: 0, equal to it, or the value from before
// IncrementListingID. IntakeCaseName indexes a name table by these values, so both must keep the
// same order.
enum class Listing { Unstamped, Current, Previous };
// The condition of the row that the sub-item names when the intake meets it. The order is tied to
// the second name table in IntakeCaseName.
enum class ParentState { Shown, Missing, OtherGUID, Deleting, FadedOut, FreedRow };
enum class Outcome { Appended, Replaced, Freed };

struct IntakeCase {
  Listing ListingId;
  ParentState Parent;
  // Requested place among the row's texts. The row starts with one text, so 0 replaces it and
  // other values append.
  int32_t Index;
  Outcome Expected;
};

class SubItemIntake : public ListViewTest, public ::testing::WithParamInterface<IntakeCase> {};

TEST_P(SubItemIntake, ShownReplacedOrFreedExactlyOnce) {
  const IntakeCase c = GetParam();
  TTolvexItem* row = AddRow(u"first");
  TTolvexItem* other = AddRow(u"other");
  // Copied now because the FreedRow case destroys the row before the sub-item is filled in, and
  // reading row->GUID then would touch freed memory.
  const rtl::TGUID rowGUID = row->GUID;
  TTolvexItemText* old = row->TextItems[0];
  ASSERT_NE(old->Layer, nullptr);
  // The row is still in the list but already leaving, which is enough for the intake to refuse a
  // sub-item.
  if (c.Parent == ParentState::Deleting) row->SetupDeleteAnimation();
  if (c.Parent == ParentState::FadedOut) {
    // Faded out: the row waits in the list for the next frame to free it.
    LV->Delete(0);
    Advance(5000);
    LV->UpdateDisplay(false);
    ASSERT_EQ(row->AnimState, asDeleted);
  }
  if (c.Parent == ParentState::FreedRow) {
    // Without the animation Delete frees the row at once. From here on `row` serves just as a
    // pointer value in this case, and the checks for it don't dereference it.
    LV->AnimationOptions().DeleteAnimation = false;
    LV->Delete(0);  // `row` is freed; the sub-item still names it
  }
  // Read before the increment, so in the Previous cases the sub-item carries a number that the
  // list has just left behind.
  const int listing = LV->CurrentListingID;
  if (c.ListingId == Listing::Previous) LV->IncrementListingID();

  auto* t = new TCountedText;
  t->Text = u"new";
  t->Index = c.Index;
  t->Parent = c.Parent == ParentState::Missing ? nullptr : row;
  // In the OtherGUID cases the pointer names a live row but the GUID belongs to its neighbour, so
  // a match on the pointer alone would wrongly accept the sub-item.
  t->ParentGUID = c.Parent == ParentState::OtherGUID ? other->GUID : rowGUID;
  t->ListingID = c.ListingId == Listing::Unstamped ? 0 : listing;
  gFreed = 0;
  LV->InQueue->Add(t);
  LV->ParseInQueue();
  EXPECT_EQ(LV->InQueue->Count(), 0);

  switch (c.Expected) {
    case Outcome::Freed:
      EXPECT_EQ(gFreed, 1);
      // A row on its way out stays on it.
      if (c.Parent == ParentState::FadedOut) {
        // Accepting a sub-item sets the row back to asStarting, as the Appended branch shows. A
        // refused one must leave the state alone, or the dying row would come back.
        EXPECT_EQ(row->AnimState, asDeleted);
        LV->UpdateDisplay(false);
        // Two rows were added; this frame frees the faded one and `other` remains.
        EXPECT_EQ(LV->Items.Count(), 1);
      }
      break;
    case Outcome::Appended:
      EXPECT_EQ(gFreed, 0);
      ASSERT_EQ(row->TextItems.Count(), 2);
      EXPECT_EQ(row->TextItems[1], t);
      // The intake rewrites Index to the real position: requests for -1, 1, 7 and -5 all end as 1
      // here.
      EXPECT_EQ(t->Index, 1);
      EXPECT_NE(t->Layer, nullptr);
      // An unstamped sub-item takes on the current listing number when it is accepted.
      EXPECT_EQ(t->ListingID, LV->CurrentListingID);
      EXPECT_EQ(row->AnimState, asStarting);
      break;
    case Outcome::Replaced:
      EXPECT_EQ(gFreed, 0);
      ASSERT_EQ(row->TextItems.Count(), 1);
      EXPECT_EQ(row->TextItems[0], t);
      EXPECT_EQ(t->Index, 0);
      EXPECT_NE(t->Layer, nullptr);
      break;
  }
  LV->Clear(false);
  if (c.Expected != Outcome::Freed) {
    EXPECT_EQ(gFreed, 1);  // freed with its row
  }
}

// The case as a part of its test's name.
static std::string IntakeCaseName(const ::testing::TestParamInfo<IntakeCase>& info) {
  // Both tables are indexed by the enum's integer value, so a new enumerator needs its string at
  // the same position.
  const char* listings[] = {"Unstamped", "Current", "Previous"};
  const char* parents[] = {"Shown", "Missing", "OtherGUID", "Deleting", "FadedOut", "FreedRow"};
  const auto& c = info.param;
  // GoogleTest accepts only letters, digits and underscores in these names and needs them unique,
  // so the index goes through NumberTestName rather than being printed with a minus sign.
  return std::string(listings[int(c.ListingId)]) + "_" + parents[int(c.Parent)] + "_Index" +
         testsupport::NumberTestName(c.Index);
}

// A stale listing, a wrong or missing parent and a leaving row each lead to Freed, whichever index
// is asked for. Index 1 equals the count of existing texts, so it is already past the end and
// appends.
INSTANTIATE_TEST_SUITE_P(
    Table, SubItemIntake,
    ::testing::Values(IntakeCase{Listing::Unstamped, ParentState::Shown, -1, Outcome::Appended},
                      IntakeCase{Listing::Current, ParentState::Shown, -1, Outcome::Appended},
                      IntakeCase{Listing::Current, ParentState::Shown, 1, Outcome::Appended},
                      IntakeCase{Listing::Current, ParentState::Shown, 7, Outcome::Appended},
                      IntakeCase{Listing::Current, ParentState::Shown, -5, Outcome::Appended},
                      IntakeCase{Listing::Current, ParentState::Shown, 0, Outcome::Replaced},
                      IntakeCase{Listing::Unstamped, ParentState::Shown, 0, Outcome::Replaced},
                      IntakeCase{Listing::Previous, ParentState::Shown, -1, Outcome::Freed},
                      IntakeCase{Listing::Previous, ParentState::Shown, 0, Outcome::Freed},
                      IntakeCase{Listing::Current, ParentState::Missing, -1, Outcome::Freed},
                      IntakeCase{Listing::Current, ParentState::OtherGUID, -1, Outcome::Freed},
                      IntakeCase{Listing::Current, ParentState::OtherGUID, 0, Outcome::Freed},
                      IntakeCase{Listing::Current, ParentState::Deleting, -1, Outcome::Freed},
                      IntakeCase{Listing::Current, ParentState::FadedOut, -1, Outcome::Freed},
                      IntakeCase{Listing::Current, ParentState::FadedOut, 0, Outcome::Freed},
                      IntakeCase{Listing::Unstamped, ParentState::FreedRow, -1, Outcome::Freed}), IntakeCaseName);

TEST_F(ListViewTest, RowsByListing) {
  int added = 0;
  LV->OnItemAdded = [&](TFmxObject*, TTolvexItem*) { ++added; };
  auto* fresh = new TCountedItem;
  LV->InQueue->Add(fresh);
  LV->ParseInQueue();
  // The row was queued without a stamp and receives the list's number, which starts at 1.
  EXPECT_EQ(fresh->ListingID, 1);
  EXPECT_EQ(added, 1);
  auto* stale = new TCountedItem;
  stale->ListingID = LV->CurrentListingID;
  LV->IncrementListingID();
  LV->InQueue->Add(stale);
  gFreed = 0;
  LV->ParseInQueue();
  EXPECT_EQ(gFreed, 1);
  // The stale row is dropped without an OnItemAdded call, so the count stays at the one from
  // `fresh`.
  EXPECT_EQ(added, 1);
  EXPECT_EQ(LV->Items.Count(), 1);
}

TEST_F(ListViewTest, RowFieldsAfterIntake) {
  int childEvents = 0;
  // Runs inside ParseInQueue, when the row's container and column rectangles must already exist.
  LV->OnItemAddChildObjectsEvent = [&](TFmxObject*, TTolvexItem* item, TFmxObject* container,
                                       const TTolvexContainerRectangles& columns) {
    EXPECT_EQ(container, item->Container.get());
    EXPECT_EQ(columns.size(), 2u);
    ++childEvents;
  };
  auto* row = new TTolvexItem;
  row->CreateColumnContainers = true;
  row->AddText(u"x");
  LV->InQueue->Add(row);
  LV->ParseInQueue();
  EXPECT_EQ(childEvents, 1);
  EXPECT_EQ(row->Parent, LV);
  EXPECT_EQ(row->Height, 124);
  EXPECT_EQ(row->HeightOriginal, 124);
  EXPECT_EQ(row->Index, 0);
  EXPECT_EQ(row->Selection->Parent, row);
  EXPECT_EQ(row->Container->Parent(), LV->Display);
  ASSERT_EQ(row->Containers.size(), 2u);
  // The first column is 124 wide, so the second starts there; its width of 400 brings the row to
  // 524 in all.
  EXPECT_FLOAT_EQ(row->Containers[1]->X(), 124);
  EXPECT_FLOAT_EQ(row->Containers[1]->Width(), 400);
  EXPECT_FLOAT_EQ(row->Containers[1]->Height(), 124);
}

TEST_F(ListViewTest, IncrementListingIDWrapsAndSkipsZero) {
  const struct {
    // Zero marks an unstamped object, so the counter must step over it: -1 goes to 1. The largest
    // value must wrap to the smallest, which plain signed addition doesn't guarantee in C++.
    int32_t From, To;
  } cases[] = {{1, 2}, {-1, 1}, {2147483647, -2147483647 - 1}, {-2, -1}};
  for (const auto& c : cases) {
    LV->CurrentListingID = c.From;
    LV->IncrementListingID();
    EXPECT_EQ(LV->CurrentListingID, c.To) << c.From;
  }
}

TEST_F(ListViewTest, ScaleAppliesToHeightsAndFonts) {
  LV->Scale = 1.5;
  auto* row = new TTolvexItem;
  row->AddText(u"x")->Font.Size = 11;
  LV->InQueue->Add(row);
  LV->ParseInQueue();
  // The default height of 124 times 1.5.
  EXPECT_EQ(row->Height, 186);
  // 11 times 1.5 is 16.5, and the fraction is dropped.
  EXPECT_EQ(row->TextItems[0]->Font.Size, 16);

  auto* t = new TTolvexItemText;
  t->Text = u"y";
  t->Font.Size = 11;
  t->Parent = row;
  t->ParentGUID = row->GUID;
  t->Index = -1;
  LV->InQueue->Add(t);
  auto* m = new TTolvexItemTextMultiLine;
  m->Text.Add(u"z");
  m->Parent = row;
  m->ParentGUID = row->GUID;
  m->Index = -1;
  LV->InQueue->Add(m);
  LV->ParseInQueueAll();
  EXPECT_EQ(t->Font.Size, 16);
  EXPECT_EQ(m->Font.Size, 21);
  EXPECT_FLOAT_EQ(m->RowIncrement, 27);

  LV->Scale = 1;
  auto* u = new TTolvexItemText;
  u->Text = u"w";
  u->Font.Size = 12.7f;
  u->Parent = row;
  u->ParentGUID = row->GUID;
  u->Index = -1;
  LV->InQueue->Add(u);
  LV->ParseInQueue();
  // Fractions are cut even at scale 1. 12.7 becoming 12 rather than 13 shows truncation, which
  // 16.5 becoming 16 alone would not settle.
  EXPECT_EQ(u->Font.Size, 12);
}

TEST_F(ListViewTest, PauseLeavesTheQueueAlone) {
  LV->PauseAddingNewItems = true;
  LV->InQueue->Add(new TTolvexItem);
  LV->ParseInQueue();
  // The pause has to hold for both ways of taking objects in; the queued row is kept, not freed.
  LV->ParseInQueueAll();
  EXPECT_EQ(LV->InQueue->Count(), 1);
  EXPECT_EQ(LV->Items.Count(), 0);
  LV->PauseAddingNewItems = false;
  LV->ParseInQueue();
  EXPECT_EQ(LV->Items.Count(), 1);
}

TEST_F(ListViewTest, OneModeTakesOneAllModeTakesWhatWasQueuedAtTheStart) {
  for (int i = 0; i < 3; ++i) LV->InQueue->Add(new TTolvexItem);
  LV->ParseInQueue();
  EXPECT_EQ(LV->Items.Count(), 1);
  // A producer that keeps adding while the intake runs cannot hold the interface thread.
  int added = 0;
  LV->OnItemAdded = [&](TFmxObject*, TTolvexItem*) {
    // Each accepted row queues another. The limit of 100 lets the test end with a failed check,
    // instead of hanging, if the intake ever ran until the queue was empty.
    if (++added < 100) LV->InQueue->Add(new TTolvexItem);
  };
  LV->ParseInQueueAll();
  // Two rows were waiting when the call began, so two join the one already shown, and the two
  // queued by the callback stay behind.
  EXPECT_EQ(LV->Items.Count(), 3);
  EXPECT_EQ(LV->InQueue->Count(), 2);
  // The all mode lasts for that call; afterwards the list is back to one object at a time.
  EXPECT_EQ(LV->ItemParseMode(), sipmOne);
}

TEST_F(ListViewTest, OtherKindsOfObjectsAreFreed) {
  // A kind that the intake has no slot for. Its parent and GUID are valid, so its type is the
  // reason it is freed.
  struct TCountedSelection : TTolvexItemSelection {
    ~TCountedSelection() override { ++gFreed; }
  };
  TTolvexItem* row = AddRow(u"a");
  auto* s = new TCountedSelection;
  s->Parent = row;
  s->ParentGUID = row->GUID;
  gFreed = 0;
  LV->InQueue->Add(s);
  LV->ParseInQueue();
  EXPECT_EQ(gFreed, 1);
}

TEST(Queue, ClearAndDestroyFreeEverything) {
  gFreed = 0;
  {
    TTolvexThreadMessageQueue q;
    q.Add(new TCountedItem);
    q.Add(new TCountedText);
    q.Add(nullptr);
    // The null was ignored; a stored null would make the count 3.
    EXPECT_EQ(q.Count(), 2);
    q.Clear();
    EXPECT_EQ(gFreed, 2);
    q.Add(new TCountedPicture);
    auto* first = new TCountedText;
    EXPECT_EQ(q.Count(), 1);
    q.Add(first);
    // Pop hands ownership to the caller. `popped` is declared after `q` and so is destroyed first:
    // it frees the picture, then the queue frees the remaining text, which takes gFreed from 2 to
    // 4.
    std::unique_ptr<TTolvexItemCustom> popped(q.Pop());
    EXPECT_NE(popped.get(), first);  // oldest first
  }
  EXPECT_EQ(gFreed, 4);
  TTolvexThreadMessageQueue empty;
  // On an empty queue Pop throws while TryPop returns null, so callers that may find nothing need
  // TryPop.
  EXPECT_THROW(empty.Pop(), rtl::EListError);
  EXPECT_EQ(empty.TryPop(), nullptr);
}

TEST(Queue, DestroyingTheListViewFreesQueuedObjectsAndRows) {
  // The clock and text engine are declared outside the block so that they outlive the form and the
  // list view it destroys.
  ui::TScopedTestClock clock;
  ui::TFixedTextEngine engine;
  ui::TScopedTextEngine scoped(engine);
  gFreed = 0;
  {
    fmx::TForm form(nullptr, std::make_unique<ui::THeadlessBackend>(300, 200));
    auto* lv = new TTolvex(&form);
    lv->SetParent(&form);
    auto* row = new TCountedItem;
    row->AddText(u"a");
    lv->InQueue->Add(row);
    lv->ParseInQueue();
    auto* t = new TCountedText;
    t->Parent = row;
    t->ParentGUID = row->GUID;
    lv->InQueue->Add(t);
    lv->InQueue->Add(new TCountedItem);
  }
  // The shown row, the queued text and the queued row. The text made by AddText is not a counted
  // one.
  EXPECT_EQ(gFreed, 3);
}

TEST_F(ListViewTest, CancelArrivingItemsFreesRowsAndKeepsSubItemsInOrder) {
  TTolvexItem* row = AddRow(u"a");
  auto* t1 = new TTolvexItemText;
  auto* t2 = new TTolvexItemText;
  for (auto* t : {t1, t2}) {
    t->Parent = row;
    t->ParentGUID = row->GUID;
    t->Index = -1;
  }
  gFreed = 0;
  LV->InQueue->Add(t1);
  LV->InQueue->Add(new TCountedItem);
  LV->InQueue->Add(t2);
  // Frees the queued row but must leave the sub-items around it, which belong to a row already
  // shown, in their original order.
  LV->CancelArrivingItems();
  EXPECT_EQ(gFreed, 1);
  ASSERT_EQ(LV->InQueue->Count(), 2);
  LV->ParseInQueueAll();
  EXPECT_EQ(row->TextItems[1], t1);
  EXPECT_EQ(row->TextItems[2], t2);
}

// Every path that frees a row or a sub-item makes the list view forget it.
TEST_F(ListViewTest, FreedRowsAndSubItemsAreForgotten) {
  enum class Path { DeleteNow, ClearNow, DeleteAnimated, ReplaceText };
  for (Path path : {Path::DeleteNow, Path::ClearNow, Path::DeleteAnimated, Path::ReplaceText}) {
    TTolvexItem* row = AddRow(u"a");
    // Every pointer the list view keeps to a row or text is aimed at this row before it goes; one
    // left behind would dangle.
    LV->HotItem = row;
    LV->AddLayerHotTrack(row);
    LV->SetHintItem(row);
    LV->SetSelected(row);
    LV->EditItem = row;
    LV->EditTolvexItemText = row->TextItems[0];
    ASSERT_EQ(LV->Selected(), row);
    switch (path) {
      case Path::DeleteNow:
        // This setting outlasts the pass, which is why the DeleteAnimated path turns the animation
        // on again.
        LV->AnimationOptions().DeleteAnimation = false;
        LV->Delete(0);
        break;
      case Path::ClearNow: LV->Clear(false); break;
      case Path::DeleteAnimated:
        LV->AnimationOptions().DeleteAnimation = true;
        LV->Delete(0);
        Advance(900);
        LV->UpdateDisplay(false);  // the fade ends: the row is deleted
        LV->UpdateDisplay(false);  // the next frame frees it
        ASSERT_EQ(LV->Items.Count(), 0);
        break;
      case Path::ReplaceText: {
        auto* t = new TTolvexItemText;
        t->Text = u"b";
        t->Parent = row;
        t->ParentGUID = row->GUID;
        t->Index = 0;
        LV->InQueue->Add(t);
        LV->ParseInQueue();
        // Replacing the text frees just that text, so only the pointer to it must be cleared at
        // this point. The row lives until the Clear below, which lets the shared checks after the
        // switch apply here too.
        EXPECT_EQ(LV->EditTolvexItemText, nullptr);
        LV->Clear(false);
        break;
      }
    }
    EXPECT_EQ(LV->HotItem, nullptr);
    EXPECT_EQ(LV->HintItem(), nullptr);
    EXPECT_EQ(LV->Selected(), nullptr);
    EXPECT_EQ(LV->EditItem, nullptr);
    EXPECT_EQ(LV->EditTolvexItemText, nullptr);
  }
}

TEST_F(ListViewTest, OnItemFreeFiresForRowsThatWereShownOnly) {
  std::vector<TTolvexItem*> freed;
  // The pointers are stored for comparison only, since the rows are freed after the event.
  LV->OnItemFree = [&](TFmxObject*, TTolvexItem* i) { freed.push_back(i); };
  TTolvexItem* shown = AddRow(u"a");
  auto* stale = new TTolvexItem;
  // Any number other than 0 and the current one makes the row stale, so it is freed without having
  // been shown.
  stale->ListingID = 77;
  LV->InQueue->Add(stale);
  LV->ParseInQueue();
  EXPECT_TRUE(freed.empty());
  LV->Clear(false);
  ASSERT_EQ(freed.size(), 1u);
  EXPECT_EQ(freed[0], shown);
}

}  // namespace

namespace {

using namespace lvtest;

// Pictures and multi-line texts use their own lists: -1 or an index past the end appends, an index
// inside the list replaces (the old element and its layer go).
TEST_F(ListViewTest, PictureAndMultiLineSlots) {
  auto* row = new TTolvexItem;
  row->PictureItems.Add(new TCountedPicture);
  row->PictureItems[0]->Parent = row;
  row->TextMultiLineItems.Add(new TCountedMultiLine);
  row->TextMultiLineItems[0]->Text.Add(u"old");
  LV->InQueue->Add(row);
  LV->ParseInQueue();
  ASSERT_NE(row->PictureItems[0]->Layer, nullptr);
  const size_t displayChildren = LV->Display->Children().size();

  const struct {
    bool Picture;
    int32_t Index;
    int Count, Freed;
  } cases[] = {{true, -1, 2, 0}, {true, 2, 3, 0}, {true, 0, 3, 1}, {false, 1, 2, 0}, {false, 0, 2, 1}};
  for (const auto& c : cases) {
    gFreed = 0;
    // Kept as the common base so that the checks after the intake serve both kinds.
    TTolvexItemData* d;
    if (c.Picture) {
      auto* p = new TCountedPicture;
      p->Bitmap.reset(new fmx::TBitmap(3, 3));
      d = p;
    } else {
      auto* m = new TCountedMultiLine;
      m->Text.Add(u"new");
      d = m;
    }
    d->Parent = row;
    d->ParentGUID = row->GUID;
    d->Index = c.Index;
    LV->InQueue->Add(d);
    LV->ParseInQueue();
    EXPECT_EQ(gFreed, c.Freed) << c.Index;
    const int count = c.Picture ? row->PictureItems.Count() : row->TextMultiLineItems.Count();
    EXPECT_EQ(count, c.Count) << c.Index;
    EXPECT_NE(d->Layer, nullptr);
    EXPECT_EQ(d->Row(), row);
  }
  // One layer more per appended element; replaced elements took their layers with them.
  EXPECT_EQ(LV->Display->Children().size(), displayChildren + 3);
}

}  // namespace

namespace {

using namespace lvtest;

// The host's way: a 15 ms timer takes one object in per tick and draws a frame; rows arrive one by
// one, each with its own slide, and the list ends at rest with the scroll range set.
TEST_F(ListViewTest, TimerDrivenHost) {
  auto* timer = new fmx::TTimer(Form.get());
  timer->SetInterval(15);
  timer->OnTimer = [&](TFmxObject*) {
    // Taking the object in before drawing lets a new row start its slide in the same tick.
    LV->ParseInQueue();
    LV->UpdateDisplay(false);
  };
  for (int i = 0; i < 10; ++i) {
    auto* row = new TTolvexItem;
    row->AddText(u"row " + rtl::IntToStr(i));
    LV->InQueue->Add(row);
  }
  // Five ticks of the timer take in five rows.
  Advance(15 * 5);
  EXPECT_EQ(LV->Items.Count(), 5);
  // Five more ticks empty the queue, and the extra second lets the last slides finish.
  Advance(15 * 5 + 1000);
  ASSERT_EQ(LV->Items.Count(), 10);
  for (TTolvexItem* row : LV->Items) {
    EXPECT_EQ(row->AnimState, asFinished);
    EXPECT_FLOAT_EQ(row->TextItems[0]->Layer->X(), row->TextItems[0]->GetX());
  }
  EXPECT_TRUE(LV->ScrollBarVerticalVisible());
  // Each row takes its 124 height plus a gap of 8, and 10 is the space above the first row: 1330
  // in all.
  EXPECT_FLOAT_EQ(LV->ItemTotalHeight(), 10 * 132 + 10);
  // The wheel moves the view by a twelfth of the display height.
  bool handled = false;
  LV->DisplayMouseWheel(LV->Display, 0, -120, handled);
  EXPECT_FLOAT_EQ(LV->TopPosition, LV->Display->Height() / 12);
  // At rest this layer sits at 12, and scrolling lifts it by TopPosition. The wheel handler must
  // move the layers itself, as no frame is drawn in between.
  EXPECT_FLOAT_EQ(LV->Items[0]->TextItems[0]->Layer->Y(), 12 - LV->TopPosition);
}

}  // namespace
