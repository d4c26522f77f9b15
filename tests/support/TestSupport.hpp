// Shared test helpers: temporary folders, whole-file reads and writes, fixtures, external tools.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iosfwd>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "platform/rtl/SysUtils.hpp"

namespace testsupport {

using Bytes = std::vector<uint8_t>;

// The bytes of a text.
inline Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The parts one after the other.
inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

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

// Every entry name in `folder`, sorted; none when it cannot be read (or is gone).
std::vector<std::string> FolderEntries(const std::string& folder);

// The path of a committed fixture: tests/fixtures/<relative>.
std::string Fixture(const std::string& relative);
// Copies a fixture into `dir` under `name` (default: the fixture's own name) and returns the path.
std::string CopyFixture(const TempDir& dir, const std::string& relative, const std::string& name = "");

Bytes ReadFile(const std::string& path);
void WriteFile(const std::string& path, const Bytes& bytes);
void WriteFile(const std::string& path, const std::string& bytes);
bool FileExistsOS(const std::string& path);
// The inode number of the file `path` names (0 when there is none): a file written in place keeps it.
ino_t InodeOf(const std::string& path);
// Waits until the clock the kernel takes file times from has moved past the last change of `path`:
// a save that begins in the tick of another program's change cannot tell a later change from it,
// and reads the file once more for a write-back's proof. False when the file cannot be looked at.
bool WaitUntilLastChangeIsPast(const std::string& path);
// The bytes this process has passed to write() and its kin so far (-1 when the kernel does not say).
int64_t BytesWritten();
// The bytes this process has taken from read() and its kin so far (-1 when the kernel does not say).
int64_t BytesRead();
// Read system calls this process made so far (/proc/self/io).
int64_t ReadCalls();
// The process's resident memory now, in bytes (VmRSS; -1 when the kernel does not say).
int64_t ResidentBytes();

// Runs a shell command; returns its exit status and fills `output` with stdout (stderr too when
// `mergeStderr`). Arguments must be quoted with Quote().
int Run(const std::string& command, std::string* output = nullptr, bool mergeStderr = false);
std::string Quote(const std::string& arg);
// The start of the command that runs a window script (the command follows) in the display at hand:
// stopped `limit` s on (SIGTERM to the script and its demos, which end through the script's
// clean-up) and killed `grace` s later. The script's waits end at the test's deadline
// (DEMO_DEADLINE, seconds since the epoch: 15 s before the limit, leaving the clean-up its time),
// saying what they waited for; they have no clock of their own. Status 124 or 137: the time limit
// ended it.
inline std::string ScriptTimeLimit(int limit = 240, int grace = 20) {
  return "env DEMO_DEADLINE=$(($(date +%s) + " + std::to_string(limit > 30 ? limit - 15 : limit) + ")) timeout -k " +
         std::to_string(grace) + " " + std::to_string(limit) + " ";
}
// An X server of its own for a command (xvfb-run, followed by the command). Without -noreset the
// server resets each time its last client leaves, and drops a client that connects meanwhile: a
// script that asks the display every few milliseconds while a demo starts lets the demo's
// connection fall in such a reset, and SDL then draws into memory with no window shown.
inline const char* const XvfbRun = "xvfb-run -a -s '-screen 0 1280x1024x24 -noreset' ";
// ScriptTimeLimit's run on an X server of its own. The time limit runs inside xvfb-run: around it, xvfb-run (its
// child) ended at the first SIGTERM and the kill never came, and a clean-up that took long held the
// test's output open past ctest's own time limit.
inline std::string WindowScriptRun(int limit = 240, int grace = 20) { return XvfbRun + ScriptTimeLimit(limit, grace); }
// True when `tool` is on the PATH.
bool HaveTool(const std::string& tool);
// Long tables run a part of their cases in the default suite, so that the whole suite stays quick on
// a two-core machine; ARDUNE_FULL_TABLES=1 in the environment (when the tests are listed and run)
// runs every case. FullTables() says which; SampledCase() keeps one case in `every`, chosen by its
// name, so that each run takes the same cases and they spread over every value of the table.
bool FullTables();
bool SampledCase(const std::string& name, unsigned every);
// The interpreter that has python3-mutagen.
inline const char* SystemPython() { return "/usr/bin/python3"; }
// Runs a Python script with that interpreter, `arg` as sys.argv[1] (none when empty); returns its
// exit status and fills `output` as Run does.
int RunPython(const std::string& script, const std::string& arg, std::string* output = nullptr,
              bool mergeStderr = false);
// The MD5 of a file's decoded audio streams as ffmpeg prints it ("MD5=..."); empty when it cannot
// be decoded.
std::string AudioMd5(const std::string& path);

// Names that are not regular files, as a user may hand them to anything that takes a file name.
enum class TNodeKind { Fifo, Socket, CharDevice, BlockDevice, Folder };
struct TNodeCase {
  const char* Name;
  TNodeKind Kind;
  bool ThroughLink;  // the name is a symbolic link to the node
};
// Every kind, plain and through a link.
const std::vector<TNodeCase>& NodeCases();
// Makes the node at `path`: the character device is the null device's numbers, the block device
// one of a number no driver claims (opening it fails). Devices need the superuser; false when the
// node cannot be made.
bool MakeNode(TNodeKind kind, const std::string& path);
// Makes the case's node as `dir`/`name` (and, through a link, the node beside it as `name`.node);
// answers the name to hand over, empty when it cannot be made.
std::string MakeNodeCase(const std::string& dir, const std::string& name, const TNodeCase& c);
// What a name is: the kind and identity of what it leads to (links followed).
struct TNodeId {
  mode_t Type = 0;
  dev_t Device = 0;
  ino_t Inode = 0;
  dev_t RDevice = 0;
  bool operator==(const TNodeId&) const = default;
};
std::optional<TNodeId> NodeIdOf(const std::string& path);
// How tests print them.
void PrintTo(const TNodeCase& c, std::ostream* os);
void PrintTo(const TNodeId& id, std::ostream* os);
// Runs `body` in a child process and answers what it returned, or nothing when the child did not
// answer within `seconds` (it is then killed) or died. The bound only turns a hang into a failure.
std::optional<int32_t> RunInChildWithin(const std::function<int32_t()>& body, int seconds = 10);

// A GoogleTest name made of `text`: each run of other characters than ASCII letters and digits becomes
// one underscore, none at either end ("mp4/kept-items.m4a" gives "mp4_kept_items_m4a"); "Empty" for a
// text with no letter or digit. For the name generators of parameterised tests, e.g.
// `[](const auto& info) { return testsupport::TestName(info.param.Fixture); }`.
std::string TestName(const std::string& text);
std::string TestName(const std::u16string& text);
// A GoogleTest name that spells out every character of `text`, for cases told apart by punctuation
// or characters beyond ASCII: letters and digits stay, common punctuation is named ("minus", "dot",
// "space", ...), other bytes become xHH (std::string) or code points uHHHH (std::u16string); the parts
// are joined by underscores. "Empty" for an empty text.
std::string SpelledTestName(const std::string& bytes);
std::string SpelledTestName(const std::u16string& text);
// Bytes as a GoogleTest name: "Hex" and their hexadecimal digits ("Hex00FFE0"), "NoBytes" for none.
std::string HexTestName(const Bytes& bytes);
// A number as a part of a GoogleTest name: -15 gives "Minus15", 1.005 gives "1_005", 1e-05 "1e_Minus05".
std::string NumberTestName(double value);

inline std::u16string U(const std::string& utf8) { return rtl::FromUtf8(utf8); }
inline std::string S(const std::u16string& text) { return rtl::ToUtf8(text); }
Bytes BytesOf(const std::string& s);

}  // namespace testsupport
