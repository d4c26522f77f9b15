/* Fails reads of one file with EIO from a given offset on, as a disk with a bad sector does: a read
 * that starts before the offset returns the bytes up to it, the next one fails. Reads of every
 * other file go through.
 *
 * Two ways in:
 *  - preloaded (LD_PRELOAD=libeio_shim.so) into any program: ARDUNE_EIO_FILE names the file and
 *    ARDUNE_EIO_OFFSET the first byte that fails (decimal);
 *  - linked into a test program: the program's own read, pread and pread64 are found before the C
 *    library's (and before a sanitizer's, which stays first among the libraries), and the test
 *    turns the failure on and off with ArduneEioFail / ArduneEioOff.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

static int g_set = 0;  /* set through ArduneEioFail: the environment is not looked at */
static int g_on = 0;
static dev_t g_device;
static ino_t g_inode;
static long long g_offset;
static long long g_failures = 0;

void ArduneEioFail(const char* path, long long offset) {
  struct stat st;
  g_set = 1;
  g_on = stat(path, &st) == 0;
  g_device = st.st_dev;
  g_inode = st.st_ino;
  g_offset = offset;
}

void ArduneEioOff(void) {
  g_set = 1;
  g_on = 0;
}

long long ArduneEioFailures(void) { return g_failures; }

/* The first byte of the file open as `fd` that fails, or -1 when its reads go through. */
static long long FailsFrom(int fd) {
  struct stat st;
  if (!g_set) {
    const char* file = getenv("ARDUNE_EIO_FILE");
    const char* offset = getenv("ARDUNE_EIO_OFFSET");
    struct stat target;
    if (!file || !offset || stat(file, &target) != 0) return -1;
    if (fstat(fd, &st) != 0 || st.st_dev != target.st_dev || st.st_ino != target.st_ino) return -1;
    return atoll(offset);
  }
  if (!g_on || fstat(fd, &st) != 0 || st.st_dev != g_device || st.st_ino != g_inode) return -1;
  return g_offset;
}

/* How many of `count` bytes at `offset` may be read; -1 (errno EIO) when none. */
static long long Allowed(int fd, long long offset, size_t count) {
  const long long from = FailsFrom(fd);
  if (from < 0 || offset + (long long)count <= from) return (long long)count;
  if (offset >= from) {
    ++g_failures;
    errno = EIO;
    return -1;
  }
  return from - offset;
}

typedef ssize_t (*TPread)(int, void*, size_t, off_t);
typedef ssize_t (*TRead)(int, void*, size_t);

static ssize_t NextPread(const char* name, int fd, void* buffer, size_t count, off_t offset) {
  TPread next = (TPread)dlsym(RTLD_NEXT, name);
  return next(fd, buffer, count, offset);
}

ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
  const long long n = Allowed(fd, offset, count);
  return n < 0 ? -1 : NextPread("pread", fd, buffer, (size_t)n, offset);
}

ssize_t pread64(int fd, void* buffer, size_t count, off_t offset) {
  const long long n = Allowed(fd, offset, count);
  return n < 0 ? -1 : NextPread("pread64", fd, buffer, (size_t)n, offset);
}

ssize_t read(int fd, void* buffer, size_t count) {
  TRead next = (TRead)dlsym(RTLD_NEXT, "read");
  const off_t at = lseek(fd, 0, SEEK_CUR);
  const long long n = at < 0 ? (long long)count : Allowed(fd, at, count);
  return n < 0 ? -1 : next(fd, buffer, (size_t)n);
}
