/*
 * Runs a shell context menu from building it to invoking the chosen command, and lets a form
 * present popup menus. The presenter callback turns a menu's items into form entries and returns
 * what the form's tracking gives back. Instances share gInstalled, which records whose callback is
 * current.
 */
#include "shell/ContextMenu.hpp"

#include "platform/fmx/FMX.Menus.hpp"
#include "platform/rtl/SysUtils.hpp"

namespace shell {

using namespace winshell;

namespace {
void OleCheck(com::HRESULT hr) {
  // The uint32_t step prints the code unsigned: 0x80004005 appears as 2147500037, not as a
  // negative number.
  if (hr < 0) throw rtl::Exception(u"Shell call failed (" + rtl::IntToStr(int64_t(uint32_t(hr))) + u")");
}
}  // namespace

void ShowShellContextMenu(const TItemIDList* ParentPIDL, const std::vector<TItemIDList>& Children, int X, int Y,
                          ui::HWND Wnd, std::shared_ptr<TShellContextMenu>& ContextMenu,
                          std::shared_ptr<TShellContextMenu>& ContextMenu2) {
  if (Children.empty()) return;
  // The desktop (the empty list) is the parent when none is given.
  const TItemIDList parent = ParentPIDL ? *ParentPIDL : TItemIDList();
  OleCheck(GetUIObjectOf(parent, Children, Wnd, ContextMenu));
  HMENU menu = CreatePopupMenu();
  if (!menu) return;
  uint32_t command = 0;
  try {
    // Ids start at 1 because TrackPopupMenu returns 0 when nothing is picked.
    OleCheck(ContextMenu->QueryContextMenu(menu, 0, 1, 0x7FFF, CMF_EXPLORE));
    ContextMenu2 = ContextMenu;
    command = TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, X, Y, 0, Wnd, nullptr);
    ContextMenu2.reset();
  } catch (...) {
    ContextMenu2.reset();
    DestroyMenu(menu);
    throw;
  }
  DestroyMenu(menu);
  if (command > 0) {
    CMINVOKECOMMANDINFO info;
    // Verbs count from 0 and ids from 1, so id 5 runs verb 4.
    info.lpVerb = command - 1;
    info.nShow = SW_SHOWNORMAL;
    try {
      ContextMenu->InvokeCommand(info);
    } catch (...) {
    }
  }
}

namespace {
// The presenter that is installed now, so that only it uninstalls itself.
std::weak_ptr<bool> gInstalled;
}  // namespace

TFormPopupMenus::TFormPopupMenus(fmx::TForm& Form) {
  gInstalled = FAlive;
  fmx::TForm* form = &Form;
  std::weak_ptr<bool> alive = FAlive;
  SetPopupMenuPresenter([form, alive](HMENU menu, int, int, ui::HWND owner) -> uint32_t {
    // The callback may outlive its instance, so this flag is tested before the form pointer is
    // used.
    if (alive.expired() || !menu) return 0;
    std::vector<fmx::TPopupMenuEntry> entries;
    for (const auto& item : menu->Items) {
      const uint32_t id = item.Id;
      entries.push_back({id, [menu, id, owner](bool selected) {
                           DRAWITEMSTRUCT draw;
                           draw.itemID = id;
                           draw.menu = menu;
                           draw.selected = selected;
                           // The text is read after the send returns, once the owner has handled
                           // the message.
                           ui::SendMessage(owner, ui::WM_DRAWITEM, 0, reinterpret_cast<ui::LPARAM>(&draw));
                           return draw.text;
                         }});
    }
    return fmx::TrackPopupMenu(*form, form->MousePos(), std::move(entries));
  });
}

TFormPopupMenus::~TFormPopupMenus() {
  // With A created before B, destroying A leaves B's presenter in place, because gInstalled holds
  // B's flag.
  if (gInstalled.lock() == FAlive) SetPopupMenuPresenter(nullptr);
  FAlive.reset();
}

}  // namespace shell
