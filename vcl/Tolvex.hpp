// TTolvex, the VCL list view: a panel with a Graphics32 display on which every sub-item of every
// item is a bitmap layer, animated as it arrives, moves, expands or leaves. Producers on any thread
// add items to InQueue; a timer of the user-interface thread calls ParseInQueue and
// UpdateDisplay(false).
//
// This unit holds the control, its option classes, intake, the display frame, the whole-list
// operations, the column and item geometry, the scroll bars, smooth scrolling and the starts of
// moves and expansions. Drawing of layers (beyond the basic layers drawn here), pointer and key
// input, editing, sorting and drag and drop are declared as virtual slots below.
#pragma once

#include <climits>
#include <functional>
#include <memory>
#include <vector>

#include "platform/gr32/GR32_Image.hpp"
#include "platform/vcl/Vcl.Controls.hpp"
#include "lvshared/TolvexPointerSet.hpp"
#include "lvshared/TolvexRowLayout.hpp"
#include "lvshared/TolvexRowSet.hpp"
#include "vcl/TolvexObjects.hpp"
#include "vcl/TolvexThreadMessageQueue.hpp"

namespace vcl_tolvex {

using gr32::TColor32;

class TTolvex;

// Begin/end update of the display that ends also on an exception.
struct TDisplayUpdate {
  explicit TDisplayUpdate(gr32::TImage32* d) : D(d) { D->BeginUpdate(); }
  ~TDisplayUpdate() {
    D->EndUpdate();
    D->Invalidate();
  }
  TDisplayUpdate(const TDisplayUpdate&) = delete;
  TDisplayUpdate& operator=(const TDisplayUpdate&) = delete;
  gr32::TImage32* D;
};

class TTolvexItemSelectionOptions {
public:
  TTolvexItemSelectionOptions() { SetDefaultBlackColorTheme(); }
  TColor32 FrameColor = 0, TopColor = 0, BottomColor = 0;
  uint8_t Alpha = 192;
  void SetDefaultBlackColorTheme();
  void SetDefaultWhiteColorTheme();
};

class TTolvexItemHotTrackOptions {
public:
  TTolvexItemHotTrackOptions() { SetDefaultBlackColorTheme(); }
  TColor32 FrameColor = 0, TopColor = 0, BottomColor = 0;
  uint8_t Alpha = 96;
  void SetDefaultBlackColorTheme();
  void SetDefaultWhiteColorTheme();
};

class TTolvexColumnHeader {
public:
  explicit TTolvexColumnHeader(TTolvex* Parent) : FParent(Parent) {}
  bool AllowReOrder = true, AllowReSize = true;
  bool Visible() const { return FVisible; }
  void SetVisible(bool value);
  TColor32 TopColor = 0xFFFDFDFD, BottomColor = 0xFFBBBBBB;
  TColor32 BrightColor = 0xFFFFFFFF, DarkColor = 0xFFAAAAAA;
  vcl::TFont Font;
  bool Rounded = false, RealTimeReDraw = false;
  // After a colour, font or Rounded change: the header layers are drawn again.
  void Update();
  // The writers draw the header again when the value changes (the font: always).
  void SetTopColor(TColor32 value);
  void SetBottomColor(TColor32 value);
  void SetBrightColor(TColor32 value);
  void SetDarkColor(TColor32 value);
  void SetRounded(bool value);
  void SetFont(const vcl::TFont& value);

private:
  TTolvex* FParent;
  bool FVisible = false;
};

class TTolvexDragAndDropOptions {
public:
  bool AllowDrag = false, AllowDrop = false;
  bool ShowDragItem = true, AllowDropOnItem = true, AllowDropBetweenItem = true;
  int32_t DropBetweenItemTreshold = 16;
  TColor32 InsertLineColor = 0xFFFF2222;
  bool CustomProcessing = false;
  bool DragIcon32bit = true;
  int32_t DragItemTreshold = 5;
};

class TTolvexScrollBarOptions {
public:
  bool HorizontalVisible = true, VerticalVisible = true;
};

class TTolvexBorderFadeOptions {
public:
  bool Bottom = false;
  TColor32 BottomColor = 0xFF000000;
  int32_t BottomSize = 12;
};

class TTolvexAnimationOptions {
public:
  bool DeleteAnimation = true;
  TTolvexAnimation DeleteAnimationType = aFade;
  int32_t DeleteAnimationDuration = 800;
  int32_t ExpandCollapseTime = 400;
  bool MultiColumnReOrderAnimation = true;
};

// Smooth scrolling of the vertical position.
class TTolvexRollView {
public:
  explicit TTolvexRollView(TTolvex* AParent) : Parent(AParent) {}
  int32_t AnimationDuration = 800;
  bool Animate = true;
  TTolvex* Parent;
  int32_t RollFrom = 0, RollTo = 0;
  rtl::TDateTime AnimStartTime = 0;
  TTolvexAnimState AnimState = asFinished;
  void RollViewTo(int Position);
  // One frame of the roll.
  void Update();
};

class TTolvexColumn {
public:
  explicit TTolvexColumn(TTolvex* Parent);
  ~TTolvexColumn();
  TTolvexColumn(const TTolvexColumn&) = delete;
  TTolvexColumn& operator=(const TTolvexColumn&) = delete;

