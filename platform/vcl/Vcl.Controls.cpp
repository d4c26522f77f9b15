/*
 * Implements a small set of VCL-style controls that lay themselves out, take input and paint with
 * cairo. Two trees run side by side: components delete what they own, while the parent's list of
 * controls gives layout, hit testing and stacking, with its last entry on top. A change of bounds,
 * alignment, visibility or parent leads to Realign on the controls affected, which places aligned
 * children through SetBounds and so recurses down the tree. Input methods call the matching event
 * handler; derived controls add their own reaction before or after that call. Focus and the
 * running drag are shared by all controls, and the destructor of a control clears both of itself.
 */
#include "platform/vcl/Vcl.Controls.hpp"

#include <algorithm>
#include <cmath>

#include "platform/ui/Realign.hpp"

namespace vcl {

namespace {
// The low byte of a colour is red and the third is blue, the reverse of the usual web order:
// 0xF7D8A8 gives red 0xA8, green 0xD8 and blue 0xF7, a light blue.
void SetRgb(cairo_t* cr, TColor c) {
  const TColor rgb = ColorToRGB(c);
  cairo_set_source_rgb(cr, (rgb & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, ((rgb >> 16) & 0xFF) / 255.0);
}
void Box(cairo_t* cr, double x, double y, double w, double h, TColor c) {
  SetRgb(cr, c);
  cairo_rectangle(cr, x, y, w, h);
  cairo_fill(cr);
}
}  // namespace

// ---------------------------------------------------------------------------------------------

TComponent::TComponent(TComponent* AOwner) : FOwner(AOwner) {
  if (FOwner) FOwner->FComponents.push_back(this);
}

TComponent::~TComponent() {
  // Owned components go newest first. Each is taken off the list and loses its owner before the
  // delete, so its own destructor does not search and change this list while the loop runs.
  while (!FComponents.empty()) {
    TComponent* c = FComponents.back();
    FComponents.pop_back();
    c->FOwner = nullptr;
    delete c;
  }
  if (FOwner) {
    auto& list = FOwner->FComponents;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
}

// ---------------------------------------------------------------------------------------------

namespace {
// Returns a reference to the one focus slot, so callers both read it and assign to it. Null means
// that no control has the focus.
TControl*& FocusHolder() {
  static TControl* focused = nullptr;
  return focused;
}
}  // namespace

TControl::TControl(TComponent* AOwner) : TComponent(AOwner) {}

TControl::~TControl() {
  // The drag manager and the focus slot hold plain pointers, so both must drop this control before
  // its memory goes.
  DragManager().Forget(this);
  if (FocusHolder() == this) FocusHolder() = nullptr;
  // Child controls are detached, not deleted: deletion follows ownership, in ~TComponent. That
  // destructor runs after this one, so owned children find no parent by then and do not reach into
  // a list that is already destroyed.
  for (TControl* c : std::vector<TControl*>(FControls)) c->FParent = nullptr;
  FControls.clear();
  if (FParent) {
    auto& list = FParent->FControls;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    // Runs after the control has left the list, so that its aligned siblings take over the room it
    // had.
    FParent->Realign();
    FParent->Invalidate();
  }
}

// Moves the control to the end of the new parent's list, which puts it in front of its siblings. A
// null value only detaches it. Ownership does not change.
void TControl::SetParent(TControl* value) {
  if (value == FParent) return;
  if (FParent) {
    auto& list = FParent->FControls;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    FParent->Realign();
    FParent->Invalidate();
  }
  FParent = value;
  // The anchor record starts afresh from the present bounds and the new parent's size. It is taken
  // before the parent's Realign, which may already move this control.
  FAnchorPlace.Keep({FLeft, FTop, FWidth, FHeight}, FParent ? FParent->FWidth : 0, FParent ? FParent->FHeight : 0);
  if (FParent) {
    FParent->FControls.push_back(this);
    FParent->Realign();
  }
  Invalidate();
}

// The single path by which position and size change. Negative sizes become 0. A call that changes
// nothing returns early, and this is what lets the calls between a parent's Realign and its
// children's SetBounds come to rest.
void TControl::SetBounds(int left, int top, int width, int height) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  // Told of the move before the fields are overwritten, since it needs both the old and the new
  // bounds, and before the early return, so that it also hears of a call that leaves the bounds as
  // they are.
  FAnchorPlace.Moved({FLeft, FTop, FWidth, FHeight}, {left, top, width, height}, FParent ? FParent->FWidth : 0,
                     FParent ? FParent->FHeight : 0);
  const bool sized = width != FWidth || height != FHeight;
  if (!sized && left == FLeft && top == FTop) return;
  FLeft = left;
  FTop = top;
  FWidth = width;
  FHeight = height;
  if (sized) {
    // Children placed by hand follow the edges they are anchored to, placed from where their caller
    // put them (never from where the last resize left them), so that a size shrunk below what they
    // need and grown back gives back the layout it had.
    for (TControl* c : std::vector<TControl*>(FControls)) {
      // Aligned children are left to the Realign below. The loop walks a copy of the list because
      // a child's OnResize handler may add, remove or reorder controls.
      if (c->FAlign != TAlign::alNone) continue;
      c->FAnchorPlace.Follow(c->Anchors, {c->FLeft, c->FTop, c->FWidth, c->FHeight}, FWidth, FHeight,
                             [c](const ui::TAnchorBounds<int>& b) { c->SetBounds(b.Left, b.Top, b.Width, b.Height); });
    }
    Realign();
    // Comes after the children are placed, so that an OnResize handler sees the finished layout.
    Resize();
  }
  // An aligned control that changes its bounds changes the room left for its siblings, so the
  // parent lays out again. When the parent itself made this call, it re-enters Realign while a
  // pass is running.
  if (FParent && FAlign != TAlign::alNone) FParent->Realign();
  Invalidate();
}

void TControl::Resize() {
  if (OnResize) OnResize(this);
}

void TControl::SetAlign(TAlign value) {
  if (value == FAlign) return;
  FAlign = value;
  if (FParent) FParent->Realign();
  Invalidate();
}

void TControl::SetVisible(bool value) {
  if (value == FVisible) return;
  FVisible = value;
  if (FParent) FParent->Realign();
  Invalidate();
}

// True only if this control and all its ancestors are visible; FVisible alone says nothing about a
// hidden parent.
bool TControl::Showing() const {
  for (const TControl* c = this; c; c = c->FParent)
    if (!c->FVisible) return false;
  return true;
}

TPoint TControl::ClientToScreen(TPoint p) const {
  // Adds up the offsets along the parent chain. The position of the topmost control counts too and
  // is taken as being in screen coordinates.
  for (const TControl* c = this; c; c = c->FParent) {
    p.X += c->FLeft;
    p.Y += c->FTop;
  }
  return p;
}

TPoint TControl::ScreenToClient(TPoint p) const {
  // Subtracts the screen position of this control's own origin. With a parent at (10, 20) and this
  // control at (5, 5) in it, the origin is (15, 25), so screen point (20, 30) becomes (5, 5).
  const TPoint o = ClientToScreen({0, 0});
  return {p.X - o.X, p.Y - o.Y};
}

// The order of the VCL: top, bottom, left, right, then the client control, each in list order.
void TControl::Realign() {
  // SetBounds on an aligned child calls back here in the middle of a pass, so passes must go
  // through this helper and its two flags and not call RealignPass directly.
  ui::RealignUntilSettled(FRealigning, FRealignAgain, [this] { RealignPass(); });
}

// Each placed control cuts its strip off `r`, and the next one gets what remains. In a client
// rectangle of 200 by 100 at the origin, a top control 20 high gets (0, 0, 200, 20), a left one 50
// wide gets (0, 20, 50, 80) and the client control gets (50, 20, 150, 80). Hidden controls take no
// room.
void TControl::RealignPass() {
  TRect r = ClientRect();
  auto place = [&](TAlign kind) {
    for (TControl* c : FControls) {
      if (!c->FVisible || c->FAlign != kind) continue;
      switch (kind) {
        case TAlign::alTop:
          c->SetBounds(r.Left, r.Top, r.Width(), c->FHeight);
          // Reads the height back from the control after SetBounds, so the strip removed is the
          // one the control really occupies. The other edges do the same.
          r.Top += c->FHeight;
          break;
        case TAlign::alBottom:
          c->SetBounds(r.Left, r.Bottom - c->FHeight, r.Width(), c->FHeight);
          r.Bottom -= c->FHeight;
          break;
        case TAlign::alLeft:
          c->SetBounds(r.Left, r.Top, c->FWidth, std::max(r.Height(), 0));
          r.Left += c->FWidth;
          break;
        case TAlign::alRight:
          c->SetBounds(r.Right - c->FWidth, r.Top, c->FWidth, std::max(r.Height(), 0));
          r.Right -= c->FWidth;
          break;
        case TAlign::alClient:
          // Does not shrink `r`: several client controls all get the same rectangle and lie on top
          // of one another.
          c->SetBounds(r.Left, r.Top, std::max(r.Width(), 0), std::max(r.Height(), 0));
          break;
        case TAlign::alNone: break;
      }
    }
  };
  for (TAlign kind : {TAlign::alTop, TAlign::alBottom, TAlign::alLeft, TAlign::alRight, TAlign::alClient}) place(kind);
}

// The end of the list is the front, as ControlAtPos searches backwards. List order also decides
// which of two controls with the same alignment is nearer the edge, hence the Realign.
void TControl::BringToFront() {
  if (!FParent) return;
  auto& list = FParent->FControls;
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
  list.push_back(this);
  FParent->Realign();
  Invalidate();
}

void TControl::SendToBack() {
  if (!FParent) return;
  auto& list = FParent->FControls;
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
  list.insert(list.begin(), this);
  FParent->Realign();
  Invalidate();
}

// The slot is changed before any handler runs, so within OnExit the old control already reports
// Focused() as false. Setting the focus where it already is raises no events.
void TControl::SetFocus() {
  TControl* previous = FocusHolder();
  if (previous == this) return;
  if (previous) previous->Invalidate();
  FocusHolder() = this;
  Invalidate();
  // The control that had the keyboard hears of it first; its handler may move the focus on.
  if (previous && previous->OnExit) previous->OnExit(previous);
  // Skipped when the OnExit handler has moved the focus elsewhere, so that a control which no
  // longer has it is not told that it entered.
  if (FocusHolder() == this && OnEnter) OnEnter(this);
}
bool TControl::Focused() const { return FocusHolder() == this; }
TControl* TControl::FocusedControl() { return FocusHolder(); }

void TControl::BeginDrag(bool, int) { DragManager().Begin(this); }
bool TControl::Dragging() const { return DragManager().Source() == this; }

void TControl::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  if (OnMouseDown) OnMouseDown(this, button, shift, x, y);
}
void TControl::MouseMove(TShiftState shift, int x, int y) {
  if (OnMouseMove) OnMouseMove(this, shift, x, y);
}
void TControl::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  if (OnMouseUp) OnMouseUp(this, button, shift, x, y);
}
bool TControl::DoMouseWheel(TShiftState shift, int wheelDelta, TPoint mousePos) {
  bool handled = false;
  if (OnMouseWheel) OnMouseWheel(this, shift, wheelDelta, mousePos, handled);
  return handled;
}
void TControl::KeyDown(uint16_t& key, TShiftState shift) {
  if (OnKeyDown) OnKeyDown(this, key, shift);
}
void TControl::MouseLeave() {
  if (OnMouseLeave) OnMouseLeave(this);
}
void TControl::Click() {
  if (OnClick) OnClick(this);
}
void TControl::DblClick() {
  if (OnDblClick) OnDblClick(this);
}
void TControl::DragOver(TObject* source, int x, int y, TDragState state, bool& accept) {
  // A control with an OnDragOver handler accepts unless the handler clears the flag; one without a
  // handler refuses.
  accept = bool(OnDragOver);
  if (OnDragOver) OnDragOver(this, source, x, y, state, accept);
}
void TControl::DragDrop(TObject* source, int x, int y) {
  if (OnDragDrop) OnDragDrop(this, source, x, y);
}
void TControl::DoEndDrag(TObject* target, int x, int y) {
  if (OnEndDrag) OnEndDrag(this, target, x, y);
}

