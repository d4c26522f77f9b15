// TTolvex: the FMX list view. Rows and sub-items arrive through the locked queue InQueue from any
// thread and are taken in on the user-interface thread (ParseInQueue); every element is drawn once
// into an image layer of its own on the display panel, and each display frame (UpdateDisplay) moves,
// sizes and fades those layers by the time that passed on ui::NowMs.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "listview/FMX.TolvexObjects.hpp"
#include "lvshared/TolvexPointerSet.hpp"
#include "lvshared/TolvexRowLayout.hpp"
#include "lvshared/TolvexRowSet.hpp"
#include "listview/FMX.TolvexThreadMessageQueue.hpp"
#include "platform/fmx/FMX.Forms.hpp"
#include "platform/fmx/FMX.StdCtrls.hpp"

namespace listview {

using fmx::TAlphaColor;
using fmx::TFmxObject;
using fmx::TShiftState;

using TFileList = std::vector<String>;

class TTolvexColumn;

// Word wrap at most M characters a line (see the layer drawing of wrapped texts).
std::vector<String> WrapTextLines(const String& text, int M);
// Fills the rectangle with a vertical gradient from ColorTop to ColorBottom; leaves the canvas's
// fill set to that gradient.
// Makes an editor use its own text settings (font size 18) instead of the style's.
void ApplyFontToTextSettings(fmx::TControl* Control);
bool FillGradientRect(fmx::TCanvas& Canvas, TAlphaColor ColorTop, TAlphaColor ColorBottom, float Left, float Top,
                      float Right, float Bottom);

// Events (Sender is the list view unless the event says otherwise).
using TTolvexItemSelectEvent = std::function<void(TFmxObject* Sender, TTolvexItem* Item, bool Selected)>;
using TTolvexTextLayerDrawEvent =
    std::function<void(TFmxObject* Sender, TTolvexItem* Item, TTolvexItemText* TextItem, fmx::TBitmap& Bitmap)>;
using TTolvexMultiLineTextLayerDrawEvent = std::function<void(
    TFmxObject* Sender, TTolvexItem* Item, TTolvexItemTextMultiLine* MultiLineTextItem, fmx::TBitmap& Bitmap)>;
using TTolvexPictureLayerDrawEvent =
    std::function<void(TFmxObject* Sender, TTolvexItem* Item, TTolvexItemPicture* PictureItem, fmx::TBitmap& Bitmap)>;
using TTolvexItemCompareEvent = std::function<int32_t(TFmxObject* Sender, TTolvexItem* Item1, TTolvexItem* Item2)>;
using TTolvexItemHotEvent = std::function<void(TFmxObject* Sender, TTolvexItem* Item, bool Hot)>;
using TTolvexItemHintEvent = std::function<void(TFmxObject* Sender, TTolvexItem* Item, bool Show)>;
using TTolvexItemFreeEvent = std::function<void(TFmxObject* Sender, TTolvexItem* Item)>;
using TTolvexItemEditEvent = std::function<void(TFmxObject* Sender, TTolvexItem* Item, TTolvexItemText* TextItem,
                                                const String& PreviousText, const String& NewText, bool& Allow)>;
using TTolvexItemEditMultiLineEvent =
    std::function<void(TFmxObject* Sender, TTolvexItem* Item, TTolvexItemTextMultiLine* TextItemMultiLine,
                       const String& PreviousText, const String& NewText, bool& Allow)>;
using TTolvexItemEditChangeEvent =
    std::function<void(TFmxObject* Sender, TTolvexItem* Item, TTolvexItemText* TextItem, fmx::TEdit* Edit)>;
using TTolvexItemEditMultiLineChangeEvent = std::function<void(
    TFmxObject* Sender, TTolvexItem* Item, TTolvexItemTextMultiLine* TextItemMultiLine, fmx::TMemo* Memo)>;
// CurrentTime is a date-time of ui::NowDateTime.
using TTolvexItemAnimationEvent =
    std::function<void(TFmxObject* Sender, TTolvexItemData* TolvexItemData, rtl::TDateTime CurrentTime, bool Reverse)>;
using TTolvexItemDeleteEvent = std::function<void(TFmxObject* Sender, TTolvexItem* Item)>;
using TTolvexItemsDeleteFinishedEvent = std::function<void(TFmxObject* Sender)>;
using TTolvexColumnClickEvent = std::function<void(TFmxObject* Sender, TTolvexColumn* Column)>;
using TTolvexColumnResizeEvent =
    std::function<void(TFmxObject* Sender, TTolvexColumn* Column, float NewWidth, bool& Allow)>;
using TTolvexItemAddedEvent = std::function<void(TFmxObject* Sender, TTolvexItem* Item)>;
using TTolvexColumnHeaderAfterDrawEvent =
    std::function<void(TFmxObject* Sender, TTolvexColumn* Column, bool Down, fmx::TBitmap& Bitmap)>;
using TTolvexItemAddChildObjectsEvent = std::function<void(TFmxObject* Sender, TTolvexItem* Item,
                                                           TFmxObject* ContainerObject,
                                                           const TTolvexContainerRectangles& ContainerColumns)>;
using TTolvexNeedDragFileListEvent = std::function<void(TFmxObject* Sender, TFileList& FileList)>;

// One column: its widths are stored unscaled and read scaled. The writers redraw the header (and
// re-lay the rows of the column) as described with each of them.
class TTolvexColumn : public TObject {
public:
  explicit TTolvexColumn(TTolvex* ListView);
  ~TTolvexColumn() override;
  const String& Caption() const { return FCaption; }
  // A different caption redraws the header.
  virtual void SetCaption(const String& value);
  float Width() const;
  // Stores value / Scale, not below MinWidth (MaxWidth is not applied here). Only a request that
  // was raised to the minimum redraws the header (and, unless a pointer resize runs without
  // RealTimeReDraw, the rows); callers that change widths redraw themselves.
  virtual void SetWidth(float value);
  float MinWidth() const;
  void SetMinWidth(float value);
  float MaxWidth() const;
  void SetMaxWidth(float value);
  // Redraws the header when it shows this column (or a filler), then, with ReDrawItems, the rows'
  // sub-items of this column. Nothing while the header lays out its fillers.
  void Update(bool ReDrawItems);
  TTolvex* ListView() const { return FParent; }