  gr32::TBitmapLayer* Layer = nullptr;  // the header bitmap, owned
  int32_t Index = INT32_MIN;
  int32_t OriginalLocationX = 0, RePositionToX = 0;
  bool RePositionNeeded = false;
  rtl::TDateTime RePositionStartTime = 0;

  String Caption() const { return FCaption; }
  void SetCaption(const String& value);
  // Scaled by the control's Scale.
  int Width() const;
  int MinWidth() const;
  int MaxWidth() const;
  void SetWidth(int value);
  void SetMinWidth(int value);
  void SetMaxWidth(int value);
  void Update(bool ReDrawItems);
  // Stored (unscaled) values, for the control's own bookkeeping.
  void SetStoredWidth(int value) { FWidth = value; }
  void SetStoredMinWidth(int value) { FMinWidth = value; }

private:
  String FCaption = u"Data";
  int32_t FWidth = 250, FMinWidth = 32, FMaxWidth = 0;
  TTolvex* FParent;
};

using TTolvexItemSelectEvent = std::function<void(TObject* Sender, TTolvexItem* Item, bool Selected)>;
using TTolvexItemEvent = std::function<void(TObject* Sender, TTolvexItem* Item)>;
using TTolvexItemHotEvent = std::function<void(TObject* Sender, TTolvexItem* Item, bool Hot)>;
using TTolvexItemHintEvent = std::function<void(TObject* Sender, TTolvexItem* Item, bool Show)>;
using TTolvexTextLayerDrawEvent =
    std::function<void(TObject* Sender, TTolvexItem* Item, TTolvexItemText* TextItem, gr32::TBitmap32& Bitmap)>;
using TTolvexMultiLineTextLayerDrawEvent = std::function<void(TObject* Sender, TTolvexItem* Item,
                                                              TTolvexItemTextMultiLine* TextItem, gr32::TBitmap32& Bitmap)>;
using TTolvexPictureLayerDrawEvent =
    std::function<void(TObject* Sender, TTolvexItem* Item, TTolvexItemPicture* PictureItem, gr32::TBitmap32& Bitmap)>;
using TTolvexItemCompareEvent = std::function<int(TObject* Sender, TTolvexItem* Item1, TTolvexItem* Item2)>;
using TTolvexItemEditEvent = std::function<void(TObject* Sender, TTolvexItem* Item, TTolvexItemText* TextItem,
                                                const String& PreviousText, const String& NewText, bool& Allow)>;
using TTolvexItemEditMultiLineEvent =
    std::function<void(TObject* Sender, TTolvexItem* Item, TTolvexItemTextMultiLine* TextItem, const String& PreviousText,
                       const String& NewText, bool& Allow)>;
using TTolvexItemEditChangeEvent =
    std::function<void(TObject* Sender, TTolvexItem* Item, TTolvexItemText* TextItem, vcl::TEdit* Edit)>;
using TTolvexItemEditMultiLineChangeEvent =
    std::function<void(TObject* Sender, TTolvexItem* Item, TTolvexItemTextMultiLine* TextItem, vcl::TMemo* Memo)>;
using TTolvexItemAnimationEvent =
    std::function<void(TObject* Sender, TTolvexItemData* TolvexItemData, rtl::TDateTime CurrentTime, bool Reverse)>;
using TTolvexItemsDeleteFinishedEvent = std::function<void(TObject* Sender)>;
using TTolvexColumnClickEvent = std::function<void(TObject* Sender, TTolvexColumn* Column)>;
using TTolvexColumnResizeEvent = std::function<void(TObject* Sender, TTolvexColumn* Column, int NewWidth, bool& Allow)>;
using TTolvexColumnHeaderAfterDrawEvent =
    std::function<void(TObject* Sender, TTolvexColumn* Column, bool Down, gr32::TBitmap32& Canvas)>;

class TTolvex : public vcl::TPanel {
public:
  explicit TTolvex(vcl::TComponent* AOwner);
  ~TTolvex() override;

