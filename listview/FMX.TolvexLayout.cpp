// Layout, scrolling and hit testing of the list view: the tile count, the content size and the two
// scroll bars, the wheel, bringing a row into view and finding the row or tile column under a point.
#include <algorithm>
#include <cmath>

#include "listview/FMX.Tolvex.hpp"
#include "lvshared/TolvexControlSteps.hpp"
#include "platform/ui/Clock.hpp"

namespace listview {

// One wheel event moves the view by a twelfth of the display height, whatever its size. When the
// content fits the display there is nothing to scroll: the bar keeps its value (moving it would
// leave the bar and the view, which AdjustScrollBars keeps at the top, disagreeing).
void TTolvex::DisplayMouseWheel(TFmxObject*, TShiftState, int WheelDelta, bool&) {
  if (float(FMarginVertical) + FItemTotalHeight <= Display->Height()) return;
  const double step = GetScrollBarViewportSize(ScrollBarVertical) / 12;
  const double limit = ScrollBarVertical->Max() - Display->Height();
  const double target = WheelDelta > 0 ? ScrollBarVertical->Value() - step : ScrollBarVertical->Value() + step;
  ScrollBarVertical->SetValue(limit > target ? target : limit);
  AdjustScrollBars();
}

void TTolvex::DisplayResize(TFmxObject*) {
  if (FClosing || !FReady) return;
  // Layers left out of a smaller view may stand in a taller one.
  if (Display->Height() > FSteppedViewHeight) FStepAllRows = true;
  const int32_t old = MultiColumnCount;
  const float W = Display->Width();
  const float IW = GetItemWidth();
  const float inner = W - 2.0f * float(FMarginHorizontal);
  int32_t n = 1;
  if (FMultiColumn && IW > 0) {
    n = int32_t(std::trunc(inner / IW));
    if (n > 1) n = int32_t(std::trunc(inner / (IW + float(ItemSpacingX))));
    if (n < 1) n = 1;
  }
  if (FAnimationOptions->MultiColumnReOrderAnimation && FMultiColumn && n != old) {
    StoreCurrentPositionOfItems(true);
    FItemRepositionNeeded = true;
    FReDrawNeeded = true;
  }
  MultiColumnCount = n;
  if (n != old || IW > inner || (ScrollBarHorizontal->Visible() && IW < inner)) {
    CalcItemTotalHeight();
    CalcItemTotalWidth();
    UpdateDisplay(true);
    AdjustScrollBars();
  }
  if (FColumnHeader->Visible()) {
    SetRightFillerWidth();
    // The strip reaches the display's right edge: a filler button of another width is drawn anew
    // (the width writer leaves an accepted width undrawn).
    TTolvexColumn* filler = FColumnRightMargin.get();
    if (filler->Layer && filler->Layer->Bitmap().Width() != int(std::nearbyint(filler->Width()))) DrawColumnHeader(filler);
  }
  PlaceBorderFade();
}


void TTolvex::ScrollBarVerticalChange(TFmxObject*) {
  if (FClosing) return;
  ClearHotTrack();
  HideEdits();
  ScrollBarVerticalNormalize();
  UpdateDisplay(true);
}

void TTolvex::ScrollBarHorizontalChange(TFmxObject*) {
  if (FClosing) return;
  ClearHotTrack();
  HideEdits();
  fmx::TScrollBar* b = ScrollBarHorizontal;
  if (b->Value() > b->Max() - b->ViewportSize()) b->SetValue(b->Max() - b->ViewportSize());
  LeftPosition = float(b->Value());
  UpdateDisplay(true);
}


void TTolvex::AdjustScrollBars() {
  if (FClosing || !FReady) return;
  // The bars are chosen from the whole area they share with the display, not from the display as
  // the bars shown now leave it: a display narrowed by a bar it no longer needs would keep that bar.
  const float fullH = Display->Height() + (BottomPanel->Visible() ? BottomPanel->Height() : 0.f);
  const float fullW = Display->Width() + ScrollBarVertical->Width();
  const float bar = 17;
  bool vertical = float(FMarginVertical) + FItemTotalHeight > fullH;
  const bool horizontal = float(FMarginHorizontal) + FItemTotalWidth > (vertical ? fullW - bar : fullW);
  vertical = vertical || (horizontal && FScrollBarOptions->HorizontalVisible &&
                          float(FMarginVertical) + FItemTotalHeight > fullH - bar);
  const float H = horizontal && FScrollBarOptions->HorizontalVisible ? fullH - bar : fullH;
  const float W = vertical && FScrollBarOptions->VerticalVisible ? fullW - bar : fullW;
  if (float(FMarginVertical) + FItemTotalHeight > H) {
    if (FScrollBarOptions->VerticalVisible) ScrollBarVertical->SetWidth(17);
    ScrollBarVertical->SetMax(double(FMarginVertical) + FItemTotalHeight);
    ScrollBarVertical->SetViewportSize(H);
    ScrollBarVertical->SetSmallChange(H);
  } else {
    TopPosition = 0;
    ScrollBarVertical->SetWidth(0);
  }
  KeepViewWithinRows(float(FMarginVertical) + FItemTotalHeight > H);
  if (float(FMarginHorizontal) + FItemTotalWidth > W) {
    if (FScrollBarOptions->HorizontalVisible) {
      BottomPanel->SetHeight(17);
      BottomPanel->SetVisible(true);
    }
    try {
      ScrollBarHorizontal->SetMax(double(FMarginHorizontal) + FItemTotalWidth);
      ScrollBarHorizontal->SetViewportSize(W);
      ScrollBarHorizontal->SetSmallChange(W);
    } catch (const rtl::Exception&) {
      ScrollBarHorizontal->SetViewportSize(W);
      ScrollBarHorizontal->SetSmallChange(W);
    }
  } else {
    LeftPosition = 0;
    BottomPanel->SetHeight(0);
    BottomPanel->SetVisible(false);
  }
  if (Items.Count() == 0) {
    ScrollBarVertical->SetValue(0);
    ScrollBarHorizontal->SetValue(0);
    TopPosition = 0;
    LeftPosition = 0;
  }
  const bool corner = BottomPanel->Height() > 0 && ScrollBarVertical->Width() > 0;
  CornerPanel->SetVisible(corner);
  if (corner) CornerPanel->BringToFront();
}

// When the range shrank under the view (rows went, the display grew) the view ends at the last
// row, or stands at the top when the rows fit, rather than keeping an offset past the rows (a
// blank band below them, and a jump at the next wheel step). The bar's change moves the view.
// A running roll ends within the range by itself.
void TTolvex::KeepViewWithinRows(bool Scrolls) {
  fmx::TScrollBar* b = ScrollBarVertical;
  if (FNoVerticalScrollBarChange || FRollView->AnimState != asFinished) return;
  const double end = Scrolls ? std::max(0.0, b->Max() - b->ViewportSize()) : 0.0;
  if (b->Value() > end) b->SetValue(end);
}

void TTolvex::ScrollBarVerticalNormalize() {
  fmx::TScrollBar* b = ScrollBarVertical;
  if (!FNoVerticalScrollBarChange && b->Value() > b->Max() - b->ViewportSize())
    b->SetValue(b->Max() - b->ViewportSize());
  TopPosition = float(b->Value());
}

float TTolvex::GetItemWidth() const {
  float w = 0;
  for (auto* col : Columns) w += col->Width();
  return w;
}

float TTolvex::GetColumnLeftSize(int32_t ColumnIndex) const {
  const int32_t p = ColumnPosition(ColumnIndex);
  float w = 0;
  for (int32_t i = 0; i < p; ++i) w += Columns[i]->Width();
  return w;
}

int32_t TTolvex::ColumnPosition(int32_t Index) const {
  for (int32_t i = 0; i < Columns.Count(); ++i)
    if (Columns[i]->Index == Index) return i;
  return -1;
}

int64_t TTolvex::GetLastRowHeight() const {
  const int32_t C = Items.Count();
  if (C == 0) return 0;
  if (MultiColumnCount <= 1) return Items[C - 1]->Height;
  const int32_t r = C % MultiColumnCount;
  int32_t h = 0;
  for (int32_t i = C - r; i < C; ++i) h = std::max<int32_t>(h, Items[i]->Height);
  return h;
}

int32_t TTolvex::GetVerticalOffset() const {
  return FMarginVertical + int32_t(GetColumnHeaderHeight());
}

int32_t TTolvex::MultiColumnIndexAtPos(float X) const {
  const float L = float(FMarginHorizontal) - LeftPosition, IW = GetItemWidth();
  if (X < L) return -1;
  for (int32_t i = 0; i < MultiColumnCount; ++i) {
    const float b = std::trunc(IW * float(i) + L) + float(i) * float(ItemSpacingX);
    if (b <= X && X <= b + IW) return i;
  }
  return -1;
}

// Finds the line (or, with compact tiles, the row of the tile column) under Y in the sums of the
// heights above the rows.
TTolvexItem* TTolvex::ItemAtPos(float X, float Y) {
  const int32_t c = MultiColumnIndexAtPos(X);
  if (c < 0) return nullptr;
  const float T = float(GetVerticalOffset());
  if (T - TopPosition > Y) return nullptr;
  const int32_t i = RowLayout().RowAt(c, double(Y) - double(T) + double(TopPosition));
  return i >= 0 && i < Items.Count() ? Items[i] : nullptr;
}

bool TTolvex::ItemWhollyInView(int32_t Index) {
  return lvshared::RowWhollyInView(float(GetHeightAboveForMultiColumn(Index)), float(Items[Index]->Height),
                                   Display->Height(), TopPosition, GetColumnHeaderHeight());
}

void TTolvex::MakeVisible(int32_t Index) {
  if (Index < 0 || Index >= Items.Count()) return;
  const float Y = float(GetHeightAboveForMultiColumn(Index));
  const float Hr = float(Items[Index]->Height), Hh = GetColumnHeaderHeight();
  if (!ItemWhollyInView(Index)) TopPosition = Y - Hh;
  if (ScrollBarVertical->Value() > TopPosition)
    TopPosition = TopPosition - (float(ScrollBarVertical->ViewportSize()) - Hr) + float(FMarginVertical);
  if (FRollView->Animate) {
    FRollView->RollViewTo(TopPosition);
    // Until the roll's first step the view's top is where the roll ends, within the scroll range:
    // a key pressed meanwhile (Page Down right after Home) probes the rows of the view it comes to,
    // not a place above the first row.
    TopPosition = FRollView->RollTo;
  } else {
    ScrollBarVertical->SetValue(TopPosition);
    UpdateDisplay(true);
  }
}

void TTolvex::StoreCurrentPositionOfItems(bool SetRePosition) {
  const rtl::TDateTime now = ui::NowDateTime();
  for (auto* row : Items) {
    if (row->AnimState == asDeleting || row->AnimState == asDeleted) continue;
    row->StoreCurrentPositionOfItems(SetRePosition);
    if (SetRePosition) {
      row->AnimState = asReposition;
      row->Selection->AnimState = asReposition;
      row->AnimStart = now;
      row->Selection->AnimStart = now;
    }
  }
}

void TTolvex::RePositionItems() {
  const rtl::TDateTime now = ui::NowDateTime();
  for (auto* row : Items) {
    if (row->AnimState == asDeleting || row->AnimState == asDeleted) continue;
    row->SetRePosition();
    row->AnimState = asReposition;
    row->Selection->AnimState = asReposition;
    row->AnimStart = now;
    row->Selection->AnimStart = now;
  }
}

void TTolvex::RefreshColumnLayout() { DisplayResize(this); }

void TTolvex::UpdateItemsColumn(TTolvexColumn* Column) {
  if (!Column) return;
  for (auto* row : Items) {
    row->UpdateItemsColumn(Column->Index, false);
    if (row->Selected()) {
      row->Selection->ClearGraphic();
      AddLayerSelected(row);
    }
  }
  UpdateDisplay(true);
}

float TTolvex::GetScrollBarViewportSize(fmx::TScrollBar* ScrollBar) const {
  return float(ScrollBar->ViewportSize());
}

bool TTolvex::ScrollBarHorizontalVisible() const { return BottomPanel->Height() > 0 && BottomPanel->Visible(); }
bool TTolvex::ScrollBarVerticalVisible() const {
  return ScrollBarVertical->Width() > 0 && ScrollBarVertical->Visible();
}

}  // namespace listview
