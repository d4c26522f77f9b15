#include "platform/winshell/ShellNotify.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>

#include "platform/ui/Clock.hpp"
#include "platform/winshell/PathAt.hpp"

namespace winshell {

namespace {

constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ATTRIB |
                                IN_MOVE_SELF | IN_DELETE_SELF | IN_ONLYDIR;

struct TRawEvent {
  int Wd;
  uint32_t Mask;
  uint32_t Cookie;
  std::string Name;
};

struct TWatch {
  TWatch() = default;
  TWatch(const TWatch&) = delete;
  TWatch& operator=(const TWatch&) = delete;
  ~TWatch() {
    if (DirFd >= 0) ::close(DirFd);
  }
  TItemIDList Folder;
  bool Recursive = false;
  std::set<std::string> Names;  // the folder's entries, to tell a replacing move from a plain one
  // A registered folder itself (not one found below it) keeps the folder open: when it, or a folder
  // above it, is renamed or moved, the descriptor tells where it went; when it is removed, it says so.
  int DirFd = -1;
  // No path leads to the registered folder (told once, until one does again).
  bool Lost = false;
};

struct TRegistration {
  uint32_t Handle = 0;
  TShellNotifyProc Proc;
  uint32_t Mask = 0;
  int Fd = -1;
  std::unordered_map<int, TWatch> Watches;
  int MountFd = -1;
  std::vector<TMountPoint> Mounts;
  ui::TTimerEntry Timer;

  ~TRegistration() {
    if (Fd >= 0) ::close(Fd);
    if (MountFd >= 0) ::close(MountFd);
  }

  std::set<std::string> ReadNames(const TItemIDList& folder) {
    std::set<std::string> names;
    const String path = SHGetPathFromIDList(folder);
    if (DIR* dir = OpenDirPath(PathToOS(path))) {
      while (dirent* e = ::readdir(dir)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") names.insert(n);
      }
      ::closedir(dir);
    }
    return names;
  }