  TTolvexLayer Layer;  // header button
  int32_t Index = INT32_MIN;
  int32_t OriginalLocationX = 0;
  int32_t RePositionToX = 0;
  bool RePositionNeeded = false;
  rtl::TDateTime RePositionStartTime = 0;

protected:
  String FCaption = u"Data";
  float FWidth = 250, FMinWidth = 32, FMaxWidth = 0;
  TTolvex* FParent;
};

// The header options. The fields may be read directly; the Set... writers redraw the header.
class TTolvexColumnHeader {
public:
  explicit TTolvexColumnHeader(TTolvex* Parent);
  virtual ~TTolvexColumnHeader() = default;
  bool Visible() const { return FVisible; }
  virtual void SetVisible(bool value);
  // Frees every button and, when visible, draws the header again.
  virtual void Update();
  void SetTopColor(TAlphaColor value);
  void SetBottomColor(TAlphaColor value);
  void SetBrightColor(TAlphaColor value);
  void SetDarkColor(TAlphaColor value);
  void SetRounded(bool value);
  // Copies the font and its colour, then Update (always).
  void SetFont(const fmx::TFont& value);
  bool AllowReOrder = true, AllowReSize = true;
  TAlphaColor TopColor = 0xFFFDFDFD, BottomColor = 0xFFBBBBBB, BrightColor = 0xFFFFFFFF, DarkColor = 0xFFAAAAAA;
  TTolvexFont Font;
  bool Rounded = false, RealTimeReDraw = false;

protected:
  TTolvex* FParent;
  bool FVisible = false;
};

class TTolvexItemSelectionOptions {
public:
  TTolvexItemSelectionOptions() { SetDefaultBlackColorTheme(); }
  void SetDefaultBlackColorTheme();
  void SetDefaultWhiteColorTheme();
  TAlphaColor FrameColor = 0xDD3333FF, TopColor = 0x664444FF, BottomColor = 0xDD0000AA;
  float Alpha = 0;
};

class TTolvexItemHotTrackOptions {
public:
  TTolvexItemHotTrackOptions() { SetDefaultBlackColorTheme(); }
  void SetDefaultBlackColorTheme();
  void SetDefaultWhiteColorTheme();
  TAlphaColor FrameColor = 0xDD3333FF, TopColor = 0x884444FF, BottomColor = 0xDD0000AA;
  float Alpha = 0;
};

struct TTolvexDragAndDropOptions {
  bool AllowDrag = false, AllowDrop = false, ShowDragItem = true, AllowDropOnItem = true,
       AllowDropBetweenItem = true;
  int32_t DropBetweenItemTreshold = 16;
  TAlphaColor InsertLineColor = 0xFFFF3333;
  bool CustomProcessing = false;
  int32_t DragItemTreshold = 5;
};

struct TTolvexScrollBarOptions {
  bool HorizontalVisible = true, VerticalVisible = true;
};

struct TTolvexBorderFadeOptions {
  bool Bottom = false;
  TAlphaColor BottomColor = 0xFF000000;
  int32_t BottomSize = 12;
};

struct TTolvexAnimationOptions {
  bool DeleteAnimation = true;
  TTolvexAnimation DeleteAnimationType = aFade;
  int32_t DeleteAnimationDuration = 800;
  int32_t ExpandCollapseTime = 400;
  bool MultiColumnReOrderAnimation = true;
};

// Smooth scrolling of the vertical scroll bar.
class TTolvexRollView {
public:
  explicit TTolvexRollView(TTolvex* Parent) : Parent(Parent) {}
  void RollViewTo(float Position);
  void Update();
  int32_t AnimationDuration = 800;
  bool Animate = true;
  TTolvex* Parent;
  float RollFrom = 0, RollTo = 0;
  rtl::TDateTime AnimStartTime = 0;
  TTolvexAnimState AnimState = asFinished;
};

class TTolvex : public fmx::TPanel {
public:
  explicit TTolvex(TFmxObject* AOwner);
  ~TTolvex() override;

