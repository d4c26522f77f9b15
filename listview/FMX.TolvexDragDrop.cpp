// TTolvex: dragging the selected row out, insert lines, auto-scroll near the edges while dragging,
// and reordering the selected rows when rows of this view are dropped between rows.
#include <algorithm>
#include <any>
#include <cmath>
#include <cstdlib>

#include "listview/FMX.Tolvex.hpp"

namespace listview {

namespace {

// Makes a filled bar on the display. Negative sizes are cut to 0, and hit testing is off so that
// the line does not catch the pointer in place of the display below it.
TTolvexLayer NewLineLayer(fmx::TControl* display, int w, int h, TAlphaColor color, float x, float y) {
  TTolvexLayer l = std::make_unique<fmx::TImage>(nullptr);
  l->SetParent(display);
  l->HitTest = false;
  l->Bitmap().SetSize(std::max(w, 0), std::max(h, 0));
  l->Bitmap().Clear(color);
  l->SetBounds(x, y, float(l->Bitmap().Width()), float(l->Bitmap().Height()));
  return l;
}

// Copies a layer's whole bitmap unscaled to x, y; an element without a drawn layer is skipped.
void CopyLayer(fmx::TCanvas& c, const TTolvexLayer& layer, float x, float y) {
  if (!layer || layer->Bitmap().IsEmpty()) return;
  const fmx::TBitmap& b = layer->Bitmap();
  const float w = float(b.Width()), h = float(b.Height());
  c.DrawBitmap(b, {0, 0, w, h}, {x, y, x + w, y + h}, 1);
}

}  // namespace

// The row a drag carries when it is a row of this view, else null.
TTolvexItem* TTolvex::DraggedRowOf(const fmx::TDragObject& Data) const {
  // The pointer form of any_cast yields null for data of another type instead of throwing. The
  // type must match exactly what StartDragOut stores.
  auto* const* row = std::any_cast<TTolvexItem*>(&Data.Data);
  if (!row || !*row) return nullptr;
  return Items.IndexOf(*row) >= 0 ? *row : nullptr;
}

void TTolvex::StartDragOut(float X, float Y) {
  // Travel on one axis is enough, and it must exceed the threshold: with 5, a move of 5 pixels
  // does nothing and 6 starts the drag.
  const int32_t T = FDragAndDropOptions->DragItemTreshold;
  if (!(std::fabs(X - FMouseButtonDownStartPosition.X) > float(T) ||
        std::fabs(Y - FMouseButtonDownStartPosition.Y) > float(T)))
    return;
  if (!FSelected) return;
  fmx::IFMXDragDropService* service = fmx::TPlatformServices::Current().DragDropService();
  if (!service) return;
  // Without a parent form the drag starts from the form the control sits on; a control on no form
  // starts no drag.
  fmx::TCommonCustomForm* form = FParentForm ? FParentForm : Root();
  if (!form) return;
  Draging = true;
  FSelectOnRelease = nullptr;  // the selected rows go together
  fmx::TDragObject data;
  data.Source = FSelected->Container.get();
  if (OnNeedDragFileList) {
    TFileList files;
    OnNeedDragFileList(this, files);
    data.Files = files;
  }
  data.Data = FSelected;
  fmx::TBitmap bitmap;
  // With ShowDragItem off the bitmap stays empty and is passed on like that.
  if (FDragAndDropOptions->ShowDragItem) DrawItem(lvshared::IndexOfRow(Items, FSelected), bitmap);
  service->BeginDragDrop(form, data, &bitmap);
}

// One timer step: ssaDown lowers the scroll value by 5, ssaUp raises it until the viewport reaches
// the end, at 700 for a maximum of 1000 and a viewport of 300. The insert lines go first, because
// they stand at display positions that the scrolling makes stale.
void TTolvex::ScrollTimerTimer(TFmxObject*) {
  fmx::TScrollBar* bar = ScrollBarVertical;
  if (FScrollAction == ssaDown) {
    if (bar->Value() > 0) {
      HideInsertLines();
      bar->SetValue(bar->Value() - 5);
    }
  } else if (FScrollAction == ssaUp) {
    if (bar->Value() < bar->Max() - bar->ViewportSize()) {
      HideInsertLines();
      bar->SetValue(bar->Value() + 5);
    }
  }
}

// Turns a point near a row's edge into the index to insert before, or -1 when it is near no edge
// or over no row; the mode is then left as it was. Left and right are tested before top and
// bottom, so they win in the corners. The result can lie behind the last row, which callers must
// expect.
int32_t TTolvex::GetIfPositionIsBefore(int32_t X, int32_t Y, TTolvexItemInsertMode& ItemInsertMode) {
  const float T = float(FDragAndDropOptions->DropBetweenItemTreshold);
  TTolvexItem* R = ItemAtPos(float(X), float(Y));
  if (!R) return -1;
  const int32_t i = lvshared::IndexOfRow(Items, R);
  const float fx = float(X), fy = float(Y);
  if (std::fabs(R->GetX() - fx) < T) {
    ItemInsertMode = siimVertical;
    return i;
  }
  if (std::fabs(R->GetX() + GetItemWidth() - fx) < T) {
    ItemInsertMode = siimVertical;
    return i + 1;
  }
  if (std::fabs(R->GetY() - fy) < T) {
    ItemInsertMode = siimHorizontal;
    return i;
  }
  if (std::fabs(R->GetY() + float(R->Height) - fy) < T) {
    ItemInsertMode = siimHorizontal;
    // The bottom edge means the place one grid line further down: below row 4 that is 5 in a
    // single column and 7 with three columns.
    return i + std::max(1, MultiColumnCount);
  }
  return -1;
}

void TTolvex::DisplayInsertBefore(int32_t InsertIndex, TTolvexItemInsertMode& ItemInsertMode) {
  if (Items.Count() == 0 || InsertIndex < 0) return;
  TTolvexItem* L = Items[Items.Count() - 1];
  // An index behind the last row has no row to stand at, so the line goes to the far side of the
  // last one: with 5 rows, index 5 draws below or to the right of row 4.
  const bool past = InsertIndex > Items.Count() - 1;
  const TAlphaColor color = FDragAndDropOptions->InsertLineColor;
  if (ItemInsertMode == siimHorizontal) {
    const float x = past ? L->GetX() : Items[InsertIndex]->GetX();
    const float y = past ? L->GetY() + float(L->Height) : Items[InsertIndex]->GetY();
    FInsertLineHorizontal.reset();
    FInsertLineHorizontal = NewLineLayer(Display, int(std::trunc(GetItemWidth())), 2, color, x, y);
  } else {
    const float x = past ? L->GetX() + GetItemWidth() : Items[InsertIndex]->GetX();
    const float y = past ? L->GetY() : Items[InsertIndex]->GetY();
    const int h = past ? L->Height : Items[InsertIndex]->Height;
    FInsertLineVertical.reset();
    FInsertLineVertical = NewLineLayer(Display, 2, h, color, x, y);
  }
}

void TTolvex::HideInsertLines() {
  FInsertLineHorizontal.reset();
  FInsertLineVertical.reset();
}

void TTolvex::DisplayDragOver(TFmxObject* Sender, const fmx::TDragObject& Data, fmx::TPointF Point,
                              fmx::TDragOperation& Operation) {
  if (FDragAndDropOptions->CustomProcessing) {
    if (fmx::TControl::OnDragOver) fmx::TControl::OnDragOver(this, Data, Point, Operation);
    return;
  }
  TTolvexItemInsertMode mode = siimHorizontal;
  const int32_t P = GetIfPositionIsBefore(int32_t(std::trunc(Point.X)), int32_t(std::trunc(Point.Y)), mode);
  // DisplayInsertBefore replaces just the line of its own direction; without this a horizontal and
  // a vertical line could show together.
  HideInsertLines();
  DisplayMouseMove(Sender, 0, Point.X, Point.Y);
  // A position between rows takes precedence, and the host's handler is asked only when there is
  // none.
  if (P >= 0) {
    DisplayInsertBefore(P, mode);
    Operation = fmx::TDragOperation::Move;
  } else if (fmx::TControl::OnDragOver) {
    fmx::TControl::OnDragOver(this, Data, Point, Operation);
  }
}

void TTolvex::DisplayDragDrop(TFmxObject*, const fmx::TDragObject& Data, fmx::TPointF Point) {
  // Comes before the tests below, so a refused drop ends the drag state and removes the lines too.
  Draging = false;
  HideInsertLines();
  if (!FDragAndDropOptions->AllowDrop) return;
  if (!FDragAndDropOptions->CustomProcessing && FDragAndDropOptions->AllowDropBetweenItem && DraggedRowOf(Data)) {
    TTolvexItemInsertMode mode = siimHorizontal;
    const int32_t P = GetIfPositionIsBefore(int32_t(std::trunc(Point.X)), int32_t(std::trunc(Point.Y)), mode);
    if (P >= 0) MoveSelectedBefore(P);
  }
  // Runs after the move, so the handler sees the rows in their new order; it is called as well
  // when nothing was moved.
  if (fmx::TControl::OnDragDrop) fmx::TControl::OnDragDrop(this, Data, Point);
}

// Takes the selected rows out, in list order, and puts them back as one block in front of the row
// that stood at position P (at the end when P lies behind the last row). When that row is itself
// selected, the block goes in front of the first unselected row after it.
void TTolvex::MoveSelectedBefore(int32_t P) {
  ReSetItemsAnimStates();
  StoreCurrentPositionOfItems(true);
  ClearHotTrack();
  TTolvexItem* anchor = nullptr;
  // The anchor is kept as a pointer because indexes shift as rows are taken out. For A B C D E
  // with B and D selected and P = 3, D is skipped and E becomes the anchor.
  for (int32_t i = P; i < Items.Count() && !anchor; ++i)
    if (!Items[i]->Selected()) anchor = Items[i];
  std::vector<std::unique_ptr<TTolvexItem>> moved;
  for (int32_t i = 0; i < Items.Count();) {
    // Extract pulls the next row into place i, so i advances only past rows that stay.
    if (Items[i]->Selected()) moved.push_back(Items.Extract(i));
    else ++i;
  }
  // In the example A C E remain and E is at 2, so the result is A C B D E.
  int32_t at = anchor ? lvshared::IndexOfRow(Items, anchor) : Items.Count();
  for (auto& row : moved) {
    TTolvexItem* r = row.release();
    Items.Insert(at++, r);
  }
  // The insertion left at just behind the block, here 4, so the moved rows are 2 and 3; they lose
  // their selection.
  for (int32_t i = at - int32_t(moved.size()); i < at; ++i) Items[i]->SetSelected(false);
  ReIndexItems();
  FItemRepositionNeeded = true;
  FReDrawNeeded = true;
}

void TTolvex::DisplayDragEnd(TFmxObject*) {
  FMouseButtonLeftDown = false;
  Draging = false;
  // With custom processing the insert lines and the scroll timer are left alone.
  if (!FDragAndDropOptions->CustomProcessing) {
    HideInsertLines();
    FScrollAction = ssaNone;
    FScrollTimer->SetEnabled(false);
  }
  if (fmx::TControl::OnDragEnd) fmx::TControl::OnDragEnd(this);
}

// Paints a row from the layers its elements already have, for use as the drag picture.
bool TTolvex::DrawItem(int32_t Index, fmx::TBitmap& Bitmap) {
  if (Index < 0 || Index >= Items.Count()) return false;
  TTolvexItem* R = Items[Index];
  Bitmap.SetSize(int(std::nearbyint(GetItemWidth())), std::max<int32_t>(R->Height, 0));
  Bitmap.Clear(0);
  // A row without width or height leaves nothing to draw on, so this ends before the canvas is
  // touched.
  if (Bitmap.IsEmpty()) return false;
  fmx::TCanvas& c = Bitmap.Canvas();
  if (!c.BeginScene()) return false;
  const float x0 = R->GetX(), y0 = R->GetY();
  // Subtracting the row's corner turns display positions into bitmap positions: a text at 30, 204
  // in a row at 10, 200 is drawn at 20, 4. Pictures come last and cover texts they overlap.
  for (auto* t : R->TextItems) CopyLayer(c, t->Layer, t->GetX() - x0, t->GetY() - y0);
  for (auto* t : R->TextMultiLineItems) CopyLayer(c, t->Layer, t->GetX() - x0, t->GetY() - y0);
  for (auto* p : R->PictureItems) CopyLayer(c, p->Layer, p->GetX() - x0, p->GetY() - y0);
  c.EndScene();
  return false;
}

}  // namespace listview
