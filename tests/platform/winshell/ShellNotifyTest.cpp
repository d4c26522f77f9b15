#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <optional>

#include "platform/ui/Clock.hpp"
#include "platform/winshell/ShellNotify.hpp"
#include "tests/support/Permissions.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/Tmpfs.hpp"

using namespace winshell;
using testsupport::U;

namespace {

const uint32_t kAll = SHCNE_RENAMEITEM | SHCNE_CREATE | SHCNE_DELETE | SHCNE_MKDIR | SHCNE_RMDIR | SHCNE_ATTRIBUTES |
                      SHCNE_UPDATEDIR | SHCNE_UPDATEITEM | SHCNE_RENAMEFOLDER;

std::string EventName(uint32_t e) {
  switch (e & ~SHCNE_INTERRUPT) {
    case SHCNE_RENAMEITEM: return "RENAMEITEM";
    case SHCNE_CREATE: return "CREATE";
    case SHCNE_DELETE: return "DELETE";
    case SHCNE_MKDIR: return "MKDIR";
    case SHCNE_RMDIR: return "RMDIR";
    case SHCNE_ATTRIBUTES: return "ATTRIBUTES";
    case SHCNE_UPDATEDIR: return "UPDATEDIR";
    case SHCNE_UPDATEITEM: return "UPDATEITEM";
    case SHCNE_RENAMEFOLDER: return "RENAMEFOLDER";
    default: return "?";
  }
}

// Records notifications as "EVENT name [name]" with paths relative to a base folder.
struct TRecorder {
  std::string Base;
  std::vector<std::string> Seen;
  std::string Rel(const TItemIDList* l) const {
    const std::string p = PathToOS(SHGetPathFromIDList(*l));
    return p.compare(0, Base.size() + 1, Base + "/") == 0 ? p.substr(Base.size() + 1) : p;
  }
  TShellNotifyProc Proc() {
    return [this](const TShellNotification& n) {
      EXPECT_TRUE(n.Event & SHCNE_INTERRUPT);
      std::string s = EventName(n.Event) + " " + Rel(n.Item1);
      if (n.Item2) s += " " + Rel(n.Item2);
      Seen.push_back(s);
    };
  }
};

void Write(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, text.data(), text.size()), ssize_t(text.size()));
  ::close(fd);
}

struct TCase {
  const char* Name;
  std::function<void(const std::string& dir, const std::string& outside)> Prepare;
  std::function<void(const std::string& dir, const std::string& outside)> Act;
  std::vector<std::string> Expected;
};

}  // namespace

