// A VCL-shaped form: the top control of a window. It paints its control tree into a frame for its
// backend (headless unless a window is made for it) and hands input events to its controls.
#pragma once

#include <memory>
#include <vector>

#include "platform/ui/Backend.hpp"
#include "platform/vcl/Vcl.Controls.hpp"

namespace vcl {

class TForm : public TControl {
public:
  // A form on a headless backend of the given size.
  TForm(TComponent* AOwner, int width = 640, int height = 480);
  explicit TForm(TComponent* AOwner, std::unique_ptr<ui::IBackend> backend);
  ~TForm() override;

  ui::IBackend& Backend() { return *FBackend; }
  String Caption() const { return FCaption; }
  // The caption is the window's title.
  void SetCaption(const String& value);
  // With KeyPreview the form's OnKeyDown sees every key before the focused control; a key it sets
  // to 0 goes no further.
  bool KeyPreview = false;
  bool Closed() const { return FClosed; }
  void Close() { FClosed = true; }
  // The controls Tab visits, in order: every showing control that can take the focus and is a tab
  // stop, parents before their children, children in the order they were added (not inside a
  // control whose TabIntoChildren is false).
  std::vector<TControl*> TabOrder();
  // Moves the focus to the next control of the tab order (the previous one with `forward` false),
  // round from the last to the first. From a control outside the order (one inside a list, an
  // editor) it goes on from that control's place among the form's controls; with no control of the
  // form focused, to the first (last) one.
  void SelectNext(bool forward);
  // Draws the control tree and presents the frame.
  void PaintFrame();
  // Whether the next ProcessMessages paints: input arrived, a control was invalidated or the size
  // changed since the last frame (or none was painted yet).
  bool NeedsPaint() const;
  // Hands one input event to the controls (mouse capture from press to release, the wheel to the
  // control under the pointer, keys and characters to the focused control, drags to the drag
  // manager). Tab and Shift+Tab that the KeyPreview handler lets through move the focus
  // (SelectNext) whichever control has it.
  void HandleEvent(const ui::TInputEvent& ev);
  // Handles pending events and due timers, then paints when anything may have changed (see
  // NeedsPaint). False after a Close event.
  bool ProcessMessages();
  // Draws a control and its children at (x, y) of `cr`.
  static void PaintControl(TControl* control, cairo_t* cr, int x, int y);
  // Draws the frame into `cr` (the control tree, then the drag image where it may show).
  void PaintTo(cairo_t* cr);
  // The drag image is drawn beside the pointer only over controls with csDisplayDragImage.
  bool DragImageShown() const { return FDragImageShown; }

private:
  std::unique_ptr<ui::IBackend> FBackend;
  TControl* FCapture = nullptr;
  TControl* FHover = nullptr;
  TControl* FPressed = nullptr;
  bool FClosed = false;
  bool FDragImageShown = false;
  TPoint FPointer;
  String FCaption;
  int64_t FLastDownMs = -1000;
  TPoint FLastDownPos;
  // The frame is drawn into the same surface every time (made again when the size changes).
  cairo_surface_t* FFrame = nullptr;
  bool FInputSincePaint = true;
  uint64_t FPaintedGeneration = 0;
};

// The program: whether forms get real windows, and the message loop of the main form.
class TApplication {
public:
  // Real windows from now on (unless ARDUNE_HEADLESS is set); without this, forms are headless.
  void Initialize();
  bool UsesWindows() const { return FWindows; }
  bool MainFormOnTaskBar = false;
  // A backend for a form of the given client size: a window when windows are in use and a display
  // is there, otherwise off-screen.
  std::unique_ptr<ui::IBackend> CreateBackend(int width, int height) const;
  // Runs until the form is closed: input, due timers, frames; sleeps until the next timer or input.
  void Run(TForm& MainForm);

private:
  bool FWindows = false;
};
TApplication& Application();

}  // namespace vcl
