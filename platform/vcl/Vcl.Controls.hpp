// VCL-shaped components and controls over the ui substrate: ownership, parent and children,
// integer bounds with alignment, visibility, the mouse, wheel and key events a form hands them,
// panels, scroll bars, edits, memos, timers and an in-process drag manager with drag images.
#pragma once

#include <cairo.h>

#include <functional>
#include <memory>
#include <vector>

#include "platform/ui/Anchors.hpp"
#include "platform/ui/Clock.hpp"
#include "platform/vcl/Vcl.Graphics.hpp"

namespace vcl {

class TObject {
public:
  virtual ~TObject() = default;
};

enum class TMouseButton { mbLeft, mbRight, mbMiddle };
using TShiftState = uint32_t;
enum TShiftBits : uint32_t { ssShift = 1, ssAlt = 2, ssCtrl = 4, ssLeft = 8, ssRight = 16, ssMiddle = 32, ssDouble = 64 };
enum class TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };
enum class TBevelCut { bvNone, bvLowered, bvRaised, bvSpace };
enum class TScrollBarKind { sbHorizontal, sbVertical };
enum class TDragState { dsDragEnter, dsDragLeave, dsDragMove };
enum TControlStyleBits : uint32_t { csParentBackground = 1, csCaptureMouse = 2, csClickEvents = 4, csDisplayDragImage = 8 };
// The edges of its parent a control that is not aligned keeps its distance to.
using ui::akBottom;
using ui::akLeft;
using ui::akRight;
using ui::akTop;
using ui::TAnchorKind;
using ui::TAnchors;
enum class TCursor { crDefault, crArrow, crIBeam, crHSplit, crVSplit, crHandPoint, crDrag, crNoDrop };
enum class TAlignment { taLeftJustify, taRightJustify, taCenter };

class TControl;
class TDragObject;

using TNotifyEvent = std::function<void(TObject* Sender)>;
using TMouseEvent = std::function<void(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y)>;
using TMouseMoveEvent = std::function<void(TObject* Sender, TShiftState Shift, int X, int Y)>;
using TMouseWheelEvent = std::function<void(TObject* Sender, TShiftState Shift, int WheelDelta, TPoint MousePos, bool& Handled)>;
using TKeyEvent = std::function<void(TObject* Sender, uint16_t& Key, TShiftState Shift)>;
using TDragOverEvent = std::function<void(TObject* Sender, TObject* Source, int X, int Y, TDragState State, bool& Accept)>;
using TDragDropEvent = std::function<void(TObject* Sender, TObject* Source, int X, int Y)>;
using TEndDragEvent = std::function<void(TObject* Sender, TObject* Target, int X, int Y)>;

// A component frees the components it owns when it is destroyed (newest first).
class TComponent : public TObject {
public:
  explicit TComponent(TComponent* AOwner);
  ~TComponent() override;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;
  TComponent* Owner() const { return FOwner; }
  int ComponentCount() const { return int(FComponents.size()); }
  String Name;

private:
  TComponent* FOwner;
  std::vector<TComponent*> FComponents;
};

class TControl : public TComponent {
public:
  explicit TControl(TComponent* AOwner);
  ~TControl() override;

  TControl* Parent() const { return FParent; }
  void SetParent(TControl* value);
  const std::vector<TControl*>& Controls() const { return FControls; }

  int Left() const { return FLeft; }
  int Top() const { return FTop; }
  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  void SetBounds(int left, int top, int width, int height);
  void SetLeft(int v) { SetBounds(v, FTop, FWidth, FHeight); }
  void SetTop(int v) { SetBounds(FLeft, v, FWidth, FHeight); }
  void SetWidth(int v) { SetBounds(FLeft, FTop, v, FHeight); }
  void SetHeight(int v) { SetBounds(FLeft, FTop, FWidth, v); }
  TRect ClientRect() const { return {0, 0, FWidth, FHeight}; }
  TRect BoundsRect() const { return {FLeft, FTop, FLeft + FWidth, FTop + FHeight}; }
  TPoint ClientToScreen(TPoint p) const;
  TPoint ScreenToClient(TPoint p) const;

