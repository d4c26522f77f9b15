// Parents with many children: the child list keeps its order through any mix of additions, moves
// to either end and removals; update brackets hold back the repaints of everything inside; only
// children that can show inside the painted area are painted, and the picture stays the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "tests/platform/fmx/FormTestSupport.hpp"

namespace {

using namespace fmxtest;

// An image that counts its paints (it still paints only inside its rectangle).
class TCountingImage : public TImage {
public:
  using TImage::TImage;
  void Paint(TCanvas& canvas) override {
    ++Paints;
    TImage::Paint(canvas);
  }
  bool PaintsInsideBounds() const override { return true; }
  int Paints = 0;
};

TEST(ManyChildren, OrderFollowsEveryAddMoveAndRemoval) {
  auto form = NewForm();
  std::vector<TFmxObject*> model;
  std::vector<TPanel*> all;
  uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 8) % 1000u; };
  for (int step = 0; step < 3000; ++step) {
    const unsigned op = next() % 5;
    if (op == 0 || model.size() < 4) {
      auto* p = new TPanel(nullptr);
      p->SetParent(form.get());
      model.push_back(p);
      all.push_back(p);
      continue;
    }
    TFmxObject* o = model[next() % model.size()];
    model.erase(std::find(model.begin(), model.end(), o));
    if (op == 1) {
      o->BringToFront();
      model.push_back(o);
    } else if (op == 2) {
      o->SendToBack();
      model.insert(model.begin(), o);
    } else if (op == 3) {
      o->SetParent(nullptr);
      delete o;
      all.erase(std::find(all.begin(), all.end(), o));
    } else {
      o->SetParent(nullptr);
      o->SetParent(form.get());
      model.push_back(o);
    }
    ASSERT_EQ(form->Children(), model) << step;
    ASSERT_EQ(form->Children().size(), model.size());
    ASSERT_EQ(form->Children().front(), model.front());
    ASSERT_EQ(form->Children().back(), model.back());
    ASSERT_TRUE(std::equal(model.rbegin(), model.rend(), form->Children().rbegin()));
  }
  for (size_t i = 0; i < model.size(); ++i) ASSERT_EQ(form->Children()[i], model[i]);
}

// A list that shrinks to a few children by removals from its middle (its slots close up in place)
// and then grows again keeps the order of what is left and of what is added.
TEST(ManyChildren, OrderSurvivesShrinkingToAFewAndGrowingAgain) {
  auto form = NewForm();
  std::vector<TFmxObject*> model;
  uint32_t seed = 99;
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 8) % 100000u; };
  auto add = [&](bool front) {
    auto* p = new TPanel(nullptr);
    p->SetParent(form.get());
    if (front) p->SendToBack();
    model.insert(front ? model.begin() : model.end(), p);
  };
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 2000; ++i) add(i % 3 == 0);
    while (model.size() > 5) {
      const size_t at = 1 + next() % (model.size() - 2);  // never an end: holes inside the list
      TFmxObject* o = model[at];
      model.erase(model.begin() + ptrdiff_t(at));
      delete o;
      if (model.size() % 97 == 0) {
        ASSERT_EQ(form->Children(), model) << round << " " << model.size();
      }
    }
    ASSERT_EQ(form->Children(), model) << round;
    for (size_t i = 0; i < model.size(); ++i) ASSERT_EQ(form->Children()[i], model[i]);
  }
}

TEST(ManyChildren, AnUpdateBracketHoldsBackRepaintsOfEverythingInside) {
  auto form = NewForm();
  auto* outer = Add<TPanel>(*form, form.get(), 0, 0, 200, 100);
  auto* inner = Add<TPanel>(*form, outer, 0, 0, 100, 50);
  auto* leaf = Add<TPanel>(*form, inner, 0, 0, 10, 10);
  form->PaintNow();
  outer->BeginUpdate();
  EXPECT_TRUE(leaf->IsUpdating());
  leaf->SetBounds(5, 5, 20, 20);
  EXPECT_FALSE(form->Dirty());
  outer->BeginUpdate();
  outer->EndUpdate();
  EXPECT_FALSE(form->Dirty());  // still inside the outer bracket
  outer->EndUpdate();
  EXPECT_FALSE(leaf->IsUpdating());
  EXPECT_TRUE(form->Dirty());
}

// A clipping panel with one row in view, one far below and one far above whose child reaches
// into view: the row below is not painted, the others are; with few children and with so many
// that the panel keeps an index of them. The index follows moves, hiding and reparenting.
class ManyChildrenPaint : public ::testing::TestWithParam<int> {};

