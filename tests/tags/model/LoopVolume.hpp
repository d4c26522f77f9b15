// A file system in an image file, attached to a loop device and mounted for as long as it lives: the
// volumes the write-back tests unplug and plug in again.
#pragma once

#include <fcntl.h>
#include <linux/loop.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/TestSupport.hpp"

namespace testsupport {

// A file system of `type` in an image file on a loop device, mounted for as long as it lives.
// Renumber() mounts it again so that its files report another device number; CloneBeside() mounts a
// copy of its image beside it.
//
// Its mounts stand in a mount namespace of the test's process (entered with the first volume): a
// program that makes a namespace of its own meanwhile (another test) copies no mount of it, which
// would keep the file system alive after our unmount, and whatever ends the test's process ends its
// mounts. Its loop devices detach themselves once nothing holds them.
class TLoopVolume {
public:
  TLoopVolume(const TempDir& dir, const std::string& type, const std::string& mkfsOptions = "")
      : FDir(dir), FImage(dir.File(type + ".img")), FMount(dir.File("volume")) {
    ::mkdir(FMount.c_str(), 0755);
    if (::geteuid() != 0) {
      FWhy = "loop devices need the superuser";
      return;
    }
    if (!OwnMountNamespace()) {
      FWhy = std::string("cannot make a mount namespace of our own: ") + std::strerror(errno);
      return;
    }
    const std::string make =
        type == "ext4" ? "mke2fs -q -F -t ext4 " + mkfsOptions + " " : "mkfs." + type + " -q -f ";
    std::string out;
    if (Run("truncate -s 320M " + Quote(FImage) + " && " + make + Quote(FImage), &out, true) != 0) {
      FWhy = "cannot make " + type + " here: " + out;
      return;
    }
    Attach(FImage, FMount, FDevice, FMounted);
  }
  ~TLoopVolume() {
    for (const std::string* mount : {&FMount, &FCloneMount})
      if (!mount->empty() && !Unmount(*mount)) ::umount2(mount->c_str(), MNT_DETACH);
    for (int spare : FSpares) ::close(spare);
    for (const std::string& filler : FFillerMounts) ::umount2(filler.c_str(), MNT_DETACH);
  }
  TLoopVolume(const TLoopVolume&) = delete;
  TLoopVolume& operator=(const TLoopVolume&) = delete;

  bool Mounted() const { return FMounted; }
  const std::string& Why() const { return FWhy; }
  const std::string& Path() const { return FMount; }
  const std::string& ClonePath() const { return FCloneMount; }

  // Unmounts it and mounts it again so that its files report another device number, as a disk
  // plugged in again does. Its loop device is held by a filler image meanwhile. A file system
  // without a block device of its own (btrfs) reports a number it is given at each mount, the
  // lowest free one: the old number is held by a tmpfs first. Loop devices and those numbers are
  // shared with every other program of the machine, so a number that still comes back is tried
  // again.
  bool Renumber() {
    const std::string was = FDevice;
    const dev_t wasNumber = NumberOfMount();
    if (!Unmount(FMount)) return false;
    FMounted = false;
    FDevice.clear();
    HoldLoopDevice(was);
    for (int attempt = 0; attempt < 8; ++attempt) {
      if (::major(wasNumber) == 0 && !HoldNumber(wasNumber)) return false;
      if (!Attach(FImage, FMount, FDevice, FMounted)) return false;
      const std::string device = FDevice;
      const dev_t number = NumberOfMount();
      if (device != was && number != wasNumber) return true;
      if (!Unmount(FMount)) return false;
      FMounted = false;
      FDevice.clear();
      if (device == was) HoldLoopDevice(was);
    }
    FWhy = "the volume came back under its device number 8 times";
    return false;
  }

  // A byte-for-byte copy of the volume as it is now (unmounted meanwhile), mounted beside it.
  bool CloneBeside() {
    if (!Unmount(FMount)) return false;
    FMounted = false;
    FDevice.clear();
    const std::string image = FDir.File("clone.img");
    FCloneMount = FDir.File("clone");
    ::mkdir(FCloneMount.c_str(), 0755);
    std::string out;
    if (Run("cp --sparse=always " + Quote(FImage) + " " + Quote(image), &out, true) != 0) {
      FWhy = out;
      return false;
    }
    return Attach(FImage, FMount, FDevice, FMounted) && Attach(image, FCloneMount, FCloneDevice, FCloneMounted);
  }