void TControl::Paint(cairo_t* cr) {
  // With ParentColor set, the background is left alone and whatever the parent painted shows
  // through. A control without a parent has nothing behind it and fills itself.
  if (!ParentColor || !FParent) Box(cr, 0, 0, FWidth, FHeight, Color);
}

// Finds the deepest visible control under a point given in this control's coordinates, or null.
// Children are tried from front to back, each with the point shifted into its own coordinates. A
// child's part that sticks out of its parent cannot be hit, because the parent's rectangle is
// tested first.
TControl* TControl::ControlAtPos(TPoint p) {
  if (!FVisible || !ClientRect().Contains(p)) return nullptr;
  for (auto it = FControls.rbegin(); it != FControls.rend(); ++it) {
    TControl* c = *it;
    if (TControl* hit = c->ControlAtPos({p.X - c->FLeft, p.Y - c->FTop})) return hit;
  }
  return this;
}

// ---------------------------------------------------------------------------------------------

TPanel::TPanel(TComponent* AOwner) : TControl(AOwner) {
  SetBounds(0, 0, 185, 41);
  ParentColor = false;
}

void TPanel::Paint(cairo_t* cr) {
  Box(cr, 0, 0, Width(), Height(), Color);
  if (BevelOuter == TBevelCut::bvNone) return;
  const bool lowered = BevelOuter == TBevelCut::bvLowered;
  // The top and left edges get one shade and the bottom and right edges the other; swapping the
  // two turns a raised look into a lowered one. The half-pixel coordinates centre a line of width
  // 1 on a pixel row, which keeps it sharp.
  SetRgb(cr, lowered ? 0xA0A0A0 : 0xFFFFFF);
  cairo_set_line_width(cr, 1);
  cairo_move_to(cr, 0.5, Height() - 0.5);
  cairo_line_to(cr, 0.5, 0.5);
  cairo_line_to(cr, Width() - 0.5, 0.5);
  cairo_stroke(cr);
  SetRgb(cr, lowered ? 0xFFFFFF : 0xA0A0A0);
  cairo_move_to(cr, Width() - 0.5, 0.5);
  cairo_line_to(cr, Width() - 0.5, Height() - 0.5);
  cairo_line_to(cr, 0.5, Height() - 0.5);
  cairo_stroke(cr);
}

