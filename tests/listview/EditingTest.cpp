// In-place editing: opening the editors where the pointer is, Enter, Escape, the veto, the loss of
// focus, and hiding by scrolling, clearing and deleting (an edit is applied at most once).
#include <gtest/gtest.h>

#include "tests/listview/InputTestSupport.hpp"

namespace {

using namespace lvtest;

// One entry for each OnItemEdit call, vetoed ones included, so the size of Edits tells how often
// an edit was offered for applying.
struct EditRecord {
  TTolvexItem* Item;
  String Previous, New;
};

class EditTest : public RowsTest {
protected:
  // Rows from FillNumbered have texts that do not allow editing, so the flag is switched on here;
  // without it a middle click opens nothing.
  void FillEditable(int n) {
    FillNumbered(n);
    for (auto* row : LV->Items) row->TextItems[0]->AllowEdit = true;
    LV->OnItemEdit = [this](TFmxObject* s, TTolvexItem* item, TTolvexItemText* text, const String& prev,
                            const String& now, bool& allow) {
      EXPECT_EQ(s, LV);
      EXPECT_EQ(text->Row(), item);
      Edits.push_back({item, prev, now});
      // The member is read at the time of the event, so a test may set Allow after this call and
      // still veto.
      allow = Allow;
    };
  }
  void MiddleClickRow(int i) { ClickRow(i, 0, ui::TMouseButtonId::Middle); }
  std::vector<EditRecord> Edits;
  bool Allow = true;
};

TEST_F(EditTest, EnterAppliesOnceAndFocusLeavingAfterwardsAppliesNothing) {
  FillEditable(3);
  MiddleClickRow(1);
  ASSERT_TRUE(LV->IsEditing());
  ASSERT_NE(LV->CaptionEdit, nullptr);
  EXPECT_TRUE(LV->CaptionEdit->IsFocused());
  EXPECT_EQ(LV->CaptionEdit->Text(), u"Row 1");
  // The whole of "Row 1" (5 units) is selected on opening, which is why the typing below replaces
  // the old text instead of adding to it.
  EXPECT_EQ(LV->CaptionEdit->SelLength(), 5);
  EXPECT_EQ(LV->EditItem, LV->Items[1]);
  Type(u"Renamed");
  Key(fmx::vk::Return);
  ASSERT_EQ(Edits.size(), 1u);
  EXPECT_EQ(Edits[0].Item, LV->Items[1]);
  EXPECT_EQ(Edits[0].Previous, u"Row 1");
  EXPECT_EQ(Edits[0].New, u"Renamed");
  EXPECT_EQ(LV->Items[1]->TextItems[0]->Text, u"Renamed");
  EXPECT_NE(LV->Items[1]->TextItems[0]->Layer, nullptr);  // drawn again
  EXPECT_FALSE(LV->IsEditing());
  EXPECT_EQ(LV->EditItem, nullptr);
  EXPECT_TRUE(LV->ScrollBarVertical->IsFocused());
  // Three more changes of focus after the edit has ended: a click on another row, then into the
  // closed editor and out again. The editor object outlives the edit, so leaving it must not apply
  // the text a second time.
  ClickRow(2);
  LV->CaptionEdit->SetFocus();
  LV->SetFocus();
  EXPECT_EQ(Edits.size(), 1u);
}

// A middle click on a row the view shows only in part scrolls it into view and opens the editor
// over it; the frames that follow leave the editor open where the text is, and Enter applies it.
TEST_F(EditTest, EditingAPartlyVisibleRowKeepsTheEditorOpen) {
  FillEditable(20);
  const float bottom = LV->Display->Height();
  // The lowest row the view shows, and a point of it inside the view.
  float y = bottom - 2;
  while (y > 0 && !LV->ItemAtPos(RowX, y)) --y;
  // The loop above steps up pixel by pixel because a point in the spacing between two rows gives
  // no item.
  TTolvexItem* row = LV->ItemAtPos(RowX, y);
  ASSERT_NE(row, nullptr);
  // A precondition: if the lowest row fitted exactly, no scrolling would be needed and the test
  // would prove nothing.
  ASSERT_GT(row->GetY() + float(row->Height), bottom);  // cut off by the view's bottom
  const int partly = row->Index;
  ClickAt(RowX, y, 0, ui::TMouseButtonId::Middle);
  ASSERT_TRUE(LV->IsEditing());
  ASSERT_EQ(LV->EditItem, LV->Items[partly]);
  // Twenty frames of 50 ms give the scroll one second to play out. The check runs in each frame,
  // so a failure names the frame in which the editor closed.
  for (int i = 0; i < 20; ++i) {
    Advance(50);
    LV->UpdateDisplay(false);
    ASSERT_TRUE(LV->IsEditing()) << i;
  }
  TTolvexItemText* text = LV->Items[partly]->TextItems[0];
  // The text's top plus the full row height now lies within the view, so the row has moved up from
  // its cut-off place.
  EXPECT_LE(text->GetY() + float(LV->Items[partly]->Height), LV->Display->Height());
  EXPECT_FLOAT_EQ(LV->CaptionEdit->Position().Y, text->GetY() - 1);
  Type(u"seen");
  Key(fmx::vk::Return);
  ASSERT_EQ(Edits.size(), 1u);
  EXPECT_EQ(text->Text, u"seen");
}

TEST_F(EditTest, VetoKeepsTheOldTextAndCloses) {
  FillEditable(2);
  Allow = false;
  MiddleClickRow(0);
  Type(u"X");
  Key(fmx::vk::Return);
  // A veto comes after the event, so the event is still counted once and carries the new text;
  // only the row's text stays as it was.
  ASSERT_EQ(Edits.size(), 1u);
  EXPECT_EQ(Edits[0].New, u"X");
  EXPECT_EQ(LV->Items[0]->TextItems[0]->Text, u"Row 0");
  EXPECT_FALSE(LV->IsEditing());
}

TEST_F(EditTest, EscapeCancelsWithoutEvent) {
  FillEditable(2);
  MiddleClickRow(0);
  Type(u"X");
  Key(fmx::vk::Escape);
  EXPECT_TRUE(Edits.empty());
  EXPECT_EQ(LV->Items[0]->TextItems[0]->Text, u"Row 0");
  EXPECT_FALSE(LV->IsEditing());
  EXPECT_TRUE(LV->ScrollBarVertical->IsFocused());
  // This click moves the focus once more, which must not bring the cancelled text back.
  ClickRow(1);
  EXPECT_TRUE(Edits.empty());
}

TEST_F(EditTest, LeavingTheEditorAppliesOnce) {
  FillEditable(3);
  MiddleClickRow(0);
  Type(u"Left");
  ClickRow(2);  // the press focuses the view: the editor loses the focus
  ASSERT_EQ(Edits.size(), 1u);
  EXPECT_EQ(LV->Items[0]->TextItems[0]->Text, u"Left");
  EXPECT_FALSE(LV->IsEditing());
  // The editor is closed by now, so neither Enter nor another click may apply the text again.
  Key(fmx::vk::Return);
  ClickRow(1);
  EXPECT_EQ(Edits.size(), 1u);
}

TEST_F(EditTest, ScrollingHidesWithoutApplyingAndKeepsTheSubItem) {
  FillEditable(20);
  // No frames are run after the scroll value is set below, so the roll must not be animated.
  LV->RollView().Animate = false;
  MiddleClickRow(0);
  Type(u"Scrolled");
  TTolvexItemText* edited = LV->EditTolvexItemText;
  ASSERT_NE(edited, nullptr);
  // The scroll range has to cover all 20 rows before the value is set; the ASSERT_GT below catches
  // a value held at 0, with which nothing would have scrolled.
  LV->CalcItemTotalHeight();
  LV->AdjustScrollBars();
  LV->ScrollBarVertical->SetValue(60);
  ASSERT_GT(LV->ScrollBarVertical->Value(), 0);
  EXPECT_FALSE(LV->IsEditing());
  // Hiding by scrolling keeps the reference to the edited text, unlike clearing and deleting,
  // which reset it to null.
  EXPECT_EQ(LV->EditTolvexItemText, edited);
  LV->SetFocus();
  LV->ApplyEdits();  // nothing is shown: nothing to apply
  EXPECT_TRUE(Edits.empty());
  EXPECT_EQ(LV->Items[0]->TextItems[0]->Text, u"Row 0");
}

TEST_F(EditTest, ClearingOrDeletingWhileEditingAppliesNothing) {
  for (bool clear : {true, false}) {
    FillEditable(3);
    Edits.clear();
    // Without the animation the row goes within the Delete call itself, so the checks can follow
    // without running frames.
    LV->AnimationOptions().DeleteAnimation = false;
    MiddleClickRow(1);
    Type(u"Gone");
    if (clear) LV->Clear(false);
    else LV->Delete(1);
    EXPECT_FALSE(LV->IsEditing());
    EXPECT_EQ(LV->EditItem, nullptr);
    EXPECT_EQ(LV->EditTolvexItemText, nullptr);
    // Both ways of applying are tried, the move of the focus and the direct call; neither may
    // reach a row that has gone.
    LV->SetFocus();
    LV->ApplyEdits();
    EXPECT_TRUE(Edits.empty()) << clear;
    LV->Clear(false);
  }
}

TEST_F(EditTest, EditOfTheFirstTextIgnoresItsAllowEdit) {
  FillNumbered(2);
  ASSERT_FALSE(LV->Items[1]->TextItems[0]->AllowEdit);
  LV->Edit(1, -1, -1);
  EXPECT_TRUE(LV->IsEditing());
  EXPECT_EQ(LV->EditTolvexItemText, LV->Items[1]->TextItems[0]);
  EXPECT_THROW(LV->Edit(5, -1, -1), rtl::EListError);
  LV->CancelEdit();
  // A middle click edits only what allows it.
  ClickRow(0, 0, ui::TMouseButtonId::Middle);
  EXPECT_FALSE(LV->IsEditing());
  // The reverse case: the text allows editing but the list does not, and the list's flag wins.
  LV->AllowEdit = false;
  LV->Items[0]->TextItems[0]->AllowEdit = true;
  ClickRow(0, 0, ui::TMouseButtonId::Middle);
  EXPECT_FALSE(LV->IsEditing());
}

TEST_F(EditTest, RowWithOnlyAMultiLineTextOpensNoEditor) {
  auto* row = new TTolvexItem;
  row->Height = 40;
  row->AddTextMultiLine(u"a\r\nb")->AllowEdit = true;
  LV->InQueue->Add(row);
  LV->ParseInQueueAll();
  ClickRow(0, 0, ui::TMouseButtonId::Middle);
  EXPECT_FALSE(LV->IsEditing());
  // A null pointer here means that the memo was not even created, not merely that it is hidden.
  EXPECT_EQ(LV->MultiLineEditMemo, nullptr);
}

struct PlaceCase {
  TTolvexTextAlign Align;
  int32_t Column;
  float Width, XOffset;
  fmx::TTextAlign TextAlign;
};

class EditPlacement : public EditTest, public ::testing::WithParamInterface<PlaceCase> {};

// Columns 124 and 400, padding 2.
TEST_P(EditPlacement, ByAlignment) {
  const PlaceCase c = GetParam();
  auto* row = new TTolvexItem;
  row->Height = 40;
  TTolvexItemText* t = row->AddText(u"Text");
  t->Align = c.Align;
  t->ColumnIndex = c.Column;
  LV->InQueue->Add(row);
  LV->ParseInQueueAll();
  // The row has to be laid out and drawn first, because the height check below reads the text's
  // Layer.
  Advance(1000);
  LV->UpdateDisplay(true);
  LV->Edit(0, -1, -1);
  fmx::TEdit* e = LV->CaptionEdit;
  ASSERT_TRUE(e && e->Visible());
  EXPECT_FLOAT_EQ(e->Width(), c.Width);
  EXPECT_FLOAT_EQ(e->X(), row->GetX() + c.XOffset);
  EXPECT_FLOAT_EQ(e->Y(), t->GetY() - 1);
  EXPECT_FLOAT_EQ(e->Height(), t->Layer->Height() * 1.3f);
  EXPECT_EQ(e->TextAlign, c.TextAlign);
  EXPECT_FLOAT_EQ(e->Font.Size, t->Font.Size);
}

// The case as a part of its test's name.
static std::string PlaceCaseName(const ::testing::TestParamInfo<PlaceCase>& info) {
  // Indexed by the numeric value of Align, so the order must follow the enum, and a new alignment
  // needs its name here.
  const char* aligns[] = {"ColumnLeft", "ColumnRight",      "ColumnCenter",     "SpanToLeft",
                          "SpanToLeftCenter", "SpanToRight", "SpanToRightCenter"};
  return std::string(aligns[info.param.Align]) + "_Column" + std::to_string(info.param.Column);
}

// The editor fills its column less the padding on both sides: column 1 gives 400 - 2 * 2 = 396
// wide at 124 + 2 = 126, column 0 gives 124 - 4 = 120 at 2. The two spans start in the outermost
// column of their direction, so they cover just that one column.
INSTANTIATE_TEST_SUITE_P(Table, EditPlacement,
                         ::testing::Values(PlaceCase{taSpanToRight, 1, 396, 126, fmx::TTextAlign::Leading},
                                           PlaceCase{taColumnLeft, 0, 120, 2, fmx::TTextAlign::Leading},
                                           PlaceCase{taColumnRight, 1, 396, 126, fmx::TTextAlign::Trailing},
                                           PlaceCase{taSpanToLeft, 0, 120, 2, fmx::TTextAlign::Trailing},
                                           PlaceCase{taColumnCenter, 1, 396, 126, fmx::TTextAlign::Center}), PlaceCaseName);

TEST_F(EditTest, MemoEditsTheMultiLineTextOfTheColumn) {
  auto* row = new TTolvexItem;
  row->Height = 60;
  row->AddText(u"Caption");
  TTolvexItemTextMultiLine* m = row->AddTextMultiLine(u"a\r\nb");
  m->AllowEdit = true;
  m->ColumnIndex = 1;
  m->Position.Y = 10;
  LV->InQueue->Add(row);
  LV->ParseInQueueAll();
  Advance(1000);
  LV->UpdateDisplay(true);
  int applied = 0, changes = 0;
  // The handler leaves the last argument alone and the edit is still applied, so an edit is
  // allowed unless the host refuses it.
  LV->OnItemEditMultiLine = [&](TFmxObject*, TTolvexItem* item, TTolvexItemTextMultiLine* t, const String& prev,
                                const String& now, bool&) {
    EXPECT_EQ(item, row);
    EXPECT_EQ(t, m);
    EXPECT_EQ(prev, u"a\r\nb");
    EXPECT_EQ(now, u"x\r\ny");
    ++applied;
  };
  LV->OnItemEditMultiLineChange = [&](TFmxObject*, TTolvexItem*, TTolvexItemTextMultiLine*, fmx::TMemo*) { ++changes; };
  const float x = row->GetX() + 124 + 50, y = row->GetY() + 50;  // column 1, below the text
  ClickAt(x, y, 0, ui::TMouseButtonId::Middle);
  ASSERT_TRUE(LV->IsEditing());
  fmx::TMemo* memo = LV->MultiLineEditMemo;
  EXPECT_EQ(memo->Text(), u"a\r\nb");
  // The memo reaches from the text's top to the row's bottom less the padding: 60 - 10 - 2 = 48.
  EXPECT_FLOAT_EQ(memo->Height(), 60 - 10 - 2);
  Key(fmx::vk::Escape);
  EXPECT_FALSE(LV->IsEditing());
  EXPECT_EQ(applied, 0);
  ClickAt(x, y, 0, ui::TMouseButtonId::Middle);
  memo->SetText(u"x\r\ny");
  // Both openings came after the handler was set, so a count of 1 shows that filling the memo on
  // opening raises no change event, while SetText does.
  EXPECT_EQ(changes, 1);
  Key(fmx::vk::Return);  // a line break in the memo, not the end of the edit
  EXPECT_TRUE(LV->IsEditing());
  // Enter has altered the memo's text, so it is set again to what the handler expects.
  memo->SetText(u"x\r\ny");
  LV->SetFocus();
  EXPECT_EQ(applied, 1);
  ASSERT_EQ(m->Text.Count(), 2);
  EXPECT_EQ(m->Text[0], u"x");
  EXPECT_EQ(m->Text[1], u"y");
  EXPECT_FALSE(LV->IsEditing());
  // The memo is kept after the edit, so entering and leaving it again must not apply anything.
  LV->MultiLineEditMemo->SetFocus();
  LV->SetFocus();
  EXPECT_EQ(applied, 1);
}

TEST_F(EditTest, EditorsUseTheirOwnTextSettings) {
  FillEditable(1);
  LV->Edit(0, -1, -1);
  EXPECT_EQ(LV->CaptionEdit->StyledSettings(), 0u);
  int changes = 0;
  LV->OnItemEditChange = [&](TFmxObject*, TTolvexItem* item, TTolvexItemText*, fmx::TEdit* e) {
    EXPECT_EQ(item, LV->Items[0]);
    EXPECT_EQ(e, LV->CaptionEdit);
    ++changes;
  };
  LV->Edit(0, -1, -1);
  Type(u"ab");
  // One event for each of the two typed characters; opening the editor again with the handler set
  // adds none.
  EXPECT_EQ(changes, 2);
}

}  // namespace
