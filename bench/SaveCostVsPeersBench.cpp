// What one title save costs in reads and memory at 30, 72 and 120 MB, ours beside TagLib's and
// mutagen's in one run (and, when ARDUNE_MAIN_SAVE_TOOL names the fresh_save_ardune of another
// build, that build's beside them). The files: an Ogg FLAC whose 20-character title outgrows its
// header pages (every page behind is renumbered: a rebuild of the whole file) and an M4A whose moov
// stands in front of the media with no room (the media moves), each with one name and with a second
// hard link (a save that cannot put a new copy in its place writes the new content back).
//
// Beside the saves by name, the same title saved through a stream (fresh_stream_save): into a
// read-write TFileStream over the file, after a load by name ("stream after name") or from that very
// stream ("stream after stream"). The caller's handle must show the result, so a rebuild through a
// stream always writes its copy back into the file, one link or two. ARDUNE_MAIN_STREAM_SAVE_TOOL
// names another build's fresh_stream_save to show beside them.
//
// Each save is a program of its own (bench/tools: fresh_save_ardune through the flat library,
// fresh_save_taglib, mutagen_any_title.py under /usr/bin/python3), started on a fresh copy of the file
// as made. Reported per save: the bytes it read (rchar of /proc/<pid>/io, read once it has ended)
// and wrote (wchar) over the file's size, and its peak resident memory (getrusage of the child).
#include <benchmark/benchmark.h>

#include "bench/BenchSupport.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

using benchsupport::Quote;

const std::string kMake = std::string(ARDUNE_SOURCE_DIR) + "/bench/tools/make_save_cost_file.py";
const std::string kMutagenScript = std::string(ARDUNE_SOURCE_DIR) + "/bench/tools/mutagen_any_title.py";
const char* const kTitle = "A title of twenty ch";

const std::string& Folder() { return benchsupport::ScratchFolder("/var/tmp/ardune-savecostbench-XXXXXX"); }

struct TKind {
  const char* Name;
  const char* Extension;
};
const TKind kKinds[] = {{"ogg_flac", ".oga"}, {"m4a_front", ".m4a"}};
const int64_t kSizes[] = {30, 72, 120};  // MB (10^6 bytes)

// The file of a kind and size as made (once per run), or "" when it could not be made.
const std::string& Made(int kind, int64_t megabytes) {
  static std::map<std::pair<int, int64_t>, std::string> made;
  auto it = made.find({kind, megabytes});
  if (it != made.end()) return it->second;
  const std::string path = Folder() + "/made-" + kKinds[kind].Name + "-" + std::to_string(megabytes) +
                           kKinds[kind].Extension;
  const std::string cmd = "/usr/bin/python3 " + Quote(kMake) + " " + kKinds[kind].Name + " " + Quote(path) + " " +
                          std::to_string(megabytes * 1000000);
  return made[{kind, megabytes}] = std::system(cmd.c_str()) == 0 ? path : "";
}

struct TRun {
  bool Ok = false;
  int64_t Read = 0, Written = 0, PeakBytes = 0;
};

// Runs `argv` and measures it once it has ended.
TRun Measure(const std::vector<std::string>& argv) {
  TRun run;
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return run;
  siginfo_t info{};
  if (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT) != 0) return run;
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  for (std::string key; io >> key;) {
    int64_t value = 0;
    io >> value;
    if (key == "rchar:") run.Read = value;
    if (key == "wchar:") run.Written = value;
  }
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid) return run;
  run.Ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  run.PeakBytes = int64_t(usage.ru_maxrss) * 1024;
  return run;
}

enum TTool {
  kOurs, kMain, kTagLib, kMutagen,
  kOursStreamAfterName, kMainStreamAfterName, kOursStreamAfterStream, kMainStreamAfterStream
};
const char* const kToolNames[] = {"ardune",
                                  "ardune_main",
                                  "taglib",
                                  "mutagen",
                                  "ardune stream after name",
                                  "ardune_main stream after name",
                                  "ardune stream after stream",
                                  "ardune_main stream after stream"};