// ---------------------------------------------------------------------------------------------

TScrollBar::TScrollBar(TComponent* AOwner) : TControl(AOwner) {
  SetBounds(0, 0, 121, 17);
  CanFocus = true;
}

void TScrollBar::SetKind(TScrollBarKind value) {
  if (value == FKind) return;
  FKind = value;
  // Width and height change places, so the default bar of 121 by 17 becomes 17 by 121.
  SetBounds(Left(), Top(), Height(), Width());
}

void TScrollBar::SetPageSize(int v) {
  if (v == FPageSize) return;
  // A page may cover the whole range but no more. SetParams then runs again because a larger page
  // lowers the highest position allowed.
  if (v < 0 || v > FMax - FMin + 1) throw rtl::EInvalidOperation(u"Scroll bar property out of range");
  FPageSize = v;
  SetParams(FPosition, FMin, FMax);
}

// Checks everything before storing anything, so a throw leaves the bar as it was. OnChange fires
// only if the position, after clamping, differs from the old one.
void TScrollBar::SetParams(int position, int min, int max) {
  if (max < min || max - min + 1 < FPageSize) throw rtl::EInvalidOperation(u"Scroll bar property out of range");
  // With a page size, the position is the first unit shown, so it stops where the page reaches the
  // end: for 0 to 99 and a page of 10 the highest position is 90. Without one it is `max` itself.
  const int top = FPageSize > 0 ? max - FPageSize + 1 : max;
  position = std::clamp(position, min, std::max(min, top));
  FMin = min;
  FMax = max;
  if (position == FPosition) return;
  FPosition = position;
  Invalidate();
  if (OnChange) OnChange(this);
}

