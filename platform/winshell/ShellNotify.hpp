// Change notification of shell folders over inotify. A registration watches its folders (and,
// when asked, every folder below them) and the mount table; what arrives is turned into shell
// change events and delivered on the user-interface thread: a timer of the event loop reads the
// watch set, so handlers run where the window messages of the platform would.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/winshell/ShlObj.hpp"

namespace winshell {

constexpr uint32_t SHCNE_RENAMEITEM = 0x1;
constexpr uint32_t SHCNE_CREATE = 0x2;
constexpr uint32_t SHCNE_DELETE = 0x4;
constexpr uint32_t SHCNE_MKDIR = 0x8;
constexpr uint32_t SHCNE_RMDIR = 0x10;
constexpr uint32_t SHCNE_MEDIAINSERTED = 0x20;
constexpr uint32_t SHCNE_MEDIAREMOVED = 0x40;
constexpr uint32_t SHCNE_DRIVEREMOVED = 0x80;
constexpr uint32_t SHCNE_DRIVEADD = 0x100;
constexpr uint32_t SHCNE_NETSHARE = 0x200;
constexpr uint32_t SHCNE_NETUNSHARE = 0x400;
constexpr uint32_t SHCNE_ATTRIBUTES = 0x800;
constexpr uint32_t SHCNE_UPDATEDIR = 0x1000;
constexpr uint32_t SHCNE_UPDATEITEM = 0x2000;
constexpr uint32_t SHCNE_SERVERDISCONNECT = 0x4000;
constexpr uint32_t SHCNE_UPDATEIMAGE = 0x8000;
constexpr uint32_t SHCNE_DRIVEADDGUI = 0x10000;
constexpr uint32_t SHCNE_RENAMEFOLDER = 0x20000;
constexpr uint32_t SHCNE_FREESPACE = 0x40000;
constexpr uint32_t SHCNE_ASSOCCHANGED = 0x8000000;
constexpr uint32_t SHCNE_INTERRUPT = 0x80000000;

constexpr int SHCNRF_InterruptLevel = 0x1;
constexpr int SHCNRF_ShellLevel = 0x2;

struct SHChangeNotifyEntry {
  const TItemIDList* pidl = nullptr;
  bool fRecursive = false;
};

// One change: the event (SHCNE_INTERRUPT set for changes the file system reported) and its one or
// two lists (both for renames: old, new).
struct TShellNotification {
  uint32_t Event = 0;
  const TItemIDList* Item1 = nullptr;
  const TItemIDList* Item2 = nullptr;
};
using TShellNotifyProc = std::function<void(const TShellNotification&)>;

// Registers a watch set for the entries' folders; `events` is the mask of wanted events. 0 when
// nothing can be watched. Events are delivered through `proc` from the event loop.
uint32_t SHChangeNotifyRegister(TShellNotifyProc proc, int sources, uint32_t events,
                                const std::vector<SHChangeNotifyEntry>& entries);
// Ends a registration; nothing is delivered for it afterwards. False for an unknown handle.
bool SHChangeNotifyDeregister(uint32_t handle);
// Reads every registration's pending changes now and delivers them (the event loop's timer calls
// this; tests may too). Returns the number of notifications delivered.
int SHChangeNotifyProcess();
// The interval of the event loop's timer, in milliseconds.
constexpr uint32_t ChangeNotifyInterval = 50;

// The drive changes between two mount tables: removed drives first, then added ones, each in table
// order.
struct TMountChange {
  uint32_t Event = 0;
  TItemIDList Item;
};
std::vector<TMountChange> MountChanges(const std::vector<TMountPoint>& before, const std::vector<TMountPoint>& after);

}  // namespace winshell
