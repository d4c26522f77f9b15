// The VCL display path: painting and presenting a form the size of the VCL demo's that holds an
// empty list view (its TImage32 composes a picture the size of the display), and a round of the
// message loop when nothing has changed.
#include <benchmark/benchmark.h>

#include "platform/ui/Clock.hpp"
#include "platform/vcl/Vcl.Forms.hpp"
#include "vcl/Tolvex.hpp"

namespace {

struct VclScene {
  ui::TScopedTestClock Clock{1000};
  vcl::TForm Form{nullptr, 1267, 821};
  vcl_tolvex::TTolvex* LV = nullptr;
  VclScene() {
    auto* left = new vcl::TPanel(&Form);
    left->SetParent(&Form);
    left->SetWidth(200);
    left->SetAlign(vcl::TAlign::alLeft);
    LV = new vcl_tolvex::TTolvex(&Form);
    LV->SetParent(&Form);
    LV->SetAlign(vcl::TAlign::alClient);
    Form.PaintFrame();
  }
};

void BM_VclEmptyFormPaintAndPresent(benchmark::State& state) {
  VclScene scene;
  for (auto _ : state) scene.Form.PaintFrame();
}
BENCHMARK(BM_VclEmptyFormPaintAndPresent)->Unit(benchmark::kMillisecond);

void BM_VclIdleRound(benchmark::State& state) {
  VclScene scene;
  scene.Form.ProcessMessages();
  for (auto _ : state) benchmark::DoNotOptimize(scene.Form.ProcessMessages());
}
BENCHMARK(BM_VclIdleRound)->Unit(benchmark::kMicrosecond);

}  // namespace
