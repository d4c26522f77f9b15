// The picture view's thumbnails of a folder of photos: 300 JPEGs of 2000 x 1500 (made once with
// ImageMagick in a scratch folder: ten different pictures, each copied thirty times) fitted into
// the dark theme's box of 256 x 220 and encoded as PNG, the way a loader thread makes them:
//  - Reduced: FileToScaledImageStream, which decodes a JPEG at the reader's smallest scale that still
//    covers the box (here a quarter: 500 x 375);
//  - Whole: the same picture decoded at full scale (3 megapixels) and rescaled from there.
// Each iteration makes the thumbnails of the whole folder on one thread; the counter "per_picture"
// is the time of one thumbnail. RowsInSight makes the twelve thumbnails in sight after End (the
// last three lines of four tiles) on four threads, as the view's pool does, both ways.
// LargeFilesOnEightThreads makes the thumbnails of 16 JPEGs of 4000 x 4000 pixels of noise (about
// 46 MB each) on eight threads, as the view's pool does on an eight-core machine; the counter
// "peak_rss_mb" is how far the process's resident memory rose above where it stood before (VmHWM,
// reset through /proc/self/clear_refs), "per_picture" the time of one thumbnail.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchSupport.hpp"
#include "platform/winshell/ShlObj.hpp"
#include "shell/FreeImageLoader.hpp"

namespace {

constexpr int kPictures = 300;
constexpr int kBoxWidth = 256, kBoxHeight = 220;

const std::vector<std::string>& Folder() {
  static const std::vector<std::string> files = [] {
    const std::string& dir = benchsupport::ScratchFolder("/var/tmp/ardune-thumbnail-bench-XXXXXX");
    const std::string base = dir + "/base.mpc";
    if (std::system(("convert -size 2000x1500 -seed 68 plasma:fractal -blur 0x1 " + benchsupport::Quote(base)).c_str()) != 0)
      std::abort();
    for (int v = 0; v < 10; ++v) {
      const std::string out = dir + "/v" + std::to_string(v) + ".jpg";
      const std::string roll = "+" + std::to_string(v * 137) + "+" + std::to_string(v * 91);
      if (std::system(("convert " + benchsupport::Quote(base) + " -roll " + roll + " -quality 90 " +
                       benchsupport::Quote(out))
                          .c_str()) != 0)
        std::abort();
    }
    std::vector<std::string> names;
    for (int i = 0; i < kPictures; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "/p%03d.jpg", i);
      const std::string to = dir + name;
      if (std::system(("cp " + benchsupport::Quote(dir + "/v" + std::to_string(i % 10) + ".jpg") + " " +
                       benchsupport::Quote(to))
                          .c_str()) != 0)
        std::abort();
      names.push_back(to);
    }
    return names;
  }();
  return files;
}

// The thumbnail of one file at reduced scale, as the view's workers make it.
bool ReducedThumbnail(const std::string& file, rtl::TMemoryStream& out) {
  shell::FREE_IMAGE_FORMAT format = -1;
  int w = 0, h = 0, sw = 0, sh = 0;
  return shell::FileToScaledImageStream(winshell::PathFromOS(file), winshell::FIF_PNG, &out, kBoxWidth, kBoxHeight, true,
                                        format, w, h, sw, sh) &&
         out.Size() > 0;
}

// The same thumbnail from the whole picture (what the view did before reduced decoding).
bool WholeThumbnail(const std::string& file, rtl::TMemoryStream& out) {
  const auto& api = shell::FreeImage();
  winshell::TDecodeTicket ticket;
  winshell::FIBITMAP* dib = winshell::LoadGuarded(api, winshell::FIF_JPEG, file, winshell::JPEG_ACCURATE, &ticket);
  if (!dib) return false;
  int tw = 0, th = 0;
  winshell::FitSize(int(api.GetWidth(dib)), int(api.GetHeight(dib)), kBoxWidth, kBoxHeight, true, tw, th);
  winshell::FIBITMAP* scaled = api.Rescale(dib, tw, th, winshell::FILTER_LANCZOS3);
  api.Unload(dib);
  if (!scaled) return false;
  winshell::FIMEMORY* memory = api.OpenMemory(nullptr, 0);
  bool ok = api.SaveToMemory(winshell::FIF_PNG, scaled, memory, 0);
  uint8_t* data = nullptr;
  winshell::FIDWORD size = 0;
  ok = ok && api.AcquireMemory(memory, &data, &size) && size > 0;
  if (ok) {
    out.Clear();
    out.WriteBuffer(data, size);
  }
  api.CloseMemory(memory);
  api.Unload(scaled);
  return ok;
}