  void AddWatch(const TItemIDList& folder, bool recursive, int depth = 0) {
    const String path = SHGetPathFromIDList(folder);
    if (path.empty()) return;
    const int dirFd = OpenPath(PathToOS(path), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return;
    const std::string procPath = "/proc/self/fd/" + std::to_string(dirFd);
    const int wd = ::inotify_add_watch(Fd, procPath.c_str(), kWatchMask);
    if (wd < 0) {
      ::close(dirFd);
      return;
    }
    TWatch& w = Watches[wd];
    if (w.DirFd >= 0) ::close(w.DirFd);
    w.DirFd = -1;
    if (depth == 0)
      w.DirFd = dirFd;
    else
      ::close(dirFd);
    w.Folder = folder;
    w.Recursive = recursive;
    w.Names = ReadNames(folder);
    if (!recursive || depth > 64) return;
    for (const auto& name : w.Names) {
      TItemIDList child = folder;
      child.Append(name);
      struct stat st;
      if (LStatPath(PathToOS(SHGetPathFromIDList(child)), st) && S_ISDIR(st.st_mode)) AddWatch(child, true, depth + 1);
    }
  }

  // Folders below a renamed folder keep their watches under the new name.
  void RenameWatches(const TItemIDList& from, const TItemIDList& to) {
    for (auto& [wd, w] : Watches) {
      const auto& ids = w.Folder.Ids();
      if (ids.size() < from.Count() || !std::equal(from.Ids().begin(), from.Ids().end(), ids.begin())) continue;
      TItemIDList renamed = to;
      for (size_t i = from.Count(); i < ids.size(); ++i) renamed.Append(ids[i]);
      w.Folder = std::move(renamed);
    }
  }

  // Whether `path` leads to the folder `held` describes.
  static bool LeadsTo(const std::string& path, const struct stat& held) {
    struct stat st;
    return !path.empty() && path[0] == '/' && StatPath(path, st) && st.st_dev == held.st_dev &&
           st.st_ino == held.st_ino;
  }

  // A registered folder is followed wherever it goes, also when a folder above it is renamed or
  // moved, which no watch of the folder itself hears of: each read checks that its path still leads
  // to it; where the path no longer does, the descriptor's path is its new place, told as a folder
  // rename. When no path leads to it (a folder above it can no longer be searched, or it went
  // where this process cannot reach), an update of the folder is told once, and another when a path
  // leads to it again.
  void FollowRegisteredFolder(TWatch& w, std::vector<std::pair<uint32_t, std::pair<TItemIDList, TItemIDList>>>& out) {
    struct stat held;
    if (w.DirFd < 0 || ::fstat(w.DirFd, &held) != 0 || held.st_nlink == 0) return;  // a removal is told later
    const bool wasLost = w.Lost;
    if (LeadsTo(PathToOS(SHGetPathFromIDList(w.Folder)), held)) {
      w.Lost = false;
      if (wasLost) Emit(out, SHCNE_UPDATEDIR, w.Folder);
      return;
    }
    // (Asked twice: a folder moved again between reading its place and checking it is found at the
    // second.)
    for (int attempt = 0; attempt < 2; ++attempt) {
      std::string now;
      if (!ReadLinkPath("/proc/self/fd/" + std::to_string(w.DirFd), now) || !LeadsTo(now, held)) continue;
      auto moved = SHParsePath(PathFromOS(now));
      if (!moved || ILIsEqual(&*moved, &w.Folder)) break;
      const TItemIDList from = w.Folder;
      RenameWatches(from, *moved);
      w.Lost = false;
      Emit(out, SHCNE_RENAMEFOLDER, from, *moved);
      return;
    }
    w.Lost = true;
    if (!wasLost) Emit(out, SHCNE_UPDATEDIR, w.Folder);
  }

  std::vector<TRawEvent> ReadEvents() {
    std::vector<TRawEvent> events;
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
      const ssize_t n = ::read(Fd, buffer, sizeof buffer);
      if (n <= 0) break;
      for (ssize_t off = 0; off + ssize_t(sizeof(inotify_event)) <= n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + off);
        const ssize_t size = ssize_t(sizeof(inotify_event)) + ssize_t(e->len);
        if (off + size > n) break;
        events.push_back({e->wd, e->mask, e->cookie, e->len ? std::string(e->name) : std::string()});
        off += size;
      }
    }
    return events;
  }

  void Emit(std::vector<std::pair<uint32_t, std::pair<TItemIDList, TItemIDList>>>& out, uint32_t event,
            TItemIDList a, TItemIDList b = {}) {
    if (Mask & event) out.push_back({event, {std::move(a), std::move(b)}});
  }