TEST(ShellNotify, ChangeTable) {
  auto none = [](const std::string&, const std::string&) {};
  const TCase cases[] = {
      {"create a file", none, [](auto& d, auto&) { Write(d + "/new.txt", ""); },
       {"CREATE new.txt", "UPDATEITEM new.txt"}},
      {"make a folder", none, [](auto& d, auto&) { ::mkdir((d + "/sub").c_str(), 0755); }, {"MKDIR sub"}},
      {"remove a file", [](auto& d, auto&) { Write(d + "/old.txt", "x"); },
       [](auto& d, auto&) { ::unlink((d + "/old.txt").c_str()); }, {"DELETE old.txt"}},
      {"remove a folder", [](auto& d, auto&) { ::mkdir((d + "/sub").c_str(), 0755); },
       [](auto& d, auto&) { ::rmdir((d + "/sub").c_str()); }, {"RMDIR sub"}},
      {"rename a file", [](auto& d, auto&) { Write(d + "/a.txt", "x"); },
       [](auto& d, auto&) { std::rename((d + "/a.txt").c_str(), (d + "/b.txt").c_str()); }, {"RENAMEITEM a.txt b.txt"}},
      {"rename a folder", [](auto& d, auto&) { ::mkdir((d + "/f1").c_str(), 0755); },
       [](auto& d, auto&) { std::rename((d + "/f1").c_str(), (d + "/f2").c_str()); }, {"RENAMEFOLDER f1 f2"}},
      {"move out", [](auto& d, auto&) { Write(d + "/leaving.txt", "x"); },
       [](auto& d, auto& o) { std::rename((d + "/leaving.txt").c_str(), (o + "/leaving.txt").c_str()); },
       {"DELETE leaving.txt"}},
      {"move in", [](auto&, auto& o) { Write(o + "/coming.txt", "x"); },
       [](auto& d, auto& o) { std::rename((o + "/coming.txt").c_str(), (d + "/coming.txt").c_str()); },
       {"CREATE coming.txt"}},
      {"move a folder in", [](auto&, auto& o) { ::mkdir((o + "/dir").c_str(), 0755); },
       [](auto& d, auto& o) { std::rename((o + "/dir").c_str(), (d + "/dir").c_str()); }, {"MKDIR dir"}},
      {"write then close", [](auto& d, auto&) { Write(d + "/doc.txt", "x"); },
       [](auto& d, auto&) {
         const int fd = ::open((d + "/doc.txt").c_str(), O_WRONLY | O_APPEND);
         ASSERT_EQ(::write(fd, "more", 4), 4);
         ::close(fd);
       },
       {"UPDATEITEM doc.txt"}},
      {"save through a temporary file", [](auto& d, auto&) { Write(d + "/doc.txt", "old"); },
       [](auto& d, auto&) {
         Write(d + "/doc.tmp", "new");
         std::rename((d + "/doc.tmp").c_str(), (d + "/doc.txt").c_str());
       },
       {"CREATE doc.tmp", "UPDATEITEM doc.tmp", "DELETE doc.txt", "RENAMEITEM doc.tmp doc.txt"}},
      {"change attributes", [](auto& d, auto&) { Write(d + "/mode.txt", "x"); },
       [](auto& d, auto&) { ::chmod((d + "/mode.txt").c_str(), 0600); }, {"ATTRIBUTES mode.txt"}},
      {"reading changes nothing", [](auto& d, auto&) { Write(d + "/read.txt", "x"); },
       [](auto& d, auto&) { testsupport::ReadFile(d + "/read.txt"); }, {}},
  };
  for (const auto& c : cases) {
    testsupport::TempDir dir, outside;
    c.Prepare(dir.Path(), outside.Path());
    auto list = SHParsePath(U(dir.Path()));
    ASSERT_TRUE(list);
    TRecorder rec{dir.Path(), {}};
    const uint32_t handle = SHChangeNotifyRegister(rec.Proc(), SHCNRF_InterruptLevel | SHCNRF_ShellLevel, kAll,
                                                   {SHChangeNotifyEntry{&*list, false}});
    ASSERT_NE(handle, 0u) << c.Name;
    c.Act(dir.Path(), outside.Path());
    SHChangeNotifyProcess();
    EXPECT_EQ(rec.Seen, c.Expected) << c.Name;
    EXPECT_TRUE(SHChangeNotifyDeregister(handle));
  }
}

TEST(ShellNotify, NothingAfterDeregisteringAndOnlyMaskedEvents) {
  testsupport::TempDir dir;
  auto list = SHParsePath(U(dir.Path()));
  TRecorder rec{dir.Path(), {}};
  uint32_t handle = SHChangeNotifyRegister(rec.Proc(), 3, SHCNE_MKDIR, {SHChangeNotifyEntry{&*list, false}});
  Write(dir.File("file"), "x");
  ::mkdir(dir.File("sub").c_str(), 0755);
  SHChangeNotifyProcess();
  EXPECT_EQ(rec.Seen, (std::vector<std::string>{"MKDIR sub"}));
  EXPECT_TRUE(SHChangeNotifyDeregister(handle));
  EXPECT_FALSE(SHChangeNotifyDeregister(handle));
  ::mkdir(dir.File("sub2").c_str(), 0755);
  EXPECT_EQ(SHChangeNotifyProcess(), 0);
  EXPECT_EQ(rec.Seen.size(), 1u);
  // A handler that deregisters stops the rest of its batch.
  handle = SHChangeNotifyRegister([&](const TShellNotification&) { rec.Seen.push_back("x"), SHChangeNotifyDeregister(handle); },
                                  3, kAll, {SHChangeNotifyEntry{&*list, false}});
  ::rmdir(dir.File("sub").c_str());
  ::rmdir(dir.File("sub2").c_str());
  EXPECT_EQ(SHChangeNotifyProcess(), 1);
  EXPECT_EQ(SHChangeNotifyRegister(rec.Proc(), 3, 0, {SHChangeNotifyEntry{&*list, false}}), 0u);
}