void TScrollBar::Scroll(int steps, bool large) { SetPosition(FPosition + steps * (large ? LargeChange : SmallChange)); }

void TScrollBar::KeyDown(uint16_t& key, TShiftState shift) {
  TControl::KeyDown(key, shift);
}

int TScrollBar::TrackLength() const { return FKind == TScrollBarKind::sbVertical ? Height() : Width(); }

// The number of steps between the lowest and highest position: for 0 to 99 it is 90 with a page of
// 10 and 99 without a page. It is 0 when the page fills the range, so callers test it before
// dividing.
int TScrollBar::PositionSpan() const {
  const int range = FMax - FMin + 1;
  return FPageSize > 0 ? range - FPageSize : range - 1;
}

// Start and length of the thumb in pixels along the track. For 0 to 99, a page of 10 and a track
// of 121, the thumb is 12.1 long; at position 45 it starts at 45 / 90 * 108.9 = 54.45.
TScrollBar::TThumb TScrollBar::Thumb() const {
  const int range = FMax - FMin + 1;
  const int length = TrackLength();
  if (range <= 0 || length <= 0) return {};
  const double page = FPageSize > 0 ? double(FPageSize) / range : 0.1;
  // At least 8 pixels, so that a tiny page can still be grabbed, but never longer than the track.
  const double thumb = std::min(double(length), std::max(8.0, page * length));
  const int span = PositionSpan();
  return {span > 0 ? double(FPosition - FMin) / span * (length - thumb) : 0, thumb};
}

// A left click before or after the thumb scrolls one large step towards the pointer; a click on it
// starts a drag. The OnMouseDown handler runs last and sees the new position.
void TScrollBar::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  if (button == TMouseButton::mbLeft && TrackLength() > 0) {
    const double along = FKind == TScrollBarKind::sbVertical ? y : x;
    const TThumb t = Thumb();
    if (along < t.Start) {
      Scroll(-1, true);
    } else if (along >= t.Start + t.Length) {
      Scroll(1, true);
    } else {
      FThumbDragging = true;
      // Where on the thumb it was grabbed. MouseMove subtracts this, so the thumb does not jump to
      // the pointer when the drag begins.
      FThumbGrab = along - t.Start;
    }
  }
  TControl::MouseDown(button, shift, x, y);
}

void TScrollBar::MouseMove(TShiftState shift, int x, int y) {
  if (FThumbDragging) {
    const double along = FKind == TScrollBarKind::sbVertical ? y : x;
    const double free = TrackLength() - Thumb().Length;
    const int span = PositionSpan();
    if (free > 0 && span > 0) {
      // The reverse of Thumb(). With the track of 121 and thumb of 12.1 from there, a grab at 2
      // and the pointer at 56.45 give 54.45 / 108.9 = 0.5, and so 45 of 90 steps. Clamping holds
      // the thumb at an end when the pointer goes past it.
      const double fraction = std::clamp((along - FThumbGrab) / free, 0.0, 1.0);
      SetPosition(FMin + int(std::lround(fraction * span)));
    }
  }
  TControl::MouseMove(shift, x, y);
}

void TScrollBar::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  if (button == TMouseButton::mbLeft) FThumbDragging = false;
  TControl::MouseUp(button, shift, x, y);
}

void TScrollBar::Paint(cairo_t* cr) {
  Box(cr, 0, 0, Width(), Height(), 0xF0F0F0);
  const TThumb t = Thumb();
  if (t.Length <= 0) return;
  if (FKind == TScrollBarKind::sbVertical)
    Box(cr, 2, t.Start, Width() - 4, t.Length, 0xC0C0C0);
  else
    Box(cr, t.Start, 2, t.Length, Height() - 4, 0xC0C0C0);
}

// ---------------------------------------------------------------------------------------------

TEdit::TEdit(TComponent* AOwner) : TControl(AOwner) {
  SetBounds(0, 0, 121, 21);
  CanFocus = true;
  ParentColor = false;
  Color = clWindow;
}

// Keeps the caret where the new text allows it and drops the selection. Setting an equal text does
// nothing at all, neither to the selection nor to OnChange.
void TEdit::SetText(const String& value) {
  if (value == FText) return;
  FText = value;
  SelStart = std::clamp(SelStart, 0, int(FText.size()));
  SelLength = 0;
  FCaretAtStart = false;
  Invalidate();
  if (OnChange) OnChange(this);
}

namespace {
constexpr uint16_t vkBack = 8, vkEnd = 35, vkHome = 36, vkLeft = 37, vkUp = 38, vkRight = 39, vkDown = 40, vkDelete = 46;
}  // namespace

