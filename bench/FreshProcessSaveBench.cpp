// A title save in a fresh process, ours beside TagLib's in one run: each iteration starts a small
// program that loads a 100 MB file, sets a new title of the same length, saves and exits
// (fresh_save_ardune through the flat library's C header, fresh_save_taglib through TagLib's
// FileRef; both in bench/tools). What a user who tags one file per process pays: the program's
// start-up (the dynamic linker, the libraries' initialisers), the load and the save.
//
// Reported per save: the wall time, the processor time of the started program (user and system,
// from wait4), which a busy machine disturbs less, and the program's peak resident memory (its
// maximum resident set size, from wait4, as /usr/bin/time -v reports it). With ARDUNE_FRESH_BENCH_OTHER_LIBRARY set to a
// folder holding another build of libArdune.so.1, a third case runs fresh_save_ardune with that
// folder first on LD_LIBRARY_PATH: two builds of the library beside TagLib in one run.
//
// The files: FLAC with padding, M4A with "moov" first and "free" room, M4A with "moov" behind the
// audio and no room. A five-second stream from ffmpeg tagged by mutagen, grown to 100 MB with a
// hole inside its audio data (a sparse file) so that the tags sit where a long recording has them.
// Beside them, files that hold one large cover (bench/tools/make_cover_file.py): an M4A with a
// 40 MB cover, a FLAC with a 15 MB cover and room for the title, and one without room (its first
// save rewrites the metadata), where a save that held the cover more than once shows in the peak
// memory.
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
const std::string kMakeCoverFile = std::string(ARDUNE_SOURCE_DIR) + "/bench/tools/make_cover_file.py";

constexpr int64_t kSize = int64_t(100) << 20;

using benchsupport::Quote;

const std::string& Folder() { return benchsupport::ScratchFolder("/var/tmp/ardune-freshbench-XXXXXX"); }

// One file of the kind for each side, made once. A kind "<kind>_cover<N>MB" holds a cover of N MB.
std::string File(const std::string& kind, const std::string& extension, const std::string& side) {
  static std::map<std::string, std::string> made;
  const std::string key = kind + "_" + side;
  if (auto it = made.find(key); it != made.end()) return it->second;
  const std::string path = Folder() + "/" + key + extension;
  const size_t cover = kind.find("_cover");
  // The title of the same length as the ones the benchmark saves: every save fits where it stands.
  const std::string make =
      cover == std::string::npos
          ? "/usr/bin/python3 " + Quote(kMakeFile) + " " + kind + " " + Quote(path) + " " + std::to_string(kSize) +
                " 'Title 0'"
          : "/usr/bin/python3 " + Quote(kMakeCoverFile) + " " + kind.substr(0, cover) + " " + Quote(path) + " " +
                std::to_string(int64_t(std::stoi(kind.substr(cover + 6))) << 20);
  if (std::system(make.c_str()) != 0) return made[key] = "";
  return made[key] = path;
}

// Runs `program` FILE TITLE and waits for it; its exit status (-1 when it could not be run). `cpu`
// gets the program's processor time in seconds, `peakMB` its maximum resident set size.
// `libraryDir`, when not empty, goes first on LD_LIBRARY_PATH.
int RunOnce(const char* program, const std::string& file, const std::string& title, const std::string& libraryDir,
            double& cpu, double& peakMB) {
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
  peakMB = double(usage.ru_maxrss) / 1024;
  return WEXITSTATUS(status);
}

void FreshSave(benchmark::State& state, const char* kind, const char* extension, const char* side,
               const char* program, const std::string& libraryDir) {
  const std::string file = File(kind, extension, side);
  if (file.empty()) {
    state.SkipWithError("could not make the file");
    return;
  }
  // A file with a cover is saved from the state it was made in each time (not timed), so that every
  // save of the one without room rewrites its metadata.
  const bool fresh = std::string(kind).find("_cover") != std::string::npos;
  const std::string pristine = file + ".made";
  if (fresh && ::access(pristine.c_str(), R_OK) != 0 &&
      std::system(("cp " + Quote(file) + " " + Quote(pristine)).c_str()) != 0) {
    state.SkipWithError("could not copy the file");
    return;
  }
  int64_t n = 0;
  double cpu = 0, peak = 0;
  for (auto _ : state) {
    if (fresh) {
      state.PauseTiming();
      const bool copied = std::system(("cp " + Quote(pristine) + " " + Quote(file)).c_str()) == 0;
      state.ResumeTiming();
      if (!copied) {
        state.SkipWithError("could not copy the file");
        return;
      }
    }
    // A new title of the same length each time, so that every save changes the file.
    const std::string title = "Title " + std::to_string(++n % 10);
    double one = 0, peakMB = 0;
    const int status = RunOnce(program, file, title, libraryDir, one, peakMB);
    if (status != 0) {
      state.SkipWithError(("the helper answered " + std::to_string(status)).c_str());
      return;
    }
    cpu += one;
    peak = std::max(peak, peakMB);
  }
  state.counters["child_cpu_ms"] = benchmark::Counter(cpu * 1e3 / double(std::max<int64_t>(n, 1)));
  state.counters["child_peak_MB"] = benchmark::Counter(peak);
}

void Register() {
  const struct {
    const char* Kind;
    const char* Extension;
  } kinds[] = {{"flac", ".flac"},           {"m4a_front", ".m4a"},         {"m4a_end", ".m4a"},
               {"m4a_cover40MB", ".m4a"}, {"flac_cover15MB", ".flac"},  {"flac_tight_cover15MB", ".flac"}};
  const char* other = std::getenv("ARDUNE_FRESH_BENCH_OTHER_LIBRARY");
  const std::string otherDir = other ? other : "";
  for (const auto& k : kinds) {
    const bool cover = std::string(k.Kind).find("_cover") != std::string::npos;
    const std::string name = std::string("FreshProcessTitleSave/") + k.Kind + (cover ? "/" : "/100MB/");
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
