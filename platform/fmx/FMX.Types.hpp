// Basic types of the FMX-shaped layer: points, rectangles, colours, shift states, key codes,
// and the object tree with owner and parent.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/rtl/SysUtils.hpp"
#include "platform/ui/Backend.hpp"
#include "platform/ui/Clock.hpp"

namespace fmx {

using rtl::String;

// 32-bit ARGB colour.
using TAlphaColor = uint32_t;
namespace TAlphaColors {
constexpr TAlphaColor Null = 0x00000000;
constexpr TAlphaColor Black = 0xFF000000;
constexpr TAlphaColor White = 0xFFFFFFFF;
constexpr TAlphaColor Red = 0xFFFF0000;
constexpr TAlphaColor Lime = 0xFF00FF00;
constexpr TAlphaColor Blue = 0xFF0000FF;
constexpr TAlphaColor Gray = 0xFF808080;
}  // namespace TAlphaColors

struct TPointF {
  float X = 0, Y = 0;
  bool operator==(const TPointF&) const = default;
};

struct TRectF {
  float Left = 0, Top = 0, Right = 0, Bottom = 0;
  TRectF() = default;
  TRectF(float l, float t, float r, float b) : Left(l), Top(t), Right(r), Bottom(b) {}
  float Width() const { return Right - Left; }
  float Height() const { return Bottom - Top; }
  bool Contains(TPointF p) const { return p.X >= Left && p.X <= Right && p.Y >= Top && p.Y <= Bottom; }
  bool operator==(const TRectF&) const = default;
};

// Shift state: the ui modifier bits.
using TShiftState = uint32_t;
constexpr TShiftState ssShift = ui::sbShift, ssAlt = ui::sbAlt, ssCtrl = ui::sbCtrl, ssLeft = ui::sbLeft,
                      ssRight = ui::sbRight, ssMiddle = ui::sbMiddle, ssDouble = ui::sbDouble;

enum class TMouseButton { mbLeft, mbRight, mbMiddle };

// Windows virtual-key codes the system reads.
namespace vk {
constexpr uint16_t Back = 8, Tab = 9, Return = 13, Shift = 16, Control = 17, Menu = 18, Escape = 27, Space = 32,
                   Prior = 33, Next = 34, End = 35, Home = 36, Left = 37, Up = 38, Right = 39, Down = 40,
                   Insert = 45, Delete = 46, F2 = 113;
}

enum class TAlignLayout { None, Top, Bottom, Left, Right, Client };
enum class TTextAlign { Center, Leading, Trailing };
enum class TOrientation { Horizontal, Vertical };
enum class TDragOperation { None, Move, Copy, Link };

using TCursor = ui::TCursorKind;
constexpr TCursor crDefault = ui::TCursorKind::Default, crArrow = ui::TCursorKind::Arrow,
                  crIBeam = ui::TCursorKind::IBeam, crSizeWE = ui::TCursorKind::SizeWE,
                  crHSplit = ui::TCursorKind::SizeWE, crHandPoint = ui::TCursorKind::HandPoint,
                  crDrag = ui::TCursorKind::Drag, crNo = ui::TCursorKind::No;

class TFmxObject;

// The object tree. An owner frees what it owns; a parent holds its children in z-order (last on
// top) and frees them with itself. An object freed first unlinks itself from both.
class TFmxObject {
public:
  explicit TFmxObject(TFmxObject* AOwner);
  virtual ~TFmxObject();
  TFmxObject(const TFmxObject&) = delete;
  TFmxObject& operator=(const TFmxObject&) = delete;

  TFmxObject* Owner() const { return FOwner; }
  TFmxObject* Parent() const { return FParent; }
  virtual void SetParent(TFmxObject* value);
  const std::vector<TFmxObject*>& Children() const { return FChildren; }
  const std::vector<TFmxObject*>& Components() const { return FComponents; }
  int ChildrenCount() const { return int(FChildren.size()); }

  String Name;
  TFmxObject* TagObject = nullptr;
  intptr_t Tag = 0;
  bool Stored = true;

  // Z-order among the parent's children.
  void BringToFront();
  void SendToBack();

protected:
  // Called on the parent when the child list changed.
  virtual void ChildrenChanged() {}
  // Called on the parent when a child came, went or changed its place in the z-order.
  // `affectsLayout` is false for a child that the parent's alignment ignores: then only the
  // painting changes. The default treats every change as ChildrenChanged.
  virtual void ChildListChanged(bool affectsLayout) {
    (void)affectsLayout;
    ChildrenChanged();
  }
  bool FDestroying = false;
  // Whether this object takes part in its parent's alignment (controls clear it while their
  // alignment is None; other objects keep it, so that any change of theirs realigns).
  bool FTakesPartInLayout = true;

private:
  void RemoveChild(TFmxObject* child);
  TFmxObject* FOwner = nullptr;
  TFmxObject* FParent = nullptr;
  std::vector<TFmxObject*> FComponents;
  std::vector<TFmxObject*> FChildren;
};

// Notify event.
using TNotifyEvent = std::function<void(TFmxObject* Sender)>;

// A timer component of the user-interface thread.
class TTimer : public TFmxObject {
public:
  explicit TTimer(TFmxObject* AOwner);
  bool Enabled() const { return FEntry.Enabled(); }
  void SetEnabled(bool value) { FEntry.SetEnabled(value); }
  uint32_t Interval() const { return FEntry.Interval(); }
  void SetInterval(uint32_t value) { FEntry.SetInterval(value); }
  TNotifyEvent OnTimer;

private:
  ui::TTimerEntry FEntry;
};

}  // namespace fmx
