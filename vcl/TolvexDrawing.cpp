// Layers of the display: the basic drawing of texts, multi-line texts, pictures, selection and
// hot-track frames, column headers and the bottom border fade.
#include <algorithm>
#include <cmath>

#include "platform/gr32/GR32_Resamplers.hpp"
#include "platform/ui/Clock.hpp"
#include "platform/vcl/Vcl.Graphics.hpp"
#include "vcl/Tolvex.hpp"
#include "vcl/TolvexAnimations.hpp"
#include "vcl/TolvexHelper.hpp"

namespace vcl_tolvex {

namespace {

// Paints the content of the list into bitmap layers and puts them in place. An AddLayer method
// takes a layer from NewLayer, draws a text, picture or frame into its bitmap, keeps the pointer
// in the item or sub-item and hands over to an Animate function or a Place method. Drawing and
// placing are separate, so a finished layer can be moved without being painted again. Texts go
// through MaskText, which needs the bitmap's size and font set beforehand. Column headers and the
// bottom fade follow the same split, and DrawItem merges the layers of one row into a single
// bitmap.
int Trunc(double v) { return int(std::trunc(v)); }

// Writes the lines into the bitmap in its font and makes everything but the text transparent
// (a white mask of the same text gives the alpha).
void MaskText(gr32::TBitmap32& bitmap, const std::vector<std::pair<vcl::TPoint, String>>& lines) {
  // Size and font must equal those of the bitmap, or the white glyphs would not cover the coloured
  // ones pixel for pixel.
  gr32::TBitmap32 mask;
  mask.SetSize(bitmap.Width(), bitmap.Height());
  mask.Clear(0);
  mask.Font = bitmap.Font;
  mask.Font.Color = vcl::clWhite;
  for (const auto& [p, text] : lines) {
    bitmap.Textout(p.X, p.Y, text);
    mask.Textout(p.X, p.Y, text);
  }
  gr32::IntensityToAlpha(bitmap, mask);
}

// The two-colour vertical gradient and the frame without corners of selection and header bitmaps.
void Gradient(gr32::TBitmap32& b, gr32::TColor32 top, gr32::TColor32 bottom) {
  // The outermost pixels are left for the frame. Setting the stipple anew restarts the pattern, so
  // every column of pixels begins with the top colour; at height 20 the step is 0.05.
  for (int x = 1; x <= b.Width() - 2; ++x) {
    b.SetStipple({top, bottom});
    b.StippleStep = b.Height() > 0 ? 1.0f / float(b.Height()) : 1.0f;
    b.VertLineTSP(x, 1, b.Height() - 2);
  }
}

// Greedy wrapping of one line (no line breaks in it) into `lines`.
void WrapLine(const String& text, int Column, std::vector<String>& lines) {
  // Without a positive column the text stays whole; AddLayerTextMultiLine passes 0 when the font
  // has no width.
  if (Column <= 0) {
    lines.push_back(text);
    return;
  }
  String line;
  // Tells whether a line was written already, so that an empty text still yields one empty line
  // and blank lines keep their place.
  bool any = false;
  size_t i = 0;
  while (i < text.size()) {
    // A word includes the space, tab or hyphen that ends it. With Column 10, "well-known fact"
    // splits into "well-", "known " and "fact": the first two fill exactly 10 visible characters,
    // and "fact" starts a new line.
    size_t j = i;
    while (j < text.size() && text[j] != u' ' && text[j] != u'\t' && text[j] != u'-') ++j;
    if (j < text.size()) ++j;  // the break character stays with its word
    const String word = text.substr(i, j - i);
    size_t visible = word.size();  // a trailing space or tab may stand past the column
    if (visible > 0 && (word.back() == u' ' || word.back() == u'\t')) --visible;
    // An empty line accepts a word of any length, so one longer than the column is not split but
    // runs past it.
    if (!line.empty() && int(line.size() + visible) > Column) {
      while (!line.empty() && (line.back() == u' ' || line.back() == u'\t')) line.pop_back();
      lines.push_back(line);
      any = true;
      line.clear();
    }
    line += word;
    i = j;
  }
  if (!line.empty() || !any) lines.push_back(line);
}

}  // namespace

std::vector<String> WrapLines(const String& text, int Column) {
  // The text's own line breaks (CR LF, CR, LF) end lines, as a string list takes them: one at the
  // very end adds no empty line.
  std::vector<String> lines;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find_first_of(u"\r\n", start);
    WrapLine(text.substr(start, end == String::npos ? String::npos : end - start), Column, lines);
    if (end == String::npos) break;
    // CR LF counts as one break: for "a", CR LF, CR LF, "b" start goes from 0 to 3 to 5, which
    // gives "a", an empty line and "b".
    start = end + (text[end] == u'\r' && end + 1 < text.size() && text[end + 1] == u'\n' ? 2 : 1);
    if (start >= text.size()) break;
  }
  return lines;
}

