#include "platform/fmx/FMX.Controls.hpp"

#include <typeinfo>

#include "platform/fmx/FMX.Forms.hpp"

namespace fmx {

TControl::TControl(TFmxObject* AOwner) : TFmxObject(AOwner) {
  FAsControl = this;
  SetTakesPartInLayout(false);
}

TControl::~TControl() {
  FDestroying = true;
  NotifyControlFreed(this);
  // From here on the object is no control any more (its children go next and ask their parent).
  FAsControl = nullptr;
}

void TControl::SetParent(TFmxObject* value) {
  if (value == Parent()) return;
  if (Parent()) NotifyControlHidden(this);
  TFmxObject::SetParent(value);
  Repaint();
}

TControl* TControl::ParentControl() const { return Parent() ? Parent()->AsControl() : nullptr; }

TForm* TControl::Root() const {
  const TControl* c = this;
  while (TControl* p = c->ParentControl()) c = p;
  return dynamic_cast<TForm*>(const_cast<TControl*>(c));
}

void TControl::SetBounds(float x, float y, float w, float h) {
  if (w < 0) w = 0;
  if (h < 0) h = 0;
  const bool sized = w != FWidth || h != FHeight;
  if (!sized && x == FX && y == FY) return;
  FX = x;
  FY = y;
  FWidth = w;
  FHeight = h;
  if (sized) {
    Realign();
    if (!FResizing) {
      FResizing = true;
      try {
        Resize();
      } catch (...) {
        FResizing = false;
        throw;
      }
      FResizing = false;
    }
    if (FAlign != TAlignLayout::None)
      if (TControl* p = ParentControl()) p->Realign();
  }
  Repaint();
}

TPointF TControl::LocalToAbsolute(TPointF p) const {
  for (const TControl* c = this; c; c = c->ParentControl()) {
    if (dynamic_cast<const TForm*>(c)) break;
    p.X += c->FX;
    p.Y += c->FY;
  }
  return p;
}

TPointF TControl::AbsoluteToLocal(TPointF p) const {
  const TPointF origin = LocalToAbsolute({0, 0});
  return {p.X - origin.X, p.Y - origin.Y};
}

void TControl::SetAlign(TAlignLayout value) {
  if (value == FAlign) return;
  FAlign = value;
  SetTakesPartInLayout(value != TAlignLayout::None);
  if (TControl* p = ParentControl()) p->Realign();
}

void TControl::SetVisible(bool value) {
  if (value == FVisible) return;
  FVisible = value;
  if (!value) NotifyControlHidden(this);
  if (FAlign != TAlignLayout::None)
    if (TControl* p = ParentControl()) p->Realign();
  if (TControl* p = ParentControl()) p->Repaint();
}

bool TControl::IsVisibleOnScreen() const {
  for (const TControl* c = this; c; c = c->ParentControl())
    if (!c->FVisible) return false;
  return true;
}

void TControl::SetOpacity(float value) {
  if (value < 0) value = 0;
  if (value > 1) value = 1;
  if (value == FOpacity) return;
  FOpacity = value;
  Repaint();
}

void TControl::SetClipChildren(bool value) {
  FClipChildren = value;
  Repaint();
}

void TControl::SetCursor(TCursor value) {
  FCursor = value;
  if (TForm* f = Root()) f->UpdateCursor();
}

bool TControl::IsFocused() const {
  TForm* f = Root();
  return f && f->Focused() == this;
}

void TControl::SetFocus() {
  if (TForm* f = Root()) f->SetFocused(this);
}

void TControl::ResetFocus() {
  TForm* f = Root();
  if (f && f->Focused() == this) f->DropFocus();
}

bool TControl::IsMouseOver() const {
  TForm* f = Root();
  return f && f->Hovered() == this;
}

// An update holds back the repaints of the control and of everything inside it: a repaint asks
// the controls above it, so beginning and ending one costs the same however many there are.
void TControl::BeginUpdate() { ++FUpdating; }

void TControl::EndUpdate() {
  if (FUpdating == 0) return;
  if (--FUpdating == 0) Repaint();
}

bool TControl::IsUpdating() const {
  for (const TControl* c = this; c; c = c->ParentControl())
    if (c->FUpdating > 0) return true;
  return false;
}

void TControl::Repaint() {
  if (FDestroying) return;
  const TControl* c = this;
  for (;;) {
    if (c->FUpdating > 0) return;
    TControl* p = c->ParentControl();
    if (!p) break;
    c = p;
  }
  if (TForm* f = dynamic_cast<TForm*>(const_cast<TControl*>(c))) f->Invalidate();
}

void TControl::Realign() {
  if (FRealigning || FDestroying) return;
  FRealigning = true;
  float left = 0, top = 0, right = FWidth, bottom = FHeight;
  std::vector<TControl*> clients;
  // Only the aligned children are visited, copied: a resize handler may change the list.
  const std::vector<TFmxObject*> children = LayoutChildren();
  for (auto* o : children) {
    TControl* c = o->AsControl();
    if (!c || !c->FVisible || c->FAlign == TAlignLayout::None) continue;
    switch (c->FAlign) {
      case TAlignLayout::Top:
        c->SetBounds(left, top, right - left, c->FHeight);
        top += c->FHeight;
        break;
      case TAlignLayout::Bottom:
        c->SetBounds(left, bottom - c->FHeight, right - left, c->FHeight);
        bottom -= c->FHeight;
        break;
      case TAlignLayout::Left:
        c->SetBounds(left, top, c->FWidth, bottom - top);
        left += c->FWidth;
        break;
      case TAlignLayout::Right:
        c->SetBounds(right - c->FWidth, top, c->FWidth, bottom - top);
        right -= c->FWidth;
        break;
      default:
        clients.push_back(c);
        break;
    }
  }
  for (auto* c : clients) c->SetBounds(left, top, std::max(0.f, right - left), std::max(0.f, bottom - top));
  FRealigning = false;
}

void TControl::ChildrenChanged() {
  Realign();
  Repaint();
}

void TControl::ChildListChanged(bool affectsLayout) {
  if (affectsLayout) ChildrenChanged();
  else Repaint();
}

void TControl::Resize() {
  if (OnResize) OnResize(this);
}

void TControl::MouseDown(TMouseButton button, TShiftState shift, float x, float y) {
  if (OnMouseDown) OnMouseDown(this, button, shift, x, y);
}
void TControl::MouseMove(TShiftState shift, float x, float y) {
  if (OnMouseMove) OnMouseMove(this, shift, x, y);
}
void TControl::MouseUp(TMouseButton button, TShiftState shift, float x, float y) {
  if (OnMouseUp) OnMouseUp(this, button, shift, x, y);
}
void TControl::MouseWheel(TShiftState shift, int wheelDelta, bool& handled) {
  if (OnMouseWheel) OnMouseWheel(this, shift, wheelDelta, handled);
}
void TControl::KeyDown(uint16_t& key, char16_t& keyChar, TShiftState shift) {
  if (OnKeyDown) OnKeyDown(this, key, keyChar, shift);
}
void TControl::KeyUp(uint16_t& key, char16_t& keyChar, TShiftState shift) {
  if (OnKeyUp) OnKeyUp(this, key, keyChar, shift);
}
void TControl::DoMouseEnter() {
  if (OnMouseEnter) OnMouseEnter(this);
}
void TControl::DoMouseLeave() {
  if (OnMouseLeave) OnMouseLeave(this);
}
void TControl::Click() {
  if (OnClick) OnClick(this);
}
void TControl::DblClick() {
  if (OnDblClick) OnDblClick(this);
}
void TControl::DoEnter() {
  if (OnEnter) OnEnter(this);
  Repaint();
}
void TControl::DoExit() {
  if (OnExit) OnExit(this);
  Repaint();
}
void TControl::DragOver(const TDragObject& data, TPointF point, TDragOperation& operation) {
  if (OnDragOver) OnDragOver(this, data, point, operation);
}
void TControl::DragDrop(const TDragObject& data, TPointF point) {
  if (OnDragDrop) OnDragDrop(this, data, point);
}
void TControl::DragEnd() {
  if (OnDragEnd) OnDragEnd(this);
}
void TControl::Paint(TCanvas& canvas) {
  if (OnPaint) OnPaint(this, canvas, LocalRect());
}

bool TControl::PaintsInsideBounds() const { return !OnPaint && typeid(*this) == typeid(TControl); }

}  // namespace fmx