  // ---- controls and public state
  vcl::TPanel* BottomPanel = nullptr;
  vcl::TScrollBar* ScrollBarVertical = nullptr;
  vcl::TScrollBar* ScrollBarHorizontal = nullptr;
  vcl::TPanel* CornerPanel = nullptr;
  gr32::TImage32* Display = nullptr;
  std::unique_ptr<TTolvexThreadMessageQueue> InQueue;
  std::vector<TTolvexItem*> Items;  // owned by the control
  std::vector<TTolvexColumn*> Columns;  // owned
  int32_t MultiColumnCount = 1;
  int32_t CurrentListingID = 0;
  std::vector<gr32::TBitmap32*> ImageList;  // owned
  std::unique_ptr<gr32::TBitmap32> IconArrowDown, IconArrowUp, IconArrowDownHot, IconArrowUpHot;
  int32_t NoClearSelection = 0;
  int32_t TopPosition = 0, LeftPosition = 0;
  TTolvexItem* EditItem = nullptr;
  vcl::TEdit* CaptionEdit = nullptr;
  vcl::TMemo* MultiLineEditMemo = nullptr;
  bool Draging = false, ResizingColumns = false, ReOrderingColumns = false;
  double Scale = 1.0;
  bool PauseAddingNewItems = false;
  TTolvexItemText* EditTolvexItemText = nullptr;
  TTolvexItemTextMultiLine* EditTolvexItemTextMultiLine = nullptr;
  TTolvexItem* HotItem = nullptr;
  TTolvexItem* ExpandingItem = nullptr;

  // ---- published properties
  TColor32 BackgroundColor() const { return FBackgroundColor; }
  void SetBackgroundColor(TColor32 value);
  bool MultiColumn() const { return FMultiColumn; }
  void SetMultiColumn(bool value);
  TTolvexItemSelectionOptions& ItemSelectionOptions() { return *FItemSelectionOptions; }
  TTolvexItemHotTrackOptions& ItemHotTrackOptions() { return *FItemHotTrackOptions; }
  TTolvexItemParseMode ItemParseMode = sipmOne;
  bool AllowSelect = true, AllowMultiSelect = true, AllowHotTrack = true;
  int32_t MarginHorizontal = 10;
  int32_t MarginVertical() const { return FMarginVertical; }
  void SetMarginVertical(int32_t value);
  int32_t HintShowTime = 1000, HintHideTime = 10000;
  bool AllowKeySelect = true, AllowEdit = true, AllowDelete = true;
  TTolvexColumnHeader& ColumnHeader() { return *FColumnHeader; }
  TTolvexDragAndDropOptions& DragAndDropOptions() { return *FDragAndDropOptions; }
  TTolvexScrollBarOptions& ScrollBarOptions() { return *FScrollBarOptions; }
  TTolvexBorderFadeOptions& BorderFadeOptions() { return *FBorderFadeOptions; }
  TTolvexRollView& RollView() { return *FRollView; }
  bool MultiColumnCompact = false;
  int32_t ItemSpacingX = 8, ItemSpacingY = 8;
  TTolvexAnimationOptions& AnimationOptions() { return *FAnimationOptions; }
  TTolvexColumn& ColumnLeftMargin() { return *FColumnLeftMargin; }
  TTolvexColumn& ColumnRightMargin() { return *FColumnRightMargin; }

