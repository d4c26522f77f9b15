/*
 * Fills a popup menu with the commands for a set of shell items, shows it and carries out the
 * choice. GetUIObjectOf makes the menu object; QueryContextMenu adds the entries and notes the
 * first id, from which HandleMenuMsg counts, so it has to run first. TrackPopupMenu sends its
 * messages to the owner window and gets the choice from a presenter shared by the whole process.
 * InvokeCommand then takes the chosen command as an offset from the first id.
 */
#include "platform/winshell/ContextMenu.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include "platform/winshell/FileOperations.hpp"
#include "platform/winshell/PathAt.hpp"

extern char** environ;

namespace winshell {

HMENU CreatePopupMenu() { return new TMenu; }

bool DestroyMenu(HMENU menu) {
  if (!menu) return false;
  delete menu;
  return true;
}

namespace {
std::mutex gPresenterLock;
TPopupMenuPresenter gPresenter;
}  // namespace

void SetPopupMenuPresenter(TPopupMenuPresenter presenter) {
  std::lock_guard<std::mutex> g(gPresenterLock);
  gPresenter = std::move(presenter);
}

void DrawMenuItem(HMENU menu, uint32_t id, bool selected, HWND owner) {
  DRAWITEMSTRUCT draw;
  draw.itemID = id;
  draw.menu = menu;
  draw.selected = selected;
  ui::SendMessage(owner, ui::WM_DRAWITEM, 0, reinterpret_cast<LPARAM>(&draw));
}

uint32_t TrackPopupMenu(HMENU menu, uint32_t flags, int x, int y, int, HWND owner, void*) {
  if (!menu) return 0;
  // Sent before the loop, so the owner may still change the items here; doing so during a measure
  // message would break the iteration.
  ui::SendMessage(owner, ui::WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu), 0);
  for (const auto& item : menu->Items) {
    MEASUREITEMSTRUCT measure;
    measure.itemID = item.Id;
    ui::SendMessage(owner, ui::WM_MEASUREITEM, 0, reinterpret_cast<LPARAM>(&measure));
  }
  TPopupMenuPresenter presenter;
  {
    // The copy is called outside the lock: an open menu must not block other threads, and a
    // presenter that installs another would deadlock on this mutex.
    std::lock_guard<std::mutex> g(gPresenterLock);
    presenter = gPresenter;
  }
  const uint32_t chosen = presenter ? presenter(menu, x, y, owner) : 0;
  bool known = false;
  for (const auto& item : menu->Items) known |= item.Id == chosen;
  // An id that no item carries counts as no choice. With items 100 to 102, a choice of 102 returns
  // 102 under TPM_RETURNCMD and 1 otherwise, while 7 returns 0.
  if (!known) return 0;
  return (flags & TPM_RETURNCMD) ? chosen : 1;
}

// ---------------------------------------------------------------------------------------------
const char* const DesktopOpener = "xdg-open";