template <bool Reduced>
void Folder(benchmark::State& state) {
  if (!shell::FreeImageLoaded) {
    state.SkipWithError("FreeImage is not loaded");
    return;
  }
  const auto& files = Folder();
  const int count = int(state.range(0));
  for (auto _ : state) {
    for (int i = 0; i < count; ++i) {
      rtl::TMemoryStream out;
      if (!(Reduced ? ReducedThumbnail(files[size_t(i)], out) : WholeThumbnail(files[size_t(i)], out))) {
        state.SkipWithError("a thumbnail was not made");
        return;
      }
    }
  }
  state.counters["per_picture"] =
      benchmark::Counter(double(count) * double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

template <bool Reduced>
void RowsInSight(benchmark::State& state) {
  if (!shell::FreeImageLoaded) {
    state.SkipWithError("FreeImage is not loaded");
    return;
  }
  const auto& files = Folder();
  constexpr int kRows = 12, kThreads = 4;
  for (auto _ : state) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        for (int i = t; i < kRows; i += kThreads) {
          rtl::TMemoryStream out;
          Reduced ? ReducedThumbnail(files[size_t(kPictures - 1 - i)], out)
                  : WholeThumbnail(files[size_t(kPictures - 1 - i)], out);
        }
      });
    for (auto& t : threads) t.join();
  }
}

// 16 names of one noise JPEG of 4000 x 4000 (hard links: the page cache holds it once).
const std::vector<std::string>& LargeFolder() {
  static const std::vector<std::string> files = [] {
    const std::string& dir = benchsupport::ScratchFolder("/var/tmp/ardune-large-thumbnail-bench-XXXXXX");
    const std::string base = dir + "/noise.jpg";
    if (std::system(("convert -size 4000x4000 -seed 89 xc: -channel RGB +noise Random -quality 100 "
                     "-sampling-factor 4:4:4 " +
                     benchsupport::Quote(base))
                        .c_str()) != 0)
      std::abort();
    std::vector<std::string> names;
    for (int i = 0; i < 16; ++i) {
      const std::string to = dir + "/l" + std::to_string(i) + ".jpg";
      if (::link(base.c_str(), to.c_str()) != 0) std::abort();
      names.push_back(to);
    }
    return names;
  }();
  return files;
}

// A /proc/self/status value in kB.
double StatusKB(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::stod(line.substr(std::strlen(key)));
  return 0;
}

void LargeFilesOnEightThreads(benchmark::State& state) {
  if (!shell::FreeImageLoaded) {
    state.SkipWithError("FreeImage is not loaded");
    return;
  }
  const auto& files = LargeFolder();
  double peak = 0;
  for (auto _ : state) {
    std::ofstream("/proc/self/clear_refs") << "5";  // VmHWM := VmRSS
    const double before = StatusKB("VmRSS:");
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([&] {
        for (size_t i; (i = next++) < files.size();) {
          rtl::TMemoryStream out;
          if (!ReducedThumbnail(files[i], out)) failed = true;
        }
      });
    for (auto& t : threads) t.join();
    if (failed) {
      state.SkipWithError("a thumbnail was not made");
      return;
    }
    peak = std::max(peak, (StatusKB("VmHWM:") - before) / 1024);
  }
  state.counters["peak_rss_mb"] = peak;
  state.counters["per_picture"] = benchmark::Counter(double(files.size()) * double(state.iterations()),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void FolderReduced(benchmark::State& state) { Folder<true>(state); }
void FolderWhole(benchmark::State& state) { Folder<false>(state); }
void RowsInSightReduced(benchmark::State& state) { RowsInSight<true>(state); }
void RowsInSightWhole(benchmark::State& state) { RowsInSight<false>(state); }

}  // namespace

BENCHMARK(FolderReduced)->Arg(kPictures)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(FolderWhole)->Arg(kPictures)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(RowsInSightReduced)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(RowsInSightWhole)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(LargeFilesOnEightThreads)->Unit(benchmark::kMillisecond)->UseRealTime();
