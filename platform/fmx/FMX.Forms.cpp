#include "platform/fmx/FMX.Forms.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "platform/ui/Clock.hpp"
#include "platform/ui/TabOrder.hpp"

namespace fmx {

namespace {

std::vector<TForm*>& Forms() {
  static std::vector<TForm*> forms;
  return forms;
}

constexpr int64_t DoubleClickTime = 500;  // ms
constexpr float DoubleClickDistance = 4;

TMouseButton ButtonOf(ui::TMouseButtonId b) {
  switch (b) {
    case ui::TMouseButtonId::Right: return TMouseButton::mbRight;
    case ui::TMouseButtonId::Middle: return TMouseButton::mbMiddle;
    default: return TMouseButton::mbLeft;
  }
}

TShiftState ButtonBit(TMouseButton b) {
  return b == TMouseButton::mbRight ? ssRight : b == TMouseButton::mbMiddle ? ssMiddle : ssLeft;
}

std::unique_ptr<ui::IBackend> DefaultBackend(int w, int h) {
  if (Application().UsesWindows()) return ui::CreateWindowBackend(w, h);
  return std::make_unique<ui::THeadlessBackend>(w, h);
}

class TDragDropService : public IFMXDragDropService {
public:
  void BeginDragDrop(TForm* form, const TDragObject& data, const TBitmap* image) override {
    if (form) form->BeginDrag(data, image);
  }
};

}  // namespace

void NotifyControlFreed(TControl* control) {
  for (auto* f : Forms()) f->ControlFreed(control);
}

void NotifyControlHidden(TControl* control) {
  for (auto* f : Forms()) f->ControlHidden(control);
}

// ---------------------------------------------------------------------------------------------
TForm::TForm(TFmxObject* AOwner, int clientWidth, int clientHeight)
    : TControl(AOwner), FBackend(DefaultBackend(clientWidth, clientHeight)) {
  Init();
}

TForm::TForm(TFmxObject* AOwner, std::unique_ptr<ui::IBackend> backend) : TControl(AOwner), FBackend(std::move(backend)) {
  Init();
}

void TForm::Init() {
  Forms().push_back(this);
  SetSize(float(FBackend->Width()), float(FBackend->Height()));
}

TForm::~TForm() {
  auto& v = Forms();
  v.erase(std::remove(v.begin(), v.end(), this), v.end());
  if (Application().MainForm == this) Application().MainForm = nullptr;
}

ui::THeadlessBackend* TForm::Headless() const { return dynamic_cast<ui::THeadlessBackend*>(FBackend.get()); }

void TForm::SetCaption(const String& value) {
  FCaption = value;
  FBackend->SetTitle(value);
}

void TForm::SetClientSize(int width, int height) {
  FBackend->SetSize(width, height);
  SetSize(float(width), float(height));
}

void TForm::Show() {
  FBackend->Show();
  PaintNow();
}

void TForm::Close() {
  FCloseRequested = true;
  if (OnClose) OnClose(this);
}

bool TForm::Contains(const TControl* ancestor, const TControl* c) const {
  for (; c; c = c->ParentControl())
    if (c == ancestor) return true;
  return false;
}

void TForm::ControlFreed(TControl* control) {
  if (FHover == control) FHover = nullptr;
  if (FCaptured == control) FCaptured = nullptr;
  if (FFocused == control) FFocused = nullptr;
  if (FLastDownControl == control) FLastDownControl = nullptr;
  if (FDragSource == control) FDragSource = nullptr;
  if (FDragTarget == control) FDragTarget = nullptr;
  if (FDragData.Source == control) FDragData.Source = nullptr;
}

void TForm::ControlHidden(TControl* control) {
  // Focus, capture and hover inside a hidden control are dropped without events.
  if (FFocused && Contains(control, FFocused)) FFocused = nullptr;
  if (FCaptured && Contains(control, FCaptured)) FCaptured = nullptr;
  if (FHover && Contains(control, FHover)) FHover = nullptr;
  if (FDragTarget && Contains(control, FDragTarget)) FDragTarget = nullptr;
}

namespace {
// The visible controls below `node` in the order Tab walks them (parents first, children in the
// order they were added), each with whether it is a tab stop. Controls inside one that keeps Tab
// out are walked too (so that Tab goes on from one of them) but are no tab stops.
void WalkTabOrder(const TFmxObject* node, bool inside, std::vector<std::pair<TControl*, bool>>& out) {
  for (TFmxObject* o : node->Children()) {
    auto* c = dynamic_cast<TControl*>(o);
    if (!c || !c->Visible()) continue;
    out.emplace_back(c, inside && c->CanFocus && c->TabStop);
    WalkTabOrder(c, inside && c->TabIntoChildren, out);
  }
}
}  // namespace

std::vector<TControl*> TForm::TabOrder() const {
  std::vector<std::pair<TControl*, bool>> walk;
  WalkTabOrder(this, true, walk);
  std::vector<TControl*> order;
  for (auto& [c, stop] : walk)
    if (stop) order.push_back(c);
  return order;
}

void TForm::SelectNextControl(bool forward) {
  std::vector<std::pair<TControl*, bool>> walk;
  WalkTabOrder(this, true, walk);
  if (TControl* next = ui::NextTabStop(walk, FFocused, forward)) SetFocused(next);
}

void TForm::SetFocused(TControl* control) {
  if (control == FFocused) return;
  if (control && (!control->CanFocus || !control->IsVisibleOnScreen() || control->Root() != this)) return;
  TControl* old = FFocused;
  FFocused = control;
  Invalidate();  // both controls show where the focus is
  if (old && old->IsVisibleOnScreen()) old->DoExit();
  if (FFocused == control && control) control->DoEnter();
}

TControl* TForm::HitTestAt(TControl* c, TPointF p) {
  if (!c->Visible()) return nullptr;
  const bool inside = p.X >= 0 && p.Y >= 0 && p.X < c->Width() && p.Y < c->Height();
  if (c->ClipChildren() && !inside) return nullptr;
  // Among many children only those whose area holds the point are asked.
  const bool indexed = c->Children().size() >= TControl::IndexedFrom;
  const std::vector<TControl*> near = indexed ? c->ChildrenNear({p.X, p.Y, p.X, p.Y}, true) : std::vector<TControl*>();
  const std::vector<TFmxObject*> few = indexed ? std::vector<TFmxObject*>() : std::vector<TFmxObject*>(c->Children());
  const size_t count = indexed ? near.size() : few.size();
  for (size_t i = count; i-- > 0;) {
    TControl* child = indexed ? near[i] : few[i]->AsControl();
    if (!child || !child->Visible()) continue;
    const TPointF local{p.X - child->X(), p.Y - child->Y()};
    // A child that clips its children (or has none) answers only inside its own rectangle.
    if ((child->ClipChildren() || child->Children().empty()) &&
        !(local.X >= 0 && local.Y >= 0 && local.X < child->Width() && local.Y < child->Height()))
      continue;
    if (TControl* hit = HitTestAt(child, local)) return hit;
  }
  return c->HitTest && inside ? c : nullptr;
}

TControl* TForm::ObjectAtPoint(TPointF p) { return HitTestAt(this, p); }

void TForm::UpdateHover(TControl* target) {
  if (target == FHover) return;
  TControl* old = FHover;
  FHover = target;
  if (old) old->DoMouseLeave();
  if (target && FHover == target) target->DoMouseEnter();
  UpdateCursor();
}

void TForm::UpdateCursor() {
  TControl* c = FCaptured ? FCaptured : FHover;
  TCursor cursor = crDefault;
  for (; c; c = c->ParentControl())
    if (c->Cursor() != crDefault) {
      cursor = c->Cursor();
      break;
    }
  if (FDragging) cursor = crDrag;
  FBackend->SetCursor(cursor);
}

void TForm::HandleEvent(const ui::TInputEvent& ev) {
  const TPointF p{float(ev.X), float(ev.Y)};
  switch (ev.Kind) {
    case ui::TEventKind::MouseMove: {
      FMouse = p;
      if (FDragging) {
        DragMove(p);
        return;
      }
      TControl* target = FCaptured ? FCaptured : ObjectAtPoint(p);
      if (!FCaptured) {
        UpdateHover(target);
        target = FHover;  // a leave handler may have freed it
      }
      if (target) {
        const TPointF l = target->AbsoluteToLocal(p);
        target->MouseMove(ev.Shift, l.X, l.Y);
      }
      UpdateCursor();
      return;
    }
    case ui::TEventKind::MouseDown: {
      FMouse = p;
      if (FDragging) return;
      UpdateHover(ObjectAtPoint(p));
      TControl* target = FHover;  // null also when a leave handler freed it
      if (!target) return;
      const TMouseButton button = ButtonOf(ev.Button);
      const int64_t now = ui::NowMs();
      const bool isDouble = !FLastDownWasDouble && target == FLastDownControl && button == FLastDownButton &&
                            now - FLastDownTime <= DoubleClickTime &&
                            std::abs(p.X - FLastDownPoint.X) <= DoubleClickDistance &&
                            std::abs(p.Y - FLastDownPoint.Y) <= DoubleClickDistance;
      FLastDownControl = target;
      FLastDownButton = button;
      FLastDownTime = now;
      FLastDownPoint = p;
      FLastDownWasDouble = isDouble;
      FSuppressClick = isDouble;
      if (target->CanFocus) SetFocused(target);
      if (FLastDownControl != target) return;  // an exit handler freed it
      FCaptured = target;
      TShiftState shift = ev.Shift | ButtonBit(button);
      if (isDouble) shift |= ssDouble;
      const TPointF l = target->AbsoluteToLocal(p);
      target->MouseDown(button, shift, l.X, l.Y);
      // The double click follows the second press, if the control is still there.
      if (isDouble && FLastDownControl == target) target->DblClick();
      return;
    }
    case ui::TEventKind::MouseUp: {
      FMouse = p;
      if (FDragging) {
        EndDrag(true);
        return;
      }
      TControl* target = FCaptured;
      FCaptured = nullptr;
      if (target) {
        const TMouseButton button = ButtonOf(ev.Button);
        const TPointF l = target->AbsoluteToLocal(p);
        target->MouseUp(button, ev.Shift, l.X, l.Y);
        // A click follows the release over the pressed control.
        if (FLastDownControl == target && !FSuppressClick && l.X >= 0 && l.Y >= 0 && l.X < target->Width() &&
            l.Y < target->Height())
          target->Click();
      }
      UpdateHover(ObjectAtPoint(p));
      return;
    }
    case ui::TEventKind::Wheel: {
      // Only the control under the pointer sees the wheel; it never moves on to the parent.
      if (TControl* target = ObjectAtPoint(p)) {
        bool handled = false;
        target->MouseWheel(ev.Shift, ev.WheelDelta, handled);
      }
      return;
    }
    case ui::TEventKind::KeyDown: {
      FSuppressText = false;
      if (FDragging) {
        if (ev.Key == vk::Escape) EndDrag(false);
        return;
      }
      // Tab and Shift+Tab move the focus along the form's controls, whichever control has it.
      if (ev.Key == vk::Tab && !(ev.Shift & (ssCtrl | ssAlt))) {
        SelectNextControl(!(ev.Shift & ssShift));
        FSuppressText = true;
        return;
      }
      if (!FFocused) return;
      uint16_t key = ev.Key;
      char16_t ch = 0;
      FFocused->KeyDown(key, ch, ev.Shift);
      // A key the control consumed brings no character.
      FSuppressText = key == 0;
      return;
    }
    case ui::TEventKind::KeyUp: {
      if (!FFocused) return;
      uint16_t key = ev.Key;
      char16_t ch = 0;
      FFocused->KeyUp(key, ch, ev.Shift);
      return;
    }
    case ui::TEventKind::Text: {
      const bool suppress = FSuppressText;
      FSuppressText = false;
      if (suppress || FDragging) return;
      for (char16_t c : ev.Text) {
        if (!FFocused) return;
        uint16_t key = 0;
        char16_t ch = c;
        FFocused->KeyDown(key, ch, ev.Shift);
      }
      return;
    }
    case ui::TEventKind::Leave:
      if (!FCaptured && !FDragging) UpdateHover(nullptr);
      return;
    case ui::TEventKind::Resize: SetSize(float(ev.Width), float(ev.Height)); return;
    case ui::TEventKind::Close: Close(); return;
    case ui::TEventKind::DropFiles: {
      // Files dropped from outside the window.
      TControl* target = ObjectAtPoint(p);
      if (!target) return;
      TDragObject data;
      data.Files = ev.Files;
      const TPointF l = target->AbsoluteToLocal(p);
      TDragOperation op = TDragOperation::None;
      target->DragOver(data, l, op);
      if (op != TDragOperation::None && target->Root() == this) target->DragDrop(data, l);
      return;
    }
  }
}

// ---------------------------------------------------------------------------------------------
void TForm::BeginDrag(const TDragObject& data, const TBitmap* image) {
  if (FDragging) return;
  FDragging = true;
  FDragData = data;
  FDragImage = std::make_unique<TBitmap>();
  FDragImage->Assign(image);
  // The control that held the pointer started the drag and gets its end.
  FDragSource = FCaptured ? FCaptured : dynamic_cast<TControl*>(data.Source);
  FCaptured = nullptr;
  FDragTarget = nullptr;
  FDragOperation = TDragOperation::None;
  UpdateCursor();
  Invalidate();
}

void TForm::DragMove(TPointF p) {
  TControl* target = ObjectAtPoint(p);
  UpdateHover(target);
  FDragTarget = target;
  FDragOperation = TDragOperation::None;
  if (target) {
    TDragOperation op = TDragOperation::None;
    target->DragOver(FDragData, target->AbsoluteToLocal(p), op);
    if (FDragTarget == target) FDragOperation = op;
  }
  Invalidate();
}

void TForm::EndDrag(bool drop) {
  if (!FDragging) return;
  FDragging = false;
  TDragObject data = std::move(FDragData);
  FDragData = TDragObject{};
  FDragImage.reset();
  TControl* target = FDragTarget;
  FDragTarget = nullptr;
  if (drop && target && FDragOperation != TDragOperation::None) target->DragDrop(data, target->AbsoluteToLocal(FMouse));
  TControl* source = FDragSource;
  FDragSource = nullptr;
  if (source) source->DragEnd();
  UpdateHover(ObjectAtPoint(FMouse));
  UpdateCursor();
  Invalidate();
}

// ---------------------------------------------------------------------------------------------
namespace {

// The rectangle, in the parent's coordinates, outside which `c` and everything inside it paint
// nothing; false when that is not known (a control whose Paint may draw anywhere).
bool PaintExtent(const TControl* c, TRectF& r) {
  if (!c->PaintsInsideBounds()) return false;
  r = c->BoundsRect();
  if (c->ClipChildren()) return true;
  for (TFmxObject* o : c->Children()) {
    const TControl* k = o->AsControl();
    if (!k || !k->Visible() || k->Opacity() <= 0) continue;
    TRectF e;
    if (!PaintExtent(k, e)) return false;
    r = {std::min(r.Left, e.Left + c->X()), std::min(r.Top, e.Top + c->Y()), std::max(r.Right, e.Right + c->X()),
         std::max(r.Bottom, e.Bottom + c->Y())};
  }
  return true;
}

// Whether `c` may paint anything inside `area` (its parent's coordinates). Edges are widened by
// two pixels for the anti-aliased pixels that shapes touch beyond their exact outline.
bool MayPaintInto(const TControl* c, const TRectF& area) {
  TRectF e;
  if (!PaintExtent(c, e)) return true;
  constexpr float m = 2;
  return e.Left - m < area.Right && e.Right + m > area.Left && e.Top - m < area.Bottom && e.Bottom + m > area.Top;
}

// Narrows the clip to the whole device pixels that the rectangle (user space, widened by the
// pixels that anti-aliased shapes touch beyond their outline) touches: a clip on whole pixels
// changes no pixel inside it.
void ClipToWholePixels(cairo_t* cr, double x1, double y1, double x2, double y2) {
  constexpr double m = 2;
  x1 -= m;
  y1 -= m;
  x2 += m;
  y2 += m;
  double xs[4] = {x1, x2, x1, x2}, ys[4] = {y1, y1, y2, y2};
  double left = HUGE_VAL, top = HUGE_VAL, right = -HUGE_VAL, bottom = -HUGE_VAL;
  for (int i = 0; i < 4; ++i) {
    cairo_user_to_device(cr, &xs[i], &ys[i]);
    left = std::min(left, xs[i]);
    top = std::min(top, ys[i]);
    right = std::max(right, xs[i]);
    bottom = std::max(bottom, ys[i]);
  }
  cairo_matrix_t user;
  cairo_get_matrix(cr, &user);
  cairo_identity_matrix(cr);
  cairo_rectangle(cr, std::floor(left), std::floor(top), std::ceil(right) - std::floor(left),
                  std::ceil(bottom) - std::floor(top));
  cairo_clip(cr);
  cairo_set_matrix(cr, &user);
}

}  // namespace

void TForm::PaintTree(cairo_t* cr, TControl* c) {
  if (!c->Visible() || c->Opacity() <= 0) return;
  cairo_save(cr);
  if (c != this) cairo_translate(cr, c->X(), c->Y());
  const bool group = c->Opacity() < 1;
  if (group) {
    // A group is a new surface of the clip's size, cleared, then composited in whole: limit it to
    // the whole pixels the control can paint. Those outside stay transparent in the group and so
    // would leave the frame as it is.
    TRectF e;
    if (c != this && PaintExtent(c, e)) ClipToWholePixels(cr, e.Left - c->X(), e.Top - c->Y(), e.Right - c->X(), e.Bottom - c->Y());
    cairo_push_group(cr);
  }
  {
    TCanvas canvas(cr);
    cairo_save(cr);
    c->Paint(canvas);
    cairo_restore(cr);
  }
  if (c->ClipChildren()) {
    cairo_rectangle(cr, 0, 0, c->Width(), c->Height());
    cairo_clip(cr);
  }
  // Children wholly outside what can still be painted here are left out; the ones to paint are
  // gathered first, as a paint handler may change the list.
  double x1, y1, x2, y2;
  cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
  const TRectF area{float(x1), float(y1), float(x2), float(y2)};
  std::vector<TControl*> shown;
  if (c->Children().size() >= TControl::IndexedFrom) {
    for (TControl* child : c->ChildrenNear(area, false))
      if (child->Visible() && child->Opacity() > 0) shown.push_back(child);
  } else {
    for (TFmxObject* o : c->Children()) {
      TControl* child = o->AsControl();
      if (child && child->Visible() && child->Opacity() > 0 && MayPaintInto(child, area)) shown.push_back(child);
    }
  }
  for (TControl* child : shown) PaintTree(cr, child);
  if (c->PaintsOver()) {
    TCanvas canvas(cr);
    cairo_save(cr);
    c->PaintOver(canvas);
    cairo_restore(cr);
  }
  if (group) {
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, c->Opacity());
  }
  cairo_restore(cr);
}