void SetupLayerResampler(gr32::TBitmap32& bitmap) {
  auto r = std::make_unique<gr32::TKernelResampler>(std::make_shared<gr32::TSplineKernel>());
  r->KernelMode = gr32::TKernelMode::kmDynamic;
  r->TableSize = 32;
  bitmap.SetResampler(std::move(r));
}

gr32::TBitmapLayer* TTolvex::NewLayer() {
  gr32::TBitmapLayer* l = Display->Layers().AddBitmapLayer();
  l->MouseEvents = false;
  l->Bitmap().DrawMode = gr32::TDrawMode::dmBlend;
  return l;
}

void TTolvex::LoadIcons() {
  const std::pair<std::unique_ptr<gr32::TBitmap32>*, const char16_t*> icons[] = {
      {&IconArrowDown, u"TOLVEXARROWDOWN"},
      {&IconArrowUp, u"TOLVEXARROWUP"},
      {&IconArrowDownHot, u"TOLVEXARROWDOWNHOT"},
      {&IconArrowUpHot, u"TOLVEXARROWUPHOT"}};
  for (const auto& [bitmap, name] : icons) {
    try {
      vcl::TPngImage png;
      png.LoadFromResourceName(name);
      vcl::TBitmap b;
      png.AssignTo(b);
      (*bitmap)->Assign(b);
    } catch (...) {
      // A missing picture leaves its arrow empty.
    }
  }
}

void TTolvex::AddLayerTexts(TTolvexItem* Item) {
  for (auto* t : Item->TextItems) AddLayerText(Item, t);
}
void TTolvex::AddLayerTextsMultiLine(TTolvexItem* Item) {
  for (auto* t : Item->TextMultiLineItems) AddLayerTextMultiLine(Item, t);
}
void TTolvex::AddLayerPictures(TTolvexItem* Item) {
  for (auto* p : Item->PictureItems) AddLayerPicture(Item, p);
}

