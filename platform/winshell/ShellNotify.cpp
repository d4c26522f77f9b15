#include "platform/winshell/ShellNotify.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>

#include "platform/ui/Clock.hpp"
#include "platform/winshell/FileIdentity.hpp"
#include "platform/winshell/PathAt.hpp"

namespace winshell {

namespace {

constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ATTRIB |
                                IN_MOVE_SELF | IN_DELETE_SELF | IN_ONLYDIR;
// What the folder above a registered folder that cannot be watched yet tells of it: its permissions
// changed, or another folder took its name.
constexpr uint32_t kGuardMask = IN_ATTRIB | IN_CREATE | IN_MOVED_TO | IN_ONLYDIR;
// A registered folder that cannot be watched (it may not be read) is tried again: at once when the
// folder above it tells of a change, else soon and then at most once a second (the folder above it
// tells nothing of a volume's top folder, nor when it cannot be watched itself).
constexpr int64_t kFirstRetryMs = 100, kLastRetryMs = 1000;
// A registered folder that is no longer where its path leads, moved where no watch saw it go, is
// looked for among the folders of its volume nearest its old place, at most this many folders a
// search. One that was not found is looked for again only when its watch hears of it, at most once
// a second at first, then less and less often.
constexpr int kSearchFolders = 4096;
constexpr int64_t kFirstSearchMs = 1000, kLastSearchMs = 32000;

using TChanges = std::vector<std::pair<uint32_t, std::pair<TItemIDList, TItemIDList>>>;

struct TRawEvent {
  int Wd;
  uint32_t Mask;
  uint32_t Cookie;
  std::string Name;
};

std::vector<TRawEvent> ReadEvents(int fd) {
  std::vector<TRawEvent> events;
  alignas(inotify_event) char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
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

// Adds a watch of the folder at `path` to the inotify set `fd`: its watch descriptor, or -1. The
// folder is opened only for the call (a path of any length reaches it): nothing holds it afterwards,
// so its volume can be unmounted whenever the user wants.
int AddInotifyWatch(int fd, const std::string& path, uint32_t mask) {
  const int dirFd = OpenPath(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return -1;
  const std::string procPath = "/proc/self/fd/" + std::to_string(dirFd);
  const int wd = ::inotify_add_watch(fd, procPath.c_str(), mask);
  ::close(dirFd);
  return wd;
}

std::string ParentOf(const std::string& path) {
  const size_t last = path.find_last_not_of('/');
  if (last == std::string::npos) return "/";
  const size_t slash = path.rfind('/', last);
  if (slash == std::string::npos) return std::string();
  const size_t end = path.find_last_not_of('/', slash);
  return end == std::string::npos ? "/" : path.substr(0, end + 1);
}

std::string JoinName(const std::string& folder, const std::string& name) {
  return folder.ends_with('/') ? folder + name : folder + "/" + name;
}

// A path that leads to the folder of device `dev` and inode `ino` that `isIt` accepts (another folder
// may have taken the inode of one that is gone), found by reading the folders of that volume breadth
// first: those below `start` (or the nearest folder above it that is there) first, then those below
// each folder above it, up to the volume's top folder; at most `budget` folders are read. Symbolic
// links are not followed and other volumes not entered. Empty when none was found.
std::string FindFolder(const std::string& start, dev_t dev, ino_t ino, int budget,
                       const std::function<bool(const std::string&)>& isIt) {
  std::string searched;  // the folder whose subtree the round before read
  for (std::string top = start; !top.empty() && budget > 0;) {
    struct stat topStat;
    const bool there = StatPath(top, topStat);
    if (there && topStat.st_dev != dev) break;  // off the volume: its top folder was read
    std::deque<std::string> queue;
    if (there) queue.push_back(top);  // (a folder that is gone too: the one above it)
    while (!queue.empty() && budget > 0) {
      const std::string folder = std::move(queue.front());
      queue.pop_front();
      DIR* dir = OpenDirPath(folder);
      --budget;
      if (!dir) continue;
      struct stat dirStat;
      if (::fstat(::dirfd(dir), &dirStat) != 0 || dirStat.st_dev != dev) {
        ::closedir(dir);
        continue;
      }
      while (dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == ".." || (e->d_type != DT_DIR && e->d_type != DT_UNKNOWN)) continue;
        struct stat st;
        if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
            st.st_dev != dev)
          continue;
        const std::string path = JoinName(folder, name);
        if (st.st_ino == ino && isIt(path)) {
          ::closedir(dir);
          return path;
        }
        if (path != searched) queue.push_back(path);
      }
      ::closedir(dir);
    }
    if (top == "/") break;
    searched = top;
    top = ParentOf(top);
  }
  return std::string();
}

struct TWatch {
  TItemIDList Folder;
  bool Recursive = false;
  std::set<std::string> Names;  // the folder's entries, to tell a replacing move from a plain one
};

// A folder the registration was given. What it is (its identity: device, inode and, where the file
// system keeps them, birth time or generation) is kept instead of the folder itself (an open
// descriptor would keep its volume from being unmounted): each read checks that its path still leads
// to it, finds it again when it was renamed or moved and that is proved, and tells when no path
// does. Its place stands for it too: a folder made again there after it was removed (or moved where
// nothing proves it went), of the same file system, is the registered folder from then on.
struct TRegistered {
  TItemIDList Folder;  // where it is now: the place the changes name
  bool Recursive = false;
  bool Known = false;  // its identity was read
  TFileIdentity Id;
  int Wd = -1;       // its watch; -1 while it cannot be watched, or after it went
  int GuardWd = -1;  // while it cannot be watched: the watch of the folder above it (in GuardFd)
  int64_t NextTry = 0, RetryDelay = 0;
  bool Moved = false;  // its watch told a move (or a change while it was lost): where is it now?
  int64_t NextSearch = 0, SearchDelay = 0;
  bool Lost = false;   // no path leads to it (told once, until one does again)
  bool Gone = false;   // removed: told once; a folder made again at its place is taken as it then
  int Told = 0;        // why no path leads to it, as last told (an errno; -1: another volume's folder)
};

struct TRegistration {
  uint32_t Handle = 0;
  TShellNotifyProc Proc;
  uint32_t Mask = 0;
  int Fd = -1;
  int GuardFd = -1;  // the folders above registered folders that cannot be watched yet
  std::unordered_map<int, TWatch> Watches;
  std::vector<TRegistered> Folders;
  int MountFd = -1;
  std::vector<TMountPoint> Mounts;
  ui::TTimerEntry Timer;

