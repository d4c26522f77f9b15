// A file system in an image file, attached to a loop device and mounted for as long as it lives: the
// volumes the write-back tests unplug and plug in again.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/support/TestSupport.hpp"

namespace testsupport {

// A file system of `type` in an image file on a loop device, mounted for as long as it lives.
// Renumber() mounts it again so that its files report another device number; CloneBeside() mounts a
// copy of its image beside it.
class TLoopVolume {
public:
  TLoopVolume(const TempDir& dir, const std::string& type, const std::string& mkfsOptions = "")
      : FDir(dir), FImage(dir.File(type + ".img")), FMount(dir.File("volume")) {
    ::mkdir(FMount.c_str(), 0755);
    if (::geteuid() != 0) {
      FWhy = "loop devices need the superuser";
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
    Detach(FMount, FDevice, FMounted);
    Detach(FCloneMount, FCloneDevice, FCloneMounted);
    for (const std::string& spare : FSpares) Run("losetup -d " + Quote(spare), nullptr, true);
    for (const std::string& filler : FFillerMounts) Run("umount " + Quote(filler), nullptr, true);
  }
  TLoopVolume(const TLoopVolume&) = delete;
  TLoopVolume& operator=(const TLoopVolume&) = delete;

  bool Mounted() const { return FMounted; }
  const std::string& Why() const { return FWhy; }
  const std::string& Path() const { return FMount; }
  const std::string& ClonePath() const { return FCloneMount; }

  // Unmounts it and mounts it again so that its files report another device number, as a disk
  // plugged in again does. Its loop device is held by a filler image meanwhile. A file system
  // without a block device of its own (btrfs) reports numbers it is given at each mount, and
  // both loop devices and those numbers are shared with every other program of the machine:
  // whatever number comes back is held by a tmpfs, and the volume mounted again.
  bool Renumber() {
    const std::string was = FDevice;
    const dev_t wasNumber = NumberOfMount();
    Detach(FMount, FDevice, FMounted);
    HoldLoopDevice(was);
    for (int attempt = 0; attempt < 8; ++attempt) {
      if (!Attach(FImage, FMount, FDevice, FMounted)) return false;
      const std::string device = FDevice;
      const dev_t number = NumberOfMount();
      if (device != was && number != wasNumber) return true;
      Detach(FMount, FDevice, FMounted);
      if (device == was) HoldLoopDevice(was);
      if (number == wasNumber && !HoldNumber()) return false;
    }
    FWhy = "the volume came back under its device number 8 times";
    return false;
  }

  // A byte-for-byte copy of the volume as it is now (unmounted meanwhile), mounted beside it.
  bool CloneBeside() {
    Detach(FMount, FDevice, FMounted);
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

private:
  dev_t NumberOfMount() const {
    struct stat st{};
    return ::stat(FMount.c_str(), &st) == 0 ? st.st_dev : 0;
  }
  void HoldLoopDevice(const std::string& device) {
    const std::string filler = FDir.File("filler" + std::to_string(FSpares.size()) + ".img");
    Run("truncate -s 1M " + Quote(filler), nullptr, true);
    if (Run("losetup " + Quote(device) + " " + Quote(filler), nullptr, true) == 0) FSpares.push_back(device);
  }
  // Mounts a tmpfs, which takes the lowest device number free, the one just let go among them.
  bool HoldNumber() {
    const std::string mount = FDir.File("number" + std::to_string(FFillerMounts.size()));
    ::mkdir(mount.c_str(), 0755);
    std::string out;
    if (Run("mount -t tmpfs none " + Quote(mount), &out, true) != 0) {
      FWhy = "cannot mount a tmpfs here: " + out;
      return false;
    }
    FFillerMounts.push_back(mount);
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
    mounted = true;
    return true;
  }
  static void Detach(const std::string& mount, std::string& device, bool& mounted) {
    if (mounted) Run("umount " + Quote(mount), nullptr, true);
    if (!device.empty()) Run("losetup -d " + Quote(device), nullptr, true);
    mounted = false;
    device.clear();
  }

  const TempDir& FDir;
  std::string FImage, FMount, FCloneMount, FWhy, FDevice, FCloneDevice;
  std::vector<std::string> FSpares;        // loop devices held so that the volume gets another one
  std::vector<std::string> FFillerMounts;  // tmpfs mounts holding device numbers the volume had
  bool FMounted = false, FCloneMounted = false;
};

}  // namespace testsupport
