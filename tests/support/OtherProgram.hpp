// What another program does to a file between a load and a save: holds its lock, edits its bytes
// keeping its size and modification time, or changes nothing but its metadata. And the read errors
// a test can inject (tests/support/EioShim.c, linked into the test programs that use it).
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "tests/support/TestSupport.hpp"

extern "C" {
// From EioShim.c: reads of `path` fail with EIO from `offset` on until ArduneEioOff.
void ArduneEioFail(const char* path, long long offset);
void ArduneEioOff(void);
long long ArduneEioFailures(void);
}

namespace testsupport {

// A child process that holds the file's lock (shared or exclusive) until released or destroyed.
class THolder {
public:
  THolder(const std::string& path, bool exclusive) {
    int ready[2], release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
    std::fflush(nullptr);
    FChild = ::fork();
    if (FChild == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      const int fd = ::open(path.c_str(), O_RDONLY);
      const char ok = fd >= 0 && ::flock(fd, exclusive ? LOCK_EX : LOCK_SH) == 0 ? 1 : 0;
      if (::write(ready[1], &ok, 1) != 1) ::_exit(2);
      char c;
      while (::read(release[0], &c, 1) < 0 && errno == EINTR) {
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    FRelease = release[1];
    char ok = 0;
    FHeld = ::read(ready[0], &ok, 1) == 1 && ok == 1;
    ::close(ready[0]);
  }
  ~THolder() { Release(); }
  THolder(const THolder&) = delete;
  THolder& operator=(const THolder&) = delete;
  bool Held() const { return FHeld; }
  void Release() {
    if (FRelease >= 0) ::close(FRelease);  // the child reads end of file and lets go
    FRelease = -1;
    if (FChild > 0) ::waitpid(FChild, nullptr, 0);
    FChild = -1;
  }

private:
  pid_t FChild = -1;
  int FRelease = -1;
  bool FHeld = false;
};

// Another tagger edits the file in place: the first occurrence of `text` gets its first byte
// changed, the size stays, and the modification time is set back to what it was (as `touch -r`
// after an edit does). False when the text is not in the file.
inline bool EditKeepingSizeAndTime(const std::string& path, const std::string& text) {
  struct stat before;
  if (::stat(path.c_str(), &before) != 0) return false;
  Bytes bytes = ReadFile(path);
  const auto at = std::search(bytes.begin(), bytes.end(), text.begin(), text.end(),
                              [](uint8_t byte, char c) { return byte == uint8_t(c); });
  if (at == bytes.end()) return false;
  *at = uint8_t(*at == 'Z' ? 'Y' : 'Z');
  const int fd = ::open(path.c_str(), O_WRONLY);
  if (fd < 0) return false;
  const off_t offset = at - bytes.begin();
  const bool written = ::pwrite(fd, &*at, 1, offset) == 1;
  const timespec times[2] = {before.st_atim, before.st_mtim};
  const bool timed = ::futimens(fd, times) == 0;
  ::close(fd);
  return written && timed;
}

// Changes that leave every byte of the file as it was.
enum class TMetadataChange { Touch, ChmodSameMode, HardLink, UserAttribute };

inline const char* NameOf(TMetadataChange c) {
  switch (c) {
    case TMetadataChange::Touch: return "Touch";
    case TMetadataChange::ChmodSameMode: return "ChmodSameMode";
    case TMetadataChange::HardLink: return "HardLink";
    case TMetadataChange::UserAttribute: return "UserAttribute";
  }
  return "?";
}

// Another program changes the file's metadata only (a backup tool's link, an indexer's attribute).
// False when the file system refuses it.
inline bool ChangeMetadata(const std::string& path, TMetadataChange c) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  switch (c) {
    case TMetadataChange::Touch: return ::utimensat(AT_FDCWD, path.c_str(), nullptr, 0) == 0;
    case TMetadataChange::ChmodSameMode: return ::chmod(path.c_str(), st.st_mode & 07777) == 0;
    case TMetadataChange::HardLink: return ::link(path.c_str(), (path + ".backup").c_str()) == 0;
    case TMetadataChange::UserAttribute:
      return ::setxattr(path.c_str(), "user.indexer.seen", "1", 1, 0) == 0;
  }
  return false;
}

}  // namespace testsupport