  void BeginUpdate() override;
  void EndUpdate() override;

  // ---- virtual slots, in order (the shell view overrides several of them)
  virtual void DisplayMouseMove(TFmxObject* Sender, TShiftState Shift, float X, float Y);
  virtual void DisplayMouseDown(TFmxObject* Sender, fmx::TMouseButton Button, TShiftState Shift, float X, float Y);
  virtual void DisplayMouseUp(TFmxObject* Sender, fmx::TMouseButton Button, TShiftState Shift, float X, float Y);
  virtual void DisplayMouseWheel(TFmxObject* Sender, TShiftState Shift, int WheelDelta, bool& Handled);
  virtual void DisplayResize(TFmxObject* Sender);
  virtual void DisplayDblClick(TFmxObject* Sender);
  virtual void DisplayKeyDown(TFmxObject* Sender, uint16_t& Key, char16_t& KeyChar, TShiftState Shift);
  virtual void CaptionEditKeyDown(TFmxObject* Sender, uint16_t& Key, char16_t& KeyChar, TShiftState Shift);
  virtual void MultiLineEditMemoKeyDown(TFmxObject* Sender, uint16_t& Key, char16_t& KeyChar, TShiftState Shift);
  virtual void MultiLineEditMemoExit(TFmxObject* Sender);
  virtual void DisplayMouseLeave(TFmxObject* Sender);
  virtual void HintTimerTimer(TFmxObject* Sender);
  virtual void JumpToItemTimerTimer(TFmxObject* Sender);
  virtual void DisplayClick(TFmxObject* Sender);
  virtual void DeleteSelected();
  virtual void ApplyEdit();
  virtual void ApplyEditMemo();
  virtual void DoRename(TTolvexItem* Item, float X, float Y);

  // Handlers bound by the constructor (not virtual).
  void ScrollBarVerticalChange(TFmxObject* Sender);
  void ScrollBarHorizontalChange(TFmxObject* Sender);
  void DisplayDragDrop(TFmxObject* Sender, const fmx::TDragObject& Data, fmx::TPointF Point);
  void DisplayDragOver(TFmxObject* Sender, const fmx::TDragObject& Data, fmx::TPointF Point,
                       fmx::TDragOperation& Operation);
  void DisplayDragEnd(TFmxObject* Sender);
  void ScrollTimerTimer(TFmxObject* Sender);

  // ---- intake
  // Virtual: a view that holds back what its workers made hands it on here first.
  virtual void ParseInQueue();
  virtual void ParseInQueueAll();
  // Owns Obj from the call on: keeps or frees it.
  void ParseItem(TTolvexItemCustom* Obj);
  bool ItemParentExists(const TTolvexItemData* TolvexItemData) const;
  void IncrementListingID();