void TForm::PaintTo(TBitmap& bitmap) {
  bitmap.SetSize(ClientWidth(), ClientHeight());
  if (bitmap.IsEmpty()) return;
  cairo_t* cr = cairo_create(bitmap.Surface());
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cr, ((Fill >> 16) & 0xFF) / 255.0, ((Fill >> 8) & 0xFF) / 255.0, (Fill & 0xFF) / 255.0,
                        ((Fill >> 24) & 0xFF) / 255.0);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  PaintTree(cr, this);
  if (FDragging && FDragImage && !FDragImage->IsEmpty()) {
    TCanvas canvas(cr);
    const float w = float(FDragImage->Width()), h = float(FDragImage->Height());
    canvas.DrawBitmap(*FDragImage, {0, 0, w, h}, {FMouse.X - w / 2, FMouse.Y - h / 2, FMouse.X + w / 2, FMouse.Y + h / 2},
                      0.7f);
  }
  cairo_destroy(cr);
  cairo_surface_flush(bitmap.Surface());
}

void TForm::PaintNow() {
  FDirty = false;
  // The frame keeps its bitmap from one paint to the next; PaintTo fills every pixel.
  if (!FFrame) FFrame = std::make_unique<TBitmap>();
  PaintTo(*FFrame);
  if (!FFrame->IsEmpty()) FBackend->Present(FFrame->Surface());
}

