/*
 * Rows and their sub-items place themselves here, redraw single elements and start or stop their
 * animations. Screen positions are worked out on request from the column widths, the heights above
 * the row and the scroll offsets, so a stored start point must be taken before any of these
 * change. A sub-item reaches the list view through the row that holds it; without a list view,
 * positions are 0 and redrawing ends after the old layer is dropped. Drawing, selection and row
 * deletion are handed on to the list view. The row's watched state and height tell it when frames
 * or new height sums are needed.
 */
#include "listview/FMX.TolvexObjects.hpp"

#include <cmath>

#include "listview/FMX.Tolvex.hpp"
#include "lvshared/TolvexControlSteps.hpp"
#include "platform/ui/Clock.hpp"

namespace listview {

namespace {

rtl::TDateTime NowTime() { return ui::NowDateTime(); }

// Trunc(v x Scale).
float Tr(const TTolvex* lv, float v) { return float(std::trunc(double(v) * lv->Scale)); }

// X of the left edge of a row's tile, without the column: MH + tile - L + gap.
float RowOriginX(TTolvex* lv, const TTolvexItem* row) {
  // With a margin of 4, a tile width of 100, a spacing of 5 and a view scrolled by 30, tile column
  // 2 starts at 4 + 200 - 30 + 10 = 184. Column 0 has no gap.
  const int32_t col = row->GetMultiColumnIndex();
  const float tile = lv->MultiColumn() ? float(col) * lv->GetItemWidth() : 0.0f;
  const float gap = col > 0 ? float(col * lv->ItemSpacingX) : 0.0f;
  return float(lv->MarginHorizontal()) + tile - lv->LeftPosition + gap;
}

float RowTopY(TTolvex* lv, const TTolvexItem* row) {
  // Content coordinate less the scroll offset: 300 above the row, a margin of 2 and a TopPosition
  // of 120 give 182. A row above the view gets a negative Y.
  return float(lv->GetHeightAboveForMultiColumn(row->Index)) + float(lv->MarginVertical()) - lv->TopPosition;
}

}  // namespace

void TTolvexFont::Assign(const fmx::TFont& source) {
  fmx::TFont::Assign(source);
  // A plain font carries no colour, so the present Color stays when the source is not a
  // TTolvexFont.
  if (auto* f = dynamic_cast<const TTolvexFont*>(&source)) Color = f->Color;
}

// ---------------------------------------------------------------------------------------------
// TTolvexItemCustom

TTolvexItemCustom::TTolvexItemCustom() = default;

TTolvexItemCustom::~TTolvexItemCustom() {
  // Inside a destructor the virtual call reaches this class's own ClearGraphic, not an override. A
  // subclass with further layers has to release them itself.
  ClearGraphic();
  FAnimation.reset();
  // Without AutoFreeData the object behind Data is left alone and remains the business of whoever
  // set it.
  if (AutoFreeData) {
    delete Data;
    Data = nullptr;
  }
}

void TTolvexItemCustom::SetAnimation(TTolvexItemAnimation* value) {
  FAnimation.reset(value);
}

void TTolvexItemCustom::ClearGraphic() { Layer.reset(); }

// ---------------------------------------------------------------------------------------------
// TTolvexItemData

TTolvexItemData::TTolvexItemData() = default;

TTolvexItemData::~TTolvexItemData() {
  // The list view is told while the row pointer still leads to it, so a row has to outlive its
  // sub-items. A sub-item that never joined a row has nobody to tell.
  if (FRow)
    if (TTolvex* lv = FRow->ListView()) lv->ForgetItemData(this);
}

TTolvex* TTolvexItemData::ListView() const { return FRow ? FRow->ListView() : nullptr; }

float TTolvexItemData::BaseX(float padding) {
  TTolvex* lv = ListView();
  if (!lv) return 0;
  // Position and padding are added before scaling and truncated once: at Scale 1.5, 10 + 2 gives
  // 18. The column offset and the row origin are added as they are.
  return lv->GetColumnLeftSize(ColumnIndex) + RowOriginX(lv, FRow) + Tr(lv, Position.X + padding);
}

float TTolvexItemData::GetX() { return BaseX(float(PaddingX)); }

float TTolvexItemData::GetY() {
  TTolvex* lv = ListView();
  if (!lv) return 0;
  return RowTopY(lv, FRow) + Tr(lv, Position.Y + float(PaddingY));
}

float TTolvexItemData::TextX(TTolvexTextAlign align) {
  TTolvex* lv = ListView();
  if (!lv) return 0;
  const int32_t col = FRow->GetMultiColumnIndex();
  const float gap = col > 0 ? float(col * lv->ItemSpacingX) : 0.0f;
  // Right-bound text takes the padding with a minus sign, so that it ends inside the column's
  // right edge. At Scale 1 with Position.X 0, a column from 100 to 180, padding 2 and text 30 wide
  // give b = 98 and x = 98 + 80 - 30 = 148, ending at 178.
  const bool trailing = align == taColumnRight || align == taSpanToLeft || align == taSpanToLeftCenter;
  // B without the gap (added at the end).
  const float b = lv->GetColumnLeftSize(ColumnIndex) + RowOriginX(lv, FRow) - gap +
                  Tr(lv, Position.X + (trailing ? -float(PaddingX) : float(PaddingX)));
  // The alignments below need the drawn width. Until there is a layer, the unaligned start is
  // returned.
  if (!Layer) return b + gap;
  const float w = float(Layer->Bitmap().Width());
  const float cw = lv->GetColumnWidth(ColumnIndex);
  const float d = IsSpanAlign(align) ? (lv->GetItemWidth() - lv->GetColumnItemX(ColumnIndex)) - Position.X -
                                           2.0f * float(PaddingX)
                                     : cw - Position.X - 2.0f * float(PaddingX);
  float x = b;
  switch (align) {
    case taColumnLeft:
    case taSpanToRight: x = b; break;
    case taColumnRight:
    // Spanning text may be wider than its column and then starts left of it: with cw 80 and w 200,
    // x is b - 120.
    case taSpanToLeft: x = b + cw - w; break;
    case taColumnCenter: x = b + cw / 2 - w / 2; break;
    case taSpanToLeftCenter: x = b + cw - d / 2 - w / 2; break;
    // Centres the text in the room d that starts at b: d = 200 and w = 60 put it 70 to the right
    // of b.
    case taSpanToRightCenter: x = b + d / 2 - w / 2; break;
  }
  return x + gap;
}

void TTolvexItemData::StoreCurrentPosition(bool SetRePosition) {
  // GetX and GetY answer for the layout as it is now, so this has to run before the columns,
  // heights or scroll offsets change; afterwards the old place can no longer be worked out.
  DeleteAnimationData.StartXPos = GetX();
  DeleteAnimationData.StartYPos = GetY();
  if (SetRePosition) this->SetRePosition();
  if (FAnimation)
    if (TTolvex* lv = ListView()) FAnimation->Duration = lv->AnimationOptions().DeleteAnimationDuration;
}

void TTolvexItemData::SetRePosition() {
  AnimStart = NowTime();
  AnimState = asReposition;
}

// ---------------------------------------------------------------------------------------------
// Sub-items

TTolvexItemText::TTolvexItemText() { ColumnIndex = 1; }
TTolvexItemText::~TTolvexItemText() = default;
float TTolvexItemText::GetX() { return TextX(Align); }
float TTolvexItemText::GetY() { return TTolvexItemData::GetY(); }
void TTolvexItemText::Delete() {
  // The row's list owns this object and frees it during the call, so nothing may touch it
  // afterwards. Index has to match the place in that list.
  if (Parent) Parent->DeleteTextItem(Index);
}

TTolvexItemTextMultiLine::TTolvexItemTextMultiLine() {
  ColumnIndex = 1;
}
// The base destructor cannot reach this class's ClearGraphic, so the marker layer is released
// here.
TTolvexItemTextMultiLine::~TTolvexItemTextMultiLine() { ShowHideLayer.reset(); }
float TTolvexItemTextMultiLine::GetX() { return TextX(Align); }
float TTolvexItemTextMultiLine::GetY() { return TTolvexItemData::GetY(); }
void TTolvexItemTextMultiLine::ClearGraphic() {
  ShowHideLayer.reset();
  TTolvexItemData::ClearGraphic();
}
void TTolvexItemTextMultiLine::Delete() {
  if (Parent) Parent->DeleteTextMultiLineItem(Index);
}

TTolvexItemPicture::TTolvexItemPicture() {
  ColumnIndex = 0;
  // The cast is unchecked: it relies on the animation slot starting out with an XY animation.
  // Giving the slot another default kind would break this line.
  static_cast<TTolvexItemAnimationXY*>(FAnimation.get())->X = -75;
}
TTolvexItemPicture::~TTolvexItemPicture() = default;

void TTolvexItemPicture::ReleasePixels() {
  // Pixels that cannot be made again are kept. The layer is not touched in either case.
  if (!Reload) return;
  Bitmap.reset();
  BitmapStream.reset();
  BitmapSurface.reset();
  ReloadTicket = 0;  // pixels still being made again are not awaited: the row asks anew when near
}

float TTolvexItemPicture::GetX() {
  float x = TTolvexItemData::GetX();
  TTolvex* lv = ListView();
  if (lv && Layer && Align == paCenter)
    x += (lv->GetColumnWidth(ColumnIndex) - float(Layer->Bitmap().Width())) / 2;
  return x;
}

float TTolvexItemPicture::GetY() {
  float y = TTolvexItemData::GetY();
  if (ListView() && Layer) {
    const float h = float(Layer->Bitmap().Height());
    // paCenter measures against HeightOriginal, so a change of Height alone does not move the
    // picture; paCenterDynamic follows Height. With heights 40 and 100 and a picture 20 high, the
    // shifts are 10 and 40.
    if (Align == paCenter) y += (float(FRow->HeightOriginal) - h) / 2;
    else if (Align == paCenterDynamic) y += (float(FRow->Height) - h) / 2;
  }
  return y;
}
void TTolvexItemPicture::Delete() {
  if (Parent) Parent->DeletePictureItem(Index);
}

namespace {
// Redraws one element: its layer goes and is drawn anew with the visibility it had.
template <class T, class Draw>
void UpdateElement(T* e, bool Animate, Draw draw) {
  TTolvex* lv = e->ListView();
  // Read before ClearGraphic, which destroys the layer holding the answer. An element without a
  // layer counts as visible.
  const bool visible = e->Layer ? e->Layer->Visible() : true;
  e->ClearGraphic();
  if (Animate) {
    e->AnimState = asStarting;
    e->AnimStart = NowTime();
    // Only the row's state is watched. Setting it makes the list view step the row; the element's
    // own state would tell nobody.
    if (e->Row()) e->Row()->AnimState = asStarting;
  }
  if (!lv) return;
  draw(lv, e->Row(), e);
  // Drawing may leave the element without a layer, hence the test.
  if (e->Layer) e->Layer->SetVisible(visible);
}
}  // namespace

void TTolvexItemText::Update(bool Animate) {
  UpdateElement(this, Animate, [](TTolvex* lv, TTolvexItem* r, TTolvexItemText* e) { lv->AddLayerText(r, e); });
}
void TTolvexItemTextMultiLine::Update(bool Animate) {
  UpdateElement(this, Animate,
                [](TTolvex* lv, TTolvexItem* r, TTolvexItemTextMultiLine* e) { lv->AddLayerTextMultiLine(r, e); });
}
void TTolvexItemPicture::Update(bool Animate) {
  UpdateElement(this, Animate,
                [](TTolvex* lv, TTolvexItem* r, TTolvexItemPicture* e) { lv->AddLayerPicture(r, e); });
}

TTolvexItemSelection::TTolvexItemSelection() {
  // No padding, so the selection starts at the tile's own edge rather than inside it.
  PaddingX = 0;
  PaddingY = 0;
}

void TTolvexItemSelection::ClearGraphic() {
  Chosen = false;
  TTolvexItemData::ClearGraphic();
}

float TTolvexItemSelection::GetX() {
  TTolvex* lv = ListView();
  if (!lv) return 0;
  // The column offset is left out, unlike in BaseX: a selection belongs to the whole tile, not to
  // a column.
  return RowOriginX(lv, FRow) + Tr(lv, Position.X + float(PaddingX));
}

// ---------------------------------------------------------------------------------------------
// Containers

namespace {
void MakeInvisibleRectangle(fmx::TRectangle* r) {
  // The rectangle serves only to hold other controls: it paints nothing, and with HitTest off
  // mouse events pass it by.
  r->Sides = 0;
  r->Fill.Kind = fmx::TBrushKind::None;
  r->SetSize(0, 0);
  r->HitTest = false;
}
}  // namespace

TTolvexContainerRectangle::TTolvexContainerRectangle(fmx::TFmxObject* AOwner)
    : fmx::TRectangle(AOwner), Animation(CreateItemAnimation(aXY, 250, 0, 400)) {
  MakeInvisibleRectangle(this);
}

void TTolvexContainerRectangle::SetRePosition() {
  AnimStart = NowTime();
  AnimState = asReposition;
}

// ---------------------------------------------------------------------------------------------
// TTolvexItem

TTolvexItem::TTolvexItem()
    : Selection(new TTolvexItemSelection),
      GUID(rtl::TGUID::Create()),
      Container(new fmx::TRectangle(nullptr)) {
  // A row carries no animation of its own; its sub-items and containers have theirs.
  FAnimation.reset();
  Selection->SetRow(this);
  MakeInvisibleRectangle(Container.get());
  // The address leads from the control back to its row, so it is valid only as long as the row
  // lives.
  Container->Tag = reinterpret_cast<intptr_t>(this);
}

TTolvexItem::~TTolvexItem() {
  if (Parent) {
    // The order matters: the handler still sees a complete row, then the list view drops its
    // references, and only then do the sub-items go, each still reaching the list view through
    // this row.
    if (Parent->OnItemFree) Parent->OnItemFree(Parent, this);
    Parent->ForgetItem(this);
  }
  Clear();
  Selection.reset();
  // These are plain pointers to controls owned elsewhere; they are dropped before Container goes,
  // so that none is left dangling.
  Containers.clear();
  Container.reset();
  ContainerAnimation.reset();
}

TTolvex* TTolvexItem::ListView() const { return Parent; }

void TTolvexItem::HeightChanged() {
  if (Parent) Parent->RowHeightChanged(this);
}

void TTolvexItem::AnimStateChanged() {
  // Coming to rest needs no frames, so asFinished is not reported. A row outside a list view
  // reports nothing.
  if (Parent && AnimState != asFinished) Parent->RowNeedsFrames(this);
}

TTolvexItemText* TTolvexItem::AddText(const String& Text) {
  auto* t = new TTolvexItemText;
  t->Text = Text;
  t->Parent = this;
  t->ParentGUID = GUID;
  t->SetRow(this);
  // Add gives the place in the list, which Index must keep matching because deletion goes by it.
  // Nothing is drawn here.
  t->Index = TextItems.Add(t);
  return t;
}

TTolvexItemTextMultiLine* TTolvexItem::AddTextMultiLine(const String& Text) {
  auto* t = new TTolvexItemTextMultiLine;
  t->Text.SetText(Text);
  t->Parent = this;
  t->ParentGUID = GUID;
  t->SetRow(this);
  t->Index = TextMultiLineItems.Add(t);
  return t;
}

TTolvexItemPicture* TTolvexItem::AddPicture(fmx::TBitmap* Bitmap) {
  auto* p = new TTolvexItemPicture;
  p->Bitmap.reset(Bitmap);
  p->Parent = this;
  p->ParentGUID = GUID;
  p->SetRow(this);
  p->AnimStart = NowTime();
  p->Index = PictureItems.Add(p);
  return p;
}

TTolvexItemPicture* TTolvexItem::AddPicture(int32_t ImageListIndex) {
  // The picture starts without pixels of its own and names its image by index instead.
  TTolvexItemPicture* p = AddPicture(static_cast<fmx::TBitmap*>(nullptr));
  p->ImageListIndex = ImageListIndex;
  return p;
}

namespace {
template <class F>
void ForEachSubItem(TTolvexItem* row, F f) {
  // The selection holder is not among the visited elements, so callers that need it treat it
  // separately. The callback must not add or remove sub-items, since the lists are being walked.
  for (auto* t : row->TextItems) f(t);
  for (auto* t : row->TextMultiLineItems) f(t);
  for (auto* p : row->PictureItems) f(p);
}
}  // namespace

void TTolvexItem::SetupAnimation(bool Start) {
  // One time for all the sub-items keeps them in step. With Start false only their clocks are set
  // again and the states stay.
  const rtl::TDateTime t = NowTime();
  ForEachSubItem(this, [&](TTolvexItemData* d) {
    d->AnimStart = t;
    if (Start) d->AnimState = asStarting;
  });
  if (Start) AnimState = asStarting;
}

void TTolvexItem::SetupDeleteAnimation() {
  // A second call would restart a running deletion, or bring a row already marked asDeleted back
  // to asDeleting.
  if (AnimState == asDeleting || AnimState == asDeleted) return;
  const rtl::TDateTime t = NowTime();
  TTolvexAnimation kind = aFade;
  int32_t duration = 800;
  if (Parent) {
    kind = Parent->AnimationOptions().DeleteAnimationType;
    duration = Parent->AnimationOptions().DeleteAnimationDuration;
  }
  ForEachSubItem(this, [&](TTolvexItemData* d) {
    d->AnimStart = t;
    d->AnimState = asDeleting;
    // Each sub-item gets an animation object of its own, because SetAnimation takes ownership and
    // a shared one would be freed twice.
    d->SetAnimation(CreateItemAnimation(kind, 250, 0, duration));
  });
  AnimState = asDeleting;
  AnimStart = t;
  ContainerAnimState = asDeleting;
  ContainerAnimStart = t;
}

void TTolvexItem::ReSetAnimationState() {
  ForEachSubItem(this, [](TTolvexItemData* d) {
    d->AnimStart = 0;
    d->AnimState = asFinished;
  });
  AnimStart = 0;
  AnimState = asFinished;
}

void TTolvexItem::Clear() {
  ClearTextItems();
  ClearTextMultiLineItems();
  ClearPictureItems();
  // The holder itself stays, but clearing its graphic also deselects the row.
  if (Selection) Selection->ClearGraphic();
  HotTrackLayer.reset();
}

void TTolvexItem::ClearTextItems() { TextItems.Clear(); }
void TTolvexItem::ClearTextMultiLineItems() { TextMultiLineItems.Clear(); }
void TTolvexItem::ClearPictureItems() { PictureItems.Clear(); }

void TTolvexItem::ClearGraphics() {
  // The selection is left out on purpose of the rule that its ClearGraphic deselects: dropping the
  // drawn sub-items must not change what is selected.
  ClearTextItemsGraphics();
  ClearTextMultiLineItemsGraphics();
  ClearPictureItemGraphics();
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

void TTolvexItem::DeleteTextItem(int32_t Index) {
  TextItems.Delete(Index);
  // The sub-items behind the gap have moved down: after deleting 1 from 0, 1, 2 the last one
  // stands at 1, and its own Delete would miss with the old Index.
  ReIndexTextItems();
}
void TTolvexItem::DeleteTextMultiLineItem(int32_t Index) {
  TextMultiLineItems.Delete(Index);
  ReIndexTextMultiLineItems();
}
void TTolvexItem::DeletePictureItem(int32_t Index) {
  PictureItems.Delete(Index);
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

int32_t TTolvexItem::GetMultiColumnIndex() const {
  // Guards the remainder against a zero count. With 3 tile columns, row 7 stands in column 1.
  if (!Parent || Parent->MultiColumnCount <= 0) return 0;
  return Index % Parent->MultiColumnCount;
}

void TTolvexItem::Delete() {
  if (Parent) Parent->Delete(Index);
}
void TTolvexItem::MakeVisible() {
  if (Parent) Parent->MakeVisible(Index);
}
void TTolvexItem::ReDraw(bool Animate) {
  if (Parent) Parent->ReDrawItem(Index, Animate);
}
void TTolvexItem::RemoveHot() { HotTrackLayer.reset(); }

void TTolvexItem::StoreCurrentPositionOfItems(bool SetRePosition) {
  // Start points are taken from the present layout, so call this before the tile count or the
  // column widths change. The row's own AnimState is left to the caller.
  ForEachSubItem(this, [&](TTolvexItemData* d) { d->StoreCurrentPosition(SetRePosition); });
  Selection->StoreCurrentPosition(SetRePosition);
  DeleteAnimationData.StartXPos = GetX();
  DeleteAnimationData.StartYPos = GetY();
  const rtl::TDateTime now = NowTime();
  const int32_t duration = Parent ? Parent->AnimationOptions().DeleteAnimationDuration : 800;
  ContainerAnimStart = now;
  if (ContainerAnimation) ContainerAnimation->Duration = duration;
  ContainerAnimState = asReposition;
  for (size_t i = 0; i < Containers.size(); ++i) {
    TTolvexContainerRectangle* c = Containers[i];
    if (c->Animation) c->Animation->Duration = duration;
    c->AnimState = asReposition;
    c->AnimStart = now;
    c->FromX = Parent ? Parent->GetColumnLeftSize(int32_t(i)) : 0;
    c->FromY = 0;
  }
}

void TTolvexItem::SetRePosition() {
  // Restarts the move without taking new start points; those stored last remain in force.
  ForEachSubItem(this, [](TTolvexItemData* d) { d->SetRePosition(); });
  for (auto* c : Containers) c->SetRePosition();
  Selection->SetRePosition();
  AnimState = asReposition;
}

void TTolvexItem::UpdateItemsColumn(int32_t ColumnIndex, bool PicturesToo) {
  // Text that spans columns is redrawn whichever column changed, since its room depends on the
  // widths of other columns too. Pictures do not span, so only those in the column itself are
  // redrawn.
  for (auto* t : TextItems)
    if (t->ColumnIndex == ColumnIndex || IsSpanAlign(t->Align)) t->Update(false);
  for (auto* t : TextMultiLineItems)
    if (t->ColumnIndex == ColumnIndex || IsSpanAlign(t->Align)) t->Update(false);
  if (PicturesToo)
    for (auto* p : PictureItems)
      if (p->ColumnIndex == ColumnIndex) p->Update(false);
}

void TTolvexItem::CreateContainers(int32_t Count, fmx::TFmxObject* ParentObject) {
  Containers.clear();
  const rtl::TDateTime now = NowTime();
  for (int32_t i = 0; i < Count; ++i) {
    // ParentObject becomes owner and parent of the container; the vector only refers to it.
    auto* c = new TTolvexContainerRectangle(ParentObject);
    c->SetParent(ParentObject);
    c->Item = this;
    c->Tag = reinterpret_cast<intptr_t>(this);
    c->AnimState = asAppearing;
    c->AnimStart = now;
    Containers.push_back(c);
  }
}

float TTolvexItem::GetX() const { return Parent ? RowOriginX(Parent, this) : 0; }
float TTolvexItem::GetY() const { return Parent ? RowTopY(Parent, this) : 0; }

void TTolvexItem::SetSelected(bool Value) {
  // An unchanged value stops here, so the list view hears only of real changes. A row outside a
  // list view cannot be selected this way.
  if (Value == Selected() || !Parent) return;
  lvshared::ChangeRowSelection(*Parent, this, Value);
}

}  // namespace listview