  // Turns what the watch set has into notifications.
  std::vector<std::pair<uint32_t, std::pair<TItemIDList, TItemIDList>>> Collect() {
    std::vector<std::pair<uint32_t, std::pair<TItemIDList, TItemIDList>>> out;
    if (Fd >= 0) {
      auto events = ReadEvents();
      std::vector<bool> used(events.size(), false);
      for (size_t i = 0; i < events.size(); ++i) {
        if (used[i]) continue;
        const TRawEvent& e = events[i];
        if (e.Mask & IN_Q_OVERFLOW) {
          // Changes were lost: what the folders hold now against what they held tells the entries
          // that went and came.
          for (auto& [wd, w] : Watches) {
            std::set<std::string> now = ReadNames(w.Folder);
            for (const auto& name : w.Names)
              if (!now.count(name)) {
                TItemIDList gone = w.Folder;
                gone.Append(name);
                Emit(out, SHCNE_DELETE, std::move(gone));
              }
            for (const auto& name : now)
              if (!w.Names.count(name)) {
                TItemIDList came = w.Folder;
                came.Append(name);
                struct stat st;
                const bool dir = LStatPath(PathToOS(SHGetPathFromIDList(came)), st) && S_ISDIR(st.st_mode);
                Emit(out, dir ? SHCNE_MKDIR : SHCNE_CREATE, std::move(came));
              }
            w.Names = std::move(now);
            Emit(out, SHCNE_UPDATEDIR, w.Folder);
          }
          continue;
        }
        if (e.Mask & IN_IGNORED) {
          Watches.erase(e.Wd);
          continue;
        }
        auto it = Watches.find(e.Wd);
        if (it == Watches.end()) continue;
        TWatch& w = it->second;
        if (e.Mask & (IN_MOVE_SELF | IN_DELETE_SELF)) {
          // Only a registered folder itself speaks for itself: the moves and removals of folders
          // below it are told by their parents.
          if (w.DirFd < 0) continue;
          std::string now;
          const bool gone = (e.Mask & IN_DELETE_SELF) || !ReadLinkPath("/proc/self/fd/" + std::to_string(w.DirFd), now) ||
                            now.empty() || now[0] != '/' || now.ends_with(" (deleted)");
          if (gone) continue;  // told below, once

          if (PathToOS(SHGetPathFromIDList(w.Folder)) == now) continue;
          auto moved = SHParsePath(PathFromOS(now));
          if (!moved) continue;
          const TItemIDList from = w.Folder;
          RenameWatches(from, *moved);
          Emit(out, SHCNE_RENAMEFOLDER, from, *moved);
          continue;
        }
        TItemIDList item = w.Folder;
        if (!e.Name.empty()) item.Append(e.Name);
        const bool dir = e.Mask & IN_ISDIR;
        if (e.Mask & IN_MOVED_FROM) {
          w.Names.erase(e.Name);
          size_t j = i + 1;
          while (j < events.size() && !((events[j].Mask & IN_MOVED_TO) && events[j].Cookie == e.Cookie)) ++j;
          auto to = j < events.size() ? Watches.find(events[j].Wd) : Watches.end();
          if (to == Watches.end()) {
            Emit(out, dir ? SHCNE_RMDIR : SHCNE_DELETE, item);  // moved out of the watched folders
            continue;
          }
          used[j] = true;
          TItemIDList target = to->second.Folder;
          target.Append(events[j].Name);
          // A move onto an existing name replaced that entry.
          if (!to->second.Names.insert(events[j].Name).second) Emit(out, SHCNE_DELETE, target);
          if (dir) RenameWatches(item, target);
          Emit(out, dir ? SHCNE_RENAMEFOLDER : SHCNE_RENAMEITEM, item, target);
          continue;
        }
        if (e.Mask & (IN_CREATE | IN_MOVED_TO)) {
          if (!w.Names.insert(e.Name).second && (e.Mask & IN_MOVED_TO)) Emit(out, SHCNE_DELETE, item);
          if (dir && w.Recursive) AddWatch(item, true, 1);  // below a registered folder: told by its parent
          Emit(out, dir ? SHCNE_MKDIR : SHCNE_CREATE, item);
          continue;
        }
        if (e.Mask & IN_DELETE) {
          w.Names.erase(e.Name);
          Emit(out, dir ? SHCNE_RMDIR : SHCNE_DELETE, item);
          continue;
        }
        if (e.Mask & IN_CLOSE_WRITE) {
          Emit(out, SHCNE_UPDATEITEM, item);
          continue;
        }
        if (e.Mask & IN_ATTRIB) {
          Emit(out, SHCNE_ATTRIBUTES, item);
          // The folder's own permissions (or times) changed: what can be read of it may have too,
          // and entries made while it could not be read are found only by reading it again.
          if (e.Name.empty()) Emit(out, SHCNE_UPDATEDIR, item);
        }
      }
    }
    // Where the registered folders are now (the changes above name the places they had).
    for (auto& [wd, w] : Watches) FollowRegisteredFolder(w, out);
    // A removed folder that is held open is not told removed (the kernel tells it when the last
    // holder lets go): a registered folder that has no name any more is gone.
    for (auto& [wd, w] : Watches) {
      struct stat st;
      if (w.DirFd < 0 || ::fstat(w.DirFd, &st) != 0 || st.st_nlink > 0) continue;
      ::close(w.DirFd);
      w.DirFd = -1;
      ::inotify_rm_watch(Fd, wd);
      Emit(out, SHCNE_RMDIR, w.Folder);
    }
    if (MountFd >= 0) {
      pollfd p{MountFd, POLLPRI, 0};
      if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLERR | POLLPRI))) {
        char scratch[4096];
        ::lseek(MountFd, 0, SEEK_SET);
        while (::read(MountFd, scratch, sizeof scratch) > 0) {
        }
        auto now = ReadMounts();
        for (auto& c : MountChanges(Mounts, now)) Emit(out, c.Event, std::move(c.Item));
        Mounts = std::move(now);
      }
    }
    return out;
  }
};