  bool IsEditing() const;
  TTolvexItem* Selected() const { return FSelected; }
  void SetSelected(TTolvexItem* value);
  bool ItemRepositionNeeded() const { return FItemRepositionNeeded; }
  bool ReDrawNeeded() const { return FReDrawNeeded; }
  bool ScrollBarHorizontalVisible() const { return BottomPanel->Height() > 0; }
  bool ScrollBarVerticalVisible() const { return ScrollBarVertical->Width() > 0; }
  int32_t ItemTotalHeight() const { return FItemTotalHeight; }
  int32_t ItemTotalWidth() const { return FItemTotalWidth; }
  bool InUpdate() const { return FInUpdate; }
  bool SettingColumnHeaders() const { return FSettingColumnHeaders; }
  TTolvexItem* HintItem() const { return FHintItem; }
  gr32::TBitmapLayer* BorderFadeBottomLayer() const { return FBorderFadeBottom; }

  // ---- events
  TTolvexItemSelectEvent OnItemSelect;
  // OnDblClick, OnMouseMove and OnMouseDown (display coordinates) and OnKeyDown (the vertical
  // scroll bar's keys) are the inherited events; the list view fires them from its display.
  vcl::TNotifyEvent OnClick;
  TTolvexTextLayerDrawEvent OnLayerTextDrawBefore, OnLayerTextDrawAfter;
  TTolvexMultiLineTextLayerDrawEvent OnLayerTextMultiLineDrawBefore, OnLayerTextMultiLineDrawAfter;
  TTolvexPictureLayerDrawEvent OnLayerPictureDraw;
  TTolvexItemCompareEvent OnItemCompare;
  TTolvexItemHotEvent OnItemHot;
  TTolvexItemHintEvent OnItemHint;
  TTolvexItemEvent OnItemFree;
  TTolvexItemEditEvent OnItemEdit;
  TTolvexItemEditMultiLineEvent OnItemEditMultiLine;
  TTolvexItemEditChangeEvent OnItemEditChange;
  TTolvexItemEditMultiLineChangeEvent OnItemEditMultiLineChange;
  TTolvexItemAnimationEvent OnItemAnimation;
  TTolvexItemEvent OnItemDelete;
  TTolvexItemsDeleteFinishedEvent OnItemsDeleteFinished;
  TTolvexColumnClickEvent OnColumnClick;
  TTolvexColumnResizeEvent OnColumnResize, OnColumnResizeInternal;
  TTolvexItemEvent OnItemAdded;
  TTolvexColumnHeaderAfterDrawEvent OnColumnHeaderAfterDraw;

  // ---- focus: the vertical scroll bar takes the keyboard
  void SetFocus() override;
  bool Focused() const override;
  // The frame that shows the list holds the focus.
  void PaintOver(cairo_t* cr) override;

  // ---- intake and frames
  void ParseInQueue();
  void ParseInQueueAll();
  void ParseItem(TTolvexItemCustom* TolvexItem);
  void CancelArrivingItems();
  void UpdateDisplay(bool Force);
  void BeginUpdate();
  void EndUpdate();

