#include "platform/vcl/Vcl.Forms.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/ui/Clock.hpp"
#include "platform/ui/TabOrder.hpp"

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

ui::TCursorKind CursorKindOf(TCursor c) {
  switch (c) {
    case TCursor::crArrow: return ui::TCursorKind::Arrow;
    case TCursor::crIBeam: return ui::TCursorKind::IBeam;
    case TCursor::crHSplit: return ui::TCursorKind::SizeWE;
    case TCursor::crVSplit: return ui::TCursorKind::SizeNS;
    case TCursor::crHandPoint: return ui::TCursorKind::HandPoint;
    case TCursor::crDrag: return ui::TCursorKind::Drag;
    case TCursor::crNoDrop: return ui::TCursorKind::No;
    case TCursor::crDefault: break;
  }
  return ui::TCursorKind::Default;
}

// The showing controls below `node` in the order Tab walks them (parents first, children in the
// order they were added), each with whether it is a tab stop. Controls inside one that keeps Tab
// out are walked too (so that Tab goes on from one of them) but are no tab stops.
void WalkTabOrder(TControl* node, bool inside, std::vector<std::pair<TControl*, bool>>& out) {
  for (TControl* c : node->Controls()) {
    if (!c->Visible()) continue;
    out.emplace_back(c, inside && c->CanFocus && c->TabStop);
    WalkTabOrder(c, inside && c->TabIntoChildren, out);
  }
}

}  // namespace

std::vector<TControl*> TForm::TabOrder() {
  std::vector<std::pair<TControl*, bool>> walk;
  WalkTabOrder(this, true, walk);
  std::vector<TControl*> order;
  for (auto& [c, stop] : walk)
    if (stop) order.push_back(c);
  return order;
}

void TForm::SelectNext(bool forward) {
  std::vector<std::pair<TControl*, bool>> walk;
  WalkTabOrder(this, true, walk);
  if (TControl* next = ui::NextTabStop(walk, FocusedControl(), forward)) next->SetFocus();
}

TForm::TForm(TComponent* AOwner, int width, int height)
    : TForm(AOwner, std::make_unique<ui::THeadlessBackend>(width, height)) {}

TForm::TForm(TComponent* AOwner, std::unique_ptr<ui::IBackend> backend) : TControl(AOwner), FBackend(std::move(backend)) {
  ParentColor = false;
  SetBounds(0, 0, FBackend->Width(), FBackend->Height());
}

TForm::~TForm() {
  if (FFrame) cairo_surface_destroy(FFrame);
}

void TForm::PaintControl(TControl* control, cairo_t* cr, int x, int y) {
  if (!control->Visible()) return;
  cairo_save(cr);
  cairo_translate(cr, x, y);
  cairo_rectangle(cr, 0, 0, control->Width(), control->Height());
  cairo_clip(cr);
  control->Paint(cr);
  for (TControl* c : control->Controls()) PaintControl(c, cr, c->Left(), c->Top());
  control->PaintOver(cr);
  cairo_restore(cr);
}

void TForm::SetCaption(const String& value) {
  FCaption = value;
  FBackend->SetTitle(value);
}

void TForm::PaintTo(cairo_t* cr) {
  PaintControl(this, cr, 0, 0);
  // The drag image follows the pointer over the controls that let it show.
  FDragImageShown = false;
  if (!DragManager().Active() || !DragManager().DragObject()) return;
  TDragImageList* images = DragManager().DragObject()->GetDragImages();
  TControl* over = ControlAtPos(FPointer);
  if (!images || images->Image.Empty() || !over || !(over->ControlStyle & csDisplayDragImage)) return;
  cairo_surface_t* image = images->Image.ToSurface();
  cairo_set_source_surface(cr, image, FPointer.X - images->HotSpot.X, FPointer.Y - images->HotSpot.Y);
  cairo_paint_with_alpha(cr, 0.7);
  cairo_surface_destroy(image);
  FDragImageShown = true;
}