// Draws one text, wrapped or not, into a new layer. An earlier t->Layer is overwritten without
// being deleted, so it has to be cleared before the call.
void TTolvex::AddLayerText(TTolvexItem* Item, TTolvexItemText* t) {
  if (t->Text.empty()) {
    t->AnimState = asFinished;
    return;
  }
  gr32::TBitmapLayer* layer = NewLayer();
  gr32::TBitmap32& b = layer->Bitmap();
  b.Font = t->Font;
  SetupLayerResampler(b);
  // A column narrower than its paddings leaves no room rather than a negative width.
  const int a = std::max(0, (IsSpanAlign(t->Align) ? GetItemWidth() - GetColumnItemX(t->ColumnIndex)
                                                   : GetColumnWidth(t->ColumnIndex)) -
                                (t->Position.X + 2 * t->PaddingX));
  // In a 200-pixel column with Position.X 10 and PaddingX 4, a is 182. Unwrapped text gets a
  // bitmap fitted to the cut text, so nothing is aligned inside it; the wrapped branch keeps the
  // full room and aligns each line there.
  if (!t->WordWrap) {
    const String text = t->Truncate == ttLeft ? TruncateTextLeft(t->Text, b, float(a)) : TruncateTextRight(t->Text, a, b);
    const gr32::TSize e = b.TextExtent(text);
    b.SetSize(e.cx + 1, e.cy + 1);
    b.Clear(0);
    // What a handler paints outside the glyphs is lost, because MaskText takes the alpha from the
    // text alone. OnLayerTextDrawAfter gets the masked bitmap and can add to it.
    if (OnLayerTextDrawBefore) OnLayerTextDrawBefore(this, Item, t, b);
    MaskText(b, {{{0, 0}, text}});
  } else {
    // The characters per line are estimated from the text itself: if its cut to a pixels has 43
    // characters, c is 40. With three or fewer, c is not positive and WrapLine leaves the lines
    // whole.
    const int c = int(TruncateTextRight(t->Text, a, b).size()) - 3;
    const std::vector<String> lines = WrapLines(t->Text, c);
    const int h = std::max(b.TextExtent(u"Q\u0150\u00C1jy").cy, 0);
    const int n = std::max(0, std::min(int(lines.size()), t->MaxLines));
    // At Scale 1, Position.Y 4 and three lines with h 15 make the item 4 + 3 * 16 + 8 = 60 pixels
    // high.
    if (t->AdjustItemHeightToFit) {
      // The fitted height is also the one centring and collapsing go back to.
      Item->Height = int(std::lround(t->Position.Y * Scale + n * (h + 1) + 8 * Scale));
      Item->HeightOriginal = Item->Height;
    }
    b.SetSize(a + 1, n * (h + 1));
    b.Clear(0);
    if (OnLayerTextDrawBefore) OnLayerTextDrawBefore(this, Item, t, b);
    std::vector<std::pair<vcl::TPoint, String>> drawn;
    for (int i = 0; i < n; ++i) {
      String line = lines[size_t(i)];
      if (i == n - 1 && n < int(lines.size())) {
        // The last line shown gets an ellipsis when further lines were dropped. If it ends in a
        // full stop, "word." becomes "word...." and is trimmed back to "word...".
        line = TruncateTextRight(line + u"...", a, b);
        while (line.size() >= 4 && line.compare(line.size() - 4, 4, u"....") == 0) line.pop_back();
      }
      // Measured after the ellipsis is added, since alignment needs the final width. A span to the
      // left is set flush right, as it ends at its own column's right edge.
      const int e = b.TextExtent(line).cx;
      int x = 0;
      if (t->Align == taColumnRight || t->Align == taSpanToLeft) x = b.Width() - e;
      else if (t->Align == taColumnCenter || t->Align == taSpanToLeftCenter || t->Align == taSpanToRightCenter)
        x = (b.Width() - e) / 2;
      drawn.push_back({{x, i * (h + 1)}, line});
    }
    MaskText(b, drawn);
  }
  if (OnLayerTextDrawAfter) OnLayerTextDrawAfter(this, Item, t, b);
  // AnimateTextLayer is handed the sub-item and not the layer, so t->Layer must be set before it.
  t->Layer = layer;
  AnimateTextLayer(this, t, false, ui::NowDateTime());
}

