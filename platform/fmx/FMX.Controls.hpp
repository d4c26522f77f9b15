// Visual controls: position, size, alignment, visibility, opacity, hit testing, clipping, cursor,
// focus, z-order, update bracketing and the input and drag events a form hands them.
#pragma once

#include <any>
#include <map>
#include <memory>

#include "platform/fmx/FMX.Graphics.hpp"
#include "platform/fmx/FMX.Types.hpp"

namespace fmx {

class TControl;
class TForm;

// What travels with a drag: the source object, file names and any data of the source's choice.
struct TDragObject {
  TFmxObject* Source = nullptr;
  std::vector<String> Files;
  std::any Data;
};

using TMouseEvent = std::function<void(TFmxObject* Sender, TMouseButton Button, TShiftState Shift, float X, float Y)>;
using TMouseMoveEvent = std::function<void(TFmxObject* Sender, TShiftState Shift, float X, float Y)>;
using TMouseWheelEvent = std::function<void(TFmxObject* Sender, TShiftState Shift, int WheelDelta, bool& Handled)>;
using TKeyEvent = std::function<void(TFmxObject* Sender, uint16_t& Key, char16_t& KeyChar, TShiftState Shift)>;
using TDragOverEvent =
    std::function<void(TFmxObject* Sender, const TDragObject& Data, TPointF Point, TDragOperation& Operation)>;
using TDragDropEvent = std::function<void(TFmxObject* Sender, const TDragObject& Data, TPointF Point)>;
using TPaintEvent = std::function<void(TFmxObject* Sender, TCanvas& Canvas, const TRectF& ARect)>;

class TControl : public TFmxObject {
public:
  explicit TControl(TFmxObject* AOwner);
  ~TControl() override;

  void SetParent(TFmxObject* value) override;
  // The control this one sits in, when it is a control.
  TControl* ParentControl() const;
  // The form at the root of the tree, or null.
  TForm* Root() const;

  TPointF Position() const { return {FX, FY}; }
  void SetPosition(TPointF p) { SetBounds(p.X, p.Y, FWidth, FHeight); }
  float X() const { return FX; }
  float Y() const { return FY; }
  float Width() const { return FWidth; }
  float Height() const { return FHeight; }
  void SetWidth(float w) { SetBounds(FX, FY, w, FHeight); }
  void SetHeight(float h) { SetBounds(FX, FY, FWidth, h); }
  void SetSize(float w, float h) { SetBounds(FX, FY, w, h); }
  virtual void SetBounds(float x, float y, float w, float h);
  TRectF LocalRect() const { return {0, 0, FWidth, FHeight}; }
  TRectF BoundsRect() const { return {FX, FY, FX + FWidth, FY + FHeight}; }
  TPointF LocalToAbsolute(TPointF p) const;
  TPointF AbsoluteToLocal(TPointF p) const;

  TAlignLayout Align() const { return FAlign; }
  void SetAlign(TAlignLayout value);
  // The parent's edges this control follows while it is not aligned (left and top by default).
  TAnchors Anchors() const { return FAnchors; }
  void SetAnchors(TAnchors value);
  bool Visible() const { return FVisible; }
  void SetVisible(bool value);
  // Visible with every parent control visible too.
  bool IsVisibleOnScreen() const;
  float Opacity() const { return FOpacity; }
  void SetOpacity(float value);
  bool HitTest = true;
  bool ClipChildren() const { return FClipChildren; }
  void SetClipChildren(bool value);
  TCursor Cursor() const { return FCursor; }
  void SetCursor(TCursor value);
  bool CanFocus = false;
  bool TabStop = true;
  // Whether Tab visits the controls inside this one; false for a control that is one tab stop with
  // everything inside it (a list view's display, whose rows may hold controls of their own).
  bool TabIntoChildren = true;

  bool IsFocused() const;
  void SetFocus();
  // Takes the focus from this control without OnExit.
  void ResetFocus();
  bool IsMouseOver() const;

  // Updates are held back between BeginUpdate and EndUpdate (which nest).
  virtual void BeginUpdate();
  virtual void EndUpdate();
  bool IsUpdating() const;
  void Repaint();
  // Lays out the children by their alignment. Does not re-enter itself.
  void Realign();

