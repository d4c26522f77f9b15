/*
 * Takes one window through its life: a base procedure, a hook in front of it, a procedure that
 * removes itself, and messages sent after the window is freed, which give 0.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/ui/Messages.hpp"

using namespace ui;

TEST(WindowMessages, SubclassingChainsProcedures) {
  std::vector<std::string> calls;
  const HWND wnd = AllocateHWnd([&](HWND, uint32_t msg, WPARAM w, LPARAM) -> LRESULT {
    calls.push_back("base " + std::to_string(msg));
    return LRESULT(w) + 1;
  });
  ASSERT_TRUE(IsWindow(wnd));
  EXPECT_EQ(SendMessage(wnd, WM_USER, 41, 0), 42);
  // A hook in front handles one message and passes the rest on.
  TWndProcPtr previous;
  // The hook captures previous by reference because it is assigned only when this call returns,
  // before any message is sent.
  previous = SetWindowProc(wnd, std::make_shared<const TWndProc>([&](HWND h, uint32_t msg, WPARAM w, LPARAM l) -> LRESULT {
    calls.push_back("hook " + std::to_string(msg));
    if (msg == WM_DRAWITEM) return 7;
    return CallWindowProc(previous, h, msg, w, l);
  }));
  ASSERT_TRUE(previous);
  EXPECT_EQ(SendMessage(wnd, WM_DRAWITEM, 0, 0), 7);
  EXPECT_EQ(SendMessage(wnd, WM_USER, 1, 0), 2);
  // 43 is WM_DRAWITEM, which the hook answers itself, so no base entry follows it.
  EXPECT_EQ(calls, (std::vector<std::string>{"base 1024", "hook 43", "hook 1024", "base 1024"}));
  // A procedure that replaces itself while it runs finishes safely.
  SetWindowProc(wnd, std::make_shared<const TWndProc>([&](HWND h, uint32_t, WPARAM, LPARAM) -> LRESULT {
    // Leaves the window without a procedure: this call still returns 5, the next send gives 0.
    SetWindowProc(h, nullptr);
    return 5;
  }));
  EXPECT_EQ(SendMessage(wnd, WM_USER, 0, 0), 5);
  EXPECT_EQ(SendMessage(wnd, WM_USER, 0, 0), 0);
  DeallocateHWnd(wnd);
  EXPECT_FALSE(IsWindow(wnd));
  EXPECT_EQ(SendMessage(wnd, WM_USER, 0, 0), 0);
  EXPECT_FALSE(SetWindowProc(wnd, nullptr));
}
