// TTolvex: in-place editing of texts (one-line edit box) and multi-line texts (memo). An edit is
// applied at most once: Enter or the loss of focus apply it only while the editor is shown and
// still names its sub-item; hiding (scrolling, clearing, Escape) never applies.
#include <algorithm>
#include <cmath>

#include "listview/FMX.Tolvex.hpp"

namespace listview {

namespace {

// CR LF stands between lines only, so "a" and "b" give "a\r\nb" and an empty list gives an empty
// text.
String JoinLines(const rtl::TStringList& lines) {
  String s;
  for (int i = 0; i < lines.Count(); ++i) {
    if (i > 0) s += u"\r\n";
    s += lines[i];
  }
  return s;
}

// Takes CR, LF and CR LF each as one line break. A break at the very end closes its line and opens
// no further one: "a\r\n" gives the single line "a", while "a\n\n" gives "a" and an empty line.
rtl::TStringList SplitLines(const String& text) {
  rtl::TStringList lines;
  String line;
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c == u'\r' || c == u'\n') {
      lines.Add(line);
      line.clear();
      // Steps over the LF of a CR LF pair; it would otherwise count as a second break and add an
      // empty line.
      if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    } else {
      line += c;
    }
  }
  // The last line has no break to close it. An empty text still yields one empty line, so the
  // result has at least one entry.
  if (!line.empty() || lines.Count() == 0) lines.Add(line);
  return lines;
}

fmx::TTextAlign EditorAlign(TTolvexTextAlign a) {
  switch (a) {
    case taColumnLeft:
    case taSpanToRight:
      return fmx::TTextAlign::Leading;
    case taColumnRight:
    case taSpanToLeft:
      return fmx::TTextAlign::Trailing;
    default:
      return fmx::TTextAlign::Center;
  }
}

// A sub-item without a layer has no area on the display, so no point can hit it.
bool LayerContains(const TTolvexLayer& layer, float X, float Y) {
  return layer && layer->BoundsRect().Contains({X, Y});
}

}  // namespace

void ApplyFontToTextSettings(fmx::TControl* Control) {
  auto* settings = dynamic_cast<fmx::ITextSettings*>(Control);
  if (!settings) return;
  Control->BeginUpdate();
  // Only a starting size: Edit assigns the sub-item's own font each time before the editor is
  // shown.
  settings->TextFont().Size = 18;
  settings->SetStyledSettings(settings->StyledSettings() & ~unsigned(fmx::ssSize));
  // Styled settings are taken from the control's style; with none left, the font and alignment set
  // in code take effect.
  settings->SetStyledSettings(0);
  Control->EndUpdate();
}

// Width and X of an editor over sub-item S of row R (see the table of alignments).
void TTolvex::EditorPlacement(TTolvexItem* R, TTolvexItemData* S, TTolvexTextAlign Align, float& Width, float& X) {
  // The sub-item's column by its Index (the header may have reordered the columns).
  int32_t j = ColumnPosition(S->ColumnIndex);
  // An index that matches no column falls back to the nearest valid position, or to 0 when there
  // are no columns.
  if (j < 0) j = std::clamp(S->ColumnIndex, 0, std::max(0, Columns.Count() - 1));
  const float pad = float(S->PaddingX), X0 = R->GetX(), IW = GetItemWidth();
  float before = 0, after = 0;
  // Adds up the widths on both sides of position j in display order. Widths 100, 50 and 80 with j
  // = 1 give before = 100 and after = 80.
  for (int32_t k = 0; k < Columns.Count(); ++k) {
    if (k < j) before += Columns[k]->Width();
    if (k > j) after += Columns[k]->Width();
  }
  // Without columns the sub-item has the whole item width, and before and after stay 0.
  const float Wj = Columns.Count() > 0 ? Columns[j]->Width() : IW;
  // With those widths, an item width of 230 and a padding of 2, a text spanning left gets 146 from
  // X0 + 2, one spanning right gets 126 from X0 + 102, and one kept in its column gets 46 from X0
  // + 102.
  switch (Align) {
    case taSpanToLeft:
    case taSpanToLeftCenter:
      Width = IW - after - 2 * pad;
      X = X0 + pad;
      break;
    case taSpanToRight:
    case taSpanToRightCenter:
      Width = IW - before - 2 * pad;
      X = X0 + before + pad;
      break;
    default:
      Width = Wj - 2 * pad;
      X = X0 + before + pad;
      break;
  }
}

// The column (its Index) whose header button lies under display X, or INT32_MIN.
int32_t TTolvex::ColumnIndexAtX(TTolvexItem* R, float X) const {
  // Walks the columns in display order but returns the Index, which is what sub-items store. Each
  // column includes its left edge and excludes its right one, so a shared edge belongs to the
  // column on the right.
  float x = R->GetX();
  for (auto* col : Columns) {
    if (x <= X && X < x + col->Width()) return col->Index;
    x += col->Width();
  }
  return INT32_MIN;
}

