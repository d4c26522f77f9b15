/*
 * Runs a list control whose rows are made of texts and pictures, each drawn once into a bitmap
 * layer that is then only moved, faded or dropped. Rows and sub-items arrive through InQueue;
 * ParseItem takes them over, scales them and has the AddLayer methods draw them unless the row is
 * far from the view. UpdateDisplay is the frame: it moves the scroll position, frees rows whose
 * delete animation ended in an earlier frame, steps the rows through StepRows and then recomputes
 * totals and scroll bars. Several row sets besides Items hold plain pointers, so ForgetItem has to
 * take a leaving row out of them.
 */
#include "listview/FMX.Tolvex.hpp"

#include <algorithm>
#include <climits>
#include <cmath>

#include "listview/FMX.TolvexAnimations.hpp"
#include "listview/FMX.TolvexHelper.hpp"
#include "lvshared/TolvexControlSteps.hpp"
#include "lvshared/TolvexPrefetch.hpp"
#include "platform/fmx/FMX.Resources.hpp"
#include "platform/ui/Clock.hpp"

namespace listview {

namespace {

rtl::TDateTime NowTime() { return ui::NowDateTime(); }

// Round half to even.
int RoundI(double v) { return int(std::nearbyint(v)); }

// The sample whose height is a line of wrapped text and whose width / 5 an average character.
const String kSample = u"Q\u0150\u00C1jy";

bool IsBreakChar(char16_t c) { return c == u'\t' || c == u' ' || c == u'-'; }

// A text spanning to the right starts at its own column and is therefore leading, one spanning to
// the left is trailing. The centred variants all end in the default branch.
fmx::TTextAlign TextAlignOf(TTolvexTextAlign a) {
  switch (a) {
    case taColumnLeft:
    case taSpanToRight: return fmx::TTextAlign::Leading;
    case taColumnRight:
    case taSpanToLeft: return fmx::TTextAlign::Trailing;
    default: return fmx::TTextAlign::Center;
  }
}

}  // namespace

// Word wrap at most M characters a line: a line ends after the last tab, space or hyphen seen after
// its first character once it holds M characters; a word longer than M is never split; CR LF ends a
// line; nothing breaks inside a stretch opened by ' or " until the same character closes it.
std::vector<String> WrapTextLines(const String& text, int M) {
  std::vector<String> lines;
  // Callers compute M by subtraction and may pass zero or less; cast to size_t below, a negative M
  // would become huge and switch wrapping off.
  if (M < 1) M = 1;
  const size_t n = text.size();
  size_t start = 0, i = 0;
  long lastBreak = -1;
  char16_t quote = 0;
  // Tells whether nothing but break characters is left. Without it a text ending in spaces would
  // get a last line of blanks: "abc  " with M = 3 stays one line.
  auto onlyBreaksFrom = [&](size_t p) {
    for (size_t k = p; k < n; ++k)
      if (!IsBreakChar(text[k])) return false;
    return true;
  };
  while (i < n) {
    const char16_t c = text[i];
    // This test comes before the quote handling, so CR LF ends a line inside a quoted stretch too,
    // and the stretch stays open on the next line. A CR or LF on its own is an ordinary character.
    if (c == u'\r' && i + 1 < n && text[i + 1] == u'\n') {
      lines.push_back(text.substr(start, i - start));
      i += 2;
      start = i;
      lastBreak = -1;
      continue;
    }
    // Inside an open stretch the other quote character is ignored, so only the one that opened it
    // can close it.
    if (c == u'\'' || c == u'"') {
      if (quote == c) quote = 0;
      else if (quote == 0) quote = c;
    } else if (IsBreakChar(c) && quote == 0 && i > start) {
      lastBreak = long(i);
    }
    // With "ab cd ef" and M = 4, the c is the fourth character and the last break is at 2, so "ab
    // " is cut off; then "cd " in the same way, and "ef" remains. The break character stays at the
    // end of the line it closes.
    if (quote == 0 && i - start + 1 >= size_t(M) && lastBreak >= 0 && !onlyBreaksFrom(size_t(lastBreak) + 1)) {
      lines.push_back(text.substr(start, size_t(lastBreak) + 1 - start));
      start = size_t(lastBreak) + 1;
      // The scan goes back to the new start so that the characters already passed count towards
      // the new line and their breaks are noted again. It still ends, because a break is recorded
      // only after the start and each line is therefore at least two characters long.
      i = start;
      lastBreak = -1;
      continue;
    }
    ++i;
  }
  // A text that ends in CR LF gets no empty last line, while two CR LF in a row do give an empty
  // line between them.
  if (start < n) lines.push_back(text.substr(start));
  return lines;
}

// The gradient runs from top to bottom, its positions being fractions of the rectangle. The canvas
// keeps the gradient brush afterwards, so a caller that goes on drawing must set a solid fill
// again, as DrawRowRectangle does.
bool FillGradientRect(fmx::TCanvas& Canvas, TAlphaColor ColorTop, TAlphaColor ColorBottom, float Left, float Top,
                      float Right, float Bottom) {
  Canvas.Fill.Kind = fmx::TBrushKind::Gradient;
  Canvas.Fill.Gradient.Stop0 = {ColorTop, 0};
  Canvas.Fill.Gradient.Stop1 = {ColorBottom, 1};
  Canvas.Fill.Gradient.StartPosition = {0, 0};
  Canvas.Fill.Gradient.StopPosition = {0, 1};
  Canvas.FillRect(fmx::TRectF(Left, Top, Right, Bottom), 0, 0, fmx::AllCorners, 1);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Option objects

void TTolvexItemSelectionOptions::SetDefaultBlackColorTheme() {
  FrameColor = 0xDD6666FF;
  TopColor = 0xCC6666FF;
  BottomColor = 0xDD1111AA;
  // DrawRowRectangle applies this as the opacity of the whole layer, on top of the alpha each
  // colour already has: a colour alpha of 0xDD (0.87) at 0.63 ends up near 0.54.
  Alpha = 160.0f / 255.0f;
}
void TTolvexItemSelectionOptions::SetDefaultWhiteColorTheme() {
  FrameColor = 0xDD6666FF;
  TopColor = 0xDD5555FF;
  BottomColor = 0xDD1111FF;
  Alpha = 192.0f / 255.0f;
}
void TTolvexItemHotTrackOptions::SetDefaultBlackColorTheme() {
  FrameColor = 0xDD5555FF;
  TopColor = 0xAA4444FF;
  BottomColor = 0xDD0000AA;
  Alpha = 96.0f / 255.0f;
}
void TTolvexItemHotTrackOptions::SetDefaultWhiteColorTheme() {
  FrameColor = 0xDD5555FF;
  TopColor = 0xAA4444FF;
  BottomColor = 0xDD0000FF;
  Alpha = 96.0f / 255.0f;
}

// ---------------------------------------------------------------------------------------------
// Smooth scrolling

void TTolvexRollView::RollViewTo(float Position) {
  fmx::TScrollBar* bar = Parent->ScrollBarVertical;
  // The roll starts where the bar stands now, so a new target given in the middle of a roll
  // continues from there without a jump.
  RollFrom = float(bar->Value());
  const float limit = float(bar->Max()) - Parent->GetScrollBarViewportSize(bar);
  if (Position < 0) Position = 0;
  if (Position > limit) Position = limit;
  RollTo = Position;
  AnimStartTime = NowTime();
  // Nothing moves yet: the frames do it, since UpdateDisplay calls Update each time it runs.
  AnimState = asStarting;
}

void TTolvexRollView::Update() {
  if (AnimState == asFinished) return;
  const TTolvexAnimProgress p = AnimationProgress(AnimStartTime, AnimationDuration, NowTime(), false);
  fmx::TScrollBar* bar = Parent->ScrollBarVertical;
  if (p.G < 1) {
    // The flag is up only while an intermediate value is set, and it is lowered on an exception
    // too, since a flag left up would outlast the roll. The final value below is set without it.
    Parent->SetNoVerticalScrollBarChange(true);
    try {
      // Rolling from 100 to 300 with a progress of 0.25 gives 100 + 50 = 150. Steps are cut to
      // whole numbers; only the last one sets the exact target.
      bar->SetValue(std::trunc(RollFrom - p.G * (RollFrom - RollTo)));
    } catch (...) {
      Parent->SetNoVerticalScrollBarChange(false);
      throw;
    }
    Parent->SetNoVerticalScrollBarChange(false);
    AnimState = asActive;
  } else {
    // The state is finished before the bar changes, so a change handler that runs a frame finds
    // nothing left to do in Update.
    AnimState = asFinished;
    bar->SetValue(RollTo);
  }
}

// ---------------------------------------------------------------------------------------------
// Construction and destruction

TTolvex::TTolvex(TFmxObject* AOwner) : fmx::TPanel(AOwner) {
  FScrollBarOptions = std::make_unique<TTolvexScrollBarOptions>();
  FBorderFadeOptions = std::make_unique<TTolvexBorderFadeOptions>();
  // First: frames may run while the control is being built.
  FRowsAwayTimer = new fmx::TTimer(this);
  FRowsAwayTimer->SetEnabled(false);
  FRowsAwayTimer->OnTimer = [this](TFmxObject*) {
    FRowsAwayTimer->SetEnabled(false);
    // Once the destructor has begun, a late tick must not touch rows that are being freed.
    if (!FClosing) ReleaseRowsAway();
  };

  BottomPanel = new fmx::TPanel(this);
  BottomPanel->SetParent(this);
  BottomPanel->SetHeight(17);
  BottomPanel->SetAlign(fmx::TAlignLayout::Bottom);
  BottomPanel->Stored = false;

  CornerPanel = new fmx::TPanel(BottomPanel);
  CornerPanel->SetAlign(fmx::TAlignLayout::Right);
  CornerPanel->SetParent(BottomPanel);
  CornerPanel->SetSize(17, 17);
  CornerPanel->Stored = false;

  ScrollBarVertical = new fmx::TScrollBar(this);
  ScrollBarVertical->SetAlign(fmx::TAlignLayout::Right);
  ScrollBarVertical->SetParent(this);
  ScrollBarVertical->SetOrientation(fmx::TOrientation::Vertical);
  ScrollBarVertical->OnChange = [this](TFmxObject* s) { ScrollBarVerticalChange(s); };
  ScrollBarVertical->OnKeyDown = [this](TFmxObject* s, uint16_t& k, char16_t& c, TShiftState sh) {
    DisplayKeyDown(s, k, c, sh);
  };
  // The bar starts with no width instead of being hidden: it is the tab stop of the list and
  // passes its keys to DisplayKeyDown, and a hidden control could not hold the focus.
  ScrollBarVertical->SetWidth(0);
  ScrollBarVertical->Stored = false;
  ScrollBarVertical->CanFocus = true;

  ScrollBarHorizontal = new fmx::TScrollBar(BottomPanel);
  ScrollBarHorizontal->SetAlign(fmx::TAlignLayout::Client);
  ScrollBarHorizontal->SetOrientation(fmx::TOrientation::Horizontal);
  ScrollBarHorizontal->SetParent(BottomPanel);
  ScrollBarHorizontal->OnChange = [this](TFmxObject* s) { ScrollBarHorizontalChange(s); };
  ScrollBarHorizontal->SetVisible(true);
  ScrollBarHorizontal->Stored = false;
  BottomPanel->SetVisible(false);

  Display = new fmx::TPanel(this);
  Display->Name = u"TolvexDisplay";
  Display->SetParent(this);
  Display->SetAlign(fmx::TAlignLayout::Client);
  Display->SetClipChildren(true);
  Display->Stored = false;
  // The list is one tab stop (the vertical bar): controls a host puts into its rows are reached
  // through the rows, never by Tab.
  Display->TabIntoChildren = false;
  Display->OnMouseMove = [this](TFmxObject* s, TShiftState sh, float x, float y) { DisplayMouseMove(s, sh, x, y); };
  Display->OnMouseDown = [this](TFmxObject* s, fmx::TMouseButton b, TShiftState sh, float x, float y) {
    DisplayMouseDown(s, b, sh, x, y);
  };
  Display->OnMouseUp = [this](TFmxObject* s, fmx::TMouseButton b, TShiftState sh, float x, float y) {
    DisplayMouseUp(s, b, sh, x, y);
  };
  Display->OnMouseWheel = [this](TFmxObject* s, TShiftState sh, int d, bool& h) { DisplayMouseWheel(s, sh, d, h); };
  Display->OnDblClick = [this](TFmxObject* s) { DisplayDblClick(s); };
  Display->OnResize = [this](TFmxObject* s) { DisplayResize(s); };
  Display->OnMouseLeave = [this](TFmxObject* s) { DisplayMouseLeave(s); };
  Display->OnKeyDown = [this](TFmxObject* s, uint16_t& k, char16_t& c, TShiftState sh) { DisplayKeyDown(s, k, c, sh); };
  Display->OnClick = [this](TFmxObject* s) { DisplayClick(s); };
  Display->OnDragDrop = [this](TFmxObject* s, const fmx::TDragObject& d, fmx::TPointF p) { DisplayDragDrop(s, d, p); };
  Display->OnDragOver = [this](TFmxObject* s, const fmx::TDragObject& d, fmx::TPointF p, fmx::TDragOperation& o) {
    DisplayDragOver(s, d, p, o);
  };
  Display->OnDragEnd = [this](TFmxObject* s) { DisplayDragEnd(s); };
  // Wheel events that reach the control itself, and not Display, scroll the list in the same way.
  fmx::TControl::OnMouseWheel = [this](TFmxObject* s, TShiftState sh, int d, bool& h) { DisplayMouseWheel(s, sh, d, h); };

  Scale = 1;
  FColumnHeader = std::make_unique<TTolvexColumnHeader>(this);
  FRollView = std::make_unique<TTolvexRollView>(this);
  InQueue = std::make_unique<TTolvexThreadMessageQueue>();

  FItemTotalHeight = float(FMarginVertical);
  FItemTotalWidth = float(FMarginHorizontal);
  // Background does not exist yet, so this only stores the colour; it is applied when the
  // rectangle is created further down.
  SetBackgroundColor(0xFFFFFFFF);
  MultiColumnCount = 1;
  FMultiColumn = true;

  FItemSelectionOptions = std::make_unique<TTolvexItemSelectionOptions>();
  FItemHotTrackOptions = std::make_unique<TTolvexItemHotTrackOptions>();
  FDragAndDropOptions = std::make_unique<TTolvexDragAndDropOptions>();
  FAnimationOptions = std::make_unique<TTolvexAnimationOptions>();

  AddDefaultColumns();

  CurrentListingID = 1;
  AllowSelect = AllowMultiSelect = AllowHotTrack = true;
  FMarginHorizontal = 10;
  FMarginVertical = 10;

  IconArrowDown = std::make_unique<fmx::TBitmap>();
  IconArrowUp = std::make_unique<fmx::TBitmap>();
  IconArrowDownHot = std::make_unique<fmx::TBitmap>();
  IconArrowUpHot = std::make_unique<fmx::TBitmap>();
  LoadIcons();

  HintShowTime = 1000;
  HintHideTime = 10000;
  FHintTimer = new fmx::TTimer(this);
  FHintTimer->SetEnabled(false);
  FHintTimer->SetInterval(uint32_t(HintShowTime));
  FHintTimer->OnTimer = [this](TFmxObject* s) { HintTimerTimer(s); };
  FJumpToItemTimer = new fmx::TTimer(this);
  FJumpToItemTimer->SetEnabled(false);
  FJumpToItemTimer->SetInterval(2000);
  FJumpToItemTimer->OnTimer = [this](TFmxObject* s) { JumpToItemTimerTimer(s); };

  AllowKeySelect = AllowEdit = AllowDelete = true;

  FColumnLeftMargin = std::make_unique<TTolvexColumn>(this);
  FColumnLeftMargin->SetWidth(float(FMarginVertical));
  FColumnLeftMargin->SetCaption(u"");
  // The two margin columns are kept outside Columns, and their negative indexes cannot match a
  // real column, whose Index comes from Columns.Add.
  FColumnLeftMargin->Index = -1;
  FColumnRightMargin = std::make_unique<TTolvexColumn>(this);
  FColumnRightMargin->SetWidth(std::max(32.0f, Display->Width()));
  FColumnRightMargin->SetCaption(u"");
  FColumnRightMargin->Index = -2;

  FScrollTimer = new fmx::TTimer(this);
  FScrollTimer->SetEnabled(false);
  FScrollTimer->SetInterval(15);
  FScrollTimer->OnTimer = [this](TFmxObject* s) { ScrollTimerTimer(s); };

  Background = new fmx::TRectangle(this);
  Background->SetParent(Display);
  Background->SetAlign(fmx::TAlignLayout::Client);
  Background->Fill.Color = FBackgroundColor;
  Background->Sides = 0;
  // The background lies under everything in Display and must let the pointer through, or it would
  // take the mouse events that Display handles.
  Background->HitTest = false;

  ItemSpacingX = 8;
  ItemSpacingY = 8;
  FReady = true;
}

TTolvex::~TTolvex() {
  // Set before anything is freed: UpdateDisplay then returns at once, and Clear leaves the scroll
  // bars and the selection alone.
  FClosing = true;
  FInsertLineHorizontal.reset();
  FInsertLineVertical.reset();
  // The rows go first, while the columns, the image list and Display are still there. Clear also
  // empties InQueue, so the queue may only be destroyed after it.
  Clear(false);
  ClearColumns();
  FColumnLeftMargin.reset();
  FColumnRightMargin.reset();
  ClearImageList();
  InQueue.reset();
  FBorderFadeBottom.reset();
  // The remaining child controls (panels, scroll bars, timers, editors, background) go with the panel.
}

void TTolvex::BeginUpdate() {
  fmx::TPanel::BeginUpdate();
  FInUpdate = true;
}

void TTolvex::EndUpdate() {
  fmx::TPanel::EndUpdate();
  // The flag has to be down before the forced frame, because UpdateDisplay does nothing while it
  // is set.
  FInUpdate = false;
  UpdateDisplay(true);
}

void TTolvex::AddDefaultColumns() {
  auto* icon = new TTolvexColumn(this);
  icon->SetCaption(u"Icon");
  icon->SetWidth(float(124 * Scale));
  // Index is the number that the ColumnIndex of texts and pictures refers to. Widths and offsets
  // are looked up by it and not by the position in Columns, so it has to match what Add returned.
  icon->Index = Columns.Add(icon);
  auto* data = new TTolvexColumn(this);
  data->SetCaption(u"Data");
  data->SetWidth(float(400 * Scale));
  data->Index = Columns.Add(data);
}

void TTolvex::SetBackgroundColor(TAlphaColor Color) {
  FBackgroundColor = Color;
  if (Background) {
    Background->Fill.Color = Color;
    Background->Repaint();
  }
}

// The same value is the space above the first row and the width of the left margin column. A
// visible header has to be redrawn because its layer was made for the old width; a hidden one is
// left until it is shown.
void TTolvex::SetMarginVertical(int32_t value) {
  FMarginVertical = value;
  if (FColumnLeftMargin) {
    FColumnLeftMargin->SetWidth(float(value));
    if (FColumnHeader->Visible()) {
      FColumnLeftMargin->Layer.reset();
      DrawColumnHeader(FColumnLeftMargin.get());
    }
  }
}

void TTolvex::LoadIcons() {
  const std::pair<const char16_t*, fmx::TBitmap*> icons[] = {{u"TOLVEXARROWDOWN", IconArrowDown.get()},
                                                             {u"TOLVEXARROWUP", IconArrowUp.get()},
                                                             {u"TOLVEXARROWDOWNHOT", IconArrowDownHot.get()},
                                                             {u"TOLVEXARROWUPHOT", IconArrowUpHot.get()}};
  for (auto& [name, bitmap] : icons) {
    try {
      fmx::TResourceStream s(name, u"PNG");
      bitmap->LoadFromStream(s);
    } catch (const rtl::Exception&) {
      // A missing or damaged marker picture leaves an empty marker.
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Handlers (the pointer, keyboard, editing and drag-and-drop ones are in FMX.TolvexInput.cpp,
// FMX.TolvexEditing.cpp and FMX.TolvexDragDrop.cpp; wheel, resize and scroll bars in
// FMX.TolvexLayout.cpp)

void TTolvex::DeleteSelected() {
  Display->BeginUpdate();
  try {
    // Going backwards, freeing a row shifts only rows that were already visited.
    for (int32_t i = Items.Count() - 1; i >= 0; --i) {
      TTolvexItem* row = Items[i];
      if (!row->Selected()) continue;
      if (OnItemDelete) OnItemDelete(this, row);
      if (FAnimationOptions->DeleteAnimation) row->SetupDeleteAnimation();
      else FreeItemAt(i);
    }
    SetSelected(nullptr);
    // With the animation on, the rows are still in the list at this point. DeleteInvalidItems
    // renumbers after they have faded out, and UpdateDisplay then raises the finished event.
    if (!FAnimationOptions->DeleteAnimation) {
      ReIndexItems();
      if (OnItemsDeleteFinished) OnItemsDeleteFinished(this);
    }
  } catch (...) {
    Display->EndUpdate();
    throw;
  }
  Display->EndUpdate();
  UpdateDisplay(true);
}



// ---------------------------------------------------------------------------------------------
// Intake

void TTolvex::ParseInQueue() {
  if (InQueue->Count() == 0 || PauseAddingNewItems) return;
  if (FItemParseMode == sipmOne) {
    // The queue may have been emptied since the count was read; ParseItem accepts a null pointer.
    ParseItem(InQueue->TryPop());
  } else {
    // Only what was queued when the call began: a fast producer cannot hold this thread.
    InQueue->TakeQueued([this](TTolvexItemCustom* obj) { ParseItem(obj); });
  }
  // The scroll bars are set from the two totals, so they come last.
  CalcItemTotalHeight();
  CalcItemTotalWidth();
  AdjustScrollBars();
}

void TTolvex::ParseInQueueAll() { lvshared::ParseWholeQueue(*this, FItemParseMode); }

bool TTolvex::ItemParentExists(const TTolvexItemData* d) const {
  // The parent may have been freed while the sub-item travelled: only a live row is looked at.
  return FLiveRows.Contains(d->Parent) && d->Parent->GUID == d->ParentGUID;
}

void TTolvex::IncrementListingID() {
  // The sum is made unsigned because signed overflow is undefined: after the largest value the
  // number goes on from the smallest. Zero is skipped since ParseItem reads it as "not stamped
  // yet". Whatever is still queued under the old number is freed there on arrival.
  int32_t next = int32_t(uint32_t(CurrentListingID.load()) + 1u);
  if (next == 0) next = 1;
  CurrentListingID = next;
}

// Sizes are cut to whole numbers: 11 at a scale of 1.25 is 13.75 and becomes 13. This must run
// once per row, as a second call would scale the scaled sizes again; sub-items that arrive later
// are scaled in ParseItem.
void TTolvex::ScaleItemFonts(TTolvexItem* Item) {
  if (Scale == 1) return;
  for (auto* t : Item->TextItems) t->Font.Size = float(std::trunc(t->Font.Size * Scale));
  for (auto* t : Item->TextMultiLineItems) {
    t->Font.Size = float(std::trunc(t->Font.Size * Scale));
    t->RowIncrement = float(t->RowIncrement * Scale);
  }
}

namespace {
// Moves a sub-item from own into the list of its row. An Index inside the list replaces the
// element there, any other appends and is corrected: Index 5 in a list of two becomes 2. The
// pointer is released from own before the list takes it, so it never has two owners.
template <class T>
void TakeInto(TTolvexObjectList<T>& list, std::unique_ptr<TTolvexItemCustom>& own, T* item, TTolvexItem* row) {
  item->SetRow(row);
  own.release();
  // An Index below -1 is no slot: it appends like -1.
  if (item->Index < 0 || item->Index >= list.Count()) item->Index = list.Add(item);
  else list.Replace(item->Index, item);
}
}  // namespace

void TTolvex::ParseItem(TTolvexItemCustom* Obj) {
  // Holds the object for every early return below; whatever is not taken over is freed on leaving.
  std::unique_ptr<TTolvexItemCustom> own(Obj);
  if (!Obj) return;
  if (Obj->ListingID == 0) Obj->ListingID = CurrentListingID;
  else if (Obj->ListingID != CurrentListingID) return;

  if (auto* row = dynamic_cast<TTolvexItem*>(Obj)) {
    // The row is not in the list yet, and an Index equal to the count says so: RowHeightChanged
    // ignores such a row, so setting its height below does not invalidate the layout.
    row->Index = Items.Count();
    row->Parent = this;
    row->Container->SetParent(Display);
    row->ContainerAnimStart = NowTime();
    row->ContainerAnimState = asAppearing;
    if (row->CreateColumnContainers) row->CreateContainers(Columns.Count(), row->Container.get());
    if (OnItemAddChildObjectsEvent) OnItemAddChildObjectsEvent(this, row, row->Container.get(), row->Containers);
    row->SetupAnimation(false);
    // A height of 0 stands for the default of 124, and both are given unscaled: at a scale of 1.5
    // the default becomes 186.
    row->Height = int32_t(std::trunc((row->Height == 0 ? 124.0 : double(row->Height)) * Scale));
    // The scaled height is kept as the one that collapsing returns to.
    row->HeightOriginal = row->Height;
    own.release();
    row->Index = Items.Add(row);
    FLiveRows.Insert(row);
    FFrameRows.Add(row);
    row->Selection->Parent = row;
    row->Selection->SetRow(row);
    for (auto* t : row->TextItems) t->SetRow(row);
    for (auto* t : row->TextMultiLineItems) t->SetRow(row);
    for (auto* p : row->PictureItems) p->SetRow(row);
    // The handler runs before fonts are scaled and layers drawn, so texts it adds or changes here
    // are scaled and drawn with the rest.
    if (OnItemAdded) OnItemAdded(this, row);
    ScaleItemFonts(row);
    if (lvshared::RowLayersCanWait(row, RowNearView(row))) {
      // The row keeps its elements without layers or reloadable pixels; a frame draws them when it
      // comes near the view.
      row->LayersAway = true;
      for (auto* p : row->PictureItems) p->ReleasePixels();
    } else {
      AddLayerTexts(row);
      AddLayerTextsMultiLine(row);
      AddLayerPictures(row);
    }
    PlaceColumnContainers(this, row, NowTime());
    return;
  }

  auto* d = dynamic_cast<TTolvexItemData*>(Obj);
  // Only texts, multi-line texts and pictures travel as sub-items; anything else is freed.
  if (!d || dynamic_cast<TTolvexItemSelection*>(d)) return;
  if (!ItemParentExists(d)) return;
  TTolvexItem* row = d->Parent;
  // A row on its way out (fading, or faded and waiting for the frame that frees it) takes nothing:
  // what it took would bring it back.
  if (row->AnimState == asDeleting || row->AnimState == asDeleted) return;

  if (auto* t = dynamic_cast<TTolvexItemText*>(d)) {
    // TakeInto comes first because it sets the row and the final Index. The scaling of the row's
    // own fonts was done when the row arrived, so this text has to be scaled by itself.
    TakeInto(row->TextItems, own, t, row);
    t->Font.Size = float(std::trunc(t->Font.Size * Scale));
    t->AnimStart = NowTime();
    if (!row->LayersAway) AddLayerText(row, t);
  } else if (auto* m = dynamic_cast<TTolvexItemTextMultiLine*>(d)) {
    TakeInto(row->TextMultiLineItems, own, m, row);
    m->Font.Size = float(std::trunc(m->Font.Size * Scale));
    m->RowIncrement = float(m->RowIncrement * Scale);
    m->AnimStart = NowTime();
    if (!row->LayersAway) AddLayerTextMultiLine(row, m);
  } else if (auto* p = dynamic_cast<TTolvexItemPicture*>(d)) {
    // Such an object is no new picture but a carrier of pixels for one already in the row. Its
    // stream is moved out if it is still wanted, and the carrier itself is freed on return.
    if (p->ReloadedFor != 0) {
      TakeReloadedPixels(row, p);
      return;
    }
    TakeInto(row->PictureItems, own, p, row);
    p->AnimStart = NowTime();
    if (row->LayersAway)
      p->ReleasePixels();
    else
      AddLayerPicture(row, p);
  } else {
    return;
  }
  // A row at rest is woken so that the frames step the new element.
  row->AnimState = asStarting;
}

// ---------------------------------------------------------------------------------------------
// Layers

namespace {
// The layer has a parent but no owner: the unique_ptr alone decides when it is freed. With hit
// testing off, clicks on a text or picture reach Display.
TTolvexLayer NewLayer(fmx::TControl* display) {
  TTolvexLayer l = std::make_unique<fmx::TImage>(nullptr);
  l->SetParent(display);
  l->HitTest = false;
  return l;
}

// Needed before measuring, as text widths depend on the font, and once more before drawing, since
// resizing the bitmap or a draw handler may have changed the canvas.
void ApplyFont(fmx::TCanvas& c, const TTolvexFont& f) {
  c.Font.Assign(f);
  c.Fill.Kind = fmx::TBrushKind::Solid;
  c.Fill.Color = f.Color;
}
}  // namespace

void TTolvex::AddLayerTexts(TTolvexItem* TolvexItem) {
  for (auto* t : TolvexItem->TextItems) AddLayerText(TolvexItem, t);
}
void TTolvex::AddLayerTextsMultiLine(TTolvexItem* TolvexItem) {
  for (auto* t : TolvexItem->TextMultiLineItems) AddLayerTextMultiLine(TolvexItem, t);
}
void TTolvex::AddLayerPictures(TTolvexItem* TolvexItem) {
  for (auto* p : TolvexItem->PictureItems) AddLayerPicture(TolvexItem, p);
}

void TTolvex::AddLayerText(TTolvexItem* row, TTolvexItemText* e) {
  if (e->Text.empty()) {
    // An empty text gets no layer but has to count as finished, or the row would never come to
    // rest.
    e->AnimState = asFinished;
    return;
  }
  TTolvexLayer layer = NewLayer(Display);
  fmx::TBitmap& bmp = layer->Bitmap();
  fmx::TCanvas& c = bmp.Canvas();
  ApplyFont(c, e->Font);
  // A spanning text may run to the end of the row, any other only to the end of its column. With a
  // column of 200, an X of 10 and a padding of 4, the text gets 200 - 10 - 8 = 182.
  const float S = IsSpanAlign(e->Align) ? GetItemWidth() - GetColumnItemX(e->ColumnIndex) : GetColumnWidth(e->ColumnIndex);
  const float D = S - e->Position.X - 2.0f * float(e->PaddingX);
  if (!e->WordWrap) {
    const String s = e->Truncate == ttLeft ? TruncateTextLeft(e->Text, c, D) : TruncateTextRight(e->Text, c, D);
    bmp.SetSize(RoundI(c.TextWidth(s) + 1), RoundI(c.TextHeight(s) + 1));
    bmp.Clear(0);
    if (c.BeginScene()) {
      if (OnLayerTextDrawBefore) OnLayerTextDrawBefore(this, row, e, bmp);
      ApplyFont(c, e->Font);
      c.FillText(fmx::TRectF(0, 0, float(bmp.Width()), float(bmp.Height())), s, false, 1, 0,
                 fmx::TTextAlign::Leading, fmx::TTextAlign::Center);
      c.EndScene();
    }
  } else {
    // A text that fits whole stays one line; otherwise a line holds as many characters as fit.
    const String cut = TruncateTextRight(e->Text, c, D);
    // If 23 characters survive the cut, lines are wrapped at 20. A very narrow column can make
    // this number zero or negative, which WrapTextLines raises to 1.
    std::vector<String> lines;
    if (cut == e->Text) lines.push_back(e->Text);
    else lines = WrapTextLines(e->Text, int(cut.size()) - 3);
    const float h = c.TextHeight(kSample);
    // Lines past MaxLines are dropped, and a negative MaxLines counts as 0.
    const int n = std::min(int(lines.size()), std::max(0, e->MaxLines));
    if (e->AdjustItemHeightToFit)
      row->Height = RoundI(e->Position.Y * Scale + (h + 1) * float(n) + 8 * Scale);
    bmp.SetSize(RoundI(D + 1), n * RoundI(h + 1));
    bmp.Clear(0);
    if (c.BeginScene()) {
      if (OnLayerTextDrawBefore) OnLayerTextDrawBefore(this, row, e, bmp);
      ApplyFont(c, e->Font);
      for (int i = 0; i < n; ++i) {
        String line = lines[size_t(i)];
        // The last line drawn gets dots when more text follows. Truncating it may add dots of its
        // own, so any longer run of them is shortened to three.
        if (i == n - 1 && int(lines.size()) > n) {
          line = TruncateTextRight(line + u"...", c, D);
          while (line.size() >= 4 && line.compare(line.size() - 4, 4, u"....") == 0) line.pop_back();
        }
        const float top = (h + 1) * float(i);
        c.FillText(fmx::TRectF(0, top, float(bmp.Width()), top + h + 1), line, false, 1, 0, TextAlignOf(e->Align),
                   fmx::TTextAlign::Leading);
      }
      c.EndScene();
    }
  }
  if (OnLayerTextDrawAfter) OnLayerTextDrawAfter(this, row, e, bmp);
  layer->BringToFront();
  // Assigning frees the previous layer. It happens only after drawing is done, so the old picture
  // stays up to this point.
  e->Layer = std::move(layer);
  AnimateTextLayer(this, e, false, NowTime());
}

void TTolvex::AddLayerTextMultiLine(TTolvexItem* row, TTolvexItemTextMultiLine* e) {
  if (e->Text.Count() == 0) {
    e->AnimState = asFinished;
    return;
  }
  TTolvexLayer layer = NewLayer(Display);
  fmx::TBitmap& bmp = layer->Bitmap();
  fmx::TCanvas& c = bmp.Canvas();
  ApplyFont(c, e->Font);
  const float pad2 = 2.0f * float(e->PaddingX);
  float D;
  // A text spanning to the left may use the row from its left edge up to the end of its own
  // column, so the columns behind that are taken off.
  if (e->Align == taSpanToLeft || e->Align == taSpanToLeftCenter) {
    // The columns displayed after the text's own column (found by its Index, not used as a position).
    float after = 0;
    const int32_t p = ColumnPosition(e->ColumnIndex);
    if (p >= 0)
      for (int32_t i = p + 1; i < Columns.Count(); ++i) after += Columns[i]->Width();
    D = GetItemWidth() - after - pad2;
  } else if (e->Align == taSpanToRight || e->Align == taSpanToRightCenter) {
    D = GetItemWidth() - GetColumnItemX(e->ColumnIndex) - e->Position.X - pad2;
  } else {
    D = GetColumnWidth(e->ColumnIndex) - e->Position.X - pad2;
  }

  std::vector<String> lines;
  const bool wrap = e->WordWrap;
  if (wrap) {
    const float sw = c.TextWidth(kSample);
    // The sample has five characters: with D = 300 and a sample width of 50, 30 characters fit and
    // 29 are used. A font that measures nothing gives 1 and avoids a division by zero.
    const int maxCol = sw > 0 ? int(std::trunc(D / sw * 5)) - 1 : 1;
    String whole;
    // The source lines are joined with CR LF because WrapTextLines ends a line there, so each of
    // them still starts on a new line after wrapping.
    for (int i = 0; i < e->Text.Count(); ++i) whole += e->Text[i] + u"\r\n";
    lines = WrapTextLines(whole, maxCol);
    // The full number of lines is noted before the row height cuts the list; the comparison
    // further down decides from it whether a marker is needed.
    e->ActualLineCount = int32_t(lines.size());
  }
  const int total = wrap ? int(lines.size()) : e->Text.Count();
  float w = 0, y = 0, hi = 0;
  // This is the height left below the top of the text: a row of 124, a Y of 20 and a PaddingY of 4
  // at a scale of 1 leave 124 - 16 = 108.
  const float rowLimitBase = float(row->Height) - float(std::trunc((e->Position.Y - float(e->PaddingY)) * Scale));
  const float arrowH = IconArrowDown ? float(IconArrowDown->Height()) : 0;
  for (int i = 0; i < total; ++i) {
    // Without wrapping, lines are cut to width only as the loop reaches them, so a long text does
    // not measure lines that the row cannot show.
    if (!wrap) {
      const String& src = e->Text[i];
      lines.push_back(e->Truncate == ttLeft ? TruncateTextLeft(src, c, D) : TruncateTextRight(src, c, D));
    }
    const String& line = lines[size_t(i)];
    hi = c.TextHeight(line);
    w = std::max(w, c.TextWidth(line));
    if (y + hi > rowLimitBase - 2) {
      // Once a line does not fit, enough lines go to leave room for the marker as well: with 108
      // available, a marker of 12 and an increment of 20 the limit is 92, which keeps 4 lines.
      const float limit2 = rowLimitBase - arrowH - 4;
      while (!lines.empty() && float(lines.size()) * e->RowIncrement > limit2) lines.pop_back();
      break;
    }
    y = std::trunc(y + e->RowIncrement);
  }
  if (!wrap) e->ActualLineCount = e->Text.Count();
  // When the last line is taller than the increment, the bitmap grows by the difference so that
  // its lower edge is not cut off: 60 with an increment of 20 and a height of 25 becomes 65.
  if (hi > e->RowIncrement) y = std::trunc(y - e->RowIncrement + hi);

  bmp.SetSize(RoundI(w + 1), RoundI(y + 1));
  bmp.Clear(0);
  if (c.BeginScene()) {
    if (OnLayerTextMultiLineDrawBefore) OnLayerTextMultiLineDrawBefore(this, row, e, bmp);
    ApplyFont(c, e->Font);
    for (size_t k = 0; k < lines.size(); ++k) {
      const float lw = c.TextWidth(lines[k]);
      // The bitmap is as wide as the widest line, so every line is aligned by itself inside it.
      float x0 = 0;
      switch (e->Align) {
        case taColumnLeft:
        case taSpanToRight: x0 = 0; break;
        case taColumnRight:
        case taSpanToLeft: x0 = float(bmp.Width()) - lw; break;
        default: x0 = float(bmp.Width() / 2) - lw / 2; break;
      }
      const float top = float(k) * e->RowIncrement;
      c.FillText(fmx::TRectF(x0, top, x0 + lw + 1, top + c.TextHeight(lines[k]) + 1), lines[k], false, 1, 0,
                 fmx::TTextAlign::Leading, fmx::TTextAlign::Leading);
    }
    auto marker = [&](fmx::TBitmap* icon) {
      e->ShowHideLayer = NewLayer(Display);
      e->ShowHideLayer->Bitmap().Assign(icon);
      e->ShowHideLayer->SetSize(float(e->ShowHideLayer->Bitmap().Width()), float(e->ShowHideLayer->Bitmap().Height()));
    };
    // Fewer lines than the text has means it is cut, and the marker offers to expand it. The
    // opposite marker appears only on the text the row was expanded for, found by ExpandedIndex,
    // and only while the height differs from the original.
    if (int(lines.size()) < e->ActualLineCount) {
      marker(IconArrowDown.get());
      e->VisibleMode = vmFit;
    } else if (row->HeightOriginal != row->Height && row->ExpandedIndex == e->Index) {
      marker(IconArrowUp.get());
      e->VisibleMode = vmFull;
    }
    c.EndScene();
  }
  if (OnLayerTextMultiLineDrawAfter) OnLayerTextMultiLineDrawAfter(this, row, e, bmp);
  e->Layer = std::move(layer);
  const rtl::TDateTime now = NowTime();
  AnimateTextMultiLineLayer(this, e, false, now);
  PlaceShowHideLayer(this, e, false, now);
}

void TTolvex::AddLayerPicture(TTolvexItem* row, TTolvexItemPicture* e) {
  TTolvexLayer layer = NewLayer(Display);
  fmx::TBitmap& bmp = layer->Bitmap();
  // A negative index means that the picture brings its own pixels. An index past the end of
  // ImageList leaves the layer empty.
  if (e->ImageListIndex < 0) {
    if (e->Reload && !e->BitmapStream && !e->BitmapSurface && !e->Bitmap) {
      // The layer stays empty until the pixels come back (TakeReloadedPixels); each coming near asks
      // anew, an earlier request's pixels are no longer taken.
      e->ReloadTicket = ++FReloadTickets;
      // Without a handler, or when it declines, the pixels are made right here. The ticket is then
      // cleared so that nothing arriving later can replace them.
      if (!OnPictureReload || !OnPictureReload(row, e)) {
        e->ReloadTicket = 0;
        e->BitmapStream = e->Reload();
      }
    }
    if (e->BitmapStream) {
      // A picture that cannot be decoded (or claims a size beyond the decoder's limits) stays empty.
      try {
        // The stream is kept for later redraws and may have been read to its end by an earlier
        // one.
        e->BitmapStream->SetPosition(0);
        bmp.LoadFromStream(*e->BitmapStream);
      } catch (const rtl::Exception&) {
        bmp.Assign(nullptr);
      }
    } else if (e->BitmapSurface) {
      bmp.Assign(e->BitmapSurface.get());
    } else {
      bmp.Assign(e->Bitmap.get());
    }
  } else if (e->ImageListIndex < ImageList.Count()) {
    bmp.Assign(ImageList[e->ImageListIndex]);
  }
  if (OnLayerPictureDraw) OnLayerPictureDraw(this, row, e, bmp);
  e->Layer = std::move(layer);
  AnimatePictureLayer(this, e, false, NowTime());
}

// The pixels of a picture made again off the interface thread. They are taken only by the picture
// that still awaits them, of a row that is near (it has the layer): the layer is drawn again from
// them in its place, with no arrival animation. Far again, the row keeps no pixels.
void TTolvex::TakeReloadedPixels(TTolvexItem* row, TTolvexItemPicture* pixels) {
  if (pixels->Index < 0 || pixels->Index >= row->PictureItems.Count()) return;
  TTolvexItemPicture* e = row->PictureItems[pixels->Index];
  // Only the latest request counts: if 7 was asked for and then 8, pixels made for 7 are dropped
  // here, and so are any that come when nothing is awaited.
  if (e->ReloadTicket == 0 || e->ReloadTicket != pixels->ReloadedFor) return;
  // The request is settled even if the row has moved away meanwhile and the pixels are thrown away
  // on the next line; coming near again makes a new one.
  e->ReloadTicket = 0;
  if (row->LayersAway || !e->Layer || !pixels->BitmapStream) return;
  e->BitmapStream = std::move(pixels->BitmapStream);
  AddLayerPicture(row, e);
}

namespace {
// Shared by selection and hot tracking, whose option classes have the same colour fields and
// Alpha. The caller still has to place the layer and put it in order.
template <class Options>
TTolvexLayer DrawRowRectangle(fmx::TControl* display, float width, int height, const Options& o) {
  TTolvexLayer layer = NewLayer(display);
  fmx::TBitmap& bmp = layer->Bitmap();
  bmp.SetSize(RoundI(width), height);
  bmp.Clear(0);
  fmx::TCanvas& c = bmp.Canvas();
  if (c.BeginScene()) {
    const float w = float(bmp.Width()), h = float(bmp.Height());
    FillGradientRect(c, o.TopColor, o.BottomColor, 1, 1, w - 1, h - 1);
    const float s = c.Stroke.Thickness;
    // The gradient fill left the canvas with a gradient brush, so the brush is made solid again
    // before the frame is drawn.
    c.Fill.Kind = fmx::TBrushKind::Solid;
    c.Fill.Color = o.FrameColor;
    c.Stroke.Kind = fmx::TBrushKind::Solid;
    c.Stroke.Color = o.FrameColor;
    c.Stroke.Thickness = 1;
    c.DrawRect(fmx::TRectF(1 - s / 2, 1 - s / 2, w - s / 2, h - s / 2), 2, 2, fmx::AllCorners, 1,
               fmx::TCornerType::Round);
    c.EndScene();
  }
  layer->SetOpacity(o.Alpha);
  return layer;
}
}  // namespace

void TTolvex::AddLayerSelected(TTolvexItem* row) {
  // The row is marked and listed before the distance test, so a row without a layer is still found
  // by SelCount and ClearSelection.
  row->Selection->Chosen = true;
  FSelectedRows.Add(row);
  // Far from the view the row is selected without a layer; a frame draws it when the row comes near.
  if (!RowNearView(row)) {
    row->Selection->Layer.reset();
    return;
  }
  row->Selection->Layer = DrawRowRectangle(Display, GetItemWidth(), row->Height, *FItemSelectionOptions);
  row->Selection->Layer->SendToBack();
  PlaceSelectionLayer(this, row, NowTime());
  // Each SendToBack puts its control at the very bottom, so the background has to go last;
  // otherwise it would cover the rectangle just sent back.
  Background->SendToBack();
}

void TTolvex::AddLayerHotTrack(TTolvexItem* row) {
  // A row that already has the rectangle keeps it. UpdateItemLayers therefore resets the layer
  // first when the height has changed.
  if (row->HotTrackLayer) return;
  TTolvexLayer layer = DrawRowRectangle(Display, GetItemWidth(), row->Height, *FItemHotTrackOptions);
  layer->SendToBack();
  row->HotTrackLayer = std::move(layer);
  FHotRows.Add(row);
  PlaceHotTrackLayer(this, row, NowTime());
  Background->SendToBack();
}

void TTolvex::ReDrawItem(int32_t Index, bool Animate) {
  if (Index < 0 || Index >= Items.Count()) return;
  TTolvexItem* row = Items[Index];
  row->ClearGraphics();
  if (Animate) row->SetupAnimation(true);
  // A row far from the view, its layers given back, is drawn when it comes near: drawn here, it
  // would hold layers that nothing gives back, since it counts as holding none.
  if (row->LayersAway) return;
  AddLayerTexts(row);
  AddLayerTextsMultiLine(row);
  AddLayerPictures(row);
}

// Adds up the columns with a lower Index: with the default widths of 124 and 400 and a scale of 1,
// column 1 starts at 124 and column 0 at 0.
float TTolvex::GetColumnItemX(int32_t ColumnIndex) const {
  float x = 0;
  for (auto* col : Columns)
    if (col->Index < ColumnIndex) x += col->Width();
  return x;
}

// An Index that no column has gives a width of 0.
float TTolvex::GetColumnWidth(int32_t ColumnIndex) const {
  for (auto* col : Columns)
    if (col->Index == ColumnIndex) return col->Width();
  return 0;
}

void TTolvex::DrawBorderFade() {
  FBorderFadeBottom.reset();
  TTolvexLayer layer = NewLayer(Display);
  fmx::TBitmap& bmp = layer->Bitmap();
  // One pixel of width is enough since the colour changes only downwards; PlaceBorderFade gives
  // the layer the width of the display.
  bmp.SetSize(1, FBorderFadeOptions->BottomSize);
  bmp.Clear(0);
  fmx::TCanvas& c = bmp.Canvas();
  if (c.BeginScene()) {
    const TAlphaColor color = FBorderFadeOptions->BottomColor;
    // The upper colour is the lower one with its alpha removed, 0xFF202020 becoming 0x00202020, so
    // the fade changes only in opacity and not in hue.
    FillGradientRect(c, color & 0x00FFFFFF, color, 0, 0, float(bmp.Width()), float(bmp.Height()));
    c.EndScene();
  }
  FBorderFadeBottom = std::move(layer);
  PlaceBorderFade();
}

void TTolvex::PlaceBorderFade() {
  if (!FBorderFadeBottom) return;
  const float h = float(FBorderFadeBottom->Bitmap().Height());
  FBorderFadeBottom->SetBounds(0, Display->Height() - h, Display->Width(), h);
  FBorderFadeBottom->SetOpacity(1);
  FBorderFadeBottom->BringToFront();
}

// ---------------------------------------------------------------------------------------------
// Display frame

void TTolvex::UpdateDisplay(bool Force) {
  if (FInUpdate || FClosing) return;
  Background->SendToBack();
  // The scroll position moves first, so everything placed later in this frame uses the new one.
  FRollView->Update();
  if (FColumnHeader->Visible() && !ColumnHeadersAtRest()) {
    Display->BeginUpdate();
    for (auto* col : Columns)
      if (!col->Layer) DrawColumnHeader(col);
    ColumnHeadersBringToFront();
    AnimateColumnHeaders(FColumnLeftMargin.get());
    AnimateColumnHeaders(FColumnRightMargin.get());
    for (int32_t i = Columns.Count() - 1; i >= 0; --i)
      if (Columns[i] != FHotColumnHeader) AnimateColumnHeaders(Columns[i]);
    try {
      Display->EndUpdate();
      Display->Repaint();
    } catch (...) {
    }
  }
  if (FBorderFadeOptions->Bottom && !FBorderFadeBottom) DrawBorderFade();
  // Set when a row finished expanding or collapsing in an earlier frame: one forced frame then
  // places all the rows near the view for the final height, resting ones included.
  if (FReDrawNeeded) {
    FReDrawNeeded = false;
    Force = true;
  }
  if (FItemRepositionNeeded) {
    // The hot rows are let go before any row is freed. The forced frame afterwards lets the
    // remaining rows start closing the gap.
    ClearHotTrack();
    DeleteInvalidItems();
    FItemRepositionNeeded = false;
    if (OnItemsDeleteFinished) OnItemsDeleteFinished(this);
    Force = true;
  }
  if (!Force) {
    bool allFinished = true;
    // Only the rows noted as needing frames are looked at, so an idle list costs little however
    // long it is. Fades out of sight are not stepped, but they still have to end on time and so
    // keep the frame going.
    for (auto* row : FFrameRows.Rows())
      if (row->AnimState != asFinished) {
        allFinished = false;
        break;
      }
    if (allFinished && FFadingUnseen.Empty()) return;
  }
  Display->BeginUpdate();
  try {
    StepRows();
  } catch (...) {
    Display->EndUpdate();
    throw;
  }
  Display->EndUpdate();
  Display->Repaint();
  PlaceBorderFade();
  // The totals are taken after the step because a step can change row heights.
  CalcItemTotalHeight();
  CalcItemTotalWidth();
  AdjustScrollBars();
  Background->SendToBack();
}

// Steps the rows in or near the view and those of FFrameRows, from the last to the first (a row
// whose height changes in its step moves only rows that were already placed). A selected row near
// the view gets its selection layer. A row that leaves, once at rest, keeps its layers a while in
// FRowsAway (see ReleaseRowsAway); one that comes back before is shown without being drawn again.
void TTolvex::StepRows() {
  const bool all = FStepAllRows;
  // The request to step every row holds for one frame and is cleared before the walk, so that one
  // made during the walk counts for the next frame.
  FStepAllRows = false;
  if (all) FSteppedViewHeight = Display->Height();
  const int64_t now = ui::NowMs();
  const auto atRest = [](TTolvexItem* row) { return row->AnimState == asFinished; };
  FRowsEndedDelete = false;
  lvshared::StepRowsNearView(
      Items, FFrameRows, all, RowsNearView(),
      [this, now, atRest](TTolvexItem* row, bool near) {
        lvshared::StepRowLayers(*this, FRowsAway, row, near, now, [this](TTolvexItem* r) { UpdateItemLayers(r, true); },
                                atRest);
      },
      atRest);
  // This runs after the walk and before the test below, so rows that faded out of sight and rows
  // that ended in view are handled together.
  EndUnseenFades(NowTime());
  // Rows that ended their delete animation: every other row keeps its place as the start of its
  // move to close the gap (once, however many rows ended), and the next frame frees them.
  if (FRowsEndedDelete) {
    FRowsEndedDelete = false;
    StoreCurrentPositionOfItems(true);
    FItemRepositionNeeded = true;
  }
  ReleaseRowsAway();
}

// The rows of FFadingUnseen whose delete animation has run its time end it, as their fade would
// have in a step; those that came near the view and ended there are only taken out.
void TTolvex::EndUnseenFades(rtl::TDateTime Now) {
  const int32_t duration = FAnimationOptions->DeleteAnimationDuration;
  if (lvshared::EndUnseenFades(
          FFadingUnseen, [](const TTolvexItem* row) { return row->AnimState == asDeleting; },
          [&](const TTolvexItem* row) { return AnimationProgress(row->AnimStart, duration, Now, true).G >= 1; },
          [](TTolvexItem* row) { row->AnimState = asDeleted; }))
    FRowsEndedDelete = true;
}

// Gives back the sub-item and selection layers (and a reloadable picture's pixels) of the rows
// that have stayed far from the view for the keep time, or that are the oldest beyond what may
// wait. A row found moving or near the view again keeps them: the frames step it (a row at rest
// far again joins the queue anew).
void TTolvex::ReleaseRowsAway() {
  lvshared::ReleaseRowsAwayFromView(
      Items, FRowsAway, FFrameRows, *FRowsAwayTimer, RowsNearView(), ui::NowMs(),
      [](TTolvexItem* row) { return row->AnimState == asFinished; },
      [](TTolvexItem* row) {
        row->Selection->Layer.reset();
        lvshared::ReleaseRowLayers(row);
        for (auto* p : row->PictureItems) p->ReleasePixels();
      });
}

namespace {
// A row without any elements counts as finished.
bool AllSubItemsFinished(TTolvexItem* row) {
  for (auto* t : row->TextItems)
    if (t->AnimState != asFinished) return false;
  for (auto* t : row->TextMultiLineItems)
    if (t->AnimState != asFinished) return false;
  for (auto* p : row->PictureItems)
    if (p->AnimState != asFinished) return false;
  return true;
}
}  // namespace

void TTolvex::UpdateItemLayers(TTolvexItem* row, bool Force) {
  // One time is read for the whole row, so its elements move in step with each other.
  const rtl::TDateTime now = NowTime();
  if (row->AnimState == asReposition) {
    for (auto* t : row->TextItems) AnimateItemDataReposition(this, t, false, now);
    for (auto* t : row->TextMultiLineItems) {
      AnimateItemDataReposition(this, t, false, now);
      if (t->ShowHideLayer) PlaceShowHideLayer(this, t, false, now);
    }
    for (auto* p : row->PictureItems) AnimateItemDataReposition(this, p, false, now);
    if (row->Selected()) AnimateSelectionReposition(this, row->Selection.get(), false, now);
    if (row->Container) {
      AnimateContainerReposition(this, row, false, now);
      AnimateColumnContainersReposition(this, row, false, now);
    }
    // The row is at rest only when its last element has arrived; until then each frame comes back
    // to this branch.
    if (AllSubItemsFinished(row)) row->AnimState = asFinished;
    return;
  }
  if (row->AnimState == asDeleting) {
    // An element without a layer (an empty text) has nothing to fade: it does not end the row's
    // fade, so such a row fades out over the whole duration like the others.
    for (auto* t : row->TextItems) {
      AnimateTextLayer(this, t, true, now);
      if (t->AnimState == asFinished && t->Layer) t->AnimState = row->AnimState = asDeleted;
    }
    for (auto* t : row->TextMultiLineItems) {
      AnimateTextMultiLineLayer(this, t, true, now);
      PlaceShowHideLayer(this, t, true, now);
      if (t->AnimState == asFinished && t->Layer) t->AnimState = row->AnimState = asDeleted;
    }
    for (auto* p : row->PictureItems) {
      AnimatePictureLayer(this, p, true, now);
      if (p->AnimState == asFinished && p->Layer) p->AnimState = row->AnimState = asDeleted;
    }
    if (row->Container) {
      AnimateContainerDelete(this, row, true, now);
      if (row->ContainerAnimState == asFinished) row->AnimState = asDeleted;
    }
  }
  // The block above may just have set this state, so the end is noted in the same frame in which
  // the fade finishes.
  if (row->AnimState == asDeleted) {
    FRowsEndedDelete = true;  // StepRows keeps the other rows' places once after the walk
    return;
  }
  // A row still fading must not reach the code below, which animates elements as arriving and
  // could mark the row finished.
  if (row->AnimState == asDeleting) return;

  if (row->AnimState == asExpanding || row->AnimState == asCollapsing) {
    const TTolvexAnimProgress p = AnimationProgress(row->AnimStart, FAnimationOptions->ExpandCollapseTime, now, false);
    if (row->AnimState == asExpanding) {
      if (p.G < 1) {
        // Halfway from 124 to 324 the height is 224. It starts from HeightPrevious, which need not
        // be the original height.
        row->Height =
            int32_t(std::trunc(row->HeightPrevious + double(row->HeightExpanded - row->HeightPrevious) * p.G));
      } else {
        row->Height = row->HeightExpanded;
        row->AnimState = asFinished;
        FReDrawNeeded = true;
      }
    } else {
      if (p.G < 1) {
        // The way back runs from the expanded height: with 324, an original 124 and a progress of
        // 0.25 it is 200 * 0.75 + 124 = 274.
        row->Height = int32_t(
            std::trunc(double(row->HeightExpanded - row->HeightOriginal) * (1 - p.G) + row->HeightOriginal));
      } else {
        row->Height = row->HeightOriginal;
        row->AnimState = asFinished;
        FReDrawNeeded = true;
      }
    }
    // How many lines fit, and whether a marker shows, depends on the height, so these texts are
    // drawn anew at every step. Single-line texts and pictures keep their layers.
    row->ClearTextMultiLineItemsGraphics();
    AddLayerTextsMultiLine(row);
    // The selection and hot-track rectangles follow the new height; a row that had neither keeps
    // having none (drawing them would select it behind its owner's back).
    if (row->Selected()) {
      row->Selection->ClearGraphic();
      if (AllowSelect) AddLayerSelected(row);
    }
    if (row->Hot()) {
      row->HotTrackLayer.reset();
      if (AllowHotTrack) AddLayerHotTrack(row);
    }
  }

  // Force includes elements at rest, because they have to follow when the list scrolls or a row
  // above changes its height.
  for (auto* t : row->TextItems)
    if (Force || t->AnimState != asFinished) AnimateTextLayer(this, t, false, now);
  for (auto* t : row->TextMultiLineItems)
    if (Force || t->AnimState != asFinished) {
      AnimateTextMultiLineLayer(this, t, false, now);
      if (t->ShowHideLayer) PlaceShowHideLayer(this, t, false, now);
    }
  for (auto* p : row->PictureItems)
    if (Force || p->AnimState != asFinished) AnimatePictureLayer(this, p, false, now);

  if (Force) {
    if (row->Selected()) PlaceSelectionLayer(this, row, now);
    if (row->HotTrackLayer) PlaceHotTrackLayer(this, row, now);
    if (row->Container) {
      if (row->ContainerAnimState == asAppearing) AnimateContainerAppear(this, row, false, now);
      else PlaceContainer(this, row, now);
    }
  }
  // The elements may be at rest while the height is still moving; without this return the next
  // line would end the animation after its first step.
  if (row->AnimState == asExpanding || row->AnimState == asCollapsing) return;
  if (AllSubItemsFinished(row)) row->AnimState = asFinished;
}

// Answers 0 until the first column has been drawn, as the height is taken from its layer. Callers
// therefore place rows as if there were no header until then.
float TTolvex::GetColumnHeaderHeight() const {
  if (!FColumnHeader->Visible() || Columns.Count() == 0 || !Columns[0]->Layer) return 0;
  return float(Columns[0]->Layer->Bitmap().Height());
}

// Brings the layout up to date on demand, so it writes the Index of rows and the cached sums
// although it is const. Indexes are set again from the first changed position, the sums are
// invalidated from the same place and only then updated. Use this instead of keeping sums of your
// own, as any change to the list makes them stale.
const lvshared::TRowLayout<float>& TTolvex::RowLayout() const {
  const int32_t moved = Items.TakeFirstChanged();
  for (int32_t i = std::max(0, moved); i < Items.Count(); ++i) Items[i]->Index = i;
  FRowLayout.Invalidate(moved);
  FRowLayout.Update(Items, Items.Count(), MultiColumnCount, MultiColumnCompact, ItemSpacingY);
  return FRowLayout;
}

// Only the sums from the changed row onwards are dropped. An Index that does not lead back to the
// row is out of date, so the whole layout is dropped instead, except for the one value that
// ParseItem gives a row on its way in.
void TTolvex::RowHeightChanged(TTolvexItem* Item) {
  // A row on its way in has no place yet: the list tells when it gets one.
  const int32_t i = Item->Index;
  if (i >= 0 && i < Items.Count() && Items[i] == Item) FRowLayout.Invalidate(i);
  else if (i != Items.Count()) FRowLayout.Invalidate(0);
}

// Separates rows that are deleted out of sight from the others: they need no steps, only an end
// once their time is over, which EndUnseenFades gives them.
void TTolvex::RowNeedsFrames(TTolvexItem* Item) {
  const bool unseen =
      lvshared::RowFadesUnseen(Item, Item->AnimState == asDeleting, [&] { return RowNearView(Item); });
  lvshared::NoteRowNeedsFrames(FFrameRows, FFadingUnseen, Item, unseen, ui::NowMs());
}

std::pair<int32_t, int32_t> TTolvex::RowsNearView() const {
  const double H = Display->Height();
  const double header = FColumnHeader->Visible() ? RoundI(GetColumnHeaderHeight()) : 0;
  // Turns the scroll position into the coordinates of the layout, which knows neither header nor
  // margin: position 500 with a header of 20 and a margin of 10 is 470.
  const double top = double(TopPosition) - header - double(FMarginVertical);
  // Asked once per row by loops over every row (Ctrl+A, ranges): the search is done again only
  // when the sums or the view have moved.
  const auto& layout = RowLayout();
  NearViewMemo& m = FNearViewMemo;
  if (!m.Valid || m.Generation != layout.Generation() || m.Top != top || m.Height != H) {
    m = {true, layout.Generation(), top, H, lvshared::RowsNearView(layout, top, H)};
  }
  return m.Rows;
}

bool TTolvex::RowNearView(const TTolvexItem* Row) const {
  const auto [first, last] = RowsNearView();
  const int32_t i = lvshared::IndexOfRow(Items, Row);
  // The range is half open: with 3 and 8, rows 3 to 7 are near.
  return i >= first && i < last;
}

int64_t TTolvex::GetHeightAboveForMultiColumn(int32_t Index) const {
  int64_t sum = RowLayout().Above(Index);
  if (FColumnHeader->Visible()) sum += RoundI(GetColumnHeaderHeight());
  return sum;
}

void TTolvex::CalcItemTotalHeight() {
  if (!MultiColumnCompact) {
    // The largest index lies past every row, so the height above it is the height of the whole
    // list.
    FItemTotalHeight = float(GetHeightAboveForMultiColumn(INT32_MAX) + FMarginVertical);
    return;
  }
  int64_t best = 0;
  const int32_t n = std::max(1, MultiColumnCount);
  // Compact columns end at different heights, so the bottom is the greatest end among the last
  // rows and not that of the very last one. Looking at one row more than there are columns is
  // enough: with three columns, the last four.
  for (int32_t i = Items.Count() - 1, k = 0; i >= 0 && k <= n; --i, ++k)
    best = std::max(best, GetHeightAboveForMultiColumn(i) + Items[i]->Height);
  FItemTotalHeight = float(best + FMarginVertical);
}

void TTolvex::CalcItemTotalWidth() { FItemTotalWidth = float(FMarginHorizontal) + GetItemWidth(); }

void TTolvex::RecalcSize() {
  Realign();
  DisplayResize(this);
  CalcItemTotalHeight();
  CalcItemTotalWidth();
  AdjustScrollBars();
  UpdateDisplay(true);
}

// ---------------------------------------------------------------------------------------------
// Selection and hot tracking

void TTolvex::SetSelected(TTolvexItem* Value) {
  // The counter is raised by ClearSelection, which calls this method itself; without it the two
  // would call each other without end. While it is raised, selecting a row also keeps the others
  // selected.
  if (NoClearSelection == 0) ClearSelection();
  FSelected = nullptr;
  if (!Value) return;
  // A row that is not one of Items (freed, or never taken in) is not remembered.
  if (Value->Parent != this || lvshared::IndexOfRow(Items, Value) < 0) return;
  Value->SetSelected(true);
  FSelected = Value;
  Background->SendToBack();
}

void TTolvex::ClearSelection() {
  Display->BeginUpdate();
  ++NoClearSelection;
  try {
    // The rows come from the set of selected rows, so clearing costs nothing for the rest of the
    // list.
    lvshared::TakeEachInListOrder(Items, FSelectedRows, [](TTolvexItem* row) { row->SetSelected(false); });
    SetSelected(nullptr);
  } catch (...) {
    --NoClearSelection;
    Display->EndUpdate();
    throw;
  }
  // The counter must be back before the frame below, on the normal way as on the exception above,
  // or later selections would pile up.
  --NoClearSelection;
  Display->EndUpdate();
  UpdateDisplay(true);
}

void TTolvex::ClearHotTrack() {
  lvshared::TakeEachInListOrder(Items, FHotRows, [](TTolvexItem* row) { row->RemoveHot(); });
  HotItem = nullptr;
}

int32_t TTolvex::SelCount() const {
  // Each row of the set is asked, instead of taking the size of the set, so one that is listed but
  // no longer selected does not count.
  return lvshared::CountRows(FSelectedRows, [](const TTolvexItem* row) { return row->Selected(); });
}

// ---------------------------------------------------------------------------------------------
// Editing

void TTolvex::HideEdit() {
  if (CaptionEdit) CaptionEdit->SetVisible(false);
  // EditItem is shared by both editors, so hiding either one forgets the row being edited.
  EditItem = nullptr;
  EditTolvexItemText = nullptr;
}

void TTolvex::HideEditMemo() {
  if (MultiLineEditMemo) MultiLineEditMemo->SetVisible(false);
  EditItem = nullptr;
  EditTolvexItemTextMultiLine = nullptr;
}

void TTolvex::PaintOver(fmx::TCanvas& Canvas) {
  // The list holding the focus is framed twice in the focus colour, over its rows and header, with a
  // selected row or without one.
  if (!Focused() || Width() < 6 || Height() < 6) return;
  Canvas.Stroke.Kind = fmx::TBrushKind::Solid;
  Canvas.Stroke.Color = FocusMarkColor;
  Canvas.Stroke.Thickness = 1;
  // Lines of thickness 1 drawn on half pixels cover whole ones. The size test above keeps the
  // inner frame from turning inside out: at a width of 6 it is still 6 - 5 = 1 wide.
  for (float inset : {0.5f, 2.5f})
    Canvas.DrawRect(fmx::TRectF(inset, inset, Width() - inset, Height() - inset), 0, 0, fmx::AllCorners, 1);
}

bool TTolvex::IsEditing() const {
  return (CaptionEdit && CaptionEdit->Visible()) || (MultiLineEditMemo && MultiLineEditMemo->Visible());
}

// Hides the shown editors without applying; what they edit stays remembered.
void TTolvex::HideEdits() {
  if (CaptionEdit && CaptionEdit->Visible() && EditTolvexItemText) CaptionEdit->SetVisible(false);
  if (MultiLineEditMemo && MultiLineEditMemo->Visible() && EditTolvexItemTextMultiLine)
    MultiLineEditMemo->SetVisible(false);
}

// ---------------------------------------------------------------------------------------------
// Deleting and clearing

void TTolvex::ForgetItem(TTolvexItem* Item) {
  // Every set and pointer that can name a row has to be cleared here; one left out would be used
  // by a later frame after the row is gone. A new member that remembers rows needs its line here
  // too.
  FLiveRows.Erase(Item);
  FSelectedRows.Remove(Item);
  FHotRows.Remove(Item);
  FFrameRows.Remove(Item);
  FRowsAway.Remove(Item);
  FFadingUnseen.Remove(Item);
  if (HotItem == Item) HotItem = nullptr;
  if (FHintItem == Item) {
    FHintItem = nullptr;
    FHintShowing = false;
    if (FHintTimer) FHintTimer->SetEnabled(false);
  }
  if (FSelected == Item) FSelected = nullptr;
  if (FSelectOnRelease == Item) FSelectOnRelease = nullptr;
  // Either editor may belong to the row, so both are hidden; the first call already clears
  // EditItem, which is why it is tested only once.
  if (EditItem == Item) {
    HideEdit();
    HideEditMemo();
  }
}

// For a sub-item that goes while its row may stay. Only pointers are compared, so its contents are
// not looked at.
void TTolvex::ForgetItemData(TTolvexItemData* ItemData) {
  if (EditTolvexItemText == ItemData) HideEdit();
  if (EditTolvexItemTextMultiLine == ItemData) HideEditMemo();
}

// The rows behind the freed one keep their old Index until ReIndexItems runs, which callers do
// once after all their deletions.
void TTolvex::FreeItemAt(int32_t Index) { Items.Delete(Index); }

void TTolvex::PrefetchRowsAhead(int32_t I, int Step) const {
  lvshared::PrefetchRowsAhead(I, Items.Count(), Step, [this](int64_t k) { return Items[int32_t(k)]; });
}

void TTolvex::ReIndexItems() {
  lvshared::ReIndexObjects(Items);
}

void TTolvex::Delete(int32_t Index) {
  if (Index < 0 || Index >= Items.Count()) return;
  Display->BeginUpdate();
  try {
    TTolvexItem* row = Items[Index];
    if (OnItemDelete) OnItemDelete(this, row);
    if (FAnimationOptions->DeleteAnimation) {
      row->SetupDeleteAnimation();
    } else {
      if (FSelected == row) SetSelected(nullptr);
      // The position is looked up again because the delete handler and the change of selection run
      // in between and may have changed the list.
      FreeItemAt(lvshared::IndexOfRow(Items, row));
      ReIndexItems();
      if (OnItemsDeleteFinished) OnItemsDeleteFinished(this);
    }
  } catch (...) {
    Display->EndUpdate();
    throw;
  }
  Display->EndUpdate();
  // While Clear deletes row by row it holds the frames back and runs a single one at the end.
  if (FFramesHeld == 0) UpdateDisplay(true);
}

// The rows that ended their delete animation leave the list in one pass and are then freed from
// the last to the first: many rows cost one pass, not a shift of the rows after each.
void TTolvex::DeleteInvalidItems() {
  // Asked before the rows are freed: afterwards the state of the selected row could no longer be
  // read.
  const bool selectedGoes = FSelected && FSelected->AnimState == asDeleted;
  auto gone = Items.ExtractIf([](const TTolvexItem* row) { return row->AnimState == asDeleted; });
  for (size_t k = gone.size(); k-- > 0;) {
    gone[k].reset();
    lvshared::MergeFreedBlocksNow(k);
  }
  if (selectedGoes) SetSelected(nullptr);
  ReIndexItems();
}

void TTolvex::ReSetItemsAnimStates() {
  for (auto* row : Items) {
    // Rows on their way out keep their delete animation.
    if (row->AnimState == asDeleting || row->AnimState == asDeleted) continue;
    row->AnimState = asFinished;
    row->AnimStart = 0;
    row->ReSetAnimationState();
  }
}

void TTolvex::SetItemRepositionNeeded() {
  // Hot rows are let go now, but the repositioning itself waits for the next UpdateDisplay, which
  // also frees the rows that are due.
  ClearHotTrack();
  FItemRepositionNeeded = true;
}

// Throws away the rows still waiting and puts the sub-items back in their order, since they may
// belong to rows already shown. Those whose row was thrown away here are freed later by ParseItem,
// as their parent is not a live row. Sub-items put back end up behind anything queued meanwhile.
void TTolvex::CancelArrivingItems() {
  // The count is read once, so objects queued during the loop are not waited for and a busy
  // producer cannot keep it running.
  const int32_t n = InQueue->Count();
  if (n == 0) return;
  std::vector<TTolvexItemCustom*> kept;
  for (int32_t i = 0; i < n; ++i) {
    TTolvexItemCustom* obj = InQueue->TryPop();
    if (!obj) break;
    if (dynamic_cast<TTolvexItem*>(obj)) delete obj;
    else kept.push_back(obj);
  }
  for (auto* obj : kept) InQueue->Add(obj);
}

void TTolvex::Clear(bool Animate) {
  // A roll in progress would otherwise go on towards a target in the old list.
  FRollView->AnimState = asFinished;
  const bool oneByOne = lvshared::ClearGoesRowByRow(*this, Animate);
  if (oneByOne) {
    // One display frame after the walk, not one per row: each frame steps every row on its way out.
    ++FFramesHeld;
    try {
      int32_t i = 0;
      // The index moves on only past rows that stay. When Delete frees a row at once, the next one
      // slides into the same place and is handled there.
      while (i < Items.Count()) {
        TTolvexItem* row = Items[i];
        if (row->AnimState == asDeleting || row->AnimState == asDeleted) {
          ++i;
          continue;
        }
        const int32_t before = Items.Count();
        Delete(i);
        if (Items.Count() == before) ++i;  // the row stays while it fades out
      }
    } catch (...) {
      // The hold has to be released on an exception as well, or Delete would never run a frame
      // again.
      --FFramesHeld;
      throw;
    }
    --FFramesHeld;
    UpdateDisplay(true);
  } else {
    // Every row goes: forgetting them one by one in the set of live rows would only cost time.
    FLiveRows.Clear();
    FFadingUnseen.Clear();
    Items.Clear([](const auto& rows, size_t i) {
      lvshared::PrefetchRowsAhead(int64_t(i), int64_t(rows.size()), 1, [&](int64_t k) { return rows[size_t(k)]; });
      lvshared::MergeFreedBlocksNow(i);
    });
    TopPosition = 0;
    LeftPosition = 0;
    // On destruction the scroll bars are left alone, since changing them would call handlers of a
    // control that is going away.
    if (!FClosing) {
      ScrollBarVertical->SetValue(0);
      ScrollBarHorizontal->SetValue(0);
    }
  }
  if (!FClosing) SetSelected(nullptr);
  // SetSelected is skipped during destruction, so the pointer is cleared here for both cases.
  FSelected = nullptr;
  HotItem = nullptr;
  // What was still on its way belongs to the cleared list and goes with it.
  InQueue->Clear();
  HideEdits();
  if (Animate && !oneByOne) UpdateDisplay(true);
}

void TTolvex::ClearColumns() { Columns.Clear(); }
void TTolvex::ClearImageList() { ImageList.Clear(); }

}  // namespace listview