// The caret is at the end of the selection unless FCaretAtStart says otherwise. SelStart and
// SelLength are clamped at each use here, so values beyond the text do no harm.
int TEdit::CaretPosition() const {
  const int end = int(FText.size());
  const int start = std::clamp(SelStart, 0, end);
  return FCaretAtStart ? start : std::clamp(start + std::max(SelLength, 0), 0, end);
}

void TEdit::MoveCaret(int caret, bool extend) {
  caret = std::clamp(caret, 0, int(FText.size()));
  if (extend) {
    // The anchor is the end of the selection opposite the caret and stays put while it is
    // extended. From caret 5, Shift+Left gives start 4, length 1 and the caret at the start;
    // Shift+Right then finds the anchor at 4 + 1 = 5 and the selection is empty again.
    const int anchor = FCaretAtStart ? std::clamp(SelStart + SelLength, 0, int(FText.size())) : std::clamp(SelStart, 0, int(FText.size()));
    SelStart = std::min(anchor, caret);
    SelLength = std::abs(caret - anchor);
    FCaretAtStart = caret < anchor;
  } else {
    SelStart = caret;
    SelLength = 0;
    FCaretAtStart = false;
  }
  Invalidate();
}

// Replaces the selection, or inserts at the caret if there is none. An empty `text` therefore
// deletes the selection, which is how KeyDown erases. ReadOnly is not looked at here; the callers
// test it.
void TEdit::InsertAtCaret(const String& text) {
  String t = FText;
  int at = CaretPosition();
  if (SelLength > 0) {
    at = std::clamp(SelStart, 0, int(t.size()));
    t.erase(size_t(at), size_t(std::min<int>(SelLength, int(t.size()) - at)));
  }
  t.insert(size_t(at), text);
  // The caret goes after the inserted text before the change is announced.
  SelStart = at + int(text.size());
  SelLength = 0;
  FCaretAtStart = false;
  SetText(t);
  // Needed because SetText returns early when the text comes out equal, as when a selection is
  // replaced by the same characters, though caret and selection have changed.
  Invalidate();
}

// The position a caret key leads to, or -1 for a key that does not move the caret. TMemo overrides
// this with line-aware moves, and KeyDown works unchanged for both.
int TEdit::CaretTarget(uint16_t key, bool) const {
  const int caret = CaretPosition();
  switch (key) {
    case vkHome: return 0;
    case vkEnd: return int(FText.size());
    case vkLeft: return std::max(caret - 1, 0);
    case vkRight: return std::min(caret + 1, int(FText.size()));
    default: return -1;
  }
}

void TEdit::KeyDown(uint16_t& key, TShiftState shift) {
  TControl::KeyDown(key, shift);
  // The OnKeyDown handler can swallow a key by setting it to 0.
  if (key == 0) return;
  if ((key == vkBack || key == vkDelete) && !ReadOnly) {
    if (SelLength > 0) {
      InsertAtCaret(String());
    } else {
      const int caret = CaretPosition();
      // A line break of a memo goes as one.
      const bool pair = [&](int at) { return at >= 0 && at + 1 < int(FText.size()) && FText[size_t(at)] == u'\r' && FText[size_t(at) + 1] == u'\n'; }(key == vkBack ? caret - 2 : caret);
      // In "a\r\nb" with the caret at 3, Backspace finds the pair at 1 and removes units 1 and 2.
      // The range is made the selection and then replaced by nothing, so typing and erasing share
      // one path.
      const int count = pair ? 2 : 1;
      const int from = key == vkBack ? caret - count : caret;
      if (from >= 0 && from + count <= int(FText.size())) {
        SelStart = from;
        SelLength = count;
        FCaretAtStart = false;
        InsertAtCaret(String());
      }
    }
    // The key counts as used even when there was nothing to erase, for instance Backspace at the
    // start of the text.
    key = 0;
    return;
  }
  const bool extend = shift & ssShift;
  int target = CaretTarget(key, shift & ssCtrl);
  if (target < 0) return;
  // Left and Right without Shift first collapse a selection to its side.
  if (!extend && SelLength > 0 && (key == vkLeft || key == vkRight)) target = key == vkLeft ? SelStart : SelStart + SelLength;
  MoveCaret(target, extend);
}

void TEdit::KeyPress(char16_t ch) {
  // Drops control characters; Backspace has already been dealt with in KeyDown.
  if (ch < u' ' || ReadOnly) return;
  InsertAtCaret(String(1, ch));
}

