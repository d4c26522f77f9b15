#include "platform/rtl/SafeReplace.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace rtl {

std::function<void(const char*)> TSafeFileReplace::FaultHook;

namespace {

void Step(const char* name) {
  if (TSafeFileReplace::FaultHook) TSafeFileReplace::FaultHook(name);
}

std::string RandomSuffix() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string s(8, 'x');
  for (auto& c : s) c = alphabet[rng() % (sizeof alphabet - 1)];
  return s;
}

// The real file behind a link, so that replacing it keeps the link.
std::string ResolveTarget(const std::string& name) {
  char buf[PATH_MAX];
  if (::realpath(name.c_str(), buf)) return buf;
  return name;
}

void SyncFolderOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace

TSafeFileReplace::TSafeFileReplace(std::u16string_view originalName, std::u16string_view nameHint) {
  const std::string target = ResolveTarget(FileNameToOS(originalName));
  FTarget = FromUtf8(target);
  mode_t mode = 0666;
  struct stat st;
  const bool exists = ::stat(target.c_str(), &st) == 0;
  // A file its owner protected is never replaced behind its back: the rename would succeed in any
  // folder we may write, whatever the file's own mode says.
  // Only a regular file is rebuilt: a device, a FIFO, a socket or a folder in its place would be
  // replaced by a plain file (or the rename would fail only at the end).
  if (exists && !S_ISREG(st.st_mode))
    throw EFOpenError(u"Cannot open file \"" + FTarget + u"\" for writing. It is not a regular file");
  if (exists && FileIsReadOnlyOS(target))
    throw EFOpenError(u"Cannot open file \"" + FTarget + u"\" for writing. Access is denied");
  if (exists) {
    mode = st.st_mode & 07777;
    FOriginalTime = TFileTime{st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
  }
  Step("create");
  const std::string hint = FileNameToOS(nameHint);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string candidate = target + hint + "." + RandomSuffix();
    const int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      throw EFCreateError(u"Cannot create file \"" + FromUtf8(candidate) + u"\". " + FromUtf8(std::strerror(errno)));
    }
    // The new file gets the original's permission bits (and owner, where we may set it).
    if (exists) {
      if (::fchown(fd, st.st_uid, st.st_gid) != 0) { /* not ours to give away: keep our own */ }
      ::fchmod(fd, mode);
    } else {
      const mode_t mask = ::umask(0);
      ::umask(mask);
      ::fchmod(fd, 0666 & ~mask);
    }
    FTempName = FromUtf8(candidate);
    FStream = std::make_unique<THandleStream>(fd);
    return;
  }
  throw EFCreateError(u"Cannot create a temporary file beside \"" + FTarget + u"\"");
}

TSafeFileReplace::~TSafeFileReplace() {
  if (!FCommitted) Abandon();
}

void TSafeFileReplace::Abandon() {
  if (FStream) {
    ::close(FStream->Handle());
    FStream.reset();
  }
  if (!FTempName.empty() && !FCommitted) ::unlink(FileNameToOS(FTempName).c_str());
  FTempName.clear();
}

void TSafeFileReplace::Commit() {
  if (!FStream) throw EInOutError(u"The replacement file is no longer open");
  try {
    Step("sync");
    if (::fsync(FStream->Handle()) != 0) throw EWriteError(u"Stream write error");
    if (PreserveModTime && FOriginalTime) {
      struct timespec times[2] = {{0, UTIME_OMIT}, {FOriginalTime->Seconds, FOriginalTime->Nanoseconds}};
      ::futimens(FStream->Handle(), times);
    }
    const int fd = FStream->Handle();
    FStream.reset();
    if (::close(fd) != 0) throw EWriteError(u"Stream write error");
    Step("rename");
    if (::rename(FileNameToOS(FTempName).c_str(), FileNameToOS(FTarget).c_str()) != 0)
      throw EInOutError(u"Cannot replace \"" + FTarget + u"\". " + FromUtf8(std::strerror(errno)));
  } catch (...) {
    Abandon();
    throw;
  }
  FCommitted = true;
  SyncFolderOf(FileNameToOS(FTarget));
  FTempName.clear();
}

bool SafeReplaceFile(std::u16string_view originalName, const std::function<void(TStream&)>& writer,
                     std::u16string_view nameHint, bool preserveModTime) {
  try {
    TSafeFileReplace r(originalName, nameHint);
    r.PreserveModTime = preserveModTime;
    writer(r.Stream());
    r.Commit();
    return true;
  } catch (const Exception&) {
    return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace rtl
