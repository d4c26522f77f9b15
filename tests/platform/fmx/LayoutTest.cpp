#include <gtest/gtest.h>

#include <memory>

#include "platform/fmx/FMX.Forms.hpp"
#include "platform/fmx/FMX.StdCtrls.hpp"

namespace {

using namespace fmx;

std::unique_ptr<TForm> NewForm(int w, int h) {
  return std::make_unique<TForm>(nullptr, std::make_unique<ui::THeadlessBackend>(w, h));
}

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

}  // namespace
