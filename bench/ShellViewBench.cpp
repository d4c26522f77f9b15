// The shell and picture views over real folders: listing a folder of many files (the call, and until
// every row is in the list), a picture row's header-read size, and what a picture row holds once its
// thumbnail is off the screen. Folders are made once in a temporary place.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "pictures/FMX.Windows.TolvexPictures.hpp"
#include "pictures/ImgSize.hpp"
#include "platform/fmx/FMX.Forms.hpp"
#include "platform/ui/Clock.hpp"
#include "platform/ui/TextEngine.hpp"
#include "platform/winshell/ShlObj.hpp"
#include "shell/FMX.Windows.TolvexFilesystem.hpp"
#include "shell/FreeImageLoader.hpp"

namespace {

std::string TempRoot() {
  static const std::string root = [] {
    char tmpl[] = "/tmp/ardune-shell-bench-XXXXXX";
    const char* made = ::mkdtemp(tmpl);
    return std::string(made ? made : "/tmp");
  }();
  return root;
}

// A folder of `count` small text files, made once.
std::string TextFolder(int count) {
  const std::string dir = TempRoot() + "/text" + std::to_string(count);
  if (::mkdir(dir.c_str(), 0755) == 0)
    for (int i = 0; i < count; ++i) std::ofstream(dir + "/file" + std::to_string(i) + ".txt") << "some text " << i;
  return dir;
}

// A folder of `count` copies of a 1024 x 768 JPEG made by ImageMagick, made once.
std::string JpegFolder(int count) {
  const std::string dir = TempRoot() + "/jpeg" + std::to_string(count);
  if (::mkdir(dir.c_str(), 0755) == 0) {
    const std::string first = dir + "/p0.jpg";
    std::system(("convert -size 1024x768 plasma:fractal -quality 85 '" + first + "' 2>/dev/null").c_str());
    for (int i = 1; i < count; ++i) ::link(first.c_str(), (dir + "/p" + std::to_string(i) + ".jpg").c_str());
  }
  return dir;
}

struct Scene {
  ui::TScopedTestClock Clock{1000};
  ui::TFixedTextEngine Engine;
  ui::TScopedTextEngine Scoped{Engine};
  fmx::TForm Form{nullptr, std::make_unique<ui::THeadlessBackend>(900, 700)};
  // A view filling the form (freed with it).
  template <class TView>
  TView* NewView() {
    shell::LoadFreeImageLibrary();
    auto* view = new TView(&Form);
    view->SetParent(&Form);
    view->SetBounds(0, 0, 900, 700);
    return view;
  }
};

void BM_ListFolderCall(benchmark::State& state) {
  Scene scene;
  auto* view = scene.NewView<shell::TTolvexFilesystem>();
  const rtl::String folder = winshell::PathFromOS(TextFolder(int(state.range(0))));
  for (auto _ : state) {
    view->ListFolder(folder);
    state.PauseTiming();
    view->ParseInQueueAll();
    view->ClearIconLoaderThreadsWork();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ListFolderCall)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ListFolderAllRowsIn(benchmark::State& state) {
  Scene scene;
  auto* view = scene.NewView<shell::TTolvexFilesystem>();
  const rtl::String folder = winshell::PathFromOS(TextFolder(int(state.range(0))));
  for (auto _ : state) {
    view->ListFolder(folder);
    view->ParseInQueueAll();
    view->UpdateDisplay(true);
    if (view->Items.Count() != state.range(0)) state.SkipWithError("rows missing");
    state.PauseTiming();
    view->ClearIconLoaderThreadsWork();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ListFolderAllRowsIn)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The size a picture row shows at once, read from the JPEG's frame header.
void BM_JpegHeaderSize(benchmark::State& state) {
  const rtl::String file = winshell::PathFromOS(JpegFolder(1) + "/p0.jpg");
  for (auto _ : state) {
    int w = 0, h = 0;
    benchmark::DoNotOptimize(pictures::GetJPEGSize(file, w, h));
    if (w != 1024) state.SkipWithError("wrong size");
  }
}
BENCHMARK(BM_JpegHeaderSize);

// The reduced FreeImage decode the header read replaces, for comparison.
void BM_JpegReducedDecodeSize(benchmark::State& state) {
  shell::LoadFreeImageLibrary();
  const rtl::String file = winshell::PathFromOS(JpegFolder(1) + "/p0.jpg");
  for (auto _ : state) {
    int w = 0, h = 0;
    benchmark::DoNotOptimize(shell::GetJPEGDimensions(file, w, h));
  }
}
BENCHMARK(BM_JpegReducedDecodeSize);

// Resident memory in KB, after the allocator gave back the free memory it keeps (a scroll pass
// leaves a few megabytes of freed layers there, more than the rows under test hold).
long ResidentKb() {
  ::malloc_trim(0);
  std::ifstream in("/proc/self/statm");
  long size = 0, resident = 0;
  in >> size >> resident;
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// Picture rows with their thumbnails in, the view scrolled to the bottom and back to the top (so
// the rows far from it have been near once): resident memory per off-screen row (counter
// "KB/row"), measured as the growth between listing N/2 and N pictures.
void BM_PictureRowsResident(benchmark::State& state) {
  const int count = int(state.range(0));
  for (auto _ : state) {
    Scene scene;
    auto* view = scene.NewView<pictures::TTolvexPictures>();
    view->SetMultiThreadedFilesystem(false);
    view->ShowFolders = false;
    auto listAndDrain = [&](int n) {
      view->ListFolder(winshell::PathFromOS(JpegFolder(n)));
      for (int i = 0; i < 20000; ++i) {
        view->ParseInQueueAll();
        int done = 0;
        for (auto* row : view->Items) done += row->PictureItems.Count() > 0;
        if (done == n) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      scene.Clock.Advance(5000);
      view->UpdateDisplay(true);
      for (double v : {view->ScrollBarVertical->Max(), 0.0}) {
        view->ScrollBarVertical->SetValue(v);
        scene.Clock.Advance(5000);
        view->UpdateDisplay(true);
      }
    };
    listAndDrain(count / 2);
    const long half = ResidentKb();
    listAndDrain(count);
    const long full = ResidentKb();
    state.counters["KB/row"] = double(full - half) / double(count - count / 2);
  }
}
BENCHMARK(BM_PictureRowsResident)->Arg(400)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// What making the thumbnail of a picture row that comes back near the view costs (a 1024 x 768
// JPEG): the work the picture view's workers do.
void BM_PictureRowThumbnailAgain(benchmark::State& state) {
  Scene scene;
  auto* view = scene.NewView<pictures::TTolvexPictures>();
  view->SetMultiThreadedFilesystem(false);
  view->SetMultiThreadedPictureLoading(false);
  view->ShowFolders = false;
  view->ListFolder(winshell::PathFromOS(JpegFolder(1)));
  view->ParseInQueueAll();
  if (view->Items.Count() != 1 || view->Items[0]->PictureItems.Count() != 1) {
    state.SkipWithError("no picture row");
    return;
  }
  auto* picture = view->Items[0]->PictureItems[0];
  for (auto _ : state) {
    auto png = picture->Reload();
    if (!png) state.SkipWithError("no thumbnail");
    state.counters["PNG KB"] = double(png ? png->Size() : 0) / 1024;
  }
}
BENCHMARK(BM_PictureRowThumbnailAgain)->Unit(benchmark::kMillisecond);

// What a picture row that comes back near the view costs the interface thread: its picture layer
// drawn (empty) and the thumbnail handed to the workers.
void BM_PictureRowBackNear(benchmark::State& state) {
  Scene scene;
  auto* view = scene.NewView<pictures::TTolvexPictures>();
  view->SetMultiThreadedFilesystem(false);
  view->ShowFolders = false;
  view->ListFolder(winshell::PathFromOS(JpegFolder(1)));
  for (int i = 0; i < 5000 && (view->Items.Count() != 1 || view->Items[0]->PictureItems.Count() != 1); ++i) {
    view->ParseInQueueAll();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (view->Items.Count() != 1 || view->Items[0]->PictureItems.Count() != 1 || !view->PictureLoaderThread()) {
    state.SkipWithError("no threaded picture row");
    return;
  }
  auto* picture = view->Items[0]->PictureItems[0];
  for (auto _ : state) {
    picture->ReleasePixels();
    view->ReDrawItem(0, false);
    state.PauseTiming();
    view->PictureLoaderThread()->Clear();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_PictureRowBackNear)->Unit(benchmark::kMicrosecond);

}  // namespace