// Handles one line, the `length` units of the text from `first`, whose left edge is at `x`. It is
// called twice per line: before the text is drawn for the selection behind it, and with
// `caretOnly` after it for the caret on top.
void TEdit::PaintSelectionAndCaret(cairo_t* cr, double x, double y, size_t first, size_t length, bool caretOnly) const {
  if (!Focused()) return;
  ui::ITextEngine& engine = ui::TextEngine();
  const double lineHeight = engine.Measure(Font.Spec(), u"Qy").Height;
  auto xOf = [&](size_t at) { return x + engine.Measure(Font.Spec(), std::u16string_view(FText).substr(first, at - first)).Width; };
  const size_t end = first + length;
  const size_t selFrom = size_t(std::clamp(SelStart, 0, int(FText.size())));
  const size_t selTo = std::min(FText.size(), selFrom + size_t(std::max(SelLength, 0)));
  // The part of the selection that falls on this line; when there is none, `a` is not below `b`
  // and nothing is filled.
  const size_t a = std::max(selFrom, first), b = std::min(selTo, end);
  if (a < b && !caretOnly) {
    const double xa = xOf(a), xb = xOf(b);
    Box(cr, xa, y, xb - xa, lineHeight, 0xF7D8A8);  // a light blue
  }
  const size_t caret = size_t(CaretPosition());
  // `end` itself still belongs to the line, so the caret shows after the last character. Two lines
  // never both claim it, since at least one line break unit lies between them.
  if (!caretOnly || caret < first || caret > end) return;
  // Inverted, as the platform's caret is: it shows on any background and over the glyphs.
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_DIFFERENCE);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_rectangle(cr, std::floor(xOf(caret)), y, 1, lineHeight);
  cairo_fill(cr);
  cairo_restore(cr);
}

void TEdit::Paint(cairo_t* cr) {
  Box(cr, 0, 0, Width(), Height(), Color);
  const double w = ui::TextEngine().Measure(Font.Spec(), FText).Width;
  double x = 2;
  if (Alignment == TAlignment::taRightJustify) x = Width() - 2 - w;
  else if (Alignment == TAlignment::taCenter) x = (Width() - w) / 2;
  PaintSelectionAndCaret(cr, x, 2, 0, FText.size(), false);
  SetRgb(cr, Font.Color);
  ui::TextEngine().Draw(cr, Font.Spec(), FText, x, 2);
  PaintSelectionAndCaret(cr, x, 2, 0, FText.size(), true);
}

TMemo::TMemo(TComponent* AOwner) : TEdit(AOwner) { SetBounds(0, 0, 185, 89); }

// Accepts \r\n, a lone \r and a lone \n as breaks. A break at the very end adds no empty line:
// "a\r\n" gives one line and "a\r\n\r\nb" gives three, the middle one empty. Empty text gives
// none.
std::vector<String> TMemo::Lines() const {
  std::vector<String> lines;
  size_t start = 0;
  while (start <= FText.size()) {
    size_t end = FText.find_first_of(u"\r\n", start);
    if (end == String::npos) {
      if (start < FText.size()) lines.push_back(FText.substr(start));
      break;
    }
    lines.push_back(FText.substr(start, end - start));
    start = end + (FText.compare(end, 2, u"\r\n") == 0 ? 2 : 1);
  }
  return lines;
}

void TMemo::SetLines(const std::vector<String>& lines) {
  String t;
  // The last line gets a break too. Lines() ignores that final one, so a list whose entries
  // contain no breaks comes back unchanged, trailing empty lines included.
  for (const String& l : lines) t += l + u"\r\n";
  SetText(t);
}

// Enter arrives as \r, which TEdit would drop as a control character, so it is turned into a full
// break here. In a read-only memo it has no effect.
void TMemo::KeyPress(char16_t ch) {
  if (ch == u'\r') {
    if (!ReadOnly) InsertAtCaret(u"\r\n");
    return;
  }
  TEdit::KeyPress(ch);
}

namespace {
bool IsBreak(char16_t c) { return c == u'\r' || c == u'\n'; }
// The start of the line that holds position `at` of a memo's text.
size_t LineStart(const String& t, size_t at) {
  while (at > 0 && !IsBreak(t[at - 1])) --at;
  return at;
}
// The end of the line that holds `at`: the index of its line break, or the size of the text on the
// last line.
size_t LineEnd(const String& t, size_t at) {
  while (at < t.size() && !IsBreak(t[at])) ++at;
  return at;
}
// The length of the line break at `at` (0 when there is none).
size_t BreakLength(const String& t, size_t at) {
  if (at >= t.size() || !IsBreak(t[at])) return 0;
  return t.compare(at, 2, u"\r\n") == 0 ? 2 : 1;
}
}  // namespace

// Up and Down keep the column, counted in UTF-16 units from the line start, and stop at the end of
// a shorter line. In "abcd\r\nxy", Down from 4 aims at 6 + 4 and is held at 8; Up from 8 has
// column 2 and goes to 2.
int TMemo::CaretTarget(uint16_t key, bool ctrl) const {
  const size_t caret = size_t(CaretPosition());
  const size_t start = LineStart(FText, caret), end = LineEnd(FText, caret);
  switch (key) {
    case vkHome: return ctrl ? 0 : int(start);
    case vkEnd: return ctrl ? int(FText.size()) : int(end);
    // A line break is one step.
    case vkLeft: return caret >= 2 && FText.compare(caret - 2, 2, u"\r\n") == 0 ? int(caret - 2) : std::max(int(caret) - 1, 0);
    case vkRight: return caret == end && end < FText.size() ? int(end + BreakLength(FText, end)) : std::min(int(caret) + 1, int(FText.size()));
    case vkUp: {
      if (start == 0) return int(caret);
      // Steps back over the whole break before looking for the start of the line above. Going back
      // one unit over \r\n would land between the two and find an empty line there.
      const size_t above = LineStart(FText, start - (start >= 2 && FText.compare(start - 2, 2, u"\r\n") == 0 ? 2 : 1));
      return int(std::min(above + (caret - start), LineEnd(FText, above)));
    }
    case vkDown: {
      if (end >= FText.size()) return int(caret);
      const size_t below = end + BreakLength(FText, end);
      return int(std::min(below + (caret - start), LineEnd(FText, below)));
    }
    default: return -1;
  }
}