  // ---- layers
  void AddLayerTexts(TTolvexItem* TolvexItem);
  void AddLayerText(TTolvexItem* TolvexItem, TTolvexItemText* TolvexItemText);
  void AddLayerTextsMultiLine(TTolvexItem* TolvexItem);
  void AddLayerTextMultiLine(TTolvexItem* TolvexItem, TTolvexItemTextMultiLine* TolvexItemTextMultiLine);
  void AddLayerPictures(TTolvexItem* TolvexItem);
  void AddLayerPicture(TTolvexItem* TolvexItem, TTolvexItemPicture* TolvexItemPicture);
  void AddLayerSelected(TTolvexItem* TolvexItem);
  void AddLayerHotTrack(TTolvexItem* TolvexItem);
  void ReDrawItem(int32_t Index, bool Animate);
  float GetColumnItemX(int32_t ColumnIndex) const;
  float GetColumnWidth(int32_t ColumnIndex) const;
  void DrawBorderFade();

  // ---- display frame
  void UpdateDisplay(bool Force);
  float GetColumnHeaderHeight() const;
  int64_t GetHeightAboveForMultiColumn(int32_t Index) const;
  void CalcItemTotalHeight();
  void CalcItemTotalWidth();
  float ItemTotalHeight() const { return FItemTotalHeight; }
  float ItemTotalWidth() const { return FItemTotalWidth; }
  // Recomputes the layout after the control's size or set-up changed.
  void RecalcSize();

  // ---- layout, scrolling and hit testing (FMX.TolvexLayout.cpp)
  void AdjustScrollBars();
  void ScrollBarVerticalNormalize();
  float GetItemWidth() const;
  float GetColumnLeftSize(int32_t ColumnIndex) const;
  int64_t GetLastRowHeight() const;
  virtual TTolvexItem* ItemAtPos(float X, float Y);
  virtual void MakeVisible(int32_t Index);
  // Whether row Index lies wholly in the view, so that MakeVisible leaves the view where it is.
  bool ItemWhollyInView(int32_t Index);
  void StoreCurrentPositionOfItems(bool SetRePosition);
  void RePositionItems();
  void RefreshColumnLayout();
  void UpdateItemsColumn(TTolvexColumn* Column);
  float GetScrollBarViewportSize(fmx::TScrollBar* ScrollBar) const;
  bool ScrollBarHorizontalVisible() const;
  bool ScrollBarVerticalVisible() const;

  // ---- columns and header (FMX.TolvexColumns.cpp)
  void AddDefaultColumns();
  // Adjusts the fillers and draws every button.
  virtual void DrawColumnHeaders();
  // Draws one button into a new layer (pressed when it is the hot column) and places it.
  virtual void DrawColumnHeader(TTolvexColumn* Column);
  virtual void DeleteColumnHeaderGraphics();
  // X of a button before margin and scrolling: the widths of the columns in front of it; the right
  // filler answers the sum of all widths, the left filler and a column not in Columns 0.
  float GetColumnHeaderPositionX(const TTolvexColumn* Column) const;
  virtual void ColumnHeadersBringToFront();
  // Every button is drawn, in front and at its place: a frame has nothing to do on the header.
  bool ColumnHeadersAtRest() const;
  // Places one header button (slides it after a reorder); called by every display frame.
  virtual void AnimateColumnHeaders(TTolvexColumn* Column);
  // Display position in Columns of the first column whose Index is Index; -1 when none has it.
  int32_t ColumnPosition(int32_t Index) const;
  TTolvexColumn* HotColumnHeader() const { return FHotColumnHeader; }

  // ---- selection and hot tracking
  TTolvexItem* Selected() const { return FSelected; }
  void SetSelected(TTolvexItem* Value);
  void ClearSelection();
  void ClearHotTrack();
  int32_t SelCount() const;
  void LoadIcons();

  // ---- pointer, keyboard, selection and hot tracking (declared for the interaction code; defined
  // there)
  void UpdateSelection(TShiftState Shift, float X, float Y);
  void UpdateHotTrack(TShiftState Shift, float X, float Y);
  void UpdateHotShowHide(float X, float Y);
  void UpdateHint(TShiftState Shift, float X, float Y);
  void HintHide();
  void SelectAll();
  TTolvexItem* GetFirstSelectedItem() const;
  TTolvexItem* GetLastSelectedItem() const;
  TTolvexItem* GetNextSelectedItem(TTolvexItem* FromItem) const;
  TTolvexItem* GetPreviousSelectedItem(TTolvexItem* FromItem) const;
  void MoveCursorUp();
  void MoveCursorDown();
  void MoveCursorLeft();
  void MoveCursorRight();
  void MoveSelectedUp();
  void MoveSelectedDown();
  // The row at the point or, when the point lies in the spacing below a row, that row (Page Up
  // and Page Down probe with it).
  TTolvexItem* ItemAtOrAbove(float X, float Y);
  // The row under T: the next one of its tile column, or in compact stacks the one just under it;
  // null when there is none (Down and Page Down move to it).
  TTolvexItem* ItemBelow(TTolvexItem* T);
  void JumpToItemByKey(uint16_t Key);
  // The text type-to-find searches for (emptied two seconds after the last key).
  String JumpToItemString() const { return FJumpToItemString; }
  void FindNextKeyItem(const String& SearchText);
  void ExpandMultiLineText(TTolvexItemTextMultiLine* TolvexItemTextMultiLine);
  void CollapseMultiLineText(TTolvexItemTextMultiLine* TolvexItemTextMultiLine);
  // Keyboard focus of the view (held by the vertical scroll bar).
  bool Focused() const;
  void SetFocus();
  // The frame that shows the view holds the focus.
  static constexpr fmx::TAlphaColor FocusMarkColor = 0xFF3399FF;
  bool PaintsOver() const override { return Focused(); }
  void PaintOver(fmx::TCanvas& Canvas) override;