  TAlign Align() const { return FAlign; }
  void SetAlign(TAlign value);
  bool Visible() const { return FVisible; }
  void SetVisible(bool value);
  bool Showing() const;
  TColor Color = clBtnFace;
  bool ParentColor = true;
  bool ParentBackground = true;
  bool DoubleBuffered = false;
  bool ParentDoubleBuffered = true;
  bool MouseCapture = false;
  uint32_t ControlStyle = csCaptureMouse | csClickEvents;
  TAnchors Anchors = akLeft | akTop;
  // The pointer's shape while it is over this control.
  TCursor Cursor = TCursor::crDefault;

  void BringToFront();
  void SendToBack();
  void Invalidate() {
    ++FInvalidations;
    ++GPaintGeneration;
  }
  void Repaint() { Invalidate(); }
  int InvalidationCount() const { return FInvalidations; }
  // Grows with every invalidation of any control: a form whose last frame was painted at the
  // current value has nothing new to show.
  static uint64_t PaintGeneration() { return GPaintGeneration; }
  void Realign();

  virtual void SetFocus();
  virtual bool Focused() const;
  // The control that has the keyboard (null when none has), whatever Focused overrides answer.
  static TControl* FocusedControl();
  bool CanFocus = false;
  // Tab visits a showing control that can take the focus and is a tab stop.
  bool TabStop = true;
  // Whether Tab visits the controls inside this one; false for a control that is one tab stop with
  // everything inside it (a list view, whose rows may hold controls of their own).
  bool TabIntoChildren = true;

  // Starts an in-process drag with this control as the source (the drag manager).
  void BeginDrag(bool immediate, int threshold = -1);
  bool Dragging() const;

  TNotifyEvent OnClick, OnDblClick, OnResize, OnMouseLeave, OnMouseEnter, OnEnter, OnExit;
  TMouseEvent OnMouseDown, OnMouseUp;
  TMouseMoveEvent OnMouseMove;
  TMouseWheelEvent OnMouseWheel;
  TKeyEvent OnKeyDown, OnKeyUp;
  std::function<void(TObject* Sender, char16_t Ch)> OnKeyPress;
  TDragOverEvent OnDragOver;
  TDragDropEvent OnDragDrop;
  TEndDragEvent OnEndDrag;
  // The source object of a drag this control starts (when null the drag manager makes a
  // TDragControlObject for it).
  std::function<void(TObject* Sender, TDragObject*& DragObject)> OnStartDrag;

  // Called by the form (coordinates are the control's own). The defaults raise the events.
  virtual void MouseDown(TMouseButton button, TShiftState shift, int x, int y);
  virtual void MouseMove(TShiftState shift, int x, int y);
  virtual void MouseUp(TMouseButton button, TShiftState shift, int x, int y);
  virtual bool DoMouseWheel(TShiftState shift, int wheelDelta, TPoint mousePos);
  virtual void KeyDown(uint16_t& key, TShiftState shift);
  // Typed characters (the form hands them to the focused control after the key).
  virtual void KeyPress(char16_t ch) {
    if (OnKeyPress) OnKeyPress(this, ch);
  }
  virtual void MouseLeave();
  virtual void Click();
  virtual void DblClick();
  virtual void DragOver(TObject* source, int x, int y, TDragState state, bool& accept);
  virtual void DragDrop(TObject* source, int x, int y);
  virtual void DoEndDrag(TObject* target, int x, int y);
  // Draws the control in its own coordinates; children are drawn over it.
  virtual void Paint(cairo_t* cr);
  // Draws over the children, in the control's own coordinates (a focus mark that the children
  // would hide).
  virtual void PaintOver(cairo_t*) {}

  // The deepest showing control under a point of this control's client area (this one or null).
  TControl* ControlAtPos(TPoint p);

protected:
  virtual void Resize();

private:
  TControl* FParent = nullptr;
  std::vector<TControl*> FControls;
  int FLeft = 0, FTop = 0, FWidth = 0, FHeight = 0;
  TAlign FAlign = TAlign::alNone;
  bool FVisible = true;
  bool FRealigning = false;
  bool FRealignAgain = false;
  ui::TAnchorPlace<int> FAnchorPlace;
  // One pass of the alignment over the aligned children.
  void RealignPass();
  int FInvalidations = 0;
  static inline uint64_t GPaintGeneration = 0;
};

