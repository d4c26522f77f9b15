// Cutting a text to a width with the real (Pango) text engine: a long text cut by each list-view
// flavour, the one-unit-at-a-time cut the list views used to make (for the ratio), and one
// measurement of a short text.
#include <benchmark/benchmark.h>

#include "listview/FMX.TolvexHelper.hpp"
#include "lvshared/TolvexText.hpp"
#include "platform/fmx/FMX.Graphics.hpp"
#include "platform/gr32/GR32.hpp"
#include "platform/ui/TextEngine.hpp"
#include "vcl/TolvexHelper.hpp"

namespace {

rtl::String LongText(size_t units) {
  const rtl::String words = u"The quick brown fox jumps over the lazy dog, again and again. ";
  rtl::String s;
  while (s.size() < units) s += words;
  s.resize(units);
  return s;
}

fmx::TCanvas& MeasureCanvas() {
  static fmx::TCanvas canvas{static_cast<fmx::TBitmap*>(nullptr)};
  canvas.Font.Family = u"Tahoma";
  canvas.Font.Size = 14;
  return canvas;
}

void BM_TruncateTextRightFmx(benchmark::State& state) {
  const rtl::String text = LongText(size_t(state.range(0)));
  fmx::TCanvas& canvas = MeasureCanvas();
  for (auto _ : state) benchmark::DoNotOptimize(listview::TruncateTextRight(text, canvas, 300));
}
BENCHMARK(BM_TruncateTextRightFmx)->Arg(300)->Arg(3000)->Arg(30000)->Unit(benchmark::kMillisecond);

void BM_TruncateTextLeftFmx(benchmark::State& state) {
  const rtl::String text = LongText(size_t(state.range(0)));
  fmx::TCanvas& canvas = MeasureCanvas();
  for (auto _ : state) benchmark::DoNotOptimize(listview::TruncateTextLeft(text, canvas, 300));
}
BENCHMARK(BM_TruncateTextLeftFmx)->Arg(3000)->Unit(benchmark::kMillisecond);

void BM_TruncateTextRightVcl(benchmark::State& state) {
  const rtl::String text = LongText(size_t(state.range(0)));
  gr32::TBitmap32 bitmap;
  bitmap.Font.Name = u"Tahoma";
  bitmap.Font.Size = 10;
  for (auto _ : state) benchmark::DoNotOptimize(vcl_tolvex::TruncateTextRight(text, 300, bitmap));
}
BENCHMARK(BM_TruncateTextRightVcl)->Arg(300)->Arg(3000)->Arg(30000)->Unit(benchmark::kMillisecond);

// The cut as it was made before: one candidate per removed unit, the first that fits wins.
void BM_TruncateOneUnitAtATime(benchmark::State& state) {
  const rtl::String text = LongText(size_t(state.range(0)));
  fmx::TCanvas& canvas = MeasureCanvas();
  auto fits = [&](const rtl::String& s) { return canvas.TextWidth(s) + 1 <= 300 - 1; };
  for (auto _ : state) {
    rtl::String result = u"...";
    for (size_t k = 1; k <= text.size(); ++k)
      if (rtl::String s = text.substr(0, text.size() - k) + u"..."; fits(s)) {
        result = s;
        break;
      }
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_TruncateOneUnitAtATime)->Arg(300)->Arg(3000)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_MeasureShortText(benchmark::State& state) {
  ui::TFontSpec font;
  font.Family = u"Tahoma";
  font.Size = 14;
  const rtl::String text = u"A rather long file name of a song.flac";
  for (auto _ : state) benchmark::DoNotOptimize(ui::TextEngine().Measure(font, text));
}
BENCHMARK(BM_MeasureShortText)->Unit(benchmark::kMicrosecond);

}  // namespace
