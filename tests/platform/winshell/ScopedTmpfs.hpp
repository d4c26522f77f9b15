// A small tmpfs of its own, mounted on a new folder inside a temporary folder for the life of the
// object: a file system other than the one that holds the home. Mounting needs root; without it,
// Ok() is false and Why() tells the reason, for a test to skip with.
#pragma once

#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace testsupport {

class TScopedTmpfs {
public:
  // `options` as mount(8) takes them, e.g. "size=1m,mode=0755" or with "ro" for a read-only one.
  explicit TScopedTmpfs(std::string path, const std::string& options = "size=1m,mode=0755", bool readOnly = false)
      : FPath(std::move(path)) {
    ::mkdir(FPath.c_str(), 0755);
    if (::mount("tmpfs", FPath.c_str(), "tmpfs", readOnly ? MS_RDONLY : 0, options.c_str()) == 0)
      FMounted = true;
    else
      FWhy = "cannot mount a tmpfs on " + FPath + ": " + std::strerror(errno) + " (the test needs root)";
  }
  ~TScopedTmpfs() {
    if (FMounted) ::umount2(FPath.c_str(), MNT_DETACH);
  }
  TScopedTmpfs(const TScopedTmpfs&) = delete;
  TScopedTmpfs& operator=(const TScopedTmpfs&) = delete;

  // Mounts it again read-only (its files stay).
  bool RemountReadOnly() {
    return FMounted && ::mount("tmpfs", FPath.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }

  bool Ok() const { return FMounted; }
  const std::string& Why() const { return FWhy; }
  const std::string& Path() const { return FPath; }

private:
  std::string FPath;
  bool FMounted = false;
  std::string FWhy;
};

}  // namespace testsupport