  // ---- whole-list operations
  void Clear(bool Animate);
  void Delete(int Index);
  virtual void DeleteSelected();
  void DeleteInvalidItems();
  void ReIndexItems();
  // Asks for the memory of the rows a loop at row I moving by Step reaches next (it lies scattered
  // over the heap: see lvshared/TolvexPrefetch.hpp).
  void PrefetchRowsAhead(int32_t I, int Step) const;
  void ClearImageList();
  void ClearColumns();
  void ReDrawItem(int Index, bool Animate);
  void SetItemRepositionNeeded();
  void ClearSelection();
  void SelectAll();
  int SelCount() const;
  TTolvexItem* GetFirstSelectedItem() const;
  TTolvexItem* GetLastSelectedItem() const;
  TTolvexItem* GetNextSelectedItem(TTolvexItem* FromItem) const;
  TTolvexItem* GetPreviousSelectedItem(TTolvexItem* FromItem) const;
  void ClearHotTrack();
  bool ItemParentExists(TTolvexItemData* TolvexItemData) const;
  void IncrementListingID();
  // Called by an item's destructor: every reference to it is dropped.
  void ForgetItem(TTolvexItem* Item);
  // Called by an item of this control whose height changed.
  void RowHeightChanged(TTolvexItem* Item);
  // Called by an item of this control that left its rest: the frames step it until it is back.
  void RowNeedsFrames(TTolvexItem* Item);
  // Called by a sub-item's destructor.
  void ForgetSubItem(TTolvexItemData* SubItem);

  // ---- layout and scrolling
  void AddDefaultColumns();
  int GetItemWidth() const;
  int GetColumnLeftSize(int ColumnIndex) const;
  int GetColumnItemX(int ColumnIndex) const;
  int GetColumnWidth(int ColumnIndex) const;
  int GetColumnHeaderHeight() const;
  int64_t GetHeightAboveForMultiColumn(int Index) const;
  int64_t GetLastRowHeight() const;
  int GetVerticalOffset() const;
  int GetColumnHeaderPositionX(const TTolvexColumn* Column) const;
  int MultiColumnIndexAtPos(int X) const;
  // The tile offset of an item's tile column, and the spacing term it adds.
  int TileOffset(int MultiColumnIndex) const;
  int TileSpacing(int MultiColumnIndex) const;
  TTolvexItem* ItemAtPos(int X, int Y) const;
  void MakeVisible(int Index);
  // Whether row Index lies wholly in the view, so that MakeVisible leaves the view where it is.
  bool ItemWhollyInView(int Index) const;
  void RefreshColumnLayout();
  void UpdateItemsColumn(TTolvexColumn* Column);
  void RecalcTotals();
  void AdjustScrollBars();
  void ScrollBarVerticalNormalize();
  void ScrollBarVerticalChange(TObject* Sender);
  void ScrollBarHorizontalChange(TObject* Sender);
  bool NoVerticalScrollBarChange() const { return FNoVerticalScrollBarChange; }
  void SetNoVerticalScrollBarChange(bool value) { FNoVerticalScrollBarChange = value; }

  // ---- moves, expansion and the frame step
  void StoreCurrentPositionOfItems(bool SetRePosition);
  void RePositionItems();
  void ReSetItemsAnimStates();
  void Exchange(int Index1, int Index2);
  void MoveSelectedUp();
  void MoveSelectedDown();
  void ExpandMultiLineText(TTolvexItemTextMultiLine* TextItemMultiLine);
  void CollapseMultiLineText(TTolvexItemTextMultiLine* TextItemMultiLine);
  void UpdateItemLayers(TTolvexItem* Item, bool Force);

  // ---- drawing into layers. The basic layers drawn here (texts on one line, multi-line texts,
  // pictures, the selection and hot-track frames) serve the frame step; the full drawing replaces
  // these slots.
  virtual void AddLayerTexts(TTolvexItem* Item);
  virtual void AddLayerText(TTolvexItem* Item, TTolvexItemText* TextItem);
  virtual void AddLayerTextsMultiLine(TTolvexItem* Item);
  virtual void AddLayerTextMultiLine(TTolvexItem* Item, TTolvexItemTextMultiLine* TextItemMultiLine);
  virtual void AddLayerPictures(TTolvexItem* Item);
  virtual void AddLayerPicture(TTolvexItem* Item, TTolvexItemPicture* PictureItem);
  virtual void AddLayerSelected(TTolvexItem* Item);
  virtual void AddLayerHotTrack(TTolvexItem* Item);
  virtual void PlaceShowHideLayer(TTolvexItemTextMultiLine* TextItemMultiLine, bool Reverse);
  virtual void PlaceSelectionLayer(TTolvexItem* Item);
  virtual void PlaceHotTrackLayer(TTolvexItem* Item);
  virtual void DrawColumnHeaders();
  virtual void DrawColumnHeader(TTolvexColumn* Column);
  virtual void PlaceColumnHeaders();
  virtual void DeleteColumnHeaderGraphics();
  virtual void ColumnHeadersBringToFront();
  virtual void DrawBorderFade();
  virtual void PlaceBorderFade();
  virtual bool DrawItem(int Index, gr32::TBitmap32& Bitmap);
  virtual void LoadIcons();
  // A new layer of the display with the settings every item layer has.
  gr32::TBitmapLayer* NewLayer();

