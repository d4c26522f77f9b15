// Pointer and keyboard input: selection with Shift and Ctrl, hot tracking, the delayed hint, the
// multi-line markers, the column header (click, resize, reorder), cursor keys and type-to-find.
#include <algorithm>
#include <cmath>

#include "lvshared/TolvexControlSteps.hpp"
#include "vcl/Tolvex.hpp"

namespace vcl_tolvex {

namespace {

// Only a to z are folded, so accented letters must match in case.
char16_t AsciiUpper(char16_t c) { return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c; }

// The length test comes first because it keeps text[i] in range for the whole loop. An empty
// prefix matches any text.
bool StartsWithNoCase(const String& text, const String& prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (AsciiUpper(text[i]) != AsciiUpper(prefix[i])) return false;
  return true;
}

// Points on the edges count as inside. A null layer contains nothing, so a text without a marker
// can be asked as well.
bool LayerContains(gr32::TBitmapLayer* layer, int X, int Y) {
  if (!layer) return false;
  const gr32::TFloatRect r = layer->Location();
  return X >= r.Left && X <= r.Right && Y >= r.Top && Y <= r.Bottom;
}

}  // namespace

// Relies on the hot column and ResizingColumns left by the last mouse move: a press over a header
// or its edge changes no selection. The selection is updated before a marker is toggled or an edit
// begins, and the user's handler runs last.
void TTolvex::DisplayMouseDown(TObject*, vcl::TMouseButton Button, vcl::TShiftState Shift, int X, int Y) {
  Display->MouseCapture = false;
  // DisplayDblClick leaves this flag set. The next press is then dropped whole, with no selection
  // change, no toggle and no call of the user's handler.
  if (FMouseDoubleClickedExtra) {
    FMouseDoubleClickedExtra = false;
    return;
  }
  if (X < 0 || Y < 0) return;
  // Both the drag threshold and the column reordering measure the pointer's travel from this
  // point.
  FMouseButtonDownStartPosition = vcl::TPoint{X, Y};
  if (ScrollBarVertical->Visible()) ScrollBarVertical->SetFocus();
  if (!ResizingColumns && !FHotColumnHeader) UpdateSelection(Shift, X, Y);
  if (Button == vcl::TMouseButton::mbLeft) {
    FMouseButtonLeftDown = true;
    ToggleMultiLineTextAt(X, Y);
  } else if (Button == vcl::TMouseButton::mbMiddle) {
    EditItemAtPos(X, Y);
  }
  if (FHotColumnHeader && !ResizingColumns) {
    // The header's left edge at the press is the base from which a reorder drag works out where to
    // draw it.
    if (FHotColumnHeader->Layer) FHotColumnHeader->OriginalLocationX = int(std::trunc(FHotColumnHeader->Layer->Location().Left));
    DrawColumnHeaders();
    if (OnColumnClick) OnColumnClick(this, FHotColumnHeader);
  }
  if (vcl::TControl::OnMouseDown) vcl::TControl::OnMouseDown(this, Button, Shift, X, Y);
}

// At most one text is toggled for each press, the first whose marker holds the point. A text in
// vmFit is expanded; in another mode it is collapsed.
void TTolvex::ToggleMultiLineTextAt(int X, int Y) {
  TTolvexItem* item = ItemAtPos(X, Y);
  if (!item) return;
  for (TTolvexItemTextMultiLine* t : item->TextMultiLineItems) {
    if (!LayerContains(t->ShowHideLayer, X, Y)) continue;
    if (t->VisibleMode == vmFit) ExpandMultiLineText(t);
    else CollapseMultiLineText(t);
    return;
  }
}

void TTolvex::EditItemAtPos(int X, int Y) {
  if (!AllowEdit) return;
  if (TTolvexItem* item = ItemAtPos(X, Y)) DoRename(item, X, Y);
}

// A click beside the items clears the selection. Otherwise Shift extends from FSelected, Ctrl
// toggles the one item and a plain click selects it alone. Shift without AllowMultiSelect falls
// through to the Ctrl and plain cases.
void TTolvex::UpdateSelection(vcl::TShiftState Shift, int X, int Y) {
  if (!AllowSelect) return;
  TTolvexItem* v = ItemAtPos(X, Y);
  if (!v) {
    ClearSelection();
    return;
  }
  // The counter is raised for the length of the change and lowered on the normal and the exception
  // path alike, so a throw cannot leave it raised.
  ++NoClearSelection;
  try {
    if ((Shift & vcl::ssShift) && AllowMultiSelect) {
      TTolvexItem* anchor = FSelected;
      if (anchor && anchor != v) {
        {
          TDisplayUpdate u(Display);
          // The walk goes from the clicked item towards the anchor and stops before it. With the
          // anchor at 2 and a click on 5 the step is -1 and 5, 4 and 3 are selected; with the
          // anchor at 7 it is 1 and 5 and 6 are.
          const int step = anchor->Index > v->Index ? 1 : -1;
          for (int i = v->Index; i != anchor->Index; i += step) {
            PrefetchRowsAhead(i, step);
            if (i >= 0 && i < int(Items.size())) Items[size_t(i)]->SetSelected(true);
          }
        }
        FReDrawNeeded = true;
      } else if (!anchor) {
        ClearSelection();
        v->SetSelected(true);
      }
    } else if (Shift & vcl::ssCtrl) {
      if (!AllowMultiSelect) ClearSelection();
      v->SetSelected(!v->Selected());
    } else {
      ClearSelection();
      v->SetSelected(true);
    }
    // An item that Ctrl has just switched off is not passed on as the new anchor.
    if (v->Selected()) SetSelected(v);
  } catch (...) {
    --NoClearSelection;
    throw;
  }
  --NoClearSelection;
}

void TTolvex::DisplayMouseMove(TObject*, vcl::TShiftState Shift, int X, int Y) {
  UpdateHotTrack(Shift, X, Y);
  UpdateHotShowHide(X, Y);
  UpdateHint(Shift, X, Y);
  if (FColumnHeader->Visible()) ColumnHeaderMouseMove(X, Y);
  if (vcl::TControl::OnMouseMove) vcl::TControl::OnMouseMove(this, Shift, X, Y);
  if (Draging) lvshared::StepDragScroll(FScrollAction, *FScrollTimer, Y, Display->Height());
  // A drag starts from the anchor row once the pointer has left the threshold.
  if (FMouseButtonLeftDown && !ReOrderingColumns && !ResizingColumns && FDragAndDropOptions->AllowDrag && !Draging &&
      (std::abs(X - FMouseButtonDownStartPosition.X) > FDragAndDropOptions->DragItemTreshold ||
       std::abs(Y - FMouseButtonDownStartPosition.Y) > FDragAndDropOptions->DragItemTreshold)) {
    // Without an anchor the first selected item stands in. If there is none, no drag begins and
    // the next move tries again.
    if (!FSelected) FSelected = GetFirstSelectedItem();
    if (FSelected) {
      Display->OnStartDrag = [this](TObject* s, vcl::TDragObject*& d) { DisplayStartDrag(s, d); };
      // Set before BeginDrag, so a move handled during that call does not start a second drag.
      Draging = true;
      Display->BeginDrag(true);
    }
  }
}

// All markers of the row are set on each move, not just the one under the pointer. That is how a
// marker gets its plain icon back when the pointer goes elsewhere in the same row.
void TTolvex::UpdateHotShowHide(int X, int Y) {
  TTolvexItem* item = ItemAtPos(X, Y);
  if (!item) return;
  for (TTolvexItemTextMultiLine* t : item->TextMultiLineItems) {
    if (!t->ShowHideLayer) continue;
    const bool inside = LayerContains(t->ShowHideLayer, X, Y);
    gr32::TBitmap32* icon = t->VisibleMode == vmFit ? (inside ? IconArrowDownHot.get() : IconArrowDown.get())
                                                    : (inside ? IconArrowUpHot.get() : IconArrowUp.get());
    if (icon && !icon->Empty()) t->ShowHideLayer->Bitmap().Assign(*icon);
  }
}

// The hot layer is rebuilt only when the pointer enters another item, but OnItemHot is called on
// each move, with a null item and false beside the items.
void TTolvex::UpdateHotTrack(vcl::TShiftState, int X, int Y) {
  if (!AllowHotTrack) return;
  TTolvexItem* item = ItemAtPos(X, Y);
  if (!item) {
    ClearHotTrack();
  } else if (!item->Hot()) {
    ClearHotTrack();
    AddLayerHotTrack(item);
    HotItem = item;
  }
  if (OnItemHot) OnItemHot(this, item, item != nullptr);
}

// Entering an item starts the show delay. Further moves over it return early, so they neither
// restart the delay nor hide the hint.
void TTolvex::UpdateHint(vcl::TShiftState, int X, int Y) {
  if (!OnItemHint) return;
  TTolvexItem* item = ItemAtPos(X, Y);
  if (!item) {
    HintHide();
    return;
  }
  if (item == FHintItem) return;
  HintHide();
  FHintItem = item;
  FHintShowing = false;
  // The lower limit of 1 keeps a negative time from wrapping in the unsigned conversion, where -1
  // would become 4294967295.
  FHintTimer->SetInterval(uint32_t(std::max(HintShowTime, 1)));
  FHintTimer->SetEnabled(true);
}

// Also cancels a hint that is still waiting for its delay. The handler is told in either case, so
// it must accept a hide without a show before it.
void TTolvex::HintHide() {
  FHintTimer->SetEnabled(false);
  FHintItem = nullptr;
  FHintShowing = false;
  if (OnItemHint) OnItemHint(this, nullptr, false);
}

// One timer serves both delays, and FHintShowing tells them apart. With HintShowTime 500 and
// HintHideTime 2000, the first firing shows the hint after 500 ms and the second hides it 2000 ms
// later.
void TTolvex::HintTimerTimer(TObject*) {
  FHintTimer->SetEnabled(false);
  if (!FHintItem) {
    if (OnItemHint) OnItemHint(this, nullptr, false);
    return;
  }
  if (FHintShowing) {
    HintHide();
    return;
  }
  FHintShowing = true;
  FHintTimer->SetInterval(uint32_t(std::max(HintHideTime, 1)));
  FHintTimer->SetEnabled(true);
  if (OnItemHint) OnItemHint(this, FHintItem, true);
}

// Searches from the right and takes the first column that starts left of X. With widths 124 and
// 400 and no margin or scrolling, X 122 hits the first column on its edge, 126 the second away
// from its edge, 527 the second on its edge, and 529 nothing.
TTolvexColumn* TTolvex::ColumnHeaderAtPos(int X, bool& OnEdge, bool& Inside) const {
  OnEdge = Inside = false;
  if (X < MarginHorizontal - LeftPosition) return nullptr;
  for (auto it = Columns.rbegin(); it != Columns.rend(); ++it) {
    TTolvexColumn* c = *it;
    const int left = GetColumnHeaderPositionX(c) + MarginHorizontal - LeftPosition;
    if (X > left + c->Width() + 4 && it == Columns.rbegin()) return nullptr;
    if (left < X) {
      const int right = left + c->Width();
      OnEdge = X > right - 4 && X < right + 4;
      Inside = true;
      return c;
    }
  }
  return nullptr;
}

// Works in three modes: resizing, reordering, and plain hovering. Hovering picks the hot column
// and decides whether it is held by its edge; the two drag modes keep that choice while the left
// button is down.
void TTolvex::ColumnHeaderMouseMove(int X, int Y) {
  TTolvexColumn* hot = FHotColumnHeader;
  if (hot && FMouseButtonLeftDown && ResizingColumns) {
    ClearHotTrack();
    // The new width is the distance from the column's left edge to the pointer: an edge at 124 and
    // X 324 give 200.
    const int n = X - (GetColumnHeaderPositionX(hot) + MarginHorizontal - LeftPosition);
    // Both limits are exclusive, and a MaxWidth of 0 means no upper limit. A pointer beyond them
    // leaves the last accepted width in place.
    if (n <= hot->MinWidth() || (hot->MaxWidth() != 0 && n >= hot->MaxWidth())) return;
    bool allow = true;
    if (OnColumnResize) OnColumnResize(this, hot, n, allow);
    if (!allow) return;
    // OnColumnResize can refuse the width. The internal handler is told only of accepted widths,
    // and its answer is not read.
    bool ignored = true;
    if (OnColumnResizeInternal) OnColumnResizeInternal(this, hot, n, ignored);
    hot->SetWidth(n);
    // Worked out after the new width is set, since header positions are sums of widths. A view 800
    // wide with this header starting at 524 and no margin or scrolling leaves 276.
    FColumnRightMargin->SetWidth(Display->Width() + LeftPosition - GetColumnHeaderPositionX(FColumnRightMargin.get()) -
                                 MarginHorizontal);
    if (FColumnHeader->RealTimeReDraw) UpdateItemsColumn(hot);
    DisplayResize(this);
    return;
  }
  if (hot && FMouseButtonLeftDown && FColumnHeader->AllowReOrder) {
    ClearHotTrack();
    if (!ReOrderingColumns) {
      // Up to 3 pixels of travel still count as a click, so an unsteady press does not reorder.
      if (std::abs(X - FMouseButtonDownStartPosition.X) <= 3) return;
      ReOrderingColumns = true;
      // Stored once, before the column order first changes, so that the items can later move from
      // their old places.
      StoreCurrentPositionOfItems(false);
    }
    if (hot->Layer) {
      hot->Layer->Bitmap().MasterAlpha = 200;
      gr32::TFloatRect r = hot->Layer->Location();
      const float w = r.Right - r.Left;
      // The header keeps its distance to the pointer: left edge 200, press at 250 and pointer at
      // 270 give 270 + 200 - 250 = 220.
      r.Left = float(X + hot->OriginalLocationX - FMouseButtonDownStartPosition.X);
      r.Right = r.Left + w;
      hot->Layer->SetLocation(r);
      hot->Layer->BringToFront();
    }
    bool onEdge = false, inside = false;
    TTolvexColumn* under = ColumnHeaderAtPos(X, onEdge, inside);
    const auto posOf = [this](TTolvexColumn* c) { return int(std::find(Columns.begin(), Columns.end(), c) - Columns.begin()); };
    // A column still sliding to its new place is not taken as a target again until its move has
    // ended.
    if (under && under != hot && inside && !under->RePositionNeeded) {
      const int from = posOf(hot), to = posOf(under);
      if (!(from == FLastColumnRepositionIndex2 && to == FLastColumnRepositionIndex1) && to < int(Columns.size()) &&
          from < int(Columns.size())) {
        if (under->Layer) under->OriginalLocationX = int(std::trunc(under->Layer->Location().Left));
        under->RePositionNeeded = true;
        under->RePositionStartTime = ui::NowDateTime();
        // Erasing first makes the insertion land on index to in both directions: A, B, C with A
        // moved from 0 to 2 becomes B, C, A, and with C moved from 2 to 0 becomes C, A, B.
        Columns.erase(Columns.begin() + from);
        Columns.insert(Columns.begin() + to, hot);
        FLastColumnRepositionIndex1 = posOf(hot);
        FLastColumnRepositionIndex2 = posOf(under);
        return;
      }
    }
    FLastColumnRepositionIndex1 = FLastColumnRepositionIndex2 = -1;
    return;
  }
  // Hover state is built anew on each move, so the cursor and the hot column do not linger once
  // the pointer leaves the header.
  Display->Cursor = vcl::TCursor::crDefault;
  FHotColumnHeader = nullptr;
  ReOrderingColumns = false;
  FLastColumnRepositionIndex1 = FLastColumnRepositionIndex2 = -1;
  if (Columns.empty() || !FColumnHeader->AllowReSize || GetColumnHeaderHeight() == 0) return;
  ResizingColumns = false;
  if (Y < GetColumnHeaderHeight()) {
    bool onEdge = false, inside = false;
    FHotColumnHeader = ColumnHeaderAtPos(X, onEdge, inside);
    if (FHotColumnHeader) {
      ClearHotTrack();
      ResizingColumns = onEdge;
      if (onEdge) Display->Cursor = vcl::TCursor::crHSplit;
    }
  }
}

// Shared by button release and pointer leave. Items are sent to their new column places only now,
// not during the drag.
void TTolvex::EndHeaderInteraction() {
  if (GetColumnHeaderHeight() > 0) {
    DrawColumnHeaders();
    if (FHotColumnHeader) UpdateItemsColumn(FHotColumnHeader);
  }
  if (ReOrderingColumns) {
    RePositionItems();
    FItemRepositionNeeded = true;
  }
}

void TTolvex::DisplayMouseUp(TObject*, vcl::TMouseButton Button, vcl::TShiftState Shift, int X, int Y) {
  Display->MouseCapture = false;
  FMouseButtonLeftDown = false;
  ResizingColumns = false;
  FScrollAction = ssaNone;
  FScrollTimer->SetEnabled(false);
  EndHeaderInteraction();
  if (vcl::TControl::OnMouseUp) vcl::TControl::OnMouseUp(this, Button, Shift, X, Y);
}

void TTolvex::DisplayMouseLeave(TObject*) {
  Display->Cursor = vcl::TCursor::crDefault;
  ClearHotTrack();
  HintHide();
  FScrollAction = ssaNone;
  FScrollTimer->SetEnabled(false);
  FMouseButtonLeftDown = false;
  ResizingColumns = false;
  EndHeaderInteraction();
  // Cleared after EndHeaderInteraction, which still reads it to decide whether the items must
  // move.
  ReOrderingColumns = false;
}

void TTolvex::DisplayDblClick(TObject*) {
  Display->MouseCapture = false;
  if (vcl::TControl::OnDblClick) vcl::TControl::OnDblClick(this);
  FMouseDoubleClickedExtra = true;
}

void TTolvex::DisplayClick(TObject* Sender) {
  if (OnClick) OnClick(Sender);
}

// A null target changes nothing, so a cursor key at the edge of the list keeps the present
// selection.
void TTolvex::SelectAndShow(TTolvexItem* Target) {
  if (!Target) return;
  ClearHotTrack();
  ClearSelection();
  SetSelected(Target);
  MakeVisible(Target->Index);
}

// Compact tiles have no common rows, so the item is looked up 4 pixels beyond the gap: Y 200 and
// spacing 10 probe at 186. Otherwise the index drops by one row: with 3 columns, 7 goes to 4,
// while 2 stays.
void TTolvex::MoveCursorUp() {
  TTolvexItem* s = FSelected;
  if (!s) return;
  if (MultiColumnCompact) return SelectAndShow(ItemAtPos(s->GetX() + 4, s->GetY() - ItemSpacingY - 4));
  const int i = s->Index - std::max(MultiColumnCount, 1);
  if (i >= 0) SelectAndShow(Items[size_t(i)]);
}

TTolvexItem* TTolvex::ItemBelow(TTolvexItem* T) const {
  if (MultiColumnCompact) return ItemAtPos(T->GetX() + 4, T->GetY() + T->Height + ItemSpacingY + 4);
  const int i = T->Index + std::max(MultiColumnCount, 1);
  return i < int(Items.size()) ? Items[size_t(i)] : nullptr;
}

TTolvexItem* TTolvex::ItemAtOrAbove(int X, int Y) const {
  return lvshared::RowAtOrAbove([this](int x, int y) { return ItemAtPos(x, y); }, X, Y, ItemSpacingY);
}

void TTolvex::MoveCursorDown() {
  if (FSelected) SelectAndShow(ItemBelow(FSelected));
}

// In a grid the first tile of a row is a stop: with 3 columns, index 6 stays. With a single column
// each index is such a stop, so the key moves nothing.
void TTolvex::MoveCursorLeft() {
  TTolvexItem* s = FSelected;
  if (!s) return;
  if (MultiColumnCompact) return SelectAndShow(ItemAtPos(s->GetX() - ItemSpacingX - 4, s->GetY() + 4));
  if (s->Index % std::max(MultiColumnCount, 1) == 0 || s->Index <= 0) return;
  SelectAndShow(Items[size_t(s->Index - 1)]);
}

// Stops where the next index would begin a new row: with 3 columns, 5 stays, because 6 % 3 is 0.
void TTolvex::MoveCursorRight() {
  TTolvexItem* s = FSelected;
  if (!s) return;
  if (MultiColumnCompact) return SelectAndShow(ItemAtPos(s->GetX() + GetItemWidth() + ItemSpacingX + 4, s->GetY() + 4));
  const int next = s->Index + 1;
  if (next % std::max(MultiColumnCount, 1) == 0 || next >= int(Items.size())) return;
  SelectAndShow(Items[size_t(next)]);
}

// The user's handler runs first and can swallow the key by setting it to 0. A key acted on here is
// set to 0 at the end; others return before that and remain as they came.
void TTolvex::DisplayKeyDown(TObject* Sender, uint16_t& Key, vcl::TShiftState Shift) {
  if (vcl::TControl::OnKeyDown) vcl::TControl::OnKeyDown(Sender, Key, Shift);
  if (Key == 0 || IsEditing()) return;
  const bool have = !Items.empty();
  const bool ctrlA = (Key == 65 || Key == 97) && (Shift & vcl::ssCtrl);
  if (ctrlA && AllowMultiSelect) {
    SelectAll();
  } else if (Key == 37 && AllowSelect) {
    MoveCursorLeft();
  } else if (Key == 38 && AllowSelect) {
    MoveCursorUp();
  } else if (Key == 39 && AllowSelect) {
    MoveCursorRight();
  } else if (Key == 40 && AllowSelect) {
    MoveCursorDown();
  } else if (Key == 46 && AllowDelete) {
    DeleteSelected();
  } else if (Key == 36 || Key == 35) {
    if (!have) return;
    TTolvexItem* target = Key == 36 ? Items.front() : Items.back();
    if (AllowSelect) {
      ClearSelection();
      SetSelected(target);
    }
    MakeVisible(target->Index);
  } else if ((Key == 33 || Key == 34) && have) {
    const int x = FSelected ? FSelected->GetX() : ScrollBarHorizontal->Position();
    if (AllowSelect) ClearSelection();
    const bool up = Key == 33;
    const int y = int(lvshared::PageKeyProbeY(up, Display->Height(), GetColumnHeaderHeight(), FMarginVertical));
    TTolvexItem* target = ItemAtOrAbove(x + MarginHorizontal + 1, y);
    // Paging down may start from a row that is already wholly in view, so the shared step is given
    // both a visibility test and a way to the next row.
    if (!up)
      target = lvshared::PageDownRow(
          target, [this](TTolvexItem* T) { return ItemWhollyInView(T->Index); },
          [this](TTolvexItem* T) { return ItemBelow(T); });
    // The probe can miss all items; the first or last one then serves, which exists because have
    // was tested.
    if (!target) target = up ? Items.front() : Items.back();
    if (AllowSelect) SetSelected(target);
    MakeVisible(target->Index);
  } else {
    // Type-to-find takes typed characters from the text input (DisplayKeyPress). A key of the
    // rules above whose condition failed types nothing there, so it searches by its own code:
    // Ctrl+A without multi-selection, the cursor keys without selection, Delete without deleting.
    if (AllowKeySelect && (ctrlA || (Key >= 37 && Key <= 40) || Key == 46)) JumpToItemByKey(Key);
    return;
  }
  Key = 0;
}

// Control characters, below 32 or 127, never become part of the search text.
void TTolvex::DisplayKeyPress(TObject*, char16_t Ch) {
  if (!AllowKeySelect || IsEditing() || Ch < 32 || Ch == 127) return;
  JumpToItemByKey(Ch);
}

// The timer is restarted with each character, so the text grows while typing goes on and a pause
// clears it. The text before this character is kept for FindNextKeyItem.
void TTolvex::JumpToItemByKey(uint16_t Key) {
  FJumpToItemTimer->SetEnabled(false);
  FJumpToItemStringPrevious = FJumpToItemString;
  FJumpToItemString += char16_t(Key);
  FindNextKeyItem(FJumpToItemString);
  FJumpToItemTimer->SetEnabled(true);
}

void TTolvex::JumpToItemTimerTimer(TObject*) {
  FJumpToItemTimer->SetEnabled(false);
  FJumpToItemString.clear();
  FJumpToItemStringPrevious.clear();
}

// A growing text starts at the selected item, which may still match: after b, typing e can stay on
// the same row. A new text starts one further, so repeating b after a pause goes to the next
// match. The second loop wraps round and can find the selected item again.
void TTolvex::FindNextKeyItem(const String& SearchText) {
  if (Items.empty() || SearchText.empty()) return;
  int start = 0;
  if (FSelected) {
    const bool extending = !FJumpToItemStringPrevious.empty() && SearchText.find(FJumpToItemStringPrevious) != String::npos;
    start = extending ? FSelected->Index : FSelected->Index + 1;
  }
  const auto matches = [&](TTolvexItem* item) {
    if (item->TextItems.Count() > 0) return StartsWithNoCase(item->TextItems[0]->Text, SearchText);
    if (item->TextMultiLineItems.Count() > 0) return StartsWithNoCase(item->TextMultiLineItems[0]->Text.Text(), SearchText);
    return false;  // a row without texts never matches
  };
  TTolvexItem* found = nullptr;
  for (int i = std::max(start, 0); i < int(Items.size()) && !found; ++i)
    if (matches(Items[size_t(i)])) found = Items[size_t(i)];
  for (int i = 0; i < int(Items.size()) && !found; ++i)
    if (matches(Items[size_t(i)])) found = Items[size_t(i)];
  // Without a match the selection stays, and the typed text is kept until the timer clears it.
  if (!found) return;
  MakeVisible(found->Index);
  SetSelected(found);
}

}  // namespace vcl_tolvex