  // Puts the test's process in a mount namespace of its own (once): what it mounts from then on is
  // its own, and no other program's mount or unmount shows in its mount table.
  static bool OwnMountNamespace() {
    static const bool entered = [] {
      const int start = ::open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC);
      if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        if (start >= 0) ::close(start);
        return false;
      }
      StartNamespace() = start;
      return true;
    }();
    return entered;
  }
  // The mount namespace the test's process started in (open) once it entered one of its own, else -1:
  // a program the test stands in for that the test did not start (another test's program, a service)
  // joins it, and sees none of the test's mounts, whatever test of the process made the first volume.
  static int& StartNamespace() {
    static int start = -1;
    return start;
  }

private:
  dev_t NumberOfMount() const {
    struct stat st{};
    return ::stat(FMount.c_str(), &st) == 0 ? st.st_dev : 0;
  }
  // Has the loop device detach itself once the last one holding it lets go; answers a descriptor
  // that holds it (-1 when it cannot be opened).
  static int HoldUntilLetGo(const std::string& device) {
    const int fd = ::open(device.c_str(), O_RDONLY | O_CLOEXEC);
    loop_info64 info{};
    if (fd >= 0 && ::ioctl(fd, LOOP_GET_STATUS64, &info) == 0) {
      info.lo_flags |= LO_FLAGS_AUTOCLEAR;
      ::ioctl(fd, LOOP_SET_STATUS64, &info);
    }
    return fd;
  }
  // Gives `device` to a filler image, held for as long as the volume lives.
  void HoldLoopDevice(const std::string& device) {
    const std::string filler = FDir.File("filler" + std::to_string(FSpares.size()) + ".img");
    Run("truncate -s 1M " + Quote(filler), nullptr, true);
    if (Run("losetup " + Quote(device) + " " + Quote(filler), nullptr, true) != 0) return;
    const int fd = HoldUntilLetGo(device);
    if (fd >= 0) FSpares.push_back(fd);
  }
  // Mounts tmpfs file systems, each of which takes the lowest device number free, until one holds
  // `number` or takes one above it (another program holds `number`).
  bool HoldNumber(dev_t number) {
    for (int tries = 0; tries < 256; ++tries) {
      const std::string mount = FDir.File("number" + std::to_string(FFillerMounts.size()));
      ::mkdir(mount.c_str(), 0755);
      if (::mount("none", mount.c_str(), "tmpfs", 0, "size=4k") != 0) {
        FWhy = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
        return false;
      }
      FFillerMounts.push_back(mount);
      struct stat st{};
      if (::stat(mount.c_str(), &st) != 0 || st.st_dev == number || ::minor(st.st_dev) > ::minor(number)) return true;
    }
    return true;
  }
  bool Attach(const std::string& image, const std::string& mount, std::string& device, bool& mounted) {
    std::string out;
    if (Run("losetup -f --show " + Quote(image), &out, true) != 0) {
      FWhy = "cannot attach a loop device here: " + out;
      return false;
    }
    device = out.substr(0, out.find('\n'));
    if (Run("mount " + Quote(device) + " " + Quote(mount), &out, true) != 0) {
      FWhy = "cannot mount a loop device here: " + out;
      Run("losetup -d " + Quote(device), nullptr, true);
      device.clear();
      return false;
    }
    // The mount holds the device: once it goes, so does the device.
    const int fd = HoldUntilLetGo(device);
    if (fd >= 0) ::close(fd);
    mounted = true;
    return true;
  }
  // Unmounts `mount` if it is mounted; says why when it cannot (a program holds a file of it).
  bool Unmount(const std::string& mount) {
    std::string out;
    if (!IsMountPoint(mount) || Run("umount " + Quote(mount), &out, true) == 0) return true;
    FWhy = "cannot unmount " + mount + ": " + out;
    return false;
  }
  static bool IsMountPoint(const std::string& path) {
    struct stat here{}, above{};
    return ::stat(path.c_str(), &here) == 0 && ::stat((path + "/..").c_str(), &above) == 0 &&
           (here.st_dev != above.st_dev || here.st_ino == above.st_ino);
  }

  const TempDir& FDir;
  std::string FImage, FMount, FCloneMount, FWhy, FDevice, FCloneDevice;
  std::vector<int> FSpares;                // loop devices held so that the volume gets another one
  std::vector<std::string> FFillerMounts;  // tmpfs mounts holding device numbers the volume had
  bool FMounted = false, FCloneMounted = false;
};

}  // namespace testsupport