  // ---- input, editing, sorting, drag and drop (virtual slots; the defaults do the least)
  virtual void DisplayMouseMove(TObject* Sender, vcl::TShiftState Shift, int X, int Y);
  virtual void DisplayMouseDown(TObject* Sender, vcl::TMouseButton Button, vcl::TShiftState Shift, int X, int Y);
  virtual void DisplayMouseUp(TObject* Sender, vcl::TMouseButton Button, vcl::TShiftState Shift, int X, int Y);
  virtual void DisplayMouseWheel(TObject* Sender, vcl::TShiftState Shift, int WheelDelta, vcl::TPoint MousePos, bool& Handled);
  virtual void DisplayResize(TObject* Sender);
  virtual void DisplayDblClick(TObject* Sender);
  virtual void DisplayKeyDown(TObject* Sender, uint16_t& Key, vcl::TShiftState Shift);
  virtual void CaptionEditKeyDown(TObject* Sender, uint16_t& Key, vcl::TShiftState Shift);
  virtual void MultiLineEditMemoKeyDown(TObject* Sender, uint16_t& Key, vcl::TShiftState Shift);
  virtual void MultiLineEditMemoExit(TObject* Sender);
  virtual void CaptionEditExit(TObject* Sender);
  virtual void CaptionEditChange(TObject* Sender);
  virtual void MultiLineEditMemoChange(TObject* Sender);
  virtual void DisplayMouseLeave(TObject* Sender);
  virtual void HintTimerTimer(TObject* Sender);
  virtual void JumpToItemTimerTimer(TObject* Sender);
  virtual void DisplayClick(TObject* Sender);
  virtual void ApplyEdit();
  virtual void ApplyEditMemo();
  virtual void DoRename(TTolvexItem* Item, int X, int Y);
  virtual void DisplayDragOver(TObject* Sender, TObject* Source, int X, int Y, vcl::TDragState State, bool& Accept);
  virtual void DisplayDragDrop(TObject* Sender, TObject* Source, int X, int Y);
  virtual void DisplayEndDrag(TObject* Sender, TObject* Target, int X, int Y);
  virtual void ScrollTimerTimer(TObject* Sender);
  virtual void HideEdits();
  virtual void HintHide();
  // Typed characters reaching the focused vertical scroll bar: type-to-find.
  virtual void DisplayKeyPress(TObject* Sender, char16_t Ch);

  // ---- selection, cursor and type-to-find
  void UpdateSelection(vcl::TShiftState Shift, int X, int Y);
  void UpdateHotTrack(vcl::TShiftState Shift, int X, int Y);
  // The hot or plain arrow of each multi-line marker of the item under the point.
  void UpdateHotShowHide(int X, int Y);
  // Expands or collapses the multi-line text whose marker is under the point.
  void ToggleMultiLineTextAt(int X, int Y);
  // With AllowEdit, edits the item under the point through DoRename.
  void EditItemAtPos(int X, int Y);
  void UpdateHint(vcl::TShiftState Shift, int X, int Y);
  void MoveCursorLeft();
  void MoveCursorRight();
  void MoveCursorUp();
  void MoveCursorDown();
  // The row under T: the next one of its tile column, or in compact stacks the one just under it;
  // null when there is none (Down and Page Down move to it).
  TTolvexItem* ItemBelow(TTolvexItem* T) const;
  // The row at the point or, when the point lies in the spacing below a row, that row (Page Up
  // and Page Down probe with it).
  TTolvexItem* ItemAtOrAbove(int X, int Y) const;
  // Appends the character with code Key to the search text and finds the next match.
  void JumpToItemByKey(uint16_t Key);
  void FindNextKeyItem(const String& SearchText);
  String JumpToItemString() const { return FJumpToItemString; }