// Index must name an existing row. At a given point, a text drawn there wins over one that merely
// belongs to the column there, and in both rounds one-line texts come before multi-line ones. If
// nothing matches, no editor opens.
void TTolvex::Edit(int32_t Index, float X, float Y) {
  TTolvexItem* R = Items[Index];
  if (R->TextItems.Count() == 0) return;
  // The row comes into view at once, before the editor opens over it: a smooth roll would move the
  // scroll bar under the open editor frame by frame, and a scroll hides the editor. A roll still
  // running stops here for the same reason.
  const bool animate = FRollView->Animate;
  FRollView->Animate = false;
  FRollView->AnimState = asFinished;
  try {
    R->MakeVisible();
  } catch (...) {
    // Puts the animation setting back on the failing path too, or the list would stay without
    // smooth scrolling.
    FRollView->Animate = animate;
    throw;
  }
  FRollView->Animate = animate;
  EditItem = R;
  TTolvexItemText* T = nullptr;
  TTolvexItemTextMultiLine* M = nullptr;
  // -1, -1 stands for a call without a pointer position and takes the row's first text without
  // asking its AllowEdit.
  if (X == -1 && Y == -1) {
    T = R->TextItems[0];
  } else {
    for (auto* t : R->TextItems)
      if (!T && t->AllowEdit && LayerContains(t->Layer, X, Y)) T = t;
    if (!T)
      for (auto* m : R->TextMultiLineItems)
        if (!M && m->AllowEdit && LayerContains(m->Layer, X, Y)) M = m;
    // A press beside a short text hits no layer, so the column under X decides instead.
    if (!T && !M) {
      const int32_t col = ColumnIndexAtX(R, X);
      for (auto* t : R->TextItems)
        if (!T && t->AllowEdit && t->ColumnIndex == col) T = t;
      if (!T)
        for (auto* m : R->TextMultiLineItems)
          if (!M && m->AllowEdit && m->ColumnIndex == col) M = m;
    }
  }
  if (T) {
    CreateCaptionEdit();
    // No change event while the text is filled in, so the host hears only of changes made after
    // the editor is ready.
    CaptionEdit->OnChange = nullptr;
    CaptionEdit->Font.Assign(T->Font);
    float w = 0, x = 0;
    EditorPlacement(R, T, T->Align, w, x);
    CaptionEdit->TextAlign = EditorAlign(T->Align);
    // A layer 20 high gives a box 26 high; a text not yet drawn is measured by its font size
    // instead.
    const float h = T->Layer ? T->Layer->Height() * 1.3f : float(T->Font.Size) * 1.3f;
    CaptionEdit->SetBounds(x, T->GetY() - 1, w, h);
    CaptionEdit->SetText(T->Text);
    CaptionEdit->SelectAll();
    CaptionEdit->OnExit = [this](TFmxObject* s) { CaptionEditExit(s); };
    if (OnItemEditChange) CaptionEdit->OnChange = [this](TFmxObject* s) { CaptionEditChange(s); };
    // Set before the box is shown and focused, because the exit handler applies only with both a
    // sub-item and a visible box.
    EditTolvexItemText = T;
    CaptionEdit->SetVisible(true);
    CaptionEdit->BringToFront();
    CaptionEdit->SetFocus();
  } else if (M) {
    CreateMultiLineEditMemo();
    MultiLineEditMemo->OnChange = nullptr;
    MultiLineEditMemo->Font.Assign(M->Font);
    float w = 0, x = 0;
    EditorPlacement(R, M, M->Align, w, x);
    MultiLineEditMemo->TextAlign = EditorAlign(M->Align);
    // The memo reaches from the text's top to just above the row's bottom: a row height of 100 and
    // a text offset of 20 give 78.
    MultiLineEditMemo->SetBounds(x, M->GetY() - 1, w, float(R->Height) - M->Position.Y - 2);
    MultiLineEditMemo->SetText(JoinLines(M->Text));
    MultiLineEditMemo->SelectAll();
    MultiLineEditMemo->OnExit = [this](TFmxObject* s) { MultiLineEditMemoExit(s); };
    if (OnItemEditMultiLineChange)
      MultiLineEditMemo->OnChange = [this](TFmxObject* s) { MultiLineEditMemoChange(s); };
    EditTolvexItemTextMultiLine = M;
    MultiLineEditMemo->SetVisible(true);
    MultiLineEditMemo->BringToFront();
    MultiLineEditMemo->SetFocus();
  }
}

void TTolvex::DoRename(TTolvexItem* Item, float X, float Y) {
  if (Item) Edit(Item->Index, X, Y);
}

// Does not test whether the box is visible; callers other than the Enter key check that
// themselves. Sub-item and row are copied to locals because hiding forgets them.
void TTolvex::ApplyEdit() {
  TTolvexItemText* T = EditTolvexItemText;
  TTolvexItem* R = EditItem;
  if (!T || !CaptionEdit) {
    HideEdit();
    return;
  }
  const String newText = CaptionEdit->Text();
  // Forget the sub-item first: whatever the event or the focus change do, this edit is applied once.
  HideEdit();
  bool Allow = true;
  if (OnItemEdit) OnItemEdit(this, R, T, T->Text, newText, Allow);
  // Allow starts as true, so without a handler the edit goes through. A text that no longer has a
  // row is left unchanged.
  if (Allow && T->Row()) {
    T->Text = newText;
    T->ClearGraphic();
    AddLayerText(T->Row(), T);
    UpdateDisplay(true);
  }
}

