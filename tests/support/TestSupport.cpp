/*
 * Supplies tests with temporary folders, whole-file input and output, shell commands, process
 * counters, names for parameterised cases, unusual file system nodes and children with a time
 * limit. The helpers build on each other: RunPython, AudioMd5 and HaveTool compose a command line
 * with Quote and hand it to Run, the counters read /proc through ProcValue, and MakeNodeCase adds
 * a link on top of MakeNode. TempDir, CopyFixture, ReadFile and WriteFile throw when they fail,
 * while the commands and node makers report it in their result, which callers must check.
 */
#include "tests/support/TestSupport.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace testsupport {

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "ardune-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so it needs a writable string, and tmpl holds the folder's
  // real name afterwards.
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  FPath = tmpl;
}

TempDir::~TempDir() {
  // The error_code overload reports a failed removal here instead of throwing, which in a
  // destructor would end the process.
  std::error_code ec;
  fs::remove_all(FPath, ec);
}

std::vector<std::string> TempDir::List() const { return FolderEntries(FPath); }

std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  // On an error the iterator becomes the end iterator, so a folder that cannot be opened gives an
  // empty list rather than an exception.
  for (fs::directory_iterator e(folder, error), end; !error && e != end; e.increment(error))
    names.push_back(e->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string Fixture(const std::string& relative) { return std::string(ARDUNE_FIXTURES_DIR) + "/" + relative; }

std::string CopyFixture(const TempDir& dir, const std::string& relative, const std::string& name) {
  const std::string target = dir.File(name.empty() ? fs::path(relative).filename().string() : name);
  fs::copy_file(Fixture(relative), target, fs::copy_options::overwrite_existing);
  // copy_file carries the source's permissions over, so a read-only fixture would give a copy the
  // test cannot change.
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
  return target;
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  // In blocks: a byte at a time costs seconds per megabyte in a debug build.
  Bytes out;
  // The last block usually comes up short and fails the stream, so gcount() decides whether there
  // is a tail to keep: 70000 bytes arrive as 65536, then 4464, then 0, which ends the loop.
  char block[65536];
  while (in.read(block, sizeof block) || in.gcount() > 0) out.insert(out.end(), block, block + in.gcount());
  return out;
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

void WriteFile(const std::string& path, const std::string& bytes) { WriteFile(path, BytesOf(bytes)); }

bool FileExistsOS(const std::string& path) { return fs::exists(path); }

ino_t InodeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

namespace {
// The number after `key` in a /proc/self file of "key value" lines.
int64_t ProcValue(const char* file, const std::string& key) {
  std::ifstream in(file);
  std::string line;
  // stoll skips the blanks after the key and stops at a unit, so "VmRSS:   1234 kB" gives 1234. A
  // file that cannot be opened fails the first getline and gives -1.
  while (std::getline(in, line))
    if (line.compare(0, key.size(), key) == 0) return std::stoll(line.substr(key.size()));
  return -1;
}
}  // namespace

int64_t BytesWritten() { return ProcValue("/proc/self/io", "wchar:"); }

// Reading /proc/self/io is itself counted, so the difference between two calls includes the first
// call's own reading; ReadCalls is affected likewise.
int64_t BytesRead() { return ProcValue("/proc/self/io", "rchar:"); }

bool WaitUntilLastChangeIsPast(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  // One tick of the clock (4 ms at most on the usual kernels); bounded all the same.
  for (long spin = 0; spin < 100000000; ++spin) {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    // Strictly later: equal times still lie in the tick of the change.
    if (now.tv_sec > st.st_ctim.tv_sec || (now.tv_sec == st.st_ctim.tv_sec && now.tv_nsec > st.st_ctim.tv_nsec))
      return true;
    ::sched_yield();
  }
  // Reached when the change time stays ahead of the clock for the whole bound, as after the clock
  // was set back.
  return false;
}

int64_t ReadCalls() { return ProcValue("/proc/self/io", "syscr:"); }

int64_t ResidentBytes() {
  const int64_t kb = ProcValue("/proc/self/status", "VmRSS:");
  return kb < 0 ? -1 : kb * 1024;
}

Bytes BytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

std::string Quote(const std::string& arg) {
  std::string q = "'";
  for (char c : arg) {
    // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one added
    // and a new one opened: it's becomes 'it'\''s'.
    if (c == '\'') q += "'\\''";
    else q += c;
  }
  return q + "'";
}

int Run(const std::string& command, std::string* output, bool mergeStderr) {
  // The redirection is appended as text, so in a list such as `a; b` it applies to b alone.
  const std::string cmd = command + (mergeStderr ? " 2>&1" : " 2>/dev/null");
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return -1;
  char buf[4096];
  size_t n;
  std::string out;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int status = ::pclose(p);
  if (output) *output = out;
  // -1 means that the shell itself did not exit normally; a command it ran that died by a signal
  // usually shows as 128 plus the signal's number.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int RunPython(const std::string& script, const std::string& arg, std::string* output, bool mergeStderr) {
  std::string cmd = std::string(SystemPython()) + " -c " + Quote(script);
  if (!arg.empty()) cmd += " " + Quote(arg);
  return Run(cmd, output, mergeStderr);
}

std::string AudioMd5(const std::string& path) {
  std::string out;
  Run("ffmpeg -v error -i " + Quote(path) + " -map 0:a -f md5 -", &out);
  return out;
}

std::string TestName(const std::string& text) {
  std::string name;
  bool gap = false;
  for (const char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      // The underscore waits for the next kept character, so a run at either end leaves none:
      // "--a..b-" gives "a_b".
      if (gap && !name.empty()) name += '_';
      gap = false;
      name += c;
    } else {
      gap = true;
    }
  }
  return name.empty() ? "Empty" : name;
}

std::string TestName(const std::u16string& text) { return TestName(rtl::ToUtf8(text)); }

namespace {

// Spells code point `c` for SpelledTestName; `inWord`: the name ends in a run of letters and digits.
void Spell(std::string& name, bool& inWord, uint32_t c, bool bytes) {
  static const struct {
    char C;
    const char* Name;
  } kPunctuation[] = {
      {' ', "space"}, {'-', "minus"}, {'+', "plus"}, {'.', "dot"},   {',', "comma"}, {'/', "slash"},
      {'$', "dollar"}, {'#', "hash"}, {':', "colon"}, {';', "semicolon"}, {'_', "underscore"},
      {'\t', "tab"},  {'\n', "lf"},   {'\r', "cr"},  {'\0', "nul"},  {'?', "question"}, {'=', "equals"},
  };
  const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  if (alnum) {
    // A word after a spelled character needs a separator, but letters within a word do not: "a-1b"
    // gives "a_minus_1b".
    if (!inWord && !name.empty()) name += '_';
    name += char(c);
    inWord = true;
    return;
  }
  if (!name.empty()) name += '_';
  inWord = false;
  for (const auto& p : kPunctuation)
    if (uint32_t(uint8_t(p.C)) == c) {
      name += p.Name;
      return;
    }
  char hex[16];
  // The prefix and width tell bytes from code points: 0xE9 gives "xE9" as a byte and "u00E9" as a
  // code point, and those above 0xFFFF get six digits.
  std::snprintf(hex, sizeof hex, bytes ? "x%02X" : (c > 0xFFFF ? "u%06X" : "u%04X"), unsigned(c));
  name += hex;
}

}  // namespace

std::string SpelledTestName(const std::string& bytes) {
  std::string name;
  bool inWord = false;
  // Without the uint8_t cast, a signed char above 0x7F would widen to a huge value and match
  // neither the table nor two hex digits.
  for (const char c : bytes) Spell(name, inWord, uint8_t(c), true);
  return name.empty() ? "Empty" : name;
}

std::string SpelledTestName(const std::u16string& text) {
  std::string name;
  bool inWord = false;
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    // Joins a surrogate pair and steps over its second half: D83C DFB5 gives 0x10000 + 0xF000 +
    // 0x3B5 = 0x1F3B5, spelled "u01F3B5". A lone surrogate is spelled as its own value.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    Spell(name, inWord, c, false);
  }
  return name.empty() ? "Empty" : name;
}