  // ---- editing (Edit, ApplyEdits and CancelEdit are defined with the editors)
  // An editor is shown.
  bool IsEditing() const;
  void Edit(int32_t Index, float X, float Y);
  void ApplyEdits();
  void CancelEdit();
  virtual void HideEdit();
  virtual void HideEditMemo();
  void HideEdits();

  // ---- sorting and drag and drop (defined with that code)
  void SortItems(bool Animate);
  void ExchangeItems(int32_t Index1, int32_t Index2);
  bool DrawItem(int32_t Index, fmx::TBitmap& Bitmap);
  int32_t GetIfPositionIsBefore(int32_t X, int32_t Y, TTolvexItemInsertMode& ItemInsertMode);
  void DisplayInsertBefore(int32_t InsertIndex, TTolvexItemInsertMode& ItemInsertMode);
  void HideInsertLines();
  fmx::TImage* InsertLineHorizontal() const { return FInsertLineHorizontal.get(); }
  fmx::TImage* InsertLineVertical() const { return FInsertLineVertical.get(); }
  TTolvexScrollAction ScrollAction() const { return FScrollAction; }

  // ---- deleting and clearing
  void ReIndexItems();
  // Asks for the memory of the rows a loop at row I moving by Step reaches next (it lies scattered
  // over the heap: see lvshared/TolvexPrefetch.hpp).
  void PrefetchRowsAhead(int32_t I, int Step) const;
  void Delete(int32_t Index);
  void DeleteInvalidItems();
  void ReSetItemsAnimStates();
  void SetItemRepositionNeeded();
  void CancelArrivingItems();
  // Every row goes (with the delete animation when Animate), and what waits in the queue. Views that
  // fill themselves from a source (a listed folder) also end what still feeds them.
  virtual void Clear(bool Animate);
  void ClearColumns();
  void ClearImageList();
  bool ItemRepositionNeeded() const { return FItemRepositionNeeded; }

  // ---- called by the item model when a row or a sub-item of this list view is freed: every
  // reference the list view holds to it is dropped.
  void ForgetItem(TTolvexItem* Item);
  void ForgetItemData(TTolvexItemData* ItemData);
  // Called by a column of this list view when it is freed: the header drops it as its hot column.
  void ForgetColumn(TTolvexColumn* Column);
  // Called by a row of this list view whose height changed.
  void RowHeightChanged(TTolvexItem* Item);
  // Called by a row of this list view that left its rest: the frames step it until it is back.
  void RowNeedsFrames(TTolvexItem* Item);

  // ---- published properties
  TAlphaColor BackgroundColor() const { return FBackgroundColor; }
  void SetBackgroundColor(TAlphaColor Color);
  bool MultiColumn() const { return FMultiColumn; }
  void SetMultiColumn(bool value) { FMultiColumn = value; }
  TTolvexItemSelectionOptions& ItemSelectionOptions() { return *FItemSelectionOptions; }
  TTolvexItemHotTrackOptions& ItemHotTrackOptions() { return *FItemHotTrackOptions; }
  TTolvexItemParseMode ItemParseMode() const { return FItemParseMode; }
  void SetItemParseMode(TTolvexItemParseMode value) { FItemParseMode = value; }
  bool AllowSelect = true, AllowMultiSelect = true, AllowHotTrack = true;
  int32_t MarginHorizontal() const { return FMarginHorizontal; }
  void SetMarginHorizontal(int32_t value) { FMarginHorizontal = value; }
  int32_t MarginVertical() const { return FMarginVertical; }
  void SetMarginVertical(int32_t value);
  int32_t HintShowTime = 1000, HintHideTime = 10000;
  bool AllowKeySelect = true, AllowEdit = true, AllowDelete = true;
  TTolvexColumnHeader& ColumnHeader() { return *FColumnHeader; }
  TTolvexDragAndDropOptions& DragAndDropOptions() { return *FDragAndDropOptions; }
  TTolvexScrollBarOptions& ScrollBarOptions() { return *FScrollBarOptions; }
  TTolvexBorderFadeOptions& BorderFadeOptions() { return *FBorderFadeOptions; }
  TTolvexRollView& RollView() { return *FRollView; }
  TTolvexAnimationOptions& AnimationOptions() { return *FAnimationOptions; }
  bool MultiColumnCompact = false;
  int32_t ItemSpacingX = 8, ItemSpacingY = 8;
  fmx::TCommonCustomForm* ParentForm() const { return FParentForm; }
  void SetParentForm(fmx::TCommonCustomForm* value) { FParentForm = value; }

