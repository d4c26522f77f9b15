// Window handles and messages for code that talks to windows the way the platform's window
// procedures do: a window is a handle with a chain of message procedures. Subclassing puts a new
// procedure in front; it passes what it does not handle to the one it replaced (CallWindowProc).
// Messages are sent synchronously on the calling (user-interface) thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace ui {

using HWND = uintptr_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using TWndProc = std::function<LRESULT(HWND wnd, uint32_t msg, WPARAM wParam, LPARAM lParam)>;
using TWndProcPtr = std::shared_ptr<const TWndProc>;

constexpr uint32_t WM_NULL = 0x0000;
constexpr uint32_t WM_DRAWITEM = 0x002B;
constexpr uint32_t WM_MEASUREITEM = 0x002C;
constexpr uint32_t WM_INITMENUPOPUP = 0x0117;
constexpr uint32_t WM_MENUCHAR = 0x0120;
constexpr uint32_t WM_USER = 0x0400;

// A window that only receives messages (the utility windows of components). Its first procedure
// is `proc`; without one, messages answer 0.
HWND AllocateHWnd(TWndProc proc);
// Forgets a window; messages to it answer 0 afterwards.
void DeallocateHWnd(HWND wnd);
bool IsWindow(HWND wnd);
// The window's current procedure (null for an unknown window).
TWndProcPtr GetWindowProc(HWND wnd);
// Installs `proc` in front and returns the procedure it replaced (null for an unknown window).
TWndProcPtr SetWindowProc(HWND wnd, TWndProcPtr proc);
LRESULT CallWindowProc(const TWndProcPtr& proc, HWND wnd, uint32_t msg, WPARAM wParam, LPARAM lParam);
// Runs the window's current procedure; 0 for an unknown window.
LRESULT SendMessage(HWND wnd, uint32_t msg, WPARAM wParam, LPARAM lParam);

}  // namespace ui