// Wraps or cuts the lines to the width, drops those that do not fit the item's height, and adds an
// arrow marker when lines are hidden or the item is expanded for this text. The old marker is
// deleted here, a previous t->Layer is not.
void TTolvex::AddLayerTextMultiLine(TTolvexItem* Item, TTolvexItemTextMultiLine* t) {
  if (t->Text.Count() == 0) {
    t->AnimState = asFinished;
    return;
  }
  gr32::TBitmapLayer* layer = NewLayer();
  gr32::TBitmap32& b = layer->Bitmap();
  b.Font = t->Font;
  SetupLayerResampler(b);
  // The room for the lines: a span to the left reaches from the item's left edge to its column's
  // right edge, a span to the right from the column to the item's right edge.
  int a = 0;
  if (t->Align == taSpanToLeft || t->Align == taSpanToLeftCenter) {
    // Sums the columns that follow the text's own in the list. With widths 100, 150 and 80, item
    // width 330, the middle column and PaddingX 4, a becomes 330 - 80 - 8 = 242.
    int after = 0;
    bool past = false;
    for (const TTolvexColumn* c : Columns) {
      if (past) after += c->Width();
      if (c->Index == t->ColumnIndex) past = true;
    }
    a = GetItemWidth() - after - 2 * t->PaddingX;
  } else if (t->Align == taSpanToRight || t->Align == taSpanToRightCenter) {
    a = GetItemWidth() - GetColumnItemX(t->ColumnIndex) - t->Position.X - 2 * t->PaddingX;
  } else {
    a = GetColumnWidth(t->ColumnIndex) - t->Position.X - 2 * t->PaddingX;
  }
  a = std::max(a, 0);
  std::vector<String> lines;
  if (t->WordWrap) {
    // A five-character sample sets the characters per line; a font without width wraps nothing.
    const int q = b.TextExtent(u"Q\u0150\u00C1jy").cx;
    lines = WrapLines(t->Text.Text(), q > 0 ? int(std::trunc(double(a) / q * 5)) - 1 : 0);
  } else {
    for (int i = 0; i < t->Text.Count(); ++i)
      lines.push_back(t->Truncate == ttLeft ? TruncateTextLeft(t->Text[i], b, float(a)) : TruncateTextRight(t->Text[i], a, b));
  }
  t->ActualLineCount = int(lines.size());
  // With Height 60, Position.Y 10, PaddingY 4, Scale 1 and an arrow 10 high, room is 52 and
  // markerRoom 40.
  const int room = Item->Height - Trunc((t->Position.Y - t->PaddingY) * Scale) - 2;
  const int markerRoom = Item->Height - Trunc((t->Position.Y - t->PaddingY) * Scale) - IconArrowDown->Height() - 4;
  int y = 0, widest = 0, h = 0;
  size_t shown = 0;
  for (; shown < lines.size(); ++shown) {
    const gr32::TSize e = b.TextExtent(lines[shown]);
    h = e.cy;
    widest = std::max(widest, e.cx);
    // With those numbers, h 15 and RowIncrement 16, the fourth line would end at 63 and stops the
    // loop at three. Three lines need 48, more than markerRoom, so another is given up and two are
    // shown.
    if (y + h > room) {
      // Leave room for the marker.
      while (shown > 0 && markerRoom < int(shown) * t->RowIncrement) --shown;
      break;
    }
    y = Trunc(y + t->RowIncrement);
  }
  lines.resize(shown);
  // The last line needs its full height even where rows lie closer together: three lines with
  // RowIncrement 12 and h 15 end at 36 - 12 + 15 = 39.
  if (h > t->RowIncrement) y = Trunc(y - t->RowIncrement + h);
  b.SetSize(widest + 1, y + 1);
  b.Clear(0);
  if (OnLayerTextMultiLineDrawBefore) OnLayerTextMultiLineDrawBefore(this, Item, t, b);
  std::vector<std::pair<vcl::TPoint, String>> placed;
  for (size_t i = 0; i < lines.size(); ++i) {
    const int e = b.TextWidth(lines[i]);
    int x = 0;
    if (t->Align == taColumnRight || t->Align == taSpanToLeft)
      x = b.Width() - e;
    else if (t->Align == taColumnCenter || t->Align == taSpanToLeftCenter || t->Align == taSpanToRightCenter)
      x = b.Width() / 2 - e / 2;
    placed.push_back({{x, Trunc(double(i) * t->RowIncrement)}, lines[i]});
  }
  MaskText(b, placed);
  delete t->ShowHideLayer;
  t->ShowHideLayer = nullptr;
  const gr32::TBitmap32* marker = nullptr;
  // Fewer lines than ActualLineCount means that the height cut the text, so the arrow points down.
  // The up arrow goes to the text whose Index the expanded item holds. Otherwise there is no
  // marker and VisibleMode keeps its value.
  if (int(lines.size()) < t->ActualLineCount) {
    marker = IconArrowDown.get();
    t->VisibleMode = vmFit;
  } else if (Item->HeightOriginal != Item->Height && Item->ExpandedIndex == t->Index) {
    marker = IconArrowUp.get();
    t->VisibleMode = vmFull;
  }
  if (marker) {
    t->ShowHideLayer = NewLayer();
    t->ShowHideLayer->Bitmap().Assign(*marker);
    t->ShowHideLayer->Bitmap().DrawMode = gr32::TDrawMode::dmBlend;
  }
  if (OnLayerTextMultiLineDrawAfter) OnLayerTextMultiLineDrawAfter(this, Item, t, b);
  t->Layer = layer;
  // PlaceShowHideLayer shows the marker only in the asFinished state, so it has to follow the
  // animation call.
  AnimateTextMultiLineLayer(this, t, false, ui::NowDateTime());
  PlaceShowHideLayer(t, false);
}