  // ---- published events
  TTolvexItemSelectEvent OnItemSelect;
  fmx::TMouseMoveEvent OnMouseMove;
  fmx::TMouseEvent OnMouseDown;
  fmx::TNotifyEvent OnClick, OnDblClick;
  fmx::TKeyEvent OnKeyDown;
  TTolvexTextLayerDrawEvent OnLayerTextDrawBefore, OnLayerTextDrawAfter;
  TTolvexMultiLineTextLayerDrawEvent OnLayerTextMultiLineDrawBefore, OnLayerTextMultiLineDrawAfter;
  TTolvexPictureLayerDrawEvent OnLayerPictureDraw;
  // Makes a picture's pixels again off this thread: given a row coming near whose picture kept no
  // pixels, the handler starts the work and gives true, or gives false and the picture is made again
  // here and now (Reload). The work hands its result back through InQueue as a picture with the
  // row's ParentGUID, the picture's Index and ReloadedFor set to the picture's ReloadTicket.
  std::function<bool(TTolvexItem* Row, TTolvexItemPicture* Picture)> OnPictureReload;
  TTolvexItemCompareEvent OnItemCompare;
  TTolvexItemHotEvent OnItemHot;
  TTolvexItemHintEvent OnItemHint;
  TTolvexItemFreeEvent OnItemFree;
  TTolvexItemEditEvent OnItemEdit;
  TTolvexItemEditMultiLineEvent OnItemEditMultiLine;
  TTolvexItemEditChangeEvent OnItemEditChange;
  TTolvexItemEditMultiLineChangeEvent OnItemEditMultiLineChange;
  TTolvexItemAnimationEvent OnItemAnimation;
  TTolvexItemDeleteEvent OnItemDelete;
  TTolvexItemsDeleteFinishedEvent OnItemsDeleteFinished;
  TTolvexColumnClickEvent OnColumnClick;
  TTolvexColumnResizeEvent OnColumnResize, OnColumnResizeInternal;
  TTolvexItemAddedEvent OnItemAdded;
  TTolvexColumnHeaderAfterDrawEvent OnColumnHeaderAfterDraw;
  TTolvexItemAddChildObjectsEvent OnItemAddChildObjectsEvent;
  TTolvexNeedDragFileListEvent OnNeedDragFileList;

  // ---- public fields
  fmx::TPanel* BottomPanel = nullptr;
  fmx::TScrollBar* ScrollBarVertical = nullptr;
  fmx::TScrollBar* ScrollBarHorizontal = nullptr;
  fmx::TPanel* CornerPanel = nullptr;
  fmx::TPanel* Display = nullptr;
  fmx::TRectangle* Background = nullptr;
  std::unique_ptr<TTolvexThreadMessageQueue> InQueue;
  TTolvexObjectList<TTolvexItem> Items;
  TTolvexObjectList<TTolvexColumn> Columns;
  int32_t MultiColumnCount = 1;
  // Read by producer threads to stamp what they queue while the interface thread starts new
  // listings.
  std::atomic<int32_t> CurrentListingID{1};
  TTolvexObjectList<fmx::TBitmap> ImageList;
  std::unique_ptr<fmx::TBitmap> IconArrowDown, IconArrowUp, IconArrowDownHot, IconArrowUpHot;
  int32_t NoClearSelection = 0;
  float TopPosition = 0, LeftPosition = 0;
  TTolvexItem* EditItem = nullptr;
  fmx::TEdit* CaptionEdit = nullptr;
  fmx::TMemo* MultiLineEditMemo = nullptr;
  bool Draging = false, ResizingColumns = false, ReOrderingColumns = false;
  double Scale = 1;
  bool PauseAddingNewItems = false;
  TTolvexItemText* EditTolvexItemText = nullptr;
  TTolvexItemTextMultiLine* EditTolvexItemTextMultiLine = nullptr;
  TTolvexItem* HotItem = nullptr;