void TTolvex::ApplyEditMemo() {
  TTolvexItemTextMultiLine* M = EditTolvexItemTextMultiLine;
  TTolvexItem* R = EditItem;
  if (!M || !MultiLineEditMemo) {
    HideEditMemo();
    return;
  }
  const String newText = MultiLineEditMemo->Text();
  HideEditMemo();
  bool Allow = true;
  // The handler gets both texts as single strings, the old one joined with CR LF; the new one is
  // split into lines only once it is accepted.
  if (OnItemEditMultiLine) OnItemEditMultiLine(this, R, M, JoinLines(M->Text), newText, Allow);
  if (Allow && M->Row()) {
    M->Text = SplitLines(newText);
    M->ClearGraphic();
    AddLayerTextMultiLine(M->Row(), M);
    UpdateDisplay(true);
  }
}

void TTolvex::ApplyEdits() {
  if (EditTolvexItemText && CaptionEdit && CaptionEdit->Visible()) ApplyEdit();
  if (EditTolvexItemTextMultiLine && MultiLineEditMemo && MultiLineEditMemo->Visible()) ApplyEditMemo();
}

void TTolvex::CancelEdit() {
  // Hiding a focused control can raise its exit event, which would apply the very text being
  // dropped, so the handlers go first. Edit sets them again at the next opening.
  if (CaptionEdit) CaptionEdit->OnExit = nullptr;
  if (MultiLineEditMemo) MultiLineEditMemo->OnExit = nullptr;
  HideEdit();
  HideEditMemo();
}

// Built at the first edit and reused after that, so the key handler is set once here, while the
// exit and change handlers are renewed by each Edit.
void TTolvex::CreateCaptionEdit() {
  if (CaptionEdit) return;
  CaptionEdit = new fmx::TEdit(this);
  CaptionEdit->SetParent(this);
  CaptionEdit->SetVisible(false);
  CaptionEdit->CanFocus = true;
  CaptionEdit->TabStop = false;  // Tab leaves the editor for the control after the list
  CaptionEdit->Stored = false;
  CaptionEdit->OnKeyDown = [this](TFmxObject* s, uint16_t& k, char16_t& c, TShiftState sh) {
    CaptionEditKeyDown(s, k, c, sh);
  };
  ApplyFontToTextSettings(CaptionEdit);
}

void TTolvex::CreateMultiLineEditMemo() {
  if (MultiLineEditMemo) return;
  MultiLineEditMemo = new fmx::TMemo(this);
  MultiLineEditMemo->SetParent(this);
  MultiLineEditMemo->SetVisible(false);
  MultiLineEditMemo->CanFocus = true;
  MultiLineEditMemo->TabStop = false;  // Tab leaves the editor for the control after the list
  MultiLineEditMemo->Stored = false;
  MultiLineEditMemo->OnKeyDown = [this](TFmxObject* s, uint16_t& k, char16_t& c, TShiftState sh) {
    MultiLineEditMemoKeyDown(s, k, c, sh);
  };
  ApplyFontToTextSettings(MultiLineEditMemo);
}

void TTolvex::CaptionEditKeyDown(TFmxObject*, uint16_t& Key, char16_t&, TShiftState) {
  if (Key == fmx::vk::Escape) {
    Key = 0;
    CancelEdit();
    ScrollBarVertical->SetFocus();
  } else if (Key == fmx::vk::Return) {
    // A cleared key counts as handled and goes no further. ApplyEdit has hidden the box by the
    // time the focus moves, so the exit event finds nothing left to apply.
    Key = 0;
    ApplyEdit();
    ScrollBarVertical->SetFocus();
  }
}

// Enter is not caught here and stays with the memo as a line break; a memo's text is applied by
// leaving it or through ApplyEdits.
void TTolvex::MultiLineEditMemoKeyDown(TFmxObject*, uint16_t& Key, char16_t&, TShiftState) {
  if (Key == fmx::vk::Escape) {
    Key = 0;
    CancelEdit();
    ScrollBarVertical->SetFocus();
  }
}

void TTolvex::CaptionEditChange(TFmxObject*) {
  // Asked again at each change, as the host may have removed its handler since the editor opened.
  if (OnItemEditChange) OnItemEditChange(this, EditItem, EditTolvexItemText, CaptionEdit);
}

void TTolvex::MultiLineEditMemoChange(TFmxObject*) {
  if (OnItemEditMultiLineChange)
    OnItemEditMultiLineChange(this, EditItem, EditTolvexItemTextMultiLine, MultiLineEditMemo);
}

void TTolvex::CaptionEditExit(TFmxObject*) {
  if (EditTolvexItemText && CaptionEdit && CaptionEdit->Visible()) ApplyEdit();
}

void TTolvex::MultiLineEditMemoExit(TFmxObject*) {
  if (EditTolvexItemTextMultiLine && MultiLineEditMemo && MultiLineEditMemo->Visible()) ApplyEditMemo();
}

}  // namespace listview
