// Many items: a frame steps only the items in or near the view, and selected items far from it hold
// no selection layer; what the view shows is what placing every item would show.
#include <gtest/gtest.h>

#include "tests/vcl/VclListViewSupport.hpp"

namespace vcltest {
namespace {

class VclManyItemsTest : public VclListViewTest {
protected:
  static constexpr int kItems = 300;
  void SetUp() override {
    LV->ItemParseMode = sipmAll;
    for (int i = 0; i < kItems; ++i) LV->InQueue->Add(NewItem({u"item"}, 40));
    LV->ParseInQueue();
    Frame(1000);
    LV->UpdateDisplay(true);
  }
  void Key(uint16_t key, uint32_t shift) {
    ui::TInputEvent ev;
    ev.Kind = ui::TEventKind::KeyDown;
    ev.Key = key;
    ev.Shift = shift;
    Form.HandleEvent(ev);
  }
  static bool Meets(const gr32::TBitmapLayer* l, int w, int h) {
    if (!l) return false;
    const gr32::TFloatRect r = l->Location();
    return r.Bottom > 0 && r.Top < float(h) && r.Right > 0 && r.Left < float(w);
  }
  // Every item whose band meets the display has its text layer (and, selected, its selection
  // layer) at its place; layers of other items stay out of the display.
  void ExpectViewAsPlaced() {
    const int W = LV->Display->Width(), H = LV->Display->Height();
    int inView = 0;
    for (TTolvexItem* item : LV->Items) {
      const int top = item->GetY();
      TTolvexItemText* t = item->TextItems[0];
      if (top + item->Height > 0 && top < H) {
        ++inView;
        ASSERT_TRUE(t->Layer) << "item " << item->Index;
        EXPECT_EQ(int(t->Layer->Location().Top), t->GetY()) << "item " << item->Index;
        EXPECT_EQ(int(t->Layer->Location().Left), t->GetX()) << "item " << item->Index;
        if (item->Selected()) {
          ASSERT_TRUE(item->Selection->Layer) << "item " << item->Index;
          EXPECT_EQ(int(item->Selection->Layer->Location().Top), top) << "item " << item->Index;
        }
      } else {
        EXPECT_FALSE(Meets(t->Layer, W, H)) << "item " << item->Index;
        EXPECT_FALSE(Meets(item->Selection->Layer, W, H)) << "item " << item->Index;
      }
    }
    EXPECT_GT(inView, 5);
  }
  int SelectionLayers() const {
    int n = 0;
    for (TTolvexItem* item : LV->Items) n += item->Selection->Layer ? 1 : 0;
    return n;
  }
  void ScrollTo(int v) {
    LV->ScrollBarVertical->SetPosition(v);
    Frame(1000);
  }
};

TEST_F(VclManyItemsTest, SelectedItemsFarFromTheViewHoldNoSelectionLayer) {
  LV->SetFocus();
  Key(65, ui::sbCtrl);  // Ctrl+A
  Frame(1000);
  LV->UpdateDisplay(true);
  EXPECT_EQ(LV->SelCount(), kItems);
  // The view shows about 12 items; three display heights above and below it are kept ready.
  EXPECT_LT(SelectionLayers(), 110);
  ExpectViewAsPlaced();
  ScrollTo(48 * 150);
  EXPECT_LT(SelectionLayers(), 110);
  ExpectViewAsPlaced();
  EXPECT_TRUE(LV->Items[150]->Selection->Layer);
  EXPECT_FALSE(LV->Items[0]->Selection->Layer);
}

// Sub-item layers exist for the items in or near the view only: drawn when an item comes near,
// given back when it goes far again.
TEST_F(VclManyItemsTest, ItemsFarFromTheViewHoldNoLayers) {
  auto layered = [this] {
    int n = 0;
    for (TTolvexItem* item : LV->Items) n += item->TextItems[0]->Layer ? 1 : 0;
    return n;
  };
  EXPECT_LT(layered(), 110);
  EXPECT_TRUE(LV->Items[0]->TextItems[0]->Layer);
  EXPECT_FALSE(LV->Items[250]->TextItems[0]->Layer);
  ScrollTo(48 * 250);
  EXPECT_LT(layered(), 110);
  EXPECT_FALSE(LV->Items[0]->TextItems[0]->Layer);
  EXPECT_TRUE(LV->Items[250]->TextItems[0]->Layer);
  ExpectViewAsPlaced();
}

// An item far from the view that is deleted fades over the whole duration like one in view.
TEST_F(VclManyItemsTest, AFarItemLeavesAfterItsFade) {
  int finished = 0;
  LV->OnItemsDeleteFinished = [&](TObject*) { ++finished; };
  LV->Delete(280);
  Frame(100);
  LV->UpdateDisplay(false);
  EXPECT_EQ(finished, 0);
  EXPECT_EQ(int(LV->Items.size()), kItems);
  for (int k = 0; k < 40 && finished == 0; ++k) Frame(100);
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(int(LV->Items.size()), kItems - 1);
}

TEST_F(VclManyItemsTest, ScrollingPlacesTheItemsThatComeIntoViewAndClearsTheOthers) {
  for (int v : {48 * 20, 48 * 200, 48 * 199, 0, 48 * 280, 48 * 3}) {
    ScrollTo(v);
    ExpectViewAsPlaced();
  }
  LV->Items[100]->Height = 90;
  LV->Items[101]->Height = 10;
  ScrollTo(48 * 98);
  ExpectViewAsPlaced();
  TTolvexItem* item = LV->Items[102];
  EXPECT_EQ(LV->ItemAtPos(item->GetX() + 5, item->GetY() + 5), item);
}

}  // namespace
}  // namespace vcltest