  // ---- column header interaction
  TTolvexColumn* ColumnHeaderAtPos(int X, bool& OnEdge, bool& Inside) const;
  void ColumnHeaderMouseMove(int X, int Y);
  TTolvexColumn* HotColumnHeader() const { return FHotColumnHeader; }
  // Called by a column's destructor: a freed column is no longer hot.
  void ForgetColumn(TTolvexColumn* Column);

  // ---- drag and drop
  // The insert position under (X, Y) near an item's edge (-1: none) and the kind of line it takes.
  int GetIfPositionIsBefore(int X, int Y, TTolvexItemInsertMode& ItemInsertMode) const;
  void DisplayInsertBefore(int InsertIndex, TTolvexItemInsertMode ItemInsertMode);
  void HideInsertLines();
  virtual void DisplayStartDrag(TObject* Sender, vcl::TDragObject*& DragObject);
  // Moves the selected items, in their order, before the first unselected item at or after Index.
  void MoveSelectedBefore(int Index);
  gr32::TBitmapLayer* InsertLineHorizontal() const { return FInsertLineHorizontal; }
  gr32::TBitmapLayer* InsertLineVertical() const { return FInsertLineVertical; }
  vcl::TDragObject* DragObject() const { return FDragObject.get(); }
  TTolvexScrollAction ScrollAction() const { return FScrollAction; }

  // ---- editing and sorting
  void Edit(int Index, int X, int Y);
  // The editors, made on first use: owned by the control, hidden, their keys bound.
  void CreateCaptionEdit();
  void CreateMultiLineEditMemo();
  void CancelEdit();
  void ApplyEdits();
  void HideEdit();
  void HideEditMemo();
  void Sort(bool Animate);

protected:
  bool FReDrawNeeded = false;
  bool FItemRepositionNeeded = false;
  int32_t FItemTotalHeight = 0, FItemTotalWidth = 0;
  TTolvexItem* FSelected = nullptr;
  TTolvexItem* FHintItem = nullptr;
  TTolvexColumn* FHotColumnHeader = nullptr;
  bool FInUpdate = false;
  bool FSettingColumnHeaders = false;
  bool FNoVerticalScrollBarChange = false;
  bool FMouseButtonLeftDown = false;
  vcl::TPoint FMouseButtonDownStartPosition;
  bool FMouseDoubleClickedExtra = false;
  TTolvexScrollAction FScrollAction = ssaNone;
  gr32::TBitmapLayer* FInsertLineHorizontal = nullptr;
  gr32::TBitmapLayer* FInsertLineVertical = nullptr;
  gr32::TBitmapLayer* FBorderFadeBottom = nullptr;
  vcl::TTimer* FHintTimer = nullptr;
  vcl::TTimer* FJumpToItemTimer = nullptr;
  vcl::TTimer* FScrollTimer = nullptr;
  String FJumpToItemString, FJumpToItemStringPrevious;
  bool FHintShowing = false;
  std::unique_ptr<vcl::TDragObject> FDragObject;  // the drag in progress; freed when it ends
  int32_t FLastColumnRepositionIndex1 = -1, FLastColumnRepositionIndex2 = -1;
  // Heights above the items, kept between frames (see lvshared::TRowLayout); the control's own
  // operations that move items in Items invalidate from the first place they touch.
  mutable lvshared::TRowLayout<int> FRowLayout;
  const lvshared::TRowLayout<int>& RowLayout() const;
  // Items that may be selected, that may be hot (every such item is among them).
  lvshared::TRowSet<TTolvexItem, &TTolvexItem::SelectedSlot> FSelectedRows;
  // Items taken in and not yet freed (a queued sub-item's parent is looked up here).
  lvshared::TPointerSet<TTolvexItem> FLiveRows;
  int FFramesHeld = 0;  // Clear's walk: Delete leaves the frame to the end of the walk
  lvshared::TRowSet<TTolvexItem, &TTolvexItem::HotSlot> FHotRows;
  // Items the next frame steps besides those in or near the view: items not at rest, and items an
  // earlier frame placed in or near the view (stepped once more when they leave it).
  lvshared::TRowSet<TTolvexItem, &TTolvexItem::FrameSlot> FFrameRows;
  // The next frame steps every item (the view grew).
  bool FStepAllRows = true;
  int FSteppedViewHeight = 0;  // the display's height when every item was last stepped
  // Items [first, last) in or near the view (three display heights above and below it).
  std::pair<int32_t, int32_t> RowsNearView() const;
  bool RowNearView(const TTolvexItem* Item) const;
  // Items gone far from the view that keep their layers a while, the oldest first; the timer
  // wakes when the oldest is due to give them back, and only while items wait.
  lvshared::TRowQueue<TTolvexItem, &TTolvexItem::AwayTicket> FRowsAway;
  vcl::TTimer* FRowsAwayTimer = nullptr;
  void ReleaseRowsAway();
  // Items deleting far from the view with nothing drawn, in the order they began: no frame steps
  // them (their fade shows nothing); each ends when its delete animation would (EndUnseenFades).
  // One coming near the view meanwhile is stepped there like any other.
  lvshared::TRowQueue<TTolvexItem, &TTolvexItem::FadeTicket> FFadingUnseen;
  void EndUnseenFades(rtl::TDateTime Now);
  // An item ended its delete animation in this frame's walk: the others' places are kept once after it.
  bool FRowsEndedDelete = false;
  // Every header button is drawn, in front and at its place.
  bool ColumnHeadersAtRest() const;

private:
  void PlaceEditor(vcl::TEdit* Editor, TTolvexItem* Item, TTolvexItemData* Target, TTolvexTextAlign Align, const vcl::TFont& Font);
  void SelectAndShow(TTolvexItem* Target);
  void EndHeaderInteraction();
  void PlaceItemSubLayers(TTolvexItem* Item, bool Force, rtl::TDateTime Now);
  void FreeItem(TTolvexItem* Item);

