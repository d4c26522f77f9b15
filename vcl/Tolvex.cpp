/*
 * Keeps a list of animated rows: takes them from a queue, draws them as layers frame by frame, and
 * frees them once they have left. ParseInQueue passes queued objects to ParseItem, which puts rows
 * into Items and attaches sub-items to rows already there. UpdateDisplay is the frame: it moves a
 * running roll, frees rows that ended their delete animation earlier, steps rows near the view and
 * releases layers of rows long out of sight. Deletion therefore spans frames, from asDeleting over
 * asDeleted to freed. Code that moves rows in Items has to renumber them, since Index is used to
 * find neighbours and layout positions.
 */
#include "vcl/Tolvex.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "lvshared/TolvexControlSteps.hpp"
#include "lvshared/TolvexPrefetch.hpp"
#include "platform/fmx/FMX.Graphics.hpp"
#include "platform/gr32/GR32_Resamplers.hpp"
#include "platform/ui/Clock.hpp"
#include "vcl/TolvexAnimations.hpp"
#include "vcl/TolvexHelper.hpp"

namespace vcl_tolvex {

namespace {

int Trunc(double v) { return int(std::trunc(v)); }

}  // namespace

bool UseThemedText() { return false; }

// Empty text returns quietly while other text throws, in keeping with UseThemedText, which answers
// false.
void DrawThemedText(gr32::TBitmap32&, const String& Text, int, int) {
  if (Text.empty()) return;
  throw rtl::Exception(u"Cannot use DrawThemeTextEx");
}

// ---------------------------------------------------------------------------------------------
// Option classes

void TTolvexItemSelectionOptions::SetDefaultBlackColorTheme() {
  FrameColor = 0xDD6666FF;
  TopColor = 0xCC6666FF;
  BottomColor = 0xDD1111AA;
  Alpha = 192;
}
void TTolvexItemSelectionOptions::SetDefaultWhiteColorTheme() {
  FrameColor = 0xDD6666FF;
  TopColor = 0xDD5555FF;
  BottomColor = 0xDD1111FF;
  Alpha = 192;
}
void TTolvexItemHotTrackOptions::SetDefaultBlackColorTheme() {
  FrameColor = 0xDD5555FF;
  TopColor = 0xAA4444FF;
  BottomColor = 0xDD0000AA;
  Alpha = 96;
}
void TTolvexItemHotTrackOptions::SetDefaultWhiteColorTheme() {
  FrameColor = 0xDD5555FF;
  TopColor = 0xAA4444FF;
  BottomColor = 0xDD0000FF;
  Alpha = 96;
}

// Without a parent the flag is just stored. With one, showing draws the headers at once and hiding
// deletes their graphics.
void TTolvexColumnHeader::SetVisible(bool value) {
  if (value == FVisible) return;
  FVisible = value;
  if (!FParent) return;
  if (FVisible)
    FParent->DrawColumnHeaders();
  else
    FParent->DeleteColumnHeaderGraphics();
}

// Graphics are deleted before the visibility test, so a hidden header holds none and a visible one
// is rebuilt with the current settings.
void TTolvexColumnHeader::Update() {
  if (!FParent) return;
  FParent->DeleteColumnHeaderGraphics();
  if (FVisible) FParent->DrawColumnHeaders();
}

void TTolvexColumnHeader::SetTopColor(TColor32 value) { lvshared::SetAndUpdate(*this, TopColor, value); }
void TTolvexColumnHeader::SetBottomColor(TColor32 value) { lvshared::SetAndUpdate(*this, BottomColor, value); }
void TTolvexColumnHeader::SetBrightColor(TColor32 value) { lvshared::SetAndUpdate(*this, BrightColor, value); }
void TTolvexColumnHeader::SetDarkColor(TColor32 value) { lvshared::SetAndUpdate(*this, DarkColor, value); }
void TTolvexColumnHeader::SetRounded(bool value) { lvshared::SetAndUpdate(*this, Rounded, value); }

// The font is not compared with the old one, so an assignment rebuilds the headers even when
// nothing differs.
void TTolvexColumnHeader::SetFont(const vcl::TFont& value) {
  Font.Assign(value);
  Update();
}

// ---------------------------------------------------------------------------------------------
// Columns

TTolvexColumn::TTolvexColumn(TTolvex* Parent) : FParent(Parent) {}
// The parent has to drop its hot-header pointer before this column is gone, otherwise a resize in
// progress would go on with a freed column. The header layer belongs to the column and goes with
// it.
TTolvexColumn::~TTolvexColumn() {
  if (FParent) FParent->ForgetColumn(this);
  delete Layer;
}

// The caption shows in the header alone, so the items of the column are left as they are.
void TTolvexColumn::SetCaption(const String& value) {
  if (value == FCaption) return;
  FCaption = value;
  Update(false);
}

// Widths are stored unscaled and multiplied on reading: a stored 100 at Scale 1.25 reads as 125.
// The setters divide again, so SetWidth(125) stores 100.
int TTolvexColumn::Width() const { return Trunc(FWidth * FParent->Scale); }
int TTolvexColumn::MinWidth() const { return Trunc(FMinWidth * FParent->Scale); }
int TTolvexColumn::MaxWidth() const { return Trunc(FMaxWidth * FParent->Scale); }

void TTolvexColumn::SetWidth(int value) {
  int w = Trunc(value / FParent->Scale);
  // The limit is compared in stored units, after the division: with FMinWidth 50 and Scale 2, a
  // requested 80 becomes 40 and is raised to 50, which reads back as 100.
  if (w < FMinWidth) w = FMinWidth;
  if (w == FWidth) return;
  FWidth = w;
  // During a column resize the items follow only if RealTimeReDraw is set; otherwise this call
  // updates just the headers. Outside a resize the items are always updated.
  Update(FParent->ColumnHeader().RealTimeReDraw || !FParent->ResizingColumns);
}

void TTolvexColumn::SetMinWidth(int value) {
  if (value == MinWidth()) return;
  FMinWidth = Trunc(value / FParent->Scale);
  Update(true);
}

void TTolvexColumn::SetMaxWidth(int value) {
  if (value == MaxWidth()) return;
  FMaxWidth = Trunc(value / FParent->Scale);
  Update(true);
}

// Does nothing while the headers are being set up. Headers are drawn for a column with a valid
// place in Columns or for the two margin columns, which carry Index -1 and -2 and are not in that
// list.
void TTolvexColumn::Update(bool ReDrawItems) {
  if (FParent->SettingColumnHeaders()) return;
  if (FParent->ColumnHeader().Visible() &&
      ((Index >= 0 && Index < int(FParent->Columns.size())) || Index == -1 || Index == -2))
    FParent->DrawColumnHeaders();
  if (ReDrawItems) FParent->UpdateItemsColumn(this);
}

// ---------------------------------------------------------------------------------------------
// Roll view

void TTolvexRollView::RollViewTo(int Position) {
  vcl::TScrollBar* bar = Parent->ScrollBarVertical;
  RollFrom = bar->Position();
  // The target stays within what the bar can reach: with Max 1000 and PageSize 200, a request for
  // 5000 becomes 800 and -20 becomes 0. If the page is larger than Max, the outer max still gives
  // 0.
  RollTo = std::max(0, std::min(Position, bar->Max() - bar->PageSize()));
  AnimStartTime = ui::NowDateTime();
  AnimState = asStarting;
}

void TTolvexRollView::Update() {
  if (AnimState == asFinished) return;
  // Progress comes from the clock and not from the number of frames, so a late frame jumps ahead
  // and the roll still ends on time.
  const double e = EaseOut(MSecsBetweenTimes(AnimStartTime, ui::NowDateTime()), AnimationDuration);
  vcl::TScrollBar* bar = Parent->ScrollBarVertical;
  if (e < 1) {
    Parent->SetNoVerticalScrollBarChange(true);
    try {
      // Moves the eased share of the way: from 100 to 500 with e at 0.25 the position is 100 -
      // 0.25 * (100 - 500) = 200. The flag around it is lowered on the exception path too, or
      // later changes of the bar would stay suppressed.
      bar->SetPosition(Trunc(RollFrom - e * (RollFrom - RollTo)));
    } catch (...) {
      Parent->SetNoVerticalScrollBarChange(false);
      throw;
    }
    Parent->SetNoVerticalScrollBarChange(false);
    AnimState = asActive;
  } else {
    // The state is set before the last move, so whatever that move sets off finds the roll
    // finished. This move runs with the suppression flag down, unlike the steps before it.
    AnimState = asFinished;
    bar->SetPosition(RollTo);
  }
}

// ---------------------------------------------------------------------------------------------
// Construction

TTolvex::TTolvex(vcl::TComponent* AOwner) : vcl::TPanel(AOwner) {
  BevelOuter = vcl::TBevelCut::bvLowered;
  DoubleBuffered = true;
  FScrollBarOptions = std::make_unique<TTolvexScrollBarOptions>();
  FBorderFadeOptions = std::make_unique<TTolvexBorderFadeOptions>();
  // First: frames may run while the control is being built.
  FRowsAwayTimer = new vcl::TTimer(this);
  FRowsAwayTimer->SetEnabled(false);
  FRowsAwayTimer->OnTimer = [this](TObject*) {
    // The timer works as a one-shot: it switches itself off first, and ReleaseRowsAway, which is
    // handed the timer, can start it again for rows still waiting.
    FRowsAwayTimer->SetEnabled(false);
    if (FConstructed) ReleaseRowsAway();
  };

  BottomPanel = new vcl::TPanel(this);
  BottomPanel->SetAlign(vcl::TAlign::alBottom);
  BottomPanel->SetParent(this);
  BottomPanel->SetHeight(17);
  BottomPanel->BevelOuter = vcl::TBevelCut::bvNone;

  CornerPanel = new vcl::TPanel(BottomPanel);
  CornerPanel->SetAlign(vcl::TAlign::alRight);
  CornerPanel->SetParent(BottomPanel);
  CornerPanel->SetBounds(0, 0, 17, 17);
  CornerPanel->BevelOuter = vcl::TBevelCut::bvLowered;
  CornerPanel->Color = vcl::clWindow;
  CornerPanel->ParentColor = false;
  CornerPanel->ParentBackground = false;

  ScrollBarVertical = new vcl::TScrollBar(this);
  ScrollBarVertical->ParentDoubleBuffered = false;
  ScrollBarVertical->DoubleBuffered = false;
  ScrollBarVertical->ControlStyle |= vcl::csParentBackground;
  ScrollBarVertical->SetAlign(vcl::TAlign::alRight);
  ScrollBarVertical->SetParent(this);
  ScrollBarVertical->SetKind(vcl::TScrollBarKind::sbVertical);
  ScrollBarVertical->OnChange = [this](TObject* s) { ScrollBarVerticalChange(s); };

  ScrollBarHorizontal = new vcl::TScrollBar(BottomPanel);
  ScrollBarHorizontal->ParentDoubleBuffered = false;
  ScrollBarHorizontal->DoubleBuffered = false;
  ScrollBarHorizontal->ControlStyle |= vcl::csParentBackground;
  ScrollBarHorizontal->SetAlign(vcl::TAlign::alClient);
  ScrollBarHorizontal->SetParent(BottomPanel);
  ScrollBarHorizontal->OnChange = [this](TObject* s) { ScrollBarHorizontalChange(s); };
  ScrollBarHorizontal->SetVisible(true);
  ScrollBarHorizontal->TabStop = false;  // the list is one tab stop: the vertical bar
  // The bar has no width yet stays in place, because it is the control that takes the keyboard
  // focus for the list; its key handlers are connected below.
  ScrollBarVertical->SetWidth(0);
  BottomPanel->SetVisible(true);

  Display = new gr32::TImage32(this);
  Display->Name = u"TolvexDisplay";
  Display->SetParent(this);
  Display->SetAlign(vcl::TAlign::alClient);
  Display->TabIntoChildren = false;
  Display->ScaleMode = gr32::TScaleMode::smScale;
  SetupLayerResampler(Display->Bitmap());
  Display->OnMouseMove = [this](TObject* s, vcl::TShiftState sh, int x, int y) { DisplayMouseMove(s, sh, x, y); };
  Display->OnMouseDown = [this](TObject* s, vcl::TMouseButton b, vcl::TShiftState sh, int x, int y) {
    DisplayMouseDown(s, b, sh, x, y);
  };
  Display->OnMouseUp = [this](TObject* s, vcl::TMouseButton b, vcl::TShiftState sh, int x, int y) {
    DisplayMouseUp(s, b, sh, x, y);
  };
  Display->OnMouseWheel = [this](TObject* s, vcl::TShiftState sh, int d, vcl::TPoint p, bool& h) {
    DisplayMouseWheel(s, sh, d, p, h);
  };
  Display->OnDblClick = [this](TObject* s) { DisplayDblClick(s); };
  Display->OnResize = [this](TObject* s) { DisplayResize(s); };
  Display->OnMouseLeave = [this](TObject* s) { DisplayMouseLeave(s); };
  Display->OnDragDrop = [this](TObject* s, TObject* src, int x, int y) { DisplayDragDrop(s, src, x, y); };
  Display->OnDragOver = [this](TObject* s, TObject* src, int x, int y, vcl::TDragState st, bool& a) {
    DisplayDragOver(s, src, x, y, st, a);
  };
  Display->OnEndDrag = [this](TObject* s, TObject* t, int x, int y) { DisplayEndDrag(s, t, x, y); };
  // Layers take no mouse events of their own, so the pointer reaches the Display handlers set here
  // wherever it stands over a row.
  Display->Layers().MouseEvents = false;
  Display->OnClick = [this](TObject* s) { DisplayClick(s); };
  MouseCapture = false;
  // A wheel event that arrives at the panel itself goes to the same handler as one over the
  // display.
  vcl::TControl::OnMouseWheel = [this](TObject* s, vcl::TShiftState sh, int d, vcl::TPoint p, bool& h) {
    DisplayMouseWheel(s, sh, d, p, h);
  };
  ScrollBarVertical->OnKeyDown = [this](TObject* s, uint16_t& k, vcl::TShiftState sh) { DisplayKeyDown(s, k, sh); };
  ScrollBarVertical->OnKeyPress = [this](TObject* s, char16_t ch) { DisplayKeyPress(s, ch); };

  Scale = 1.0;
  FColumnHeader = std::make_unique<TTolvexColumnHeader>(this);
  FRollView = std::make_unique<TTolvexRollView>(this);
  InQueue = std::make_unique<TTolvexThreadMessageQueue>();

  FItemTotalHeight = FMarginVertical;
  FItemTotalWidth = MarginHorizontal = 0;
  // This call writes to Display, so it has to come after Display has been created.
  SetBackgroundColor(0xFF000000);
  MultiColumnCount = 1;
  FMultiColumn = true;

  FItemSelectionOptions = std::make_unique<TTolvexItemSelectionOptions>();
  FItemHotTrackOptions = std::make_unique<TTolvexItemHotTrackOptions>();
  FDragAndDropOptions = std::make_unique<TTolvexDragAndDropOptions>();
  FAnimationOptions = std::make_unique<TTolvexAnimationOptions>();
  AddDefaultColumns();

  CurrentListingID = 1;
  AllowSelect = AllowMultiSelect = AllowHotTrack = true;
  MarginHorizontal = 10;
  FMarginVertical = 10;

  for (auto* icon : {&IconArrowDown, &IconArrowUp, &IconArrowDownHot, &IconArrowUpHot}) {
    *icon = std::make_unique<gr32::TBitmap32>();
    (*icon)->DrawMode = gr32::TDrawMode::dmBlend;
  }
  LoadIcons();

  HintShowTime = 1000;
  HintHideTime = 10000;
  FHintTimer = new vcl::TTimer(this);
  FHintTimer->SetEnabled(false);
  FHintTimer->SetInterval(uint32_t(HintShowTime));
  FHintTimer->OnTimer = [this](TObject* s) { HintTimerTimer(s); };
  FJumpToItemTimer = new vcl::TTimer(this);
  FJumpToItemTimer->SetEnabled(false);
  FJumpToItemTimer->SetInterval(2000);
  FJumpToItemTimer->OnTimer = [this](TObject* s) { JumpToItemTimerTimer(s); };
  AllowKeySelect = AllowEdit = AllowDelete = true;

  FColumnLeftMargin = std::make_unique<TTolvexColumn>(this);
  FColumnLeftMargin->SetStoredWidth(FMarginVertical);
  FColumnLeftMargin->SetCaption(u"");
  // The margin columns live outside Columns. Their negative indices let TTolvexColumn::Update tell
  // them from a column that has no place in the list.
  FColumnLeftMargin->Index = -1;
  FColumnRightMargin = std::make_unique<TTolvexColumn>(this);
  FColumnRightMargin->SetStoredWidth(Display->Width());
  FColumnRightMargin->SetCaption(u"");
  FColumnRightMargin->Index = -2;

  FScrollTimer = new vcl::TTimer(this);
  FScrollTimer->SetEnabled(false);
  FScrollTimer->SetInterval(15);
  FScrollTimer->OnTimer = [this](TObject* s) { ScrollTimerTimer(s); };
  ItemSpacingX = ItemSpacingY = 8;
  // Set last, since the timer handler above releases rows only when construction is complete.
  FConstructed = true;
}

TTolvex::~TTolvex() {
  // From here on the release timer does nothing, even if it fires while the rows are being torn
  // down.
  FConstructed = false;
  delete FInsertLineHorizontal;
  FInsertLineHorizontal = nullptr;
  delete FInsertLineVertical;
  FInsertLineVertical = nullptr;
  // Rows and columns go while the control's members are still alive: Clear uses the scroll bars,
  // the row sets and the queue, and a column's destructor calls back into ForgetColumn. Resetting
  // InQueue before Clear would be tolerated, as Clear tests it for null.
  Clear(false);
  ClearColumns();
  FColumnLeftMargin.reset();
  FColumnRightMargin.reset();
  ClearImageList();
  InQueue.reset();
  delete FBorderFadeBottom;
  FBorderFadeBottom = nullptr;
  // Events of the built controls must not reach a half-destroyed control.
  Display->OnResize = nullptr;
  Display->OnMouseLeave = nullptr;
  Display->OnMouseMove = nullptr;
  Display->OnMouseDown = nullptr;
  Display->OnMouseUp = nullptr;
  Display->OnMouseWheel = nullptr;
  Display->OnDblClick = nullptr;
  Display->OnClick = nullptr;
  Display->OnDragOver = nullptr;
  Display->OnDragDrop = nullptr;
  Display->OnEndDrag = nullptr;
  Display->OnStartDrag = nullptr;
  ScrollBarVertical->OnChange = nullptr;
  ScrollBarVertical->OnKeyDown = nullptr;
  ScrollBarVertical->OnKeyPress = nullptr;
  ScrollBarHorizontal->OnChange = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Properties

void TTolvex::SetBackgroundColor(TColor32 value) {
  FBackgroundColor = value;
  Display->Color = gr32::WinColor(value);
  Display->Invalidate();
}

void TTolvex::SetMultiColumn(bool value) {
  if (value == FMultiColumn) return;
  FMultiColumn = value;
  // Runs the resize handler although the size is unchanged, so that the new column mode is taken
  // up in the same way as a new width.
  DisplayResize(Display);
}

void TTolvex::SetMarginVertical(int32_t value) {
  FMarginVertical = value;
  FColumnLeftMargin->SetStoredWidth(value);
  if (FColumnHeader->Visible()) {
    // The old header layer is removed and the pointer cleared before drawing, so the margin gets a
    // new layer of the new width. With hidden headers there is nothing to draw and the stored
    // width is enough.
    delete FColumnLeftMargin->Layer;
    FColumnLeftMargin->Layer = nullptr;
    DrawColumnHeader(FColumnLeftMargin.get());
  }
}

bool TTolvex::IsEditing() const {
  return (CaptionEdit && CaptionEdit->Visible()) || (MultiLineEditMemo && MultiLineEditMemo->Visible());
}

// Focus is kept by the vertical bar, and Focused asks the same bar; the two have to name the same
// control.
void TTolvex::SetFocus() { ScrollBarVertical->SetFocus(); }
bool TTolvex::Focused() const { return ScrollBarVertical->Focused(); }

void TTolvex::PaintOver(cairo_t* cr) {
  // The list holding the focus is framed twice in the focus colour, over its rows and header, with a
  // selected row or without one.
  if (!Focused() || Width() < 6 || Height() < 6) return;
  const vcl::TColor c = vcl::clFocusMark;
  // A VCL colour holds red in its lowest byte and blue in its third, hence the shifts. Cairo
  // expects each part between 0 and 1.
  cairo_set_source_rgb(cr, (c & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, ((c >> 16) & 0xFF) / 255.0);
  cairo_set_line_width(cr, 1);
  // Half-pixel insets put the one-pixel lines exactly on pixels 0 and 2, leaving a gap of one
  // pixel between the frames. At the smallest accepted width of 6 the inner frame is 6 - 5 = 1
  // wide.
  for (double inset : {0.5, 2.5}) cairo_rectangle(cr, inset, inset, Width() - 2 * inset, Height() - 2 * inset);
  cairo_stroke(cr);
}

// ---------------------------------------------------------------------------------------------
// Intake

void TTolvex::ParseInQueue() {
  // While adding is paused the objects stay in the queue and are taken by a later call.
  if (InQueue->Count() == 0 || PauseAddingNewItems) return;
  if (ItemParseMode == sipmOne) {
    ParseItem(InQueue->Pop());
  } else {
    // At most what was queued when the call began: producers that keep adding cannot hold the
    // user-interface thread here.
    InQueue->TakeQueued([this](TTolvexItemCustom* item) { ParseItem(item); });
  }
  // Totals and bars are worked out once after the batch, not once per item.
  RecalcTotals();
  AdjustScrollBars();
}

void TTolvex::ParseInQueueAll() { lvshared::ParseWholeQueue(*this, ItemParseMode); }

namespace {

// Where a queued sub-item goes among `count` siblings: -1 (append) or the position it replaces.
int PlaceOf(int index, int count) { return index < 0 || index >= count ? -1 : index; }

// With three siblings, Index 1 replaces the one at position 1, whereas -1 or 3 appends. In both
// cases Index is written back, so it matches the place the sub-item really got.
template <class T>
void Attach(TOwnedList<T>& list, T* sub) {
  const int at = PlaceOf(sub->Index, list.Count());
  if (at < 0) {
    sub->Index = list.Add(sub);
  } else {
    list.Replace(at, sub);
    sub->Index = at;
  }
}

}  // namespace

// Takes ownership of the object: it ends up in the list, under its parent, or deleted. Callers
// must not touch the pointer afterwards unless they know it was accepted.
void TTolvex::ParseItem(TTolvexItemCustom* TolvexItem) {
  if (!TolvexItem) return;
  // An unstamped object joins the current listing. One stamped for another listing is late: with
  // CurrentListingID at 5, an object carrying 4 is freed here.
  if (TolvexItem->ListingID == 0)
    TolvexItem->ListingID = CurrentListingID;
  else if (TolvexItem->ListingID != CurrentListingID) {
    delete TolvexItem;
    return;
  }
  if (auto* item = dynamic_cast<TTolvexItem*>(TolvexItem)) {
    // Until the push below, Index equals Items.size(), which RowHeightChanged reads as a row
    // without a place. The height can thus be set without dropping the layout of the rows already
    // there.
    item->Index = int(Items.size());
    item->Parent = this;
    item->SetupAnimation(false);
    // A height of 0 asks for the default: at Scale 1.5 it becomes 186, while a given height of 40
    // becomes 60.
    item->Height = item->Height == 0 ? Trunc(124 * Scale) : Trunc(item->Height * Scale);
    item->HeightOriginal = item->Height;
    Items.push_back(item);
    item->Index = int(Items.size()) - 1;
    // From here sub-items that name this row as their parent pass ItemParentExists.
    FLiveRows.Insert(item);
    FFrameRows.Add(item);
    item->Selection->Parent = item;
    // The event comes before fonts are scaled and layers drawn, so changes a host makes to the
    // sub-items in it are included in the first drawing.
    if (OnItemAdded) OnItemAdded(this, item);
    if (Scale != 1.0) {
      for (auto* t : item->TextItems) t->Font.Size = Trunc(t->Font.Size * Scale);
      for (auto* t : item->TextMultiLineItems) {
        t->Font.Size = Trunc(t->Font.Size * Scale);
        t->RowIncrement = t->RowIncrement * Scale;
      }
    }
    // A row that may wait gets no layers yet, and the mark makes sub-items arriving later skip
    // their drawing as well.
    if (lvshared::RowLayersCanWait(item, RowNearView(item))) {
      item->LayersAway = true;
    } else {
      AddLayerTexts(item);
      AddLayerTextsMultiLine(item);
      AddLayerPictures(item);
    }
    return;
  }
  auto* sub = dynamic_cast<TTolvexItemData*>(TolvexItem);
  if (!sub || !ItemParentExists(sub) || sub->Parent->AnimState == asDeleting || sub->Parent->AnimState == asDeleted) {
    // Unknown kinds, orphans and sub-items of leaving items are freed.
    delete TolvexItem;
    return;
  }
  TTolvexItem* parent = sub->Parent;
  const rtl::TDateTime now = ui::NowDateTime();
  if (auto* p = dynamic_cast<TTolvexItemPicture*>(sub)) {
    Attach(parent->PictureItems, p);
    // The sub-item counts its animation from its own arrival, not from that of its parent, which
    // may have come to rest long ago.
    p->AnimStart = now;
    if (!parent->LayersAway) AddLayerPicture(parent, p);
  } else if (auto* t = dynamic_cast<TTolvexItemText*>(sub)) {
    Attach(parent->TextItems, t);
    t->Font.Size = Trunc(t->Font.Size * Scale);
    t->AnimStart = now;
    if (!parent->LayersAway) AddLayerText(parent, t);
  } else if (auto* m = dynamic_cast<TTolvexItemTextMultiLine*>(sub)) {
    Attach(parent->TextMultiLineItems, m);
    m->Font.Size = Trunc(m->Font.Size * Scale);
    m->RowIncrement = m->RowIncrement * Scale;
    m->AnimStart = now;
    if (!parent->LayersAway) AddLayerTextMultiLine(parent, m);
  } else {
    delete TolvexItem;
    return;
  }
  // Takes a parent at rest out of asFinished, so the next frame has work to do and shows the new
  // sub-item.
  parent->AnimState = asStarting;
}

// Frees rows still in the queue and keeps the other objects in their order. They are put back
// after the loop, so none is popped twice, but they now stand behind anything producers added
// meanwhile.
void TTolvex::CancelArrivingItems() {
  const int n = InQueue->Count();
  std::vector<TTolvexItemCustom*> keep;
  for (int i = 0; i < n; ++i) {
    TTolvexItemCustom* o = InQueue->Pop();
    if (!o) break;
    if (dynamic_cast<TTolvexItem*>(o))
      delete o;
    else
      keep.push_back(o);
  }
  for (TTolvexItemCustom* o : keep) InQueue->Add(o);
}

// The GUID is compared as well because a new row may have been allocated at the address of a freed
// one. The set is asked first, since reading the GUID of a freed parent is not allowed.
bool TTolvex::ItemParentExists(TTolvexItemData* d) const {
  if (!d || !d->Parent) return false;
  // The parent may have been freed while the sub-item travelled: only a live item is looked at.
  return FLiveRows.Contains(d->Parent) && d->Parent->GUID == d->ParentGUID;
}

void TTolvex::IncrementListingID() {
  // Wraps from the largest identifier to the smallest; 0 marks an unstamped object and is skipped.
  int32_t next = int32_t(uint32_t(CurrentListingID) + 1u);
  // After -1 the sum is 0, so the next identifier is 1. Adding as unsigned keeps the step beyond
  // 2147483647 defined, where signed addition would overflow.
  if (next == 0) next = 1;
  CurrentListingID = next;
}

// ---------------------------------------------------------------------------------------------
// Frames

void TTolvex::BeginUpdate() { FInUpdate = true; }

// FInUpdate is a flag and not a counter: the first EndUpdate resumes the frames, however many
// BeginUpdate calls came before, and runs a forced one.
void TTolvex::EndUpdate() {
  FInUpdate = false;
  UpdateDisplay(true);
}

void TTolvex::UpdateDisplay(bool Force) {
  if (FInUpdate) return;
  // The roll moves first, so the rest of the frame works with the new scroll position.
  FRollView->Update();
  if (FColumnHeader->Visible() && !ColumnHeadersAtRest()) {
    try {
      TDisplayUpdate u(Display);
      for (TTolvexColumn* c : Columns)
        if (!c->Layer) DrawColumnHeader(c);
      ColumnHeadersBringToFront();
      PlaceColumnHeaders();
    } catch (...) {
    }
  }
  if (FBorderFadeOptions->Bottom && !FBorderFadeBottom) DrawBorderFade();
  if (FReDrawNeeded) {
    FReDrawNeeded = false;
    Force = true;
  }
  // Frees the rows that ended in an earlier frame, before this frame steps any. Hot tracking is
  // cleared while those rows still exist. The flag goes down before the event, so a request made
  // by its handler is kept for the next frame.
  if (FItemRepositionNeeded) {
    ClearHotTrack();
    DeleteInvalidItems();
    FItemRepositionNeeded = false;
    if (OnItemsDeleteFinished) OnItemsDeleteFinished(this);
    Force = true;
  }
  // An unforced frame stops here when no row is moving and no unseen fade is running, which keeps
  // an idle list cheap. Unseen fades have to be asked about separately, as they still need the
  // clock.
  if (!Force) {
    bool work = false;
    for (TTolvexItem* item : FFrameRows.Rows())
      if (item->AnimState != asFinished) {
        work = true;
        break;
      }
    if (!work && FFadingUnseen.Empty()) return;
  }
  {
    TDisplayUpdate u(Display);
    // The request is copied and lowered before stepping, so one raised during the step counts for
    // the next frame.
    const bool all = FStepAllRows;
    FStepAllRows = false;
    if (all) FSteppedViewHeight = Display->Height();
    // A selected item near the view gets its selection layer; one leaving far from it fades
    // without layers (it takes its time all the same). An item that leaves, once at rest,
    // keeps its layers a while in FRowsAway (see ReleaseRowsAway); one that comes back before is
    // shown without being drawn again.
    const int64_t now = ui::NowMs();
    const auto atRest = [](TTolvexItem* item) { return item->AnimState == asFinished; };
    FRowsEndedDelete = false;
    lvshared::StepRowsNearView(
        Items, FFrameRows, all, RowsNearView(),
        [this, now, atRest](TTolvexItem* item, bool near) {
          lvshared::StepRowLayers(*this, FRowsAway, item, near, now,
                                  [this](TTolvexItem* i) { UpdateItemLayers(i, true); }, atRest);
        },
        atRest);
    // Runs before the test below, so rows that faded out of sight close their gap together with
    // those that ended in view.
    EndUnseenFades(ui::NowDateTime());
    // Items that ended their delete animation: every other item keeps its place as the start of
    // its move to close the gap (once, however many items ended), and the next frame frees them.
    if (FRowsEndedDelete) {
      FRowsEndedDelete = false;
      StoreCurrentPositionOfItems(true);
      FItemRepositionNeeded = true;
    }
    ReleaseRowsAway();
  }
  PlaceBorderFade();
  // Keeps an expanding row in view; done after the step, when its height for this frame is known.
  if (ExpandingItem) MakeVisible(ExpandingItem->Index);
  RecalcTotals();
  ScrollBarVerticalNormalize();
  AdjustScrollBars();
}

// The items of FFadingUnseen whose delete animation has run its time end it, as their sub-items'
// fades would have in a step; those that came near the view and ended there are only taken out.
void TTolvex::EndUnseenFades(rtl::TDateTime Now) {
  const int32_t duration = FAnimationOptions->DeleteAnimationDuration;
  if (lvshared::EndUnseenFades(
          FFadingUnseen, [](const TTolvexItem* item) { return item->AnimState == asDeleting; },
          [&](const TTolvexItem* item) { return EaseOut(MSecsBetweenTimes(item->AnimStart, Now), duration) >= 1; },
          [](TTolvexItem* item) { item->AnimState = asDeleted; }))
    FRowsEndedDelete = true;
}

// Gives back the sub-item and selection layers of the items that have stayed far from the view
// for the keep time, or that are the oldest beyond what may wait. An item found moving or near the
// view again keeps them: the frames step it (an item at rest far again joins the queue anew).
void TTolvex::ReleaseRowsAway() {
  lvshared::ReleaseRowsAwayFromView(
      Items, FRowsAway, FFrameRows, *FRowsAwayTimer, RowsNearView(), ui::NowMs(),
      [](TTolvexItem* item) { return item->AnimState == asFinished; },
      [](TTolvexItem* item) {
        // The pointer is cleared with the layer, because the Selection object itself stays and a
        // selected row coming near again must be seen to lack one.
        delete item->Selection->Layer;
        item->Selection->Layer = nullptr;
        lvshared::ReleaseRowLayers(item);
      });
}

// ---------------------------------------------------------------------------------------------
// Whole-list operations

void TTolvex::ForgetItem(TTolvexItem* Item) {
  // Takes the row out of the sets and clears the pointers to it. Its place in Items is not touched
  // here: FreeItem, DeleteInvalidItems and Clear take the row out of the list before they delete
  // it.
  FLiveRows.Erase(Item);
  FSelectedRows.Remove(Item);
  FHotRows.Remove(Item);
  FFrameRows.Remove(Item);
  FRowsAway.Remove(Item);
  FFadingUnseen.Remove(Item);
  if (FSelected == Item) FSelected = nullptr;
  if (HotItem == Item) HotItem = nullptr;
  if (FHintItem == Item) FHintItem = nullptr;
  if (ExpandingItem == Item) ExpandingItem = nullptr;
  if (EditItem == Item) {
    EditItem = nullptr;
    EditTolvexItemText = nullptr;
    EditTolvexItemTextMultiLine = nullptr;
  }
  // The edited text can belong to this row even when EditItem names no row, so its parent is
  // checked separately.
  if (EditTolvexItemText && EditTolvexItemText->Parent == Item) EditTolvexItemText = nullptr;
  if (EditTolvexItemTextMultiLine && EditTolvexItemTextMultiLine->Parent == Item) EditTolvexItemTextMultiLine = nullptr;
}

void TTolvex::ForgetSubItem(TTolvexItemData* SubItem) {
  if (EditTolvexItemText == SubItem) EditTolvexItemText = nullptr;
  if (EditTolvexItemTextMultiLine == SubItem) EditTolvexItemTextMultiLine = nullptr;
}

// Leaves the Index of the rows behind the gap too high by one. Delete and DeleteSelected renumber
// afterwards, the latter once for the whole batch. A row not found in the list is deleted all the
// same.
void TTolvex::FreeItem(TTolvexItem* Item) {
  const int i = lvshared::IndexOfRow(Items, Item);
  if (i >= 0) {
    Items.erase(Items.begin() + i);
    FRowLayout.Invalidate(i);
  }
  delete Item;
}

void TTolvex::RowHeightChanged(TTolvexItem* Item) {
  // An item on its way in has no place yet: the count tells when it gets one.
  const int i = Item->Index;
  // With ten rows, an Index of 4 that really names this row invalidates from 4, and an Index of 10
  // leaves the layout alone. An Index that names another row cannot be relied on, so the whole
  // layout is dropped.
  if (i >= 0 && i < int(Items.size()) && Items[size_t(i)] == Item) FRowLayout.Invalidate(i);
  else if (i != int(Items.size())) FRowLayout.Invalidate(0);
}

void TTolvex::RowNeedsFrames(TTolvexItem* Item) {
  // An item with nothing to fade out goes at its next step, far from the view too.
  const bool fades = Item->AnimState == asDeleting && !Item->HasNoSubItems();
  // A row that fades far from the view is recorded as unseen, and EndUnseenFades later ends it by
  // time instead of by steps.
  const bool unseen = lvshared::RowFadesUnseen(Item, fades, [&] { return RowNearView(Item); });
  lvshared::NoteRowNeedsFrames(FFrameRows, FFadingUnseen, Item, unseen, ui::NowMs());
}

const lvshared::TRowLayout<int>& TTolvex::RowLayout() const {
  // The cached layout is brought up to date on request, so several invalidations in a row cost one
  // update at the next reading.
  FRowLayout.Update(Items, int32_t(Items.size()), MultiColumnCount, MultiColumnCompact, ItemSpacingY);
  return FRowLayout;
}

std::pair<int32_t, int32_t> TTolvex::RowsNearView() const {
  const int64_t H = Display->Height();
  // Turns the scroll position into the layout's own coordinates, which start below header and
  // margin: TopPosition 500 with a 20 pixel header and a margin of 10 gives 470. The sum is
  // 64-bit, so it cannot overflow.
  const int64_t top = int64_t(TopPosition) - (FColumnHeader->Visible() ? GetColumnHeaderHeight() : 0) - FMarginVertical;
  return lvshared::RowsNearView(RowLayout(), double(top), double(H));
}

bool TTolvex::RowNearView(const TTolvexItem* Item) const {
  const auto [first, last] = RowsNearView();
  const int i = lvshared::IndexOfRow(Items, Item);
  // The upper bound is exclusive: a range of 10 to 20 holds rows 10 to 19.
  return i >= first && i < last;
}

// With the delete animation the row merely starts to leave and stays in Items until a later frame
// frees it. Without it, the row is gone and the rest are renumbered on return. An index outside
// the list is ignored.
void TTolvex::Delete(int Index) {
  if (Index < 0 || Index >= int(Items.size())) return;
  {
    TDisplayUpdate u(Display);
    TTolvexItem* item = Items[size_t(Index)];
    if (OnItemDelete) OnItemDelete(this, item);
    if (FAnimationOptions->DeleteAnimation) {
      item->SetupDeleteAnimation();
    } else {
      if (item == FSelected) SetSelected(nullptr);
      FreeItem(item);
      ReIndexItems();
      if (OnItemsDeleteFinished) OnItemsDeleteFinished(this);
    }
  }
  // Clear holds the frames while it deletes row by row and runs a single one at the end.
  if (FFramesHeld == 0) UpdateDisplay(true);
}

void TTolvex::DeleteSelected() {
  {
    TDisplayUpdate u(Display);
    // Going backwards, freeing a row shifts none of those still to be visited. The bound is tested
    // again inside because an OnItemDelete handler may have shortened the list.
    for (int i = int(Items.size()) - 1; i >= 0; --i) {
      if (i >= int(Items.size())) continue;
      TTolvexItem* item = Items[size_t(i)];
      if (!item->Selected()) continue;
      if (OnItemDelete) OnItemDelete(this, item);
      if (FAnimationOptions->DeleteAnimation)
        item->SetupDeleteAnimation();
      else
        FreeItem(item);
    }
    SetSelected(nullptr);
    if (!FAnimationOptions->DeleteAnimation) {
      ReIndexItems();
      if (OnItemsDeleteFinished) OnItemsDeleteFinished(this);
    }
  }
  if (FFramesHeld == 0) UpdateDisplay(true);
}

// The items that ended their delete animation leave the list in one pass and are then freed from
// the last to the first: many items cost one pass, not a shift of the items after each.
void TTolvex::DeleteInvalidItems() {
  const auto ended = [](const TTolvexItem* item) { return item->AnimState == asDeleted; };
  std::vector<TTolvexItem*> gone;
  if (const auto count = std::count_if(Items.begin(), Items.end(), ended); count > 0) {
    gone.reserve(size_t(count));  // the only step that may fail, before anything has moved
    std::copy_if(Items.begin(), Items.end(), std::back_inserter(gone), ended);
    std::erase_if(Items, ended);
  }
  // Has to come before the loop below, since it reads the state of a row that may be about to be
  // freed.
  if (FSelected && ended(FSelected)) FSelected = nullptr;
  for (size_t k = gone.size(); k-- > 0;) {
    delete gone[k];
    lvshared::MergeFreedBlocksNow(k);
  }
  ReIndexItems();
}

void TTolvex::PrefetchRowsAhead(int32_t I, int Step) const {
  lvshared::PrefetchRowsAhead(I, int64_t(Items.size()), Step, [this](int64_t k) { return Items[size_t(k)]; });
}

void TTolvex::ReIndexItems() {
  // Restores the rule that Items[i]->Index equals i, which the neighbour searches and
  // RowHeightChanged depend on.
  for (size_t i = 0; i < Items.size(); ++i) Items[i]->Index = int(i);
  FRowLayout.Invalidate(0);  // whoever renumbers has moved items
}

void TTolvex::Clear(bool Animate) {
  // The edit is dropped before its rows go: hiding a focused editor must not apply to freed rows.
  CancelEdit();
  // A running roll would otherwise go on moving the bar towards a place among rows that are
  // leaving.
  FRollView->AnimState = asFinished;
  const bool oneByOne = lvshared::ClearGoesRowByRow(*this, Animate);
  if (oneByOne) {
    // Walk by identity: without delete animations each Delete removes its item at once. One display
    // frame after the walk, not one per item: each frame steps every item on its way out.
    const std::vector<TTolvexItem*> all = Items;
    // The hold is a counter and is lowered on the exception path too; left raised, it would keep
    // Delete from ever running its frame.
    ++FFramesHeld;
    try {
      for (TTolvexItem* item : all) {
        if (!FLiveRows.Contains(item)) continue;  // freed meanwhile (by a host's event)
        // The position is looked up anew because earlier deletions may have shifted the row since
        // the copy was made.
        const int i = lvshared::IndexOfRow(Items, item);
        if (i >= 0) Delete(i);
      }
    } catch (...) {
      --FFramesHeld;
      throw;
    }
    --FFramesHeld;
    UpdateDisplay(true);
  } else {
    // Every item goes: forgetting them one by one in the set of live items would only cost time.
    FLiveRows.Clear();
    FFadingUnseen.Clear();
    // All leave the list first, then go first to last (items added meanwhile go the same way).
    while (!Items.empty()) {
      std::vector<TTolvexItem*> taken;
      // Items is already empty while the rows are destroyed, so code reached from a destructor
      // does not find half-deleted rows there. The outer loop catches rows added in the meantime.
      taken.swap(Items);
      for (size_t i = 0; i < taken.size(); ++i) {
        lvshared::PrefetchRowsAhead(int64_t(i), int64_t(taken.size()), 1, [&](int64_t k) { return taken[size_t(k)]; });
        delete taken[i];
        lvshared::MergeFreedBlocksNow(i);
      }
      // The list keeps its room, as it did before it was cleared.
      taken.clear();
      if (Items.empty()) Items.swap(taken);
    }
    // The view returns to the top only on this path, where the rows are gone; in the row-by-row
    // walk they may still be fading in place.
    TopPosition = LeftPosition = 0;
    FNoVerticalScrollBarChange = true;
    ScrollBarVertical->SetPosition(0);
    ScrollBarHorizontal->SetPosition(0);
    FNoVerticalScrollBarChange = false;
  }
  FSelected = nullptr;
  HotItem = nullptr;
  ExpandingItem = nullptr;
  // Objects not yet taken in are dropped as well, on both paths.
  if (InQueue) InQueue->Clear();
  if (Animate && !oneByOne) UpdateDisplay(true);
}

void TTolvex::ClearImageList() {
  for (gr32::TBitmap32* b : ImageList) delete b;
  ImageList.clear();
}

// If the hot header goes, the column resize ends with it, because the resize would have no column
// left to change.
void TTolvex::ForgetColumn(TTolvexColumn* Column) {
  if (FHotColumnHeader != Column) return;
  FHotColumnHeader = nullptr;
  ResizingColumns = false;
}

void TTolvex::ClearColumns() {
  for (TTolvexColumn* c : Columns) delete c;
  Columns.clear();
}

void TTolvex::ReDrawItem(int Index, bool Animate) {
  if (Index < 0 || Index >= int(Items.size())) return;
  TTolvexItem* item = Items[size_t(Index)];
  // The old layers go first and new ones are drawn for the three kinds of sub-item; the row keeps
  // its place and its sub-items.
  item->ClearGraphics();
  if (Animate) item->SetupAnimation(true);
  AddLayerTexts(item);
  AddLayerTextsMultiLine(item);
  AddLayerPictures(item);
}

void TTolvex::SetItemRepositionNeeded() {
  ClearHotTrack();
  // The work is left to the next frame, which frees the rows marked asDeleted and raises
  // OnItemsDeleteFinished.
  FItemRepositionNeeded = true;
}

void TTolvex::SetSelected(TTolvexItem* value) {
  // A raised NoClearSelection lets the new row join the selection instead of replacing it. It also
  // ends the recursion with ClearSelection, which calls back here with null.
  if (NoClearSelection <= 0) ClearSelection();
  FSelected = nullptr;
  // Only an item of this list can be the selected one.
  if (!value || value->Parent != this || lvshared::IndexOfRow(Items, value) < 0) return;
  value->SetSelected(true);
  FSelected = value;
}

void TTolvex::ClearSelection() {
  {
    TDisplayUpdate u(Display);
    ++NoClearSelection;
    try {
      // Rows are deselected through the set of selected rows, so the cost follows the size of the
      // selection.
      lvshared::TakeEachInListOrder(Items, FSelectedRows, [](TTolvexItem* item) { item->SetSelected(false); });
      SetSelected(nullptr);
    } catch (...) {
      --NoClearSelection;
      throw;
    }
    --NoClearSelection;
  }
  UpdateDisplay(true);
}

void TTolvex::SelectAll() {
  if (Items.empty()) return;
  TDisplayUpdate u(Display);
  // Selecting the last row first clears the old selection and makes that row FSelected. The
  // counter is raised after this, so the rows that follow are added to it.
  SetSelected(Items.back());
  ++NoClearSelection;
  for (size_t i = 0; i < Items.size(); ++i) {
    PrefetchRowsAhead(int32_t(i), 1);
    Items[i]->SetSelected(true);
  }
  --NoClearSelection;
}

int TTolvex::SelCount() const {
  // Counts within the set of selected rows and asks each one again, so an entry whose row is no
  // longer selected is not counted.
  return lvshared::CountRows(FSelectedRows, [](const TTolvexItem* item) { return item->Selected(); });
}

TTolvexItem* TTolvex::GetFirstSelectedItem() const {
  for (TTolvexItem* item : Items)
    if (item->Selected()) return item;
  return nullptr;
}

TTolvexItem* TTolvex::GetLastSelectedItem() const {
  for (auto it = Items.rbegin(); it != Items.rend(); ++it)
    if ((*it)->Selected()) return *it;
  return nullptr;
}

// Searches from the row's Index onwards, which must be current. With fewer than two rows selected
// there can be no other one, so the walk is skipped.
TTolvexItem* TTolvex::GetNextSelectedItem(TTolvexItem* FromItem) const {
  if (!FromItem || SelCount() < 2) return nullptr;
  for (int i = FromItem->Index + 1; i < int(Items.size()); ++i)
    if (i >= 0 && Items[size_t(i)]->Selected()) return Items[size_t(i)];
  return nullptr;
}

TTolvexItem* TTolvex::GetPreviousSelectedItem(TTolvexItem* FromItem) const {
  if (!FromItem || SelCount() < 2) return nullptr;
  // The start is capped at the last row: an Index of 12 in a list of five begins at 4 and not
  // outside the list.
  for (int i = std::min(FromItem->Index - 1, int(Items.size()) - 1); i >= 0; --i)
    if (Items[size_t(i)]->Selected()) return Items[size_t(i)];
  return nullptr;
}

void TTolvex::ClearHotTrack() {
  lvshared::TakeEachInListOrder(Items, FHotRows, [](TTolvexItem* item) { item->RemoveHot(); });
  HotItem = nullptr;
}

}  // namespace vcl_tolvex
