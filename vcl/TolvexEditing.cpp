// In-place editing of text sub-items with a TEdit or a TMemo, and sorting with the host's
// comparison.
#include <algorithm>
#include <cmath>

#include "platform/rtl/SysUtils.hpp"
#include "platform/ui/TextEngine.hpp"

#include "vcl/Tolvex.hpp"

namespace vcl_tolvex {

namespace {

// Lets the user edit a text in place and sorts the rows. Edit chooses a sub-item, and PlaceEditor
// lays one of two reusable editors over it: CaptionEdit for single texts, MultiLineEditMemo for
// multi-line ones. Leaving the editor applies the edit after asking the host, while CancelEdit
// drops it; both ways end in the Hide methods. EditItem is shared by the two editors, and together
// with the pointer to the edited text it marks an edit in progress. Sort reorders Items with
// OnItemCompare and then renews their indexes.
bool Inside(TTolvexItemData* d, int X, int Y) {
  if (!d->Layer) return false;
  const int x = d->GetX(), y = d->GetY();
  return X >= x && X <= x + d->Layer->Bitmap().Width() && Y >= y && Y <= y + d->Layer->Bitmap().Height();
}

// INT32_MIN as Column accepts a text of any column; otherwise the first editable one of that
// column is taken.
template <class List>
auto FirstEditable(List& list, int Column) -> decltype(list[0]) {
  for (auto* t : list)
    if (t->AllowEdit && (Column == INT32_MIN || t->ColumnIndex == Column)) return t;
  return nullptr;
}

}  // namespace

void TTolvex::DoRename(TTolvexItem* Item, int X, int Y) {
  if (Item) Edit(Item->Index, X, Y);
}

void TTolvex::PlaceEditor(vcl::TEdit* Editor, TTolvexItem* Item, TTolvexItemData* Target, TTolvexTextAlign Align,
                          const vcl::TFont& Font) {
  // Edit fills in the text before it attaches OnChange again, so the host is not told of that as a
  // change by the user.
  Editor->OnChange = nullptr;
  Editor->Font = Font;
  // Columns are found by their Index, not by their place in the list.
  int total = 0;
  for (const TTolvexColumn* c : Columns) total += c->Width();
  const int s1 = GetColumnLeftSize(Target->ColumnIndex);
  const int w = GetColumnWidth(Target->ColumnIndex);
  // The width to the right of the target: columns of 100, 150 and 80 with the middle one edited
  // give 330 - 100 - 150 = 80. A span to the left leaves it out.
  const int s2 = std::max(0, total - s1 - w);
  int left = 0, width = 0;
  if (Align == taColumnLeft || Align == taColumnRight || Align == taColumnCenter) {
    left = s1 + Item->GetX() + Target->PaddingX;
    width = w - 2 * Target->PaddingX;
  } else if (Align == taSpanToLeft || Align == taSpanToLeftCenter) {
    left = Item->GetX() + Target->PaddingX;
    width = GetItemWidth() - s2 - 2 * Target->PaddingX;
  } else {
    left = s1 + Item->GetX() + Target->PaddingX;
    width = GetItemWidth() - s1 - 2 * Target->PaddingX;
  }
  // Tall enough for a line of the text's font (an 18-point name does not fit the default box).
  const int lineHeight = int(std::ceil(ui::TextEngine().Measure(Font.Spec(), u"Qy").Height));
  Editor->SetBounds(left, Target->GetY() - 1, std::max(width, 1), lineHeight + 6);
  Editor->Alignment = Align == taColumnLeft || Align == taSpanToRight    ? vcl::TAlignment::taLeftJustify
                      : Align == taColumnRight || Align == taSpanToLeft ? vcl::TAlignment::taRightJustify
                                                                        : vcl::TAlignment::taCenter;
}

void TTolvex::Edit(int Index, int X, int Y) {
  if (Index < 0 || Index >= int(Items.size())) return;
  TTolvexItem* item = Items[size_t(Index)];
  if (item->TextItems.Count() == 0) return;
  // The row is brought into view before PlaceEditor reads its coordinates, or the editor could
  // open where the row stood earlier.
  MakeVisible(Index);
  TTolvexItemText* text = nullptr;
  TTolvexItemTextMultiLine* memoText = nullptr;
  // Both at -1 means that no point was given: the first text is taken, and AllowEdit is not
  // consulted.
  if (X == -1 && Y == -1) {
    text = item->TextItems[0];
  } else {
    for (TTolvexItemText* t : item->TextItems)
      if (t->AllowEdit && Inside(t, X, Y)) { text = t; break; }
    if (!text)
      for (TTolvexItemTextMultiLine* t : item->TextMultiLineItems)
        if (t->AllowEdit && Inside(t, X, Y)) { memoText = t; break; }
    // A point beside the texts still counts: the column under X supplies its first editable text,
    // single texts before multi-line ones.
    if (!text && !memoText) {
      bool onEdge = false, inside = false;
      if (TTolvexColumn* column = ColumnHeaderAtPos(X, onEdge, inside)) {
        text = FirstEditable(item->TextItems, column->Index);
        if (!text) memoText = FirstEditable(item->TextMultiLineItems, column->Index);
      }
    }
  }
  if (!text && !memoText) return;
  EditItem = item;
  if (text) {
    if (!CaptionEdit) CreateCaptionEdit();
    PlaceEditor(CaptionEdit, item, text, text->Align, text->Font);
    CaptionEdit->Color = gr32::WinColor(BackgroundColor());
    CaptionEdit->SetText(text->Text);
    CaptionEdit->SelectAll();
    CaptionEdit->OnExit = [this](TObject* s) { CaptionEditExit(s); };
    if (OnItemEditChange) CaptionEdit->OnChange = [this](TObject* s) { CaptionEditChange(s); };
    // Set before the editor gets the focus, because the change and exit handlers do nothing
    // without it.
    EditTolvexItemText = text;
    CaptionEdit->SetVisible(true);
    CaptionEdit->SetFocus();
    return;
  }
  if (!MultiLineEditMemo) CreateMultiLineEditMemo();
  PlaceEditor(MultiLineEditMemo, item, memoText, memoText->Align, memoText->Font);
  // The memo covers the text as drawn; without a layer it keeps the one-line height from
  // PlaceEditor.
  MultiLineEditMemo->SetHeight(memoText->Layer ? memoText->Layer->Bitmap().Height() : MultiLineEditMemo->Height());
  MultiLineEditMemo->SetText(memoText->Text.Text());
  MultiLineEditMemo->SelectAll();
  MultiLineEditMemo->OnExit = [this](TObject* s) { MultiLineEditMemoExit(s); };
  if (OnItemEditMultiLineChange) MultiLineEditMemo->OnChange = [this](TObject* s) { MultiLineEditMemoChange(s); };
  EditTolvexItemTextMultiLine = memoText;
  MultiLineEditMemo->SetVisible(true);
  MultiLineEditMemo->SetFocus();
}

void TTolvex::CreateCaptionEdit() {
  CaptionEdit = new vcl::TEdit(this);
  CaptionEdit->SetParent(this);
  CaptionEdit->SetVisible(false);
  CaptionEdit->TabStop = false;  // Tab leaves the editor for the control after the list
  CaptionEdit->OnKeyDown = [this](TObject* s, uint16_t& k, vcl::TShiftState sh) { CaptionEditKeyDown(s, k, sh); };
}

void TTolvex::CreateMultiLineEditMemo() {
  MultiLineEditMemo = new vcl::TMemo(this);
  MultiLineEditMemo->SetParent(this);
  MultiLineEditMemo->SetVisible(false);
  MultiLineEditMemo->TabStop = false;  // Tab leaves the editor for the control after the list
  MultiLineEditMemo->OnKeyDown = [this](TObject* s, uint16_t& k, vcl::TShiftState sh) { MultiLineEditMemoKeyDown(s, k, sh); };
}

// Losing the focus applies the edit. CancelEdit prevents this by detaching OnExit before it hides
// the editor.
void TTolvex::CaptionEditExit(TObject*) { ApplyEdit(); }

void TTolvex::CaptionEditChange(TObject*) {
  if (OnItemEditChange && EditItem && EditTolvexItemText) OnItemEditChange(this, EditItem, EditTolvexItemText, CaptionEdit);
}

void TTolvex::MultiLineEditMemoChange(TObject*) {
  if (OnItemEditMultiLineChange && EditItem && EditTolvexItemTextMultiLine)
    OnItemEditMultiLineChange(this, EditItem, EditTolvexItemTextMultiLine, MultiLineEditMemo);
}

void TTolvex::CaptionEditKeyDown(TObject*, uint16_t& Key, vcl::TShiftState) {
  if (Key == 27) {
    CancelEdit();
    ScrollBarVertical->SetFocus();
  } else if (Key == 13) {
    ApplyEdit();
    // HideEdit has detached OnExit by now, so this change of focus does not apply the edit a
    // second time.
    ScrollBarVertical->SetFocus();
  }
}

void TTolvex::MultiLineEditMemoKeyDown(TObject*, uint16_t& Key, vcl::TShiftState) {
  if (Key == 27) {
    CancelEdit();
    ScrollBarVertical->SetFocus();
  }
}

void TTolvex::MultiLineEditMemoExit(TObject*) { ApplyEditMemo(); }

void TTolvex::ApplyEdit() {
  if (!CaptionEdit || !EditItem || !EditTolvexItemText) return;
  TTolvexItemText* text = EditTolvexItemText;
  bool allow = true;
  const String edited = CaptionEdit->Text();
  if (OnItemEdit) OnItemEdit(this, EditItem, text, text->Text, edited, allow);
  // The handler may itself have ended the edit, for instance through CancelEdit, which sets the
  // pointer to null. The text is then left alone, as it is when allow comes back false.
  if (allow && EditTolvexItemText == text) {
    text->Text = edited;
    text->Update(false);  // clears the old layer before drawing the new text
  }
  HideEdit();
}

void TTolvex::ApplyEditMemo() {
  if (!MultiLineEditMemo || !EditItem || !EditTolvexItemTextMultiLine) return;
  TTolvexItemTextMultiLine* text = EditTolvexItemTextMultiLine;
  bool allow = true;
  const String edited = MultiLineEditMemo->Text();
  if (OnItemEditMultiLine) OnItemEditMultiLine(this, EditItem, text, text->Text.Text(), edited, allow);
  if (allow && EditTolvexItemTextMultiLine == text) {
    // The editor's text is one string; SetText replaces the whole list of lines with it.
    text->Text.SetText(edited);
    text->Update(false);
  }
  HideEditMemo();
}

void TTolvex::HideEdit() {
  // The memo uses EditItem too, so hiding either editor clears it for both.
  EditItem = nullptr;
  EditTolvexItemText = nullptr;
  if (CaptionEdit) {
    // Detached before hiding, since hiding a focused control moves the focus and can raise OnExit.
    CaptionEdit->OnExit = nullptr;
    CaptionEdit->SetVisible(false);
    // A hidden editor keeps no keys from the list view.
    if (CaptionEdit->Focused()) ScrollBarVertical->SetFocus();
  }
}

void TTolvex::HideEditMemo() {
  EditItem = nullptr;
  EditTolvexItemTextMultiLine = nullptr;
  if (MultiLineEditMemo) {
    MultiLineEditMemo->OnExit = nullptr;
    MultiLineEditMemo->SetVisible(false);
    if (MultiLineEditMemo->Focused()) ScrollBarVertical->SetFocus();
  }
}

void TTolvex::CancelEdit() {
  // Both handlers go before either editor is hidden, because HideEdit may move the focus and
  // HideEditMemo runs only after it.
  if (CaptionEdit) CaptionEdit->OnExit = nullptr;
  if (MultiLineEditMemo) MultiLineEditMemo->OnExit = nullptr;
  HideEdit();
  HideEditMemo();
}

void TTolvex::ApplyEdits() {
  if (CaptionEdit && CaptionEdit->Visible() && EditTolvexItemText) ApplyEdit();
  if (MultiLineEditMemo && MultiLineEditMemo->Visible() && EditTolvexItemTextMultiLine) ApplyEditMemo();
}

void TTolvex::HideEdits() {
  // Hiding never applies: the exit handlers are detached first.
  CancelEdit();
}

void TTolvex::Sort(bool Animate) {
  if (!OnItemCompare) throw rtl::Exception("Error sorting items. No OnItemCompare() event specified.");
  ClearHotTrack();
  // The old positions have to be stored before the order changes, as the animation starts from
  // them.
  if (Animate) StoreCurrentPositionOfItems(true);
  try {
    // The guard lives to the end of the try block, so it is released before UpdateDisplay runs,
    // and on an exception before the catch body.
    TDisplayUpdate u(Display);
    // A merge sort stays inside the list even when the host comparison is inconsistent.
    std::stable_sort(Items.begin(), Items.end(), [this](TTolvexItem* a, TTolvexItem* b) { return OnItemCompare(this, a, b) < 0; });
    ReIndexItems();
  } catch (...) {
    // The positions are stored already, so the move is requested even when the host's comparison
    // throws.
    if (Animate) FItemRepositionNeeded = true;
    throw;
  }
  if (Animate) FItemRepositionNeeded = true;
  UpdateDisplay(true);
}

}  // namespace vcl_tolvex
