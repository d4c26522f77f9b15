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

// A folder of `count` copies of a 4000 x 3000 JPEG (a camera's size), made once.
std::string LargeJpegFolder(int count) {
  const std::string dir = TempRoot() + "/large" + std::to_string(count);
  if (::mkdir(dir.c_str(), 0755) == 0) {
    const std::string first = dir + "/p000.jpg";
    std::system(("convert -size 4000x3000 plasma:fractal -quality 90 '" + first + "' 2>/dev/null").c_str());
    for (int i = 1; i < count; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "/p%03d.jpg", i);
      ::link(first.c_str(), (dir + name).c_str());
    }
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

// A folder of large JPEGs listed in the picture view, then Home and End pressed at once (a click
// first gives the view the focus): the time from End until the last rows have their thumbnails
// (counter "s to last rows"), while the workers still have the rest of the folder to do.
void BM_PictureLastRowsAfterEnd(benchmark::State& state) {
  const int count = int(state.range(0));
  const rtl::String folder = winshell::PathFromOS(LargeJpegFolder(count));
  for (auto _ : state) {
    Scene scene;
    auto* view = scene.NewView<pictures::TTolvexPictures>();
    view->SetMultiThreadedFilesystem(false);
    view->ShowFolders = false;
    view->ListFolder(folder);
    view->ParseInQueueAll();
    view->UpdateDisplay(true);
    if (view->Items.Count() != count) {
      state.SkipWithError("rows missing");
      return;
    }
    auto send = [&](ui::TEventKind kind, uint16_t key = 0) {
      ui::TInputEvent ev;
      ev.Kind = kind;
      ev.X = 450;
      ev.Y = 100;
      ev.Key = key;
      scene.Form.HandleEvent(ev);
    };
    send(ui::TEventKind::MouseMove);
    send(ui::TEventKind::MouseDown);
    send(ui::TEventKind::MouseUp);
    send(ui::TEventKind::KeyDown, 36);  // Home
    send(ui::TEventKind::KeyDown, 35);  // End
    const auto start = std::chrono::steady_clock::now();
    auto lastRowsIn = [&] {
      for (int i = count - 4; i < count; ++i)
        if (view->Items[i]->PictureItems.Count() == 0) return false;
      return true;
    };
    while (!lastRowsIn()) {
      scene.Clock.Advance(16);  // the frames and timers of the event loop
      view->ParseInQueueAll();
      view->UpdateDisplay(false);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    state.counters["s to last rows"] = seconds;
    int pictured = 0;
    for (auto* row : view->Items) pictured += row->PictureItems.Count() > 0;
    state.counters["rows pictured then"] = pictured;
    view->StopPictureLoaderThreads();
  }
}
BENCHMARK(BM_PictureLastRowsAfterEnd)->Arg(400)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
