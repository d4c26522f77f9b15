// A title save in a fresh process, ours beside TagLib's in one run: each iteration starts a small
// program that loads a 100 MB file, sets a new title of the same length, saves and exits
// (fresh_save_ardune through the flat library's C header, fresh_save_taglib through TagLib's
// FileRef; both in bench/tools). What a user who tags one file per process pays: the program's
// start-up (the dynamic linker, the libraries' initialisers), the load and the save.
//
// Reported per save: the wall time, and the processor time of the started program (user and system,
// from wait4), which a busy machine disturbs less. With ARDUNE_FRESH_BENCH_OTHER_LIBRARY set to a
// folder holding another build of libArdune.so.1, a third case runs fresh_save_ardune with that
// folder first on LD_LIBRARY_PATH: two builds of the library beside TagLib in one run.
//
// The files: FLAC with padding, M4A with "moov" first and "free" room, M4A with "moov" behind the
// audio and no room. A five-second stream from ffmpeg tagged by mutagen, grown to 100 MB with a
// hole inside its audio data (a sparse file) so that the tags sit where a long recording has them.
#include <benchmark/benchmark.h>

#include "bench/BenchSupport.hpp"

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace {

// Makes a file of a kind and size (bench/tools/make_audio_file.py).
const std::string kMakeFile = std::string(ARDUNE_SOURCE_DIR) + "/bench/tools/make_audio_file.py";

constexpr int64_t kSize = int64_t(100) << 20;

using benchsupport::Quote;

const std::string& Folder() { return benchsupport::ScratchFolder("/var/tmp/ardune-freshbench-XXXXXX"); }

// One file of the kind for each side, made once.
std::string File(const std::string& kind, const std::string& extension, const std::string& side) {
  static std::map<std::string, std::string> made;
  const std::string key = kind + "_" + side;
  if (auto it = made.find(key); it != made.end()) return it->second;
  const std::string path = Folder() + "/" + key + extension;
  // The title of the same length as the ones the benchmark saves: every save fits where it stands.
  const std::string make = "/usr/bin/python3 " + Quote(kMakeFile) + " " + kind + " " + Quote(path) + " " +
                           std::to_string(kSize) + " 'Title 0'";
  if (std::system(make.c_str()) != 0) return made[key] = "";
  return made[key] = path;
}

// Runs `program` FILE TITLE and waits for it; its exit status (-1 when it could not be run). `cpu`
// gets the program's processor time in seconds. `libraryDir`, when not empty, goes first on
// LD_LIBRARY_PATH.
int RunOnce(const char* program, const std::string& file, const std::string& title, const std::string& libraryDir,
            double& cpu) {
  char* argv[] = {const_cast<char*>(program), const_cast<char*>(file.c_str()), const_cast<char*>(title.c_str()),
                  nullptr};
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (libraryDir.empty() || std::string(*e).rfind("LD_LIBRARY_PATH=", 0) != 0) env.emplace_back(*e);
  if (!libraryDir.empty()) env.push_back("LD_LIBRARY_PATH=" + libraryDir);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, program, nullptr, nullptr, argv, envp.data()) != 0) return -1;
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status)) return -1;
  cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
  return WEXITSTATUS(status);
}

void FreshSave(benchmark::State& state, const char* kind, const char* extension, const char* side,
               const char* program, const std::string& libraryDir) {
  const std::string file = File(kind, extension, side);
  if (file.empty()) {
    state.SkipWithError("could not make the file");
    return;
  }
  int64_t n = 0;
  double cpu = 0;
  for (auto _ : state) {
    // A new title of the same length each time, so that every save changes the file.
    const std::string title = "Title " + std::to_string(++n % 10);
    double one = 0;
    const int status = RunOnce(program, file, title, libraryDir, one);
    if (status != 0) {
      state.SkipWithError(("the helper answered " + std::to_string(status)).c_str());
      return;
    }
    cpu += one;
  }
  state.counters["child_cpu_ms"] = benchmark::Counter(cpu * 1e3 / double(std::max<int64_t>(n, 1)));
}

void Register() {
  const struct {
    const char* Kind;
    const char* Extension;
  } kinds[] = {{"flac", ".flac"}, {"m4a_front", ".m4a"}, {"m4a_end", ".m4a"}};
  const char* other = std::getenv("ARDUNE_FRESH_BENCH_OTHER_LIBRARY");
  const std::string otherDir = other ? other : "";
  for (const auto& k : kinds) {
    const std::string name = std::string("FreshProcessTitleSave/") + k.Kind + "/100MB/";
    const auto add = [&](const std::string& label, const char* side, const char* program, const std::string& dir) {
      benchmark::RegisterBenchmark((name + label).c_str(), FreshSave, k.Kind, k.Extension, side, program, dir)
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
    };
    add("Ardune", "ardune", FRESH_SAVE_ARDUNE, "");
    if (!otherDir.empty()) add("ArduneOtherLibrary", "other", FRESH_SAVE_ARDUNE, otherDir);
    add("TagLib", "taglib", FRESH_SAVE_TAGLIB, "");
  }
}

const int kRegistered = (Register(), 0);

}  // namespace