  TColor32 FBackgroundColor = 0;
  bool FMultiColumn = false;
  int32_t FMarginVertical = 0;
  std::unique_ptr<TTolvexItemSelectionOptions> FItemSelectionOptions;
  std::unique_ptr<TTolvexItemHotTrackOptions> FItemHotTrackOptions;
  std::unique_ptr<TTolvexColumnHeader> FColumnHeader;
  std::unique_ptr<TTolvexDragAndDropOptions> FDragAndDropOptions;
  std::unique_ptr<TTolvexScrollBarOptions> FScrollBarOptions;
  std::unique_ptr<TTolvexBorderFadeOptions> FBorderFadeOptions;
  std::unique_ptr<TTolvexRollView> FRollView;
  std::unique_ptr<TTolvexAnimationOptions> FAnimationOptions;
  std::unique_ptr<TTolvexColumn> FColumnLeftMargin, FColumnRightMargin;
  bool FConstructed = false;
};

// Greedy wrapping at Column characters, breaking after tab, space and hyphen; a word longer than
// the column stays whole. Line breaks in the text end lines (a final one adds none). A column of
// 0 or less wraps nothing.
std::vector<String> WrapLines(const String& text, int Column);

// Gives a layer bitmap the resampler of stretched layers: a spline kernel, computed dynamically.
void SetupLayerResampler(gr32::TBitmap32& bitmap);

// Themed text is not available on this platform.
bool UseThemedText();
// Raises "Cannot use DrawThemeTextEx" where themed text is unavailable (always here).
void DrawThemedText(gr32::TBitmap32& Bitmap, const String& Text, int X, int Y);

// Lets the drag image show over `Control` and every control inside it (a host passes its form).
void SetDisplayDragImage(vcl::TControl* Control);

}  // namespace vcl_tolvex
