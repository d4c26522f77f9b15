// The anchors of a control that is not aligned: which edges of its parent it keeps its distance to,
// and the place it keeps them from. Both flavours place their controls with it, the FMX one over
// float places and the VCL one over int places.
#pragma once

#include <cstdint>

namespace ui {

// Which edges of its parent a control that is not aligned keeps its distance to when the parent is
// resized (with both edges of a direction it stretches).
using TAnchors = uint32_t;
enum TAnchorKind : uint32_t { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };

// A control's edges and size in its parent.
template <typename T>
struct TAnchorBounds {
  T Left = 0, Top = 0, Width = 0, Height = 0;
};

// Where a control was last placed by a caller (not by its anchors): its edges and size, and its
// distances to the parent's right and bottom edges at that moment. The anchors place it from here,
// never from where the last resize left it, so that a parent shrunk below what its children need
// and grown back gives back the layout it had.
template <typename T>
class TAnchorPlace {
public:
  // The control stands at `at` in a parent of the given size (it came to this parent): the whole
  // of it becomes the anchor place.
  void Keep(const TAnchorBounds<T>& at, T parentWidth, T parentHeight) {
    FAt = at;
    FRight = parentWidth - (at.Left + at.Width);
    FBottom = parentHeight - (at.Top + at.Height);
  }

  // A caller moves the control from `from` to `to` in a parent of the given size: the caller's
  // place becomes the anchor place in each direction it changed (a caller that sets only the width
  // leaves the height to the anchors). A move made by Follow changes nothing.
  void Moved(const TAnchorBounds<T>& from, const TAnchorBounds<T>& to, T parentWidth, T parentHeight) {
    if (FFollowing) return;
    if (to.Left != from.Left || to.Width != from.Width) {
      FAt.Left = to.Left, FAt.Width = to.Width, FRight = parentWidth - (to.Left + to.Width);
    }
    if (to.Top != from.Top || to.Height != from.Height) {
      FAt.Top = to.Top, FAt.Height = to.Height, FBottom = parentHeight - (to.Top + to.Height);
    }
  }

  // Places a control anchored to `anchors`, now at `now`, after its parent took the given size:
  // `setBounds(const TAnchorBounds<T>&)` moves it. The anchor place stays as the caller left it,
  // however small the size this gives.
  template <typename SetBounds>
  void Follow(TAnchors anchors, const TAnchorBounds<T>& now, T parentWidth, T parentHeight, SetBounds&& setBounds) {
    TAnchorBounds<T> b = now;
    if (anchors & akRight) {
      if (anchors & akLeft) b.Left = FAt.Left, b.Width = parentWidth - FAt.Left - FRight;
      else b.Width = FAt.Width, b.Left = parentWidth - FRight - FAt.Width;
    }
    if (anchors & akBottom) {
      if (anchors & akTop) b.Top = FAt.Top, b.Height = parentHeight - FAt.Top - FBottom;
      else b.Height = FAt.Height, b.Top = parentHeight - FBottom - FAt.Height;
    }
    FFollowing = true;
    try {
      setBounds(b);
    } catch (...) {
      FFollowing = false;
      throw;
    }
    FFollowing = false;
  }

private:
  TAnchorBounds<T> FAt;
  T FRight = 0, FBottom = 0;
  bool FFollowing = false;
};

}  // namespace ui