TEST_P(ManyChildrenPaint, OnlyChildrenThatCanShowArePainted) {
  auto form = NewForm(200, 100);
  auto* display = Add<TPanel>(*form, form.get(), 0, 0, 200, 100);
  display->SetClipChildren(true);
  for (int i = 0; i < GetParam(); ++i) Add<TRectangle>(*form, display, 0, 1000 + float(i) * 30, 50, 20);
  auto* shown = Add<TCountingImage>(*form, display, 0, 10, 50, 20);
  auto* below = Add<TCountingImage>(*form, display, 0, 5000, 50, 20);
  auto* above = Add<TRectangle>(*form, display, 0, -400, 50, 20);
  auto* reaching = Add<TCountingImage>(*form, above, 0, 420, 50, 20);
  auto* edge = Add<TCountingImage>(*form, display, 0, 99.5f, 50, 20);
  form->PaintNow();
  EXPECT_EQ(shown->Paints, 1);
  EXPECT_EQ(below->Paints, 0);
  EXPECT_EQ(reaching->Paints, 1);
  EXPECT_EQ(edge->Paints, 1);
  below->SetBounds(60, 40, 50, 20);  // into view
  reaching->SetBounds(0, 0, 50, 20);  // out of view with its parent
  shown->SetVisible(false);
  form->PaintNow();
  EXPECT_EQ(below->Paints, 1);
  EXPECT_EQ(reaching->Paints, 1);
  EXPECT_EQ(shown->Paints, 1);
  reaching->SetParent(display);  // now in view by itself
  shown->SetVisible(true);
  edge->SetParent(above);          // now far above
  form->PaintNow();
  EXPECT_EQ(reaching->Paints, 2);
  EXPECT_EQ(shown->Paints, 2);
  EXPECT_EQ(edge->Paints, 2);  // painted in the first two frames only
  EXPECT_EQ(form->ObjectAtPoint({70, 45}), below);
  EXPECT_EQ(form->ObjectAtPoint({10, 10}), reaching);
}

INSTANTIATE_TEST_SUITE_P(FewAndMany, ManyChildrenPaint, ::testing::Values(0, 400),
                         [](const auto& info) { return "ExtraRows" + std::to_string(info.param); });

// Many rows out of view change nothing in the picture; rows partly in view still show.
TEST(ManyChildren, RowsOutOfViewLeaveThePictureAsItWas) {
  auto paint = [](int rows) {
    auto form = NewForm(120, 90);
    auto* display = Add<TPanel>(*form, form.get(), 0, 0, 120, 90);
    display->SetClipChildren(true);
    for (int i = 0; i < rows; ++i) {
      auto* r = Add<TRectangle>(*form, display, 3.5f, float(i) * 13.25f - 6, 100, 12);
      r->Fill.Color = 0xFF000000u | uint32_t(i * 7919) % 0xFFFFFFu;
      r->Stroke.Thickness = 2;
    }
    TBitmap b;
    form->PaintTo(b);
    std::vector<TAlphaColor> pixels;
    for (int y = 0; y < b.Height(); ++y)
      for (int x = 0; x < b.Width(); ++x) pixels.push_back(b.Pixel(x, y));
    return pixels;
  };
  EXPECT_EQ(paint(9), paint(2000));
}

TEST(ManyChildren, HitTestingFindsTheRowUnderThePointAmongMany) {
  auto form = NewForm(200, 100);
  auto* display = Add<TPanel>(*form, form.get(), 0, 0, 200, 100);
  display->SetClipChildren(true);
  std::vector<TRectangle*> rows;
  for (int i = 0; i < 5000; ++i) rows.push_back(Add<TRectangle>(*form, display, 0, float(i) * 20, 200, 20));
  EXPECT_EQ(form->ObjectAtPoint({10, 45}), rows[2]);
  rows[2]->SetVisible(false);
  EXPECT_EQ(form->ObjectAtPoint({10, 45}), display);
  rows[4000]->SetBounds(0, 40, 200, 20);
  EXPECT_EQ(form->ObjectAtPoint({10, 45}), rows[4000]);
  rows[3]->BringToFront();
  rows[3]->SetBounds(0, 30, 200, 20);  // now on top of rows[4000] where they overlap
  EXPECT_EQ(form->ObjectAtPoint({10, 45}), rows[3]);
  rows[4000]->BringToFront();
  EXPECT_EQ(form->ObjectAtPoint({10, 45}), rows[4000]);
  delete rows[4000];
  EXPECT_EQ(form->ObjectAtPoint({10, 45}), rows[3]);
}

}  // namespace
