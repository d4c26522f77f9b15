// Dragging rows inside the list: the drag object and its image, insert lines, the drop and the
// auto-scroll while the pointer is near the top or bottom.
#include "vcl/TolvexDragAndDrop.hpp"

#include <algorithm>
#include <cstdlib>

#include "vcl/Tolvex.hpp"

namespace vcl_tolvex {

// The Icon pointer is not kept, only what AssignTo puts into FIcon, so the caller may free its
// bitmap afterwards. With a null or empty icon FHasIcon is not set here and the image list stays
// empty.
TTolvexDragObject::TTolvexDragObject(vcl::TControl* Control, const gr32::TBitmap32* Icon, bool ColorDepth32bit)
    : vcl::TDragControlObject(Control), FColorDepth32bit(ColorDepth32bit) {
  if (Icon && !Icon->Empty()) {
    FDragImages.SetSize(Icon->Width(), Icon->Height());
    Icon->AssignTo(FIcon);
    FHasIcon = true;
  }
}

// The list is emptied and refilled on each call, so repeated calls do not pile up images. It
// belongs to this object and must not be freed by the caller.
vcl::TDragImageList* TTolvexDragObject::GetDragImages() {
  FDragImages.Clear();
  if (FHasIcon) {
    FDragImages.Add(FIcon);
    FDragImages.HotSpot = vcl::TPoint{0, 0};
  }
  return &FDragImages;
}

// The VCL paints the drag image only over controls carrying this flag, hence the walk through all
// children. Controls added later need another call.
void SetDisplayDragImage(vcl::TControl* Control) {
  if (!Control) return;
  Control->ControlStyle |= vcl::csDisplayDragImage;
  for (vcl::TControl* c : Control->Controls()) SetDisplayDragImage(c);
}

// FDragObject owns the object and DragObject only borrows it, until DisplayEndDrag resets it. The
// icon stays null when the option is off, nothing is selected or DrawItem fails; the drag then
// starts without an image.
void TTolvex::DisplayStartDrag(TObject*, vcl::TDragObject*& DragObject) {
  std::unique_ptr<gr32::TBitmap32> icon;
  if (FDragAndDropOptions->ShowDragItem && FSelected) {
    icon = std::make_unique<gr32::TBitmap32>();
    if (!DrawItem(FSelected->Index, *icon)) icon.reset();
  }
  FDragObject = std::make_unique<TTolvexDragObject>(Display, icon.get(), FDragAndDropOptions->DragIcon32bit);
  DragObject = FDragObject.get();
}

// Returns the index to insert before, or -1 when the point is over no item or not near an edge;
// the mode is then unchanged. Edges are tested left, right, top, bottom, so near a corner the
// vertical line wins. The result can equal or exceed the item count, which DisplayInsertBefore and
// MoveSelectedBefore take as the end.
int TTolvex::GetIfPositionIsBefore(int X, int Y, TTolvexItemInsertMode& ItemInsertMode) const {
  const TTolvexItem* item = ItemAtPos(X, Y);
  if (!item) return -1;
  const int t = FDragAndDropOptions->DropBetweenItemTreshold;
  const int x = item->GetX(), y = item->GetY();
  if (std::abs(x - X) < t) {
    ItemInsertMode = siimVertical;
    return item->Index;
  }
  if (std::abs(x + GetItemWidth() - X) < t) {
    ItemInsertMode = siimVertical;
    return item->Index + 1;
  }
  if (std::abs(y - Y) < t) {
    ItemInsertMode = siimHorizontal;
    return item->Index;
  }
  if (std::abs(y + item->Height - Y) < t) {
    ItemInsertMode = siimHorizontal;
    // Below an item means one row further on: with 3 columns, item 4 gives 7. The minimum of 1
    // covers a column count of 0.
    return item->Index + std::max(MultiColumnCount, 1);
  }
  return -1;
}

void TTolvex::DisplayInsertBefore(int InsertIndex, TTolvexItemInsertMode ItemInsertMode) {
  if (Items.empty() || InsertIndex < 0) return;
  // Past the end there is no item to stand before, so the line goes on the far edge of the last
  // one.
  const bool past = InsertIndex >= int(Items.size());
  const TTolvexItem* item = past ? Items.back() : Items[size_t(InsertIndex)];
  // A reference to the field itself, so that deleting and replacing the layer leaves no stale
  // pointer. The other line is not touched; DisplayDragOver removes both beforehand.
  gr32::TBitmapLayer*& line = ItemInsertMode == siimHorizontal ? FInsertLineHorizontal : FInsertLineVertical;
  delete line;
  line = NewLayer();
  int x = item->GetX(), y = item->GetY(), w = 2, h = 2;
  if (ItemInsertMode == siimHorizontal) {
    if (past) y += item->Height;
    w = std::max(GetItemWidth(), 1);
  } else {
    if (past) x += GetItemWidth();
    h = std::max<int>(item->Height, 1);
  }
  line->Bitmap().SetSize(w, h);
  line->Bitmap().Clear(FDragAndDropOptions->InsertLineColor);
  line->SetLocation(gr32::TFloatRect{float(x), float(y), float(x + w), float(y + h)});
}

void TTolvex::HideInsertLines() {
  delete FInsertLineHorizontal;
  // Both fields must be nulled, since they are deleted again on the next call or when a new line
  // is drawn.
  FInsertLineHorizontal = nullptr;
  delete FInsertLineVertical;
  FInsertLineVertical = nullptr;
}

void TTolvex::DisplayDragOver(TObject*, TObject* Source, int X, int Y, vcl::TDragState State, bool& Accept) {
  if (FDragAndDropOptions->CustomProcessing) {
    if (vcl::TControl::OnDragOver) vcl::TControl::OnDragOver(this, Source, X, Y, State, Accept);
    return;
  }
  TTolvexItemInsertMode mode = siimHorizontal;
  const int i = GetIfPositionIsBefore(X, Y, mode);
  HideInsertLines();
  DisplayMouseMove(Display, 0, X, Y);
  if (i >= 0) {
    DisplayInsertBefore(i, mode);
    Accept = true;
  } else {
    // The host is asked only when the pointer is not at an insert position, and refusal is the
    // default unless it sets Accept.
    Accept = false;
    if (vcl::TControl::OnDragOver) vcl::TControl::OnDragOver(this, Source, X, Y, State, Accept);
  }
}

// Moves the selected items, in their present order, before the first unselected item at or after
// Index. Selected items cannot mark the spot because they are taken out. With A B C D E, B and D
// selected and Index 3, the mark is E and the result is A C B D E. If no unselected item follows,
// they go to the end.
void TTolvex::MoveSelectedBefore(int Index) {
  ReSetItemsAnimStates();
  StoreCurrentPositionOfItems(true);
  ClearHotTrack();
  TTolvexItem* target = nullptr;
  for (int i = std::max(Index, 0); i < int(Items.size()) && !target; ++i)
    if (!Items[size_t(i)]->Selected()) target = Items[size_t(i)];
  std::vector<TTolvexItem*> moved, rest;
  for (TTolvexItem* item : Items) (item->Selected() ? moved : rest).push_back(item);
  auto at = target ? std::find(rest.begin(), rest.end(), target) : rest.end();
  rest.insert(at, moved.begin(), moved.end());
  Items = rest;
  FRowLayout.Invalidate(0);
  // Raised only around the deselection loop; as a counter it can nest with other holders.
  ++NoClearSelection;
  for (TTolvexItem* item : moved) item->SetSelected(false);
  --NoClearSelection;
  FSelected = nullptr;
  // Index must match the new list order again, because insert positions are worked out from it.
  ReIndexItems();
  FReDrawNeeded = true;
  FItemRepositionNeeded = true;
}

void TTolvex::DisplayDragDrop(TObject*, TObject* Source, int X, int Y) {
  HideInsertLines();
  if (!FDragAndDropOptions->AllowDrop) return;
  if (!FDragAndDropOptions->CustomProcessing && FDragAndDropOptions->AllowDropBetweenItem) {
    TTolvexItemInsertMode mode = siimHorizontal;
    const int i = GetIfPositionIsBefore(X, Y, mode);
    if (i >= 0) MoveSelectedBefore(i);
  }
  // Called after a built-in move as well, so the handler then sees the list already reordered.
  if (vcl::TControl::OnDragDrop) vcl::TControl::OnDragDrop(this, Source, X, Y);
}

void TTolvex::DisplayEndDrag(TObject*, TObject* Target, int X, int Y) {
  if (!FDragAndDropOptions->CustomProcessing) {
    Draging = false;
    HideInsertLines();
    FScrollAction = ssaNone;
    FScrollTimer->SetEnabled(false);
  }
  // With built-in processing Draging is already false when the handler runs; with custom
  // processing it still has its earlier value.
  if (vcl::TControl::OnEndDrag) vcl::TControl::OnEndDrag(this, Target, X, Y);
  // The drag is over also for a host that processes it: a later move may start the next one. The
  // drag manager is done with the object once the end is reported.
  Draging = false;
  FDragObject.reset();
  FMouseButtonLeftDown = false;
}

// Here ssaDown lowers the scroll position and ssaUp raises it, 5 per tick, kept within 0 and Max -
// PageSize. With Max 100 and PageSize 30, a position of 68 goes to 70 and stops. Insert lines are
// removed first because they were placed for the old position; the next DisplayDragOver draws them
// anew.
void TTolvex::ScrollTimerTimer(TObject*) {
  vcl::TScrollBar* v = ScrollBarVertical;
  if (FScrollAction == ssaDown && v->Position() > 0) {
    HideInsertLines();
    v->SetPosition(std::max(v->Position() - 5, 0));
  } else if (FScrollAction == ssaUp && v->Position() < v->Max() - v->PageSize()) {
    HideInsertLines();
    v->SetPosition(std::min(v->Position() + 5, v->Max() - v->PageSize()));
  }
}

}  // namespace vcl_tolvex
