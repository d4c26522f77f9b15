#include "tests/support/TestSupport.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>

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

}  // namespace testsupport