// Starts one opener per path and goes on after a failure. True means each was started, not that it
// opened its file; an empty list also gives true.
bool OpenWithDesktop(const std::vector<String>& paths) {
  bool all = true;
  for (const auto& p : paths) {
    const std::string path = PathToOS(p);
    std::string program = DesktopOpener;
    char* argv[] = {program.data(), const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = 0;
    // The path is one argument of the program itself: nothing in it is ever read by a command shell.
    if (::posix_spawnp(&pid, DesktopOpener, nullptr, nullptr, argv, environ) != 0) {
      all = false;
      continue;
    }
    // An ended child stays a zombie until it is waited for; a detached thread does so without
    // holding up the caller.
    std::thread([pid] {
      int status = 0;
      ::waitpid(pid, &status, 0);
    }).detach();
  }
  return all;
}

HRESULT CreateLinkBeside(const String& path, String* created) {
  if (created) created->clear();
  const std::string p = PathToOS(path);
  struct stat st;
  // symlinkat would accept a missing target, so the source is looked up first.
  if (!LStatPath(p, st)) return HResultFromErrno(errno);
  const size_t slash = p.find_last_of('/');
  if (slash == std::string::npos) return com::E_INVALIDARG;
  const std::string dir = slash == 0 ? "/" : p.substr(0, slash), name = p.substr(slash + 1);
  for (int i = 1; i < 10000; ++i) {
    const std::string linkName = "Link to " + name + (i == 1 ? "" : " (" + std::to_string(i) + ")");
    const std::string link = (dir == "/" ? "" : dir) + "/" + linkName;
    TPathAt at(link);
    if (!at.Ok()) return HResultFromErrno(errno);
    // The link names its target relative to the folder, so both may move together.
    if (::symlinkat(name.c_str(), at.Dir(), at.Name()) == 0) {
      if (created) *created = PathFromOS(link);
      return com::S_OK;
    }
    // symlinkat never overwrites, so a taken name shows as EEXIST and the next number is tried, up
    // to 9999. Another error would not go away with a new name.
    if (errno != EEXIST) return HResultFromErrno(errno);
  }
  return HResultFromWin32(ERROR_ALREADY_EXISTS);
}

// ---------------------------------------------------------------------------------------------
TShellContextMenu::TShellContextMenu(TItemIDList parent, std::vector<TItemIDList> children, HWND owner)
    : FParent(std::move(parent)), FChildren(std::move(children)), FOwner(owner) {}

const char16_t* TShellContextMenu::CommandText(uint32_t offset) {
  switch (offset) {
    case cmdOpen: return u"Open";
    case cmdTrash: return u"Move to Trash";
    case cmdLink: return u"Create Link";
    default: return u"";
  }
}

HRESULT TShellContextMenu::QueryContextMenu(HMENU menu, uint32_t indexMenu, uint32_t idCmdFirst, uint32_t idCmdLast,
                                            uint32_t) {
  if (!menu || idCmdLast < idCmdFirst) return com::E_INVALIDARG;
  FFirst = idCmdFirst;
  FMenu = menu;
  std::vector<TMenuItem> items;
  // A short id range drops commands from the end: first 100 and last 101 add Open and Move to
  // Trash, and 2 is returned.
  for (uint32_t c = 0; c < cmdCount && idCmdFirst + c <= idCmdLast; ++c) items.push_back({idCmdFirst + c, CommandText(c)});
  // An index past the end appends.
  const size_t at = std::min<size_t>(indexMenu, menu->Items.size());
  menu->Items.insert(menu->Items.begin() + std::ptrdiff_t(at), items.begin(), items.end());
  return static_cast<HRESULT>(items.size());
}

HRESULT TShellContextMenu::InvokeCommand(const CMINVOKECOMMANDINFO& info) {
  std::vector<String> paths;
  for (const auto& child : FChildren) paths.push_back(SHGetPathFromIDList(FParent.Combine(child)));
  // lpVerb is the offset, not the menu id: id 101 with first id 100 has to arrive as 1, cmdTrash.
  switch (info.lpVerb) {
    case cmdOpen: return OpenWithDesktop(paths) ? com::S_OK : com::E_FAIL;
    case cmdTrash: {
      // As the Delete key does: each item to the trash of its own volume, and a question before an
      // item that no trash can take is deleted for good.
      SHFILEOPSTRUCT op;
      op.hwnd = FOwner;
      op.wFunc = FO_DELETE;
      op.pFrom = paths;
      op.fFlags = FOF_ALLOWUNDO | FOF_NO_CONNECTED_ELEMENTS | FOF_WANTNUKEWARNING;
      return SHFileOperation(op) == 0 ? com::S_OK : com::E_FAIL;
    }
    case cmdLink: {
      HRESULT result = com::S_OK;
      for (const auto& p : paths) {
        const HRESULT hr = CreateLinkBeside(p);
        // A failure does not stop the remaining links; the first one is reported.
        if (com::FAILED(hr) && com::SUCCEEDED(result)) result = hr;
      }
      return result;
    }
    default: return com::E_INVALIDARG;
  }
}

HRESULT TShellContextMenu::HandleMenuMsg(uint32_t msg, WPARAM, LPARAM lParam) {
  // Ids outside this range get S_FALSE, which tells the owner that the item is not one of these
  // commands.
  auto mine = [&](uint32_t id) { return id >= FFirst && id < FFirst + cmdCount; };
  switch (msg) {
    case ui::WM_INITMENUPOPUP: return com::S_OK;
    case ui::WM_MEASUREITEM: {
      auto* m = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
      if (!m || !mine(m->itemID)) return com::S_FALSE;
      const std::u16string_view text = CommandText(m->itemID - FFirst);
      // "Open" has 4 characters and gets 32 + 8 * 4 = 64.
      m->itemWidth = uint32_t(32 + 8 * text.size());
      m->itemHeight = 24;
      return com::S_OK;
    }
    case ui::WM_DRAWITEM: {
      auto* d = reinterpret_cast<DRAWITEMSTRUCT*>(lParam);
      if (!d || !mine(d->itemID)) return com::S_FALSE;
      d->text = CommandText(d->itemID - FFirst);
      return com::S_OK;
    }
    default: return com::S_FALSE;
  }
}

HRESULT GetUIObjectOf(const TItemIDList& parent, const std::vector<TItemIDList>& children, HWND owner,
                      std::shared_ptr<TShellContextMenu>& menu) {
  // Cleared first, so that a refusal leaves the caller without a menu.
  menu.reset();
  if (children.empty()) return com::E_INVALIDARG;
  // The commands work on paths, so one child without a path refuses the whole menu.
  for (const auto& c : children)
    if (SHGetPathFromIDList(parent.Combine(c)).empty()) return com::E_INVALIDARG;
  menu = std::make_shared<TShellContextMenu>(parent, children, owner);
  return com::S_OK;
}

}  // namespace winshell
