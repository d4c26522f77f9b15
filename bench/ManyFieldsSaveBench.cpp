// Saving many custom fields through the flat C library, beside mutagen saving the same fields in the
// same run: for MP3 (ID3v2 TXXX frames), M4A (freeform "----" items), FLAC, Ogg Vorbis (Vorbis
// comments) and WavPack (APEv2 items), with N = 1,000, 4,000 and 20,000 fields. Each iteration
// copies a fresh one-second file made by ffmpeg, loads it (Varnel_Load, automatic), sets the fields
// CUSTOM00000... to "value 0"... (Varnel_AddTag, automatic: new fields of the merged list; Varnel_SetTag
// would first look for a field of each name in the list) and saves it (Varnel_Save, automatic). The
// time is the whole of load, add and save; counters:
//   save_s     Varnel_Save alone (seconds),
//   mutagen_s  mutagen's load, set and save of the same fields into a fresh copy (the median of three;
//              bench/tools/mutagen_many_fields.py run by /usr/bin/python3),
//   growth     on the 20,000 row: time(20,000) / time(1,000) of this run (linear: 20; quadratic: 400),
//   cpu_growth the same of the processor time of this thread (less swayed by a busy machine).
#include <benchmark/benchmark.h>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "capi/Ardune.h"

#ifndef ARDUNE_SOURCE_DIR
#error "ARDUNE_SOURCE_DIR must name the source tree"
#endif

namespace {

namespace fs = std::filesystem;

struct TFormat {
  const char* Name;       // as the mutagen script takes it
  const char* Extension;  // of the file
  const char* Codec;      // ffmpeg's arguments
};

const TFormat kFormats[] = {
    {"mp3", ".mp3", "-c:a libmp3lame -b:a 64k"}, {"m4a", ".m4a", "-c:a aac -b:a 64k"},
    {"flac", ".flac", "-c:a flac"},              {"ogg", ".ogg", "-c:a libvorbis"},
    {"ape", ".wv", "-c:a wavpack"},
};

// The folder of the run, with one untagged source file per format.
const fs::path& Folder() {
  static const fs::path folder = [] {
    char pattern[] = "/var/tmp/ardune-manyfields-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (!made) std::abort();
    for (const TFormat& f : kFormats) {
      const std::string command = std::string("ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=1 -ac 1 ") +
                                  f.Codec + " '" + made + "/source" + f.Extension + "'";
      if (std::system(command.c_str()) != 0) std::abort();
    }
    return fs::path(made);
  }();
  return folder;
}

struct TCleanup {
  ~TCleanup() {
    std::error_code ignored;
    if (!Folder().empty()) fs::remove_all(Folder(), ignored);
  }
};

std::u16string Utf16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

fs::path FreshCopy(const TFormat& format) {
  const fs::path target = Folder() / (std::string("work") + format.Extension);
  fs::copy_file(Folder() / (std::string("source") + format.Extension), target, fs::copy_options::overwrite_existing);
  return target;
}

double MutagenSeconds(const TFormat& format, int n) {
  std::vector<double> times;
  for (int run = 0; run < 3; ++run) {
    const fs::path file = FreshCopy(format);
    const std::string command = std::string("/usr/bin/python3 '") + ARDUNE_SOURCE_DIR +
                                "/bench/tools/mutagen_many_fields.py' " + format.Name + " '" + file.string() + "' " +
                                std::to_string(n);
    FILE* out = ::popen(command.c_str(), "r");
    if (!out) return -1;
    double seconds = -1;
    if (std::fscanf(out, "%lf", &seconds) != 1) seconds = -1;
    if (::pclose(out) != 0) return -1;
    times.push_back(seconds);
  }
  std::sort(times.begin(), times.end());
  return times[1];
}

double ThreadSeconds() {
  struct timespec t {};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Seconds per iteration (wall clock, thread time) of the 1,000 row of each format, for the growth
// of the 20,000 row.
std::map<std::string, std::pair<double, double>>& FirstRowSeconds() {
  static std::map<std::string, std::pair<double, double>> seconds;
  return seconds;
}

void BM_ManyFieldsSave(benchmark::State& state, const TFormat& format) {
  static TCleanup cleanup;
  const int n = int(state.range(0));
  std::vector<std::u16string> names, values;
  for (int i = 0; i < n; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "CUSTOM%05d", i);
    names.push_back(Utf16(name));
    values.push_back(Utf16("value " + std::to_string(i)));
  }
  double saveSeconds = 0, allSeconds = 0, threadSeconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::u16string file = Utf16(FreshCopy(format).string());
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    const double threadStart = ThreadSeconds();
    VarnelHandle h = Varnel_Create();
    Varnel_Load(h, file.c_str(), VARNEL_TT_AUTOMATIC, 1);
    bool added = true;
    for (int i = 0; i < n; ++i)
      added = Varnel_AddTag(h, names[size_t(i)].c_str(), values[size_t(i)].c_str(), VARNEL_TT_AUTOMATIC) >= 0 && added;
    const auto saveStart = std::chrono::steady_clock::now();
    const int32_t result = Varnel_Save(h, file.c_str(), VARNEL_TT_AUTOMATIC);
    const auto saveEnd = std::chrono::steady_clock::now();
    Varnel_Free(h);
    if (!added || result != 0) {
      state.SkipWithError(added ? "Varnel_Save failed" : "Varnel_AddTag failed");
      break;
    }
    saveSeconds += std::chrono::duration<double>(saveEnd - saveStart).count();
    allSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    threadSeconds += ThreadSeconds() - threadStart;
  }
  const double iterations = double(state.iterations());
  state.counters["save_s"] = saveSeconds / iterations;
  state.counters["mutagen_s"] = MutagenSeconds(format, n);
  if (n == 1000) FirstRowSeconds()[format.Name] = {allSeconds / iterations, threadSeconds / iterations};
  if (n == 20000 && FirstRowSeconds().count(format.Name)) {
    const auto [wall, thread] = FirstRowSeconds()[format.Name];
    state.counters["growth"] = (allSeconds / iterations) / wall;
    state.counters["cpu_growth"] = (threadSeconds / iterations) / thread;
  }
}

const bool kRegistered = [] {
  for (const TFormat& f : kFormats)
    benchmark::RegisterBenchmark((std::string("ManyFieldsSave/") + f.Name).c_str(), BM_ManyFieldsSave, f)
        ->Arg(1000)
        ->Arg(4000)
        ->Arg(20000)
        ->Iterations(3)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  return true;
}();

}  // namespace