TEST(ShellNotify, SubtreesWhenAsked) {
  testsupport::TempDir dir;
  ::mkdir(dir.File("a").c_str(), 0755);
  ::mkdir(dir.File("a/b").c_str(), 0755);
  auto list = SHParsePath(U(dir.Path()));
  TRecorder flat{dir.Path(), {}}, deep{dir.Path(), {}};
  const uint32_t h1 = SHChangeNotifyRegister(flat.Proc(), 3, kAll, {SHChangeNotifyEntry{&*list, false}});
  const uint32_t h2 = SHChangeNotifyRegister(deep.Proc(), 3, kAll, {SHChangeNotifyEntry{&*list, true}});
  Write(dir.File("a/b/deep.txt"), "");
  ::mkdir(dir.File("a/new").c_str(), 0755);
  SHChangeNotifyProcess();
  Write(dir.File("a/new/inner.txt"), "");  // a folder made after registering is watched too
  std::rename(dir.File("a").c_str(), dir.File("z").c_str());
  Write(dir.File("z/b/after.txt"), "");  // and watches follow a renamed folder
  SHChangeNotifyProcess();
  EXPECT_EQ(flat.Seen, (std::vector<std::string>{"RENAMEFOLDER a z"}));
  EXPECT_EQ(deep.Seen, (std::vector<std::string>{"CREATE a/b/deep.txt", "UPDATEITEM a/b/deep.txt", "MKDIR a/new",
                                                 "CREATE a/new/inner.txt", "UPDATEITEM a/new/inner.txt",
                                                 "RENAMEFOLDER a z", "CREATE z/b/after.txt", "UPDATEITEM z/b/after.txt"}));
  SHChangeNotifyDeregister(h1);
  SHChangeNotifyDeregister(h2);
}

// A watched folder that is itself renamed or moved (to another parent) is followed: the rename is
// told with its new place, and its changes after that name the new place; once removed, it is told
// removed once.
TEST(ShellNotify, AWatchedFolderRenamedOrMovedIsFollowedAndItsRemovalTold) {
  testsupport::TempDir dir;
  ::mkdir(dir.File("shown").c_str(), 0755);
  ::mkdir(dir.File("elsewhere").c_str(), 0755);
  auto list = SHParsePath(U(dir.File("shown")));
  TRecorder rec{dir.Path(), {}};
  const uint32_t handle = SHChangeNotifyRegister(rec.Proc(), 3, kAll, {SHChangeNotifyEntry{&*list, false}});
  ASSERT_NE(handle, 0u);
  Write(dir.File("shown/before.txt"), "");
  std::rename(dir.File("shown").c_str(), dir.File("renamed").c_str());
  ::mkdir(dir.File("shown").c_str(), 0755);
  Write(dir.File("shown/other.txt"), "");  // a new folder of the old name is not the watched one
  Write(dir.File("renamed/after.txt"), "");
  SHChangeNotifyProcess();
  std::rename(dir.File("renamed").c_str(), dir.File("elsewhere/moved").c_str());
  Write(dir.File("elsewhere/moved/last.txt"), "");
  SHChangeNotifyProcess();
  for (const char* name : {"before.txt", "after.txt", "last.txt"}) ::unlink(dir.File(std::string("elsewhere/moved/") + name).c_str());
  ::rmdir(dir.File("elsewhere/moved").c_str());
  SHChangeNotifyProcess();
  SHChangeNotifyProcess();
  EXPECT_EQ(rec.Seen, (std::vector<std::string>{
                          "CREATE shown/before.txt", "UPDATEITEM shown/before.txt", "RENAMEFOLDER shown renamed",
                          "CREATE renamed/after.txt", "UPDATEITEM renamed/after.txt",
                          "RENAMEFOLDER renamed elsewhere/moved", "CREATE elsewhere/moved/last.txt",
                          "UPDATEITEM elsewhere/moved/last.txt", "DELETE elsewhere/moved/before.txt",
                          "DELETE elsewhere/moved/after.txt", "DELETE elsewhere/moved/last.txt",
                          "RMDIR elsewhere/moved"}));
  SHChangeNotifyDeregister(handle);
}

