// Basic types of the FMX-shaped layer: points, rectangles, colours, shift states, key codes,
// and the object tree with owner and parent.
#pragma once

#include <cmath>
#include <cstdint>
#include <algorithm>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "platform/rtl/SysUtils.hpp"
#include "platform/ui/Anchors.hpp"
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
// The edges of its parent a control that is not aligned keeps its distance to.
using ui::akBottom;
using ui::akLeft;
using ui::akRight;
using ui::akTop;
using ui::TAnchorKind;
using ui::TAnchors;
constexpr TAnchors DefaultAnchors = akLeft | akTop;
enum class TTextAlign { Center, Leading, Trailing };
enum class TOrientation { Horizontal, Vertical };
enum class TDragOperation { None, Move, Copy, Link };

using TCursor = ui::TCursorKind;
constexpr TCursor crDefault = ui::TCursorKind::Default, crArrow = ui::TCursorKind::Arrow,
                  crIBeam = ui::TCursorKind::IBeam, crSizeWE = ui::TCursorKind::SizeWE,
                  crHSplit = ui::TCursorKind::SizeWE, crHandPoint = ui::TCursorKind::HandPoint,
                  crDrag = ui::TCursorKind::Drag, crNo = ui::TCursorKind::No;

class TFmxObject;
class TControl;

// The objects of a list in order (children in z-order, the first at the back; components in the
// order they came). Adding at either end, removing any object and moving one to either end take
// constant time: each object knows its slot, a removed object leaves a hole that is closed up once
// the holes outnumber the objects, and room is kept before the first object as well as after the
// last. Iteration skips the holes.
class TObjectSlots {
public:
  using value_type = TFmxObject*;

  class const_iterator {
  public:
    using iterator_category = std::bidirectional_iterator_tag;
    using value_type = TFmxObject*;
    using difference_type = std::ptrdiff_t;
    using pointer = TFmxObject* const*;
    using reference = TFmxObject* const&;
    const_iterator() = default;
    const_iterator(TFmxObject* const* at, TFmxObject* const* end) : FAt(at), FEnd(end) {}
    reference operator*() const { return *FAt; }
    const_iterator& operator++() {
      do ++FAt;
      while (FAt != FEnd && !*FAt);
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator t = *this;
      ++*this;
      return t;
    }
    const_iterator& operator--() {
      do --FAt;
      while (!*FAt);
      return *this;
    }
    const_iterator operator--(int) {
      const_iterator t = *this;
      --*this;
      return t;
    }
    bool operator==(const const_iterator& o) const { return FAt == o.FAt; }
    // The number of objects between two positions (holes do not count).
    friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
      if (a.FAt < b.FAt) return -(b - a);
      difference_type n = 0;
      for (TFmxObject* const* p = b.FAt; p != a.FAt; ++p) n += *p ? 1 : 0;
      return n;
    }

  private:
    TFmxObject* const* FAt = nullptr;
    TFmxObject* const* FEnd = nullptr;
  };
  using iterator = const_iterator;
  using const_reverse_iterator = std::reverse_iterator<const_iterator>;

  // `slot` is the member of each object that holds its place in this list.
  explicit TObjectSlots(size_t TFmxObject::*slot) : FSlot(slot) {}
  TObjectSlots(const TObjectSlots&) = delete;
  TObjectSlots& operator=(const TObjectSlots&) = delete;

  size_t size() const { return FCount; }
  bool empty() const { return FCount == 0; }
  const_iterator begin() const { return {FSlots.data() + FBegin, FSlots.data() + FEnd}; }
  const_iterator end() const { return {FSlots.data() + FEnd, FSlots.data() + FEnd}; }
  const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
  const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }
  TFmxObject* front() const { return FSlots[FBegin]; }
  TFmxObject* back() const { return FSlots[FEnd - 1]; }
  TFmxObject* operator[](size_t i) const;
  operator std::vector<TFmxObject*>() const { return {begin(), end()}; }
  friend bool operator==(const TObjectSlots& a, const std::vector<TFmxObject*>& b) {
    return a.size() == b.size() && std::equal(b.begin(), b.end(), a.begin());
  }

  void PushBack(TFmxObject* o);
  void PushFront(TFmxObject* o);
  void Remove(TFmxObject* o);
  // Whether `a` comes before `b` (both in the list).
  bool Before(const TFmxObject* a, const TFmxObject* b) const;

private:
  // Closes the holes and leaves room at both ends.
  void Rebuild() const;
  size_t TFmxObject::*FSlot;
  mutable std::vector<TFmxObject*> FSlots;
  mutable size_t FBegin = 0, FEnd = 0, FHoles = 0;
  size_t FCount = 0;
};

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
  const TObjectSlots& Children() const { return FChildren; }
  const TObjectSlots& Components() const { return FComponents; }
  int ChildrenCount() const { return int(FChildren.size()); }
  // This object as a control (null when it is none), without a dynamic cast.
  TControl* AsControl() const { return FAsControl; }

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
  // The children that take part in the alignment, in z-order.
  const std::vector<TFmxObject*>& LayoutChildren() const { return FLayoutChildren; }
  // Whether this object takes part in its parent's alignment (controls take part only while
  // they are aligned; other objects always do, so that any change of theirs realigns).
  bool TakesPartInLayout() const { return FTakesPartInLayout; }
  void SetTakesPartInLayout(bool value);
  bool FDestroying = false;
  TControl* FAsControl = nullptr;

private:
  friend class TObjectSlots;
  void RemoveChild(TFmxObject* child);
  void AddLayoutChild(TFmxObject* child);
  void RemoveLayoutChild(TFmxObject* child);
  TFmxObject* FOwner = nullptr;
  TFmxObject* FParent = nullptr;
  size_t FChildSlot = 0, FComponentSlot = 0;
  bool FTakesPartInLayout = true;
  TObjectSlots FComponents{&TFmxObject::FComponentSlot};
  TObjectSlots FChildren{&TFmxObject::FChildSlot};
  std::vector<TFmxObject*> FLayoutChildren;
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