void TTolvex::PlaceShowHideLayer(TTolvexItemTextMultiLine* t, bool Reverse) {
  gr32::TBitmapLayer* m = t->ShowHideLayer;
  if (!m) return;
  if (t->AnimState != asFinished || Reverse) {
    m->SetVisible(false);
    return;
  }
  TTolvexItem* item = t->Parent;
  const int left = GetColumnLeftSize(t->ColumnIndex) + item->GetX() + 2;
  // The marker sits at the foot of the item: a top edge at 100, Height 60 and an arrow 10 high
  // give 148. The up arrow is placed by the height of IconArrowDown too.
  const int top = int(GetHeightAboveForMultiColumn(item->Index) + FMarginVertical + item->Height - TopPosition -
                      IconArrowDown->Height() - 2);
  m->Bitmap().MasterAlpha = 255;
  m->SetLocation({float(left), float(top), float(left + m->Bitmap().Width()), float(top + m->Bitmap().Height())});
  m->SetVisible(true);
  t->AnimState = asFinished;
}

// A negative ImageListIndex selects the picture's own bitmap; an index past the end of ImageList
// leaves the layer empty. The pixels are copied, so OnLayerPictureDraw can paint on them without
// changing the source.
void TTolvex::AddLayerPicture(TTolvexItem* Item, TTolvexItemPicture* p) {
  gr32::TBitmapLayer* layer = NewLayer();
  gr32::TBitmap32& b = layer->Bitmap();
  if (p->ImageListIndex < 0) {
    if (p->Bitmap) b.Assign(*p->Bitmap);
  } else if (p->ImageListIndex < int(ImageList.size())) {
    b.Assign(*ImageList[size_t(p->ImageListIndex)]);
  }
  b.DrawMode = gr32::TDrawMode::dmBlend;
  SetupLayerResampler(b);
  if (OnLayerPictureDraw) OnLayerPictureDraw(this, Item, p, b);
  p->Layer = layer;
  AnimatePictureLayer(this, p, false, ui::NowDateTime());
}

namespace {

void DrawFrameBitmap(gr32::TBitmap32& b, int w, int h, gr32::TColor32 frame, gr32::TColor32 top, gr32::TColor32 bottom) {
  b.SetSize(w, h);
  b.Clear(0);
  Gradient(b, top, bottom);
  b.HorzLineS(1, 0, w - 2, frame);
  b.HorzLineS(1, h - 1, w - 2, frame);
  b.VertLineS(0, 1, h - 2, frame);
  b.VertLineS(w - 1, 1, h - 2, frame);
}

}  // namespace

void TTolvex::AddLayerSelected(TTolvexItem* Item) {
  Item->Selection->Chosen = true;
  FSelectedRows.Add(Item);
  // Far from the view the item is selected without a layer; a frame draws it when the item comes near.
  if (!RowNearView(Item)) {
    delete Item->Selection->Layer;
    Item->Selection->Layer = nullptr;
    return;
  }
  gr32::TBitmapLayer* layer = NewLayer();
  const auto& o = *FItemSelectionOptions;
  // The bitmap is made for the item's present height. PlaceFrame only moves it, so a new height
  // calls for drawing it again.
  DrawFrameBitmap(layer->Bitmap(), GetItemWidth(), Item->Height, o.FrameColor, o.TopColor, o.BottomColor);
  layer->Bitmap().MasterAlpha = o.Alpha;
  layer->SendToBack();
  delete Item->Selection->Layer;
  Item->Selection->Layer = layer;
  PlaceSelectionLayer(Item);
}

void TTolvex::AddLayerHotTrack(TTolvexItem* Item) {
  gr32::TBitmapLayer* layer = NewLayer();
  const auto& o = *FItemHotTrackOptions;
  DrawFrameBitmap(layer->Bitmap(), GetItemWidth(), Item->Height, o.FrameColor, o.TopColor, o.BottomColor);
  layer->Bitmap().MasterAlpha = o.Alpha;
  layer->SendToBack();
  delete Item->HotTrackLayer;
  Item->HotTrackLayer = layer;
  FHotRows.Add(Item);
  PlaceHotTrackLayer(Item);
}

