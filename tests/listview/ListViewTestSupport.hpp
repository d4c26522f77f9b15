// A list view on a headless form, with the test clock and the fixed text engine (8 pixels a
// character, 16 a line), and objects that count their destructions.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>

#include "listview/FMX.Tolvex.hpp"
#include "platform/fmx/FMX.Forms.hpp"
#include "platform/ui/Clock.hpp"
#include "platform/ui/TextEngine.hpp"
#include "tests/support/TestSupport.hpp"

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

// Compares a picture loosely with the reference PNG at `path`: a mean channel difference below 2
// (of 255) and fewer than 1 % of the pixels differing by more than 48 in the sum of their channels.
// With LISTVIEW_WRITE_REFERENCE set the picture becomes the reference first.
inline void ExpectLooksLikeReference(fmx::TBitmap& shot, const std::string& path) {
  if (std::getenv("LISTVIEW_WRITE_REFERENCE")) shot.SaveToFile(rtl::FromUtf8(path));
  fmx::TBitmap expected;
  expected.LoadFromFile(rtl::FromUtf8(path));
  ASSERT_EQ(expected.Width(), shot.Width());
  ASSERT_EQ(expected.Height(), shot.Height());
  double sum = 0;
  int bad = 0;
  for (int y = 0; y < shot.Height(); ++y)
    for (int x = 0; x < shot.Width(); ++x) {
      const TAlphaColor p = shot.Pixel(x, y), q = expected.Pixel(x, y);
      int d = 0;
      for (int s = 0; s < 32; s += 8) d += std::abs(int((p >> s) & 0xFF) - int((q >> s) & 0xFF));
      sum += d / 4.0;
      if (d > 48) ++bad;
    }
  const double pixels = double(shot.Width()) * shot.Height();
  EXPECT_LT(sum / pixels, 2.0);
  EXPECT_LT(bad / pixels, 0.01);
}

}  // namespace lvtest
