// Shared test helpers: temporary folders, whole-file reads and writes, fixtures, external tools.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/rtl/SysUtils.hpp"

namespace testsupport {

using Bytes = std::vector<uint8_t>;

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return FPath; }
  std::string File(const std::string& name) const { return FPath + "/" + name; }
  std::u16string FileU(const std::string& name) const { return rtl::FromUtf8(File(name)); }
  // Every entry name in the folder, sorted.
  std::vector<std::string> List() const;

private:
  std::string FPath;
};

// The path of a committed fixture: tests/fixtures/<relative>.
std::string Fixture(const std::string& relative);
// Copies a fixture into `dir` under `name` (default: the fixture's own name) and returns the path.
std::string CopyFixture(const TempDir& dir, const std::string& relative, const std::string& name = "");

Bytes ReadFile(const std::string& path);
void WriteFile(const std::string& path, const Bytes& bytes);
void WriteFile(const std::string& path, const std::string& bytes);
bool FileExistsOS(const std::string& path);

// Runs a shell command; returns its exit status and fills `output` with stdout (stderr too when
// `mergeStderr`). Arguments must be quoted with Quote().
int Run(const std::string& command, std::string* output = nullptr, bool mergeStderr = false);
std::string Quote(const std::string& arg);
// True when `tool` is on the PATH.
bool HaveTool(const std::string& tool);
// The interpreter that has python3-mutagen.
inline const char* SystemPython() { return "/usr/bin/python3"; }
// Runs a Python script with that interpreter, `arg` as sys.argv[1] (none when empty); returns its
// exit status and fills `output` as Run does.
int RunPython(const std::string& script, const std::string& arg, std::string* output = nullptr,
              bool mergeStderr = false);
// The MD5 of a file's decoded audio streams as ffmpeg prints it ("MD5=..."); empty when it cannot
// be decoded.
std::string AudioMd5(const std::string& path);

inline std::u16string U(const std::string& utf8) { return rtl::FromUtf8(utf8); }
inline std::string S(const std::u16string& text) { return rtl::ToUtf8(text); }
Bytes BytesOf(const std::string& s);

}  // namespace testsupport