  ~TRegistration() {
    if (Fd >= 0) ::close(Fd);
    if (GuardFd >= 0) ::close(GuardFd);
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

  // Watches `folder` (and, when `recursive`, every folder below it): the watch descriptor of the
  // folder itself, or -1 when it cannot be watched.
  int AddWatch(const TItemIDList& folder, bool recursive, int depth = 0) {
    const String path = SHGetPathFromIDList(folder);
    if (path.empty()) return -1;
    const int wd = AddInotifyWatch(Fd, PathToOS(path), kWatchMask);
    if (wd < 0) return -1;
    TWatch& w = Watches[wd];
    w.Folder = folder;
    w.Recursive = recursive;
    w.Names = ReadNames(folder);
    if (!recursive || depth > 64) return wd;
    for (const auto& name : w.Names) {
      TItemIDList child = folder;
      child.Append(name);
      struct stat st;
      if (LStatPath(PathToOS(SHGetPathFromIDList(child)), st) && S_ISDIR(st.st_mode)) AddWatch(child, true, depth + 1);
    }
    return wd;
  }

  void Register(const TItemIDList& folder, bool recursive) {
    TRegistered r;
    r.Folder = folder;
    r.Recursive = recursive;
    TFileIdentity id;
    const String path = SHGetPathFromIDList(folder);
    const bool stated = !path.empty() && IdentityOfPath(PathToOS(path), true, id);
    // (A folder above it that may not be searched hides it: it is learnt once it can be reached.)
    const bool hidden = !path.empty() && !stated && errno == EACCES;
    r.Known = stated && id.IsDirectory;
    if (r.Known) r.Id = id;
    r.Told = hidden ? EACCES : 0;
    r.Wd = AddWatch(folder, recursive);
    if (r.Wd < 0 && !r.Known && !hidden) return;  // nothing there to watch
    if (r.Wd < 0) AwaitWatch(r, ui::NowMs());
    Folders.push_back(std::move(r));
  }

  // A registered folder that cannot be watched (it may not be read): the folder above it is watched
  // meanwhile, and it is tried again.
  void AwaitWatch(TRegistered& r, int64_t now) {
    r.RetryDelay = kFirstRetryMs;
    r.NextTry = now + r.RetryDelay;
    if (r.GuardWd >= 0) return;
    if (GuardFd < 0) GuardFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    const std::string parent = ParentOf(PathToOS(SHGetPathFromIDList(r.Folder)));
    if (GuardFd >= 0 && !parent.empty()) r.GuardWd = AddInotifyWatch(GuardFd, parent, kGuardMask);
  }

  void DropGuard(TRegistered& r) {
    if (r.GuardWd < 0) return;
    const int wd = r.GuardWd;
    r.GuardWd = -1;
    // (Another folder may wait on the same folder above it.)
    for (const auto& other : Folders)
      if (other.GuardWd == wd) return;
    ::inotify_rm_watch(GuardFd, wd);
  }

  // Folders below a renamed folder keep their watches under the new name.
  void RenameWatches(const TItemIDList& from, const TItemIDList& to) {
    auto rebase = [&](TItemIDList& folder) {
      const auto& ids = folder.Ids();
      if (ids.size() < from.Count() || !std::equal(from.Ids().begin(), from.Ids().end(), ids.begin())) return;
      TItemIDList renamed = to;
      for (size_t i = from.Count(); i < ids.size(); ++i) renamed.Append(ids[i]);
      folder = std::move(renamed);
    };
    for (auto& [wd, w] : Watches) rebase(w.Folder);
    for (auto& r : Folders) rebase(r.Folder);
  }

  static std::string PathOf(const TRegistered& r) { return PathToOS(SHGetPathFromIDList(r.Folder)); }

  // Whether `path` leads to the registered folder (its volume attached again under another device
  // too, when that is proved: the folder then takes its new device).
  static bool LeadsTo(const std::string& path, TRegistered& r) {
    TFileIdentity now;
    int error;
    const TFolderAtPath where = LookAtFolder(path, r.Id, now, error);
    if (where == TFolderAtPath::Remounted) r.Id = now;
    return where == TFolderAtPath::Same || where == TFolderAtPath::Remounted;
  }

  // Whether the folder at `candidate`, which has the registered folder's device and inode, is the
  // registered folder: proved by its birth time or generation, or by the folder's own watch, which
  // holds its inode (no other folder can have taken it while the watch stands: the same watch is
  // found on the candidate).
  bool Proved(const TRegistered& r, const std::string& candidate) {
    TFileIdentity id;
    if (IdentityOfPath(candidate, false, id) && id.Device == r.Id.Device && ProvedSameFile(id, r.Id)) return true;
    if (r.Wd < 0 || Fd < 0) return false;
    const int wd = AddInotifyWatch(Fd, candidate, kWatchMask);
    if (wd == r.Wd) return true;
    if (wd >= 0 && !Watches.count(wd)) ::inotify_rm_watch(Fd, wd);  // (a watch made only to ask)
    return false;
  }

  // The watches of the registered folder and of the folders below it go (the folder is elsewhere,
  // or gone, and its place holds another).
  void DropWatchesOf(TRegistered& r) {
    for (auto it = Watches.begin(); it != Watches.end();) {
      const auto& ids = it->second.Folder.Ids();
      const auto& top = r.Folder.Ids();
      if (it->first == r.Wd ||
          (ids.size() >= top.size() && std::equal(top.begin(), top.end(), ids.begin()))) {
        ::inotify_rm_watch(Fd, it->first);
        it = Watches.erase(it);
      } else {
        ++it;
      }
    }
    r.Wd = -1;
  }

  // The folder now at the registered folder's place is taken as it (the registered one was removed,
  // or went where nothing proves it went): watched from now on, and told updated, so that whoever
  // lists it reads it.
  void TakeFolderAtPlace(TRegistered& r, const TFileIdentity& now, int64_t now_ms, TChanges& out) {
    DropWatchesOf(r);
    r.Id = now;
    r.Known = true;
    r.Gone = r.Lost = r.Moved = false;
    r.SearchDelay = 0;
    r.Told = 0;
    r.Wd = AddWatch(r.Folder, r.Recursive);
    if (r.Wd >= 0)
      DropGuard(r);
    else
      AwaitWatch(r, now_ms);
    Emit(out, SHCNE_UPDATEDIR, r.Folder);
  }

  // A registered folder is followed wherever it goes, also when a folder above it is renamed or
  // moved, which no watch of the folder itself hears of: each read checks that its path still leads
  // to it; where it does not, it is looked for near its old place and, found and proved to be it,
  // told as a folder rename. Not found, another folder of the same file system at its place (it was
  // removed, or moved where nothing proves it went) is taken as it. When no path leads to it (a
  // folder above it can no longer be searched, its volume went, it went where this process cannot
  // reach or the search does not go), an update of the folder is told once for each reason, and
  // another when a path leads to it again.
  void FollowRegisteredFolder(TRegistered& r, int64_t now, TChanges& out) {
    if (!r.Known) return;  // (hidden since it was registered: learnt when it can be reached)
    const std::string path = PathOf(r);
    TFileIdentity at;
    int error = 0;
    TFolderAtPath where = LookAtFolder(path, r.Id, at, error);
    if (where == TFolderAtPath::Remounted && r.Wd >= 0) {
      // A copy of its volume mounted over it (the same folder, proved, on another device) while the
      // watch still holds the folder it hides: what is at its place now is watched and read.
      TakeFolderAtPlace(r, at, now, out);
      return;
    }
    if (where == TFolderAtPath::Remounted) {
      r.Id = at;
      where = TFolderAtPath::Same;
    }
    const bool wasLost = r.Lost;
    if (where == TFolderAtPath::Same && !r.Gone) {
      r.Moved = r.Lost = false;
      r.SearchDelay = 0;
      r.Told = 0;
      if (wasLost) Emit(out, SHCNE_UPDATEDIR, r.Folder);
      return;
    }
    // Looked for when its path stops leading to it; once lost, again when something tells of it
    // (its watch hears a change), less and less often.
    if (!r.Gone && (!wasLost || (r.Moved && now >= r.NextSearch))) {
      r.Moved = false;
      r.SearchDelay = std::min(kLastSearchMs, std::max(kFirstSearchMs, r.SearchDelay * 2));
      r.NextSearch = now + r.SearchDelay;
      if (Relocate(r, out)) return;
    }
    if (where == TFolderAtPath::Replaced || where == TFolderAtPath::Same) {
      TakeFolderAtPlace(r, at, now, out);
      return;
    }
    r.Lost = true;
    const int why = where == TFolderAtPath::Other ? -1 : error;
    // (Removed: told so, which stays true while nothing is at its place; a folder above it that can no
    // longer be searched hides whether anything is, and that is told.)
    if ((!wasLost && !r.Gone) || why != r.Told) {
      r.Told = why;
      Emit(out, SHCNE_UPDATEDIR, r.Folder);
    }
  }

  // Looks for a registered folder its path no longer leads to; found at another place and proved to
  // be it, it is told as a folder rename, and the changes after that name its new place.
  bool Relocate(TRegistered& r, TChanges& out) {
    const std::string start = ParentOf(PathOf(r));
    std::string found = FindFolder(start, dev_t(r.Id.Device), ino_t(r.Id.Inode), kSearchFolders,
                                   [&](const std::string& candidate) { return Proved(r, candidate); });
    // Its volume attached again under another device since (renamed before it went): looked for on
    // the volume at its place now too, where its birth time or generation alone proves it.
    TFileIdentity remounted;
    std::string near = start;
    struct stat st;
    while (found.empty() && !near.empty() && !StatPath(near, st) && near != "/") near = ParentOf(near);
    if (found.empty() && !near.empty() && StatPath(near, st) && st.st_dev != dev_t(r.Id.Device))
      found = FindFolder(near, st.st_dev, ino_t(r.Id.Inode), kSearchFolders, [&](const std::string& candidate) {
        return IdentityOfPath(candidate, false, remounted) && ProvedSameFile(remounted, r.Id);
      });
    auto moved = found.empty() ? std::nullopt : SHParsePath(PathFromOS(found));
    if (!moved || ILIsEqual(&*moved, &r.Folder)) return false;
    if (remounted.Inode != 0 && remounted.Device != r.Id.Device) r.Id = remounted;
    const TItemIDList from = r.Folder;
    RenameWatches(from, *moved);
    r.Lost = r.Moved = false;
    r.SearchDelay = 0;
    r.Told = 0;
    Emit(out, SHCNE_RENAMEFOLDER, from, *moved);
    return true;
  }

  void Emit(TChanges& out, uint32_t event, TItemIDList a, TItemIDList b = {}) {
    if (Mask & event) out.push_back({event, {std::move(a), std::move(b)}});
  }

  TRegistered* RegisteredOf(int wd) {
    for (auto& r : Folders)
      if (r.Wd == wd && !r.Gone) return &r;
    return nullptr;
  }

  // Registered folders that could not be watched: tried again when due, or at once when the folder
  // above tells of a change. One that can be watched now is told updated: whatever it holds is
  // found by reading it. One hidden when it was registered is what its path leads to once it can be
  // reached; while none is there, a change of why is told (it was hidden, and now it is not there).
  void RetryWatches(int64_t now, TChanges& out) {
    if (GuardFd >= 0 && !ReadEvents(GuardFd).empty())
      for (auto& r : Folders) r.NextTry = 0;
    for (auto& r : Folders) {
      if (r.Gone || r.Wd >= 0 || now < r.NextTry) continue;
      if (!r.Known) {
        TFileIdentity id;
        if (IdentityOfPath(PathOf(r), true, id) && id.IsDirectory) {
          r.Known = true;
          r.Id = id;
        } else {
          const int why = errno == 0 || id.Inode != 0 ? ENOTDIR : errno;
          if (why != r.Told) {
            r.Told = why;
            Emit(out, SHCNE_UPDATEDIR, r.Folder);
          }
        }
      }
      r.Wd = r.Known && LeadsTo(PathOf(r), r) ? AddWatch(r.Folder, r.Recursive) : -1;
      if (r.Wd >= 0) {
        DropGuard(r);
        r.Told = 0;
        Emit(out, SHCNE_UPDATEDIR, r.Folder);
        continue;
      }
      r.RetryDelay = std::min(kLastRetryMs, std::max(kFirstRetryMs, r.RetryDelay * 2));
      r.NextTry = now + r.RetryDelay;
    }
  }
  // Turns what the watch set has into notifications.
  TChanges Collect() {
    TChanges out;
    const int64_t now = ui::NowMs();
    if (Fd >= 0) {
      auto events = ReadEvents(Fd);
      std::vector<bool> used(events.size(), false);
      for (size_t i = 0; i < events.size(); ++i) {
        if (used[i]) continue;
        const TRawEvent& e = events[i];
        if (e.Mask & IN_Q_OVERFLOW) {
          // Changes were lost: what the folders hold now against what they held tells the entries
          // that went and came.
          for (auto& [wd, w] : Watches) {
            std::set<std::string> names = ReadNames(w.Folder);
            for (const auto& name : w.Names)
              if (!names.count(name)) {
                TItemIDList gone = w.Folder;
                gone.Append(name);
                Emit(out, SHCNE_DELETE, std::move(gone));
              }
            for (const auto& name : names)
              if (!w.Names.count(name)) {
                TItemIDList came = w.Folder;
                came.Append(name);
                struct stat st;
                const bool dir = LStatPath(PathToOS(SHGetPathFromIDList(came)), st) && S_ISDIR(st.st_mode);
                Emit(out, dir ? SHCNE_MKDIR : SHCNE_CREATE, std::move(came));
              }
            w.Names = std::move(names);
            Emit(out, SHCNE_UPDATEDIR, w.Folder);
          }
          for (auto& r : Folders) r.Moved = true;
          continue;
        }
        TRegistered* registered = RegisteredOf(e.Wd);
        if (e.Mask & IN_UNMOUNT) {
          // Its volume went (unmounted): the folder can no longer be reached, which the look at its
          // path below tells. It is watched again when the volume comes back at the same place (its
          // path leads to the same folder, under any device).
          if (registered) {
            registered->Wd = -1;
            AwaitWatch(*registered, now);
          }
          continue;
        }
        if (e.Mask & IN_IGNORED) {
          if (registered) registered->Wd = -1;
          Watches.erase(e.Wd);
          continue;
        }
        auto it = Watches.find(e.Wd);
        if (it == Watches.end()) continue;
        TWatch& w = it->second;
        if (e.Mask & (IN_MOVE_SELF | IN_DELETE_SELF)) {
          // Only a registered folder itself speaks for itself: the moves and removals of folders
          // below it are told by their parents.
          if (!registered) continue;
          if (e.Mask & IN_DELETE_SELF) {
            registered->Gone = true;
            registered->Told = ENOENT;
            Emit(out, SHCNE_RMDIR, registered->Folder);
          } else if (registered->Lost || (!LeadsTo(PathOf(*registered), *registered) && !Relocate(*registered, out))) {
            registered->Moved = true;  // not found (now): after this batch
          }
          continue;
        }
        if (registered && registered->Lost) registered->Moved = true;  // a sign of life: look for it again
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
    for (auto& r : Folders) FollowRegisteredFolder(r, now, out);
    RetryWatches(now, out);
    if (MountFd >= 0) {
      pollfd p{MountFd, POLLPRI, 0};
      if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLERR | POLLPRI))) {
        char scratch[4096];
        ::lseek(MountFd, 0, SEEK_SET);
        while (::read(MountFd, scratch, sizeof scratch) > 0) {
        }
        auto mounts = ReadMounts();
        for (auto& c : MountChanges(Mounts, mounts)) Emit(out, c.Event, std::move(c.Item));
        Mounts = std::move(mounts);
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
  // A place is compared by what is mounted there: another volume at the same path (swapped between
  // two looks, mounted over it, or the upper of two unmounted) is the drive there removed and
  // another added.
  auto has = [](const std::vector<TMountPoint>& list, const TMountPoint& mount) {
    return std::any_of(list.begin(), list.end(), [&](const TMountPoint& m) {
      return m.Path == mount.Path && m.MountId == mount.MountId && m.DeviceNumber == mount.DeviceNumber;
    });
  };
  for (const auto& m : before)
    if (!has(after, m)) out.push_back({SHCNE_DRIVEREMOVED, TItemIDList({ComputerId, m.Path})});
  for (const auto& m : after)
    if (!has(before, m)) out.push_back({SHCNE_DRIVEADD, TItemIDList({ComputerId, m.Path})});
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
    if (e.pidl) reg->Register(*e.pidl, e.fRecursive);
  if (events & (SHCNE_DRIVEADD | SHCNE_DRIVEREMOVED)) {
    reg->MountFd = ::open("/proc/self/mounts", O_RDONLY | O_CLOEXEC);
    reg->Mounts = ReadMounts();
  }
  if (reg->Folders.empty() && reg->MountFd < 0) return 0;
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
