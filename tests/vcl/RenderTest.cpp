#include "tests/vcl/VclListViewSupport.hpp"

namespace {

using namespace vcltest;

class VclRender : public VclListViewTest {
protected:
  VclRender() : VclListViewTest(700, 300) {}
};

// Texts, a picture and a selection end up on the composed display where the layout puts them.
TEST_F(VclRender, ComposedDisplayShowsTheLayers) {
  TTolvexItem* item = NewItem({u"abc"}, 60);
  item->TextItems[0]->Font.Color = vcl::clWhite;
  auto* pic = new gr32::TBitmap32;
  pic->SetSize(20, 20);
  pic->Clear(0xFF00FF00);
  item->AddPicture(pic);
  LV->InQueue->Add(item);
  LV->ParseInQueue();
  Frame(1000);
  ASSERT_EQ(item->AnimState, asFinished);
  gr32::TBitmap32 out;
  LV->Display->PaintTo(out);
  // The picture: centred in column 0 (124 wide) and in the row (60 high).
  const int px = 10 + 2 + (124 - 20) / 2, py = 10 + 2 + (60 - 20) / 2;
  EXPECT_EQ(out.Pixel(px + 5, py + 5), 0xFF00FF00u);
  // The text: white boxes from (136, 12), one pixel inside each 8 x 16 cell.
  EXPECT_EQ(out.Pixel(136 + 4, 12 + 8), 0xFFFFFFFFu);
  EXPECT_EQ(out.Pixel(136 + 8 * 3 + 4, 12 + 8), 0xFF000000u);
  // Selected: the frame's colour shows over the row, corners stay background.
  item->SetSelected(true);
  LV->UpdateDisplay(true);
  LV->Display->PaintTo(out);
  EXPECT_NE(out.Pixel(10 + 300, 10 + 30), 0xFF000000u);
  EXPECT_EQ(out.Pixel(10, 10), 0xFF000000u);
  EXPECT_EQ(item->Selection->Layer->Bitmap().Pixel(0, 0), 0u);
  // The snapshot of the item holds its sub-items.
  gr32::TBitmap32 snap;
  ASSERT_TRUE(LV->DrawItem(0, snap));
  EXPECT_EQ(snap.Width(), 524);
  EXPECT_EQ(snap.Height(), 60);
  // Sub-items stand at their offset from the item and at Position.Y + PaddingY.
  EXPECT_EQ(snap.Pixel(2 + 52 + 5, 2 + 5), 0xFF00FF00u);
  EXPECT_EQ(snap.Pixel(0, 0), 0u);
  EXPECT_FALSE(LV->DrawItem(5, snap));
}

}  // namespace
