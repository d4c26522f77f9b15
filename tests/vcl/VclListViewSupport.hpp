// A VCL list view on a headless form, with the test clock and the fixed text engine (8 pixels a
// character, 16 a line).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "platform/ui/Clock.hpp"
#include "platform/ui/TextEngine.hpp"
#include "platform/vcl/Vcl.Forms.hpp"
#include "vcl/Tolvex.hpp"
#include "vcl/TolvexAnimations.hpp"
#include "tests/support/TestSupport.hpp"

namespace vcltest {

using namespace vcl_tolvex;

inline std::atomic<int> gFreed{0};

template <class Base>
class TCounted : public Base {
public:
  ~TCounted() override { ++gFreed; }
};
using TCountedItem = TCounted<TTolvexItem>;
using TCountedText = TCounted<TTolvexItemText>;

class VclListViewTest : public ::testing::Test {
protected:
  // The display is the form's width less the hidden vertical bar, and its height less the
  // horizontal bar's panel (17 while the content is wider than the display).
  explicit VclListViewTest(int width = 1000, int height = 600) : Form(nullptr, width, height) {
    LV = new TTolvex(&Form);
    LV->SetParent(&Form);
    LV->SetAlign(vcl::TAlign::alClient);
    gFreed = 0;
  }
  // The item with one text per entry (in column 1) and the given height (0: the default).
  TTolvexItem* NewItem(std::initializer_list<const char16_t*> texts = {u"abc"}, int height = 0) {
    auto* item = new TCountedItem;
    for (const char16_t* t : texts) item->AddText(t);
    item->Height = height;
    return item;
  }
  TTolvexItem* Add(std::initializer_list<const char16_t*> texts = {u"abc"}, int height = 0) {
    TTolvexItem* item = NewItem(texts, height);
    LV->InQueue->Add(item);
    LV->ParseInQueueAll();
    return item;
  }
  void Frame(int64_t ms = 0) {
    Clock.Advance(ms);
    LV->UpdateDisplay(false);
  }
  // Rows of height 40 whose first texts are "r0", "r1", ..., taken in and at rest.
  void AddRows(int n = 10) {
    for (int i = 0; i < n; ++i) {
      TTolvexItem* item = NewItem({u"x"}, 40);
      item->TextItems[0]->Text = u"r" + std::u16string(1, char16_t(u'0' + i));
      LV->InQueue->Add(item);
    }
    LV->ParseInQueueAll();
    Frame(5000);
  }
  void ResizeForm(int w, int h) { Form.SetBounds(0, 0, w, h); }

  ui::TScopedTestClock Clock{1000};
  ui::TFixedTextEngine Engine{8, 16};
  ui::TScopedTextEngine Scoped{Engine};
  vcl::TForm Form;
  TTolvex* LV;
};

}  // namespace vcltest
