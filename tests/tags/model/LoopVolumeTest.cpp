// The volumes the write-back tests unplug and plug in again (TLoopVolume): they come back under
// another device number whatever other programs do with tmpfs mounts meanwhile, and leave no mount
// or loop device behind, even when the test that made them is killed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TestSupport.hpp"
#include "tests/tags/model/LoopVolume.hpp"

namespace loopvolumetest {

using testsupport::Quote;
using testsupport::TempDir;
using testsupport::TLoopVolume;

dev_t DeviceOf(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 ? st.st_dev : 0;
}

// Mount points (as /proc/self/mountinfo names them) at or under `folder`.
std::vector<std::string> MountsUnder(const std::string& folder, const char* mountinfo = "/proc/self/mountinfo") {
  std::vector<std::string> found;
  std::ifstream in(mountinfo);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, numbers, root, point;
    fields >> id >> parent >> numbers >> root >> point;
    if (point.rfind(folder, 0) == 0) found.push_back(point);
  }
  return found;
}

// Loop devices whose backing file lies in `folder`.
std::vector<std::string> LoopDevicesOn(const std::string& folder) {
  std::vector<std::string> found;
  for (int i = 0; i < 1024; ++i) {
    std::ifstream in("/sys/block/loop" + std::to_string(i) + "/loop/backing_file");
    std::string file;
    if (in && std::getline(in, file) && file.rfind(folder, 0) == 0) found.push_back("/dev/loop" + std::to_string(i));
  }
  return found;
}

// The loop devices on `folder` that are still there once the kernel had its time to let them go: a
// device that lets itself go when nothing holds it any more (and one of a namespace that ended) is
// detached by the kernel afterwards, in a work of its own, not by the unmount or exit itself. Looks
// again until none is left, for up to 20 s.
std::vector<std::string> LoopDevicesLeftOn(const std::string& folder) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::vector<std::string> left = LoopDevicesOn(folder);
  while (!left.empty() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    left = LoopDevicesOn(folder);
  }
  return left;
}

