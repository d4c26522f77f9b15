// A list view on a headless form, with the test clock and the fixed text engine (8 pixels a
// character, 16 a line), and objects that count their destructions.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>

#include "listview/FMX.Tolvex.hpp"
#include "platform/fmx/FMX.Forms.hpp"
#include "platform/ui/Clock.hpp"
#include "platform/ui/TextEngine.hpp"

namespace lvtest {

using namespace listview;

inline std::atomic<int> gFreed{0};

template <class Base>
class TCounted : public Base {
public:
  ~TCounted() override { ++gFreed; }
};
using TCountedItem = TCounted<TTolvexItem>;
using TCountedText = TCounted<TTolvexItemText>;
using TCountedPicture = TCounted<TTolvexItemPicture>;
using TCountedMultiLine = TCounted<TTolvexItemTextMultiLine>;

class ListViewTest : public ::testing::Test {
protected:
  ListViewTest()
      : Clock(1000),
        Engine(8, 16),
        ScopedEngine(Engine),
        Form(std::make_unique<fmx::TForm>(nullptr, std::make_unique<ui::THeadlessBackend>(Width, Height))) {
    gFreed = 0;
    LV = new TTolvex(Form.get());
    LV->SetParent(Form.get());
    LV->SetBounds(0, 0, float(Width), float(Height));
    LV->Realign();
  }
  ~ListViewTest() override { Form.reset(); }

  // A row with one text, queued and taken in.
  TTolvexItem* AddRow(const String& text = u"Row", int32_t height = 0) {
    auto* row = new TTolvexItem;
    row->Height = height;
    if (!text.empty()) row->AddText(text);
    LV->InQueue->Add(row);
    LV->ParseInQueueAll();
    return row;
  }
  void Advance(int64_t ms) { Clock.Advance(ms); }

  static constexpr int Width = 600, Height = 400;
  ui::TScopedTestClock Clock;
  ui::TFixedTextEngine Engine;
  ui::TScopedTextEngine ScopedEngine;
  std::unique_ptr<fmx::TForm> Form;
  TTolvex* LV = nullptr;
};

// Loose picture comparison: the mean difference of the channels (0..255) and, in `mismatched`, the
// share of pixels whose channels differ by more than 48 in sum.
inline double MeanDifference(fmx::TBitmap& a, fmx::TBitmap& b, double& mismatched) {
  double sum = 0;
  int bad = 0;
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width(); ++x) {
      const TAlphaColor p = a.Pixel(x, y), q = b.Pixel(x, y);
      int d = 0;
      for (int s = 0; s < 32; s += 8) d += std::abs(int((p >> s) & 0xFF) - int((q >> s) & 0xFF));
      sum += d / 4.0;
      if (d > 48) ++bad;
    }
  mismatched = double(bad) / (a.Width() * a.Height());
  return sum / (a.Width() * a.Height());
}

}  // namespace lvtest
