// Drag and drop: the drag-out threshold and what the drag carries, insert lines, drop positions in
// rows and tiles, reordering by a drop of this view's own rows, and auto-scroll on the test clock.
#include <gtest/gtest.h>

#include "tests/listview/InputTestSupport.hpp"

namespace {

using namespace lvtest;

// Fixture for driving a view's drag and drop in two ways. Some tests send mouse events through the
// form, which run the whole path from press to drop. Others call the Display handlers directly
// with hand-made drag data, which skips the press and the threshold, so those that need a running
// drag set Draging themselves.
class DragTest : public RowsTest {
protected:
  DragTest() {
    LV->DragAndDropOptions().AllowDrag = true;
    LV->DragAndDropOptions().AllowDrop = true;
    LV->RollView().Animate = false;
  }
  // The service switch sits on the current platform services and not in the fixture, so it is
  // turned back on here. Otherwise a test that turned it off could leave later tests without drag
  // and drop.
  ~DragTest() override { fmx::TPlatformServices::Current().SetDragDropServiceAvailable(true); }
  // Builds the same payload as a real drag of a row: the row's container as Source and the row
  // pointer in Data. The pointer is a raw one, so the row has to live until the drop has been
  // handled.
  fmx::TDragObject RowData(TTolvexItem* row) {
    fmx::TDragObject d;
    d.Source = row->Container.get();
    d.Data = row;
    return d;
  }
  void Drop(const fmx::TDragObject& d, float x, float y) { LV->DisplayDragDrop(LV->Display, d, {x, y}); }
  void SelectOnly(std::initializer_list<int> rows) {
    LV->ClearSelection();
    for (int i : rows) LV->Items[i]->SetSelected(true);
  }
  // To be called after the rows are filled in and before a test sets the bar's value, so that the
  // bar has a range to move in.
  void MakeScrollable() {
    LV->CalcItemTotalHeight();
    LV->AdjustScrollBars();
  }
};

TEST_F(DragTest, DragStartsBeyondTheThresholdWithTheFileList) {
  FillNumbered(3);
  int asked = 0;
  LV->OnNeedDragFileList = [&](TFmxObject* s, TFileList& files) {
    EXPECT_EQ(s, LV);
    ++asked;
    files = {u"/tmp/a.txt", u"/tmp/b.txt"};
  };
  ClickRow(1);
  Event(ui::TEventKind::MouseDown, RowX, RowY(1));
  // 5 pixels from the press are not enough to start a drag; the next move, 6 pixels to the side,
  // is.
  Event(ui::TEventKind::MouseMove, RowX, RowY(1) + 5);
  EXPECT_FALSE(LV->Draging);
  EXPECT_FALSE(Form->Dragging());
  Event(ui::TEventKind::MouseMove, RowX + 6, RowY(1));
  EXPECT_TRUE(LV->Draging);
  EXPECT_TRUE(Form->Dragging());  // no parent form set: the drag starts from the control's own form
  EXPECT_EQ(asked, 1);
  fmx::TDragObject seen;
  LV->fmx::TControl::OnDragDrop = [&](TFmxObject*, const fmx::TDragObject& d, fmx::TPointF) { seen = d; };
  // Row 1 dropped in front of row 2 lands where it already was, so the order stays and Items[1] is
  // still the dragged row in the checks below.
  Event(ui::TEventKind::MouseMove, RowX, RowY(2) - 15);  // near the top of row 2
  Event(ui::TEventKind::MouseUp, RowX, RowY(2) - 15);
  EXPECT_FALSE(Form->Dragging());
  EXPECT_FALSE(LV->Draging);
  EXPECT_EQ(seen.Files, (std::vector<String>{u"/tmp/a.txt", u"/tmp/b.txt"}));
  // The pointer form of any_cast gives null when the type differs, so this check stops the test
  // before the cast by value below could throw.
  ASSERT_NE(std::any_cast<TTolvexItem*>(&seen.Data), nullptr);
  EXPECT_EQ(std::any_cast<TTolvexItem*>(seen.Data)->TextItems[0]->Text, u"Row 1");
  EXPECT_EQ(seen.Source, LV->Items[1]->Container.get());
  EXPECT_EQ(LV->InsertLineHorizontal(), nullptr);
}

// Each case repeats a press and a move of at least 20 pixels, far beyond the threshold, so that
// only the condition under test can hold the drag back.
TEST_F(DragTest, NoDragWithoutServiceSelectionOrForm) {
  FillNumbered(2);
  // Nothing selected.
  LV->DisplayMouseDown(LV->Display, fmx::TMouseButton::mbLeft, 0, RowX, 54);
  LV->DisplayMouseMove(LV->Display, ui::sbLeft, RowX, 80);
  EXPECT_FALSE(LV->Draging);
  // No drag service.
  fmx::TPlatformServices::Current().SetDragDropServiceAvailable(false);
  LV->DisplayMouseDown(LV->Display, fmx::TMouseButton::mbLeft, 0, RowX, RowY(0));
  LV->DisplayMouseMove(LV->Display, ui::sbLeft, RowX, RowY(0) + 20);
  EXPECT_FALSE(LV->Draging);
  // Back on before the next case, which would otherwise pass because of the missing service and
  // not because of AllowDrag.
  fmx::TPlatformServices::Current().SetDragDropServiceAvailable(true);
  // Not allowed.
  LV->DragAndDropOptions().AllowDrag = false;
  LV->DisplayMouseDown(LV->Display, fmx::TMouseButton::mbLeft, 0, RowX, RowY(0));
  LV->DisplayMouseMove(LV->Display, ui::sbLeft, RowX, RowY(0) + 20);
  EXPECT_FALSE(LV->Draging);
  // A list view on no form and without parent form starts no drag.
  auto loose = std::make_unique<TTolvex>(nullptr);
  loose->SetBounds(0, 0, 600, 400);
  loose->Realign();
  loose->DragAndDropOptions().AllowDrag = true;
  auto* row = new TTolvexItem;
  row->Height = 40;
  row->AddText(u"x");
  loose->InQueue->Add(row);
  loose->ParseInQueueAll();
  loose->DisplayMouseDown(loose->Display, fmx::TMouseButton::mbLeft, 0, RowX, RowY(0));
  // Proves that the press did select the row, so the refusal below cannot come from an empty
  // selection.
  ASSERT_EQ(loose->Selected(), row);
  loose->DisplayMouseMove(loose->Display, ui::sbLeft, RowX, RowY(0) + 20);
  EXPECT_FALSE(loose->Draging);
}

struct LineCase {
  float DY;  // from the top of row 2
  bool Line;
};

class InsertLine : public DragTest, public ::testing::WithParamInterface<LineCase> {};

// The line and the Move operation go together: where no line is shown, the operation stays None. A
// pointer just above row 2 gives the same line as one just below its top edge, since both mean the
// gap before row 2.
TEST_P(InsertLine, ThresholdBelowTheTopEdge) {
  const LineCase c = GetParam();
  FillNumbered(4);
  TTolvexItem* r = LV->Items[2];
  fmx::TDragOperation op = fmx::TDragOperation::None;
  LV->DisplayDragOver(LV->Display, RowData(LV->Items[0]), {RowX, r->GetY() + c.DY}, op);
  fmx::TImage* line = LV->InsertLineHorizontal();
  EXPECT_EQ(line != nullptr, c.Line) << c.DY;
  EXPECT_EQ(op == fmx::TDragOperation::Move, c.Line);
  if (line) {
    EXPECT_FLOAT_EQ(line->X(), r->GetX());
    EXPECT_FLOAT_EQ(line->Y(), r->GetY());
    EXPECT_EQ(line->Bitmap().Width(), 524);
    EXPECT_EQ(line->Bitmap().Height(), 2);
    EXPECT_EQ(line->Bitmap().Pixel(10, 1), 0xFFFF3333u);
    // The line lies under the pointer during a drag; with hit testing on, it would become the
    // mouse target in place of the display.
    EXPECT_FALSE(line->HitTest);
  }
}

// 15 is the last offset that shows a line and 16 the first that does not; 20 is the middle of a 40
// pixel row.
INSTANTIATE_TEST_SUITE_P(Table, InsertLine,
                         ::testing::Values(LineCase{15, true}, LineCase{16, false}, LineCase{0, true},
                                           LineCase{-15, true} /* row 1's bottom edge */, LineCase{20, false}),
                         [](const auto& info) { return "DY" + testsupport::NumberTestName(info.param.DY); });

// Nine tiles, three to a row, with tile 4 in the centre. Near its left or right edge the position
// is 4 or 5 with a vertical line; near its top or bottom edge it is 4 or 4 + 3 = 7 with a
// horizontal one. The middle gives -1.
TEST_F(DragTest, DropPositionsInAGridOfTiles) {
  LV->ClearColumns();
  auto* col = new TTolvexColumn(LV);
  col->SetWidth(150);
  // A new column has no valid Index of its own, so it takes the position that Add returns.
  col->Index = LV->Columns.Add(col);
  FillNumbered(9);
  LV->DisplayResize(LV->Display);
  ASSERT_EQ(LV->MultiColumnCount, 3);
  TTolvexItem* r4 = LV->Items[4];
  const struct {
    float X, Y;
    int Position;
    TTolvexItemInsertMode Mode;
  } cases[] = {
      {r4->GetX() + 75, r4->GetY() + 40 - 10, 7, siimHorizontal},  // above the bottom edge: the row below
      {r4->GetX() + 75, r4->GetY() + 5, 4, siimHorizontal},
      {r4->GetX() + 5, r4->GetY() + 20, 4, siimVertical},
      {r4->GetX() + 145, r4->GetY() + 20, 5, siimVertical},
      {r4->GetX() + 75, r4->GetY() + 20, -1, siimHorizontal},
  };
  for (const auto& c : cases) {
    TTolvexItemInsertMode mode = siimHorizontal;
    EXPECT_EQ(LV->GetIfPositionIsBefore(int32_t(c.X), int32_t(c.Y), mode), c.Position) << c.X << "," << c.Y;
    // The mode is compared only for a hit; without a position it has no use.
    if (c.Position >= 0) {
      EXPECT_EQ(mode, c.Mode);
    }
  }
  TTolvexItemInsertMode mode = siimVertical;
  // Position 9 equals the number of tiles, so there is no tile to put the line in front of, and it
  // goes to the right edge of tile 8 instead.
  LV->DisplayInsertBefore(9, mode);  // behind the last tile
  ASSERT_NE(LV->InsertLineVertical(), nullptr);
  EXPECT_FLOAT_EQ(LV->InsertLineVertical()->X(), LV->Items[8]->GetX() + 150);
  EXPECT_EQ(LV->InsertLineVertical()->Bitmap().Height(), 40);
  LV->HideInsertLines();
  EXPECT_EQ(LV->InsertLineVertical(), nullptr);
}

struct DropCase {
  const char* Name;
  std::set<int> Selected;
  // Ignored when AtEnd is set.
  int Row;       // drop near the top edge of this row, or
  bool AtEnd;    // near the bottom edge of the last row
  std::vector<String> Order;
};

class DropReorder : public DragTest, public ::testing::WithParamInterface<DropCase> {};

// The selected rows leave their places and go in together, keeping their order. With B and C
// dropped before E, position 4 loses the two rows taken from in front of it, and the block lands
// at 4 - 2 = 2: A D B C E. Dropping onto a row of the block changes no order, yet the selection is
// still cleared and the host's event still fires.
TEST_P(DropReorder, SelectedRowsMoveAsOneBlock) {
  const DropCase& c = GetParam();
  Fill({u"A", u"B", u"C", u"D", u"E"});
  LV->ClearSelection();
  for (int i : c.Selected) LV->Items[i]->SetSelected(true);
  int dropped = 0;
  LV->fmx::TControl::OnDragDrop = [&](TFmxObject* s, const fmx::TDragObject&, fmx::TPointF) {
    EXPECT_EQ(s, LV);
    ++dropped;
  };
  // The set is sorted, so this is the topmost selected row; the others move along although the
  // drag data names only this one.
  TTolvexItem* dragged = LV->Items[*c.Selected.begin()];
  const float y = c.AtEnd ? LV->Items[4]->GetY() + 40 - 5 : LV->Items[c.Row]->GetY() + 5;
  Drop(RowData(dragged), RowX, y);
  EXPECT_EQ(Order(), c.Order) << c.Name;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(LV->Items[i]->Index, i);
  EXPECT_EQ(LV->SelCount(), 0);
  EXPECT_TRUE(LV->ItemRepositionNeeded());
  EXPECT_EQ(dropped, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DropReorder,
    ::testing::Values(DropCase{"before E", {1, 2}, 4, false, {u"A", u"D", u"B", u"C", u"E"}},
                      DropCase{"after the last", {1, 2}, 0, true, {u"A", u"D", u"E", u"B", u"C"}},
                      DropCase{"D before B", {3}, 1, false, {u"A", u"D", u"B", u"C", u"E"}},
                      DropCase{"onto a selected row", {1, 2}, 2, false, {u"A", u"B", u"C", u"D", u"E"}}),
    [](const auto& info) { return testsupport::TestName(info.param.Name); });

// Apart from the middle-of-row case, the drops land 3 pixels below the top of row D, where a row
// of this view would normally be moved, so the position is not what stops them. The event still
// reaches the host each time until AllowDrop is off.
TEST_F(DragTest, DropsThatReorderNothing) {
  Fill({u"A", u"B", u"C", u"D"});
  int dropped = 0;
  LV->fmx::TControl::OnDragDrop = [&](TFmxObject*, const fmx::TDragObject&, fmx::TPointF) { ++dropped; };
  const std::vector<String> order{u"A", u"B", u"C", u"D"};
  LV->Items[1]->SetSelected(true);
  // Files from elsewhere, and a row of another list view, are not rows of this view.
  fmx::TDragObject files;
  files.Files = {u"/tmp/x"};
  Drop(files, RowX, LV->Items[3]->GetY() + 3);
  EXPECT_EQ(Order(), order);
  EXPECT_EQ(dropped, 1);
  // It has the right type in Data, so the type alone must not be enough: the row has to belong to
  // this view.
  auto other = std::make_unique<TTolvexItem>();
  Drop(RowData(other.get()), RowX, LV->Items[3]->GetY() + 3);
  EXPECT_EQ(Order(), order);
  EXPECT_EQ(dropped, 2);
  // The middle of a row.
  Drop(RowData(LV->Items[1]), RowX, LV->Items[3]->GetY() + 20);
  EXPECT_EQ(Order(), order);
  EXPECT_EQ(dropped, 3);
  // The host does everything.
  LV->DragAndDropOptions().CustomProcessing = true;
  Drop(RowData(LV->Items[1]), RowX, LV->Items[3]->GetY() + 3);
  EXPECT_EQ(Order(), order);
  EXPECT_EQ(dropped, 4);
  // Drops not allowed: ignored completely.
  LV->DragAndDropOptions().CustomProcessing = false;
  LV->DragAndDropOptions().AllowDrop = false;
  Drop(RowData(LV->Items[1]), RowX, LV->Items[3]->GetY() + 3);
  EXPECT_EQ(Order(), order);
  EXPECT_EQ(dropped, 4);
  // Only a drop that is carried out as a reorder clears the selection; none of the drops above
  // did.
  EXPECT_TRUE(LV->Items[1]->Selected());
}

TEST_F(DragTest, AutoScrollRollsFivePixelsEveryFifteenMilliseconds) {
  FillNumbered(20);
  MakeScrollable();
  fmx::TScrollBar* bar = LV->ScrollBarVertical;
  bar->SetValue(100);
  ASSERT_EQ(bar->Value(), 100);
  // Set by hand, as no real drag runs here; the moves below hold no button either.
  LV->Draging = true;
  LV->DisplayMouseMove(LV->Display, 0, RowX, 10);  // the top zone
  EXPECT_EQ(LV->ScrollAction(), ssaDown);
  Advance(15);
  EXPECT_EQ(bar->Value(), 95);
  // 19 more steps of 5 pixels take the bar from 95 to exactly 0.
  Advance(15 * 19);
  EXPECT_EQ(bar->Value(), 0);
  Advance(150);
  EXPECT_EQ(bar->Value(), 0);  // stops at the top
  LV->DisplayMouseMove(LV->Display, 0, RowX, 200);  // the middle: no scrolling
  EXPECT_EQ(LV->ScrollAction(), ssaNone);
  // The value is the start of the visible page, so the furthest it can go is one page short of
  // Max.
  const double limit = bar->Max() - bar->ViewportSize();
  LV->DisplayMouseMove(LV->Display, 0, RowX, LV->Display->Height() - 10);
  EXPECT_EQ(LV->ScrollAction(), ssaUp);
  // Two steps of 15 ms, so 0 + 2 * 5 = 10.
  Advance(30);
  EXPECT_EQ(bar->Value(), 10);
  Advance(15 * 200);
  EXPECT_EQ(bar->Value(), limit);  // the last page
  // The release comes at Y 10, inside the top zone, and still has to end the scrolling and not
  // start it the other way.
  LV->DisplayMouseUp(LV->Display, fmx::TMouseButton::mbLeft, 0, RowX, 10);
  EXPECT_EQ(LV->ScrollAction(), ssaNone);
  EXPECT_FALSE(LV->Draging);
  const double at = bar->Value();
  Advance(150);
  EXPECT_EQ(bar->Value(), at);
}

TEST_F(DragTest, ADragFromElsewhereDoesNotScrollAndTheEndCleansUp) {
  FillNumbered(20);
  MakeScrollable();
  fmx::TScrollBar* bar = LV->ScrollBarVertical;
  bar->SetValue(100);
  fmx::TDragOperation op = fmx::TDragOperation::None;
  LV->DisplayDragOver(LV->Display, fmx::TDragObject{}, {RowX, 10}, op);
  // Time for ten steps; had the scroll started, the bar would stand at 50.
  Advance(150);
  EXPECT_EQ(bar->Value(), 100);
  // The drag of this view: the drag-over moves the pointer into the top zone.
  LV->Draging = true;
  LV->DisplayDragOver(LV->Display, RowData(LV->Items[3]), {RowX, LV->Items[3]->GetY() + 2}, op);
  ASSERT_NE(LV->InsertLineHorizontal(), nullptr);
  LV->DisplayDragOver(LV->Display, RowData(LV->Items[3]), {RowX, 10}, op);
  Advance(15);
  EXPECT_EQ(bar->Value(), 95);
  EXPECT_EQ(LV->InsertLineHorizontal(), nullptr);  // a scroll step hides the lines
  int ended = 0;
  LV->fmx::TControl::OnDragEnd = [&](TFmxObject* s) {
    EXPECT_EQ(s, LV);
    ++ended;
  };
  LV->DisplayDragEnd(LV->Display);
  EXPECT_EQ(ended, 1);
  EXPECT_FALSE(LV->Draging);
  EXPECT_EQ(LV->ScrollAction(), ssaNone);
  Advance(150);
  EXPECT_EQ(bar->Value(), 95);
}

// The whole path through the form: select, press, pass the threshold, hover and release. B goes in
// front of E at position 4, less one for its own old place above it: 4 - 1 = 3, which gives A C D
// B E.
TEST_F(DragTest, ReorderByDraggingThroughTheForm) {
  Fill({u"A", u"B", u"C", u"D", u"E"});
  ClickRow(1);
  Event(ui::TEventKind::MouseDown, RowX, RowY(1));
  Event(ui::TEventKind::MouseMove, RowX, RowY(1) + 10);
  ASSERT_TRUE(Form->Dragging());
  const float y = LV->Items[4]->GetY() + 4;
  Event(ui::TEventKind::MouseMove, RowX, y);
  EXPECT_NE(LV->InsertLineHorizontal(), nullptr);
  Event(ui::TEventKind::MouseUp, RowX, y);
  EXPECT_EQ(Order(), (std::vector<String>{u"A", u"C", u"D", u"B", u"E"}));
  EXPECT_FALSE(LV->Draging);
  EXPECT_EQ(LV->InsertLineHorizontal(), nullptr);
  // About a second of frames (60 * 16 = 960 ms) runs after the drop, to show that redrawing leaves
  // the new indexes alone.
  for (int i = 0; i < 60; ++i) {
    Advance(16);
    LV->UpdateDisplay(false);
  }
  for (int i = 0; i < 5; ++i) EXPECT_EQ(LV->Items[i]->Index, i);
}

TEST_F(DragTest, DrawItemRendersTheRowsTexts) {
  Fill({u"Drawn"});
  fmx::TBitmap b;
  // A false result does not mean that nothing was drawn: the bitmap gets the row's size and its
  // texts.
  EXPECT_FALSE(LV->DrawItem(0, b));
  EXPECT_EQ(b.Width(), 524);
  EXPECT_EQ(b.Height(), 40);
  int opaque = 0;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) opaque += (b.Pixel(x, y) >> 24) != 0;
  // Some pixels must be drawn but fewer than half (10480 of 20960); a filled background would go
  // over that limit.
  EXPECT_GT(opaque, 0);
  EXPECT_LT(opaque, 524 * 40 / 2);  // the selection and container are not drawn
  fmx::TBitmap untouched;
  // There is only row 0, so index 3 is out of range and the bitmap must stay empty.
  LV->DrawItem(3, untouched);
  EXPECT_TRUE(untouched.IsEmpty());
}

}  // namespace
