/*
 * Turns shell change notifications for a set of folders into calls of the matching handlers.
 * Folder texts are resolved to item ID lists, the lists are registered with the shell, and the
 * registered callback sends each notification to a hidden window whose procedure finds the paths
 * and picks the handler. The event mask is taken from the handlers set at registration, so folders
 * and handlers belong in place before activation. Items hold bare pointers, so their lists must
 * outlive them.
 */
#include "shell/LumrikShellChangeNotifier.hpp"

#include <cmath>
#include <map>
#include <mutex>

#include "platform/rtl/SysUtils.hpp"

namespace shell {

using namespace winshell;

// A special folder name wins over a path of the same text, and if that folder has no list the path
// is not tried. Exceptions become null, so one bad entry cannot abort the loop that registers the
// others.
PItemIDList GetShellFolderPIDL(const TLumrikShellFolder& folder) {
  try {
    if (auto special = SpecialFolderByName(folder)) return GetSpecialFolderPIDL(*special);
    return PathToShellPIDL(rtl::IncludeTrailingPathDelimiter(folder));
  } catch (...) {
    return nullptr;
  }
}

uint32_t RegisterWindowMessage(const String& name) {
  static std::mutex lock;
  static std::map<String, uint32_t> registered;
  std::lock_guard<std::mutex> guard(lock);
  auto it = registered.find(name);
  if (it != registered.end()) return it->second;
  // Entries are never removed, so the map's size is the next free offset: the first name gets
  // 0xC000, the second 0xC001.
  const uint32_t id = 0xC000u + uint32_t(registered.size());
  registered.emplace(name, id);
  return id;
}

// ---------------------------------------------------------------------------------------------

TCustomLumrikShellChangeNotifier::TCustomLumrikShellChangeNotifier(fmx::TFmxObject* AOwner) : fmx::TFmxObject(AOwner) {
  MsgId = RegisterWindowMessage(NotifierMessageName);
  WndHandle = ui::AllocateHWnd(
      [this](ui::HWND wnd, uint32_t msg, ui::WPARAM wParam, ui::LPARAM lParam) { return WndProc(wnd, msg, wParam, lParam); });
  // Created without an owner, so the destructor deletes it.
  FPreviousClearTimer = new fmx::TTimer(nullptr);
  FPreviousClearTimer->SetInterval(1000);
  FPreviousClearTimer->SetEnabled(false);
  // Switching itself off makes this a one-shot: the remembered event is forgotten one second after
  // the last notification.
  FPreviousClearTimer->OnTimer = [this](fmx::TFmxObject*) {
    FPreviousClearTimer->SetEnabled(false);
    PrevEvent = 0;
    PrevItemName1.clear();
    PrevItemName2.clear();
  };
}

TCustomLumrikShellChangeNotifier::~TCustomLumrikShellChangeNotifier() {
  delete FPreviousClearTimer;
  // WndProc tests this pointer, and the registration is still live at this point.
  FPreviousClearTimer = nullptr;
  // The derived class has gone already: deregister with this class's own step.
  if (NotifyHandle != 0) SHChangeNotifyDeregister(NotifyHandle);
  NotifyHandle = 0;
  FActive = false;
  ClearItems();
  // Comes after deregistration, because the registered callback sends to this handle.
  ui::DeallocateHWnd(WndHandle);
}

// FActive records the wish, not the outcome: with no items or no handlers it becomes true while
// NotifyHandle stays 0.
void TCustomLumrikShellChangeNotifier::SetActive(bool value) {
  if (value == FActive) return;
  FActive = value;
  if (value)
    RegisterChangeNotify();
  else
    DeregisterChangeNotify();
}

// Gives an activation that came before its folders or handlers a second chance, since
// SetActive(true) returns at once when already active.
void TCustomLumrikShellChangeNotifier::Loaded() {
  if (FActive) RegisterChangeNotify();
}

// The list stays the caller's and must live as long as the item. A running registration does not
// pick the new item up.
void TCustomLumrikShellChangeNotifier::AddItem(const TItemIDList* PIDL, bool WatchSubTree) {
  Items.push_back(std::make_unique<TLumrikShellChangeNotifierItem>(PIDL, WatchSubTree));
}

void TCustomLumrikShellChangeNotifier::ClearItems() { Items.clear(); }

// With only OnCreate and OnDelete set the result is SHCNE_CREATE | SHCNE_DELETE; with no handlers
// it is 0, which registers nothing.
uint32_t TCustomLumrikShellChangeNotifier::EventMask() const {
  uint32_t mask = 0;
  auto add = [&mask](bool has, uint32_t value) {
    if (has) mask |= value;
  };
  add(bool(OnRenameItem), SHCNE_RENAMEITEM);
  add(bool(OnCreate), SHCNE_CREATE);
  add(bool(OnDelete), SHCNE_DELETE);
  add(bool(OnMkDir), SHCNE_MKDIR);
  add(bool(OnRmDir), SHCNE_RMDIR);
  add(bool(OnMediaInserted), SHCNE_MEDIAINSERTED);
  add(bool(OnMediaRemoved), SHCNE_MEDIAREMOVED);
  add(bool(OnDriveRemoved), SHCNE_DRIVEREMOVED);
  add(bool(OnDriveAdd), SHCNE_DRIVEADD);
  add(bool(OnNetShare), SHCNE_NETSHARE);
  add(bool(OnNetUnshare), SHCNE_NETUNSHARE);
  add(bool(OnAttributes), SHCNE_ATTRIBUTES);
  add(bool(OnUpdateDir), SHCNE_UPDATEDIR);
  add(bool(OnUpdateItem), SHCNE_UPDATEITEM);
  add(bool(OnServerDisconnect), SHCNE_SERVERDISCONNECT);
  add(bool(OnUpdateImage), SHCNE_UPDATEIMAGE);
  add(bool(OnDriveAddGUI), SHCNE_DRIVEADDGUI);
  add(bool(OnRenameFolder), SHCNE_RENAMEFOLDER);
  add(bool(OnFreeSpace), SHCNE_FREESPACE);
  add(bool(OnAssocChanged), SHCNE_ASSOCCHANGED);
  return mask;
}

void TCustomLumrikShellChangeNotifier::RegisterChangeNotify() {
  // A second registration would overwrite the handle and leave the first one impossible to
  // deregister.
  if (NotifyHandle != 0) return;
  const uint32_t mask = EventMask();
  if (mask == 0 || Items.empty()) return;
  std::vector<SHChangeNotifyEntry> entries;
  for (auto& item : Items) entries.push_back({item->PIDL, item->WatchSubTree});
  // Copied so that the callback captures two plain values and not the notifier itself.
  const ui::HWND wnd = WndHandle;
  const uint32_t msg = MsgId;
  NotifyHandle = SHChangeNotifyRegister(
      [wnd, msg](const TShellNotification& n) {
        // This array lives on the callback's stack, so the message has to be sent, not posted:
        // WndProc must be done with it before the callback returns.
        const TItemIDList* lists[2] = {n.Item1, n.Item2};
        ui::SendMessage(wnd, msg, reinterpret_cast<ui::WPARAM>(lists), ui::LPARAM(int64_t(n.Event)));
      },
      SHCNRF_InterruptLevel | SHCNRF_ShellLevel, mask, entries);
}

void TCustomLumrikShellChangeNotifier::DeregisterChangeNotify() {
  if (NotifyHandle == 0) return;
  SHChangeNotifyDeregister(NotifyHandle);
  NotifyHandle = 0;
}

ui::LRESULT TCustomLumrikShellChangeNotifier::WndProc(ui::HWND, uint32_t msg, ui::WPARAM wParam, ui::LPARAM lParam) {
  if (msg != MsgId || wParam == 0) return 0;
  auto* const* lists = reinterpret_cast<const TItemIDList* const*>(wParam);
  const TItemIDList* item1 = lists[0];
  const TItemIDList* item2 = lists[1];
  // Bit 31 is split from the event: 0x80000002 gives interrupt true and event 2.
  const uint32_t raw = uint32_t(uint64_t(lParam));
  const bool interrupt = (raw & SHCNE_INTERRUPT) != 0;
  const uint32_t event = raw & 0x7FFFFFFFu;
  String name1, name2;
  if (item1) {
    if (event == SHCNE_FREESPACE) {
      // The list carries a drive mask; here the one drive is named by its mount path.
      name1 = SHGetPathFromIDList(*item1);
    } else {
      name1 = SHGetPathFromIDList(*item1);
    }
  }
  if (item2) name2 = SHGetPathFromIDList(*item2);
  // Single-item events pass on only the first list; a second one merely ends up in PrevItemName2.
  auto fire = [&](const TLumrikShellChangeNotifierItemEvent& e) {
    if (e) e(this, item1, name1, interrupt);
  };
  switch (event) {
    case SHCNE_RENAMEITEM:
      if (OnRenameItem) OnRenameItem(this, item1, item2, name1, name2, interrupt);
      break;
    case SHCNE_RENAMEFOLDER:
      if (OnRenameFolder) OnRenameFolder(this, item1, item2, name1, name2, interrupt);
      break;
    case SHCNE_ASSOCCHANGED:
      if (OnAssocChanged) OnAssocChanged(this, interrupt);
      break;
    case SHCNE_CREATE: fire(OnCreate); break;
    case SHCNE_DELETE: fire(OnDelete); break;
    case SHCNE_MKDIR: fire(OnMkDir); break;
    case SHCNE_RMDIR: fire(OnRmDir); break;
    case SHCNE_MEDIAINSERTED: fire(OnMediaInserted); break;
    case SHCNE_MEDIAREMOVED: fire(OnMediaRemoved); break;
    case SHCNE_DRIVEREMOVED: fire(OnDriveRemoved); break;
    case SHCNE_DRIVEADD: fire(OnDriveAdd); break;
    case SHCNE_NETSHARE: fire(OnNetShare); break;
    case SHCNE_NETUNSHARE: fire(OnNetUnshare); break;
    case SHCNE_ATTRIBUTES: fire(OnAttributes); break;
    case SHCNE_UPDATEDIR: fire(OnUpdateDir); break;
    case SHCNE_UPDATEITEM: fire(OnUpdateItem); break;
    case SHCNE_SERVERDISCONNECT: fire(OnServerDisconnect); break;
    case SHCNE_UPDATEIMAGE: fire(OnUpdateImage); break;
    case SHCNE_DRIVEADDGUI: fire(OnDriveAddGUI); break;
    case SHCNE_FREESPACE: fire(OnFreeSpace); break;
    default: break;  // a combination of bits fires nothing
  }
  // Stored after the handler has run, so a handler still sees the previous event here, and one
  // that throws leaves these fields unchanged.
  PrevEvent = event;
  PrevItemName1 = name1;
  PrevItemName2 = name2;
  if (FPreviousClearTimer) {
    // Off and on again restarts the countdown: events at 0 and 0.6 seconds are cleared at 1.6.
    FPreviousClearTimer->SetEnabled(false);
    FPreviousClearTimer->SetEnabled(true);
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------

TLumrikShellChangeNotifier::TLumrikShellChangeNotifier(fmx::TFmxObject* AOwner)
    : TCustomLumrikShellChangeNotifier(AOwner), Folders(std::make_unique<TLumrikShellChangeNotifierFolders>(this)) {}

TLumrikShellChangeNotifier::~TLumrikShellChangeNotifier() {
  Folders.reset();
  // Must happen here, while FFolderPIDLs still exists, because the items point into it. The zeroed
  // handle keeps the base destructor from deregistering twice.
  if (NotifyHandle != 0) SHChangeNotifyDeregister(NotifyHandle);
  NotifyHandle = 0;
  ClearItems();
}

// Entries in Folders replace whatever AddItem supplied; with Folders empty, the added items are
// used as they are.
void TLumrikShellChangeNotifier::RegisterChangeNotify() {
  if (Folders->Count() > 0) {
    // Items go before the lists they point to.
    ClearItems();
    FFolderPIDLs.clear();
    for (int i = 0; i < Folders->Count(); ++i) {
      auto& entry = (*Folders)[i];
      if (entry.Folder.empty()) continue;
      if (PItemIDList list = GetShellFolderPIDL(entry.Folder)) {
        // The pointer stays valid after the move below, since only ownership changes hands, even
        // when the vector grows.
        AddItem(list.get(), entry.WatchSubTree);
        FFolderPIDLs.push_back(std::move(list));
      }
    }
  }
  TCustomLumrikShellChangeNotifier::RegisterChangeNotify();
}

void TLumrikShellChangeNotifier::DeregisterChangeNotify() { TCustomLumrikShellChangeNotifier::DeregisterChangeNotify(); }

}  // namespace shell