namespace {
void PlaceFrame(TTolvex* c, TTolvexItem* item, gr32::TBitmapLayer* l, uint8_t alpha) {
  const int mci = item->GetMultiColumnIndex();
  const int left = mci * c->GetItemWidth() + c->MarginHorizontal - c->LeftPosition + c->TileSpacing(mci);
  const int top = int(c->GetHeightAboveForMultiColumn(item->Index) + c->MarginVertical() - c->TopPosition);
  l->SetLocation({float(left), float(top), float(left + l->Bitmap().Width()), float(top + l->Bitmap().Height())});
  // Alpha is set at each placing, so a changed option shows without a redraw, whereas new colours
  // need a new bitmap.
  l->Bitmap().MasterAlpha = alpha;
}
}  // namespace

void TTolvex::PlaceSelectionLayer(TTolvexItem* Item) {
  if (Item->Selection->Layer) PlaceFrame(this, Item, Item->Selection->Layer, FItemSelectionOptions->Alpha);
}

void TTolvex::PlaceHotTrackLayer(TTolvexItem* Item) {
  if (Item->HotTrackLayer) PlaceFrame(this, Item, Item->HotTrackLayer, FItemHotTrackOptions->Alpha);
}

void TTolvex::DrawColumnHeaders() {
  // The flag covers the width changes and the drawing, and has to come down on the throwing path
  // as well.
  FSettingColumnHeaders = true;
  try {
    FColumnLeftMargin->SetStoredMinWidth(Trunc(MarginHorizontal / Scale));
    FColumnLeftMargin->SetStoredWidth(Trunc(MarginHorizontal / Scale));
    FColumnRightMargin->SetStoredMinWidth(Trunc(MarginHorizontal / Scale));
    // The right margin takes the rest of the display: at Scale 1, width 800, LeftPosition 0,
    // header position 600 and margin 10 give 190.
    FColumnRightMargin->SetStoredWidth(
        Trunc((Display->Width() + LeftPosition - GetColumnHeaderPositionX(FColumnRightMargin.get()) - MarginHorizontal) / Scale));
    DrawColumnHeader(FColumnLeftMargin.get());
    DrawColumnHeader(FColumnRightMargin.get());
    for (TTolvexColumn* c : Columns) DrawColumnHeader(c);
  } catch (...) {
    FSettingColumnHeaders = false;
    throw;
  }
  FSettingColumnHeaders = false;
}

void TTolvex::DrawColumnHeader(TTolvexColumn* Column) {
  // The pointer stays null until the new layer is complete, so OnColumnHeaderAfterDraw meets no
  // deleted layer. The handler has to draw on the bitmap it is given.
  delete Column->Layer;
  Column->Layer = nullptr;
  const bool pressed = Column == FHotColumnHeader;
  gr32::TBitmapLayer* layer = NewLayer();
  gr32::TBitmap32& b = layer->Bitmap();
  b.Font = FColumnHeader->Font;
  // Only the layer's copy of the font is scaled; scaling FColumnHeader->Font itself would add up
  // from one drawing to the next.
  b.Font.Size = Trunc(b.Font.Size * Scale);
  const int w = std::max(Column->Width(), 0);
  const int h = b.TextHeight(u"Q\u0150\u00C1jy");
  const String caption = Column->Caption().empty() ? String() : TruncateTextRight(Column->Caption(), w - 8, b);
  b.SetSize(w, h + 6);
  b.Clear(0);
  Gradient(b, FColumnHeader->TopColor, FColumnHeader->BottomColor);
  const int k = FColumnHeader->Rounded ? 1 : 0, m = FColumnHeader->Rounded ? 2 : 1;
  // Swapping the bright and dark edges makes the button look pressed in; the caption moves one
  // pixel right and down with it.
  const gr32::TColor32 first = pressed ? FColumnHeader->DarkColor : FColumnHeader->BrightColor;
  const gr32::TColor32 second = pressed ? FColumnHeader->BrightColor : FColumnHeader->DarkColor;
  b.HorzLineS(k, 0, w - m, first);
  b.HorzLineS(k, b.Height() - 1, w - m, second);
  b.VertLineS(0, k, b.Height() - m, first);
  b.VertLineS(w - 1, k, b.Height() - m, second);
  if (!caption.empty()) {
    const int at = pressed ? 5 : 4, grow = pressed ? 3 : 1;
    // The caption needs a bitmap of its own, because MaskText makes everything but the text
    // transparent and would wipe out the gradient in b.
    gr32::TBitmap32 text;
    text.Font = b.Font;
    text.DrawMode = gr32::TDrawMode::dmBlend;
    const gr32::TSize e = text.TextExtent(caption);
    text.SetSize(e.cx + grow, e.cy + grow);
    text.Clear(0);
    MaskText(text, {{{0, 0}, caption}});
    text.DrawTo(b, at, at - 1);
  }
  if (OnColumnHeaderAfterDraw) OnColumnHeaderAfterDraw(this, Column, pressed, b);
  Column->Layer = layer;
  PlaceColumnHeaders();
}

