// Small file systems of a test's own: a tmpfs mounted for the life of an object, a tmpfs in a child
// process's own mount namespace, and a file system filled to its last byte. Mounting needs root.
#pragma once

#include <functional>
#include <string>

namespace testsupport {

// A small tmpfs mounted on a new folder `path` (inside a temporary folder) for the life of the
// object: a file system other than the one that holds the home. Without the right to mount, Ok() is
// false and Why() tells the reason, for a test to skip with.
class TScopedTmpfs {
public:
  // `options` as mount(8) takes them, e.g. "size=1m,mode=0755".
  explicit TScopedTmpfs(std::string path, const std::string& options = "size=1m,mode=0755", bool readOnly = false);
  ~TScopedTmpfs();
  TScopedTmpfs(const TScopedTmpfs&) = delete;
  TScopedTmpfs& operator=(const TScopedTmpfs&) = delete;

  // Mounts it again read-only (its files stay).
  bool RemountReadOnly();

  bool Ok() const { return FMounted; }
  const std::string& Why() const { return FWhy; }
  const std::string& Path() const { return FPath; }

private:
  std::string FPath;
  bool FMounted = false;
  std::string FWhy;
};

// Gives this process a mount namespace of its own, whose mounts no other process sees and which go
// with it. False when it cannot.
bool OwnMountNamespace();

// Runs `body` in a child process that has a mount namespace of its own with a tmpfs (`options` as
// mount(8) takes them) on the folder `dir`; the tmpfs goes with the child, whatever happens. Answers
// what `body` answered (at most 100; 100 when it threw), 101 when the child got no mount namespace
// of its own, 103 when the tmpfs could not be mounted, -1 when the child did not exit.
int InChildWithTmpfs(const std::string& dir, const std::string& options, const std::function<int()>& body);

// Tells whether this process's mount table changed since the object was made (or since the last
// Changed()), as the kernel tells a reader of /proc/self/mounts. Other programs mount and unmount
// beside a test: a test that checks something against the table checks it over a stretch in which
// Changed() answered false. Answers true when it cannot tell.
class TMountTableWatch {
public:
  TMountTableWatch();
  ~TMountTableWatch();
  TMountTableWatch(const TMountTableWatch&) = delete;
  TMountTableWatch& operator=(const TMountTableWatch&) = delete;
  bool Changed();

private:
  int FFd = -1;
};

// Writes the file `file` until the file system that holds it has not a byte left. False when the
// file cannot be made.
bool FillFileSystem(const std::string& file);

}  // namespace testsupport
