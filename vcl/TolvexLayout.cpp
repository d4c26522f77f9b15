// Column and item geometry, hit testing, the scroll bars and bringing an item into view.
#include <algorithm>
#include <climits>
#include <cmath>

#include "lvshared/TolvexControlSteps.hpp"
#include "vcl/Tolvex.hpp"

namespace vcl_tolvex {

namespace {
int Trunc(double v) { return int(std::trunc(v)); }
}  // namespace

void TTolvex::AddDefaultColumns() {
  auto* icon = new TTolvexColumn(this);
  icon->SetCaption(u"Icon");
  icon->SetWidth(Trunc(Scale * 124));
  // Read before push_back, so the size is the index the new column is about to get.
  icon->Index = int(Columns.size());
  Columns.push_back(icon);
  auto* data = new TTolvexColumn(this);
  data->SetCaption(u"Data");
  data->SetWidth(Trunc(Scale * 400));
  data->Index = int(Columns.size());
  Columns.push_back(data);
}

int TTolvex::GetItemWidth() const {
  int w = 0;
  for (const TTolvexColumn* c : Columns) w += c->Width();
  return w;
}

// Adds the widths in display order. With Index 1 (400 wide) shown before Index 0 (124 wide),
// column 0 starts at 400. An unknown index gives 0.
int TTolvex::GetColumnLeftSize(int ColumnIndex) const {
  int w = 0;
  for (const TTolvexColumn* c : Columns) {
    if (c->Index == ColumnIndex) return w;
    w += c->Width();
  }
  return 0;
}

// Goes by Index and not by display order, so reordering does not change the result: in the same
// case column 0 still gives 0.
int TTolvex::GetColumnItemX(int ColumnIndex) const {
  int w = 0;
  for (const TTolvexColumn* c : Columns)
    if (c->Index < ColumnIndex) w += c->Width();
  return w;
}

int TTolvex::GetColumnWidth(int ColumnIndex) const {
  for (const TTolvexColumn* c : Columns)
    if (c->Index == ColumnIndex) return c->Width();
  return 0;
}

// Index -2 stands for the place after the last column and -1 for the left edge. A column that is
// not in the list also gives 0.
int TTolvex::GetColumnHeaderPositionX(const TTolvexColumn* Column) const {
  if (!Column) return 0;
  if (Column->Index == -2) return GetItemWidth();
  if (Column->Index == -1) return 0;
  int w = 0;
  for (const TTolvexColumn* c : Columns) {
    if (c == Column) return w;
    w += c->Width();
  }
  return 0;
}

// Taken from the first column's layer, so the height is 0 until that layer exists, even with the
// header visible.
int TTolvex::GetColumnHeaderHeight() const {
  if (!FColumnHeader->Visible() || Columns.empty() || !Columns.front()->Layer) return 0;
  return Columns.front()->Layer->Bitmap().Height();
}

int TTolvex::GetVerticalOffset() const { return FMarginVertical + GetColumnHeaderHeight(); }

// The header height is included, so a caller that wants a scroll position has to subtract it, as
// MakeVisible does.
int64_t TTolvex::GetHeightAboveForMultiColumn(int Index) const {
  int64_t h = RowLayout().Above(Index);
  if (FColumnHeader->Visible()) h += GetColumnHeaderHeight();
  return h;
}

// With several tile columns only an incomplete last row counts: 7 items in 3 columns give the
// height of the last item, 6 items give 0.
int64_t TTolvex::GetLastRowHeight() const {
  const int n = int(Items.size());
  if (n == 0) return 0;
  if (MultiColumnCount <= 1) return Items.back()->Height;
  const int rest = n % MultiColumnCount;
  if (rest == 0) return 0;
  int tallest = 0;
  for (int k = n - rest; k < n; ++k) tallest = std::max<int>(tallest, Items[size_t(k)]->Height);
  return tallest;
}

// Compact tiles end at different heights, so the greatest bottom edge among the last
// MultiColumnCount items counts. The sum is kept in 64 bits and capped, so a very long list cannot
// turn negative.
void TTolvex::RecalcTotals() {
  int64_t total = 0;
  if (MultiColumnCompact) {
    const int n = int(Items.size());
    for (int j = std::max(0, n - std::max(MultiColumnCount, 1)); j < n; ++j)
      total = std::max(total, GetHeightAboveForMultiColumn(j) + Items[size_t(j)]->Height);
  } else {
    // An index beyond the end asks for the height above everything, which is the full height.
    total = GetHeightAboveForMultiColumn(INT_MAX);
  }
  FItemTotalHeight = int32_t(std::min<int64_t>(total + FMarginVertical, INT32_MAX));
  FItemTotalWidth = MarginHorizontal + GetItemWidth();
}

int TTolvex::TileOffset(int mci) const { return FMultiColumn ? mci * GetItemWidth() : 0; }
int TTolvex::TileSpacing(int mci) const { return mci > 0 ? mci * ItemSpacingX : 0; }

// Points in the gap between tiles belong to none. With tiles 200 wide, spacing 10 and no margin or
// scrolling, the second tile covers 210 to 410 and X 205 gives -1.
int TTolvex::MultiColumnIndexAtPos(int X) const {
  if (X < MarginHorizontal - LeftPosition) return -1;
  const int iw = GetItemWidth();
  for (int i = 0; i < std::max(MultiColumnCount, 1); ++i) {
    const int left = i * iw + MarginHorizontal - LeftPosition + (i > 0 ? i * ItemSpacingX : 0);
    if (X >= left && X <= left + iw) return i;
  }
  return -1;
}

// Finds the line (or, with compact tiles, the item of the tile column) under Y in the sums of the
// heights above the items.
TTolvexItem* TTolvex::ItemAtPos(int X, int Y) const {
  const int i = MultiColumnIndexAtPos(X);
  if (i < 0) return nullptr;
  const int v = GetVerticalOffset();
  if (Y < v - TopPosition) return nullptr;
  // Turns the view position into one within the content: Y 150, offset 40 and TopPosition 300 give
  // 410. The sum is widened to 64 bits first.
  const int k = RowLayout().RowAt(i, int64_t(Y) - v + TopPosition);
  return k >= 0 && k < int(Items.size()) ? Items[size_t(k)] : nullptr;
}

void TTolvex::DisplayResize(TObject*) {
  if (!FConstructed) return;
  // Layers left out of a smaller view may stand in a taller one.
  if (Display->Height() > FSteppedViewHeight) FStepAllRows = true;
  int count = 1;
  const int iw = GetItemWidth();
  if (FMultiColumn) {
    const int w = Display->Width() - 2 * MarginHorizontal;
    // The width is first divided without spacing, as a single tile needs none. At 1000 wide with
    // tiles of 300 and spacing 60 this gives 3, and counting the spacing then lowers it to 2.
    if (iw != 0) {
      count = w / iw;
      if (count > 1) count = Trunc(double(w) / (iw + ItemSpacingX));
    }
    count = std::max(count, 1);
  }
  const bool changed = count != MultiColumnCount;
  // Runs before MultiColumnCount changes, because the items must store their places under the old
  // count for the move to start there.
  if (FAnimationOptions->MultiColumnReOrderAnimation && FMultiColumn && changed) {
    StoreCurrentPositionOfItems(true);
    FReDrawNeeded = true;
    FItemRepositionNeeded = true;
  }
  MultiColumnCount = count;
  if (changed || iw != Display->Width() - 2 * MarginHorizontal) {
    RecalcTotals();
    UpdateDisplay(true);
    AdjustScrollBars();
  }
  // The pixel width is divided by Scale before it is stored: 276 pixels at Scale 1.5 become 184.
  if (FColumnHeader->Visible())
    FColumnRightMargin->SetStoredWidth(
        Trunc((Display->Width() + LeftPosition - GetColumnHeaderPositionX(FColumnRightMargin.get()) - MarginHorizontal) / Scale));
  PlaceBorderFade();
}

void TTolvex::RefreshColumnLayout() { DisplayResize(Display); }

void TTolvex::UpdateItemsColumn(TTolvexColumn* Column) {
  if (!Column) return;
  for (TTolvexItem* item : Items) {
    item->UpdateItemsColumn(Column->Index, false);
    // The selection graphic spans the item, so it is rebuilt along with the changed column.
    if (item->Selected()) {
      item->Selection->ClearGraphic();
      AddLayerSelected(item);
    }
  }
  UpdateDisplay(true);
}

void TTolvex::AdjustScrollBars() {
  const int dh = Display->Height(), dw = Display->Width();
  vcl::TScrollBar* v = ScrollBarVertical;
  vcl::TScrollBar* h = ScrollBarHorizontal;
  if (FItemTotalHeight + FMarginVertical > dh) {
    if (FScrollBarOptions->VerticalVisible) v->SetWidth(17);
    try {
      // The page size goes to 0 first because the bar raises an exception for a maximum below its
      // page size. A shrunken list would otherwise fail against the old page.
      v->SetPageSize(0);
      v->SetMax(FItemTotalHeight + FMarginVertical);
      v->SetPageSize(std::max(dh, 0));
    } catch (const rtl::EInvalidOperation&) {
    }
    v->SmallChange = 122;
    v->LargeChange = v->PageSize();
  } else {
    // Content that fits cannot stay scrolled, so the position returns to 0 and the bar is folded
    // to no width.
    TopPosition = 0;
    v->SetWidth(0);
  }
  if (FItemTotalWidth + MarginHorizontal > dw) {
    if (FScrollBarOptions->HorizontalVisible) BottomPanel->SetHeight(17);
    try {
      h->SetPageSize(0);
      h->SetMax(FItemTotalWidth + MarginHorizontal);
      h->SetPageSize(std::max(Display->Width(), 0));
    } catch (const rtl::EInvalidOperation&) {
      // A range the bar cannot take is left as it was.
    }
    h->SmallChange = 122;
    h->LargeChange = h->PageSize();
  } else {
    LeftPosition = 0;
    BottomPanel->SetHeight(0);
  }
  if (Items.empty()) {
    // The flag keeps ScrollBarVerticalNormalize from correcting the position while it is being
    // reset.
    FNoVerticalScrollBarChange = true;
    v->SetPosition(0);
    h->SetPosition(0);
    FNoVerticalScrollBarChange = false;
    TopPosition = LeftPosition = 0;
  }
  // The corner is needed only where both bars meet.
  CornerPanel->SetVisible(BottomPanel->Height() > 0 && v->Width() > 0);
  if (CornerPanel->Visible()) CornerPanel->BringToFront();
  v->Invalidate();
  h->Invalidate();
}

// Holds the position at the last full page: with Max 1000 and page size 300, 900 becomes 700. The
// flag stops the correction from starting another one if setting the position leads back here.
void TTolvex::ScrollBarVerticalNormalize() {
  vcl::TScrollBar* v = ScrollBarVertical;
  if (!FNoVerticalScrollBarChange && v->Position() > v->Max() - v->PageSize()) {
    FNoVerticalScrollBarChange = true;
    v->SetPosition(v->Max() - v->PageSize());
    FNoVerticalScrollBarChange = false;
  }
  TopPosition = v->Position();
}

void TTolvex::ScrollBarVerticalChange(TObject*) {
  ClearHotTrack();
  CancelEdit();
  ScrollBarVerticalNormalize();
  UpdateDisplay(true);
}

void TTolvex::ScrollBarHorizontalChange(TObject*) {
  ClearHotTrack();
  CancelEdit();
  vcl::TScrollBar* h = ScrollBarHorizontal;
  if (h->Position() > h->Max() - h->PageSize()) h->SetPosition(h->Max() - h->PageSize());
  LeftPosition = h->Position();
  UpdateDisplay(true);
}

void TTolvex::DisplayMouseWheel(TObject*, vcl::TShiftState, int WheelDelta, vcl::TPoint, bool&) {
  vcl::TScrollBar* v = ScrollBarVertical;
  // One wheel step is a twelfth of the page, so a page of 600 moves by 50.
  const int step = v->PageSize() / 12;
  int pos = WheelDelta > 0 ? v->Position() - step : v->Position() + step;
  pos = std::min(pos, v->Max() - Display->Height());
  v->SetPosition(pos);
  AdjustScrollBars();
}

// Index must be valid, as it is not checked here; MakeVisible tests it first.
bool TTolvex::ItemWhollyInView(int Index) const {
  return lvshared::RowWhollyInView(double(GetHeightAboveForMultiColumn(Index)), Items[size_t(Index)]->Height,
                                   Display->Height(), TopPosition, GetColumnHeaderHeight());
}

// Leaves a row already in view where it is. Otherwise the row goes to the top, just below the
// header, when the view moves down, and to the bottom when it moves up.
void TTolvex::MakeVisible(int Index) {
  if (Index < 0 || Index >= int(Items.size())) return;
  const TTolvexItem* item = Items[size_t(Index)];
  if (!ItemWhollyInView(Index)) TopPosition = int(GetHeightAboveForMultiColumn(Index) - GetColumnHeaderHeight());
  vcl::TScrollBar* v = ScrollBarVertical;
  // A smaller target than the bar's position means moving up. A row at 970 with height 60, margin
  // 10 and page size 600 gives 970 + 60 + 10 - 600 = 440.
  if (v->Position() > TopPosition) TopPosition = TopPosition + item->Height + FMarginVertical - v->PageSize();
  if (FRollView->Animate) {
    FRollView->RollViewTo(TopPosition);
  } else {
    v->SetPosition(TopPosition);
    UpdateDisplay(true);
  }
}

}  // namespace vcl_tolvex