void TTolvex::PlaceColumnHeaders() {
  auto place = [this](TTolvexColumn* c) {
    if (!c->Layer) return;
    int left = 0;
    if (c->Index != -1) {
      const int target = GetColumnHeaderPositionX(c) + MarginHorizontal - LeftPosition;
      left = target;
      if (c->RePositionNeeded) {
        // The header glides for 800 ms: from 300 to a target of 100, an e of 0.75 gives 200 * 0.25
        // + 100 = 150.
        const double e = EaseOut(MSecsBetweenTimes(c->RePositionStartTime, ui::NowDateTime()), 800);
        if (e < 1)
          left = Trunc((c->OriginalLocationX - target) * (1 - e) + target);
        else {
          // The call that ends the glide keeps the header where it was last drawn; with the flag
          // cleared, the next call puts it on its target.
          c->RePositionNeeded = false;
          left = Trunc(c->Layer->Location().Left);
        }
      }
    }
    gr32::TBitmap32& b = c->Layer->Bitmap();
    c->Layer->SetLocation({float(left), 0, float(left + b.Width()), float(b.Height())});
    b.MasterAlpha = 255;
  };
  place(FColumnLeftMargin.get());
  place(FColumnRightMargin.get());
  for (auto it = Columns.rbegin(); it != Columns.rend(); ++it)
    if (*it != FHotColumnHeader) place(*it);
  // A dragged header stays where the pointer put it.
  if (FHotColumnHeader && !(ReOrderingColumns && FMouseButtonLeftDown)) place(FHotColumnHeader);
}

void TTolvex::DeleteColumnHeaderGraphics() {
  for (TTolvexColumn* c : {FColumnLeftMargin.get(), FColumnRightMargin.get()}) {
    if (!c) continue;
    delete c->Layer;
    c->Layer = nullptr;
  }
  for (TTolvexColumn* c : Columns) {
    delete c->Layer;
    c->Layer = nullptr;
  }
}

// Each call puts its layer above the earlier ones, so the hot header ends on top.
// ColumnHeadersAtRest expects exactly this order, so both must change together.
void TTolvex::ColumnHeadersBringToFront() {
  if (FColumnLeftMargin->Layer) FColumnLeftMargin->Layer->BringToFront();
  if (FColumnRightMargin->Layer) FColumnRightMargin->Layer->BringToFront();
  for (TTolvexColumn* c : Columns)
    if (c->Layer) c->Layer->BringToFront();
  if (FHotColumnHeader && FHotColumnHeader->Layer) FHotColumnHeader->Layer->BringToFront();
}