  TMouseEvent OnMouseDown, OnMouseUp;
  TMouseMoveEvent OnMouseMove;
  TMouseWheelEvent OnMouseWheel;
  TNotifyEvent OnMouseEnter, OnMouseLeave, OnClick, OnDblClick, OnResize, OnEnter, OnExit, OnDragEnd;
  TKeyEvent OnKeyDown, OnKeyUp;
  TDragOverEvent OnDragOver;
  TDragDropEvent OnDragDrop;
  TPaintEvent OnPaint;

  // Called by the form. The defaults raise the matching events.
  virtual void MouseDown(TMouseButton button, TShiftState shift, float x, float y);
  virtual void MouseMove(TShiftState shift, float x, float y);
  virtual void MouseUp(TMouseButton button, TShiftState shift, float x, float y);
  virtual void MouseWheel(TShiftState shift, int wheelDelta, bool& handled);
  virtual void KeyDown(uint16_t& key, char16_t& keyChar, TShiftState shift);
  virtual void KeyUp(uint16_t& key, char16_t& keyChar, TShiftState shift);
  virtual void DoMouseEnter();
  virtual void DoMouseLeave();
  virtual void Click();
  virtual void DblClick();
  virtual void DoEnter();
  virtual void DoExit();
  virtual void DragOver(const TDragObject& data, TPointF point, TDragOperation& operation);
  virtual void DragDrop(const TDragObject& data, TPointF point);
  virtual void DragEnd();
  // Draws the control itself (children are drawn over it) in local coordinates.
  virtual void Paint(TCanvas& canvas);
  // Draws over the children in local coordinates (a focus mark that the children would hide), when
  // PaintsOver says so (asked first, so that other controls cost no canvas).
  virtual bool PaintsOver() const { return false; }
  virtual void PaintOver(TCanvas&) {}
  // True when Paint draws nothing outside the control's own rectangle, so that a control lying
  // wholly outside the area being painted can be left out. Only classes whose Paint is known say
  // so (a class derived from them with its own Paint is not taken for one of them).
  virtual bool PaintsInsideBounds() const;

protected:
  void ChildrenChanged() override;
  // Children that are not aligned only change the painting.
  void ChildListChanged(bool affectsLayout) override;
  virtual void Resize();

private:
  friend class TForm;
  // A parent with many children keeps them in an index by the area they may paint or take the
  // pointer in (their own rectangle joined with their children's, up to a child that clips), so
  // that painting and hit testing visit the children near the area they look at. The index is
  // made on first use and kept up to date by every change of place, size, visibility, clipping or
  // children below it. A paint handler given to a control already in such an index counts from
  // the control's next change of that kind.
  struct TChildIndex;
  static constexpr size_t IndexedFrom = 256;
  // The children that may paint into `area` (this control's coordinates) or, with `hit`, that may
  // take the point at its top-left corner, in z-order.
  std::vector<TControl*> ChildrenNear(const TRectF& area, bool hit);
  void IndexPut(TControl* child);
  void IndexRemove(TControl* child);
  // This control's area changed: the indexes above it learn of it.
  void AreaChanged();
  // The children that are not aligned follow the edges they are anchored to after this control's
  // size changed: each is placed from its anchor place, never from where the last resize left it,
  // so a size shrunk below what they need and grown back gives back the layout it had.
  void FollowAnchors();
  // One pass of the alignment over the aligned children.
  void RealignPass();
  ui::TAnchorPlace<float> FAnchorPlace;
  std::unique_ptr<TChildIndex> FChildIndex;
  std::multimap<float, TControl*>::iterator FIndexAt;
  size_t FIndexOther = 0;
  int FIndexKind = 0;  // 0: not in the parent's index, 1: by its top, 2: among the others
  TRectF FIndexArea;
  float FX = 0, FY = 0, FWidth = 0, FHeight = 0;
  TAlignLayout FAlign = TAlignLayout::None;
  TAnchors FAnchors = DefaultAnchors;
  bool FVisible = true;
  float FOpacity = 1;
  bool FClipChildren = false;
  TCursor FCursor = crDefault;
  int FUpdating = 0;
  bool FRealigning = false;
  bool FRealignAgain = false;
  bool FResizing = false;
};

// Called by every control's destructor: forms forget it (hover, capture, focus, drag).
void NotifyControlFreed(TControl* control);
// A control becomes invisible: forms drop focus and capture held inside it, silently.
void NotifyControlHidden(TControl* control);

}  // namespace fmx
