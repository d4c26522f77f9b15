/*
 * Checks a list view's row model: the defaults of new sub-items, who frees animations, bitmaps and
 * user data, renumbering after a deletion, and the coordinates reported for pictures, tiles and
 * text. The TEST cases build rows without a list view. The TEST_F cases work on the fixture's LV,
 * where a row enters through AddRow or through InQueue->Add followed by ParseInQueue. Ownership is
 * measured by the shared counter gFreed, which destructors raise, so a test sets it to 0 before it
 * counts.
 */
#include <gtest/gtest.h>

#include "tests/listview/ListViewTestSupport.hpp"

namespace {

using namespace lvtest;

TEST(ItemModel, NewSubItemsHaveTheirDefaults) {
  TTolvexItem row;
  TTolvexItemText* t = row.AddText(u"a");
  EXPECT_EQ(t->ColumnIndex, 1);
  EXPECT_EQ(t->Align, taColumnLeft);
  EXPECT_EQ(t->MaxLines, 3);
  EXPECT_EQ(t->PaddingX, 2);
  EXPECT_EQ(t->PaddingY, 2);
  EXPECT_EQ(t->Font.Family, u"Tahoma");
  EXPECT_EQ(t->Font.Color, 0xFF000000u);
  auto* a = dynamic_cast<TTolvexItemAnimationXY*>(t->Animation());
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->X, 250);
  EXPECT_EQ(a->Y, 0);
  EXPECT_EQ(a->Duration, 400);
  EXPECT_EQ(t->Parent, &row);
  EXPECT_EQ(t->ParentGUID, row.GUID);

  TTolvexItemPicture* p = row.AddPicture(3);
  EXPECT_EQ(p->ColumnIndex, 0);
  EXPECT_EQ(p->ImageListIndex, 3);
  EXPECT_EQ(dynamic_cast<TTolvexItemAnimationXY*>(p->Animation())->X, -75);
  EXPECT_EQ(TTolvexItemPicture().ImageListIndex, -1);

  // The text mixes CRLF and a bare LF: both end a line, and the pair counts as one break, hence
  // three lines and not four.
  TTolvexItemTextMultiLine* m = row.AddTextMultiLine(u"one\r\ntwo\nthree");
  EXPECT_EQ(m->Text.Count(), 3);
  EXPECT_EQ(m->Font.Size, 14);
  EXPECT_EQ(m->RowIncrement, 18);

  EXPECT_EQ(row.Animation(), nullptr);
  EXPECT_EQ(row.ExpandedIndex, -1);
  EXPECT_EQ(row.ContainerAnimState, asAppearing);
  EXPECT_EQ(row.ContainerAnimationData.OffsetX, 250);
  EXPECT_EQ(row.Selection->PaddingX, 0);
  EXPECT_FALSE(row.GUID.IsEmpty());
  EXPECT_NE(row.GUID, TTolvexItem().GUID);
}

// Makes a deletion observable: each destroyed instance adds one to gFreed.
class TCountedAnimation : public TTolvexItemAnimation {
public:
  ~TCountedAnimation() override { ++gFreed; }
};

TEST(ItemModel, AnimationWriterFreesTheObjectHeldBefore) {
  gFreed = 0;
  TTolvexItemText t;
  t.SetAnimation(new TCountedAnimation);
  EXPECT_EQ(gFreed, 0);
  // Kept in a variable so that the same pointer can be passed twice. A writer that freed the held
  // object without comparing first would leave the sub-item with a dangling pointer.
  TTolvexItemAnimation* second = new TCountedAnimation;
  t.SetAnimation(second);
  EXPECT_EQ(gFreed, 1);
  t.SetAnimation(second);  // the object already held stays
  EXPECT_EQ(gFreed, 1);
  EXPECT_EQ(t.Animation(), second);
}

TEST(ItemModel, RowFreesSubItemsBitmapsAndData) {
  gFreed = 0;
  struct TData : TObject {
    ~TData() override { ++gFreed; }
  };
  {
    auto* row = new TTolvexItem;
    row->TextItems.Add(new TCountedText);
    row->PictureItems.Add(new TCountedPicture);
    row->AddPicture(new fmx::TBitmap(4, 4));  // owned: ASan would report a leak otherwise
    row->Data = new TData;
    // Data is freed along with its holder here because AutoFreeData is set, on the row and
    // separately on the text item below.
    row->AutoFreeData = true;
    TTolvexItemText* t = row->AddText(u"x");
    t->Data = new TData;
    t->AutoFreeData = true;
    delete row;
  }
  // Four objects count: the counted text, the counted picture, and one TData each for the row and
  // for the text item.
  EXPECT_EQ(gFreed, 4);
}

