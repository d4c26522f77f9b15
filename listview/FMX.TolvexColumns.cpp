// Columns and the column header: the column objects and their writers, the header options, the
// drawing of the header buttons (one bevelled bitmap layer each, plus a filler left and right of the
// columns), their placement and slide after a reorder, and the pointer's hover, resize and reorder
// drags on the header strip.
#include <algorithm>
#include <cmath>
#include <iterator>

#include "listview/FMX.Tolvex.hpp"
#include "listview/FMX.TolvexAnimations.hpp"
#include "listview/FMX.TolvexHelper.hpp"
#include "lvshared/TolvexControlSteps.hpp"
#include "platform/ui/Clock.hpp"

namespace listview {

namespace {

int RoundI(double v) { return int(std::nearbyint(v)); }
// A null list view or a scale of 0 or less counts as 1, so the width setters can divide by the
// result.
double ScaleOf(const TTolvex* lv) { return lv && lv->Scale > 0 ? lv->Scale : 1.0; }

// The sample whose height sets the height of a header button.
const String kHeaderSample = u"Q\u0150\u00C1jy";
// A swapped button slides to its new place over this time.
constexpr int32_t kHeaderSlideMs = 800;
// A press turns into a reorder drag after the pointer moved more than this sideways.
constexpr float kReorderThreshold = 3;
// Half width of the band around a button's right edge that resizes it.
constexpr float kResizeEdge = 4;
// Opacity of the button being dragged (200 / 255).
constexpr float kDraggedOpacity = 200.0f / 255.0f;

// Leaves the canvas fill set to this colour: a caller that draws text afterwards must set the fill
// colour again.
void FillPixels(fmx::TCanvas& c, TAlphaColor color, float left, float top, float right, float bottom) {
  c.Fill.Kind = fmx::TBrushKind::Solid;
  c.Fill.Color = color;
  c.FillRect(fmx::TRectF(left, top, right, bottom), 0, 0, fmx::AllCorners, 1);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TTolvexColumn

TTolvexColumn::TTolvexColumn(TTolvex* ListView) : FParent(ListView) {}
// A host may free columns at any time (ClearColumns in a click handler, for one): the list view
// must not keep pointing at it.
TTolvexColumn::~TTolvexColumn() {
  // ForgetColumn drops the hot-column pointer if it points here; otherwise the next pointer move
  // on the header would use a freed column.
  if (FParent) FParent->ForgetColumn(this);
}

// Redraws the whole header, since a change in one column can shift the buttons behind it, and on
// request the column's cells in the rows.
void TTolvexColumn::Update(bool ReDrawItems) {
  // Nothing while the header lays out its fillers, nor while the list view is still being built
  // (its display frame has nothing to draw on yet).
  if (!FParent || FParent->FSettingColumnHeaders || !FParent->FReady) return;
  // The indexes -1 and -2 pass as well, although they are no positions in Columns; any other index
  // must name an existing column.
  const bool shown = Index == -1 || Index == -2 || (Index >= 0 && Index < FParent->Columns.Count());
  if (FParent->ColumnHeader().Visible() && shown) FParent->DrawColumnHeaders();
  if (ReDrawItems) FParent->UpdateItemsColumn(this);
}

void TTolvexColumn::SetCaption(const String& value) {
  if (value == FCaption) return;
  FCaption = value;
  Update(false);
}

// FWidth is kept unscaled and multiplied by the scale on reading: a stored 100 at scale 1.5 reads
// 150. The minimum and maximum work the same way.
float TTolvexColumn::Width() const { return float(FWidth * ScaleOf(FParent)); }

// Takes a scaled width and stores it unscaled, raised to the minimum. With scale 2 and a stored
// minimum of 20, a value of 30 becomes 15, is raised to 20 and reads back as 40. The maximum is
// not applied here; the resize drag checks it before it calls this.
void TTolvexColumn::SetWidth(float value) {
  const double scale = ScaleOf(FParent);
  float v = float(value / scale);
  if (v < FMinWidth) v = FMinWidth;
  if (v != FWidth) FWidth = v;
  if (float(FWidth * scale) != value)
    Update(FParent && (FParent->ColumnHeader().RealTimeReDraw || !FParent->ResizingColumns));
}

float TTolvexColumn::MinWidth() const { return float(FMinWidth * ScaleOf(FParent)); }
float TTolvexColumn::MaxWidth() const { return float(FMaxWidth * ScaleOf(FParent)); }

// Compares and takes the scaled value, but stores it unscaled. A current width below the new
// minimum stays until the next SetWidth.
void TTolvexColumn::SetMinWidth(float value) {
  if (MinWidth() == value) return;
  FMinWidth = float(value / ScaleOf(FParent));
  Update(true);
}

// A maximum of 0 means no upper limit: the resize drag skips its check then.
void TTolvexColumn::SetMaxWidth(float value) {
  if (MaxWidth() == value) return;
  FMaxWidth = float(value / ScaleOf(FParent));
  Update(true);
}

// ---------------------------------------------------------------------------------------------
// TTolvexColumnHeader

TTolvexColumnHeader::TTolvexColumnHeader(TTolvex* Parent) : FParent(Parent) {}

// Hiding frees the button layers instead of making them invisible, so showing has to draw them
// anew.
void TTolvexColumnHeader::SetVisible(bool value) {
  if (value == FVisible) return;
  FVisible = value;
  if (value) FParent->DrawColumnHeaders();
  else FParent->DeleteColumnHeaderGraphics();
}

// Drops the layers first, so a hidden header keeps no stale buttons and a visible one is built
// from the current settings.
void TTolvexColumnHeader::Update() {
  FParent->DeleteColumnHeaderGraphics();
  if (FVisible) FParent->DrawColumnHeaders();
}

void TTolvexColumnHeader::SetTopColor(TAlphaColor value) { lvshared::SetAndUpdate(*this, TopColor, value); }
void TTolvexColumnHeader::SetBottomColor(TAlphaColor value) { lvshared::SetAndUpdate(*this, BottomColor, value); }
void TTolvexColumnHeader::SetBrightColor(TAlphaColor value) { lvshared::SetAndUpdate(*this, BrightColor, value); }
void TTolvexColumnHeader::SetDarkColor(TAlphaColor value) { lvshared::SetAndUpdate(*this, DarkColor, value); }
void TTolvexColumnHeader::SetRounded(bool value) { lvshared::SetAndUpdate(*this, Rounded, value); }

// Copies the font's values and redraws without comparing, so assigning an equal font rebuilds the
// header too.
void TTolvexColumnHeader::SetFont(const fmx::TFont& value) {
  Font.Assign(value);
  Update();
}

// ---------------------------------------------------------------------------------------------
// Drawing and placing the header buttons

void TTolvex::SetRightFillerWidth() {
  // Stretches the right filler from the end of the columns to the display's right edge. With a
  // display of 500, an item width of 400, a margin of 10 and no scrolling it gets 90: it is placed
  // at 410 and ends at 500. When the columns reach past the edge the result may be negative, and
  // SetWidth raises it to the filler's minimum.
  FColumnRightMargin->SetWidth(Display->Width() - (GetColumnHeaderPositionX(FColumnRightMargin.get()) - LeftPosition) -
                               float(FMarginHorizontal));
}

void TTolvex::DrawColumnHeaders() {
  // SetMinWidth and SetWidth call the column's Update, which would come back to DrawColumnHeaders;
  // the flag makes Update return at once and so breaks that loop.
  FSettingColumnHeaders = true;
  try {
    // The minimum goes first because SetWidth cuts against it.
    FColumnLeftMargin->SetMinWidth(float(FMarginHorizontal));
    FColumnLeftMargin->SetWidth(float(FMarginHorizontal));
    FColumnRightMargin->SetMinWidth(float(FMarginHorizontal));
    SetRightFillerWidth();
  } catch (...) {
    // Left set, the flag would silence the Update of the columns from then on.
    FSettingColumnHeaders = false;
    throw;
  }
  FSettingColumnHeaders = false;
  DrawColumnHeader(FColumnLeftMargin.get());
  DrawColumnHeader(FColumnRightMargin.get());
  for (auto* col : Columns) DrawColumnHeader(col);
  Display->Repaint();
}

// Rebuilds one button from scratch: a new layer, a bitmap sized from the column's width and the
// font, gradient, bevel, caption, and then its place on the strip. A null column is ignored.
void TTolvex::DrawColumnHeader(TTolvexColumn* Column) {
  if (!Column) return;
  const bool hot = FHotColumnHeader == Column;
  // A button being dragged is drawn again where the pointer put it, at the drag's opacity.
  const bool dragged = hot && ReOrderingColumns && FMouseButtonLeftDown && Column->Layer;
  // The position must be read before the old layer is freed in the next step.
  const float draggedX = dragged ? Column->Layer->X() : 0;
  Column->Layer.reset();
  TTolvexLayer layer = std::make_unique<fmx::TImage>(nullptr);
  layer->SetParent(Display);
  layer->HitTest = false;
  fmx::TBitmap& bmp = layer->Bitmap();
  fmx::TCanvas& c = bmp.Canvas();
  const TTolvexFont& font = FColumnHeader->Font;
  c.Font.Assign(font);
  c.Font.Size = float(font.Size * Scale);
  c.Fill.Kind = fmx::TBrushKind::Solid;
  c.Fill.Color = font.Color;

  const int w = RoundI(Column->Width());
  // The height comes from the fixed sample, not from the caption, so buttons with empty or short
  // captions are as tall as the others.
  const int h = RoundI(c.TextHeight(kHeaderSample) + 6);
  // The 8 pixels are the 4 at which the text starts on the left and as many kept free on the
  // right.
  const String caption = Column->Caption().empty() ? String() : TruncateTextRight(Column->Caption(), c, float(w - 8));
  bmp.SetSize(std::max(w, 0), std::max(h, 0));
  bmp.Clear(0);
  if (c.BeginScene()) {
    const float W = float(bmp.Width()), H = float(bmp.Height());
    // The gradient stays one pixel inside, leaving the outermost pixels to the bevel lines.
    FillGradientRect(c, FColumnHeader->TopColor, FColumnHeader->BottomColor, 1, 1, W - 1, H - 1);
    // The bevel: top, bottom, left, right; raised (bright top and left) or, pressed, sunken.
    const TAlphaColor topLeft = hot ? FColumnHeader->DarkColor : FColumnHeader->BrightColor;
    const TAlphaColor bottomRight = hot ? FColumnHeader->BrightColor : FColumnHeader->DarkColor;
    const float k = FColumnHeader->Rounded ? 1 : 0;  // rounded: every line stops short of the corners
    FillPixels(c, topLeft, k, 0, W - k, 1);
    FillPixels(c, bottomRight, k, H - 1, W - k, H);
    FillPixels(c, topLeft, 0, k, 1, H - k);
    FillPixels(c, bottomRight, W - 1, k, W, H - k);
    c.Font.Assign(font);
    c.Font.Size = float(font.Size * Scale);
    c.Fill.Kind = fmx::TBrushKind::Solid;
    // FillPixels left a bevel colour in the fill; without this the caption would be drawn in it.
    c.Fill.Color = font.Color;
    // A sunken button shows its caption one pixel further right and down.
    const float d = hot ? 1 : 0;
    c.FillText(fmx::TRectF(4 + d, 3 + d, W, H), caption, false, 1, 0, fmx::TTextAlign::Leading,
               fmx::TTextAlign::Center);
    // The handler runs inside the scene, so it can paint over the finished button. Column->Layer
    // is still null at this moment; the bitmap is handed over as an argument.
    if (OnColumnHeaderAfterDraw) OnColumnHeaderAfterDraw(this, Column, hot, bmp);
    c.EndScene();
  }
  Column->Layer = std::move(layer);
  // AnimateColumnHeaders would put the button at its column's place with full opacity, tearing it
  // away from the pointer, so a dragged button skips it.
  if (dragged) {
    Column->Layer->SetBounds(draggedX, 0, float(bmp.Width()), float(bmp.Height()));
    Column->Layer->SetOpacity(kDraggedOpacity);
    return;
  }
  AnimateColumnHeaders(Column);
}

// Frees the layers but keeps the column objects. The fillers are tested for null themselves, so
// this can run while they do not exist.
void TTolvex::DeleteColumnHeaderGraphics() {
  if (FColumnLeftMargin) FColumnLeftMargin->Layer.reset();
  if (FColumnRightMargin) FColumnRightMargin->Layer.reset();
  for (int32_t i = Columns.Count() - 1; i >= 0; --i) Columns[i]->Layer.reset();
}

// The left edge as the sum of the widths in front, without margin and scrolling, which callers add
// as FMarginHorizontal - LeftPosition. With widths 100, 50 and 80 the third column is at 150. A
// column that is not in the list gives 0, except for the right filler, which starts behind the
// whole item width.
float TTolvex::GetColumnHeaderPositionX(const TTolvexColumn* Column) const {
  if (Column == FColumnRightMargin.get()) return GetItemWidth();
  const int32_t p = Columns.IndexOf(Column);
  float x = 0;
  for (int32_t i = 0; i < p; ++i) x += Columns[i]->Width();
  return x;
}

// Fillers, then columns in list order, then the hot button on top. ColumnHeadersAtRest tests for
// exactly this order, so the two must change together.
void TTolvex::ColumnHeadersBringToFront() {
  if (FColumnLeftMargin->Layer) FColumnLeftMargin->Layer->BringToFront();
  if (FColumnRightMargin->Layer) FColumnRightMargin->Layer->BringToFront();
  for (auto* col : Columns)
    if (col->Layer) col->Layer->BringToFront();
  if (FHotColumnHeader && FHotColumnHeader->Layer) FHotColumnHeader->Layer->BringToFront();
}

// Sets one button's place for this moment; a sliding button needs repeated calls to move on.
void TTolvex::AnimateColumnHeaders(TTolvexColumn* Column) {
  if (!Column || !Column->Layer) return;
  fmx::TImage& layer = *Column->Layer;
  float x = layer.X();
  if (Column == FColumnLeftMargin.get()) {
    x = 0;
  } else {
    const float target = GetColumnHeaderPositionX(Column) + float(FMarginHorizontal) - LeftPosition;
    if (Column->RePositionNeeded) {
      const double e = AnimationProgress(Column->RePositionStartTime, kHeaderSlideMs, ui::NowDateTime(), false).G;
      // Eases from the old place to the target: from 300 to 200, after 400 of the 800 ms, T is 0.5
      // and e is 0.75, so x is 200 + 0.25 * 100 = 225.
      if (e < 1) x = float(target + (1 - e) * (Column->OriginalLocationX - target));
      else Column->RePositionNeeded = false;  // the next call puts it at its target
    } else {
      x = target;
    }
  }
  layer.SetBounds(x, 0, float(layer.Bitmap().Width()), float(layer.Bitmap().Height()));
  // Also ends the translucency that a reorder drag gave the button.
  layer.SetOpacity(1);
}

bool TTolvex::ColumnHeadersAtRest() const {
  // Every button drawn, in front in the order ColumnHeadersBringToFront leaves them, at its place.
  // Every display frame asks this: it allocates nothing and adds the columns' widths up once.
  const TTolvexColumn* left = FColumnLeftMargin.get();
  const TTolvexColumn* right = FColumnRightMargin.get();
  const bool hotInFront = FHotColumnHeader && FHotColumnHeader->Layer;
  // Counts the layers that must form the tail of the display's children. The hot button is counted
  // here and left out of the loop below: two fillers and three columns, one of them hot, make 2 +
  // 1 + 2 = 5.
  size_t count = size_t(left->Layer != nullptr) + size_t(right->Layer != nullptr) + size_t(hotInFront);
  for (auto* col : Columns) {
    if (!col->Layer) return false;
    if (col != FHotColumnHeader) ++count;
  }
  const auto& children = Display->Children();
  // With fewer children the step back from the end would leave the list.
  if (children.size() < count) return false;
  auto child = std::prev(children.end(), std::ptrdiff_t(count));
  auto next = [&child](const TTolvexColumn* col) { return *child++ == col->Layer.get(); };
  for (const TTolvexColumn* col : {left, right})
    if (col->Layer && !next(col)) return false;
  for (auto* col : Columns)
    if (col != FHotColumnHeader && !next(col)) return false;
  if (hotInFront && !next(FHotColumnHeader)) return false;
  auto placed = [this](const TTolvexColumn* col, float x) {
    if (!col->Layer) return true;
    if (col->RePositionNeeded) return false;
    fmx::TImage& l = *col->Layer;
    // Exact float comparison works because AnimateColumnHeaders sets the bounds from the same
    // expressions.
    return l.X() == x && l.Y() == 0 && l.Width() == float(l.Bitmap().Width()) &&
           l.Height() == float(l.Bitmap().Height()) && l.Opacity() == 1;
  };
  auto place = [this](float positionX) { return positionX + float(FMarginHorizontal) - LeftPosition; };
  if (!placed(left, 0) || !placed(right, place(GetColumnHeaderPositionX(right)))) return false;
  float x = 0;  // the column's GetColumnHeaderPositionX
  for (auto* col : Columns) {
    // The hot button may be held elsewhere by a drag, so its place is not tested, but its width
    // still counts for the columns behind it.
    if (col != FHotColumnHeader && !placed(col, place(x))) return false;
    x += col->Width();
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// The pointer on the header strip

void TTolvex::ForgetColumn(TTolvexColumn* Column) {
  // With the hot column gone a resize drag has nothing to work on, so that state ends too. Other
  // columns leave the pointer state untouched.
  if (FHotColumnHeader != Column) return;
  FHotColumnHeader = nullptr;
  ResizingColumns = false;
}

// Finds the button under X, going from right to left. With a margin of 10, no scrolling and widths
// 100 and 50, the buttons span 10 to 110 and 110 to 160: X = 108 hits the first on its resize
// edge, X = 50 hits it off the edge, and the shared border 110 still belongs to the first.
TTolvexColumn* TTolvex::ColumnHeaderAtPos(float X, bool& OnResizeEdge, bool& Inside) const {
  OnResizeEdge = false;
  Inside = false;
  if (X < float(FMarginHorizontal) - LeftPosition) return nullptr;
  for (int32_t i = Columns.Count() - 1; i >= 0; --i) {
    TTolvexColumn* col = Columns[i];
    const float left = GetColumnHeaderPositionX(col) + float(FMarginHorizontal) - LeftPosition;
    const float right = left + col->Width();
    if (X > right) return nullptr;  // over the right filler
    if (X > left) {
      OnResizeEdge = right - kResizeEdge < X && X < right + kResizeEdge;
      Inside = X > left;
      return col;
    }
  }
  return nullptr;
}

// Runs one of three modes: resize drag, reorder drag or hover. Hover picks the hot column and
// decides through ResizingColumns which of the two drags a later press begins.
void TTolvex::ColumnHeaderMouseMove(float X, float Y) {
  TTolvexColumn* hot = FHotColumnHeader;
  if (hot && FMouseButtonLeftDown && ResizingColumns) {
    // Resize drag: the button's right edge follows the pointer within the column's limits.
    ClearHotTrack();
    const float left = GetColumnHeaderPositionX(hot) + float(FMarginHorizontal) - LeftPosition;
    const float NewWidth = X - left;
    // Both limits are exclusive, and a move beyond them is dropped rather than cut: the button
    // keeps the last width that was accepted.
    if (!(NewWidth > hot->MinWidth())) return;
    if (hot->MaxWidth() != 0 && !(NewWidth < hot->MaxWidth())) return;
    bool allow = true;
    if (OnColumnResize) OnColumnResize(this, hot, NewWidth, allow);
    // A handler that clears allow refuses this width, and nothing has been changed yet.
    if (!allow) return;
    bool ignored = true;
    if (OnColumnResizeInternal) OnColumnResizeInternal(this, hot, NewWidth, ignored);
    hot->SetWidth(NewWidth);
    // The columns' total width has changed, so the filler must be fitted to the remaining space.
    SetRightFillerWidth();
    if (FColumnHeader->RealTimeReDraw) UpdateItemsColumn(hot);
    Display->Repaint();
    DisplayResize(this);
    return;
  }
  if (!(hot && FMouseButtonLeftDown && !ResizingColumns && FColumnHeader->AllowReOrder)) {
    // Hover.
    Display->SetCursor(fmx::crDefault);
    FHotColumnHeader = nullptr;
    ReOrderingColumns = false;
    FLastColumnRepositionIndex1 = FLastColumnRepositionIndex2 = -1;
    if (Columns.Count() == 0 || !FColumnHeader->AllowReSize || !Columns[0]->Layer) return;
    ResizingColumns = false;
    // Below the buttons' height the pointer is over the rows, and no header is hot.
    if (Y > float(Columns[0]->Layer->Bitmap().Height())) return;
    bool edge = false, inside = false;
    FHotColumnHeader = ColumnHeaderAtPos(X, edge, inside);
    if (!FHotColumnHeader) return;
    ClearHotTrack();
    if (edge) {
      Display->SetCursor(fmx::crSizeWE);
      // Set while merely hovering, so that ColumnHeaderMouseDown takes the press as the start of a
      // resize and not as a click.
      ResizingColumns = true;
    } else {
      Display->SetCursor(fmx::crDefault);
    }
    return;
  }
  // Reorder drag.
  ClearHotTrack();
  const float pressX = FMouseButtonDownStartPosition.X;
  if (!ReOrderingColumns) {
    // Small jitter during a click must not start a drag: pressed at 100, X = 103 does nothing and
    // 104 starts it.
    if (!(std::fabs(X - pressX) > kReorderThreshold)) return;
    ReOrderingColumns = true;
    StoreCurrentPositionOfItems(false);
  }
  if (hot->Layer) {
    hot->Layer->SetOpacity(kDraggedOpacity);
    // Adds the pointer's travel to the place noted at the press: a button at 200, pressed at 210
    // and dragged to 260, goes to 250.
    hot->Layer->SetPosition({float(hot->OriginalLocationX) + X - pressX, hot->Layer->Y()});
    hot->Layer->BringToFront();
  }
  bool edge = false, inside = false;
  TTolvexColumn* target = ColumnHeaderAtPos(X, edge, inside);
  if (target && inside && target != hot) {
    const int32_t hotPos = Columns.IndexOf(hot), targetPos = Columns.IndexOf(target);
    // Prevents swapping back and forth when the pointer is still over the target after a swap, as
    // with a wide neighbour. If hot went from 0 to 1, the remembered 1 equals its position on the
    // next move and blocks another swap until the pointer is over hot's own slot or off the
    // columns.
    if (!target->RePositionNeeded && hotPos != FLastColumnRepositionIndex1 &&
        targetPos != FLastColumnRepositionIndex2) {
      // The slide starts where the target's button stands now, so this has to be noted before the
      // order changes.
      target->OriginalLocationX = target->Layer ? int32_t(std::trunc(target->Layer->X())) : 0;
      target->RePositionNeeded = true;
      target->RePositionStartTime = ui::NowDateTime();
      std::unique_ptr<TTolvexColumn> moved = Columns.Extract(hotPos);
      // The index was taken before the extraction, so hot lands behind the target when moving
      // right and in front of it when moving left: A B C with A dragged onto C becomes B C A.
      Columns.Insert(targetPos, moved.release());
      FLastColumnRepositionIndex1 = Columns.IndexOf(hot);
      FLastColumnRepositionIndex2 = Columns.IndexOf(target);
    }
  } else {
    FLastColumnRepositionIndex1 = FLastColumnRepositionIndex2 = -1;
  }
  Display->Repaint();
}

void TTolvex::ColumnHeaderMouseDown() {
  TTolvexColumn* hot = FHotColumnHeader;
  if (!hot || ResizingColumns) return;
  // The reorder drag measures from this place.
  if (hot->Layer) hot->OriginalLocationX = int32_t(std::trunc(hot->Layer->X()));
  DrawColumnHeaders();
  // Comes last because the handler may free the column; hot is not used after it.
  if (OnColumnClick) OnColumnClick(this, hot);
}

// Ends a press on the header, either by release or, with Leave, because the pointer left the
// strip.
void TTolvex::ColumnHeaderMouseUp(bool Leave) {
  TTolvexColumn* hot = FHotColumnHeader;
  // Cleared during the redraw so that the pressed button is drawn raised and at its column's
  // place; it is set again afterwards.
  FHotColumnHeader = nullptr;
  if (!Leave || ResizingColumns) {
    if (Leave) FMouseButtonLeftDown = false;
    ResizingColumns = false;
  }
  // A missing layer on the first column means that the header has not been drawn, so there is
  // nothing to refresh.
  if (FColumnHeader->Visible() && Columns.Count() > 0 && Columns[0]->Layer) {
    DrawColumnHeaders();
    UpdateItemsColumn(hot);
  }
  FHotColumnHeader = hot;
  if (ReOrderingColumns) {
    if (Leave) FMouseButtonLeftDown = false;
    // The rows follow the new column order only now, at the end of the drag.
    RePositionItems();
    SetItemRepositionNeeded();
  }
}

}  // namespace listview