// A plain rectangle with an optional bevel; the container of other controls.
class TPanel : public TControl {
public:
  explicit TPanel(TComponent* AOwner);
  TBevelCut BevelOuter = TBevelCut::bvRaised;
  TBevelCut BevelInner = TBevelCut::bvNone;
  String Caption;
  void Paint(cairo_t* cr) override;
};

// A scroll bar. Position stays between Min and Max - PageSize + 1 (Max when PageSize is 0). The left
// button on the track before or after the thumb scrolls by LargeChange; the thumb follows the pointer
// while it is dragged.
class TScrollBar : public TControl {
public:
  explicit TScrollBar(TComponent* AOwner);
  TScrollBarKind Kind() const { return FKind; }
  void SetKind(TScrollBarKind value);
  int Min() const { return FMin; }
  int Max() const { return FMax; }
  int PageSize() const { return FPageSize; }
  int Position() const { return FPosition; }
  void SetMin(int v) { SetParams(FPosition, v, FMax); }
  // Raises EInvalidOperation ("Scroll bar property out of range") when Max - Min + 1 < PageSize.
  void SetMax(int v) { SetParams(FPosition, FMin, v); }
  void SetPageSize(int v);
  void SetPosition(int v) { SetParams(v, FMin, FMax); }
  void SetParams(int position, int min, int max);
  int SmallChange = 1;
  int LargeChange = 1;
  TNotifyEvent OnChange;
  // Scrolls by one small or large step (negative towards Min).
  void Scroll(int steps, bool large);
  void KeyDown(uint16_t& key, TShiftState shift) override;
  void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override;
  void MouseMove(TShiftState shift, int x, int y) override;
  void MouseUp(TMouseButton button, TShiftState shift, int x, int y) override;
  void Paint(cairo_t* cr) override;
  // Where the thumb is drawn along the bar, in pixels from its top (left) edge, and its length.
  struct TThumb {
    double Start = 0, Length = 0;
  };
  TThumb Thumb() const;
  bool ThumbDragging() const { return FThumbDragging; }

private:
  // The bar's length along its direction and the number of positions the thumb can take less one.
  int TrackLength() const;
  int PositionSpan() const;
  TScrollBarKind FKind = TScrollBarKind::sbHorizontal;
  int FMin = 0, FMax = 100, FPageSize = 0, FPosition = 0;
  bool FThumbDragging = false;
  double FThumbGrab = 0;  // the pointer's distance from the thumb's start when the drag began
};

// A one-line text field. Typing replaces the selection or goes in at the caret; Home, End, Left and
// Right move the caret (with Shift they extend the selection from its other end), Backspace and Delete
// remove the selection or the character before or after the caret. The caret is drawn while the field
// has the keyboard, the selection behind a highlight.
class TEdit : public TControl {
public:
  explicit TEdit(TComponent* AOwner);
  String Text() const { return FText; }
  void SetText(const String& value);
  TFont Font;
  TAlignment Alignment = TAlignment::taLeftJustify;
  // A read-only field shows its text and takes no typing.
  bool ReadOnly = false;
  int SelStart = 0, SelLength = 0;
  void SelectAll() {
    SelStart = 0;
    SelLength = int(FText.size());
    FCaretAtStart = false;
  }
  // Where typing goes: the end of the selection that moves with the arrow keys.
  int CaretPosition() const;
  TNotifyEvent OnChange;
  void KeyDown(uint16_t& key, TShiftState shift) override;
  void KeyPress(char16_t ch) override;
  void Paint(cairo_t* cr) override;

protected:
  // Puts the caret at `caret`; with `extend` the selection reaches from its fixed end to there.
  void MoveCaret(int caret, bool extend);
  // Replaces the selection (or inserts at the caret) with `text`; the caret goes after it.
  void InsertAtCaret(const String& text);
  // Where a caret move by key lands, -1 when the key does not move it. The memo adds its lines.
  virtual int CaretTarget(uint16_t key, bool ctrl) const;
  // The selection's highlight (drawn before the text) or the caret (after it) on a line of text drawn
  // at (x, y) that holds the characters [first, first + length) of the text; only while focused.
  void PaintSelectionAndCaret(cairo_t* cr, double x, double y, size_t first, size_t length, bool caretOnly) const;
  String FText;
  bool FCaretAtStart = false;
};