std::string HexTestName(const Bytes& bytes) {
  if (bytes.empty()) return "NoBytes";
  std::string name = "Hex";
  for (const uint8_t b : bytes) {
    name += "0123456789ABCDEF"[b >> 4];
    name += "0123456789ABCDEF"[b & 15];
  }
  return name;
}

std::string NumberTestName(double value) {
  char text[40];
  // Ten significant digits hide binary rounding (0.1 + 0.2 gives "0_3"), but values that differ
  // only beyond them get the same name.
  std::snprintf(text, sizeof text, "%.10g", value);
  std::string name;
  for (const char* p = text; *p; ++p) {
    if (*p == '-') name += "Minus";
    else if (*p == '+') continue;
    else if (*p == '.') name += '_';
    else if (*p == 'e') name += "e_";
    else name += *p;
  }
  return name;
}

bool HaveTool(const std::string& tool) { return Run("command -v " + Quote(tool) + " >/dev/null") == 0; }

bool FullTables() {
  const char* full = std::getenv("ARDUNE_FULL_TABLES");
  return full && *full && std::string(full) != "0";
}

bool SampledCase(const std::string& name, unsigned every) {
  // Returning early for 0 also keeps the modulo below from dividing by zero.
  if (every <= 1 || FullTables()) return true;
  // A fixed hash of the name gives the same choice in each process, so the run that lists the
  // tests and the run that executes them agree. The multiplication is meant to wrap at 64 bits.
  uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (const unsigned char c : name) hash = (hash ^ c) * 1099511628211ull;
  return hash % every == 0;
}

