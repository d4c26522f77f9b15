/*
 * Checks the list view's timed behaviour, its row geometry and its defaults by stepping a clock
 * and reading back what each frame left in the layers. A row enters through the intake queue,
 * where its first animation step already runs; a test then moves time with Advance and asks for a
 * frame with UpdateDisplay. Positions, opacities and heights follow from the time elapsed since an
 * animation began, not from the number of frames, so expected values can be worked out by hand.
 * UpdateDisplay(false) may leave out work when no row needs it, while UpdateDisplay(true) forces
 * the frame.
 */
#include <gtest/gtest.h>

#include "listview/FMX.TolvexAnimations.hpp"
#include "tests/listview/ListViewTestSupport.hpp"

namespace {

using namespace lvtest;

// T is the elapsed share of the duration, clamped to 0..1, and H eases it as 1 - (1 - T)^2, or (1
// - T)^2 in reverse. At 100 of 400 ms T is 0.25 and H is 1 - 0.5625 = 0.4375. Forty days are
// 3,456,000,000 ms, past the signed 32-bit maximum, where a wrapped negative count would clamp to
// 0 instead of 1.
TEST(AnimationProgress, ClampedEaseOut) {
  const rtl::TDateTime start = 45000.5;
  const double ms = 1.0 / rtl::MSecsPerDay;
  const struct {
    double ElapsedMs;
    int32_t Duration;
    bool Reverse;
    double T, H;
  } cases[] = {
      {0, 400, false, 0, 0},
      {100, 400, false, 0.25, 0.4375},
      {400, 400, false, 1, 1},
      {-1000, 400, false, 0, 0},                 // a start in the future
      {40.0 * 86400000, 400, false, 1, 1},       // far beyond 32 bits of milliseconds
      {400, 800, true, 0.5, 0.25},
      {800, 800, true, 1, 0},
      {5, 0, false, 1, 1},                       // no duration: over at once
      {5, -10, true, 1, 0},
  };
  for (const auto& c : cases) {
    // A double near 45000 days resolves only to about 0.0006 ms, which is more than 1e-9 of a 400
    // ms run, so the tolerances below can hold only if the elapsed time is rounded to whole
    // milliseconds.
    const TTolvexAnimProgress p = AnimationProgress(start, c.Duration, start + c.ElapsedMs * ms, c.Reverse);
    EXPECT_NEAR(p.T, c.T, 1e-9) << c.ElapsedMs;
    EXPECT_NEAR(p.H, c.H, 1e-9) << c.ElapsedMs;
  }
}

// A row with one text, taken in at the current time; frames at the given elapsed times.
struct SlideCase {
  int64_t ElapsedMs;
  float Offset, Opacity;
  TTolvexAnimState State;
};

class Slide : public ListViewTest, public ::testing::WithParamInterface<SlideCase> {};

// The offset left is 250 x (1 - H) and the opacity is H, over 400 ms. At 200 ms H is 0.75, which
// leaves 62.5 and 0.75; at 399 ms (1 - T)^2 is 0.00000625, which leaves 0.0015625. A frame that
// comes far too late must land exactly on the end values.
TEST_P(Slide, TextLayerByElapsedTime) {
  const SlideCase c = GetParam();
  TTolvexItem* row = AddRow(u"abc");
  TTolvexItemText* t = row->TextItems[0];
  // The first step ran at intake: the layer waits at its offset, transparent.
  EXPECT_FLOAT_EQ(t->Layer->X(), t->GetX() + 250);
  EXPECT_FLOAT_EQ(t->Layer->Opacity(), 0);
  Advance(c.ElapsedMs);
  LV->UpdateDisplay(false);
  EXPECT_NEAR(t->Layer->X() - t->GetX(), c.Offset, 1e-3);
  EXPECT_FLOAT_EQ(t->Layer->Y(), t->GetY());
  EXPECT_NEAR(t->Layer->Opacity(), c.Opacity, 1e-6);
  EXPECT_EQ(t->AnimState, c.State);
  // The row does not mirror its text's asActive: it stays asStarting until the text has finished.
  EXPECT_EQ(row->AnimState, c.State == asFinished ? asFinished : asStarting);
}

INSTANTIATE_TEST_SUITE_P(Table, Slide,
                         ::testing::Values(SlideCase{100, 140.625f, 0.4375f, asActive},
                                           SlideCase{200, 62.5f, 0.75f, asActive},
                                           SlideCase{399, 0.0015625f, 0.99999375f, asActive},
                                           SlideCase{400, 0, 1, asFinished},
                                           SlideCase{100000, 0, 1, asFinished}),
                         [](const auto& info) { return "After" + std::to_string(info.param.ElapsedMs) + "ms"; });

TEST_F(ListViewTest, FadeOutDeletesTheRowAndTheNextFrameFreesIt) {
  TTolvexItem* row = AddRow(u"abc");
  AddRow(u"def");
  Advance(400);
  LV->UpdateDisplay(false);
  int finished = 0;
  // The event must fire after the row has left Items, so a handler already sees the shortened
  // list.
  LV->OnItemsDeleteFinished = [&](TFmxObject*) {
    EXPECT_EQ(LV->Items.Count(), 1);
    ++finished;
  };
  gFreed = 0;
  LV->Delete(0);
  TTolvexItemText* t = row->TextItems[0];
  Advance(400);
  LV->UpdateDisplay(false);
  EXPECT_FLOAT_EQ(t->Layer->Opacity(), 0.25f);
  EXPECT_FLOAT_EQ(row->Container->Opacity(), 0.25f);
  EXPECT_EQ(row->AnimState, asDeleting);
  Advance(400);
  LV->UpdateDisplay(false);
  EXPECT_FLOAT_EQ(t->Layer->Opacity(), 0);
  EXPECT_EQ(t->AnimState, asDeleted);
  EXPECT_EQ(row->AnimState, asDeleted);
  // Deletion takes two frames. The one that ends the fade only marks the row asDeleted and the row
  // below asReposition; both are still in Items and the event has not fired. The next frame takes
  // the row out and renumbers the rest, so row and t are not used after it.
  EXPECT_TRUE(LV->ItemRepositionNeeded());
  EXPECT_EQ(finished, 0);
  TTolvexItem* second = LV->Items[1];
  EXPECT_EQ(second->AnimState, asReposition);
  LV->UpdateDisplay(false);
  EXPECT_EQ(finished, 1);
  ASSERT_EQ(LV->Items.Count(), 1);
  EXPECT_EQ(LV->Items[0], second);
  EXPECT_EQ(second->Index, 0);
  // The row below moves up into the gap over the delete duration.
  TTolvexItemText* t2 = second->TextItems[0];
  // StartYPos keeps the layer's old place, 10 + 124 + 8 + 2 = 144, while GetY already gives the
  // new one, 12. Halfway through the 800 ms a quarter of the 132 between them is left, so the
  // layer stands at 45.
  const float from = t2->DeleteAnimationData.StartYPos;
  EXPECT_FLOAT_EQ(from, 10 + 124 + 8 + 2);
  Advance(400);
  LV->UpdateDisplay(false);
  EXPECT_FLOAT_EQ(t2->Layer->Y(), t2->GetY() + (from - t2->GetY()) * 0.25f);
  Advance(400);
  LV->UpdateDisplay(false);
  EXPECT_FLOAT_EQ(t2->Layer->Y(), t2->GetY());
  EXPECT_EQ(second->AnimState, asFinished);
  LV->UpdateDisplay(false);
  EXPECT_EQ(finished, 1);
}

// Halfway through the 800 ms the layer has a quarter of its width and is shifted by half of what
// it lost, which keeps it centred. The last frame restores the full width, so only the zero
// opacity hides the layer by then.
TEST_F(ListViewTest, ZoomOutEndsAtFullSizeAndTransparent) {
  LV->AnimationOptions().DeleteAnimationType = aZoom;
  TTolvexItem* row = AddRow(u"abcd");
  Advance(400);
  LV->UpdateDisplay(false);
  LV->Delete(0);
  TTolvexItemText* t = row->TextItems[0];
  Advance(400);
  LV->UpdateDisplay(false);
  EXPECT_FLOAT_EQ(t->Layer->Width(), 33 * 0.25f);
  EXPECT_FLOAT_EQ(t->Layer->X(), t->GetX() + (33 - 33 * 0.25f) / 2);
  Advance(1000);
  LV->UpdateDisplay(false);
  EXPECT_FLOAT_EQ(t->Layer->Width(), 33);
  EXPECT_FLOAT_EQ(t->Layer->Opacity(), 0);
  EXPECT_EQ(row->AnimState, asDeleted);
}

// Intake runs the first step, so the handler has been called once before any UpdateDisplay. The
// handler owns the state and has to set asFinished itself. A text with a null animation needs no
// handler: it is at its final place, opaque and finished, straight after intake.
TEST_F(ListViewTest, CustomAnimationGoesToTheHostOrIsPlacedAtOnce) {
  int calls = 0;
  LV->OnItemAnimation = [&](TFmxObject*, TTolvexItemData* d, rtl::TDateTime, bool reverse) {
    EXPECT_FALSE(reverse);
    d->AnimState = asFinished;
    ++calls;
  };
  auto* row = new TTolvexItem;
  row->AddText(u"a")->SetAnimation(new TTolvexItemAnimation);
  LV->InQueue->Add(row);
  LV->ParseInQueue();
  EXPECT_EQ(calls, 1);
  LV->OnItemAnimation = nullptr;
  auto* row2 = new TTolvexItem;
  TTolvexItemText* bare = row2->AddText(u"b");
  bare->SetAnimation(nullptr);
  LV->InQueue->Add(row2);
  LV->ParseInQueue();
  EXPECT_EQ(bare->AnimState, asFinished);
  EXPECT_FLOAT_EQ(bare->Layer->X(), bare->GetX());
  EXPECT_FLOAT_EQ(bare->Layer->Opacity(), 1);
}

// The row's state follows its text, which is done after 400 ms, and not its container, which needs
// 1000 ms. Once the row is finished, an unforced frame leaves the container where it was, even
// with time passing. The forced frame computes the place from elapsed time, so it goes straight to
// the end without making up the skipped steps.
TEST_F(ListViewTest, FinishedRowStopsUnforcedFramesWhileItsContainerSlides) {
  auto* row = new TTolvexItem;
  row->AddText(u"a");
  row->ContainerAnimation.reset(CreateItemAnimation(aXY, 250, 0, 1000));
  LV->InQueue->Add(row);
  LV->ParseInQueue();
  Advance(400);
  LV->UpdateDisplay(false);
  EXPECT_EQ(row->AnimState, asFinished);
  EXPECT_EQ(row->ContainerAnimState, asAppearing);
  const float x = row->Container->X();
  EXPECT_GT(x, row->GetX());
  Advance(200);
  LV->UpdateDisplay(false);
  EXPECT_FLOAT_EQ(row->Container->X(), x);
  Advance(1000);
  LV->UpdateDisplay(true);
  EXPECT_FLOAT_EQ(row->Container->X(), row->GetX());
  EXPECT_EQ(row->ContainerAnimState, asFinished);
}

TEST_F(ListViewTest, ExpandAndCollapseHeights) {
  TTolvexItem* row = AddRow(u"a");
  Advance(400);
  LV->UpdateDisplay(false);
  row->HeightPrevious = row->Height;
  row->HeightExpanded = 200;
  row->AnimState = asExpanding;
  row->AnimStart = ui::NowDateTime();
  Advance(200);
  LV->UpdateDisplay(false);
  // Half of the 400 ms gives an eased 0.75, so the height is 124 + 76 x 0.75 = 181.
  EXPECT_EQ(row->Height, 181);
  EXPECT_EQ(row->AnimState, asExpanding);
  Advance(250);
  LV->UpdateDisplay(false);
  EXPECT_EQ(row->Height, 200);
  EXPECT_EQ(row->AnimState, asFinished);
  // The frame that finishes the expansion still asks for one more redraw, and it is that following
  // frame which clears the request.
  EXPECT_TRUE(LV->ReDrawNeeded());
  LV->UpdateDisplay(false);
  EXPECT_FALSE(LV->ReDrawNeeded());

  row->AnimState = asCollapsing;
  row->AnimStart = ui::NowDateTime();
  Advance(200);
  LV->UpdateDisplay(false);
  EXPECT_EQ(row->Height, 143);  // Trunc(76 x 0.25 + 124)
  Advance(400);
  LV->UpdateDisplay(false);
  EXPECT_EQ(row->Height, 124);
}

// Every tile in a grid row starts below the tallest tile of the row above plus a gap of 8:
// max(100, 120, 90) + 8 = 128. The total adds the second row's 80 + 8 and a margin of 10, which
// makes 226. With one column the heights simply add up, each with its gap.
TEST_F(ListViewTest, HeightAboveRowsOfTiles) {
  const int heights[] = {100, 120, 90, 80, 70};
  for (int h : heights) AddRow(u"r", h);
  LV->MultiColumnCount = 3;
  EXPECT_EQ(LV->GetHeightAboveForMultiColumn(0), 0);
  EXPECT_EQ(LV->GetHeightAboveForMultiColumn(2), 0);
  EXPECT_EQ(LV->GetHeightAboveForMultiColumn(3), 128);
  EXPECT_EQ(LV->GetHeightAboveForMultiColumn(4), 128);
  LV->CalcItemTotalHeight();
  EXPECT_FLOAT_EQ(LV->ItemTotalHeight(), 226);
  LV->MultiColumnCount = 1;
  EXPECT_EQ(LV->GetHeightAboveForMultiColumn(2), 108 + 128);
}

// A row's column comes from its index, not from the shortest stack: row 2 goes under row 0 at 100
// + 8, although column 1 ends at 50. Unlike the grid total, this one leaves out the gap after the
// last row.
TEST_F(ListViewTest, HeightAboveCompactStacks) {
  for (int h : {100, 50, 60}) AddRow(u"r", h);
  LV->MultiColumnCompact = true;
  LV->MultiColumnCount = 2;
  EXPECT_EQ(LV->GetHeightAboveForMultiColumn(1), 0);
  EXPECT_EQ(LV->GetHeightAboveForMultiColumn(2), 108);
  LV->CalcItemTotalHeight();
  EXPECT_FLOAT_EQ(LV->ItemTotalHeight(), 108 + 60 + 10);
}

TEST_F(ListViewTest, RollViewClampsAndRolls) {
  for (int i = 0; i < 10; ++i) AddRow(u"r");
  LV->UpdateDisplay(true);
  fmx::TScrollBar* bar = LV->ScrollBarVertical;
  // The content must be taller than the view, or there would be no range to roll through and both
  // clamps would meet at 0.
  ASSERT_GT(bar->Max(), 400);
  const float limit = float(bar->Max() - bar->ViewportSize());
  LV->RollView().RollViewTo(-50);
  EXPECT_FLOAT_EQ(LV->RollView().RollTo, 0);
  LV->RollView().RollViewTo(1e6f);
  EXPECT_FLOAT_EQ(LV->RollView().RollTo, limit);
  EXPECT_EQ(LV->RollView().AnimState, asStarting);
  Advance(400);  // g = 0.75
  LV->UpdateDisplay(false);
  EXPECT_EQ(LV->RollView().AnimState, asActive);
  // While rolling, the bar takes whole numbers only, cut and not rounded; the final frame sets the
  // limit itself.
  EXPECT_DOUBLE_EQ(bar->Value(), std::trunc(0.75 * limit));
  Advance(400);
  LV->UpdateDisplay(false);
  EXPECT_EQ(LV->RollView().AnimState, asFinished);
  EXPECT_DOUBLE_EQ(bar->Value(), limit);
  EXPECT_FLOAT_EQ(LV->TopPosition, limit);
}

TEST_F(ListViewTest, UpdateBracketIsAFlag) {
  AddRow(u"a");
  LV->BeginUpdate();
  LV->BeginUpdate();
  Advance(500);
  LV->UpdateDisplay(false);
  // 500 ms is longer than the 400 ms slide, so the row is unfinished only because a frame asked
  // for inside the bracket does not run the animation.
  EXPECT_NE(LV->Items[0]->AnimState, asFinished);
  LV->EndUpdate();  // the first EndUpdate already ends the bracket and draws a frame
  EXPECT_EQ(LV->Items[0]->AnimState, asFinished);
  LV->EndUpdate();
}

TEST_F(ListViewTest, NewControlDefaults) {
  ASSERT_EQ(LV->Columns.Count(), 2);
  EXPECT_EQ(LV->Columns[0]->Caption(), u"Icon");
  EXPECT_EQ(LV->Columns[0]->Width(), 124);
  EXPECT_EQ(LV->Columns[1]->Caption(), u"Data");
  EXPECT_EQ(LV->Columns[1]->Width(), 400);
  EXPECT_EQ(LV->Columns[1]->Index, 1);
  EXPECT_EQ(LV->CurrentListingID, 1);
  EXPECT_EQ(LV->MultiColumnCount, 1);
  EXPECT_FALSE(LV->BottomPanel->Visible());
  EXPECT_EQ(LV->ScrollBarVertical->Width(), 0);
  EXPECT_EQ(LV->Display->Name, u"TolvexDisplay");
  EXPECT_EQ(LV->ItemSelectionOptions().TopColor, 0xCC6666FFu);
  LV->ItemSelectionOptions().SetDefaultWhiteColorTheme();
  EXPECT_EQ(LV->ItemSelectionOptions().BottomColor, 0xDD1111FFu);
  EXPECT_FLOAT_EQ(LV->ItemSelectionOptions().Alpha, 192.0f / 255);
  EXPECT_EQ(LV->ItemHotTrackOptions().TopColor, 0xAA4444FFu);
  EXPECT_EQ(LV->AnimationOptions().DeleteAnimationDuration, 800);
  EXPECT_EQ(LV->IconArrowDown->Width(), 23);
  LV->SetBackgroundColor(0xFF000000);
  EXPECT_EQ(LV->Background->Fill.Color, 0xFF000000u);
  LV->ClearColumns();
  // Scale has to be set before the default columns are added, since their widths are multiplied by
  // it: 124 becomes 248 and 400 becomes 800.
  LV->Scale = 2;
  LV->AddDefaultColumns();
  EXPECT_EQ(LV->Columns[0]->Width(), 248);
  EXPECT_EQ(LV->Columns[1]->Width(), 800);
}

// Columns share less than the control's full 1000. Four of 250 or two of 490 would fit into that
// number, yet 3 and 1 come out.
TEST_F(ListViewTest, RecalcSizeFollowsTheDisplayWidth) {
  LV->ClearColumns();
  auto* col = new TTolvexColumn(LV);
  col->SetWidth(250);
  col->Index = LV->Columns.Add(col);
  LV->SetBounds(0, 0, 1000, 400);
  LV->RecalcSize();
  EXPECT_EQ(LV->MultiColumnCount, 3);
  col->SetWidth(490);
  LV->RecalcSize();
  EXPECT_EQ(LV->MultiColumnCount, 1);
}

}  // namespace

