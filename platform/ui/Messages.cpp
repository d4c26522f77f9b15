/*
 * Keeps a process-wide table from window handles to message procedures and sends messages through
 * it. Each access to the table takes the lock, but a procedure is called after its release, so it
 * may send messages, replace itself or deallocate its window.
 */
#include "platform/ui/Messages.hpp"

#include <mutex>
#include <unordered_map>

namespace ui {

namespace {
struct TWindows {
  std::mutex Lock;
  std::unordered_map<HWND, TWndProcPtr> Procs;
  HWND Next = 0x10000;
};
TWindows& Windows() {
  static TWindows w;
  return w;
}
}  // namespace

HWND AllocateHWnd(TWndProc proc) {
  auto& w = Windows();
  std::lock_guard<std::mutex> g(w.Lock);
  // Handles count up and a deallocated one is not handed out again, so a stale handle does not
  // reach a newer window.
  const HWND wnd = w.Next++;
  w.Procs[wnd] = proc ? std::make_shared<const TWndProc>(std::move(proc)) : nullptr;
  return wnd;
}

void DeallocateHWnd(HWND wnd) {
  // Declared before the guard, so destroyed after it: destroying what a procedure captured may
  // call back in here, and the mutex is not recursive.
  TWndProcPtr dropped;  // freed outside the lock
  auto& w = Windows();
  std::lock_guard<std::mutex> g(w.Lock);
  if (auto it = w.Procs.find(wnd); it != w.Procs.end()) {
    dropped = std::move(it->second);
    w.Procs.erase(it);
  }
}

bool IsWindow(HWND wnd) {
  auto& w = Windows();
  std::lock_guard<std::mutex> g(w.Lock);
  return w.Procs.count(wnd) > 0;
}

TWndProcPtr GetWindowProc(HWND wnd) {
  auto& w = Windows();
  std::lock_guard<std::mutex> g(w.Lock);
  auto it = w.Procs.find(wnd);
  return it == w.Procs.end() ? nullptr : it->second;
}

TWndProcPtr SetWindowProc(HWND wnd, TWndProcPtr proc) {
  auto& w = Windows();
  std::lock_guard<std::mutex> g(w.Lock);
  auto it = w.Procs.find(wnd);
  if (it == w.Procs.end()) return nullptr;
  TWndProcPtr previous = std::move(it->second);
  it->second = std::move(proc);
  return previous;
}

LRESULT CallWindowProc(const TWndProcPtr& proc, HWND wnd, uint32_t msg, WPARAM wParam, LPARAM lParam) {
  return proc && *proc ? (*proc)(wnd, msg, wParam, lParam) : 0;
}

LRESULT SendMessage(HWND wnd, uint32_t msg, WPARAM wParam, LPARAM lParam) {
  const TWndProcPtr proc = GetWindowProc(wnd);  // kept alive while it runs, even if replaced
  return CallWindowProc(proc, wnd, msg, wParam, lParam);
}

}  // namespace ui
