// A loop of create, load, read the title, free, over files with one large cover, through TTags and
// through TagLib (the yardstick: FileRef reads the same tag with its pictures), both in the same
// iteration. Reports each side's time per load and its page faults per load (minor faults of the
// process, getrusage): memory taken fresh from the system is faulted in page by page, so a load
// that copies a cover into new memory every time shows there. The files are made by
// bench/tools/make_cover_file.py.
//
// MixedCoverLoadsVsTagLib: six files whose covers differ in size (1.1 to 2.5 MB, or 1 to 12 MB),
// loaded in turn, 30 rounds, each load through TTags and then through TagLib. Reported per 30 rounds
// (180 loads a side): each side's time and page faults, and their ratios.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <taglib/fileref.h>
#include <taglib/tag.h>

#include "bench/BenchSupport.hpp"
#include "platform/rtl/Classes.hpp"
#include "tags/model/Varnel.hpp"

#ifndef ARDUNE_SOURCE_DIR
#define ARDUNE_SOURCE_DIR "."
#endif

namespace {

int64_t MinorFaults() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// The file of a kind with a cover of that many bytes, made once. A file made now waits out the two
// seconds in which a load also checksums what it reads (a file changed so shortly before may change
// again without its times showing it), as a file a user loads has long been written.
std::string CoverFile(const std::string& kind, int64_t cover) {
  const std::string& folder = benchsupport::ScratchFolder("/var/tmp/ardune-cover-load-XXXXXX");
  const std::string path = folder + "/" + std::to_string(cover) + "." + kind;
  if (::access(path.c_str(), R_OK) != 0) {
    const std::string make = "/usr/bin/python3 " + benchsupport::Quote(std::string(ARDUNE_SOURCE_DIR) +
                                                                       "/bench/tools/make_cover_file.py") +
                             " " + kind + " " + benchsupport::Quote(path) + " " + std::to_string(cover);
    if (std::system(make.c_str()) != 0) std::abort();
    ::sleep(3);
  }
  return path;
}

// Both libraries' loads of one file in turn, each timed and its page faults counted, summed over a
// run.
struct TSideBySide {
  using clock = std::chrono::steady_clock;
  clock::duration Ours{}, Theirs{};
  int64_t OurFaults = 0, TheirFaults = 0;

  void LoadBoth(benchmark::State& state, const rtl::String& name, const std::string& path) {
    const int64_t f0 = MinorFaults();
    const auto t0 = clock::now();
    {
      tags::model::TTags t;
      t.LoadFromFile(name);
      benchmark::DoNotOptimize(t.GetTag(u"TITLE"));
      if (t.CoverArtCount() != 1) state.SkipWithError("the cover was not loaded");
    }
    const auto t1 = clock::now();
    const int64_t f1 = MinorFaults();
    {
      TagLib::FileRef ref(path.c_str());
      if (ref.isNull()) state.SkipWithError("TagLib could not read the file");
      else benchmark::DoNotOptimize(ref.tag()->title());
    }
    const auto t2 = clock::now();
    const int64_t f2 = MinorFaults();
    Ours += t1 - t0;
    Theirs += t2 - t1;
    OurFaults += f1 - f0;
    TheirFaults += f2 - f1;
  }
  double OurSeconds() const { return std::chrono::duration<double>(Ours).count(); }
  double TheirSeconds() const { return std::chrono::duration<double>(Theirs).count(); }
};

void BM_CoverLoadVsTagLib(benchmark::State& state, std::string kind, int64_t cover) {
  const std::string path = CoverFile(kind, cover);
  const rtl::String name = rtl::FromUtf8(path);
  TSideBySide both;
  for (auto _ : state) both.LoadBoth(state, name, path);
  const double n = double(state.iterations());
  const double o = both.OurSeconds(), t = both.TheirSeconds();
  state.counters["ours_ms/load"] = o / n * 1e3;
  state.counters["taglib_ms/load"] = t / n * 1e3;
  state.counters["time_ratio"] = t > 0 ? o / t : 0;
  state.counters["ours_faults/load"] = double(both.OurFaults) / n;
  state.counters["taglib_faults/load"] = double(both.TheirFaults) / n;
}

BENCHMARK_CAPTURE(BM_CoverLoadVsTagLib, mp3_2MB_cover, std::string("mp3"), int64_t(2) << 20)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CoverLoadVsTagLib, mp3_10MB_cover, std::string("mp3"), int64_t(10) << 20)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CoverLoadVsTagLib, flac_10MB_cover, std::string("flac"), int64_t(10) << 20)->Unit(benchmark::kMillisecond);

void BM_MixedCoverLoadsVsTagLib(benchmark::State& state, std::string kind, std::vector<int64_t> covers) {
  std::vector<std::string> paths;
  std::vector<rtl::String> names;
  for (const int64_t cover : covers) {
    paths.push_back(CoverFile(kind, cover));
    names.push_back(rtl::FromUtf8(paths.back()));
  }
  TSideBySide both;
  for (auto _ : state)
    for (int round = 0; round < 30; ++round)
      for (size_t i = 0; i < paths.size(); ++i) both.LoadBoth(state, names[i], paths[i]);
  const double n = double(state.iterations());
  const double o = both.OurSeconds(), t = both.TheirSeconds();
  state.counters["ours_s/30rounds"] = o / n;
  state.counters["taglib_s/30rounds"] = t / n;
  state.counters["time_ratio"] = t > 0 ? o / t : 0;
  state.counters["ours_faults/30rounds"] = double(both.OurFaults) / n;
  state.counters["taglib_faults/30rounds"] = double(both.TheirFaults) / n;
  state.counters["faults_ratio"] = both.TheirFaults > 0 ? double(both.OurFaults) / double(both.TheirFaults) : 0;
}

constexpr int64_t KiB = 1024, MiB = 1024 * 1024;
const std::vector<int64_t> kSmallMix = {1126 * KiB, 2560 * KiB, 1434 * KiB, 2253 * KiB, 1741 * KiB, 2048 * KiB};
const std::vector<int64_t> kLargeMix = {1 * MiB, 12 * MiB, 3 * MiB, 9 * MiB, 5 * MiB, 7 * MiB};

BENCHMARK_CAPTURE(BM_MixedCoverLoadsVsTagLib, mp3_1_1_to_2_5MB, std::string("mp3"), kSmallMix)
    ->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK_CAPTURE(BM_MixedCoverLoadsVsTagLib, mp3_1_to_12MB, std::string("mp3"), kLargeMix)
    ->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK_CAPTURE(BM_MixedCoverLoadsVsTagLib, flac_1_1_to_2_5MB, std::string("flac"), kSmallMix)
    ->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK_CAPTURE(BM_MixedCoverLoadsVsTagLib, flac_1_to_12MB, std::string("flac"), kLargeMix)
    ->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

}  // namespace