TEST(ItemModel, DeletingASubItemRenumbersAndOutOfRangeRaisesFirst) {
  TTolvexItem row;
  row.AddText(u"a");
  row.AddText(u"b");
  row.AddText(u"c");
  row.DeleteTextItem(0);
  ASSERT_EQ(row.TextItems.Count(), 2);
  EXPECT_EQ(row.TextItems[0]->Text, u"b");
  EXPECT_EQ(row.TextItems[0]->Index, 0);
  EXPECT_EQ(row.TextItems[1]->Index, 1);
  // Two items are left, so 2 is the first index past the end. The count checked afterwards shows
  // that a failed call removes nothing.
  EXPECT_THROW(row.DeleteTextItem(2), rtl::EListError);
  EXPECT_THROW(row.DeletePictureItem(-1), rtl::EListError);
  EXPECT_EQ(row.TextItems.Count(), 2);
}

TEST(ItemModel, CreateItemAnimationByKind) {
  // The value 9 matches none of the named kinds and must fall back to the custom animation. The
  // duration is expected on every kind, while 12 and 34 are checked as X and Y of the sliding
  // kind.
  const struct {
    TTolvexAnimation Kind;
    const char* Class;
  } cases[] = {{aXY, "xy"}, {aZoom, "zoom"}, {aFade, "fade"}, {aCustom, "custom"}, {TTolvexAnimation(9), "custom"}};
  for (const auto& c : cases) {
    // The caller owns the returned animation, so the unique_ptr frees it at the end of each pass.
    std::unique_ptr<TTolvexItemAnimation> a(CreateItemAnimation(c.Kind, 12, 34, 567));
    EXPECT_EQ(a->Duration, 567) << c.Class;
    const std::string kind = dynamic_cast<TTolvexItemAnimationXY*>(a.get())       ? "xy"
                             : dynamic_cast<TTolvexItemAnimationZoom*>(a.get())   ? "zoom"
                             : dynamic_cast<TTolvexItemAnimationFadeIn*>(a.get()) ? "fade"
                                                                                  : "custom";
    EXPECT_EQ(kind, c.Class);
    if (auto* xy = dynamic_cast<TTolvexItemAnimationXY*>(a.get())) {
      EXPECT_EQ(xy->X, 12);
      EXPECT_EQ(xy->Y, 34);
    }
  }
}

TEST(ItemModel, FontAssignCopiesTheColourOnlyFromAColouredFont) {
  TTolvexFont a, b;
  a.Family = u"Serif";
  a.Size = 20;
  a.Color = 0xFF112233;
  b.Assign(a);
  EXPECT_EQ(b.Family, u"Serif");
  EXPECT_EQ(b.Color, 0xFF112233u);
  fmx::TFont plain;
  plain.Size = 9;
  // A plain fmx::TFont brings no colour with it: the size becomes 9, and the colour taken over
  // from the first font stays.
  b.Assign(plain);
  EXPECT_EQ(b.Size, 9);
  EXPECT_EQ(b.Color, 0xFF112233u);
}

TEST_F(ListViewTest, DeleteAnimationIsSetUpOnce) {
  TTolvexItem* row = AddRow(u"a");
  row->SetupDeleteAnimation();
  EXPECT_EQ(row->AnimState, asDeleting);
  EXPECT_EQ(row->ContainerAnimState, asDeleting);
  TTolvexItemAnimation* a = row->TextItems[0]->Animation();
  EXPECT_NE(dynamic_cast<TTolvexItemAnimationFadeIn*>(a), nullptr);
  EXPECT_EQ(a->Duration, 800);
  const rtl::TDateTime start = row->AnimStart;
  // Moves the clock on, so that a second setup which restarted the animation would show up as a
  // different AnimStart.
  Advance(50);
  row->SetupDeleteAnimation();
  EXPECT_EQ(row->TextItems[0]->Animation(), a);
  EXPECT_EQ(row->AnimStart, start);
}

TEST_F(ListViewTest, SelectedWriterFiresOnlyOnChange) {
  TTolvexItem* row = AddRow(u"a");
  int fired = 0;
  LV->OnItemSelect = [&](TFmxObject* s, TTolvexItem* i, bool sel) {
    EXPECT_EQ(s, LV);
    EXPECT_EQ(i, row);
    EXPECT_TRUE(sel);
    ++fired;
  };
  // The second call finds the row already selected and must not reach the handler, so the count
  // stays at 1.
  row->SetSelected(true);
  row->SetSelected(true);
  EXPECT_EQ(fired, 1);
  EXPECT_TRUE(row->Selected());
  EXPECT_EQ(LV->Selected(), row);
  EXPECT_EQ(LV->SelCount(), 1);
}

