// The decoder stand-in (platform/bass) measuring FLAC files whose metadata is crafted as only a
// hostile file's is, beside libsndfile opening the same file by name (the yardstick): 4,000,000
// empty PADDING blocks, and 160,000 APPLICATION blocks around one picture
// (bench/tools/make_crafted_flac.py). Reports each side's time per open and the stand-in's read
// system calls per open (/proc/self/io).
#include <benchmark/benchmark.h>

#include <sndfile.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include "bench/BenchSupport.hpp"
#include "platform/bass/BassStreams.hpp"

#ifndef ARDUNE_SOURCE_DIR
#define ARDUNE_SOURCE_DIR "."
#endif

namespace {

int64_t ReadCalls() {
  std::ifstream in("/proc/self/io");
  std::string key;
  int64_t value = 0;
  while (in >> key >> value)
    if (key == "syscr:") return value;
  return 0;
}

std::string CraftedFile(const std::string& kind) {
  const std::string& folder = benchsupport::ScratchFolder("/var/tmp/ardune-flac-walk-XXXXXX");
  const std::string path = folder + "/" + kind + ".flac";
  if (::access(path.c_str(), R_OK) != 0) {
    const std::string make = "/usr/bin/python3 " +
                             benchsupport::Quote(std::string(ARDUNE_SOURCE_DIR) + "/bench/tools/make_crafted_flac.py") +
                             " " + kind + " " + benchsupport::Quote(path);
    if (std::system(make.c_str()) != 0) std::abort();
  }
  return path;
}

void BM_FlacHeaderWalk(benchmark::State& state, std::string kind) {
  using namespace platform::bass;
  const std::string path = CraftedFile(kind);
  using clock = std::chrono::steady_clock;
  clock::duration ours{}, theirs{};
  int64_t reads = 0;
  for (auto _ : state) {
    const int64_t r0 = ReadCalls();
    const auto t0 = clock::now();
    const HSTREAM s = BASS_StreamCreateFile(0, path.c_str(), 0, 0, BASS_STREAM_DECODE);
    if (!s) state.SkipWithError("the stand-in could not measure the file");
    benchmark::DoNotOptimize(BASS_ChannelGetLength(s, BASS_POS_BYTE));
    BASS_StreamFree(s);
    const auto t1 = clock::now();
    reads += ReadCalls() - r0;
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) state.SkipWithError("libsndfile could not open the file");
    else sf_close(f);
    const auto t2 = clock::now();
    ours += t1 - t0;
    theirs += t2 - t1;
  }
  const double n = double(state.iterations());
  const double o = std::chrono::duration<double>(ours).count(), t = std::chrono::duration<double>(theirs).count();
  state.counters["ours_ms/open"] = o / n * 1e3;
  state.counters["libsndfile_ms/open"] = t / n * 1e3;
  state.counters["time_ratio"] = t > 0 ? o / t : 0;
  state.counters["ours_reads/open"] = double(reads) / n;
}

BENCHMARK_CAPTURE(BM_FlacHeaderWalk, padding_4M_blocks, std::string("padding"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FlacHeaderWalk, application_160k_blocks, std::string("application"))->Unit(benchmark::kMillisecond);

}  // namespace
