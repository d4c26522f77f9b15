// Both list views at 1,000 / 10,000 / 100,000 rows shaped like the demos' rows (a caption, a
// multi-line text, a size text and a picture from the image list): intake, idle and forced
// frames, a scroll step, a pointer move, a click that selects, Ctrl+A, a Shift range over all
// rows, Clear (at once, with the delete animation, and asked to animate with the delete animation
// off), a click, Ctrl+A and Delete with the display frames of the delete animation until the list
// is empty (counter "Frames"), freeing the control and the resident
// memory after intake (counter "RSS_MB"), and what a fast scroll pass leaves resident (counter
// "PassMB").
// Growth is what matters: compare the same benchmark at the three sizes of one run.
// The bulk steps run twice: "Warm" right after the rows were made (10,000 rows then sit in the
// processor's caches, 100,000 do not), and "Cold" after the caches were filled with other data,
// as when a user acts on a list made a while ago. Linear growth shows in the cold runs; the warm
// runs add the step from cache to main memory.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <vector>

#include "listview/FMX.Tolvex.hpp"
#include "lvshared/TolvexRowSet.hpp"
#include "platform/fmx/FMX.Forms.hpp"
#include "platform/gr32/GR32.hpp"
#include "platform/ui/Clock.hpp"
#include "platform/ui/TextEngine.hpp"
#include "platform/vcl/Vcl.Forms.hpp"
#include "vcl/Tolvex.hpp"

