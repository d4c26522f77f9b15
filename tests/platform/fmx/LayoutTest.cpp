#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/fmx/FMX.Forms.hpp"
#include "platform/fmx/FMX.StdCtrls.hpp"
#include "tests/platform/fmx/FormTestSupport.hpp"

namespace {

using namespace fmx;

using fmxtest::NewForm;

TEST(Layout, BottomRightAndClientShareTheParentInChildOrder) {
  auto form = NewForm(300, 200);
  auto* host = new TPanel(form.get());
  host->SetParent(form.get());
  host->SetBounds(10, 10, 200, 100);
  auto* bottom = new TPanel(host);
  bottom->SetHeight(17);
  bottom->SetAlign(TAlignLayout::Bottom);
  bottom->SetParent(host);
  auto* right = new TScrollBar(host);
  right->SetWidth(0);
  right->SetAlign(TAlignLayout::Right);
  right->SetParent(host);
  auto* client = new TPanel(host);
  client->SetAlign(TAlignLayout::Client);
  client->SetParent(host);
  EXPECT_EQ(bottom->BoundsRect(), TRectF(0, 83, 200, 100));
  EXPECT_EQ(right->BoundsRect(), TRectF(200, 0, 200, 83));
  EXPECT_EQ(client->BoundsRect(), TRectF(0, 0, 200, 83));
  // A bar that becomes 17 wide takes room from the client at once.
  right->SetWidth(17);
  EXPECT_EQ(right->BoundsRect(), TRectF(183, 0, 200, 83));
  EXPECT_EQ(client->Width(), 183);
  // Hiding the bottom panel gives its room back; resizing the host lays everything out again.
  bottom->SetVisible(false);
  EXPECT_EQ(client->Height(), 100);
  host->SetSize(300, 150);
  EXPECT_EQ(client->BoundsRect(), TRectF(0, 0, 283, 150));
}

TEST(Layout, OnResizeFiresOnlyOnARealSizeChangeAndDoesNotReEnter) {
  auto form = NewForm(300, 200);
  auto* p = new TPanel(form.get());
  p->SetParent(form.get());
  p->SetBounds(0, 0, 50, 50);
  int resizes = 0;
  p->OnResize = [&](TFmxObject*) {
    ++resizes;
    p->SetWidth(p->Width() + 1);  // a handler that resizes again is not called again
  };
  p->SetPosition({5, 5});
  EXPECT_EQ(resizes, 0);
  p->SetSize(50, 50);
  EXPECT_EQ(resizes, 0);
  p->SetSize(60, 50);
  EXPECT_EQ(resizes, 1);
  EXPECT_EQ(p->Width(), 61);
}

TEST(Layout, AbsoluteAndLocalCoordinates) {
  auto form = NewForm(300, 200);
  auto* a = new TPanel(form.get());
  a->SetParent(form.get());
  a->SetBounds(10, 20, 100, 100);
  auto* b = new TPanel(form.get());
  b->SetParent(a);
  b->SetBounds(5, 7, 50, 50);
  EXPECT_EQ(b->LocalToAbsolute({1, 1}), (TPointF{16, 28}));
  EXPECT_EQ(b->AbsoluteToLocal({0, 0}), (TPointF{-15, -27}));
}

}  // namespace

namespace {

using namespace fmx;

// Z-order changes of aligned children re-lay the parent; children without alignment only change
// the painting and leave the aligned ones where they are.
TEST(Layout, ZOrderOfAlignedChildrenDecidesTheirPlaces) {
  auto form = std::make_unique<TForm>(nullptr, std::make_unique<ui::THeadlessBackend>(100, 100));
  auto* a = new TPanel(form.get());
  a->SetParent(form.get());
  a->SetHeight(10);
  a->SetAlign(TAlignLayout::Top);
  auto* b = new TPanel(form.get());
  b->SetParent(form.get());
  b->SetHeight(20);
  b->SetAlign(TAlignLayout::Top);
  auto* free = new TPanel(form.get());
  free->SetParent(form.get());
  free->SetBounds(5, 50, 10, 10);
  EXPECT_EQ(a->Y(), 0);
  EXPECT_EQ(b->Y(), 10);
  free->SendToBack();
  free->SendToBack();
  EXPECT_EQ(form->Children().front(), free);
  EXPECT_EQ(a->Y(), 0);
  EXPECT_EQ(free->Y(), 50);
  a->BringToFront();
  EXPECT_EQ(b->Y(), 0);
  EXPECT_EQ(a->Y(), 20);
  a->BringToFront();  // already in front
  EXPECT_EQ(form->Children().back(), a);
  delete b;
  EXPECT_EQ(a->Y(), 0);
}

// Controls that are not aligned follow the edges of their parent they are anchored to: with one
// edge of a direction they move, with both they stretch; the default (left and top) stays put. The
// window's resize reaches them through the form.
TEST(Layout, AnchoredControlsFollowTheirParentsEdges) {
  auto form = NewForm(400, 300);
  const struct {
    TAnchors Anchors;
    TRectF Larger, Smaller;  // after the window grew by (100, 50), then shrank to 360 x 280
  } cases[] = {
      {DefaultAnchors, {10, 20, 60, 60}, {10, 20, 60, 60}},
      {akLeft | akBottom, {10, 70, 60, 110}, {10, 0, 60, 40}},
      {akRight | akBottom, {110, 70, 160, 110}, {-30, 0, 20, 40}},
      {akLeft | akTop | akRight | akBottom, {10, 20, 160, 110}, {10, 20, 20, 40}},
      {akLeft | akRight | akBottom, {10, 70, 160, 110}, {10, 0, 20, 40}},
  };
  std::vector<TPanel*> panels;
  for (const auto& c : cases) {
    auto* p = new TPanel(form.get());
    p->SetParent(form.get());
    p->SetBounds(10, 20, 50, 40);
    p->SetAnchors(c.Anchors);
    panels.push_back(p);
  }
  // An anchored child inside an anchored box follows the box.
  auto* inner = new TPanel(panels[3]);
  inner->SetParent(panels[3]);
  inner->SetBounds(5, 5, 40, 10);
  inner->SetAnchors(akLeft | akTop | akRight);
  auto resize = [&](int w, int h) {
    ui::TInputEvent ev;
    ev.Kind = ui::TEventKind::Resize;
    ev.Width = w;
    ev.Height = h;
    form->HandleEvent(ev);
  };
  resize(500, 350);
  for (size_t i = 0; i < panels.size(); ++i) EXPECT_EQ(panels[i]->BoundsRect(), cases[i].Larger) << i;
  EXPECT_EQ(inner->BoundsRect(), TRectF(5, 5, 145, 15));
  resize(360, 280);
  for (size_t i = 0; i < panels.size(); ++i) EXPECT_EQ(panels[i]->BoundsRect(), cases[i].Smaller) << i;
  // Aligned controls keep to their alignment whatever their anchors say.
  auto* top = new TPanel(form.get());
  top->SetParent(form.get());
  top->SetHeight(30);
  top->SetAnchors(akRight | akBottom);
  top->SetAlign(TAlignLayout::Top);
  resize(420, 260);
  EXPECT_EQ(top->BoundsRect(), TRectF(0, 0, 420, 30));
}

}  // namespace
