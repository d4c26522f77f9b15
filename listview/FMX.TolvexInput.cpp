// TTolvex: pointer, keyboard, selection, hot tracking, hints, type-to-find, row moves and the
// expand/collapse markers of multi-line texts.
#include <algorithm>
#include <cmath>

#include "listview/FMX.Tolvex.hpp"
#include "listview/FMX.TolvexAnimations.hpp"
#include "lvshared/TolvexControlSteps.hpp"
#include "platform/ui/Clock.hpp"

namespace listview {

namespace {

// Raises a counter for the life of a scope; lowered again also when an event handler raises.
class TCounterRaise {
public:
  explicit TCounterRaise(int32_t& counter) : FCounter(counter) { ++FCounter; }
  ~TCounterRaise() { --FCounter; }
  // A copy would lower the counter a second time on its way out, so copying is ruled out.
  TCounterRaise(const TCounterRaise&) = delete;
  TCounterRaise& operator=(const TCounterRaise&) = delete;

private:
  int32_t& FCounter;
};

// Holds back a control's updates for the life of a scope.
class TUpdateHold {
public:
  // The control must not be null and must outlive the scope, as the destructor calls it again to
  // balance BeginUpdate.
  explicit TUpdateHold(fmx::TControl* control) : FControl(control) { FControl->BeginUpdate(); }
  ~TUpdateHold() { FControl->EndUpdate(); }
  TUpdateHold(const TUpdateHold&) = delete;
  TUpdateHold& operator=(const TUpdateHold&) = delete;

private:
  fmx::TControl* FControl;
};

// Folds a to z only, 97 to 65 for example; accented and other letters pass unchanged and must
// match exactly.
char16_t AsciiUpper(char16_t c) { return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c; }

// An empty prefix matches every text, and a prefix longer than the text matches none.
bool StartsWithAsciiNoCase(const String& text, const String& prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (AsciiUpper(text[i]) != AsciiUpper(prefix[i])) return false;
  return true;
}

String JoinLines(const rtl::TStringList& lines) {
  String s;
  for (int i = 0; i < lines.Count(); ++i) {
    if (i > 0) s += u"\r\n";
    s += lines[i];
  }
  return s;
}

bool OverMarker(TTolvexItemTextMultiLine* t, float X, float Y) {
  return t->ShowHideLayer && t->ShowHideLayer->BoundsRect().Contains({X, Y});
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Pointer

void TTolvex::DisplayMouseMove(TFmxObject*, TShiftState Shift, float X, float Y) {
  UpdateHotTrack(Shift, X, Y);
  UpdateHotShowHide(X, Y);
  UpdateHint(Shift, X, Y);
  if (FColumnHeader->Visible()) ColumnHeaderMouseMove(X, Y);
  if (OnMouseMove) OnMouseMove(this, Shift, X, Y);
  // While a drag is under way, each move lets the pointer's height decide whether the scroll timer
  // runs.
  if (Draging) lvshared::StepDragScroll(FScrollAction, *FScrollTimer, Y, Display->Height());
  // A drag starts on the first move with the left button down, unless a column is being moved or
  // resized. The Draging test keeps later moves from starting it again.
  if (FMouseButtonLeftDown && !ReOrderingColumns && !ResizingColumns && FDragAndDropOptions->AllowDrag && !Draging)
    StartDragOut(X, Y);
}

void TTolvex::DisplayMouseDown(TFmxObject*, fmx::TMouseButton Button, TShiftState Shift, float X, float Y) {
  Draging = false;
  if (X < 0 || Y < 0) return;
  FMouseButtonDownStartPosition = {X, Y};
  // Taking the focus makes an open editor lose it, so its edit is applied before this press
  // changes the selection or toggles a marker.
  ScrollBarVertical->SetFocus();
  FSelectOnRelease = nullptr;
  if (!ResizingColumns && !FHotColumnHeader) {
    // A plain left press on one of several selected rows keeps them all, so that they can be dragged
    // together; the release decides (DisplayMouseUp).
    TTolvexItem* R = Button == fmx::TMouseButton::mbLeft && AllowSelect && !(Shift & (fmx::ssShift | fmx::ssCtrl))
                         ? ItemAtPos(X, Y)
                         : nullptr;
    if (R && R->Selected() && SelCount() > 1) {
      // Held up so that making this row the current one leaves the other selected rows as they
      // are.
      TCounterRaise raised(NoClearSelection);
      SetSelected(R);
      FSelectOnRelease = R;
    } else {
      UpdateSelection(Shift, X, Y);
    }
  }
  if (Button == fmx::TMouseButton::mbLeft) {
    FMouseButtonLeftDown = true;
    // Runs after the selection has been settled, so a press on a marker also selects its row.
    ToggleMultiLineTextAt(X, Y);
  }
  if (Button == fmx::TMouseButton::mbMiddle) EditItemAtPos(X, Y);
  if (FHotColumnHeader && !ResizingColumns) ColumnHeaderMouseDown();
  if (OnMouseDown) OnMouseDown(this, Button, Shift, X, Y);
}

void TTolvex::DisplayMouseUp(TFmxObject*, fmx::TMouseButton Button, TShiftState Shift, float X, float Y) {
  // Released without a drag: the press on one of several selected rows selects that row alone.
  TTolvexItem* only = FSelectOnRelease;
  FSelectOnRelease = nullptr;
  // The row may have been freed between press and release. The pointer is only looked up among the
  // live rows and not followed until it is found there.
  if (only && !Draging && Button == fmx::TMouseButton::mbLeft && FLiveRows.Contains(only)) {
    TCounterRaise raised(NoClearSelection);
    ClearSelection();
    // A host's selection handler may have freed the row meanwhile.
    if (FLiveRows.Contains(only)) {
      only->SetSelected(true);
      SetSelected(only);
    }
  }
  FMouseButtonLeftDown = false;
  FScrollAction = ssaNone;
  FScrollTimer->SetEnabled(false);
  Draging = false;
  ColumnHeaderMouseUp(false);
  if (fmx::TControl::OnMouseUp) fmx::TControl::OnMouseUp(this, Button, Shift, X, Y);
}

void TTolvex::DisplayMouseLeave(TFmxObject*) {
  ClearHotTrack();
  HintHide();
  // Ends scrolling by drag as well; the timer would otherwise go on moving the rows with the
  // pointer outside.
  FScrollAction = ssaNone;
  FScrollTimer->SetEnabled(false);
  Display->SetCursor(fmx::crDefault);
  ColumnHeaderMouseUp(true);
}

void TTolvex::DisplayClick(TFmxObject* Sender) {
  if (OnClick) OnClick(Sender);
}

void TTolvex::DisplayDblClick(TFmxObject*) {
  if (OnDblClick) OnDblClick(this);
}

// ---------------------------------------------------------------------------------------------
// Selection

void TTolvex::UpdateSelection(TShiftState Shift, float X, float Y) {
  // A press on empty space clears the selection. Shift extends, Ctrl toggles, and a plain press
  // selects one row; Shift without multi-selection falls through to the other two cases.
  if (!AllowSelect) return;
  TTolvexItem* R = ItemAtPos(X, Y);
  if (!R) {
    ClearSelection();
    return;
  }
  {
    TCounterRaise raised(NoClearSelection);
    if ((Shift & fmx::ssShift) && AllowMultiSelect) {
      if (FSelected == R) return;
      if (FSelected) {
        const int32_t a = lvshared::IndexOfRow(Items, FSelected), b = lvshared::IndexOfRow(Items, R);
        {
          TUpdateHold hold(Display);
          const int32_t step = a < b ? 1 : -1;
          // Runs from the current row to the pressed one, both included, in either direction: from
          // 5 to 2 the step is -1 and the loop stops at 1. Rows selected earlier outside the range
          // stay selected, and the pressed row becomes the start of the next range.
          for (int32_t i = a + step; i != b + step; i += step) Items[i]->SetSelected(true);
        }
        Display->Repaint();
        FReDrawNeeded = true;
      } else {
        ClearSelection();
        R->SetSelected(true);
      }
    } else if (Shift & fmx::ssCtrl) {
      if (!AllowMultiSelect) ClearSelection();
      R->SetSelected(!R->Selected());
    } else {
      ClearSelection();
      R->SetSelected(true);
    }
    // A row that Ctrl has just switched off does not become the current one.
    if (R->Selected()) SetSelected(R);
  }
}

void TTolvex::SelectAll() {
  if (Items.Count() == 0) return;
  TUpdateHold hold(Display);
  // Made current before the rows are marked, so the loop has the last word on what is selected.
  SetSelected(Items[Items.Count() - 1]);
  const int32_t n = Items.Count();
  for (int32_t i = 0; i < n; ++i) {
    // Asks for memory ahead of use, which matters for long lists only; the result is the same
    // without it. Eight rows ahead, six 64-byte steps cover the 368 bytes of a row. Four rows
    // ahead, that row should have arrived, so its Selection pointer can be read cheaply and its
    // target requested too.
    if (i + 8 < n) {
      const char* p = reinterpret_cast<const char*>(Items[i + 8]);
      for (int k = 0; k < 368; k += 64) __builtin_prefetch(p + k);
    }
    if (i + 4 < n) __builtin_prefetch(Items[i + 4]->Selection.get());
    Items[i]->SetSelected(true);
  }
}

TTolvexItem* TTolvex::GetFirstSelectedItem() const {
  for (auto* row : Items)
    if (row->Selected()) return row;
  return nullptr;
}

TTolvexItem* TTolvex::GetLastSelectedItem() const {
  for (int32_t i = Items.Count() - 1; i >= 0; --i)
    if (Items[i]->Selected()) return Items[i];
  return nullptr;
}

TTolvexItem* TTolvex::GetNextSelectedItem(TTolvexItem* FromItem) const {
  // FromItem need not be selected itself, but with fewer than two selected rows there is no
  // answer.
  if (!FromItem || SelCount() <= 1) return nullptr;
  for (int32_t i = FromItem->Index + 1; i < Items.Count(); ++i)
    if (i >= 0 && Items[i]->Selected()) return Items[i];
  return nullptr;
}

TTolvexItem* TTolvex::GetPreviousSelectedItem(TTolvexItem* FromItem) const {
  if (!FromItem || SelCount() <= 1) return nullptr;
  // An Index beyond the end is pulled back: 12 in a list of 5 starts the search at row 4.
  for (int32_t i = std::min(FromItem->Index, Items.Count()) - 1; i >= 0; --i)
    if (Items[i]->Selected()) return Items[i];
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Hot tracking and markers

void TTolvex::UpdateHotTrack(TShiftState, float X, float Y) {
  if (!AllowHotTrack) return;
  TTolvexItem* R = ItemAtPos(X, Y);
  if (!R) {
    ClearHotTrack();
  } else if (!R->Hot()) {
    ClearHotTrack();
    AddLayerHotTrack(R);
    HotItem = R;
  }
  // Raised on each move, not only on a change; over empty space the handler gets a null row and
  // false.
  if (OnItemHot) OnItemHot(this, R, R != nullptr);
}

void TTolvex::UpdateHotShowHide(float X, float Y) {
  TTolvexItem* R = ItemAtPos(X, Y);
  if (!R) return;
  for (auto* t : R->TextMultiLineItems) {
    if (!t->ShowHideLayer) continue;
    const bool over = OverMarker(t, X, Y);
    // The arrow shows what a press would do: down to unfold a text in vmFit, up to fold it
    // otherwise. The hot icon is used while the pointer is on the marker.
    fmx::TBitmap* icon = t->VisibleMode == vmFit ? (over ? IconArrowDownHot.get() : IconArrowDown.get())
                                                 : (over ? IconArrowUpHot.get() : IconArrowUp.get());
    t->ShowHideLayer->Bitmap().Assign(icon);
    t->ShowHideLayer->Repaint();
  }
}

void TTolvex::ToggleMultiLineTextAt(float X, float Y) {
  TTolvexItem* R = ItemAtPos(X, Y);
  if (!R) return;
  for (auto* t : R->TextMultiLineItems) {
    if (!OverMarker(t, X, Y)) continue;
    if (t->VisibleMode == vmFull) CollapseMultiLineText(t);
    else ExpandMultiLineText(t);
  }
}

namespace {
// A row on its way out (fading after a delete or "Clear all") neither unfolds nor folds: the
// animation would take it out of its fade, and it would stay for good.
bool RowLeaving(const TTolvexItem* Row) { return Row->AnimState == asDeleting || Row->AnimState == asDeleted; }
}  // namespace

// Only sets the target height and starts the animation; Height itself is not changed here. A null
// text or one without a row is ignored.
void TTolvex::ExpandMultiLineText(TTolvexItemTextMultiLine* T) {
  TTolvexItem* P = T ? T->Row() : nullptr;
  if (!P || RowLeaving(P)) return;
  P->HeightPrevious = P->Height;
  // Room for the marker, the text's top offset and all its lines. An icon height of 16, Scale 1.5,
  // offset 10 and 8 lines of 20 give 16 + 9 + 15 + 160 = 200.
  P->HeightExpanded = int32_t(std::trunc(float(IconArrowDown->Height()) + std::trunc(6 * Scale) +
                                         T->Position.Y * Scale + float(T->ActualLineCount) * T->RowIncrement));
  P->ExpandedIndex = T->Index;
  P->AnimState = asExpanding;
  P->AnimStart = ui::NowDateTime();
}

void TTolvex::CollapseMultiLineText(TTolvexItemTextMultiLine* T) {
  TTolvexItem* P = T ? T->Row() : nullptr;
  if (!P || RowLeaving(P)) return;
  // -1 means that no text of the row is unfolded. HeightPrevious is left alone and still holds the
  // height from before the last unfolding.
  P->ExpandedIndex = -1;
  P->AnimState = asCollapsing;
  P->AnimStart = ui::NowDateTime();
}

void TTolvex::EditItemAtPos(float X, float Y) {
  if (!AllowEdit) return;
  if (TTolvexItem* R = ItemAtPos(X, Y)) DoRename(R, X, Y);
}

// ---------------------------------------------------------------------------------------------
// Hints

void TTolvex::UpdateHint(TShiftState, float X, float Y) {
  if (!OnItemHint) return;
  TTolvexItem* R = ItemAtPos(X, Y);
  if (!R) {
    HintHide();
    return;
  }
  // Moves within the same row must not restart the delay, or the hint would wait until the pointer
  // stands still. Once the hint has timed out FHintItem is null, so the next move starts a new
  // wait.
  if (R == FHintItem) return;
  HintHide();
  FHintItem = R;
  FHintShowing = false;
  FHintTimer->SetInterval(uint32_t(std::max(HintShowTime, 0)));
  FHintTimer->SetEnabled(true);
}

// One timer serves both waits: the first tick shows the hint and starts the hide time, the second
// one hides it.
void TTolvex::HintTimerTimer(TFmxObject*) {
  FHintTimer->SetEnabled(false);
  if (!FHintItem) {
    if (OnItemHint) OnItemHint(this, nullptr, false);
  } else if (FHintShowing) {
    HintHide();
  } else {
    FHintShowing = true;
    FHintTimer->SetInterval(uint32_t(std::max(HintHideTime, 0)));
    // Started before the event, so a handler that calls HintHide finds the timer running and stops
    // it.
    FHintTimer->SetEnabled(true);
    if (OnItemHint) OnItemHint(this, FHintItem, true);
  }
}

void TTolvex::HintHide() {
  FHintTimer->SetEnabled(false);
  FHintItem = nullptr;
  FHintShowing = false;
  // Sent even when no hint was showing, so a host's handler must accept repeated calls to hide.
  if (OnItemHint) OnItemHint(this, nullptr, false);
}

// ---------------------------------------------------------------------------------------------
// Keyboard

void TTolvex::DisplayKeyDown(TFmxObject* Sender, uint16_t& Key, char16_t& KeyChar, TShiftState Shift) {
  // The host comes first and may change Key for the rules below. Clearing Key alone leads into the
  // typed-character branch, where KeyChar still counts.
  if (OnKeyDown) OnKeyDown(Sender, Key, KeyChar, Shift);
  // Keys belong to the open editor; Delete or the arrows must not reach the rows meanwhile.
  if (IsEditing()) return;
  if (Key == 0) {
    // A typed character (the form hands it on after its key): type-to-find. Control characters
    // and characters typed with Ctrl or Alt held are not searched for.
    if (AllowKeySelect && KeyChar >= 32 && KeyChar != 127 && !(Shift & (fmx::ssCtrl | fmx::ssAlt)))
      JumpToItemByKey(KeyChar);
    return;
  }
  const bool any = Items.Count() > 0;
  const bool ctrlA = (Key == 65 || Key == 97) && (Shift & fmx::ssCtrl);
  if (ctrlA && AllowMultiSelect) {
    SelectAll();
  } else if (Key == fmx::vk::Left && AllowSelect) {
    MoveCursorLeft();
  } else if (Key == fmx::vk::Up && AllowSelect) {
    MoveCursorUp();
  } else if (Key == fmx::vk::Right && AllowSelect) {
    MoveCursorRight();
  } else if (Key == fmx::vk::Down && AllowSelect) {
    MoveCursorDown();
  } else if (Key == fmx::vk::Delete && AllowDelete) {
    DeleteSelected();
  } else if (Key == fmx::vk::Home || Key == fmx::vk::End) {
    // Without selection, Home and End still scroll to the first or last row.
    if (AllowSelect) ClearSelection();
    if (any) {
      TTolvexItem* R = Key == fmx::vk::Home ? Items[0] : Items[Items.Count() - 1];
      if (AllowSelect) R->SetSelected(true);
      MakeVisible(lvshared::IndexOfRow(Items, R));
    }
  } else if ((Key == fmx::vk::Prior || Key == fmx::vk::Next) && any) {
    // Stays in the current row's column, or uses the scroll position when no row is current. Read
    // before ClearSelection, which may drop FSelected.
    const float X0 = FSelected ? FSelected->GetX() : float(ScrollBarHorizontal->Value());
    if (AllowSelect) ClearSelection();
    const bool up = Key == fmx::vk::Prior;
    const float Y = float(lvshared::PageKeyProbeY(up, Display->Height(), GetColumnHeaderHeight(), float(FMarginVertical)));
    TTolvexItem* R = ItemAtOrAbove(float(FMarginHorizontal) + X0 + 1, Y);
    if (!up)
      R = lvshared::PageDownRow(
          R, [this](TTolvexItem* T) { return ItemWhollyInView(lvshared::IndexOfRow(Items, T)); },
          [this](TTolvexItem* T) { return ItemBelow(T); });
    // With no row found from that point, the key goes to the very first or last row.
    if (!R) R = up ? Items[0] : Items[Items.Count() - 1];
    if (AllowSelect) R->SetSelected(true);
    MakeVisible(lvshared::IndexOfRow(Items, R));
  } else {
    // Type-to-find takes typed characters, which follow their key. A key of the rules above whose
    // condition failed types nothing, so it searches by its own code: Ctrl+A without
    // multi-selection, the cursor keys without selection, Delete without deleting. Modifier keys
    // and other keys never join the search text.
    if (AllowKeySelect && (ctrlA || (Key >= fmx::vk::Left && Key <= fmx::vk::Down) || Key == fmx::vk::Delete))
      JumpToItemByKey(Key);
    // Leaves Key as it is, so a key not used by the rules above stays available to others; handled
    // keys are cleared below.
    return;
  }
  Key = 0;
}

TTolvexItem* TTolvex::ItemAtOrAbove(float X, float Y) {
  return lvshared::RowAtOrAbove([this](float x, float y) { return ItemAtPos(x, y); }, X, Y, ItemSpacingY);
}

// In the compact layout the row is found by a point just past the gap under T. Otherwise it is one
// line further by index: with 3 columns, row 4 leads to row 7. Null when there is none.
TTolvexItem* TTolvex::ItemBelow(TTolvexItem* T) {
  if (MultiColumnCompact) return ItemAtPos(T->GetX() + 4, T->GetY() + float(T->Height) + float(ItemSpacingY) + 4);
  const int32_t i = lvshared::IndexOfRow(Items, T) + std::max(1, MultiColumnCount);
  return i < Items.Count() ? Items[i] : nullptr;
}

void TTolvex::MoveCursorTo(TTolvexItem* T) {
  // Callers pass null when there is no row in that direction; the selection then stays where it
  // is.
  if (!T) return;
  ClearHotTrack();
  ClearSelection();
  SetSelected(T);
  T->SetSelected(true);
  T->MakeVisible();
}

void TTolvex::MoveCursorUp() {
  if (!FSelected) return;
  if (MultiColumnCompact) {
    MoveCursorTo(ItemAtPos(FSelected->GetX() + 4, FSelected->GetY() - float(ItemSpacingY) - 4));
    return;
  }
  // With 3 columns, rows 0 to 2 give a negative index, so the top line has nowhere to go.
  const int32_t i = lvshared::IndexOfRow(Items, FSelected) - std::max(1, MultiColumnCount);
  if (i >= 0) MoveCursorTo(Items[i]);
}

void TTolvex::MoveCursorDown() {
  if (FSelected) MoveCursorTo(ItemBelow(FSelected));
}

void TTolvex::MoveCursorLeft() {
  if (!FSelected) return;
  if (MultiColumnCompact) {
    MoveCursorTo(ItemAtPos(FSelected->GetX() - float(ItemSpacingX) - 4, FSelected->GetY() + 4));
    return;
  }
  const int32_t i = lvshared::IndexOfRow(Items, FSelected), n = std::max(1, MultiColumnCount);
  // The cursor does not wrap to the line before: with 3 columns, row 3 starts the second line and
  // stays. In a single column i % 1 is 0 for every row, so Left does nothing.
  if (i % n != 0) MoveCursorTo(Items[i - 1]);
}

void TTolvex::MoveCursorRight() {
  if (!FSelected) return;
  if (MultiColumnCompact) {
    MoveCursorTo(ItemAtPos(FSelected->GetX() + GetItemWidth() + float(ItemSpacingX) + 4, FSelected->GetY() + 4));
    return;
  }
  const int32_t i = lvshared::IndexOfRow(Items, FSelected), n = std::max(1, MultiColumnCount);
  // Stops at the end of a line, as at row 5 with 3 columns, and at the last row of a line that is
  // not full.
  if ((i + 1) % n != 0 && i + 1 < Items.Count()) MoveCursorTo(Items[i + 1]);
}

void TTolvex::MoveSelectedUp() {
  const int32_t C = Items.Count();
  // The selected rows move together or not at all: with the first row selected there is no room
  // above.
  if (C == 0 || Items[0]->Selected()) return;
  ReSetItemsAnimStates();
  // Must come before the first exchange, while the rows still stand where the old order put them.
  StoreCurrentPositionOfItems(false);
  ClearHotTrack();
  // Going forward keeps selected neighbours in order: with 2 and 3 selected, 0 1 2 3 4 becomes 0 2
  // 3 1 4. Going backward, row 3 would first swap with row 2 and the block would break up.
  for (int32_t p = 1; p < C; ++p) {
    if (!Items[p]->Selected()) continue;
    SetRowRePosition(Items[p]);
    SetRowRePosition(Items[p - 1]);
    Items.Exchange(p, p - 1);
  }
  FItemRepositionNeeded = true;
  FReDrawNeeded = true;
}

void TTolvex::MoveSelectedDown() {
  const int32_t C = Items.Count();
  if (C == 0 || Items[C - 1]->Selected()) return;
  ReSetItemsAnimStates();
  StoreCurrentPositionOfItems(false);
  ClearHotTrack();
  // The mirror image needs the opposite direction: with 1 and 2 selected, row 2 swaps with 3 first
  // and then row 1 follows, giving 0 3 1 2 4.
  for (int32_t p = C - 2; p >= 0; --p) {
    if (!Items[p]->Selected()) continue;
    SetRowRePosition(Items[p]);
    SetRowRePosition(Items[p + 1]);
    Items.Exchange(p, p + 1);
  }
  FItemRepositionNeeded = true;
  FReDrawNeeded = true;
}

// ---------------------------------------------------------------------------------------------
// Type-to-find

void TTolvex::JumpToItemByKey(uint16_t Key) {
  // Stopped and started again around each key, so the search text lasts until a full interval
  // passes without typing.
  FJumpToItemTimer->SetEnabled(false);
  // Kept from before the new character is added, so FindNextKeyItem can tell a longer search from
  // a new one.
  FJumpToItemStringPrevious = FJumpToItemString;
  FJumpToItemString += char16_t(Key);
  FindNextKeyItem(FJumpToItemString);
  FJumpToItemTimer->SetEnabled(true);
}

void TTolvex::FindNextKeyItem(const String& SearchText) {
  const int32_t C = Items.Count();
  if (C == 0) return;
  int32_t start = 0;
  if (FSelected) {
    start = std::max(0, lvshared::IndexOfRow(Items, FSelected));
    // The first character of a search starts after the current row, so typing it again after a
    // pause moves on to the next match. Further characters start at the current row itself, which
    // stays if it still matches: "b" finds Bach, and "ba" keeps it.
    if (SearchText.find(FJumpToItemStringPrevious) == String::npos || FJumpToItemStringPrevious.empty()) ++start;
  }
  // Looks at the row's first one-line text and then at its first multi-line text; other sub-items
  // are not searched.
  auto matches = [&](TTolvexItem* row) {
    if (row->TextItems.Count() > 0 && StartsWithAsciiNoCase(row->TextItems[0]->Text, SearchText)) return true;
    return row->TextMultiLineItems.Count() > 0 &&
           StartsWithAsciiNoCase(JoinLines(row->TextMultiLineItems[0]->Text), SearchText);
  };
  TTolvexItem* found = nullptr;
  for (int32_t i = start; i < C && !found; ++i)
    if (matches(Items[i])) found = Items[i];
  // Goes round to the top and through the whole list, so the current row is found again when it is
  // the only match.
  for (int32_t i = 0; i < C && !found; ++i)
    if (matches(Items[i])) found = Items[i];
  if (!found) return;
  found->MakeVisible();
  SetSelected(found);
}

void TTolvex::JumpToItemTimerTimer(TFmxObject*) {
  FJumpToItemTimer->SetEnabled(false);
  // Both strings go together, so the next character begins a new search.
  FJumpToItemString.clear();
  FJumpToItemStringPrevious.clear();
}

// The vertical scroll bar holds the keyboard focus on behalf of the list, so both calls go to it,
// as do the editors when they close by key.
bool TTolvex::Focused() const { return ScrollBarVertical->IsFocused(); }
void TTolvex::SetFocus() { ScrollBarVertical->SetFocus(); }

}  // namespace listview