// ---------------------------------------------------------------------------------------------
// Names that are not regular files

const std::vector<TNodeCase>& NodeCases() {
  static const std::vector<TNodeCase> cases = {
      {"Fifo", TNodeKind::Fifo, false},
      {"Socket", TNodeKind::Socket, false},
      {"CharDevice", TNodeKind::CharDevice, false},
      {"BlockDevice", TNodeKind::BlockDevice, false},
      {"Folder", TNodeKind::Folder, false},
      {"LinkToFifo", TNodeKind::Fifo, true},
      {"LinkToSocket", TNodeKind::Socket, true},
      {"LinkToCharDevice", TNodeKind::CharDevice, true},
      {"LinkToBlockDevice", TNodeKind::BlockDevice, true},
      {"LinkToFolder", TNodeKind::Folder, true},
  };
  return cases;
}

bool MakeNode(TNodeKind kind, const std::string& path) {
  switch (kind) {
    case TNodeKind::Fifo: return ::mkfifo(path.c_str(), 0666) == 0;
    case TNodeKind::Socket: {
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      // Leaves room for the terminating zero, which the zeroed address already holds.
      if (path.size() >= sizeof address.sun_path) return false;
      std::copy(path.begin(), path.end(), address.sun_path);
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) return false;
      // bind makes the node, and its name stays in the folder after the descriptor is closed.
      const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
      ::close(fd);
      return bound;
    }
    case TNodeKind::CharDevice: return ::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    case TNodeKind::BlockDevice: return ::mknod(path.c_str(), S_IFBLK | 0666, makedev(240, 77)) == 0;
    case TNodeKind::Folder: return ::mkdir(path.c_str(), 0777) == 0;
  }
  return false;
}

std::string MakeNodeCase(const std::string& dir, const std::string& name, const TNodeCase& c) {
  const std::string path = dir + "/" + name;
  if (!c.ThroughLink) return MakeNode(c.Kind, path) ? path : std::string();
  const std::string node = path + ".node";
  // The link stores this text as it is, and a relative target is resolved from the link's own
  // folder, so `dir` should be absolute.
  if (!MakeNode(c.Kind, node) || ::symlink(node.c_str(), path.c_str()) != 0) return std::string();
  return path;
}

std::optional<TNodeId> NodeIdOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return TNodeId{mode_t(st.st_mode & S_IFMT), st.st_dev, st.st_ino, st.st_rdev};
}

void PrintTo(const TNodeCase& c, std::ostream* os) { *os << c.Name; }

void PrintTo(const TNodeId& id, std::ostream* os) {
  *os << "type " << std::oct << id.Type << std::dec << ", inode " << id.Inode << ", device " << major(id.RDevice) << ":"
      << minor(id.RDevice);
}

std::optional<int32_t> RunInChildWithin(const std::function<int32_t()>& body, int seconds) {
  int answer[2];
  if (::pipe2(answer, O_CLOEXEC) != 0) return std::nullopt;
  // Text still buffered at the fork would exist in both processes and could be printed twice.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(answer[0]);
    // Marks a body that threw; a body that returns INT32_MIN itself therefore also counts as no
    // answer.
    int32_t result = INT32_MIN;
    try {
      result = body();
    } catch (...) {
    }
    if (::write(answer[1], &result, sizeof result) != sizeof result) ::_exit(2);
    ::_exit(0);
  }
  ::close(answer[1]);
  if (pid < 0) {
    ::close(answer[0]);
    return std::nullopt;
  }
  // The pipe becomes readable when the child writes its answer or ends.
  pollfd p{answer[0], POLLIN, 0};
  // poll also answers 1 when the child dies silently, because the parent has closed its own write
  // end; the read then gets 0 bytes and `answered` stays false.
  const bool ready = ::poll(&p, 1, seconds * 1000) == 1;
  int32_t result = 0;
  const bool answered = ready && ::read(answer[0], &result, sizeof result) == sizeof result;
  ::close(answer[0]);
  // Must come before waitpid, which would otherwise wait on a hung child without limit. A child
  // that has already ended keeps its pid until it is waited for, so the signal cannot hit another
  // process.
  if (!answered) ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!answered || result == INT32_MIN) return std::nullopt;
  return result;
}

}  // namespace testsupport
