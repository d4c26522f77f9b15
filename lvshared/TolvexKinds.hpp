// The kinds both list-view flavours name alike (animation kinds, text and picture alignments, text
// cutting, multi-line visibility, intake, insert lines and drag scrolling) and the animation
// descriptions that say how a layer arrives. Each flavour brings them into its own namespace with `using namespace lvshared::kinds;`.
#pragma once

#include <cstdint>

namespace lvshared::kinds {

enum TTolvexAnimation : uint8_t { aXY, aZoom, aFade, aCustom };
enum TTolvexPictureAlign : uint8_t { paCenter, paCenterDynamic, paCustom };
enum TTolvexTextAlign : uint8_t {
  taColumnLeft,
  taColumnRight,
  taColumnCenter,
  taSpanToLeft,
  taSpanToLeftCenter,
  taSpanToRight,
  taSpanToRightCenter
};
enum TTolvexTextTruncate : uint8_t { ttRight, ttLeft };
enum TTolvexTextVisibleMode : uint8_t { vmFit, vmFull };
enum TTolvexItemParseMode : uint8_t { sipmOne, sipmAll };
enum TTolvexItemInsertMode : uint8_t { siimHorizontal, siimVertical };
enum TTolvexScrollAction : uint8_t { ssaNone, ssaDown, ssaUp };

inline bool IsSpanAlign(TTolvexTextAlign a) {
  return a == taSpanToLeft || a == taSpanToLeftCenter || a == taSpanToRight || a == taSpanToRightCenter;
}

// How an element's layer arrives. A plain object (kind aCustom), or any class other than the three
// below, leaves the moving to the control's OnItemAnimation.
class TTolvexItemAnimation {
public:
  virtual ~TTolvexItemAnimation() = default;
  int32_t Duration = 400;  // ms
};
class TTolvexItemAnimationXY : public TTolvexItemAnimation {
public:
  int32_t X = 250, Y = 0;  // offset in pixels from which the layer slides to its place
};
// The class alone selects the step; the field has no role.
class TTolvexItemAnimationZoom : public TTolvexItemAnimation {
public:
  int32_t Dummy = 0;
};
class TTolvexItemAnimationFadeIn : public TTolvexItemAnimation {
public:
  int32_t Dummy = 0;
};

// An element's animation description, held like a unique_ptr: a slide from the right (250 pixels,
// 400 ms) until another is given. That first one lives inside the element (most elements keep it,
// and a list of many rows then frees no separate object per element); one given later is owned
// and freed by the slot.
class TTolvexAnimationSlot {
public:
  TTolvexAnimationSlot() = default;
  TTolvexAnimationSlot(const TTolvexAnimationSlot&) = delete;
  TTolvexAnimationSlot& operator=(const TTolvexAnimationSlot&) = delete;
  ~TTolvexAnimationSlot() { reset(); }
  TTolvexItemAnimation* get() const { return FHeld; }
  TTolvexItemAnimation* operator->() const { return FHeld; }
  explicit operator bool() const { return FHeld != nullptr; }
  // Frees the description held before (unless it is the built-in one) and keeps Value (null allowed).
  void reset(TTolvexItemAnimation* Value = nullptr) {
    if (Value == FHeld) return;
    TTolvexItemAnimation* old = FHeld;
    FHeld = Value;
    if (old != &FBuiltIn) delete old;
  }

private:
  TTolvexItemAnimationXY FBuiltIn;
  TTolvexItemAnimation* FHeld = &FBuiltIn;
};

// A new animation object of the kind (aXY with the offsets X, Y; any other kind than the three
// gives the plain base class) with that duration; the caller owns it.
TTolvexItemAnimation* CreateItemAnimation(TTolvexAnimation Kind, int32_t X, int32_t Y, int32_t Duration);

}  // namespace lvshared::kinds