TEST(ShellNotify, TheEventLoopDeliversThroughItsTimer) {
  ui::TScopedTestClock clock;
  testsupport::TempDir dir;
  auto list = SHParsePath(U(dir.Path()));
  TRecorder rec{dir.Path(), {}};
  const uint32_t handle = SHChangeNotifyRegister(rec.Proc(), 3, kAll, {SHChangeNotifyEntry{&*list, false}});
  ::mkdir(dir.File("sub").c_str(), 0755);
  clock.Advance(ChangeNotifyInterval - 1);
  EXPECT_TRUE(rec.Seen.empty());
  clock.Advance(1);
  EXPECT_EQ(rec.Seen, (std::vector<std::string>{"MKDIR sub"}));
  SHChangeNotifyDeregister(handle);
}

TEST(ShellNotify, MountTableChangesAreDriveEvents) {
  const std::vector<TMountPoint> before = {{"/", "a", "ext4"}, {"/media/usb", "b", "vfat"}};
  const std::vector<TMountPoint> after = {{"/", "a", "ext4"}, {"/media/card", "c", "exfat"}};
  const auto changes = MountChanges(before, after);
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].Event, SHCNE_DRIVEREMOVED);
  EXPECT_EQ(changes[0].Item, TItemIDList({ComputerId, "/media/usb"}));
  EXPECT_EQ(changes[1].Event, SHCNE_DRIVEADD);
  EXPECT_EQ(changes[1].Item, TItemIDList({ComputerId, "/media/card"}));
  EXPECT_TRUE(MountChanges(before, before).empty());
  // Another volume at the same place (another mount, or another file system under the same mount
  // id) is the drive there removed and another added.
  for (const TMountPoint& other : {TMountPoint{"/media/usb", "b", "vfat", 7, 0x0801},
                                   TMountPoint{"/media/usb", "b", "vfat", 8, 0x0802}}) {
    const std::vector<TMountPoint> was = {{"/", "a", "ext4"}, {"/media/usb", "b", "vfat", 8, 0x0801}};
    const std::vector<TMountPoint> is = {{"/", "a", "ext4"}, other};
    const auto swapped = MountChanges(was, is);
    ASSERT_EQ(swapped.size(), 2u);
    EXPECT_EQ(swapped[0].Event, SHCNE_DRIVEREMOVED);
    EXPECT_EQ(swapped[0].Item, TItemIDList({ComputerId, "/media/usb"}));
    EXPECT_EQ(swapped[1].Event, SHCNE_DRIVEADD);
    EXPECT_EQ(swapped[1].Item, TItemIDList({ComputerId, "/media/usb"}));
    EXPECT_TRUE(MountChanges(is, is).empty());
  }
  // A registration for drive events alone watches the mount table, and tells nothing while the
  // table holds still. Other programs mount and unmount scratch volumes meanwhile: that is checked
  // over a registration during which the table held still.
  bool heldStill = false;
  for (int attempt = 0; attempt < 50 && !heldStill; ++attempt) {
    testsupport::TMountTableWatch table;
    TRecorder rec{"", {}};
    const uint32_t handle = SHChangeNotifyRegister(rec.Proc(), 3, SHCNE_DRIVEADD | SHCNE_DRIVEREMOVED, {});
    ASSERT_NE(handle, 0u);
    SHChangeNotifyProcess();
    SHChangeNotifyDeregister(handle);
    heldStill = !table.Changed();
    if (heldStill) {
      EXPECT_EQ(rec.Seen, std::vector<std::string>{});
    }
  }
  EXPECT_TRUE(heldStill) << "the mount table never held still for a registration";
}

