// A VCL-shaped form: the top control of a window. It paints its control tree into a frame for its
// backend (headless unless a window is made for it) and hands input events to its controls.
#pragma once

#include <memory>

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
  String Caption;
  // Draws the control tree and presents the frame.
  void PaintFrame();
  // Hands one input event to the controls (mouse capture from press to release, the wheel to the
  // control under the pointer, keys and characters to the focused control, drags to the drag
  // manager).
  void HandleEvent(const ui::TInputEvent& ev);
  // Handles pending events and due timers, then paints. False after a Close event.
  bool ProcessMessages();
  // Draws a control and its children at (x, y) of `cr`.
  static void PaintControl(TControl* control, cairo_t* cr, int x, int y);

private:
  std::unique_ptr<ui::IBackend> FBackend;
  TControl* FCapture = nullptr;
  TControl* FHover = nullptr;
  TControl* FPressed = nullptr;
  bool FClosed = false;
  int64_t FLastDownMs = -1000;
  TPoint FLastDownPos;
};

}  // namespace vcl
