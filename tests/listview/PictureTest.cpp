#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/listview/ListViewTestSupport.hpp"
#include "tests/support/TestSupport.hpp"

namespace {

using namespace lvtest;

fmx::TBitmap* Swatch(TAlphaColor color) {
  auto* b = new fmx::TBitmap(48, 48);
  b->Clear(color);
  return b;
}

// A small list after its animations ended: three rows with a picture, a text and a multi-line
// text, the second selected, the third hot, the bottom fade on, white theme.
void BuildSmallList(TTolvex* lv) {
  lv->ClearColumns();
  const struct {
    const char16_t* Caption;
    float Width;
  } cols[] = {{u"Icon", 64}, {u"Data", 300}};
  for (const auto& c : cols) {
    auto* col = new TTolvexColumn(lv);
    col->SetCaption(c.Caption);
    col->SetWidth(c.Width);
    col->Index = lv->Columns.Add(col);
  }
  lv->ItemSelectionOptions().SetDefaultWhiteColorTheme();
  lv->BorderFadeOptions().Bottom = true;
  const TAlphaColor colors[] = {0xFFCC3333, 0xFF33AA55, 0xFF3355CC};
  const char16_t* titles[] = {u"First title", u"A second, longer title that is cut", u"Third"};
  for (int i = 0; i < 3; ++i) {
    auto* row = new TTolvexItem;
    row->Height = 80;
    row->AddPicture(Swatch(colors[i]))->Align = paCenter;
    TTolvexItemText* t = row->AddText(titles[i]);
    t->Font.Size = 16;
    t->Font.Color = 0xFF202020;
    TTolvexItemTextMultiLine* m = row->AddTextMultiLine(u"one\r\ntwo\r\nthree\r\nfour\r\nfive");
    m->Position.Y = 22;
    m->Font.Color = 0xFF707070;
    lv->InQueue->Add(row);
  }
  lv->ParseInQueueAll();
}

TEST_F(ListViewTest, SmallListLooksLikeItsReference) {
  Form->SetClientSize(400, 300);
  LV->SetBounds(0, 0, 400, 300);
  BuildSmallList(LV);
  LV->Items[1]->SetSelected(true);
  LV->AddLayerHotTrack(LV->Items[2]);
  Advance(1000);
  LV->UpdateDisplay(true);
  fmx::TBitmap shot;
  Form->PaintTo(shot);
  ASSERT_EQ(shot.Width(), 400);

  ExpectLooksLikeReference(shot, testsupport::Fixture("listview/small_list.png"));
  // The picture of the first row is centred in its column: 10 + 2 + 8 = 20 from the left.
  EXPECT_EQ(shot.Pixel(21, 10 + 2 + 16 + 20), 0xFFCC3333u);
}

}  // namespace