// The watch the test above stands clear of other programs' mounts with: it tells a mount and an unmount
// made meanwhile (in a mount namespace of its own, so that nothing else is changed).
TEST(ShellNotify, TheTestsMountTableWatchTellsAChange) {
  testsupport::TempDir dir;
  ASSERT_EQ(::mkdir(dir.File("vol").c_str(), 0755), 0);
  const int status = testsupport::InChildWithTmpfs(dir.File("vol"), "size=64k", [&] {
    testsupport::TMountTableWatch watch;
    const std::string inner = dir.File("vol/inner");
    if (::mkdir(inner.c_str(), 0755) != 0 || ::mount("tmpfs", inner.c_str(), "tmpfs", 0, "size=64k") != 0) return 90;
    if (!watch.Changed()) return 1;
    if (::umount2(inner.c_str(), MNT_DETACH) != 0) return 91;
    return watch.Changed() ? 0 : 2;
  });
  if (status == 101 || status == 103) GTEST_SKIP() << "no mount namespace or tmpfs of our own (the test needs root)";
  EXPECT_EQ(status, 0) << "1: a mount not told, 2: an unmount not told, 90/91: mount/umount failed";
}

namespace {

// What a registration told, as "EVENT name [name]" relative to `base`; for children of a test, which
// report through their exit status.
struct TPlainRecorder {
  std::string Base;
  std::vector<std::string> Seen;
  TShellNotifyProc Proc() {
    return [this](const TShellNotification& n) {
      auto rel = [this](const TItemIDList* l) {
        const std::string p = PathToOS(SHGetPathFromIDList(*l));
        return p == Base ? std::string(".") : p.compare(0, Base.size() + 1, Base + "/") == 0 ? p.substr(Base.size() + 1) : p;
      };
      std::string s = EventName(n.Event) + " " + rel(n.Item1);
      if (n.Item2) s += " " + rel(n.Item2);
      Seen.push_back(s);
    };
  }
};

// Descriptors of this process open on the file system of device `dev`.
int DescriptorsOn(dev_t dev) {
  int count = 0;
  if (DIR* fds = ::opendir("/proc/self/fd")) {
    while (dirent* e = ::readdir(fds)) {
      struct stat st;
      if (e->d_name[0] != '.' && ::fstat(std::atoi(e->d_name), &st) == 0 && st.st_dev == dev && ::dirfd(fds) != std::atoi(e->d_name))
        ++count;
    }
    ::closedir(fds);
  }
  return count;
}

struct TUnmountCase {
  const char* Name;
  bool VolumeTop;  // the registered folder is the volume's top folder (else a folder on it)
  bool Lazy;       // umount -l
  bool Busy;       // another program is in the volume meanwhile, so that it lives on detached
};
void PrintTo(const TUnmountCase& c, std::ostream* os) { *os << c.Name; }

class ShellNotifyUnmount : public ::testing::TestWithParam<TUnmountCase> {};

}  // namespace

