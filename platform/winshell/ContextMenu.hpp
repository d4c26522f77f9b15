// The context menu of shell items: Open (the desktop's opener, run directly with the paths as its
// arguments, never through a command shell), Move to Trash and Create Link. Menus are popup menus
// whose items the owner window measures and draws: TrackPopupMenu sends the owner-drawn menu messages
// to the owner window, whose procedure hands them to the menu object (HandleMenuMsg).
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/ui/Messages.hpp"
#include "platform/winshell/ShlObj.hpp"

namespace winshell {

using ui::HWND;
using ui::LPARAM;
using ui::LRESULT;
using ui::WPARAM;

struct TMenuItem {
  uint32_t Id = 0;
  String Text;
};
struct TMenu {
  std::vector<TMenuItem> Items;
};
using HMENU = TMenu*;
HMENU CreatePopupMenu();
bool DestroyMenu(HMENU menu);

constexpr uint32_t CMF_NORMAL = 0x0;
constexpr uint32_t CMF_EXPLORE = 0x4;
constexpr uint32_t TPM_RIGHTBUTTON = 0x2;
constexpr uint32_t TPM_RETURNCMD = 0x100;
constexpr int SW_SHOWNORMAL = 1;

// The owner-drawn menu messages carry these (lParam points at one).
struct MEASUREITEMSTRUCT {
  uint32_t itemID = 0;
  uint32_t itemWidth = 0;
  uint32_t itemHeight = 0;
};
struct DRAWITEMSTRUCT {
  uint32_t itemID = 0;
  HMENU menu = nullptr;
  bool selected = false;
  String text;  // what the item shows, filled by the menu object
};

// Shows a popup menu and answers the chosen command id (0: none). The presenter is the platform's
// menu; tests and hosts install their own. Without one no menu can be shown and nothing is chosen.
using TPopupMenuPresenter = std::function<uint32_t(HMENU menu, int x, int y, HWND owner)>;
void SetPopupMenuPresenter(TPopupMenuPresenter presenter);
// Sends WM_INITMENUPOPUP and one WM_MEASUREITEM per item to the owner, then shows the menu; every
// item the presenter paints is a WM_DRAWITEM to the owner. With TPM_RETURNCMD the chosen id.
uint32_t TrackPopupMenu(HMENU menu, uint32_t flags, int x, int y, int reserved, HWND owner, void* rect);
// What a presenter sends to paint one item (the owner answers through its procedure).
void DrawMenuItem(HMENU menu, uint32_t id, bool selected, HWND owner);

struct CMINVOKECOMMANDINFO {
  uint32_t cbSize = 36;
  uint32_t fMask = 0;
  HWND hwnd = 0;
  uintptr_t lpVerb = 0;  // the command offset
  int nShow = SW_SHOWNORMAL;
};

// The menu of some children of one folder.
class TShellContextMenu {
public:
  TShellContextMenu(TItemIDList parent, std::vector<TItemIDList> children, HWND owner);
  // Adds the commands as ids first.. (at most last); their number in the result's low 16 bits.
  HRESULT QueryContextMenu(HMENU menu, uint32_t indexMenu, uint32_t idCmdFirst, uint32_t idCmdLast, uint32_t flags);
  HRESULT InvokeCommand(const CMINVOKECOMMANDINFO& info);
  // The owner-drawn menu messages: S_OK when handled.
  HRESULT HandleMenuMsg(uint32_t msg, WPARAM wParam, LPARAM lParam);

  enum TCommand : uint32_t { cmdOpen = 0, cmdTrash = 1, cmdLink = 2, cmdCount = 3 };
  static const char16_t* CommandText(uint32_t offset);

private:
  TItemIDList FParent;
  std::vector<TItemIDList> FChildren;
  HWND FOwner;
  uint32_t FFirst = 1;
  HMENU FMenu = nullptr;
};

// The context menu of `children` (relative to `parent`); E_INVALIDARG when there are none or one
// has no file-system path.
HRESULT GetUIObjectOf(const TItemIDList& parent, const std::vector<TItemIDList>& children, HWND owner,
                      std::shared_ptr<TShellContextMenu>& menu);

// The program that opens files on this desktop ("xdg-open", looked up on PATH).
extern const char* const DesktopOpener;
// Runs the opener with the paths as its arguments; false when it could not be started.
bool OpenWithDesktop(const std::vector<String>& paths);
// Makes a link to `path` beside it, named "Link to <name>" ("Link to <name> (2)" when taken); its
// path in `created`.
HRESULT CreateLinkBeside(const String& path, String* created = nullptr);

}  // namespace winshell