namespace {

double ResidentMB() {
  std::ifstream f("/proc/self/statm");
  long size = 0, resident = 0;
  f >> size >> resident;
  return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

constexpr int kRowHeight = 60;

// Reads a buffer twice the size of the last-level cache (at least 256 MB) one line at a time, so
// that what a step reads next comes from main memory as it would long after the rows were made.
void EvictCaches() {
  static const std::vector<char> other = [] {
    const long llc = sysconf(_SC_LEVEL3_CACHE_SIZE);
    return std::vector<char>(std::max<size_t>(size_t(256) << 20, 2 * size_t(std::max(llc, 0L))), 1);
  }();
  unsigned sum = 0;
  for (size_t i = 0; i < other.size(); i += 64) sum += unsigned(other[i]);
  benchmark::DoNotOptimize(sum);
}

struct Warm {
  static void Prepare() {}
};
struct Cold {
  static void Prepare() { EvictCaches(); }
};

// Rows like the demos' rows: a caption, a multi-line text, a size and a picture of the image list.
template <class TItem, class TListView>
void AddDemoRows(TListView& LV, int rows) {
  for (int i = 0; i < rows; ++i) {
    auto* row = new TItem;
    row->Height = kRowHeight;
    row->AddText(u"File number " + rtl::IntToStr(i) + u".mp3");
    row->AddTextMultiLine(u"Artist\r\nAlbum\r\n3:45");
    row->AddText(u"4.2 MB")->ColumnIndex = 1;
    row->AddPicture(0);
    LV.InQueue->Add(row);
  }
  LV.ParseInQueue();
}

// Past every arrival animation, then one frame with nothing to do.
template <class TListView>
void SettleRows(ui::TScopedTestClock& Clock, TListView& LV) {
  Clock.Advance(2000);
  LV.UpdateDisplay(true);
  Clock.Advance(2000);
  LV.UpdateDisplay(false);
}

// ---- FMX flavour

struct FmxScene {
  ui::TScopedTestClock Clock{1000};
  ui::TFixedTextEngine Engine;
  ui::TScopedTextEngine Scoped{Engine};
  fmx::TForm Form{nullptr, std::make_unique<ui::THeadlessBackend>(800, 600)};
  listview::TTolvex* LV = nullptr;

  explicit FmxScene(int rows) {
    LV = new listview::TTolvex(&Form);
    LV->SetParent(&Form);
    LV->SetBounds(0, 0, 800, 600);
    LV->SetItemParseMode(listview::sipmAll);
    auto* icon = new fmx::TBitmap(32, 32);
    icon->Clear(0xFF3366AA);
    LV->ImageList.Add(icon);
    Add(rows);
    Settle();
  }
  ~FmxScene() { delete LV; }
  void Add(int rows) { AddDemoRows<listview::TTolvexItem>(*LV, rows); }
  void Settle() { SettleRows(Clock, *LV); }
  void Event(ui::TEventKind kind, float x, float y, uint32_t shift = 0) {
    ui::TInputEvent ev;
    ev.Kind = kind;
    ev.X = x;
    ev.Y = y;
    ev.Button = ui::TMouseButtonId::Left;
    ev.Shift = shift;
    Form.HandleEvent(ev);
  }
  void Click(float x, float y, uint32_t shift = 0) {
    Clock.Advance(1000);
    Event(ui::TEventKind::MouseMove, x, y, shift);
    Event(ui::TEventKind::MouseDown, x, y, shift);
    Event(ui::TEventKind::MouseUp, x, y, shift);
  }
  void Move(float x, float y) { Event(ui::TEventKind::MouseMove, x, y); }
  void Key(uint16_t key, uint32_t shift) {
    ui::TInputEvent ev;
    ev.Kind = ui::TEventKind::KeyDown;
    ev.Key = key;
    ev.Shift = shift;
    Form.HandleEvent(ev);
  }
  void SelectAll() { Key(65, ui::sbCtrl); }
  void ScrollTo(double v) { LV->ScrollBarVertical->SetValue(v); }
  double ScrollMax() { return LV->ScrollBarVertical->Max() - LV->ScrollBarVertical->ViewportSize(); }
  void ClearSelection() { LV->ClearSelection(); }
  void Frame(bool force) { LV->UpdateDisplay(force); }
  void ShowHeader() { LV->ColumnHeader().SetVisible(true); }
  static constexpr uint32_t kShift = ui::sbShift;
};

// ---- VCL flavour

struct VclScene {
  ui::TScopedTestClock Clock{1000};
  ui::TFixedTextEngine Engine{8, 16};
  ui::TScopedTextEngine Scoped{Engine};
  vcl::TForm Form{nullptr, 800, 600};
  vcl_tolvex::TTolvex* LV = nullptr;

  explicit VclScene(int rows) {
    LV = new vcl_tolvex::TTolvex(&Form);
    LV->SetParent(&Form);
    LV->SetAlign(vcl::TAlign::alClient);
    LV->ItemParseMode = vcl_tolvex::sipmAll;
    auto* icon = new gr32::TBitmap32;
    icon->SetSize(32, 32);
    icon->Clear(0xFF3366AA);
    LV->ImageList.push_back(icon);
    Add(rows);
    Settle();
  }
  ~VclScene() { delete LV; }
  void Add(int rows) { AddDemoRows<vcl_tolvex::TTolvexItem>(*LV, rows); }
  void Settle() { SettleRows(Clock, *LV); }
  void Click(int x, int y, vcl::TShiftState shift = 0) {
    Clock.Advance(1000);
    LV->DisplayMouseMove(LV->Display, shift, x, y);
    LV->DisplayMouseDown(LV->Display, vcl::TMouseButton::mbLeft, shift, x, y);
    LV->DisplayMouseUp(LV->Display, vcl::TMouseButton::mbLeft, shift, x, y);
  }
  void Move(int x, int y) { LV->DisplayMouseMove(LV->Display, 0, x, y); }
  void Key(uint16_t key, vcl::TShiftState shift) { LV->DisplayKeyDown(LV->ScrollBarVertical, key, shift); }
  void SelectAll() { Key(65, vcl::ssCtrl); }
  void ScrollTo(double v) { LV->ScrollBarVertical->SetPosition(int(v)); }
  double ScrollMax() { return LV->ScrollBarVertical->Max() - LV->ScrollBarVertical->PageSize(); }
  void ClearSelection() { LV->ClearSelection(); }
  void Frame(bool force) { LV->UpdateDisplay(force); }
  void ShowHeader() { LV->ColumnHeader().SetVisible(true); }
  static constexpr vcl::TShiftState kShift = vcl::ssShift;
};

constexpr int kX = 60;        // inside the first column of the first tile
constexpr int kRowY = 40;     // inside the first row in view

template <class Scene>
void BM_Intake(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto scene = std::make_unique<Scene>(0);
    state.ResumeTiming();
    scene->Add(int(state.range(0)));
    state.PauseTiming();
    state.counters["RSS_MB"] = ResidentMB();
    scene.reset();
    state.ResumeTiming();
  }
}

template <class Scene>
void BM_IdleFrame(benchmark::State& state) {
  Scene scene(int(state.range(0)));
  scene.ShowHeader();
  scene.Frame(true);
  for (auto _ : state) scene.Frame(false);
}

template <class Scene>
void BM_ForcedFrame(benchmark::State& state) {
  Scene scene(int(state.range(0)));
  for (auto _ : state) scene.Frame(true);
}

template <class Scene>
void BM_ScrollStep(benchmark::State& state) {
  Scene scene(int(state.range(0)));
  const double mid = scene.ScrollMax() / 2;
  bool down = false;
  for (auto _ : state) {
    scene.ScrollTo(down ? mid + 40 : mid);
    down = !down;
  }
}

// A pass of 100 display heights down from the middle, a display height at a time, faster than rows
// gone far give their layers back (the clock stands): the resident memory it adds (counter
// "PassMB", the allocator's free memory given back before each reading) stays bounded by what may
// wait, not by the rows passed.
template <class Scene>
void BM_ScrollPass(benchmark::State& state) {
  Scene scene(int(state.range(0)));
  const double from = std::min(scene.ScrollMax() / 2, scene.ScrollMax() - 100.0 * 600);
  scene.ScrollTo(from);
  malloc_trim(0);
  const double before = ResidentMB();
  for (auto _ : state)
    for (int k = 1; k <= 100; ++k) scene.ScrollTo(from + k * 600.0);
  malloc_trim(0);
  state.counters["PassMB"] = ResidentMB() - before;
}

template <class Scene>
void BM_PointerMove(benchmark::State& state) {
  Scene scene(int(state.range(0)));
  bool other = false;
  for (auto _ : state) {
    scene.Move(kX, other ? kRowY + kRowHeight + 8 : kRowY);
    other = !other;
  }
}

template <class Scene>
void BM_ClickSelect(benchmark::State& state) {
  Scene scene(int(state.range(0)));
  bool other = false;
  for (auto _ : state) {
    scene.Click(kX, other ? kRowY + kRowHeight + 8 : kRowY);
    other = !other;
  }
}

template <class Scene, class Cache>
void BM_SelectAll(benchmark::State& state) {
  Scene scene(int(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    scene.ClearSelection();
    scene.Click(kX, kRowY);
    Cache::Prepare();
    state.ResumeTiming();
    scene.SelectAll();
  }
}

template <class Scene, class Cache>
void BM_ShiftRange(benchmark::State& state) {
  Scene scene(int(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    scene.ScrollTo(0);
    scene.Click(kX, kRowY);
    scene.ScrollTo(scene.ScrollMax());
    scene.Clock.Advance(1000);
    Cache::Prepare();
    state.ResumeTiming();
    scene.Click(kX, 600 - 17 - 40, Scene::kShift);
    state.PauseTiming();
    scene.ClearSelection();
    state.ResumeTiming();
  }
}

// Step (given the scene) timed on a scene of range(0) rows made afresh for each iteration.
template <class Scene, class Cache, class TStep>
void TimeOnFreshScene(benchmark::State& state, TStep Step) {
  for (auto _ : state) {
    state.PauseTiming();
    auto scene = std::make_unique<Scene>(int(state.range(0)));
    Cache::Prepare();
    state.ResumeTiming();
    Step(*scene);
    state.PauseTiming();
    scene.reset();
    state.ResumeTiming();
  }
}

template <class Scene, class Cache>
void BM_Clear(benchmark::State& state) {
  TimeOnFreshScene<Scene, Cache>(state, [](Scene& scene) { scene.LV->Clear(false); });
}

// Clear with the delete animation: every row starts its fade (the rows go in later frames).
template <class Scene, class Cache>
void BM_ClearAnimated(benchmark::State& state) {
  TimeOnFreshScene<Scene, Cache>(state, [](Scene& scene) { scene.LV->Clear(true); });
}

// Clear(true) with the delete animation off and no host event watching: every row goes at once.
template <class Scene>
void BM_ClearWithoutDeleteAnimation(benchmark::State& state) {
  TimeOnFreshScene<Scene, Warm>(state, [](Scene& scene) {
    scene.LV->AnimationOptions().DeleteAnimation = false;
    scene.LV->Clear(true);
  });
}

// A click on a row, Ctrl+A and Delete, as a user empties the list, then display frames 15 ms of the
// clock apart (the demos' timer) until the delete animation has ended and the list is empty.
// Counter "Frames": the frames it took (the animation lasts 800 ms, about 55 frames).
template <class Scene, class Cache>
void BM_SelectAllDelete(benchmark::State& state) {
  int frames = 0;
  TimeOnFreshScene<Scene, Cache>(state, [&](Scene& scene) {
    scene.Click(kX, kRowY);
    scene.SelectAll();
    scene.Key(46, 0);
    for (frames = 0; lvshared::RowCount(scene.LV->Items) > 0 && frames < 100000; ++frames) {
      scene.Clock.Advance(15);
      scene.Frame(false);
    }
    if (lvshared::RowCount(scene.LV->Items) > 0) state.SkipWithError("rows left after 100,000 frames");
  });
  state.counters["Frames"] = frames;
}

template <class Scene, class Cache>
void BM_Free(benchmark::State& state) {
  TimeOnFreshScene<Scene, Cache>(state, [](Scene& scene) {
    delete scene.LV;
    scene.LV = nullptr;
  });
}

#define SCALE_BENCH(fn, ...)                                                                            \
  BENCHMARK_TEMPLATE(fn, __VA_ARGS__)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond) \
      ->MeasureProcessCPUTime()

#define BOTH(fn)          \
  SCALE_BENCH(fn, FmxScene); \
  SCALE_BENCH(fn, VclScene)

BOTH(BM_Intake);
BOTH(BM_IdleFrame);
BOTH(BM_ForcedFrame);
BOTH(BM_ScrollStep);
BOTH(BM_ScrollPass);
BOTH(BM_PointerMove);
BOTH(BM_ClickSelect);
// The bulk steps, warm and cold (see the top of this file). Each cold run first reads a buffer
// of hundreds of MB, so those runs take a fixed number of iterations.
#define BULK(fn)                                   \
  SCALE_BENCH(fn, FmxScene, Warm);                 \
  SCALE_BENCH(fn, VclScene, Warm);                 \
  SCALE_BENCH(fn, FmxScene, Cold)->Iterations(10); \
  SCALE_BENCH(fn, VclScene, Cold)->Iterations(10)

BULK(BM_SelectAll);
BULK(BM_ShiftRange);
BULK(BM_Clear);
BULK(BM_ClearAnimated);
BOTH(BM_ClearWithoutDeleteAnimation);
BULK(BM_Free);
SCALE_BENCH(BM_SelectAllDelete, FmxScene, Warm);
SCALE_BENCH(BM_SelectAllDelete, FmxScene, Cold)->Iterations(3);
SCALE_BENCH(BM_SelectAllDelete, VclScene, Warm);
SCALE_BENCH(BM_SelectAllDelete, VclScene, Cold)->Iterations(3);

}  // namespace
