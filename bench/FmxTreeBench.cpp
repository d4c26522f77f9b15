// The FMX object tree with many children, shaped like a list view's display: a clipping panel
// holding a client-aligned background and one row rectangle per row (each with two image layers),
// of which only the first dozen lie in view. Painting, hit testing, z-order moves, removal,
// update brackets and freeing should cost what the rows in view cost, not what all of them do.
#include <benchmark/benchmark.h>

#include <memory>

#include "platform/fmx/FMX.Forms.hpp"
#include "platform/fmx/FMX.StdCtrls.hpp"

namespace {

struct FmxScene {
  fmx::TForm Form{nullptr, std::make_unique<ui::THeadlessBackend>(800, 600)};
  fmx::TPanel* Display;
  fmx::TRectangle* Background;
  std::vector<fmx::TRectangle*> Rows;
  explicit FmxScene(int rows) {
    Display = new fmx::TPanel(&Form);
    Display->SetParent(&Form);
    Display->SetAlign(fmx::TAlignLayout::Client);
    Display->SetClipChildren(true);
    Background = new fmx::TRectangle(nullptr);
    Background->SetParent(Display);
    Background->SetAlign(fmx::TAlignLayout::Client);
    fmx::TBitmap icon;
    icon.SetSize(32, 32);
    icon.Clear(0xFF3366CC);
    Rows.reserve(size_t(rows));
    for (int i = 0; i < rows; ++i) {
      auto* row = new fmx::TRectangle(nullptr);
      row->SetParent(Display);
      row->SetBounds(10, float(i) * 44, 760, 40);
      row->Fill.Color = 0xFFEEF4FF;
      for (int k = 0; k < 2; ++k) {
        auto* layer = new fmx::TImage(nullptr);
        layer->SetParent(row);
        layer->SetBounds(4 + float(k) * 300, 4, 32, 32);
        layer->Bitmap().Assign(&icon);
      }
      Rows.push_back(row);
    }
    Form.PaintNow();
  }
};

const auto kSizes = [](benchmark::internal::Benchmark* b) { b->Arg(1000)->Arg(10000)->Arg(100000); };

void BM_FmxPaintManyChildren(benchmark::State& state) {
  FmxScene scene(int(state.range(0)));
  for (auto _ : state) scene.Form.PaintNow();
}
BENCHMARK(BM_FmxPaintManyChildren)->Apply(kSizes)->Unit(benchmark::kMillisecond);

void BM_FmxHitTestManyChildren(benchmark::State& state) {
  FmxScene scene(int(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(scene.Form.ObjectAtPoint({400, 300}));
}
BENCHMARK(BM_FmxHitTestManyChildren)->Apply(kSizes)->Unit(benchmark::kMicrosecond);

// The appear animation's first frame: every row to the back, then the background behind them.
void BM_FmxSendEveryRowToBack(benchmark::State& state) {
  FmxScene scene(int(state.range(0)));
  for (auto _ : state) {
    for (auto* row : scene.Rows) row->SendToBack();
    scene.Background->SendToBack();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_FmxSendEveryRowToBack)->Apply(kSizes)->Unit(benchmark::kMillisecond);

void BM_FmxBackgroundToBack(benchmark::State& state) {
  FmxScene scene(int(state.range(0)));
  for (auto _ : state) {
    scene.Background->BringToFront();
    scene.Background->SendToBack();
  }
}
BENCHMARK(BM_FmxBackgroundToBack)->Apply(kSizes)->Unit(benchmark::kMicrosecond);

void BM_FmxRemoveAndAddAMiddleRow(benchmark::State& state) {
  FmxScene scene(int(state.range(0)));
  fmx::TRectangle* row = scene.Rows[scene.Rows.size() / 2];
  for (auto _ : state) {
    row->SetParent(nullptr);
    row->SetParent(scene.Display);
  }
}
BENCHMARK(BM_FmxRemoveAndAddAMiddleRow)->Apply(kSizes)->Unit(benchmark::kMicrosecond);

void BM_FmxBeginEndUpdate(benchmark::State& state) {
  FmxScene scene(int(state.range(0)));
  for (auto _ : state) {
    scene.Display->BeginUpdate();
    scene.Display->EndUpdate();
  }
}
BENCHMARK(BM_FmxBeginEndUpdate)->Apply(kSizes)->Unit(benchmark::kMicrosecond);

// Building the tree and freeing it again (linear when each removal is constant).
void BM_FmxBuildAndFree(benchmark::State& state) {
  for (auto _ : state) FmxScene scene(int(state.range(0)));
}
BENCHMARK(BM_FmxBuildAndFree)->Apply(kSizes)->Unit(benchmark::kMillisecond);

}  // namespace