bool TTolvex::ColumnHeadersAtRest() const {
  // Every button drawn, in front in the order ColumnHeadersBringToFront leaves them, at its place.
  std::vector<const gr32::TCustomLayer*> order;
  for (const TTolvexColumn* c : {FColumnLeftMargin.get(), FColumnRightMargin.get()})
    if (c->Layer) order.push_back(c->Layer);
  for (const TTolvexColumn* c : Columns) {
    if (!c->Layer) return false;
    if (c != FHotColumnHeader) order.push_back(c->Layer);
  }
  if (FHotColumnHeader && FHotColumnHeader->Layer) order.push_back(FHotColumnHeader->Layer);
  gr32::TLayerCollection& layers = Display->Layers();
  // The front layers stand at the end of the collection: with 20 layers and 6 headers, 14 to 19
  // must match. A layer brought in front of the headers makes the result false.
  const int first = layers.Count() - int(order.size());
  if (first < 0) return false;
  for (size_t k = 0; k < order.size(); ++k)
    if (layers.Items(first + int(k)) != order[k]) return false;
  // Repeats the position formula of PlaceColumnHeaders and must stay in step with it. Both build
  // the rectangle from whole numbers, so the exact comparison of floats holds.
  auto placed = [this](const TTolvexColumn* c) {
    if (!c->Layer) return true;
    if (c->RePositionNeeded) return false;
    const int left = c->Index == -1 ? 0 : GetColumnHeaderPositionX(c) + MarginHorizontal - LeftPosition;
    gr32::TBitmap32& b = c->Layer->Bitmap();
    return c->Layer->Location() == gr32::TFloatRect{float(left), 0, float(left + b.Width()), float(b.Height())} &&
           b.MasterAlpha == 255;
  };
  if (!placed(FColumnLeftMargin.get()) || !placed(FColumnRightMargin.get())) return false;
  for (const TTolvexColumn* c : Columns)
    if (!placed(c)) return false;
  return true;
}

void TTolvex::DrawBorderFade() {
  delete FBorderFadeBottom;
  FBorderFadeBottom = NewLayer();
  gr32::TBitmap32& b = FBorderFadeBottom->Bitmap();
  const int size = std::max(FBorderFadeOptions->BottomSize, 1);
  // One pixel of width is enough, as PlaceBorderFade stretches the layer across the display.
  b.SetSize(1, size);
  const gr32::TColor32 c = FBorderFadeOptions->BottomColor;
  // The colour goes from transparent at the top to full at the bottom: size 5 gives the weights 0,
  // 0.25, 0.5, 0.75 and 1. A single row gets 1, which avoids dividing by zero.
  for (int y = 0; y < size; ++y)
    b.SetPixel(0, y, gr32::CombineReg(c, gr32::SetAlpha(c, 0), size > 1 ? double(y) / (size - 1) : 1.0));
  PlaceBorderFade();
}

void TTolvex::PlaceBorderFade() {
  if (!FBorderFadeBottom) return;
  const int h = Display->Height(), size = FBorderFadeOptions->BottomSize;
  FBorderFadeBottom->SetLocation({0, float(h - size), float(Display->Width()), float(h)});
  FBorderFadeBottom->Bitmap().MasterAlpha = 255;
  FBorderFadeBottom->BringToFront();
}

// Composes the row from the layers it has now; a sub-item without a layer is left out. An index
// outside the list returns false and leaves Bitmap untouched.
bool TTolvex::DrawItem(int Index, gr32::TBitmap32& Bitmap) {
  if (Index < 0 || Index >= int(Items.size())) return false;
  TTolvexItem* item = Items[size_t(Index)];
  Bitmap.SetSize(GetItemWidth(), item->Height);
  Bitmap.Clear(0);
  // Bitmap starts fully transparent, so alpha has to be combined along with colour, which cmMerge
  // does.
  Bitmap.CombineMode = gr32::TCombineMode::cmMerge;
  auto blend = [&](TTolvexItemData* d) {
    if (!d->Layer) return;
    // The layer's bitmap also serves the display, so its own mode is put back after the copy.
    const gr32::TCombineMode mode = d->Layer->Bitmap().CombineMode;
    d->Layer->Bitmap().CombineMode = gr32::TCombineMode::cmMerge;
    d->Layer->Bitmap().DrawTo(Bitmap, d->GetX() - item->GetX(), d->Position.Y + d->PaddingY);
    d->Layer->Bitmap().CombineMode = mode;
  };
  for (auto* t : item->TextItems) blend(t);
  for (auto* t : item->TextMultiLineItems) blend(t);
  for (auto* p : item->PictureItems) blend(p);
  return true;
}

}  // namespace vcl_tolvex