namespace {

using namespace lvtest;

TEST_F(ListViewTest, ExpandingKeepsTheSelectionAsItWas) {
  TTolvexItem* plain = AddRow(u"a");
  TTolvexItem* chosen = AddRow(u"b");
  chosen->SetSelected(true);
  for (TTolvexItem* row : {plain, chosen}) {
    row->HeightPrevious = row->Height;
    row->HeightExpanded = 200;
    row->AnimState = asExpanding;
    row->AnimStart = ui::NowDateTime();
  }
  Advance(200);
  LV->UpdateDisplay(false);
  EXPECT_FALSE(plain->Selected());
  ASSERT_TRUE(chosen->Selected());
  // The selection bitmap must be redrawn at the height in mid-expansion, 124 + 76 x 0.75 = 181, or
  // it would not cover the growing row.
  EXPECT_EQ(chosen->Selection->Layer->Bitmap().Height(), 181);
}

}  // namespace

namespace {

using namespace lvtest;

// An empty text must not end the row's deletion early: at 100 of 800 ms the other text is still
// fading, and a row already marked asDeleted would be removed under it.
TEST_F(ListViewTest, RowWithAnEmptyTextFadesOverTheWholeDuration) {
  auto* row = new TTolvexItem;
  row->AddText(u"");
  row->AddText(u"shown");
  LV->InQueue->Add(row);
  LV->ParseInQueue();
  Advance(400);
  LV->UpdateDisplay(false);
  LV->Delete(0);
  Advance(100);
  LV->UpdateDisplay(false);
  EXPECT_EQ(row->AnimState, asDeleting);
  Advance(700);
  LV->UpdateDisplay(false);
  EXPECT_EQ(row->AnimState, asDeleted);
}

}  // namespace

