// The shell's context menu for some rows of a folder.
#pragma once

#include <memory>
#include <vector>

#include "platform/fmx/FMX.Forms.hpp"
#include "platform/winshell/ContextMenu.hpp"

namespace shell {

// Shows the menu for `Children` (each relative to `ParentPIDL`) at the screen point (X, Y) with `Wnd`
// as owner, and runs the chosen command. `ContextMenu2` holds the menu object while the menu is
// tracked (the owner's window procedure forwards the owner-drawn menu messages to it) and is empty
// afterwards; `ContextMenu` keeps the last menu object. Nothing happens without children. A failed
// shell call raises; a failing command is swallowed.
void ShowShellContextMenu(const winshell::TItemIDList* ParentPIDL, const std::vector<winshell::TItemIDList>& Children,
                          int X, int Y, ui::HWND Wnd, std::shared_ptr<winshell::TShellContextMenu>& ContextMenu,
                          std::shared_ptr<winshell::TShellContextMenu>& ContextMenu2);

// Shows the shell's popup menus on a form while it lives: each menu opens where the pointer is on the
// form, its owner-drawn items painted through the owner window (one WM_DRAWITEM per painted item,
// whose text the menu object fills). Only the newest of several lives presents; a form going away
// takes its presenter with it.
class TFormPopupMenus {
public:
  explicit TFormPopupMenus(fmx::TForm& Form);
  ~TFormPopupMenus();
  TFormPopupMenus(const TFormPopupMenus&) = delete;
  TFormPopupMenus& operator=(const TFormPopupMenus&) = delete;

private:
  std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
};

}  // namespace shell