// The variable naming another build's tool for `tool`, or nullptr for a tool of this build.
const char* MainToolVariable(TTool tool) {
  switch (tool) {
    case kMain: return "ARDUNE_MAIN_SAVE_TOOL";
    case kMainStreamAfterName: case kMainStreamAfterStream: return "ARDUNE_MAIN_STREAM_SAVE_TOOL";
    default: return nullptr;
  }
}

std::vector<std::string> Command(TTool tool, const std::string& path) {
  const char* main = MainToolVariable(tool) ? std::getenv(MainToolVariable(tool)) : nullptr;
  switch (tool) {
    case kOurs: return {FRESH_SAVE_ARDUNE, path, kTitle};
    case kMain: return {main, path, kTitle};
    case kTagLib: return {FRESH_SAVE_TAGLIB, path, kTitle};
    case kMutagen: return {"/usr/bin/python3", kMutagenScript, path, kTitle};
    case kOursStreamAfterName: return {FRESH_STREAM_SAVE, "name", path, kTitle};
    case kMainStreamAfterName: return {main, "name", path, kTitle};
    case kOursStreamAfterStream: return {FRESH_STREAM_SAVE, "stream", path, kTitle};
    case kMainStreamAfterStream: return {main, "stream", path, kTitle};
  }
  return {};
}

// args: kind, size (MB), tool, links (1 or 2).
void BM_TitleSaveCost(benchmark::State& state) {
  const int kind = int(state.range(0));
  const int64_t megabytes = state.range(1);
  const TTool tool = TTool(state.range(2));
  const bool linked = state.range(3) == 2;
  if (MainToolVariable(tool) && !std::getenv(MainToolVariable(tool))) {
    state.SkipWithError((std::string(MainToolVariable(tool)) + " names no other build's tool").c_str());
    return;
  }
  const std::string& made = Made(kind, megabytes);
  if (made.empty()) {
    state.SkipWithError("the file could not be made (ffmpeg, /usr/bin/python3 with mutagen)");
    return;
  }
  const std::string path = Folder() + "/song" + kKinds[kind].Extension;
  const std::string link = Folder() + "/link" + kKinds[kind].Extension;
  TRun run;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string reset = "rm -f " + Quote(path) + " " + Quote(link) + " && cp --sparse=always " + Quote(made) +
                              " " + Quote(path) + (linked ? " && ln " + Quote(path) + " " + Quote(link) : "") +
                              " && sync " + Quote(path);
    if (std::system(reset.c_str()) != 0) {
      state.SkipWithError("the copy could not be made");
      return;
    }
    // A write-back proves the original from the reads it makes when the file's time is past.
    ::sleep(1);
    state.ResumeTiming();
    run = Measure(Command(tool, path));
  }
  if (!run.Ok) {
    state.SkipWithError("the save failed");
    return;
  }
  struct stat st {};
  ::stat(made.c_str(), &st);
  const double size = double(st.st_size);
  state.counters["read_x"] = double(run.Read) / size;
  state.counters["written_x"] = double(run.Written) / size;
  state.counters["peak_MB"] = double(run.PeakBytes) / 1e6;
  state.SetLabel(std::string(kKinds[kind].Name) + " " + std::to_string(megabytes) + "MB " + kToolNames[tool] +
                 (linked ? " hard-linked" : " one link"));
}

void Cases(benchmark::internal::Benchmark* b) {
  for (int kind = 0; kind < 2; ++kind)
    for (int64_t size : kSizes)
      for (int links : {1, 2})
        for (int tool : {int(kOurs), int(kMain), int(kTagLib), int(kMutagen), int(kOursStreamAfterName),
                         int(kMainStreamAfterName), int(kOursStreamAfterStream), int(kMainStreamAfterStream)})
          b->Args({kind, size, tool, links});
}

BENCHMARK(BM_TitleSaveCost)->Apply(Cases)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