std::map<uint32_t, std::unique_ptr<TRegistration>>& Registrations() {
  static std::map<uint32_t, std::unique_ptr<TRegistration>> regs;
  return regs;
}
uint32_t gNextHandle = 1;

int Deliver(uint32_t handle) {
  auto& regs = Registrations();
  auto it = regs.find(handle);
  if (it == regs.end()) return 0;
  auto changes = it->second->Collect();
  int delivered = 0;
  for (const auto& [event, items] : changes) {
    it = regs.find(handle);  // a handler may have deregistered
    if (it == regs.end()) break;
    TShellNotification n;
    n.Event = event | SHCNE_INTERRUPT;
    n.Item1 = &items.first;
    n.Item2 = (event == SHCNE_RENAMEITEM || event == SHCNE_RENAMEFOLDER) ? &items.second : nullptr;
    TShellNotifyProc proc = it->second->Proc;
    proc(n);
    ++delivered;
  }
  return delivered;
}

}  // namespace

std::vector<TMountChange> MountChanges(const std::vector<TMountPoint>& before, const std::vector<TMountPoint>& after) {
  std::vector<TMountChange> out;
  auto has = [](const std::vector<TMountPoint>& list, const std::string& path) {
    return std::any_of(list.begin(), list.end(), [&](const TMountPoint& m) { return m.Path == path; });
  };
  for (const auto& m : before)
    if (!has(after, m.Path)) out.push_back({SHCNE_DRIVEREMOVED, TItemIDList({ComputerId, m.Path})});
  for (const auto& m : after)
    if (!has(before, m.Path)) out.push_back({SHCNE_DRIVEADD, TItemIDList({ComputerId, m.Path})});
  return out;
}

uint32_t SHChangeNotifyRegister(TShellNotifyProc proc, int, uint32_t events,
                                const std::vector<SHChangeNotifyEntry>& entries) {
  if (!proc || events == 0) return 0;
  auto reg = std::make_unique<TRegistration>();
  reg->Proc = std::move(proc);
  reg->Mask = events;
  reg->Fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (reg->Fd < 0) return 0;
  for (const auto& e : entries)
    if (e.pidl) reg->AddWatch(*e.pidl, e.fRecursive);
  if (events & (SHCNE_DRIVEADD | SHCNE_DRIVEREMOVED)) {
    reg->MountFd = ::open("/proc/self/mounts", O_RDONLY | O_CLOEXEC);
    reg->Mounts = ReadMounts();
  }
  if (reg->Watches.empty() && reg->MountFd < 0) return 0;
  const uint32_t handle = gNextHandle++;
  reg->Handle = handle;
  reg->Timer.OnFire = [handle] { Deliver(handle); };
  reg->Timer.SetInterval(ChangeNotifyInterval);
  reg->Timer.SetEnabled(true);
  Registrations()[handle] = std::move(reg);
  return handle;
}

bool SHChangeNotifyDeregister(uint32_t handle) { return Registrations().erase(handle) > 0; }

int SHChangeNotifyProcess() {
  std::vector<uint32_t> handles;
  for (const auto& [h, r] : Registrations()) handles.push_back(h);
  int n = 0;
  for (uint32_t h : handles) n += Deliver(h);
  return n;
}

}  // namespace winshell