void TMemo::Paint(cairo_t* cr) {
  Box(cr, 0, 0, Width(), Height(), Color);
  const double lineHeight = ui::TextEngine().Measure(Font.Spec(), u"Qy").Height;
  double y = 2;
  // Unlike Lines(), this also visits the empty line after a final break, because the caret can
  // stand there. The loop moves on by at least one unit each time, as `end` is at a break whenever
  // it is below the text size.
  for (size_t start = 0;;) {
    const size_t end = LineEnd(FText, start);
    PaintSelectionAndCaret(cr, 2, y, start, end - start, false);
    SetRgb(cr, Font.Color);
    ui::TextEngine().Draw(cr, Font.Spec(), std::u16string_view(FText).substr(start, end - start), 2, y);
    PaintSelectionAndCaret(cr, 2, y, start, end - start, true);
    y += lineHeight;
    if (end >= FText.size()) break;
    start = end + BreakLength(FText, end);
  }
}

// ---------------------------------------------------------------------------------------------

namespace {
void CaptionAt(cairo_t* cr, const TFont& font, const String& caption, double x, double y) {
  SetRgb(cr, font.Color);
  ui::TextEngine().Draw(cr, font.Spec(), caption, x, y);
}
}  // namespace

TButton::TButton(TComponent* AOwner) : TControl(AOwner) {
  SetBounds(0, 0, 75, 25);
  CanFocus = true;
}

namespace {
// Space (and Enter, with `enterToo`) without Ctrl or Alt press a focused button or choice.
bool Pressing(uint16_t key, TShiftState shift, bool enterToo) {
  if (shift & (ssCtrl | ssAlt)) return false;
  return key == 32 || (enterToo && key == 13);
}

void FocusFrame(cairo_t* cr, double x, double y, double w, double h) {
  // Without this, the inner frame of a button 4 pixels wide or less would get a negative or empty
  // size.
  if (w <= 0 || h <= 0) return;
  SetRgb(cr, clFocusMark);
  cairo_set_line_width(cr, 1);
  cairo_rectangle(cr, x + 0.5, y + 0.5, w - 1, h - 1);
  cairo_stroke(cr);
}
}  // namespace

void TButton::KeyDown(uint16_t& key, TShiftState shift) {
  // The handler runs first and may set the key to 0, which then no longer counts as a press.
  TControl::KeyDown(key, shift);
  if (!Pressing(key, shift, true)) return;
  key = 0;
  Click();
}

void TButton::Paint(cairo_t* cr) {
  Box(cr, 0, 0, Width(), Height(), 0xE1E1E1);
  if (Focused()) {
    // The focused button: its frame in the focus colour and a second one inside it.
    FocusFrame(cr, 0, 0, Width(), Height());
    FocusFrame(cr, 2, 2, Width() - 4, Height() - 4);
  } else {
    SetRgb(cr, 0xADADAD);
    cairo_set_line_width(cr, 1);
    cairo_rectangle(cr, 0.5, 0.5, Width() - 1, Height() - 1);
    cairo_stroke(cr);
  }
  const ui::TTextExtent e = ui::TextEngine().Measure(Font.Spec(), Caption);
  CaptionAt(cr, Font, Caption, (Width() - e.Width) / 2, (Height() - e.Height) / 2);
}

TGroupBox::TGroupBox(TComponent* AOwner) : TControl(AOwner) { SetBounds(0, 0, 185, 105); }

void TGroupBox::Paint(cairo_t* cr) {
  TControl::Paint(cr);
  const ui::TTextExtent e = ui::TextEngine().Measure(Font.Spec(), Caption);
  const double mid = e.Height / 2;
  SetRgb(cr, 0xDCDCDC);
  cairo_set_line_width(cr, 1);
  // The frame starts at half the caption's height, so its top edge runs through the middle of the
  // text. For a height of 105 and a caption 16 high it goes from 8.5 to 104.5.
  cairo_rectangle(cr, 0.5, mid + 0.5, Width() - 1, Height() - mid - 1);
  cairo_stroke(cr);
  if (Caption.empty()) return;
  // The caption interrupts the top edge.
  const TControl* owner = this;
  while (owner->ParentColor && owner->Parent()) owner = owner->Parent();
  // Covers the frame line in the colour that is really behind the box: that of the nearest
  // control, going up from this one, that does not take its parent's colour.
  Box(cr, 8, 0, e.Width, e.Height, owner->Color);
  CaptionAt(cr, Font, Caption, 8, 0);
}

TRadioButton::TRadioButton(TComponent* AOwner) : TControl(AOwner) {
  SetBounds(0, 0, 113, 17);
  CanFocus = true;
}

// Checking a button unchecks the other radio buttons with the same parent, so the parent defines
// the group. Those calls pass false and return before the loop, which ends the recursion and
// raises no OnClick for them. OnClick also fires when code, not the user, checks the button.
void TRadioButton::SetChecked(bool value) {
  if (value == FChecked) return;
  FChecked = value;
  Invalidate();
  if (!value) return;
  if (Parent())
    for (TControl* c : Parent()->Controls())
      if (auto* other = dynamic_cast<TRadioButton*>(c); other && other != this) other->SetChecked(false);
  if (OnClick) OnClick(this);
}

