#include <stdexcept>
#include <string>
#include <vector>

#include "platform/rtl/SysUtils.hpp"
#include "tests/vcl/VclListViewSupport.hpp"

namespace {

using namespace vcltest;
using vcl::TMouseButton;

class VclInput : public VclListViewTest {
protected:
  void Click(int index, vcl::TShiftState shift = 0, TMouseButton button = TMouseButton::mbLeft) {
    TTolvexItem* item = LV->Items[size_t(index)];
    LV->DisplayMouseDown(LV->Display, button, shift, item->GetX() + 5, item->GetY() + 5);
    LV->DisplayMouseUp(LV->Display, button, shift, item->GetX() + 5, item->GetY() + 5);
  }
  std::vector<int> SelectedIndexes() const {
    std::vector<int> out;
    for (TTolvexItem* item : LV->Items)
      if (item->Selected()) out.push_back(item->Index);
    return out;
  }
  void Key(uint16_t key, vcl::TShiftState shift = 0) { LV->DisplayKeyDown(LV->ScrollBarVertical, key, shift); }
  void Type(const std::u16string& text) {
    for (char16_t ch : text) LV->ScrollBarVertical->KeyPress(ch);
  }
};

// Without the delete animation, Clear(true) ends the same whether a host's event watches each item
// go (they then go one by one) or not (they go together): every item freed once, nothing selected
// or hot, the view back at the top, and the list ready for new items.
TEST_F(VclInput, ClearWithoutDeleteAnimationEndsTheSameWatchedOrNot) {
  for (const bool watched : {true, false}) {
    SCOPED_TRACE(watched ? "watched" : "not watched");
    constexpr int kItems = 40;
    AddRows(kItems);
    gFreed = 0;
    LV->AnimationOptions().DeleteAnimation = false;
    int finished = 0;
    if (watched) LV->OnItemsDeleteFinished = [&](TObject*) { ++finished; };
    Click(1);
    Click(3, vcl::ssCtrl);
    ASSERT_EQ(LV->SelCount(), 2);
    LV->ScrollBarVertical->SetPosition(300);
    Frame(5000);
    ASSERT_GT(LV->TopPosition, 0);
    LV->Clear(true);
    EXPECT_EQ(gFreed, kItems);
    EXPECT_EQ(finished, watched ? kItems : 0);
    EXPECT_TRUE(LV->Items.empty());
    EXPECT_EQ(LV->SelCount(), 0);
    EXPECT_EQ(LV->Selected(), nullptr);
    EXPECT_EQ(LV->HotItem, nullptr);
    EXPECT_EQ(LV->TopPosition, 0);
    EXPECT_EQ(LV->ScrollBarVertical->Position(), 0);
    LV->OnItemsDeleteFinished = nullptr;
    AddRows(2);
    Click(1);
    EXPECT_EQ(SelectedIndexes(), std::vector<int>({1}));
    LV->Clear(false);
  }
}

TEST_F(VclInput, ShiftCtrlAndPlainClicks) {
  AddRows();
  Click(3);
  EXPECT_EQ(SelectedIndexes(), std::vector<int>({3}));
  Click(7, vcl::ssShift);
  EXPECT_EQ(SelectedIndexes(), std::vector<int>({3, 4, 5, 6, 7}));
  EXPECT_EQ(LV->Selected(), LV->Items[7]);
  // Shift towards the anchor from the other side: the anchor itself is not touched.
  Click(1, vcl::ssShift);
  EXPECT_EQ(SelectedIndexes(), std::vector<int>({1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(LV->Selected(), LV->Items[1]);
  Click(5, vcl::ssCtrl);
  EXPECT_FALSE(LV->Items[5]->Selected());
  EXPECT_EQ(LV->SelCount(), 6);
  // Deselecting drops the anchor: the next Shift-click starts afresh.
  Click(8, vcl::ssShift);
  EXPECT_EQ(SelectedIndexes(), std::vector<int>({8}));
  Click(2);
  EXPECT_EQ(SelectedIndexes(), std::vector<int>({2}));
  LV->AllowMultiSelect = false;
  Click(4, vcl::ssCtrl);
  EXPECT_EQ(SelectedIndexes(), std::vector<int>({4}));
  // Clicking empty space clears.
  LV->DisplayMouseDown(LV->Display, TMouseButton::mbLeft, 0, 5, LV->Display->Height() - 2);
  EXPECT_TRUE(SelectedIndexes().empty());
}

TEST_F(VclInput, MouseDownAfterDoubleClickIsSwallowed) {
  AddRows();
  Click(2);
  int doubles = 0;
  LV->OnDblClick = [&](TObject*) { ++doubles; };
  LV->DisplayDblClick(LV->Display);
  EXPECT_EQ(doubles, 1);
  Click(6);
  EXPECT_EQ(SelectedIndexes(), std::vector<int>({2}));
  Click(6);
  EXPECT_EQ(SelectedIndexes(), std::vector<int>({6}));
}

TEST_F(VclInput, CursorKeysInRowsOfTiles) {
  const struct {
    int FormWidth;
    int Start;
    uint16_t Key;
    int Expected;
  } cases[] = {
      {1620, 3, 37, 3}, {1620, 3, 39, 4}, {1620, 5, 39, 5}, {1620, 4, 38, 1}, {1620, 4, 40, 7}, {1620, 8, 40, 8},
      {1620, 0, 38, 0}, {1000, 3, 37, 3}, {1000, 3, 39, 3}, {1000, 3, 40, 4}, {1000, 3, 38, 2}, {1000, 3, 36, 0},
      {1000, 3, 35, 9},
  };
  AddRows();
  for (const auto& c : cases) {
    ResizeForm(c.FormWidth, 600);
    LV->SetSelected(LV->Items[size_t(c.Start)]);
    uint16_t key = c.Key;
    LV->DisplayKeyDown(LV->ScrollBarVertical, key, 0);
    EXPECT_EQ(key, 0);
    ASSERT_NE(LV->Selected(), nullptr);
    EXPECT_EQ(LV->Selected()->Index, c.Expected) << c.FormWidth << " " << c.Start << " " << c.Key;
    EXPECT_EQ(SelectedIndexes(), std::vector<int>({c.Expected}));
  }
}

TEST_F(VclInput, CtrlASelectsAllOnlyWithMultiSelect) {
  AddRows(4);
  Key(65, vcl::ssCtrl);
  EXPECT_EQ(LV->SelCount(), 4);
  LV->ClearSelection();
  LV->AllowMultiSelect = false;
  uint16_t key = 65;
  LV->DisplayKeyDown(LV->ScrollBarVertical, key, vcl::ssCtrl);
  EXPECT_EQ(key, 65);  // falls through to type-to-find, which waits for a typed character
  EXPECT_EQ(LV->SelCount(), 0);
}

TEST_F(VclInput, TypeToFindUsesTypedCharacters) {
  AddRows(3);
  LV->Items[0]->TextItems[0]->Text = u"abc";
  LV->Items[1]->TextItems[0]->Text = u"Abd";
  LV->Items[2]->TextItems[0]->Text = u"ABX";
  auto* bare = new TCountedItem;  // a row without texts never matches
  bare->Height = 40;
  LV->InQueue->Add(bare);
  LV->ParseInQueueAll();
  LV->SetSelected(LV->Items[1]);
  Type(u"ab");
  ASSERT_NE(LV->Selected(), nullptr);
  // "a" searches from the next row (2), "ab" extends the same search from there.
  EXPECT_EQ(LV->Selected()->Index, 2);
  Type(u"d");  // "abd": from the selected row on, then from the start
  EXPECT_EQ(LV->Selected()->Index, 1);
  Clock.Advance(2000);
  EXPECT_TRUE(LV->JumpToItemString().empty());
  Type(u"x");
  EXPECT_EQ(LV->Selected()->Index, 1);  // nothing begins with "x"
  // A key code that produces no character (numpad 1 is 97) is not a letter.
  Clock.Advance(2000);
  LV->SetSelected(LV->Items[2]);
  Key(97);
  EXPECT_EQ(LV->Selected()->Index, 2);
  EXPECT_TRUE(LV->JumpToItemString().empty());
  // Control characters are ignored.
  Type(u"\x1b");
  EXPECT_TRUE(LV->JumpToItemString().empty());
}

TEST_F(VclInput, HintShowsAndHidesOnTheClock) {
  AddRows(3);
  std::vector<std::pair<TTolvexItem*, bool>> calls;
  LV->OnItemHint = [&](TObject*, TTolvexItem* item, bool show) { calls.push_back({item, show}); };
  TTolvexItem* item = LV->Items[1];
  LV->DisplayMouseMove(LV->Display, 0, item->GetX() + 5, item->GetY() + 5);
  EXPECT_EQ(LV->HotItem, item);
  Clock.Advance(999);
  ASSERT_TRUE(calls.empty() || !calls.back().second);
  Clock.Advance(1);
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), std::make_pair(item, true));
  Clock.Advance(10000);
  EXPECT_EQ(calls.back(), std::make_pair(static_cast<TTolvexItem*>(nullptr), false));
  EXPECT_EQ(LV->HintItem(), nullptr);
}

TEST_F(VclInput, HeaderResizeWhileScrolledHorizontally) {
  LV->ColumnHeader().SetVisible(true);
  AddRows(2);
  ResizeForm(400, 600);  // narrower than the columns: the view can scroll sideways
  Frame(100);
  ASSERT_GT(LV->GetColumnHeaderHeight(), 0);
  LV->ScrollBarHorizontal->SetPosition(30);
  ASSERT_EQ(LV->LeftPosition, 30);
  TTolvexColumn* column = LV->Columns[1];
  const int before = column->Width();
  const int edge = LV->GetColumnHeaderPositionX(column) + LV->MarginHorizontal - LV->LeftPosition + before;
  LV->DisplayMouseMove(LV->Display, 0, edge, 3);
  ASSERT_EQ(LV->HotColumnHeader(), column);
  ASSERT_TRUE(LV->ResizingColumns);
  EXPECT_EQ(LV->Display->Cursor, vcl::TCursor::crHSplit);
  LV->DisplayMouseDown(LV->Display, TMouseButton::mbLeft, 0, edge, 3);
  LV->DisplayMouseMove(LV->Display, vcl::ssLeft, edge + 20, 3);
  EXPECT_EQ(column->Width(), before + 20);
  // At or below the minimum nothing is applied.
  const int left = edge - before;
  LV->DisplayMouseMove(LV->Display, vcl::ssLeft, left + column->MinWidth(), 3);
  EXPECT_EQ(column->Width(), before + 20);
  LV->DisplayMouseUp(LV->Display, TMouseButton::mbLeft, 0, edge + 20, 3);
  EXPECT_FALSE(LV->ResizingColumns);
  // A press inside a header clicks it and leaves the selection alone.
  TTolvexColumn* clicked = nullptr;
  LV->OnColumnClick = [&](TObject*, TTolvexColumn* c) { clicked = c; };
  LV->SetSelected(LV->Items[0]);
  LV->DisplayMouseMove(LV->Display, 0, left + 10, 3);
  EXPECT_FALSE(LV->ResizingColumns);
  EXPECT_EQ(LV->Display->Cursor, vcl::TCursor::crDefault);
  LV->DisplayMouseDown(LV->Display, TMouseButton::mbLeft, 0, left + 10, 3);
  LV->DisplayMouseUp(LV->Display, TMouseButton::mbLeft, 0, left + 10, 3);
  EXPECT_EQ(clicked, column);
  EXPECT_EQ(LV->Selected(), LV->Items[0]);
  // Without AllowReSize no header becomes hot.
  LV->ColumnHeader().AllowReSize = false;
  LV->DisplayMouseMove(LV->Display, 0, left + 10, 3);
  EXPECT_EQ(LV->HotColumnHeader(), nullptr);
}

TEST_F(VclInput, EditingAppliesCancelsAndSurvivesClear) {
  AddRows(3);
  std::vector<std::pair<std::u16string, std::u16string>> edits;
  bool allow = true;
  LV->OnItemEdit = [&](TObject*, TTolvexItem*, TTolvexItemText*, const String& before, const String& after, bool& a) {
    edits.push_back({before, after});
    a = allow;
  };
  // Escape hides without an edit.
  LV->Edit(1, -1, -1);
  ASSERT_TRUE(LV->IsEditing());
  uint16_t esc = 27;
  LV->CaptionEdit->KeyDown(esc, 0);
  EXPECT_FALSE(LV->IsEditing());
  EXPECT_TRUE(edits.empty());
  // Enter applies.
  LV->Edit(1, -1, -1);
  LV->CaptionEdit->SetText(u"renamed");
  uint16_t enter = 13;
  LV->CaptionEdit->KeyDown(enter, 0);
  ASSERT_EQ(edits.size(), 1u);
  EXPECT_EQ(edits[0].first, u"r1");
  EXPECT_EQ(LV->Items[1]->TextItems[0]->Text, u"renamed");
  EXPECT_EQ(LV->EditItem, nullptr);
  // A refused edit keeps the text and still hides the editor.
  allow = false;
  LV->Edit(1, -1, -1);
  LV->CaptionEdit->SetText(u"refused");
  LV->ApplyEdit();
  EXPECT_EQ(LV->Items[1]->TextItems[0]->Text, u"renamed");
  EXPECT_FALSE(LV->IsEditing());
  // Clearing and scrolling drop the edit without applying it to the rows that go.
  allow = true;
  LV->Edit(2, -1, -1);
  LV->CaptionEdit->SetText(u"lost");
  LV->Clear(false);
  EXPECT_FALSE(LV->IsEditing());
  LV->ApplyEdit();
  EXPECT_EQ(edits.size(), 2u);
  AddRows(3);
  LV->Edit(0, -1, -1);
  LV->CaptionEdit->SetText(u"scrolled");
  LV->ScrollBarVerticalChange(LV->ScrollBarVertical);
  EXPECT_FALSE(LV->IsEditing());
  EXPECT_EQ(edits.size(), 2u);
  EXPECT_EQ(LV->Items[0]->TextItems[0]->Text, u"r0");
  LV->Clear(false);
  // A middle click on a row without an editable text starts no edit.
  AddRows(2);
  Click(0, 0, TMouseButton::mbMiddle);
  EXPECT_FALSE(LV->IsEditing());
  TTolvexItemText* text = LV->Items[0]->TextItems[0];
  text->AllowEdit = true;
  LV->DisplayMouseDown(LV->Display, TMouseButton::mbMiddle, 0, text->GetX() + 2, text->GetY() + 2);
  EXPECT_TRUE(LV->IsEditing());
  EXPECT_EQ(LV->EditTolvexItemText, text);
  // The editor stands over the text's column, found by the column's Index.
  EXPECT_EQ(LV->CaptionEdit->Left(), LV->GetColumnLeftSize(text->ColumnIndex) + LV->Items[0]->GetX() + text->PaddingX);
  EXPECT_EQ(LV->CaptionEdit->Width(), LV->GetColumnWidth(text->ColumnIndex) - 2 * text->PaddingX);
  // The editor's text sits where the sub-item's text does.
  const struct {
    TTolvexTextAlign Align;
    vcl::TAlignment Want;
  } aligns[] = {{taColumnLeft, vcl::TAlignment::taLeftJustify},   {taSpanToRight, vcl::TAlignment::taLeftJustify},
                {taColumnRight, vcl::TAlignment::taRightJustify}, {taSpanToLeft, vcl::TAlignment::taRightJustify},
                {taColumnCenter, vcl::TAlignment::taCenter},      {taSpanToRightCenter, vcl::TAlignment::taCenter}};
  for (const auto& a : aligns) {
    LV->CancelEdit();
    text->Align = a.Align;
    LV->Edit(0, -1, -1);
    EXPECT_EQ(LV->CaptionEdit->Alignment, a.Want) << int(a.Align);
  }
}

TEST_F(VclInput, SortOrdersAndRenumbers) {
  AddRows(5);
  EXPECT_THROW(LV->Sort(false), rtl::Exception);
  LV->OnItemCompare = [](TObject*, TTolvexItem* a, TTolvexItem* b) {
    return b->TextItems[0]->Text.compare(a->TextItems[0]->Text);  // descending
  };
  LV->Sort(false);
  for (size_t i = 0; i < LV->Items.size(); ++i) {
    EXPECT_EQ(LV->Items[i]->Index, int(i));
    EXPECT_EQ(LV->Items[i]->TextItems[0]->Text, u"r" + std::u16string(1, char16_t(u'4' - i)));
  }
  LV->OnItemCompare = [](TObject*, TTolvexItem* a, TTolvexItem* b) { return a->TextItems[0]->Text.compare(b->TextItems[0]->Text); };
  LV->Sort(true);
  EXPECT_EQ(LV->Items[0]->TextItems[0]->Text, u"r0");
  EXPECT_EQ(LV->Items[4]->Index, 4);
}

}  // namespace
