// Forms: the root of a control tree in one window. A form turns the window's input into control
// events (hit testing, hover, capture, clicks, wheel, keys, focus), paints the tree, and runs the
// in-process drag and drop. TApplication runs the event loop.
#pragma once

#include <memory>

#include "platform/fmx/FMX.Controls.hpp"
#include "platform/ui/Backend.hpp"

namespace fmx {

class TStyleBook : public TFmxObject {
public:
  using TFmxObject::TFmxObject;
};

class TForm : public TControl {
public:
  // A form of the given client size in a window of the current backend kind (see TApplication).
  explicit TForm(TFmxObject* AOwner, int clientWidth = 640, int clientHeight = 480);
  // A form on the given backend (tests pass a headless one).
  TForm(TFmxObject* AOwner, std::unique_ptr<ui::IBackend> backend);
  ~TForm() override;

  String Caption() const { return FCaption; }
  void SetCaption(const String& value);
  int ClientWidth() const { return int(Width()); }
  int ClientHeight() const { return int(Height()); }
  void SetClientSize(int width, int height);
  TAlphaColor Fill = 0xFFF0F0F0;
  TStyleBook* StyleBook = nullptr;
  TNotifyEvent OnClose;

  void Show();
  void Close();
  bool CloseRequested() const { return FCloseRequested; }
  ui::IBackend& Backend() { return *FBackend; }
  // The headless backend when the form has one, else null.
  ui::THeadlessBackend* Headless() const;

  // Input from the backend.
  void HandleEvent(const ui::TInputEvent& ev);
  // Takes every pending event from the backend, fires due timers, and paints when something changed.
  void ProcessMessages();
  void Invalidate() { FDirty = true; }
  bool Dirty() const { return FDirty; }
  // Paints the whole tree now and presents the frame.
  void PaintNow();
  // Paints the tree into a bitmap of the form's size (for tests).
  void PaintTo(TBitmap& bitmap);

  // The deepest visible, hit-testable control under a point of the form, or null.
  TControl* ObjectAtPoint(TPointF p);
  TControl* Focused() const { return FFocused; }
  TControl* Hovered() const { return FHover; }
  // Where the pointer was at the last pointer event, in form coordinates.
  TPointF MousePos() const { return FMouse; }
  TControl* Captured() const { return FCaptured; }
  void SetFocused(TControl* control);
  void DropFocus() { FFocused = nullptr; }
  // The controls Tab visits, in order: every visible control that can take the focus and is a tab
  // stop, parents before their children, children in the order they were added (not inside a
  // control whose TabIntoChildren is false).
  std::vector<TControl*> TabOrder() const;
  // Moves the focus to the next control of the tab order (the previous one with `forward` false),
  // round from the last to the first. From a control outside the order (one inside a list, an
  // editor) it goes on from that control's place among the form's controls; the first (last) one
  // when no control of it has the focus.
  void SelectNextControl(bool forward);
  void UpdateCursor();

  // In-process drag and drop.
  void BeginDrag(const TDragObject& data, const TBitmap* image);
  bool Dragging() const { return FDragging; }

  void ControlFreed(TControl* control);
  void ControlHidden(TControl* control);

private:
  void Init();
  void UpdateHover(TControl* target);
  void DragMove(TPointF p);
  void EndDrag(bool drop);
  static TControl* HitTestAt(TControl* c, TPointF local);
  void PaintTree(cairo_t* cr, TControl* c);
  bool Contains(const TControl* ancestor, const TControl* c) const;

  std::unique_ptr<ui::IBackend> FBackend;
  std::unique_ptr<TBitmap> FFrame;
  String FCaption;
  bool FDirty = true;
  bool FCloseRequested = false;
  TControl* FHover = nullptr;
  TControl* FCaptured = nullptr;
  TControl* FFocused = nullptr;
  TPointF FMouse;
  // double clicks
  TControl* FLastDownControl = nullptr;
  TMouseButton FLastDownButton = TMouseButton::mbLeft;
  int64_t FLastDownTime = -1000000;
  TPointF FLastDownPoint;
  bool FLastDownWasDouble = false;
  bool FSuppressClick = false;
  bool FSuppressText = false;
  // drag
  bool FDragging = false;
  TDragObject FDragData;
  std::unique_ptr<TBitmap> FDragImage;
  TControl* FDragSource = nullptr;
  TControl* FDragTarget = nullptr;
  TDragOperation FDragOperation = TDragOperation::None;
};

// The form type the system names where any form will do (the list view's ParentForm).
using TCommonCustomForm = TForm;

// The platform's drag-and-drop service.
class IFMXDragDropService {
public:
  virtual ~IFMXDragDropService() = default;
  // Starts a drag from `form` with `data`; `image` (copied) follows the pointer.
  virtual void BeginDragDrop(TForm* form, const TDragObject& data, const TBitmap* image) = 0;
};

class TPlatformServices {
public:
  static TPlatformServices& Current();
  // The drag-and-drop service, or null when the platform has none.
  IFMXDragDropService* DragDropService() const { return FDragDrop; }
  // Tests switch the service off and on.
  void SetDragDropServiceAvailable(bool available);

private:
  TPlatformServices();
  IFMXDragDropService* FDragDrop = nullptr;
};

class TApplication {
public:
  // Real windows from now on (unless ARDUNE_HEADLESS is set); without this, forms are headless.
  void Initialize();
  bool UsesWindows() const { return FWindows; }
  void SetUsesWindows(bool value) { FWindows = value; }
  TForm* MainForm = nullptr;
  // Runs until the main form is closed or Terminate: sleeps until the next timer or input.
  void Run();
  void ProcessMessages();
  void Terminate() { FTerminated = true; }
  bool Terminated() const { return FTerminated; }

private:
  bool FWindows = false;
  bool FTerminated = false;
};

TApplication& Application();

}  // namespace fmx
