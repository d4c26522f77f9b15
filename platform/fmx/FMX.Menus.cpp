/*
 * Shows a popup menu inside a form and waits for the user's choice. TrackPopupMenu puts a
 * TPopupMenuBox over the form, gives it the focus and pumps the form's events itself; the box's
 * mouse and key handlers only record a result, which ends that loop. The box is then deleted and
 * the focus restored. One menu can be open at a time, tracked in gActive.
 */
#include "platform/fmx/FMX.Menus.hpp"

#include <algorithm>

#include "platform/ui/Clock.hpp"

namespace fmx {

namespace {

// Not an owner: it points at the box while TrackPopupMenu runs, and also blocks a second menu from
// opening meanwhile.
TPopupMenuBox* gActive = nullptr;
std::function<void(TPopupMenuBox&)> gShownHook;

constexpr float TextPadding = 28;
constexpr float MinWidth = 160;
constexpr float FontSize = 12;

// `target` is only compared, never dereferenced, so it may be a control that has been freed since.
bool Contains(const TControl* root, const TFmxObject* target) {
  if (root == target) return true;
  for (TFmxObject* c : root->Children())
    if (auto* control = dynamic_cast<TControl*>(c); control && Contains(control, target)) return true;
  return false;
}

}  // namespace

TPopupMenuBox::TPopupMenuBox(TForm& Form, TPointF At, std::vector<TPopupMenuEntry> Entries, int Highlighted)
    : TControl(nullptr), FEntries(std::move(Entries)),
      FHighlighted(Highlighted >= 0 && Highlighted < int(FEntries.size()) ? Highlighted : -1) {
  CanFocus = true;
  // Over the whole form, so that every press reaches the menu: outside the box it closes it.
  SetBounds(0, 0, Form.Width(), Form.Height());
  float width = MinWidth;
  {
    TBitmap probe(1, 1);
    probe.Canvas().Font.Size = FontSize;
    for (const auto& e : FEntries)
      width = std::max(width, probe.Canvas().TextWidth(e.Text ? e.Text(false) : String()) + 2 * TextPadding);
  }
  const float height = EntryHeight * float(FEntries.size()) + 4;
  // The box is pushed back inside the form: at x 600 in a form 640 wide, a box of 160 moves to
  // 479. The inner max keeps the clamp's bounds in order when the box is larger than the form,
  // which then puts it at 0.
  const float x = std::clamp(At.X, 0.0f, std::max(0.0f, Form.Width() - width - 1));
  const float y = std::clamp(At.Y, 0.0f, std::max(0.0f, Form.Height() - height - 1));
  FBox = TRectF{x, y, x + width, y + height};
  SetParent(&Form);
}

TPointF TPopupMenuBox::EntryCenter(int Index) const {
  return TPointF{(FBox.Left + FBox.Right) / 2, FBox.Top + 2 + EntryHeight * (float(Index) + 0.5f)};
}

// The 2 pixel margins must be refused first: a point just above the first entry gives a small
// negative quotient, which the cast would round to entry 0.
int TPopupMenuBox::EntryAt(float x, float y) const {
  if (x < FBox.Left || x >= FBox.Right || y < FBox.Top + 2 || y >= FBox.Bottom - 2) return -1;
  const int i = int((y - FBox.Top - 2) / EntryHeight);
  return i >= 0 && i < int(FEntries.size()) ? i : -1;
}

// Only sets the result. The box cannot be deleted here, as its own handler is still running;
// TrackPopupMenu does it later.
void TPopupMenuBox::Close(uint32_t Result) {
  FResult = Result;
  FDone = true;
}

void TPopupMenuBox::Paint(TCanvas& canvas) {
  // A soft shadow, the face, the frame, then each entry (highlighted one in the selection colour).
  canvas.Fill.Kind = TBrushKind::Solid;
  canvas.Fill.Color = 0x40000000;
  canvas.FillRect(TRectF{FBox.Left + 3, FBox.Top + 3, FBox.Right + 3, FBox.Bottom + 3}, 0, 0, AllCorners, 1);
  canvas.Fill.Color = 0xFFF8F8F8;
  canvas.FillRect(FBox, 0, 0, AllCorners, 1);
  canvas.Stroke.Kind = TBrushKind::Solid;
  canvas.Stroke.Color = 0xFF979797;
  canvas.Stroke.Thickness = 1;
  // Inset by half a pixel so that the 1 pixel line fills whole pixels.
  canvas.DrawRect(TRectF{FBox.Left + 0.5f, FBox.Top + 0.5f, FBox.Right - 0.5f, FBox.Bottom - 0.5f}, 0, 0, AllCorners, 1);
  for (int i = 0; i < int(FEntries.size()); ++i) {
    const bool selected = i == FHighlighted;
    const float top = FBox.Top + 2 + EntryHeight * float(i);
    const TRectF row{FBox.Left + 2, top, FBox.Right - 2, top + EntryHeight};
    if (selected) {
      canvas.Fill.Color = 0xFF3399FF;
      canvas.FillRect(row, 0, 0, AllCorners, 1);
    }
    // The text is asked for again at each paint and may depend on the highlight, but the box's
    // width was measured with the unhighlighted text.
    const String text = FEntries[size_t(i)].Text ? FEntries[size_t(i)].Text(selected) : String();
    canvas.Font.Size = FontSize;
    canvas.Fill.Kind = TBrushKind::Solid;
    canvas.Fill.Color = selected ? 0xFFFFFFFF : 0xFF000000;
    canvas.FillText(TRectF{row.Left + TextPadding, row.Top, row.Right - 4, row.Bottom}, text, false, 1, 0,
                    TTextAlign::Leading, TTextAlign::Center);
  }
  TControl::Paint(canvas);
}

void TPopupMenuBox::MouseDown(TMouseButton, TShiftState, float x, float y) {
  FPressed = EntryAt(x, y);
  if (FPressed < 0) Close(0);
}

void TPopupMenuBox::MouseMove(TShiftState, float x, float y) {
  const int i = EntryAt(x, y);
  if (i != FHighlighted) {
    FHighlighted = i;
    Repaint();
  }
}

// An entry is chosen only when press and release hit the same one. Pressing on one and releasing
// on another leaves the menu open.
void TPopupMenuBox::MouseUp(TMouseButton, TShiftState, float x, float y) {
  const int i = EntryAt(x, y);
  if (i >= 0 && i == FPressed) Close(FEntries[size_t(i)].Id);
  FPressed = -1;
}

void TPopupMenuBox::KeyDown(uint16_t& key, char16_t&, TShiftState) {
  const int n = int(FEntries.size());
  if (key == vk::Escape) {
    Close(0);
  } else if (key == vk::Down && n > 0) {
    // Wraps from last to first, and from no highlight (-1) goes to entry 0. Up goes to the last
    // entry from either 0 or -1.
    FHighlighted = (FHighlighted + 1) % n;
    Repaint();
  } else if (key == vk::Up && n > 0) {
    FHighlighted = FHighlighted <= 0 ? n - 1 : FHighlighted - 1;
    Repaint();
  } else if (key == vk::Return && FHighlighted >= 0) {
    Close(FEntries[size_t(FHighlighted)].Id);
  } else {
    return;
  }
  // Zero marks the key as used; keys the menu does not know return above unchanged.
  key = 0;
}

// Returns the chosen entry's Id, or 0 when nothing was chosen, so an entry with Id 0 cannot be
// told from a cancelled menu.
uint32_t TrackPopupMenu(TForm& Form, TPointF At, std::vector<TPopupMenuEntry> Entries, int Highlighted) {
  if (Entries.empty() || gActive) return 0;
  TControl* focused = Form.Focused();
  auto* box = new TPopupMenuBox(Form, At, std::move(Entries), Highlighted);
  gActive = box;
  Form.SetFocused(box);
  Form.PaintNow();
  // Called after the first paint and before the loop, so a hook can already close the box.
  if (gShownHook) gShownHook(*box);
  while (!box->Done()) {
    Form.ProcessMessages();
    if (box->Done() || Form.CloseRequested() || Application().Terminated()) break;
    if (ui::THeadlessBackend* headless = Form.Headless()) {
      // A headless form gets no input from outside; once its queue is empty, waiting on would
      // never end.
      if (!headless->HasPending()) break;
      continue;
    }
    const int64_t due = ui::NextTimerDue();
    // Sleeps until the next timer, at most 100 ms, so that a close or Terminate is noticed: a
    // timer due in 30 ms gives 30, an overdue one 0.
    const int timeout = due < 0 ? 100 : int(std::clamp<int64_t>(due - ui::NowMs(), 0, 100));
    ui::TInputEvent ev;
    if (Form.Backend().WaitEvent(ev, timeout)) Form.HandleEvent(ev);
  }
  const uint32_t result = box->Done() ? box->Result() : 0;
  gActive = nullptr;
  delete box;
  // The focus goes back where it was, unless that control went while the menu was open.
  if (focused && Contains(&Form, focused)) Form.SetFocused(focused);
  Form.Invalidate();
  return result;
}

TPopupMenuBox* ActivePopupMenu() { return gActive; }

void SetPopupMenuShownHook(std::function<void(TPopupMenuBox&)> Hook) { gShownHook = std::move(Hook); }

}  // namespace fmx
