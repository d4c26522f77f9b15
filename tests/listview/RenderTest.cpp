/*
 * Tests how rows turn into layer bitmaps: text cut, wrapped or spread over lines, pictures from
 * several sources, selection, hot track and border fade. Most tests build a row, put it in InQueue
 * and let ParseInQueue draw it, then read sizes, pixels and children of the display. Properties
 * are set before the row is queued, because drawing happens while it is taken in; a later change
 * needs Update or ReDraw. The fixed engine makes sizes exact: a single-line bitmap is one pixel
 * larger than its text each way, so five characters give 41 x 17.
 */
#include <gtest/gtest.h>

#include "tests/listview/ListViewTestSupport.hpp"

namespace {

using namespace lvtest;

// Fixed engine: 8 pixels a character, 16 a line; the "Data" column is 400 wide, so a text in it
// has D = 400 - 2 x 2 = 396 pixels.

TTolvexItemText* QueueText(TTolvex* lv, const String& text, void (*setup)(TTolvexItemText*) = nullptr) {
  // The row keeps its default height and passes to the list through the queue, so the returned
  // text is valid only as long as the row stays in the list. Unlike AddRow, this adds a text even
  // when the string is empty.
  auto* row = new TTolvexItem;
  TTolvexItemText* t = row->AddText(text);
  // Runs before the row is queued, so that the first drawing already sees the properties. The
  // parameter is a plain function pointer, so a lambda passed here cannot capture anything.
  if (setup) setup(t);
  lv->InQueue->Add(row);
  lv->ParseInQueue();
  return t;
}

// Counts drawn lines by scanning from top to bottom and counting each change from an empty pixel
// row to one with ink. It relies on a transparent background and on at least one empty pixel row
// between lines; lines that touch would count as one.
int CountLinesOfInk(fmx::TBitmap& b) {
  // Rows of pixels with ink, grouped into runs.
  int runs = 0;
  bool prev = false;
  for (int y = 0; y < b.Height(); ++y) {
    bool ink = false;
    // Ink is any pixel whose alpha is not zero; the scan of a row ends at the first one.
    for (int x = 0; x < b.Width() && !ink; ++x) ink = (b.Pixel(x, y) >> 24) != 0;
    if (ink && !prev) ++runs;
    prev = ink;
  }
  return runs;
}

TEST_F(ListViewTest, SingleLineTextIsMeasuredOrCut) {
  TTolvexItemText* fits = QueueText(LV, u"Hello");
  ASSERT_NE(fits->Layer, nullptr);
  EXPECT_EQ(fits->Layer->Bitmap().Width(), 41);
  EXPECT_EQ(fits->Layer->Bitmap().Height(), 17);

  // 60 characters would take 480 pixels. 49 cells take 392, while a fiftieth would make 400 and
  // pass the limit.
  TTolvexItemText* cut = QueueText(LV, String(60, u'x'));
  // At most 394 pixels of text: 46 characters and "...".
  EXPECT_EQ(cut->Layer->Bitmap().Width(), 49 * 8 + 1);

  // An empty text gets no layer at all, and its animation counts as finished, so nothing waits for
  // it.
  TTolvexItemText* empty = QueueText(LV, u"");
  EXPECT_EQ(empty->Layer, nullptr);
  EXPECT_EQ(empty->AnimState, asFinished);
}

// The before event comes with the bitmap already sized (4 x 8 + 1 = 33) and its canvas scene open,
// so a handler can draw under the text; the after event comes once the scene is closed.
TEST_F(ListViewTest, DrawEventsSeeTheSizedBitmap) {
  std::vector<std::string> calls;
  LV->OnLayerTextDrawBefore = [&](TFmxObject*, TTolvexItem*, TTolvexItemText*, fmx::TBitmap& b) {
    EXPECT_TRUE(b.Canvas().InScene());
    EXPECT_EQ(b.Width(), 33);
    calls.push_back("before");
  };
  LV->OnLayerTextDrawAfter = [&](TFmxObject*, TTolvexItem*, TTolvexItemText*, fmx::TBitmap& b) {
    EXPECT_FALSE(b.Canvas().InScene());
    calls.push_back("after");
  };
  QueueText(LV, u"abcd");
  EXPECT_EQ(calls, (std::vector<std::string>{"before", "after"}));
}

// M is a length in characters that decides where a line breaks, not a hard limit: a word longer
// than M stays whole, and the break character stays at the end of its line, even beyond M. "one
// two " fills exactly 8, then "three four" would need 10 and is split. Quoted text is kept
// together, and an apostrophe that is never closed stops wrapping for the rest.
TEST(WrapTextLines, Table) {
  const struct {
    const char16_t* Text;
    int M;
    std::vector<String> Lines;
  } cases[] = {
      {u"Hello world", 5, {u"Hello ", u"world"}},
      {u"Hello world", 20, {u"Hello world"}},
      {u"one two three four", 8, {u"one two ", u"three ", u"four"}},
      {u"a-b-c-d", 3, {u"a-", u"b-", u"c-", u"d"}},
      {u"extraordinarily long", 4, {u"extraordinarily ", u"long"}},
      {u"abc def   ", 3, {u"abc ", u"def   "}},  // only breaks follow: no new line
      {u"ab\r\ncd", 40, {u"ab", u"cd"}},
      {u"say 'a b c d e f' end", 3, {u"say ", u"'a b c d e f' ", u"end"}},
      {u"L'amour est enfant de boheme", 5, {u"L'amour est enfant de boheme"}},
  };
  for (const auto& c : cases) EXPECT_EQ(WrapTextLines(c.Text, c.M), c.Lines) << rtl::ToUtf8(c.Text);
}

TEST_F(ListViewTest, WrappedTextKeepsMaxLinesAndEndsInThreeDots) {
  // 250 characters are 2000 pixels, far more than three lines of 396 can hold, so the line limit
  // is what ends the text.
  String text;
  for (int i = 0; i < 25; ++i) text += u"aaaaaaaaa ";
  ui::TFixedTextEngine engine14(8, 14);
  ui::SetTextEngine(&engine14);
  TTolvexItemText* t = QueueText(LV, text, [](TTolvexItemText* e) {
    e->WordWrap = true;
    e->AdjustItemHeightToFit = true;
    e->Position.Y = 3;
  });
  ui::SetTextEngine(&Engine);
  fmx::TBitmap& b = t->Layer->Bitmap();
  EXPECT_EQ(b.Width(), 397);
  EXPECT_EQ(b.Height(), 3 * 15);
  EXPECT_EQ(CountLinesOfInk(b), 3);
  // The row grows to the text's top offset (3), the bitmap (45) and 8 more pixels: 56.
  EXPECT_EQ(t->Parent->Height, 3 + 45 + 8);
}

TEST_F(ListViewTest, WrappedTextThatFitsOrHoldsAnOpenApostropheStaysOneLine) {
  auto wrap = [](TTolvexItemText* e) { e->WordWrap = true; };
  TTolvexItemText* fits = QueueText(LV, u"Hello world", wrap);
  EXPECT_EQ(fits->Layer->Bitmap().Height(), 17);
  // The title comes to 11 + 10 x 17 = 181 characters, or 1448 pixels. It is far too wide for the
  // column, so only the open apostrophe keeps it on one line.
  String title = u"Rock'n roll";
  for (int i = 0; i < 10; ++i) title += u" forever and ever";
  TTolvexItemText* quoted = QueueText(LV, title, wrap);
  EXPECT_EQ(quoted->Layer->Bitmap().Height(), 17);
}

TEST_F(ListViewTest, MultiLineTextIsCutToTheRowWithADownMarker) {
  auto* row = new TTolvexItem;
  String text;
  // Each line ends in a break, the last one too, yet ten lines are counted: the final break adds
  // no empty line.
  for (int i = 0; i < 10; ++i) text += u"line " + rtl::IntToStr(i) + u"\r\n";
  TTolvexItemTextMultiLine* m = row->AddTextMultiLine(text);
  LV->InQueue->Add(row);
  LV->ParseInQueue();
  ASSERT_NE(m->Layer, nullptr);
  EXPECT_EQ(m->ActualLineCount, 10);
  EXPECT_EQ(m->VisibleMode, vmFit);
  ASSERT_NE(m->ShowHideLayer, nullptr);
  EXPECT_EQ(m->ShowHideLayer->Bitmap().Width(), 23);
  EXPECT_EQ(m->ShowHideLayer->Bitmap().Height(), 14);
  // Lines at 0, 18, ... 90 are drawn; the loop stopped at the eighth line (y 126).
  EXPECT_EQ(m->Layer->Bitmap().Height(), 127);
  EXPECT_EQ(CountLinesOfInk(m->Layer->Bitmap()), 6);
}

TEST_F(ListViewTest, ExpandedMultiLineTextShowsAnUpMarker) {
  auto* row = new TTolvexItem;
  TTolvexItemTextMultiLine* m = row->AddTextMultiLine(u"1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\n10");
  LV->InQueue->Add(row);
  LV->ParseInQueue();
  // Ten lines at a step of 18 need 180 pixels, so all of them fit in 220. Height and ExpandedIndex
  // are changed after the row was drawn, which is why Update has to be called.
  row->Height = 220;
  row->ExpandedIndex = 0;
  m->Update(false);
  EXPECT_EQ(m->VisibleMode, vmFull);
  ASSERT_NE(m->ShowHideLayer, nullptr);
  EXPECT_EQ(CountLinesOfInk(m->Layer->Bitmap()), 10);
}

TEST_F(ListViewTest, WrappedMultiLineTextCountsItsWrappedLines) {
  auto* row = new TTolvexItem;
  String text;
  // 400 characters in all. Nine words make 45 characters and a tenth would make 50, over the 48
  // allowed; 80 words therefore need eight full lines and a ninth with the last eight words.
  for (int i = 0; i < 80; ++i) text += u"word ";
  TTolvexItemTextMultiLine* m = row->AddTextMultiLine(text);
  m->WordWrap = true;
  LV->InQueue->Add(row);
  LV->ParseInQueue();
  // Sample width 40: MaxCol = Trunc(396 / 40 x 5) - 1 = 48; lines of 45 characters.
  EXPECT_EQ(m->ActualLineCount, 9);
  EXPECT_NE(m->ShowHideLayer, nullptr);
  EXPECT_EQ(CountLinesOfInk(m->Layer->Bitmap()), 6);
}

TEST_F(ListViewTest, CentredMultiLineTextLines) {
  auto* row = new TTolvexItem;
  TTolvexItemTextMultiLine* m = row->AddTextMultiLine(u"abcdefghijkl\r\nabcde");
  m->Align = taColumnCenter;
  LV->InQueue->Add(row);
  LV->ParseInQueue();
  fmx::TBitmap& b = m->Layer->Bitmap();
  // The longest line sets the width: 12 x 8 + 1.
  ASSERT_EQ(b.Width(), 97);
  // The 40-pixel line starts at 97 div 2 - 20 = 28; the engine's boxes sit one pixel inside a cell.
  int left = -1;
  // Scans the middle of the second line, which starts at y 18, for its first inked pixel.
  for (int x = 0; x < b.Width() && left < 0; ++x)
    if ((b.Pixel(x, 18 + 8) >> 24) != 0) left = x;
  EXPECT_EQ(left, 29);
}

// The bitmap is opaque and passes to whoever receives the pointer; PngOf keeps it in a unique_ptr
// and frees it after saving.
fmx::TBitmap* Solid(int w, int h) {
  auto* b = new fmx::TBitmap(w, h);
  b->Clear(0xFF336699);
  return b;
}

rtl::Bytes PngOf(int w, int h) {
  std::unique_ptr<fmx::TBitmap> b(Solid(w, h));
  rtl::TMemoryStream s;
  b->SaveToStream(s);
  // Saving leaves the position at the end, so it goes back to the start before the bytes are read.
  s.SetPosition(0);
  rtl::Bytes out(size_t(s.Size()));
  s.ReadBuffer(out.data(), int64_t(out.size()));
  return out;
}

// Runs each picture source through the queue. A usable stream wins over a bitmap: with both, the
// size is 9 x 10 and not 4 x 3. A source that is missing, out of range or unreadable must not
// throw, and still gives a layer, with an empty bitmap.
TEST_F(ListViewTest, PictureSources) {
  LV->ImageList.Add(Solid(5, 6));
  LV->ImageList.Add(Solid(7, 8));
  rtl::Bytes png = PngOf(9, 10);
  rtl::Bytes huge = png;
  huge[16] = huge[17] = 0x7F;  // IHDR width of about two thousand million pixels
  // 40 bytes hold the signature and the whole header chunk (33 bytes) but no complete chunk after
  // it, so the size is readable and the pixels are not.
  rtl::Bytes damaged(png.begin(), png.begin() + 40);
  const struct {
    const char* Name;
    int ImageListIndex;
    const rtl::Bytes* Stream;
    bool Bitmap;
    int W, H;
  } cases[] = {
      {"image list", 1, nullptr, false, 7, 8},         {"image list beyond", 2, nullptr, false, 0, 0},
      {"stream at its end", -1, &png, false, 9, 10},   {"stream and bitmap", -1, &png, true, 9, 10},
      {"bitmap", -1, nullptr, true, 4, 3},             {"nothing", -1, nullptr, false, 0, 0},
      {"damaged stream", -1, &damaged, false, 0, 0},   {"huge header", -1, &huge, false, 0, 0},
  };
  for (const auto& c : cases) {
    auto* row = new TTolvexItem;
    TTolvexItemPicture* p = row->AddPicture(c.Bitmap ? Solid(4, 3) : nullptr);
    p->ImageListIndex = c.ImageListIndex;
    if (c.Stream) {
      auto* s = new rtl::TMemoryStream;
      s->WriteBuffer(c.Stream->data(), int64_t(c.Stream->size()));  // left at its end
      p->BitmapStream.reset(s);
    }
    LV->InQueue->Add(row);
    ASSERT_NO_THROW(LV->ParseInQueue()) << c.Name;
    ASSERT_NE(p->Layer, nullptr) << c.Name;
    EXPECT_EQ(p->Layer->Bitmap().Width(), c.W) << c.Name;
    EXPECT_EQ(p->Layer->Bitmap().Height(), c.H) << c.Name;
  }
}

// Both layers cover the whole row, 124 + 400 = 524 pixels wide, and their transparency is set on
// the layer through Opacity.
TEST_F(ListViewTest, SelectionAndHotTrackLayers) {
  TTolvexItem* row = AddRow(u"a");
  LV->AddLayerHotTrack(row);
  fmx::TImage* hot = row->HotTrackLayer.get();
  ASSERT_NE(hot, nullptr);
  hot->Tag = 77;  // a layer made anew would not carry the mark, even at the same address
  LV->AddLayerHotTrack(row);
  ASSERT_EQ(row->HotTrackLayer->Tag, 77);
  EXPECT_EQ(hot->Bitmap().Width(), 524);
  EXPECT_EQ(hot->Bitmap().Height(), 124);
  EXPECT_FLOAT_EQ(hot->Opacity(), 96.0f / 255);

  row->SetSelected(true);
  fmx::TImage* sel = row->Selection->Layer.get();
  ASSERT_NE(sel, nullptr);
  EXPECT_FLOAT_EQ(sel->X(), 10);
  EXPECT_FLOAT_EQ(sel->Y(), 10);
  EXPECT_FLOAT_EQ(sel->Opacity(), 160.0f / 255);
  // Frame colour at the edge, gradient inside.
  const TAlphaColor edge = sel->Bitmap().Pixel(0, 60);
  EXPECT_GT(edge >> 24, 0xC0u);
  EXPECT_GT(edge & 0xFF, 0xF0u);
  EXPECT_LT((edge >> 16) & 0xFF, 0x80u);
  // From the back: background, then the row layers, then the text.
  const auto& children = LV->Display->Children();
  EXPECT_EQ(children.front(), LV->Background);
  // The place among the children, which is the drawing order. An object that is not a child gets
  // the number of children, so a missing selection or hot layer fails the comparisons below.
  auto pos = [&](fmx::TFmxObject* o) { return std::find(children.begin(), children.end(), o) - children.begin(); };
  EXPECT_LT(pos(sel), pos(row->TextItems[0]->Layer.get()));
  EXPECT_LT(pos(hot), pos(row->TextItems[0]->Layer.get()));
}

// The fade is a strip one pixel wide, black with alpha rising downwards, which the layer stretches
// over the width of the display and places against its bottom edge.
TEST_F(ListViewTest, BorderFadeBitmap) {
  LV->BorderFadeOptions().Bottom = true;
  LV->UpdateDisplay(false);
  fmx::TImage* fade = LV->BorderFadeBottom();
  ASSERT_NE(fade, nullptr);
  EXPECT_EQ(fade->Bitmap().Width(), 1);
  EXPECT_EQ(fade->Bitmap().Height(), 12);
  EXPECT_LT(fade->Bitmap().Pixel(0, 0) >> 24, 20u);
  EXPECT_GT(fade->Bitmap().Pixel(0, 11) >> 24, 235u);
  EXPECT_EQ(fade->Bitmap().Pixel(0, 11) & 0x00FFFFFF, 0u);
  EXPECT_FLOAT_EQ(fade->Width(), LV->Display->Width());
  EXPECT_FLOAT_EQ(fade->Y(), LV->Display->Height() - 12);
}

TEST_F(ListViewTest, ColumnQueries) {
  EXPECT_EQ(LV->GetColumnWidth(5), 0);
  EXPECT_EQ(LV->GetColumnWidth(1), 400);
  // The 400-pixel column now stands first. GetColumnLeftSize(0) counts it as lying to the left,
  // while GetColumnItemX(1) still answers 124, so the two cannot replace each other. The total
  // width does not depend on the order.
  LV->Columns.Exchange(0, 1);
  EXPECT_EQ(LV->GetColumnItemX(1), 124);
  EXPECT_EQ(LV->GetColumnLeftSize(0), 400);
  EXPECT_EQ(LV->GetItemWidth(), 524);
}

TEST_F(ListViewTest, ReDrawWithoutAnimationPutsLayersInPlace) {
  TTolvexItem* row = AddRow(u"abc");
  Advance(500);
  LV->UpdateDisplay(false);
  row->ReDraw(false);
  // Fetched only after ReDraw, since redrawing may replace the layer. No frame runs in between, so
  // position and full opacity must come from ReDraw itself.
  fmx::TImage* after = row->TextItems[0]->Layer.get();
  ASSERT_NE(after, nullptr);
  EXPECT_FLOAT_EQ(after->X(), row->TextItems[0]->GetX());
  EXPECT_FLOAT_EQ(after->Opacity(), 1);
}

}  // namespace