// A multi-line text field; Lines are the text split at line breaks.
class TMemo : public TEdit {
public:
  explicit TMemo(TComponent* AOwner);
  std::vector<String> Lines() const;
  void SetLines(const std::vector<String>& lines);
  bool WordWrap = true;
  void KeyPress(char16_t ch) override;
  void Paint(cairo_t* cr) override;

protected:
  // Home and End go to the ends of the caret's line, Up and Down to the line above or below.
  int CaretTarget(uint16_t key, bool ctrl) const override;
};

// A push button with a centred caption; a click raises OnClick, and so do Space and Enter while it
// has the focus. The focused button has a second frame in the focus colour.
class TButton : public TControl {
public:
  explicit TButton(TComponent* AOwner);
  String Caption;
  TFont Font;
  void KeyDown(uint16_t& key, TShiftState shift) override;
  void Paint(cairo_t* cr) override;
};

// A framed box with its caption in the top edge; the container of other controls.
class TGroupBox : public TControl {
public:
  explicit TGroupBox(TComponent* AOwner);
  String Caption;
  TFont Font;
  void Paint(cairo_t* cr) override;
};

// One choice of a group: checking it unchecks the radio buttons beside it (same parent). A change
// to checked raises OnClick; clicking a checked one changes nothing. Space checks the focused one,
// whose caption is framed in the focus colour.
class TRadioButton : public TControl {
public:
  explicit TRadioButton(TComponent* AOwner);
  String Caption;
  TFont Font;
  bool Checked() const { return FChecked; }
  void SetChecked(bool value);
  void Click() override;
  void KeyDown(uint16_t& key, TShiftState shift) override;
  void Paint(cairo_t* cr) override;

private:
  bool FChecked = false;
};

// A timer of the user-interface thread (the ui clock drives it).
class TTimer : public TComponent {
public:
  explicit TTimer(TComponent* AOwner);
  bool Enabled() const { return FEntry.Enabled(); }
  void SetEnabled(bool value) { FEntry.SetEnabled(value); }
  uint32_t Interval() const { return FEntry.Interval(); }
  void SetInterval(uint32_t value) { FEntry.SetInterval(value); }
  TNotifyEvent OnTimer;

private:
  ui::TTimerEntry FEntry;
};

// A list of drag images: the picture shown beside the pointer while dragging.
class TDragImageList {
public:
  void SetSize(int width, int height) { Image.SetSize(width, height); }
  void Add(const TBitmap& bitmap) { Image.Assign(bitmap); }
  void Clear() { Image.SetSize(0, 0); }
  TBitmap Image;
  TPoint HotSpot;
};

// What a drag carries: the source, and the drag image it may show.
class TDragObject : public TObject {
public:
  virtual TDragImageList* GetDragImages() { return nullptr; }
  TPoint DragPos;
  TControl* DragTarget = nullptr;
  bool Dropped = false;
};

class TDragControlObject : public TDragObject {
public:
  explicit TDragControlObject(TControl* control) : Control(control) {}
  TControl* Control;
};

// The drag in progress (one per process, on the user-interface thread).
class TDragManager {
public:
  bool Active() const { return FSource != nullptr; }
  TControl* Source() const { return FSource; }
  TDragObject* DragObject() const { return FObject; }
  TPoint Position() const { return FPos; }
  // Begins a drag from `source`; the drag object comes from its OnStartDrag or is made here.
  void Begin(TControl* source);
  // The pointer moved over `target` (null: over nothing) at the target's point (x, y).
  bool Move(TControl* target, int x, int y, TPoint screen);
  // Ends the drag: drops on the last target that accepted, then tells the source.
  void End(bool drop);
  // A freed control is forgotten.
  void Forget(TControl* control);

private:
  TControl* FSource = nullptr;
  TControl* FTarget = nullptr;
  bool FAccepted = false;
  TPoint FPos, FTargetPos;
  TDragObject* FObject = nullptr;
  std::unique_ptr<TDragObject> FOwnObject;
};
TDragManager& DragManager();

}  // namespace vcl