// A watched folder of a volume (a tmpfs standing for a USB stick, in a mount namespace of the test's
// own): the registration holds nothing open on the volume, so unmounting it succeeds at the first
// try, lazily or not; once the volume is gone, an update of the folder is told once (whoever looks
// then finds that no path leads to it), and nothing more.
TEST_P(ShellNotifyUnmount, HoldsNothingOfTheVolumeAndTellsItsFolderUpdatedOnceItWent) {
  const TUnmountCase c = GetParam();
  testsupport::TempDir dir;
  const std::string vol = dir.File("vol");
  ASSERT_EQ(::mkdir(vol.c_str(), 0755), 0);
  const int status = testsupport::InChildWithTmpfs(vol, "size=64k,mode=0755", [&] {
    const std::string folder = c.VolumeTop ? vol : vol + "/shown";
    if (!c.VolumeTop && ::mkdir(folder.c_str(), 0755) != 0) return 90;
    struct stat volume;
    if (::stat(vol.c_str(), &volume) != 0) return 91;
    auto list = SHParsePath(U(folder));
    TPlainRecorder rec{dir.Path(), {}};
    const uint32_t handle = SHChangeNotifyRegister(rec.Proc(), 3, kAll, {SHChangeNotifyEntry{&*list, false}});
    if (handle == 0) return 92;
    Write(folder + "/a.txt", "a");
    SHChangeNotifyProcess();
    if (rec.Seen != std::vector<std::string>{"CREATE " + folder.substr(dir.Path().size() + 1) + "/a.txt",
                                             "UPDATEITEM " + folder.substr(dir.Path().size() + 1) + "/a.txt"})
      return 1;  // not watched
    if (DescriptorsOn(volume.st_dev) != 0) return 2;
    pid_t holder = -1;
    if (c.Busy) {
      std::fflush(nullptr);
      holder = ::fork();
      if (holder == 0) {
        if (::chdir(vol.c_str()) != 0) ::_exit(1);
        ::pause();
        ::_exit(0);
      }
      // (In the volume once its working folder is there.)
      for (int i = 0; i < 1000; ++i) {
        struct stat cwd;
        if (::stat(("/proc/" + std::to_string(holder) + "/cwd").c_str(), &cwd) == 0 && cwd.st_dev == volume.st_dev) break;
        ::usleep(1000);
      }
    }
    const int unmounted = ::umount2(vol.c_str(), c.Lazy ? MNT_DETACH : 0);
    const int error = errno;
    rec.Seen.clear();
    SHChangeNotifyProcess();
    SHChangeNotifyProcess();
    if (holder > 0) {
      ::kill(holder, SIGKILL);
      ::waitpid(holder, nullptr, 0);
    }
    SHChangeNotifyDeregister(handle);
    if (unmounted != 0) return error == EBUSY ? 3 : 4;
    const std::string name = folder.substr(dir.Path().size() + 1);
    return rec.Seen == std::vector<std::string>{"UPDATEDIR " + name} ? 0 : 5;
  });
  if (status == 101 || status == 103) GTEST_SKIP() << "no mount namespace or tmpfs of our own (the test needs root)";
  EXPECT_EQ(status, 0) << "1: the folder was not watched, 2: a descriptor held on the volume, 3: umount answered "
                          "\"target is busy\", 4: umount failed otherwise, 5: the folder's going was not told once; "
                          "90-92: the test could not be set up";
}

INSTANTIATE_TEST_SUITE_P(Ways, ShellNotifyUnmount,
                         ::testing::Values(TUnmountCase{"Umount", false, false, false},
                                           TUnmountCase{"UmountTheVolumesTopFolder", true, false, false},
                                           TUnmountCase{"UmountLazy", false, true, false},
                                           TUnmountCase{"UmountLazyTheVolumesTopFolder", true, true, false},
                                           TUnmountCase{"UmountLazyWhileAnotherProgramIsInIt", false, true, true},
                                           TUnmountCase{"UmountLazyTheVolumesTopFolderWhileAnotherProgramIsInIt", true,
                                                        true, true}),
                         [](const auto& info) { return std::string(info.param.Name); });

namespace {

struct TUnwatchableCase {
  const char* Name;
  mode_t Mode;
  bool VolumeTop;  // the folder is a volume's top folder, whose permissions the folder above is not told of
  bool Hidden = false;  // the mode is the folder above's: the folder's path cannot be followed
};
void PrintTo(const TUnwatchableCase& c, std::ostream* os) { *os << c.Name; }

class ShellNotifyUnreadableFolder : public ::testing::TestWithParam<TUnwatchableCase> {};

}  // namespace