  // Read by the display frame and its steps.
  bool InUpdate() const { return FInUpdate; }
  bool NoVerticalScrollBarChange() const { return FNoVerticalScrollBarChange; }
  void SetNoVerticalScrollBarChange(bool value) { FNoVerticalScrollBarChange = value; }
  fmx::TImage* BorderFadeBottom() const { return FBorderFadeBottom.get(); }
  TTolvexItem* HintItem() const { return FHintItem; }
  void SetHintItem(TTolvexItem* Item) { FHintItem = Item; }
  bool ReDrawNeeded() const { return FReDrawNeeded; }
  void SetReDrawNeeded() { FReDrawNeeded = true; }
  // Places the layers of a row at once (used by the first animation steps and the frames).
  void PlaceBorderFade();

protected:
  // Pointer, keyboard and editing helpers.
  void ToggleMultiLineTextAt(float X, float Y);
  void EditItemAtPos(float X, float Y);
  void MoveCursorTo(TTolvexItem* T);
  void CreateCaptionEdit();
  void CreateMultiLineEditMemo();
  void CaptionEditChange(TFmxObject* Sender);
  void MultiLineEditMemoChange(TFmxObject* Sender);
  void CaptionEditExit(TFmxObject* Sender);
  void EditorPlacement(TTolvexItem* R, TTolvexItemData* S, TTolvexTextAlign Align, float& Width, float& X);
  int32_t ColumnIndexAtX(TTolvexItem* R, float X) const;
  // Drag and drop helpers.
  void StartDragOut(float X, float Y);
  TTolvexItem* DraggedRowOf(const fmx::TDragObject& Data) const;
  void MoveSelectedBefore(int32_t P);
  // Marks a row that changed its place for the slide to its new place; a row on its way out keeps
  // its delete animation.
  void SetRowRePosition(TTolvexItem* Row);
  friend class TTolvexColumn;
  // Tile column under a display X, or -1 (a gap between tiles, right of the last, left of the first).
  int32_t MultiColumnIndexAtPos(float X) const;
  // MarginVertical plus the height of the header strip when it shows.
  int32_t GetVerticalOffset() const;
  // Column button under X. OnResizeEdge: X lies on the button's last four pixels or the one on its
  // right edge; Inside: X lies right of the button's left edge.
  TTolvexColumn* ColumnHeaderAtPos(float X, bool& OnResizeEdge, bool& Inside) const;
  // The header's share of the pointer handlers: hover, resize and reorder drags (moves), the
  // press on a button (fires OnColumnClick) and the end of a press or of the pointer's stay
  // (release; Leave also ends a resize drag).
  void ColumnHeaderMouseMove(float X, float Y);
  void ColumnHeaderMouseDown();
  void ColumnHeaderMouseUp(bool Leave);
  void SetRightFillerWidth();

  void ScaleItemFonts(TTolvexItem* Item);
  void UpdateItemLayers(TTolvexItem* Item, bool Force);
  void StepRows();
  // Frees a row that leaves Items (the row's destructor makes the list view forget it).
  void FreeItemAt(int32_t Index);