// Does not call TControl::Click, as SetChecked raises OnClick itself and the handler would run
// twice. Clicking a button that is already checked does nothing.
void TRadioButton::Click() { SetChecked(true); }

void TRadioButton::KeyDown(uint16_t& key, TShiftState shift) {
  TControl::KeyDown(key, shift);
  if (!Pressing(key, shift, false)) return;
  key = 0;
  Click();
}

void TRadioButton::Paint(cairo_t* cr) {
  const double r = 6.5, cy = Height() / 2.0;
  cairo_arc(cr, r + 0.5, cy, r, 0, 6.283185307);
  SetRgb(cr, clWhite);
  // Keeps the circle as the current path, so that the stroke below can outline it.
  cairo_fill_preserve(cr);
  SetRgb(cr, 0x333333);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
  if (FChecked) {
    // The dot is filled with the dark outline colour, which is still the current source.
    cairo_arc(cr, r + 0.5, cy, 3.5, 0, 6.283185307);
    cairo_fill(cr);
  }
  const ui::TTextExtent e = ui::TextEngine().Measure(Font.Spec(), Caption);
  CaptionAt(cr, Font, Caption, 2 * r + 5, (Height() - e.Height) / 2);
  // The focused choice: a frame around its caption.
  if (Focused()) FocusFrame(cr, 2 * r + 3, 0, Width() - (2 * r + 3), Height());
}

// ---------------------------------------------------------------------------------------------

TTimer::TTimer(TComponent* AOwner) : TComponent(AOwner) {
  FEntry.SetEnabled(true);
  // OnTimer is tested at each firing, so it may be assigned, replaced or cleared after
  // construction.
  FEntry.OnFire = [this] {
    if (OnTimer) OnTimer(this);
  };
}

// ---------------------------------------------------------------------------------------------

TDragManager& DragManager() {
  static TDragManager manager;
  return manager;
}

// Starts a drag, first cancelling one still running. FSource is set before OnStartDrag, so
// Dragging() is already true in that handler.
void TDragManager::Begin(TControl* source) {
  if (FSource) End(false);
  FSource = source;
  FTarget = nullptr;
  FAccepted = false;
  TDragObject* obj = nullptr;
  if (source->OnStartDrag) source->OnStartDrag(source, obj);
  // The handler may supply its own drag object, which the manager uses but does not delete.
  // Otherwise a default one is made and held in FOwnObject until the drag ends.
  if (!obj) {
    FOwnObject = std::make_unique<TDragControlObject>(source);
    obj = FOwnObject.get();
  }
  FObject = obj;
}

// Reports the pointer over `target`, null for none, with x and y in that control's coordinates. A
// change of target sends a leave to the old one before the enter to the new one. Returns whether
// the target would accept a drop.
bool TDragManager::Move(TControl* target, int x, int y, TPoint screen) {
  if (!FSource) return false;
  FPos = screen;
  FObject->DragPos = screen;
  // With the default drag object, handlers receive the dragged control as the source; with one
  // supplied by OnStartDrag they receive that object.
  TObject* src = FObject == FOwnObject.get() ? static_cast<TObject*>(FSource) : FObject;
  if (target != FTarget && FTarget) {
    bool ignored = false;
    FTarget->DragOver(src, x, y, TDragState::dsDragLeave, ignored);
  }
  const bool entering = target != FTarget;
  FTarget = target;
  FAccepted = false;
  if (FTarget) FTarget->DragOver(src, x, y, entering ? TDragState::dsDragEnter : TDragState::dsDragMove, FAccepted);
  FTargetPos = {x, y};
  FObject->DragTarget = FAccepted ? FTarget : nullptr;
  return FAccepted;
}

// Finishes the drag. The target gets DragDrop only if `drop` is set and the last Move was
// accepted. The source hears of the end in either case, with a null target when nothing was
// dropped.
void TDragManager::End(bool drop) {
  if (!FSource) return;
  TControl* source = FSource;
  TControl* target = drop && FAccepted ? FTarget : nullptr;
  TObject* src = FObject == FOwnObject.get() ? static_cast<TObject*>(FSource) : FObject;
  FObject->Dropped = target != nullptr;
  if (target) target->DragDrop(src, FTargetPos.X, FTargetPos.Y);
  // Cleared before DoEndDrag, so an OnEndDrag handler sees no drag running and a nested End
  // returns at once. The drag object is released only after the handler has returned.
  FSource = nullptr;
  FTarget = nullptr;
  FAccepted = false;
  if (source) source->DoEndDrag(target, FTargetPos.X, FTargetPos.Y);
  FObject = nullptr;
  FOwnObject.reset();
}

// Called as a control is destroyed. Losing the target leaves the drag running with nothing under
// the pointer; losing the source drops the drag without an OnEndDrag event.
void TDragManager::Forget(TControl* control) {
  if (FTarget == control) {
    FTarget = nullptr;
    FAccepted = false;
  }
  if (FSource == control) {
    FSource = nullptr;
    FObject = nullptr;
    FOwnObject.reset();
  }
}

}  // namespace vcl
