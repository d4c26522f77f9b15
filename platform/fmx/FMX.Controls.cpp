#include "platform/fmx/FMX.Controls.hpp"

#include <algorithm>
#include <typeinfo>

#include "platform/fmx/FMX.Forms.hpp"
#include "platform/ui/Realign.hpp"

namespace fmx {

// ---------------------------------------------------------------------------------------------
// The index of many children.

struct TControl::TChildIndex {
  // Children whose area is at most Tall high, by the top of their area; the rest (taller ones,
  // and those whose painting is not known to stay inside their area) are visited every time.
  static constexpr float Tall = 4096;
  std::multimap<float, TControl*> ByTop;
  std::vector<TControl*> Others;
};

namespace {

constexpr float AreaMargin = 2;  // anti-aliased pixels beyond exact outlines

// The area, in the parent's coordinates, of `c` and the visible controls inside it up to one
// that clips its children. With `painting`, false when Paint of any of them may draw outside its
// rectangle. Gives up (false) past `budget` controls.
bool AreaOf(const TControl* c, TRectF& r, bool painting, int& budget) {
  if (--budget < 0 || (painting && !c->PaintsInsideBounds())) return false;
  r = c->BoundsRect();
  if (c->ClipChildren()) return true;
  for (TFmxObject* o : c->Children()) {
    const TControl* k = o->AsControl();
    if (!k || !k->Visible()) continue;
    TRectF e;
    if (!AreaOf(k, e, painting, budget)) return false;
    r = {std::min(r.Left, e.Left + c->X()), std::min(r.Top, e.Top + c->Y()), std::max(r.Right, e.Right + c->X()),
         std::max(r.Bottom, e.Bottom + c->Y())};
  }
  return true;
}

bool Meets(const TRectF& a, const TRectF& b) {
  return a.Left - AreaMargin < b.Right && a.Right + AreaMargin > b.Left && a.Top - AreaMargin < b.Bottom &&
         a.Bottom + AreaMargin > b.Top;
}

}  // namespace

void TControl::IndexRemove(TControl* child) {
  if (child->FIndexKind == 1) {
    FChildIndex->ByTop.erase(child->FIndexAt);
  } else if (child->FIndexKind == 2) {
    auto& others = FChildIndex->Others;
    TControl* last = others.back();
    others[child->FIndexOther] = last;
    last->FIndexOther = child->FIndexOther;
    others.pop_back();
  }
  child->FIndexKind = 0;
}

void TControl::IndexPut(TControl* child) {
  IndexRemove(child);
  if (!child->FVisible) return;  // an invisible child neither paints nor takes the pointer
  // The area that holds both what it paints and where it takes the pointer: known only when its
  // painting stays inside the rectangles.
  int budget = 64;
  TRectF area;
  if (AreaOf(child, area, true, budget) && area.Height() <= TChildIndex::Tall) {
    child->FIndexArea = area;
    child->FIndexAt = FChildIndex->ByTop.emplace(area.Top, child);
    child->FIndexKind = 1;
    return;
  }
  child->FIndexOther = FChildIndex->Others.size();
  FChildIndex->Others.push_back(child);
  child->FIndexKind = 2;
}

void TControl::AreaChanged() {
  for (TControl* cur = this;;) {
    TControl* parent = cur->ParentControl();
    if (!parent) return;
    if (parent->FChildIndex) parent->IndexPut(cur);
    if (parent->FClipChildren) return;  // its own area does not depend on what is inside it
    cur = parent;
  }
}

std::vector<TControl*> TControl::ChildrenNear(const TRectF& area, bool hit) {
  if (!FChildIndex) {
    FChildIndex = std::make_unique<TChildIndex>();
    for (TFmxObject* o : Children())
      if (TControl* c = o->AsControl()) IndexPut(c);
  }
  std::vector<TControl*> near;
  const auto& byTop = FChildIndex->ByTop;
  const auto end = byTop.lower_bound(area.Bottom + AreaMargin);
  for (auto it = byTop.lower_bound(area.Top - TChildIndex::Tall - AreaMargin); it != end; ++it)
    if (Meets(it->second->FIndexArea, area)) near.push_back(it->second);
  for (TControl* c : FChildIndex->Others) {
    int budget = 64;
    TRectF e;
    if (!AreaOf(c, e, !hit, budget) || Meets(e, area)) near.push_back(c);
  }
  const TObjectSlots& order = Children();
  std::sort(near.begin(), near.end(), [&](const TControl* a, const TControl* b) { return order.Before(a, b); });
  return near;
}

// ---------------------------------------------------------------------------------------------

TControl::TControl(TFmxObject* AOwner) : TFmxObject(AOwner) {
  FAsControl = this;
  SetTakesPartInLayout(false);
}

TControl::~TControl() {
  FDestroying = true;
  NotifyControlFreed(this);
  FChildIndex.reset();
  if (TControl* parent = ParentControl()) {
    if (parent->FChildIndex) parent->IndexRemove(this);
    parent->AreaChanged();
  }
  // From here on the object is no control any more (its children go next and ask their parent).
  FAsControl = nullptr;
}

void TControl::SetParent(TFmxObject* value) {
  if (value == Parent()) return;
  if (Parent()) NotifyControlHidden(this);
  TControl* old = ParentControl();
  if (old && old->FChildIndex) old->IndexRemove(this);
  TFmxObject::SetParent(value);
  // The anchors keep the distances to the new parent's edges.
  const TControl* p = ParentControl();
  FAnchorPlace.Keep({FX, FY, FWidth, FHeight}, p ? p->FWidth : 0, p ? p->FHeight : 0);
  if (old) old->AreaChanged();
  AreaChanged();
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
  const TControl* parent = ParentControl();
  FAnchorPlace.Moved({FX, FY, FWidth, FHeight}, {x, y, w, h}, parent ? parent->FWidth : 0, parent ? parent->FHeight : 0);
  const bool sized = w != FWidth || h != FHeight;
  if (!sized && x == FX && y == FY) return;
  FX = x;
  FY = y;
  FWidth = w;
  FHeight = h;
  AreaChanged();
  if (sized) {
    FollowAnchors();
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
  // Anchored controls stay among the parent's layout children, which are the ones it moves.
  SetTakesPartInLayout(value != TAlignLayout::None || FAnchors != DefaultAnchors);
  if (TControl* p = ParentControl()) p->Realign();
}

void TControl::SetVisible(bool value) {
  if (value == FVisible) return;
  FVisible = value;
  AreaChanged();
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
  AreaChanged();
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

void TControl::SetAnchors(TAnchors value) {
  FAnchors = value;
  SetTakesPartInLayout(FAlign != TAlignLayout::None || FAnchors != DefaultAnchors);
}

void TControl::FollowAnchors() {
  if (FDestroying) return;
  // Copied: a resize handler may change the list.
  const std::vector<TFmxObject*> children = LayoutChildren();
  for (auto* o : children) {
    TControl* c = o->AsControl();
    if (!c || c->FAlign != TAlignLayout::None || c->FAnchors == DefaultAnchors) continue;
    c->FAnchorPlace.Follow(c->FAnchors, {c->FX, c->FY, c->FWidth, c->FHeight}, FWidth, FHeight,
                           [c](const ui::TAnchorBounds<float>& b) { c->SetBounds(b.Left, b.Top, b.Width, b.Height); });
  }
}

void TControl::Realign() {
  if (FDestroying) return;
  ui::RealignUntilSettled(FRealigning, FRealignAgain, [this] { RealignPass(); });
}

void TControl::RealignPass() {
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