void TForm::ProcessMessages() {
  ui::TInputEvent ev;
  while (FBackend->PollEvent(ev)) HandleEvent(ev);
  ui::ProcessTimers();
  if (FDirty) PaintNow();
}

// ---------------------------------------------------------------------------------------------
TPlatformServices::TPlatformServices() { SetDragDropServiceAvailable(true); }

TPlatformServices& TPlatformServices::Current() {
  static TPlatformServices services;
  return services;
}

void TPlatformServices::SetDragDropServiceAvailable(bool available) {
  static TDragDropService service;
  FDragDrop = available ? &service : nullptr;
}

// ---------------------------------------------------------------------------------------------
TApplication& Application() {
  static TApplication app;
  return app;
}

void TApplication::Initialize() {
  const char* headless = std::getenv("ARDUNE_HEADLESS");
  FWindows = !(headless && *headless && std::string(headless) != "0");
}

void TApplication::ProcessMessages() {
  if (Forms().size() == 1) {
    // The one form of most programs, on every turn of the loop: no copy of the list.
    Forms().front()->ProcessMessages();
  } else {
    const std::vector<TForm*> forms = Forms();
    for (auto* f : forms)
      if (std::find(Forms().begin(), Forms().end(), f) != Forms().end()) f->ProcessMessages();
  }
  ui::ProcessTimers();
}

void TApplication::Run() {
  FTerminated = false;
  if (MainForm) MainForm->Show();
  while (!FTerminated && MainForm && !MainForm->CloseRequested()) {
    ProcessMessages();
    if (FTerminated || !MainForm || MainForm->CloseRequested()) break;
    // Sleep until the next timer is due or input arrives.
    const int64_t due = ui::NextTimerWake();
    const int timeout = due < 0 ? -1 : int(std::clamp<int64_t>(due - ui::NowMs(), 0, 1000));
    ui::TInputEvent ev;
    if (MainForm->Headless()) {
      if (timeout < 0 && !MainForm->Headless()->HasPending()) break;  // nothing can ever happen
      if (!MainForm->Headless()->HasPending()) std::this_thread::sleep_for(std::chrono::milliseconds(timeout));
      continue;
    }
    if (MainForm->Backend().WaitEvent(ev, timeout)) MainForm->HandleEvent(ev);
  }
}

}  // namespace fmx
