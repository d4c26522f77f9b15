/*
 * Mounts small tmpfs file systems for tests, watches the mount table and fills a file system up.
 * TScopedTmpfs mounts in the caller's own namespace and unmounts in its destructor, whereas
 * InChildWithTmpfs forks, calls OwnMountNamespace in the child and mounts there, so that mount
 * needs no unmounting. Failures are reported through results, not exceptions.
 */
#include "tests/support/Tmpfs.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace testsupport {

TScopedTmpfs::TScopedTmpfs(std::string path, const std::string& options, bool readOnly) : FPath(std::move(path)) {
  ::mkdir(FPath.c_str(), 0755);
  if (::mount("tmpfs", FPath.c_str(), "tmpfs", readOnly ? MS_RDONLY : 0, options.c_str()) == 0)
    FMounted = true;
  else
    FWhy = "cannot mount a tmpfs on " + FPath + ": " + std::strerror(errno) + " (the test needs root)";
}

TScopedTmpfs::~TScopedTmpfs() {
  // MNT_DETACH takes the mount out of the tree even while a file on it is open, where a plain
  // unmount would fail as busy.
  if (FMounted) ::umount2(FPath.c_str(), MNT_DETACH);
}

bool TScopedTmpfs::RemountReadOnly() {
  return FMounted && ::mount("tmpfs", FPath.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

bool OwnMountNamespace() {
  // A new namespace copies the mounts with their propagation, so without making them private,
  // mounts under a shared one would spread back to the other processes.
  return ::unshare(CLONE_NEWNS) == 0 && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

int InChildWithTmpfs(const std::string& dir, const std::string& options, const std::function<int()>& body) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (!OwnMountNamespace()) ::_exit(101);
    if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0) ::_exit(103);
    int r = 100;
    try {
      r = body();
    } catch (...) {
    }
    std::fflush(nullptr);
    ::_exit(r > 100 ? 100 : r);
  }
  int status = 0;
  // The pid is tested first because waitpid(-1) would wait for any child.
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TMountTableWatch::TMountTableWatch() : FFd(::open("/proc/self/mounts", O_RDONLY | O_CLOEXEC)) {}

TMountTableWatch::~TMountTableWatch() {
  if (FFd >= 0) ::close(FFd);
}

bool TMountTableWatch::Changed() {
  // The kernel marks the table's file (POLLPRI, POLLERR) once after any change since it was opened
  // or last polled; poll answers 0 where there was none.
  pollfd p{FFd, POLLPRI, 0};
  // The zero timeout makes this a check without waiting, and a failing poll (-1) counts as a
  // change too.
  return FFd < 0 || ::poll(&p, 1, 0) != 0;
}

bool FillFileSystem(const std::string& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // Whole blocks first, then single bytes for what is left of the last one.
  static const char block[4096] = {};
  while (::write(fd, block, sizeof block) > 0) {
  }
  while (::write(fd, block, 1) > 0) {
  }
  ::close(fd);
  return true;
}

}  // namespace testsupport