// A folder that may not be read cannot be watched: registered all the same, it is watched as soon
// as it may be read, and an update of it is told then (what it holds, made meanwhile too, is found
// by reading it); its changes are told from then on. Where the folder above it tells of its new
// permissions, at the next read; a volume's top folder, whose folder above hears nothing of it, and a
// folder hidden by a folder above it that may not be searched (its path parsed as it is), within a
// second. The superuser is taken as any user here.
TEST_P(ShellNotifyUnreadableFolder, IsWatchedOnceItCanBeReadAndToldUpdatedThen) {
  const TUnwatchableCase c = GetParam();
  testsupport::TempDir dir;
  const std::string above = dir.File("above");
  const std::string folder = c.Hidden ? above + "/shown" : dir.File("shown");
  const std::string name = folder.substr(dir.Path().size() + 1);
  const std::string changed = c.Hidden ? above : folder;  // whose mode the case sets
  if (c.Hidden) {
    ASSERT_EQ(::mkdir(above.c_str(), 0755), 0);
  }
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  auto body = [&]() -> int {
    ui::TScopedTestClock clock;
    Write(folder + "/a.txt", "a");
    if (::chmod(changed.c_str(), c.Mode) != 0) return 90;
    TPlainRecorder rec{dir.Path(), {}};
    bool lowered = true;
    const auto asAnyUser = [&](const std::function<void()>& step) {
      testsupport::TScopedPermissionsApply scope;
      lowered = lowered && scope.Ok();
      step();
    };
    std::optional<TItemIDList> list;
    asAnyUser([&] { list = SHParsePath(U(folder)); });
    if (!list) return 1;
    uint32_t handle = 0;
    asAnyUser([&] { handle = SHChangeNotifyRegister(rec.Proc(), 3, kAll, {SHChangeNotifyEntry{&*list, false}}); });
    if (!lowered) return 91;
    if (handle == 0) return 1;  // refused
    asAnyUser([&] { clock.Advance(5000); });
    const bool quiet = rec.Seen.empty();
    Write(folder + "/made meanwhile.txt", "m");
    if (::chmod(changed.c_str(), 0755) != 0) return 92;
    asAnyUser([&] { SHChangeNotifyProcess(); });
    const std::vector<std::string> updated{"UPDATEDIR " + name};
    const bool atOnce = rec.Seen == updated;
    asAnyUser([&] { clock.Advance(1000); });
    const bool withinASecond = rec.Seen == updated;
    rec.Seen.clear();
    Write(folder + "/later.txt", "l");
    asAnyUser([&] { SHChangeNotifyProcess(); });
    const bool followed =
        rec.Seen == std::vector<std::string>{"CREATE " + name + "/later.txt", "UPDATEITEM " + name + "/later.txt"};
    SHChangeNotifyDeregister(handle);
    if (!quiet) return 2;
    if (!withinASecond) return 3;
    if (!c.VolumeTop && !c.Hidden && !atOnce) return 4;
    return followed ? 0 : 5;
  };
  int status;
  if (c.VolumeTop) {
    status = testsupport::InChildWithTmpfs(folder, "size=64k,mode=0755", body);
    if (status == 101 || status == 103) GTEST_SKIP() << "no mount namespace or tmpfs of our own (the test needs root)";
  } else {
    status = body();
  }
  ::chmod(changed.c_str(), 0755);
  EXPECT_EQ(status, 0) << "1: not registered, 2: something told while it could not be read, 3: not told updated "
                          "within a second, 4: not told at the next read, 5: its changes not told afterwards; "
                          "90-92: the test could not be set up";
}

INSTANTIATE_TEST_SUITE_P(Ways, ShellNotifyUnreadableFolder,
                         ::testing::Values(TUnwatchableCase{"NoPermission000", 0, false},
                                           TUnwatchableCase{"SearchWithoutRead300", 0300, false},
                                           TUnwatchableCase{"VolumesTopFolder000", 0, true},
                                           TUnwatchableCase{"FolderAboveUnsearchable000", 0, false, true}),
                         [](const auto& info) { return std::string(info.param.Name); });