TEST_F(ListViewTest, ListViewSelectedWriterIgnoresARowThatIsNotInItems) {
  TTolvexItem* shown = AddRow(u"a");
  LV->SetSelected(shown);
  TTolvexItem stranger;
  LV->SetSelected(&stranger);
  EXPECT_EQ(LV->Selected(), nullptr);
  EXPECT_FALSE(stranger.Selected());
  EXPECT_FALSE(shown->Selected());  // the selection was cleared first
}

TEST_F(ListViewTest, PicturePositionsFollowAlignment) {
  auto* row = new TTolvexItem;
  auto* bmp = new fmx::TBitmap(100, 50);
  TTolvexItemPicture* p = row->AddPicture(bmp);
  LV->InQueue->Add(row);
  LV->ParseInQueue();
  // Column "Icon" is 124 wide: centred 12 pixels right of column start plus padding.
  EXPECT_FLOAT_EQ(p->GetX(), 10 + 2 + 12);
  // Vertical centring uses the same 124 as the horizontal one: (124 - 50) / 2 = 37, which puts the
  // picture at Y 49.
  EXPECT_FLOAT_EQ(p->GetY(), 10 + 2 + (124 - 50) / 2.0f);
  // With paCustom the centring drops out, leaving the margin of 10 plus the padding of 2.
  p->Align = paCustom;
  EXPECT_FLOAT_EQ(p->GetX(), 12);
  EXPECT_FLOAT_EQ(p->GetY(), 12);
  row->Height = 200;
  // This alignment centres within the row's actual height: (200 - 50) / 2 = 75. The position
  // follows Align and Height at once, with no new layout pass in between.
  p->Align = paCenterDynamic;
  EXPECT_FLOAT_EQ(p->GetY(), 12 + 75);
}

TEST_F(ListViewTest, TilePositionsInAMultiColumnLayout) {
  LV->ClearColumns();
  auto* col = new TTolvexColumn(LV);
  col->SetWidth(200);
  col->Index = LV->Columns.Add(col);
  for (int i = 0; i < 5; ++i) AddRow(u"r");
  LV->MultiColumnCount = 3;
  TTolvexItem* row4 = LV->Items[4];
  // Row 4 of three tiles per line lands in tile 4 % 3 = 1, one column width of 200 and one spacing
  // of 8 to the right of the margin. Scrolling sideways by 5 then takes 5 off.
  EXPECT_FLOAT_EQ(row4->GetX(), 10 + 200 + 8);
  LV->LeftPosition = 5;
  EXPECT_FLOAT_EQ(row4->GetX(), 10 + 200 - 5 + 8);
  EXPECT_EQ(row4->GetMultiColumnIndex(), 1);
}

TEST_F(ListViewTest, TextXByAlignment) {
  // Column 1 ("Data") is 400 wide and starts at 124; text "abcd" is 33 x 17 (fixed engine + 1).
  const struct {
    TTolvexTextAlign Align;
    float X;
  } cases[] = {
      {taColumnLeft, 10 + 124 + 2},
      {taSpanToRight, 10 + 124 + 2},
      {taColumnRight, 10 + 124 - 2 + 400 - 33},
      {taSpanToLeft, 10 + 124 - 2 + 400 - 33},
      {taColumnCenter, 10 + 124 + 2 + 200 - 16.5f},
      // D = (524 - 124) - 0 - 4 = 396
      {taSpanToRightCenter, 10 + 124 + 2 + 198 - 16.5f},
      {taSpanToLeftCenter, 10 + 124 - 2 + 400 - 198 - 16.5f},
  };
  for (const auto& c : cases) {
    auto* row = new TTolvexItem;
    TTolvexItemText* t = row->AddText(u"abcd");
    t->Align = c.Align;
    LV->InQueue->Add(row);
    LV->ParseInQueue();
    // Stops the test before the next line would dereference a missing layer.
    ASSERT_NE(t->Layer, nullptr);
    EXPECT_EQ(t->Layer->Bitmap().Width(), 33);
    EXPECT_FLOAT_EQ(t->GetX(), c.X) << int(c.Align);
    // Empties the list so that the next case's row is again the first one.
    LV->Clear(false);
  }
}

}  // namespace
