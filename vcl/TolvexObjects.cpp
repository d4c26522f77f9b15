/*
 * Works out where a row's texts, pictures and selection stand on screen, has their bitmap layers
 * dropped and drawn again, and sets their animation states. A row finds its control by casting its
 * Parent, and a sub-item asks its row; without a control, places come out as 0 and nothing is
 * drawn. Setting a row's own AnimState or Height reports to the control, while a sub-item's state
 * is a plain field, so code that starts sub-items must also set the row's state. Sub-items are
 * removed through the row's lists, which then renumber the rest.
 */
#include "vcl/TolvexObjects.hpp"

#include <cmath>

#include "lvshared/TolvexControlSteps.hpp"
#include "platform/ui/Clock.hpp"
#include "vcl/Tolvex.hpp"
#include "vcl/TolvexAnimations.hpp"

namespace vcl_tolvex {

namespace {

// Rounds toward zero, not down: 7.5 gives 7 and -2.5 gives -2.
int Trunc(double v) { return int(std::trunc(v)); }

}  // namespace

// ---------------------------------------------------------------------------------------------

TTolvexItemCustom::TTolvexItemCustom() = default;

TTolvexItemCustom::~TTolvexItemCustom() {
  // ClearGraphic is virtual, but a derived class's part is gone by now: the derived destructors
  // free their own layers first.
  delete Layer;
  Layer = nullptr;
  FAnimation.reset();
  if (AutoFreeData) delete Data;
}

void TTolvexItemCustom::SetAnimation(TTolvexItemAnimation* value) {
  // reset frees the animation held before, so pointers obtained earlier from Animation() dangle
  // after this call.
  FAnimation.reset(value);
}

void TTolvexItemCustom::ClearGraphic() {
  delete Layer;
  Layer = nullptr;
}

// ---------------------------------------------------------------------------------------------

TTolvex* TTolvexItemData::Control() const { return Parent ? Parent->Control() : nullptr; }

TTolvexItemData::~TTolvexItemData() {
  // Control() goes through Parent, so the row must still be alive when its sub-item is destroyed.
  if (TTolvex* c = Control()) c->ForgetSubItem(this);
}

int TTolvexItemData::GetX() {
  TTolvex* c = Control();
  if (!c) return 0;
  const int mci = Parent->GetMultiColumnIndex();
  // Only the element's own offset is multiplied by Scale here; the control's values are added as
  // they are. With Position.X 3, PaddingX 2 and Scale 1.5 the offset is Trunc(7.5) = 7.
  return c->TileOffset(mci) + c->TileSpacing(mci) + c->GetColumnLeftSize(ColumnIndex) + c->MarginHorizontal - c->LeftPosition +
         Trunc((Position.X + PaddingX) * c->Scale);
}

int TTolvexItemData::GetY() {
  TTolvex* c = Control();
  if (!c) return 0;
  return int(c->GetHeightAboveForMultiColumn(Parent->Index) + c->MarginVertical() + Trunc((Position.Y + PaddingY) * c->Scale) -
             c->TopPosition);
}

void TTolvexItemData::StoreCurrentPosition(bool SetRePos) {
  // GetX and GetY compute from the present layout and scroll position, so call this before either
  // changes. They are virtual, so the alignment of texts and pictures is included.
  DeleteAnimationData.StartXPos = GetX();
  DeleteAnimationData.StartYPos = GetY();
  if (SetRePos) SetRePosition();
  if (TTolvex* c = Control(); c && Animation()) Animation()->Duration = c->AnimationOptions().DeleteAnimationDuration;
}

void TTolvexItemData::SetRePosition() {
  AnimStart = ui::NowDateTime();
  AnimState = asReposition;
}

// ---------------------------------------------------------------------------------------------

namespace {

// The place of a text or multi-line text layer of width L in its column by its alignment.
int TextX(TTolvexItemData* item, TTolvexTextAlign align, TTolvex* c, int L) {
  // L is the drawn layer's width in pixels and is not scaled again. The caller must have checked
  // that the item has a row with a control.
  const int mci = item->Parent->GetMultiColumnIndex();
  // For these alignments the padding counts from the right edge, so it is subtracted. With
  // taColumnRight, a column of 100, L 40, Position.X 0, PaddingX 2 and Scale 1, the text starts 58
  // from the column's left and ends at 98.
  const bool minus = align == taColumnRight || align == taSpanToLeft || align == taSpanToLeftCenter;
  const int base = c->TileOffset(mci) + c->GetColumnLeftSize(item->ColumnIndex) + c->MarginHorizontal - c->LeftPosition +
                   Trunc((item->Position.X + (minus ? -item->PaddingX : item->PaddingX)) * c->Scale);
  const int colWidth = c->GetColumnWidth(item->ColumnIndex);
  // w matters only to the two centred span cases. For taSpanToRightCenter with item width 300,
  // column start 100, Position.X 0, PaddingX 2 and Scale 1, w is 196; a text 50 wide is shifted by
  // 98 - 25 = 73, and the padding in base makes it 75, the middle of the 200 available.
  const int w = (IsSpanAlign(align) ? c->GetItemWidth() - c->GetColumnItemX(item->ColumnIndex) : colWidth) - item->Position.X -
                2 * item->PaddingX;
  int x = base;
  switch (align) {
    case taColumnLeft:
    case taSpanToRight: break;
    case taColumnRight:
    case taSpanToLeft: x = base + colWidth - L; break;
    case taColumnCenter: x = base + Trunc(colWidth / 2.0 - L / 2.0); break;
    case taSpanToLeftCenter: x = base + Trunc(colWidth - w / 2.0 - L / 2.0); break;
    case taSpanToRightCenter: x = base + Trunc(w / 2.0 - L / 2.0); break;
  }
  return x + c->TileSpacing(mci);
}

// Redraws a text element: drops its layer, starts its (and its row's) animation again when asked,
// lets `draw` make the new layer and keeps the old layer's visibility.
template <class TElement, class TDraw>
void RedrawText(TElement& e, TTolvex* control, bool Animate, TDraw draw) {
  // Must be read before ClearGraphic frees the layer. An element without a layer counts as
  // visible, so a first drawing shows it.
  const bool visible = !e.Layer || e.Layer->Visible();
  e.ClearGraphic();
  if (Animate) {
    e.AnimState = asStarting;
    e.AnimStart = ui::NowDateTime();
    // The row's AnimState is the watched field: setting it asks the control to step this row's
    // frames.
    if (e.Parent) e.Parent->AnimState = asStarting;
  }
  if (control) draw(*control);
  // The draw step may have left no layer, for instance when there is no control.
  if (e.Layer) e.Layer->SetVisible(visible);
}

}  // namespace

TTolvexItemText::TTolvexItemText() { ColumnIndex = 1; }

int TTolvexItemText::GetX() {
  TTolvex* c = Control();
  if (!c) return 0;
  // Without a layer the width counts as 0, so a right-aligned text reports the column's right
  // edge, less padding, until it has been drawn.
  return TextX(this, Align, c, Layer ? Layer->Bitmap().Width() : 0);
}

int TTolvexItemText::GetY() { return TTolvexItemData::GetY(); }

void TTolvexItemText::Delete() {
  // The row's list owns and frees this object, so nothing may use it after this call.
  if (Parent) Parent->DeleteTextItem(Index);
}

void TTolvexItemText::Update(bool Animate) {
  RedrawText(*this, Control(), Animate, [this](TTolvex& c) { c.AddLayerText(Parent, this); });
}

TTolvexItemTextMultiLine::TTolvexItemTextMultiLine() { ColumnIndex = 1; }

TTolvexItemTextMultiLine::~TTolvexItemTextMultiLine() {
  delete ShowHideLayer;
  ShowHideLayer = nullptr;
}

void TTolvexItemTextMultiLine::ClearGraphic() {
  delete ShowHideLayer;
  ShowHideLayer = nullptr;
  TTolvexItemData::ClearGraphic();
}

int TTolvexItemTextMultiLine::GetX() {
  TTolvex* c = Control();
  if (!c) return 0;
  return TextX(this, Align, c, Layer ? Layer->Bitmap().Width() : 0);
}

int TTolvexItemTextMultiLine::GetY() { return TTolvexItemData::GetY(); }

void TTolvexItemTextMultiLine::Delete() {
  if (Parent) Parent->DeleteTextMultiLineItem(Index);
}

void TTolvexItemTextMultiLine::Update(bool Animate) {
  RedrawText(*this, Control(), Animate, [this](TTolvex& c) { c.AddLayerTextMultiLine(Parent, this); });
}

TTolvexItemPicture::TTolvexItemPicture() {
  // The cast gives null for an animation of another kind or for none, and then no start offset is
  // set.
  if (auto* xy = dynamic_cast<TTolvexItemAnimationXY*>(Animation())) xy->X = -75;
  AnimState = asStarting;
  ColumnIndex = 0;
}

TTolvexItemPicture::~TTolvexItemPicture() { delete Bitmap; }

int TTolvexItemPicture::GetX() {
  int x = TTolvexItemData::GetX();
  TTolvex* c = Control();
  // Only paCenter is centred across the column; paCenterDynamic differs from it vertically as
  // well. A picture wider than its column starts left of it: (32 - 48) / 2 = -8.
  if (c && Align == paCenter && Layer) x += (c->GetColumnWidth(ColumnIndex) - Layer->Bitmap().Width()) / 2;
  return x;
}

int TTolvexItemPicture::GetY() {
  int y = TTolvexItemData::GetY();
  if (Layer && Parent) {
    // paCenter uses the original row height, so the picture stays put when the row expands, while
    // paCenterDynamic follows the current height. With heights 40 and 100 and a picture 20 high,
    // the shifts are 10 and 40.
    if (Align == paCenter)
      y += (Parent->HeightOriginal - Layer->Bitmap().Height()) / 2;
    else if (Align == paCenterDynamic)
      y += (Parent->Height - Layer->Bitmap().Height()) / 2;
  }
  return y;
}

void TTolvexItemPicture::Delete() {
  if (Parent) Parent->DeletePictureItem(Index);
}

void TTolvexItemPicture::Update(bool Animate) {
  const bool visible = !Layer || Layer->Visible();
  ClearGraphic();
  if (Animate) {
    AnimState = asStarting;
    AnimStart = ui::NowDateTime();
    if (Parent) Parent->AnimState = asStarting;
  }
  if (TTolvex* c = Control()) c->AddLayerPicture(Parent, this);
  if (Layer) Layer->SetVisible(visible);
}

void TTolvexItemSelection::ClearGraphic() {
  // Dropping this layer also deselects, so code that only wants to free drawings must not call it.
  Chosen = false;
  TTolvexItemData::ClearGraphic();
}

// Unlike the inherited version this leaves out the column offset, because the selection belongs to
// the whole row or tile.
int TTolvexItemSelection::GetX() {
  TTolvex* c = Control();
  if (!c) return 0;
  const int mci = Parent->GetMultiColumnIndex();
  return c->TileOffset(mci) + c->TileSpacing(mci) + c->MarginHorizontal - c->LeftPosition +
         Trunc((Position.X + PaddingX) * c->Scale);
}

// ---------------------------------------------------------------------------------------------

TTolvexItem::TTolvexItem() : Selection(new TTolvexItemSelection), GUID(rtl::CreateGUID()) {
  // With the default padding of 2 the selection would start inside the row instead of at the row's
  // own GetX and GetY.
  Selection->PaddingX = 0;
  Selection->PaddingY = 0;
}

TTolvexItem::~TTolvexItem() {
  if (TTolvex* c = Control()) {
    // The handler runs first, while the sub-items still exist. Clear comes before the holder is
    // deleted because it uses Selection, and it frees the sub-items while they can still reach the
    // control through this row.
    if (c->OnItemFree) c->OnItemFree(c, this);
    c->ForgetItem(this);
  }
  Clear();
  delete Selection;
}

TTolvex* TTolvexItem::Control() const { return dynamic_cast<TTolvex*>(Parent); }

void TTolvexItem::HeightChanged() {
  if (TTolvex* c = Control()) c->RowHeightChanged(this);
}

void TTolvexItem::AnimStateChanged() {
  // A row at rest needs no frames, so finishing is not reported.
  if (AnimState == asFinished) return;
  if (TTolvex* c = Control()) c->RowNeedsFrames(this);
}

void TTolvexItem::SetSelected(bool value) {
  // An unchanged value stops here, so the control's selection code runs only for real changes.
  if (value == Selected()) return;
  TTolvex* c = Control();
  if (!c) {
    // Not shown yet: only the state of the holder changes.
    if (!value) Selection->ClearGraphic();
    return;
  }
  lvshared::ChangeRowSelection(*c, this, value);
}

TTolvexItemText* TTolvexItem::AddText(const String& Text) {
  auto* t = new TTolvexItemText;
  t->Text = Text;
  t->Parent = this;
  t->ParentGUID = GUID;
  // Index must equal the place in the list, since Delete on the sub-item passes it back to the
  // row. The list owns the object; no layer is drawn here.
  t->Index = TextItems.Add(t);
  return t;
}

TTolvexItemTextMultiLine* TTolvexItem::AddTextMultiLine(const String& Text) {
  auto* t = new TTolvexItemTextMultiLine;
  t->Text.SetText(Text);
  t->Parent = this;
  t->ParentGUID = GUID;
  t->Index = TextMultiLineItems.Add(t);
  return t;
}

TTolvexItemPicture* TTolvexItem::AddPicture(gr32::TBitmap32* Bitmap) {
  auto* p = new TTolvexItemPicture;
  p->Bitmap = Bitmap;
  p->Parent = this;
  p->ParentGUID = GUID;
  p->AnimStart = ui::NowDateTime();
  p->Index = PictureItems.Add(p);
  return p;
}

TTolvexItemPicture* TTolvexItem::AddPicture(vcl::TBitmap& Bitmap) {
  auto* copy = new gr32::TBitmap32;
  // The canvas stays locked while its pixels are copied. Assign may throw, so the error path
  // unlocks it and frees the copy before passing the exception on.
  Bitmap.Canvas().Lock();
  try {
    copy->Assign(Bitmap);
  } catch (...) {
    Bitmap.Canvas().Unlock();
    delete copy;
    throw;
  }
  Bitmap.Canvas().Unlock();
  return AddPicture(copy);
}

TTolvexItemPicture* TTolvexItem::AddPicture(int32_t ImageListIndex) {
  // The picture has no bitmap of its own, only the image list index set below.
  TTolvexItemPicture* p = AddPicture(static_cast<gr32::TBitmap32*>(nullptr));
  p->ImageListIndex = ImageListIndex;
  return p;
}

void TTolvexItem::DeleteTextItem(int i) {
  if (i < 0 || i >= TextItems.Count()) return;
  TextItems.Delete(i);
  // Closes the gap in the numbering: after removing 1 from 0 to 3, the old 2 and 3 become 1 and 2.
  // With stale numbers a later Delete would free the wrong text.
  ReIndexTextItems();
}

void TTolvexItem::DeleteTextMultiLineItem(int i) {
  if (i < 0 || i >= TextMultiLineItems.Count()) return;
  TextMultiLineItems.Delete(i);
  ReIndexTextMultiLineItems();
}

void TTolvexItem::DeletePictureItem(int i) {
  if (i < 0 || i >= PictureItems.Count()) return;
  PictureItems.Delete(i);
  ReIndexPictureItems();
}

void TTolvexItem::ReIndexTextItems() {
  lvshared::ReIndexObjects(TextItems);
}
void TTolvexItem::ReIndexTextMultiLineItems() {
  lvshared::ReIndexObjects(TextMultiLineItems);
}
void TTolvexItem::ReIndexPictureItems() {
  lvshared::ReIndexObjects(PictureItems);
}

void TTolvexItem::ClearTextItems() { TextItems.Clear(); }
void TTolvexItem::ClearTextMultiLineItems() { TextMultiLineItems.Clear(); }
void TTolvexItem::ClearPictureItems() { PictureItems.Clear(); }

void TTolvexItem::Clear() {
  ClearTextItems();
  ClearTextMultiLineItems();
  ClearPictureItems();
  // This also deselects the row, as the holder's ClearGraphic resets Chosen.
  Selection->ClearGraphic();
  RemoveHot();
}

void TTolvexItem::ClearTextItemsGraphics() {
  for (auto* t : TextItems) t->ClearGraphic();
}
void TTolvexItem::ClearTextMultiLineItemsGraphics() {
  for (auto* t : TextMultiLineItems) t->ClearGraphic();
}
void TTolvexItem::ClearPictureItemGraphics() {
  for (auto* p : PictureItems) p->ClearGraphic();
}
void TTolvexItem::ClearGraphics() {
  // The selection layer is left alone, because clearing it would deselect the row.
  ClearTextItemsGraphics();
  ClearTextMultiLineItemsGraphics();
  ClearPictureItemGraphics();
}

void TTolvexItem::Delete() {
  if (TTolvex* c = Control()) c->Delete(Index);
}
void TTolvexItem::ReDraw(bool Animate) {
  if (TTolvex* c = Control()) c->ReDrawItem(Index, Animate);
}
void TTolvexItem::MakeVisible() {
  if (TTolvex* c = Control()) c->MakeVisible(Index);
}

void TTolvexItem::RemoveHot() {
  delete HotTrackLayer;
  // Hot() only tests this pointer, so setting it to null also ends the hot state.
  HotTrackLayer = nullptr;
}

int TTolvexItem::GetMultiColumnIndex() const {
  TTolvex* c = Control();
  if (!c || c->MultiColumnCount <= 0) return 0;
  // Rows fill the tiles from left to right: with 3 columns, index 7 is in column 1. The test above
  // avoids a division by zero.
  return Index % c->MultiColumnCount;
}

int TTolvexItem::GetX() const {
  TTolvex* c = Control();
  if (!c) return 0;
  const int mci = GetMultiColumnIndex();
  return c->TileOffset(mci) + c->TileSpacing(mci) + c->MarginHorizontal - c->LeftPosition;
}

int TTolvexItem::GetY() const {
  TTolvex* c = Control();
  if (!c) return 0;
  return int(c->GetHeightAboveForMultiColumn(Index) + c->MarginVertical() - c->TopPosition);
}

void TTolvexItem::UpdateItemsColumn(int ColumnIndex, bool PicturesToo) {
  // A spanning text reaches beyond its own column, so it is redrawn whichever column changed.
  for (auto* t : TextItems)
    if (t->ColumnIndex == ColumnIndex || IsSpanAlign(t->Align)) t->Update(false);
  for (auto* t : TextMultiLineItems)
    if (t->ColumnIndex == ColumnIndex || IsSpanAlign(t->Align)) t->Update(false);
  if (PicturesToo)
    for (auto* p : PictureItems)
      if (p->ColumnIndex == ColumnIndex) p->Update(false);
}

void TTolvexItem::SetupAnimation(bool Start) {
  // One time for all sub-items keeps their animations in step.
  const rtl::TDateTime now = ui::NowDateTime();
  auto setup = [&](TTolvexItemData* d) {
    d->AnimStart = now;
    if (Start) d->AnimState = asStarting;
  };
  for (auto* t : TextItems) setup(t);
  for (auto* t : TextMultiLineItems) setup(t);
  for (auto* p : PictureItems) setup(p);
  if (Start) AnimState = asStarting;
}

void TTolvexItem::SetupDeleteAnimation() {
  // Repeated calls must not restart the clock, or the deletion would begin again each time.
  if (AnimState == asDeleting || AnimState == asDeleted) return;
  const rtl::TDateTime now = ui::NowDateTime();
  TTolvex* c = Control();
  const TTolvexAnimation kind = c ? c->AnimationOptions().DeleteAnimationType : aFade;
  const int32_t duration = c ? c->AnimationOptions().DeleteAnimationDuration : 800;
  auto setup = [&](TTolvexItemData* d) {
    d->AnimStart = now;
    d->AnimState = asDeleting;
    // Each element frees its own animation, so each needs a separate object.
    d->SetAnimation(CreateItemAnimation(kind, 250, 0, duration));
  };
  for (auto* t : TextItems) setup(t);
  for (auto* t : TextMultiLineItems) setup(t);
  for (auto* p : PictureItems) setup(p);
  AnimState = asDeleting;
  AnimStart = now;
}

void TTolvexItem::ReSetAnimationState() {
  auto reset = [](TTolvexItemData* d) {
    // Setting asFinished on the row below does not ask the control for frames.
    d->AnimStart = 0;
    d->AnimState = asFinished;
  };
  for (auto* t : TextItems) reset(t);
  for (auto* t : TextMultiLineItems) reset(t);
  for (auto* p : PictureItems) reset(p);
  AnimState = asFinished;
  AnimStart = 0;
}

void TTolvexItem::StoreCurrentPositionOfItems(bool SetRePos) {
  // With SetRePos the sub-items and the selection enter asReposition, but the row's own state does
  // not change here; SetRePosition sets that too.
  for (auto* t : TextItems) t->StoreCurrentPosition(SetRePos);
  for (auto* t : TextMultiLineItems) t->StoreCurrentPosition(SetRePos);
  for (auto* p : PictureItems) p->StoreCurrentPosition(SetRePos);
  Selection->StoreCurrentPosition(SetRePos);
}

void TTolvexItem::SetRePosition() {
  for (auto* t : TextItems) t->SetRePosition();
  for (auto* t : TextMultiLineItems) t->SetRePosition();
  for (auto* p : PictureItems) p->SetRePosition();
  Selection->SetRePosition();
  // Set last, so the sub-items are ready when the control is told that this row needs frames.
  AnimState = asReposition;
}

}  // namespace vcl_tolvex
