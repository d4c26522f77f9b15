// The list view's display frame: taking rows in, a frame with nothing to animate (it must stop
// before visiting any row), and a forced frame that places every layer.
#include <benchmark/benchmark.h>

#include <memory>

#include "listview/FMX.Tolvex.hpp"
#include "platform/fmx/FMX.Forms.hpp"
#include "platform/ui/Clock.hpp"
#include "platform/ui/TextEngine.hpp"

namespace {

using namespace listview;

// Members are built in this order and destroyed in reverse, so the form goes while the test clock
// and the text engine are still in place. The list view gets the form as its owner and is not
// deleted here.
struct Scene {
  ui::TScopedTestClock Clock{1000};
  ui::TFixedTextEngine Engine;
  ui::TScopedTextEngine Scoped{Engine};
  fmx::TForm Form{nullptr, std::make_unique<ui::THeadlessBackend>(800, 600)};
  TTolvex* LV;
  explicit Scene(int rows) {
    LV = new TTolvex(&Form);
    LV->SetParent(&Form);
    LV->SetBounds(0, 0, 800, 600);
    LV->SetItemParseMode(sipmAll);
    Add(rows);
  }
  void Add(int rows) {
    for (int i = 0; i < rows; ++i) {
      auto* row = new TTolvexItem;
      row->AddText(u"A title of some length");
      row->AddTextMultiLine(u"Artist\r\nAlbum\r\n3:45");
      LV->InQueue->Add(row);
    }
    // The loop only queues rows; this one call takes in the whole batch.
    LV->ParseInQueue();
  }
};

void BM_IntakeOfRows(benchmark::State& state) {
  Scene scene(0);
  for (auto _ : state) {
    scene.Add(int(state.range(0)));
    state.PauseTiming();
    // Emptied off the clock and without the delete animation, so each pass starts from no rows.
    scene.LV->Clear(false);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_IntakeOfRows)->Arg(100)->Arg(1000);

void BM_IdleFrame(benchmark::State& state) {
  Scene scene(int(state.range(0)));
  // Moves the test clock from 1000 to 2000, then one forced frame settles the new rows before
  // timing starts.
  scene.Clock.Advance(1000);
  scene.LV->UpdateDisplay(true);
  for (auto _ : state) scene.LV->UpdateDisplay(false);
}
BENCHMARK(BM_IdleFrame)->Arg(100)->Arg(1000);

void BM_ForcedFrame(benchmark::State& state) {
  Scene scene(int(state.range(0)));
  scene.Clock.Advance(1000);
  // The clock stands still here, so the force flag alone causes the work.
  for (auto _ : state) scene.LV->UpdateDisplay(true);
}
BENCHMARK(BM_ForcedFrame)->Arg(100)->Arg(1000);

}  // namespace
