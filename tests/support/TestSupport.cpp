#include "tests/support/TestSupport.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace testsupport {

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "ardune-test-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  FPath = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(FPath, ec);
}

std::vector<std::string> TempDir::List() const {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(FPath)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string Fixture(const std::string& relative) { return std::string(ARDUNE_FIXTURES_DIR) + "/" + relative; }

std::string CopyFixture(const TempDir& dir, const std::string& relative, const std::string& name) {
  const std::string target = dir.File(name.empty() ? fs::path(relative).filename().string() : name);
  fs::copy_file(Fixture(relative), target, fs::copy_options::overwrite_existing);
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
  return target;
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

void WriteFile(const std::string& path, const std::string& bytes) { WriteFile(path, BytesOf(bytes)); }

bool FileExistsOS(const std::string& path) { return fs::exists(path); }

Bytes BytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

std::string Quote(const std::string& arg) {
  std::string q = "'";
  for (char c : arg) {
    if (c == '\'') q += "'\\''";
    else q += c;
  }
  return q + "'";
}

int Run(const std::string& command, std::string* output, bool mergeStderr) {
  const std::string cmd = command + (mergeStderr ? " 2>&1" : " 2>/dev/null");
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return -1;
  char buf[4096];
  size_t n;
  std::string out;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int status = ::pclose(p);
  if (output) *output = out;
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

bool HaveTool(const std::string& tool) { return Run("command -v " + Quote(tool) + " >/dev/null") == 0; }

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
      if (path.size() >= sizeof address.sun_path) return false;
      std::copy(path.begin(), path.end(), address.sun_path);
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) return false;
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
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(answer[0]);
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
  const bool ready = ::poll(&p, 1, seconds * 1000) == 1;
  int32_t result = 0;
  const bool answered = ready && ::read(answer[0], &result, sizeof result) == sizeof result;
  ::close(answer[0]);
  if (!answered) ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!answered || result == INT32_MIN) return std::nullopt;
  return result;
}

}  // namespace testsupport
