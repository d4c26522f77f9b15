// Windows of the user interface: input events, the backend interface, a headless backend for
// tests (off-screen frame, injected input, PNG output) and the SDL2 window backend.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace ui {

// Modifier and button bits of an input event.
enum TShiftBits : uint32_t {
  sbShift = 1, sbAlt = 2, sbCtrl = 4, sbLeft = 8, sbRight = 16, sbMiddle = 32, sbDouble = 64
};

enum class TMouseButtonId { Left, Right, Middle };

enum class TEventKind { MouseDown, MouseUp, MouseMove, Wheel, KeyDown, KeyUp, Text, Leave, Resize, Close, DropFiles };

struct TInputEvent {
  TEventKind Kind = TEventKind::MouseMove;
  double X = 0, Y = 0;             // window pixels (mouse events, drops)
  TMouseButtonId Button = TMouseButtonId::Left;
  uint32_t Shift = 0;              // TShiftBits
  int WheelDelta = 0;              // positive: away from the user; 120 per notch
  uint16_t Key = 0;                // virtual-key code (letters as upper-case codes)
  std::u16string Text;             // Text events: the characters typed
  std::vector<std::u16string> Files;  // DropFiles
  int Width = 0, Height = 0;       // Resize
};

enum class TCursorKind { Default, Arrow, IBeam, SizeWE, SizeNS, HandPoint, Drag, No };

class IBackend {
public:
  virtual ~IBackend() = default;
  // Shows a frame (an ARGB32 image surface of the window's size).
  virtual void Present(cairo_surface_t* frame) = 0;
  // Takes the next pending event; false when none is pending.
  virtual bool PollEvent(TInputEvent& ev) = 0;
  // Waits up to `timeoutMs` (-1: without limit) for an event.
  virtual bool WaitEvent(TInputEvent& ev, int timeoutMs) = 0;
  virtual void SetCursor(TCursorKind cursor) = 0;
  virtual void SetTitle(const std::u16string& title) = 0;
  virtual void SetSize(int width, int height) = 0;
  virtual void Show() = 0;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
};

class THeadlessBackend : public IBackend {
public:
  THeadlessBackend(int width, int height);
  ~THeadlessBackend() override;
  void Present(cairo_surface_t* frame) override;
  bool PollEvent(TInputEvent& ev) override;
  bool WaitEvent(TInputEvent& ev, int timeoutMs) override;
  void SetCursor(TCursorKind cursor) override { FCursor = cursor; }
  void SetTitle(const std::u16string& title) override { FTitle = title; }
  void SetSize(int width, int height) override;
  void Show() override { FShown = true; }
  int Width() const override { return FWidth; }
  int Height() const override { return FHeight; }

  void Inject(const TInputEvent& ev) { FQueue.push_back(ev); }
  bool HasPending() const { return !FQueue.empty(); }
  // The last presented frame (null before the first Present) and its PNG.
  cairo_surface_t* Frame() const { return FFrame; }
  bool SavePng(const std::string& path) const;
  TCursorKind Cursor() const { return FCursor; }
  const std::u16string& Title() const { return FTitle; }
  bool Shown() const { return FShown; }
  int PresentCount() const { return FPresents; }

private:
  int FWidth, FHeight;
  std::deque<TInputEvent> FQueue;
  cairo_surface_t* FFrame = nullptr;
  TCursorKind FCursor = TCursorKind::Default;
  std::u16string FTitle;
  bool FShown = false;
  int FPresents = 0;
};

// A real window through SDL2. Throws rtl::Exception when no video device can be opened.
std::unique_ptr<IBackend> CreateSdlBackend(int width, int height, const std::u16string& title);
// A form's window: a real one (CreateSdlBackend), else an off-screen one (THeadlessBackend). Where a
// display was named (DISPLAY, WAYLAND_DISPLAY) and no window could be opened on it, says why on the
// standard error: a program that runs on without the window it was asked to show otherwise gives no
// sign of it.
std::unique_ptr<IBackend> CreateWindowBackend(int width, int height);
// The X11 window id of an SDL backend's window (0 elsewhere); used to take screenshots.
unsigned long NativeWindowId(IBackend& backend);

}  // namespace ui
