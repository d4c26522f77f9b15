#include "platform/vcl/Vcl.Forms.hpp"

#include <cstdlib>

namespace vcl {

namespace {

TMouseButton ButtonOf(ui::TMouseButtonId b) {
  switch (b) {
    case ui::TMouseButtonId::Right: return TMouseButton::mbRight;
    case ui::TMouseButtonId::Middle: return TMouseButton::mbMiddle;
    default: return TMouseButton::mbLeft;
  }
}

// Controls hold raw pointers to one another only inside the tree; a form keeps the ones it
// tracks alive by checking that they are still in its tree before each use.
bool InTree(TControl* root, TControl* c) {
  if (!c) return false;
  if (root == c) return true;
  for (TControl* k : root->Controls())
    if (InTree(k, c)) return true;
  return false;
}

}  // namespace

TForm::TForm(TComponent* AOwner, int width, int height)
    : TForm(AOwner, std::make_unique<ui::THeadlessBackend>(width, height)) {}

TForm::TForm(TComponent* AOwner, std::unique_ptr<ui::IBackend> backend) : TControl(AOwner), FBackend(std::move(backend)) {
  ParentColor = false;
  SetBounds(0, 0, FBackend->Width(), FBackend->Height());
}

TForm::~TForm() = default;

void TForm::PaintControl(TControl* control, cairo_t* cr, int x, int y) {
  if (!control->Visible()) return;
  cairo_save(cr);
  cairo_translate(cr, x, y);
  cairo_rectangle(cr, 0, 0, control->Width(), control->Height());
  cairo_clip(cr);
  control->Paint(cr);
  for (TControl* c : control->Controls()) PaintControl(c, cr, c->Left(), c->Top());
  cairo_restore(cr);
}

void TForm::PaintFrame() {
  cairo_surface_t* frame = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(Width(), 1), std::max(Height(), 1));
  cairo_t* cr = cairo_create(frame);
  PaintControl(this, cr, 0, 0);
  cairo_destroy(cr);
  FBackend->Present(frame);
  cairo_surface_destroy(frame);
}

void TForm::HandleEvent(const ui::TInputEvent& ev) {
  const TPoint at{int(ev.X), int(ev.Y)};
  if (FCapture && !InTree(this, FCapture)) FCapture = nullptr;
  if (FHover && !InTree(this, FHover)) FHover = nullptr;
  if (FPressed && !InTree(this, FPressed)) FPressed = nullptr;
  auto local = [](TControl* c, TPoint p) { return c->ScreenToClient(p); };
  switch (ev.Kind) {
    case ui::TEventKind::MouseDown: {
      TControl* c = ControlAtPos(at);
      if (!c) return;
      FCapture = FPressed = c;
      const TPoint p = local(c, at);
      const int64_t now = ui::NowMs();
      const bool dbl = now - FLastDownMs < 500 && std::abs(at.X - FLastDownPos.X) < 4 && std::abs(at.Y - FLastDownPos.Y) < 4;
      FLastDownMs = dbl ? -1000 : now;
      FLastDownPos = at;
      if (c->CanFocus) c->SetFocus();
      c->MouseDown(ButtonOf(ev.Button), ev.Shift | (dbl ? uint32_t(ssDouble) : 0u), p.X, p.Y);
      if (dbl && InTree(this, c)) c->DblClick();
      return;
    }
    case ui::TEventKind::MouseMove: {
      TControl* over = ControlAtPos(at);
      if (DragManager().Active()) {
        const TPoint p = over ? local(over, at) : at;
        DragManager().Move(over, p.X, p.Y, at);
      }
      if (over != FHover) {
        if (FHover) FHover->MouseLeave();
        FHover = over;
      }
      TControl* c = FCapture ? FCapture : over;
      if (!c || !InTree(this, c)) return;
      const TPoint p = local(c, at);
      c->MouseMove(ev.Shift, p.X, p.Y);
      return;
    }
    case ui::TEventKind::MouseUp: {
      TControl* c = FCapture ? FCapture : ControlAtPos(at);
      FCapture = nullptr;
      if (DragManager().Active()) {
        TControl* over = ControlAtPos(at);
        const TPoint p = over ? local(over, at) : at;
        DragManager().Move(over, p.X, p.Y, at);
        DragManager().End(true);
        FPressed = nullptr;
      }
      if (!c || !InTree(this, c)) return;
      const TPoint p = local(c, at);
      c->MouseUp(ButtonOf(ev.Button), ev.Shift, p.X, p.Y);
      if (FPressed == c && InTree(this, c) && c->ClientRect().Contains(local(c, at))) c->Click();
      FPressed = nullptr;
      return;
    }
    case ui::TEventKind::Wheel: {
      for (TControl* c = ControlAtPos(at); c; c = c->Parent())
        if (c->DoMouseWheel(ev.Shift, ev.WheelDelta, at)) break;
      return;
    }
    case ui::TEventKind::KeyDown: {
      TControl* focused = nullptr;
      std::vector<TControl*> stack{this};
      while (!stack.empty() && !focused) {
        TControl* c = stack.back();
        stack.pop_back();
        if (c->Focused()) focused = c;
        for (TControl* k : c->Controls()) stack.push_back(k);
      }
      if (!focused) return;
      uint16_t key = ev.Key;
      focused->KeyDown(key, ev.Shift);
      return;
    }
    case ui::TEventKind::Text: {
      std::vector<TControl*> stack{this};
      while (!stack.empty()) {
        TControl* c = stack.back();
        stack.pop_back();
        if (c->Focused()) {
          for (char16_t ch : ev.Text) c->KeyPress(ch);
          return;
        }
        for (TControl* k : c->Controls()) stack.push_back(k);
      }
      return;
    }
    case ui::TEventKind::Leave:
      if (FHover) FHover->MouseLeave();
      FHover = nullptr;
      return;
    case ui::TEventKind::Resize:
      SetBounds(Left(), Top(), ev.Width, ev.Height);
      return;
    case ui::TEventKind::Close:
      FClosed = true;
      return;
    case ui::TEventKind::KeyUp:
    case ui::TEventKind::DropFiles:
      return;
  }
}

bool TForm::ProcessMessages() {
  ui::TInputEvent ev;
  while (FBackend->PollEvent(ev)) HandleEvent(ev);
  ui::ProcessTimers();
  PaintFrame();
  return !FClosed;
}

}  // namespace vcl