void TForm::PaintFrame() {
  const int w = std::max(Width(), 1), h = std::max(Height(), 1);
  if (FFrame && (cairo_image_surface_get_width(FFrame) != w || cairo_image_surface_get_height(FFrame) != h)) {
    cairo_surface_destroy(FFrame);
    FFrame = nullptr;
  }
  if (!FFrame) FFrame = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  // Invalidations made while painting count for the next frame.
  FPaintedGeneration = PaintGeneration();
  FInputSincePaint = false;
  cairo_t* cr = cairo_create(FFrame);
  // The frame starts transparent, as a new surface would.
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  PaintTo(cr);
  cairo_destroy(cr);
  cairo_surface_flush(FFrame);
  FBackend->Present(FFrame);
}

bool TForm::NeedsPaint() const {
  return !FFrame || FInputSincePaint || PaintGeneration() != FPaintedGeneration ||
         cairo_image_surface_get_width(FFrame) != std::max(Width(), 1) ||
         cairo_image_surface_get_height(FFrame) != std::max(Height(), 1);
}

void TForm::HandleEvent(const ui::TInputEvent& ev) {
  // Handlers may change what is shown without invalidating anything: input always brings a frame.
  FInputSincePaint = true;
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
      // The second press of a double click comes as the double click first, then as a press
      // with ssDouble (a control may swallow that press).
      if (dbl) {
        c->DblClick();
        if (!InTree(this, c)) return;
      }
      c->MouseDown(ButtonOf(ev.Button), ev.Shift | (dbl ? uint32_t(ssDouble) : 0u), p.X, p.Y);
      return;
    }
    case ui::TEventKind::MouseMove: {
      FPointer = at;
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
      // The handler may have changed the cursor of the control under the pointer.
      if (TControl* shape = FCapture && InTree(this, FCapture) ? FCapture : ControlAtPos(at))
        FBackend->SetCursor(CursorKindOf(shape->Cursor));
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
      uint16_t key = ev.Key;
      if (KeyPreview && OnKeyDown) {
        OnKeyDown(this, key, ev.Shift);
        if (key == 0) return;
      }
      // Tab and Shift+Tab move the focus along the form's controls, whichever control has it.
      if (key == 9 && !(ev.Shift & (ssCtrl | ssAlt))) {
        SelectNext(!(ev.Shift & ssShift));
        return;
      }
      // Asked after the preview, which may have moved the focus or rebuilt the tree.
      if (TControl* focused = FocusedControl(); InTree(this, focused)) focused->KeyDown(key, ev.Shift);
      return;
    }
    case ui::TEventKind::Text: {
      if (TControl* focused = FocusedControl(); InTree(this, focused))
        for (char16_t ch : ev.Text) {
          focused->KeyPress(ch);
          if (!InTree(this, focused)) break;  // a handler may free it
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
  if (NeedsPaint()) PaintFrame();
  return !FClosed;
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

std::unique_ptr<ui::IBackend> TApplication::CreateBackend(int width, int height) const {
  if (FWindows) return ui::CreateWindowBackend(width, height);
  return std::make_unique<ui::THeadlessBackend>(width, height);
}

void TApplication::Run(TForm& MainForm) {
  auto* headless = dynamic_cast<ui::THeadlessBackend*>(&MainForm.Backend());
  while (MainForm.ProcessMessages()) {
    const int64_t due = ui::NextTimerWake();
    const int timeout = due < 0 ? -1 : int(std::clamp<int64_t>(due - ui::NowMs(), 0, 1000));
    if (headless) {
      if (timeout < 0 && !headless->HasPending()) break;  // nothing can ever happen
      if (!headless->HasPending()) std::this_thread::sleep_for(std::chrono::milliseconds(timeout));
      continue;
    }
    ui::TInputEvent ev;
    if (MainForm.Backend().WaitEvent(ev, timeout)) MainForm.HandleEvent(ev);
  }
}

}  // namespace vcl