namespace {

using namespace lvtest;

// The frame computes the heights above all rows once; the layers must land where the row geometry
// says, in grids and in compact stacks.
TEST_F(ListViewTest, FramePlacesLayersByTheRowGeometry) {
  LV->ClearColumns();
  auto* col = new TTolvexColumn(LV);
  col->SetWidth(150);
  col->Index = LV->Columns.Add(col);
  const int heights[] = {100, 40, 90, 80, 70, 30, 120};
  for (int h : heights) AddRow(u"r", h);
  LV->RecalcSize();
  ASSERT_EQ(LV->MultiColumnCount, 3);
  for (bool compact : {false, true}) {
    LV->MultiColumnCompact = compact;
    // The slide has to be over before the comparison, because a running one holds the layer to the
    // right of GetX.
    Advance(1000);
    LV->UpdateDisplay(true);
    Advance(1000);
    LV->UpdateDisplay(true);
    for (TTolvexItem* row : LV->Items) {
      TTolvexItemText* t = row->TextItems[0];
      EXPECT_FLOAT_EQ(t->Layer->Y(), t->GetY()) << compact << " " << row->Index;
      EXPECT_FLOAT_EQ(t->Layer->X(), t->GetX()) << compact << " " << row->Index;
    }
  }
  // Row 6 of three columns stands under rows 0 and 3, so their heights of 100 and 80 count, each
  // with its gap of 8, giving 208.
  EXPECT_FLOAT_EQ(LV->Items[6]->TextItems[0]->GetY(), 10 + 2 + 100 + 8 + 80 + 8);  // compact stack
}

}  // namespace
