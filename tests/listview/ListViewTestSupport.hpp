// A list view on a headless form, with the test clock and the fixed text engine (8 pixels a
// character, 16 a line), and objects that count their destructions.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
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

}  // namespace lvtest