// Takes away whatever a killed test left under `folder`, so that this test leaves nothing itself.
void SweepUp(const std::string& folder) {
  std::vector<std::string> mounts = MountsUnder(folder);
  for (auto it = mounts.rbegin(); it != mounts.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
  for (const std::string& device : LoopDevicesOn(folder)) testsupport::Run("losetup -d " + Quote(device), nullptr, true);
}

// Another program of the machine, hostile: it holds tmpfs mounts of its own (in a mount namespace of
// its own, so they go with it) and watches the test's mount table. Each time the volume mounted on
// `volume` goes or another tmpfs is mounted under `watched`, it fills every free device number below
// the one the volume's files had with tmpfs mounts until that one is free, then lets exactly one of
// its own below it go: a btrfs mounted next takes that one for itself and the old number for its files. Device numbers of
// unnamed file systems are one pool for the whole machine.
class TNumberPool {
public:
  TNumberPool(const std::string& own, const std::string& watched, const std::string& volume, int count) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    const std::string proc = "/proc/" + std::to_string(::getpid());
    std::fflush(nullptr);
    FPid = ::fork();
    if (FPid == 0) {
      ::close(ready[0]);
      const int watch = ::open((proc + "/mountinfo").c_str(), O_RDONLY | O_CLOEXEC);
      if (watch < 0 || ::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        ::_exit(1);
      std::vector<std::string> held;
      int made = 0;
      const auto take = [&]() -> dev_t {
        const std::string point = own + "/" + std::to_string(made++);
        ::mkdir(point.c_str(), 0755);
        if (::mount("tmpfs", point.c_str(), "tmpfs", 0, "size=4k") != 0) return 0;
        held.push_back(point);
        return DeviceOf(point);
      };
      for (int i = 0; i < count; ++i) take();
      const char one = 'r';
      if (::write(ready[1], &one, 1) != 1) ::_exit(1);
      dev_t old = 0;
      size_t tmpfsSeen = 0;
      bool mountedSeen = false;
      for (;;) {
        pollfd p{watch, POLLPRI, -1};
        if (::poll(&p, 1, -1) < 0) continue;
        size_t tmpfsNow = 0;
        bool mountedNow = false;
        {
          std::ifstream in(proc + "/mountinfo");
          std::string line;
          while (std::getline(in, line)) {
            if (line.find(" " + volume + " ") != std::string::npos) mountedNow = true;
            if (line.find(" " + watched) != std::string::npos && line.find(" - tmpfs ") != std::string::npos) ++tmpfsNow;
          }
        }
        if (mountedNow && !old) old = DeviceOf(proc + "/root" + volume);
        const bool act = old && ((mountedSeen && !mountedNow) || tmpfsNow > tmpfsSeen);
        mountedSeen = mountedNow;
        tmpfsSeen = tmpfsNow;
        if (!act) continue;
        // Every free number below the old one taken, until the old one itself comes (the kernel lets
        // it go a moment after the mount left the table); that one left free.
        bool reached = false;
        for (int i = 0; i < 100000 && !reached; ++i) {
          const dev_t got = take();
          if (got == 0) break;
          if (got >= old) {
            reached = got == old;
            ::umount2(held.back().c_str(), 0);
            held.pop_back();
          }
        }
        if (reached && !held.empty()) {
          ::umount2(held.back().c_str(), 0);
          held.pop_back();
        }
      }
    }
    ::close(ready[1]);
    char one = 0;
    FReady = FPid > 0 && ::read(ready[0], &one, 1) == 1;
    ::close(ready[0]);
  }
  ~TNumberPool() {
    if (FPid > 0) {
      ::kill(FPid, SIGKILL);
      ::waitpid(FPid, nullptr, 0);
    }
  }
  bool Ready() const { return FReady; }

private:
  pid_t FPid = -1;
  bool FReady = false;
};

TEST(LoopVolumeRenumber, BtrfsComesBackUnderAnotherNumberWhileAnotherProgramLetsNumbersGo) {
  if (::geteuid() != 0) GTEST_SKIP() << "loop devices need the superuser";
  TempDir dir;
  ::mkdir(dir.File("pool").c_str(), 0755);
  {
    const TNumberPool pool(dir.File("pool"), dir.Path(), dir.File("volume"), 16);
    ASSERT_TRUE(pool.Ready()) << "the other program could not hold its tmpfs mounts";
    TLoopVolume volume(dir, "btrfs");
    if (!volume.Mounted()) GTEST_SKIP() << volume.Why();
    testsupport::WriteFile(volume.Path() + "/f", std::string("x"));
    const dev_t was = DeviceOf(volume.Path() + "/f");
    EXPECT_TRUE(volume.Renumber()) << volume.Why();
    EXPECT_NE(DeviceOf(volume.Path() + "/f"), was) << "the volume came back under its device number";
  }
  EXPECT_EQ(MountsUnder(dir.Path()), std::vector<std::string>{}) << "left mounted";
  EXPECT_EQ(LoopDevicesLeftOn(dir.Path()), std::vector<std::string>{}) << "loop devices left";
  SweepUp(dir.Path());
}

// Another program that enters a mount namespace of its own while the volume is mounted (as the
// tests that mount a tmpfs in a child do, and as services and containers do): a copy of the mounts
// it saw would keep the old mount of the volume alive after the test's unmount. It is started
// before the volume and makes its namespace from the machine's mounts, as a program not started by
// the test does; Enter() has it make its namespace.
class TOwnNamespace {
public:
  TOwnNamespace() {
    if (::pipe(FReadyPipe) != 0 || ::pipe(FGo) != 0 || ::pipe(FHold) != 0) return;
    std::fflush(nullptr);
    FPid = ::fork();
    if (FPid == 0) {
      ::close(FReadyPipe[0]);
      ::close(FGo[1]);
      ::close(FHold[1]);
      char go = 0;
      if (::read(FGo[0], &go, 1) != 1) ::_exit(0);
      // From the mounts of the machine, not the test's (an earlier test of the process made those).
      const int start = TLoopVolume::StartNamespace();
      if (start >= 0 && ::setns(start, CLONE_NEWNS) != 0) ::_exit(1);
      if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(1);
      const char one = 'r';
      if (::write(FReadyPipe[1], &one, 1) != 1) ::_exit(1);
      char end = 0;
      while (::read(FHold[0], &end, 1) < 0) {
      }
      ::_exit(0);
    }
    ::close(FReadyPipe[1]);
    ::close(FGo[0]);
    ::close(FHold[0]);
  }
  TOwnNamespace(const TOwnNamespace&) = delete;
  TOwnNamespace& operator=(const TOwnNamespace&) = delete;
  ~TOwnNamespace() {
    if (FPid > 0) {
      ::close(FGo[1]);
      ::close(FHold[1]);
      ::waitpid(FPid, nullptr, 0);
    }
    ::close(FReadyPipe[0]);
  }
  // Makes the namespace; answers whether it was made.
  bool Enter() {
    const char go = 'g';
    char one = 0;
    return FPid > 0 && ::write(FGo[1], &go, 1) == 1 && ::read(FReadyPipe[0], &one, 1) == 1;
  }

private:
  pid_t FPid = -1;
  int FReadyPipe[2] = {-1, -1};
  int FGo[2] = {-1, -1};
  int FHold[2] = {-1, -1};
};

class LoopVolumeBesideANamespace : public ::testing::TestWithParam<const char*> {};

TEST_P(LoopVolumeBesideANamespace, ComesBackUnderAnotherNumberAndLeavesNoLoopDevice) {
  if (::geteuid() != 0) GTEST_SKIP() << "loop devices need the superuser";
  TempDir dir;
  std::vector<std::string> devicesLeft;
  {
    TOwnNamespace other;
    {
      TLoopVolume volume(dir, GetParam());
      if (!volume.Mounted()) GTEST_SKIP() << volume.Why();
      testsupport::WriteFile(volume.Path() + "/f", std::string("x"));
      const dev_t was = DeviceOf(volume.Path() + "/f");
      ASSERT_TRUE(other.Enter()) << "the other program could not enter a mount namespace of its own";
      EXPECT_TRUE(volume.Renumber()) << volume.Why();
      EXPECT_NE(DeviceOf(volume.Path() + "/f"), was) << "the volume came back under its device number";
    }
    // The test is over; the other program goes on.
    devicesLeft = LoopDevicesLeftOn(dir.Path());
  }
  SweepUp(dir.Path());
  EXPECT_EQ(devicesLeft, std::vector<std::string>{}) << "loop devices left while the other program runs";
}

INSTANTIATE_TEST_SUITE_P(FileSystems, LoopVolumeBesideANamespace, ::testing::Values("ext4", "xfs", "btrfs"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// What was written to the volume before it was unplugged is on it when it comes back, though another
// program entered a mount namespace of its own meanwhile.
TEST_P(LoopVolumeBesideANamespace, ComesBackWithWhatWasWrittenBefore) {
  if (::geteuid() != 0) GTEST_SKIP() << "loop devices need the superuser";
  TempDir dir;
  {
    TOwnNamespace other;
    TLoopVolume volume(dir, GetParam());
    if (!volume.Mounted()) GTEST_SKIP() << volume.Why();
    const std::string file = volume.Path() + "/f";
    testsupport::WriteFile(file, std::string(300000, 'a'));
    ASSERT_TRUE(other.Enter()) << "the other program could not enter a mount namespace of its own";
    testsupport::WriteFile(file, std::string(300000, 'b'));
    ASSERT_TRUE(volume.Renumber()) << volume.Why();
    ASSERT_TRUE(testsupport::FileExistsOS(file)) << "the volume came back without the file written before";
    const testsupport::Bytes back = testsupport::ReadFile(file);
    EXPECT_TRUE(back == testsupport::Bytes(300000, 'b'))
        << "the volume came back without what was written before: " << back.size() << " bytes";
  }
  SweepUp(dir.Path());
}

// Another program has a file of the volume open (a player, an indexer) while the test unplugs it:
// the unmount is refused. The volume either comes back as a whole under another number or the test
// says so; when it is gone, nothing of it stays mounted.
class LoopVolumeWithAFileOpen : public ::testing::TestWithParam<const char*> {};

TEST_P(LoopVolumeWithAFileOpen, ComesBackOrSaysWhyAndLeavesNothingMounted) {
  if (::geteuid() != 0) GTEST_SKIP() << "loop devices need the superuser";
  TempDir dir;
  std::vector<std::string> mountsLeft, devicesLeft;
  {
    TLoopVolume volume(dir, GetParam());
    if (!volume.Mounted()) GTEST_SKIP() << volume.Why();
    const std::string file = volume.Path() + "/f";
    testsupport::WriteFile(file, std::string("x"));
    const dev_t was = DeviceOf(file);
    int hold[2];
    ASSERT_EQ(::pipe(hold), 0);
    std::fflush(nullptr);
    const pid_t player = ::fork();
    if (player == 0) {
      ::close(hold[1]);
      const int fd = ::open(file.c_str(), O_RDONLY);
      char end = 0;
      while (::read(hold[0], &end, 1) < 0) {
      }
      ::_exit(fd >= 0 ? 0 : 1);
    }
    ::close(hold[0]);
    // The player has the file open once /proc shows it.
    bool open = false;
    while (!open) {
      for (int fd = 0; fd < 64 && !open; ++fd) {
        char link[256] = {};
        const std::string at = "/proc/" + std::to_string(player) + "/fd/" + std::to_string(fd);
        open = ::readlink(at.c_str(), link, sizeof link - 1) > 0 && file == link;
      }
    }
    const bool back = volume.Renumber();
    const std::string why = volume.Why();
    ::close(hold[1]);
    ::waitpid(player, nullptr, 0);
    if (back) {
      EXPECT_NE(DeviceOf(file), was) << "the volume came back under its device number";
      EXPECT_EQ(MountsUnder(volume.Path()).size(), 1u) << "the volume is mounted over its old mount";
    } else {
      EXPECT_NE(why.find("busy"), std::string::npos) << "the test does not say why: " << why;
    }
  }
  mountsLeft = MountsUnder(dir.Path());
  devicesLeft = LoopDevicesLeftOn(dir.Path());
  SweepUp(dir.Path());
  EXPECT_EQ(mountsLeft, std::vector<std::string>{}) << "left mounted";
  EXPECT_EQ(devicesLeft, std::vector<std::string>{}) << "loop devices left";
}

INSTANTIATE_TEST_SUITE_P(FileSystems, LoopVolumeWithAFileOpen, ::testing::Values("ext4", "xfs", "btrfs"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// A test killed while its volume is mounted (a time-out of the test runner, a developer's kill):
// the kernel takes its mounts and loop devices back, as it does a process's files.
class LoopVolumeKilled : public ::testing::TestWithParam<const char*> {};

TEST_P(LoopVolumeKilled, LeavesNoMountOrLoopDevice) {
  if (::geteuid() != 0) GTEST_SKIP() << "loop devices need the superuser";
  TempDir dir;
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    TLoopVolume volume(dir, GetParam());
    if (!volume.Mounted()) ::_exit(2);
    if (!volume.Renumber()) ::_exit(3);
    ::kill(::getpid(), SIGKILL);
    ::_exit(4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 2) GTEST_SKIP() << "cannot make " << GetParam() << " here";
  ASSERT_TRUE(WIFSIGNALED(status)) << "the child did not get to its kill: " << status;
  const std::vector<std::string> mounts = MountsUnder(dir.Path()), devices = LoopDevicesLeftOn(dir.Path());
  SweepUp(dir.Path());
  EXPECT_EQ(mounts, std::vector<std::string>{}) << "left mounted after the kill";
  EXPECT_EQ(devices, std::vector<std::string>{}) << "loop devices left after the kill";
}

INSTANTIATE_TEST_SUITE_P(FileSystems, LoopVolumeKilled, ::testing::Values("ext4", "xfs", "btrfs"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace loopvolumetest