  float FItemTotalHeight = 0, FItemTotalWidth = 0;
  TAlphaColor FBackgroundColor = 0xFFFFFFFF;
  bool FMultiColumn = true;
  std::unique_ptr<TTolvexItemSelectionOptions> FItemSelectionOptions;
  std::unique_ptr<TTolvexItemHotTrackOptions> FItemHotTrackOptions;
  TTolvexItemParseMode FItemParseMode = sipmOne;
  int32_t FMarginHorizontal = 0, FMarginVertical = 0;
  TTolvexItem* FSelected = nullptr;
  fmx::TTimer* FHintTimer = nullptr;
  TTolvexItem* FHintItem = nullptr;
  bool FHintShowing = false;
  fmx::TTimer* FJumpToItemTimer = nullptr;
  String FJumpToItemString, FJumpToItemStringPrevious;
  bool FReDrawNeeded = false, FItemRepositionNeeded = false;
  std::unique_ptr<TTolvexColumnHeader> FColumnHeader;
  std::unique_ptr<TTolvexColumn> FColumnLeftMargin, FColumnRightMargin;
  bool FMouseButtonLeftDown = false;
  fmx::TPointF FMouseButtonDownStartPosition;
  // The row a plain left press found among several selected rows: they stay selected for a drag, and
  // a release without one selects this row alone.
  TTolvexItem* FSelectOnRelease = nullptr;
  TTolvexColumn* FHotColumnHeader = nullptr;
  int32_t FLastColumnRepositionIndex1 = -1, FLastColumnRepositionIndex2 = -1;
  bool FInUpdate = false;
  std::unique_ptr<TTolvexDragAndDropOptions> FDragAndDropOptions;
  TTolvexLayer FInsertLineHorizontal, FInsertLineVertical;
  fmx::TTimer* FScrollTimer = nullptr;
  TTolvexScrollAction FScrollAction = ssaNone;
  std::unique_ptr<TTolvexScrollBarOptions> FScrollBarOptions;
  std::unique_ptr<TTolvexBorderFadeOptions> FBorderFadeOptions;
  TTolvexLayer FBorderFadeBottom;
  std::unique_ptr<TTolvexRollView> FRollView;
  bool FNoVerticalScrollBarChange = false;
  fmx::TCommonCustomForm* FParentForm = nullptr;
  std::unique_ptr<TTolvexAnimationOptions> FAnimationOptions;
  bool FSettingColumnHeaders = false;
  bool FClosing = false;  // the destructor runs
  int32_t FFramesHeld = 0;  // Clear's walk: Delete leaves the frame to the end of the walk
  bool FReady = false;    // the constructor has finished (resizes before that change nothing)
  // Heights above the rows, kept between frames (see lvshared::TRowLayout).
  mutable lvshared::TRowLayout<float> FRowLayout;
  // The sums, up to date; rows that moved in Items are numbered again first.
  const lvshared::TRowLayout<float>& RowLayout() const;
  // Rows that may be selected (every selected row is among them).
  lvshared::TRowSet<TTolvexItem, &TTolvexItem::SelectedSlot> FSelectedRows;
  // Rows taken in and not yet freed (a queued sub-item's parent is looked up here).
  lvshared::TPointerSet<TTolvexItem> FLiveRows;
  uint64_t FReloadTickets = 0;
  void TakeReloadedPixels(TTolvexItem* Row, TTolvexItemPicture* Pixels);
  // The rows near the view as last found, with what they were found from.
  struct NearViewMemo {
    bool Valid = false;
    uint64_t Generation = 0;
    double Top = 0, Height = 0;
    std::pair<int32_t, int32_t> Rows;
  };
  mutable NearViewMemo FNearViewMemo;
  // Rows that may have a hot-track layer (every such row is among them).
  lvshared::TRowSet<TTolvexItem, &TTolvexItem::HotSlot> FHotRows;
  // Rows the next frame steps besides those in or near the view: rows not at rest, and rows an
  // earlier frame placed in or near the view (stepped once more when they leave it). A row outside
  // both has its layers where the view does not show them and needs no step.
  lvshared::TRowSet<TTolvexItem, &TTolvexItem::FrameSlot> FFrameRows;
  // The next frame steps every row (the view grew, or the rows were placed anew).
  bool FStepAllRows = true;
  float FSteppedViewHeight = 0;  // the display's height when every row was last stepped
  // Rows [first, last) in or near the view (three display heights above and below it).
  std::pair<int32_t, int32_t> RowsNearView() const;
  bool RowNearView(const TTolvexItem* Row) const;
  // Rows gone far from the view that keep their layers a while, the oldest first; the timer wakes
  // when the oldest is due to give them back, and only while rows wait.
  lvshared::TRowQueue<TTolvexItem, &TTolvexItem::AwayTicket> FRowsAway;
  fmx::TTimer* FRowsAwayTimer = nullptr;
  void ReleaseRowsAway();
  // Brings the vertical bar (and the view) back within the rows' range after it shrank.
  void KeepViewWithinRows(bool Scrolls);
  // Rows deleting far from the view with nothing drawn, in the order they began: no frame steps
  // them (their fade shows nothing); each ends when its delete animation would (EndUnseenFades).
  // One coming near the view meanwhile is stepped there like any other.
  lvshared::TRowQueue<TTolvexItem, &TTolvexItem::FadeTicket> FFadingUnseen;
  void EndUnseenFades(rtl::TDateTime Now);
  // A row ended its delete animation in this frame's walk: the others' places are kept once after it.
  bool FRowsEndedDelete = false;
};

}  // namespace listview
