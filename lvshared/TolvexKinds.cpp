/*
 * Builds the heap object whose class, rather than any stored kind, tells how a layer arrives.
 */
#include "lvshared/TolvexKinds.hpp"

namespace lvshared::kinds {

TTolvexItemAnimation* CreateItemAnimation(TTolvexAnimation Kind, int32_t X, int32_t Y, int32_t Duration) {
  TTolvexItemAnimation* a;
  switch (Kind) {
    case aXY: {
      auto* xy = new TTolvexItemAnimationXY;
      xy->X = X;
      xy->Y = Y;
      a = xy;
      break;
    }
    case aZoom: a = new TTolvexItemAnimationZoom; break;
    case aFade: a = new TTolvexItemAnimationFadeIn; break;
    default: a = new TTolvexItemAnimation; break;
  }
  // Replaces the default 400 ms whatever the class; zero or negative values are stored unchanged.
  a->Duration = Duration;
  return a;
}

}  // namespace lvshared::kinds
