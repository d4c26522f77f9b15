/*
 * Computes one animation frame for a sub-item's layer from the item's AnimStart and the time
 * passed in, then writes the layer's location and opacity. Apart from the item and its layer
 * nothing is kept between frames, so frames may be skipped or come late without the motion
 * drifting. Dispatch picks the step by the class of the item's animation, while moves to a new
 * place go through Reposition. AnimState carries the result: asActive while time remains,
 * asFinished at the end. The layer steps treat asFinished as final, so a replay needs both
 * AnimState and AnimStart set afresh.
 */
#include "vcl/TolvexAnimations.hpp"

#include <cmath>

#include "vcl/Tolvex.hpp"
#include "lvshared/TolvexEasing.hpp"
#include "vcl/TolvexHelper.hpp"

namespace vcl_tolvex {

namespace {

// Rounds to the nearest step, so 0.5 gives 128, and the clamp keeps a fraction outside 0 to 1 from
// wrapping in the unsigned result.
uint32_t Opacity(double p) { return uint32_t(std::clamp<long>(std::lround(255.0 * p), 0, 255)); }

// e for a sub-item at `now`; p is e forwards and 1 - e in reverse.
struct TStep {
  // E tells in both directions whether time is up (E reaches 1); P tells how much of the item
  // shows.
  double E = 1, P = 1;
};
// An item without an animation gets duration 0, hence E = 1, which sends callers straight to their
// end state. Halfway through, at 100 of 200 ms, E is 0.75, and P is 0.75 forwards or 0.25 in
// reverse.
TStep StepOf(TTolvexItemData* item, bool reverse, rtl::TDateTime now) {
  const int32_t duration = item->Animation() ? item->Animation()->Duration : 0;
  TStep s;
  s.E = EaseOut(MSecsBetweenTimes(item->AnimStart, now), duration);
  s.P = reverse ? 1 - s.E : s.E;
  return s;
}

// The layer is stretched to its location, so a w or h other than the bitmap's own size scales the
// picture without redrawing it.
void Place(gr32::TBitmapLayer* layer, double x, double y, double w, double h, uint32_t alpha) {
  layer->Bitmap().MasterAlpha = alpha;
  layer->SetLocation({float(x), float(y), float(x + w), float(y + h)});
}

// The end state: at (X, Y) full size, opaque forwards and transparent in reverse.
void Finish(TTolvexItemData* item, bool reverse, double x, double y) {
  gr32::TBitmapLayer* l = item->Layer;
  Place(l, x, y, l->Bitmap().Width(), l->Bitmap().Height(), reverse ? 0 : 255);
  item->AnimState = asFinished;
}

void Dispatch(TTolvex* control, TTolvexItemData* item, bool reverse, rtl::TDateTime now) {
  TTolvexItemAnimation* a = item->Animation();
  // The layer steps finish at once when there is no layer, so this case must be caught before
  // them. When E reaches 1 the test fails and the normal branches below end the item.
  if (reverse && a && !item->Layer && item->AnimState != asFinished && StepOf(item, true, now).E < 1) {
    // Leaving far from the view, with no layer to fade: it takes its time all the same.
    item->AnimState = asActive;
    return;
  }
  if (!a) {
    if (item->Layer) {
      gr32::TBitmapLayer* l = item->Layer;
      Place(l, item->GetX(), item->GetY(), l->Bitmap().Width(), l->Bitmap().Height(), 255);
    }
    item->AnimState = asFinished;
  } else if (dynamic_cast<TTolvexItemAnimationXY*>(a)) {
    AnimateLayerXY(item, reverse, now);
  } else if (dynamic_cast<TTolvexItemAnimationZoom*>(a)) {
    AnimateLayerZoom(item, reverse, now);
  } else if (dynamic_cast<TTolvexItemAnimationFadeIn*>(a)) {
    AnimateLayerFade(item, reverse, now);
  } else if (control && control->OnItemAnimation) {
    // AnimState is not set on this path; moving it on is left to the handler.
    control->OnItemAnimation(control, item, now, reverse);
  }
}

}  // namespace

double EaseOut(int64_t ElapsedMs, int32_t DurationMs) {
  return lvshared::EaseOutFraction(lvshared::AnimationFraction(ElapsedMs, DurationMs));
}

// The offset shrinks with 1 - P. With X = 40 and E = 0.75, the layer is 10 off its place at alpha
// 191 forwards, and 30 off at alpha 64 in reverse. The end position in reverse keeps the full
// offset, matching P = 0, so the last frame does not jump back.
void AnimateLayerXY(TTolvexItemData* Item, bool Reverse, rtl::TDateTime CurrentTime) {
  if (!Item->Layer) {
    Item->AnimState = asFinished;
    return;
  }
  auto* xy = dynamic_cast<TTolvexItemAnimationXY*>(Item->Animation());
  const double dx = xy ? xy->X : 0, dy = xy ? xy->Y : 0;
  const TStep s = StepOf(Item, Reverse, CurrentTime);
  const double x = Item->GetX(), y = Item->GetY();
  gr32::TBitmapLayer* l = Item->Layer;
  if (s.E < 1 && Item->AnimState != asFinished) {
    Place(l, x + dx * (1 - s.P), y + dy * (1 - s.P), l->Bitmap().Width(), l->Bitmap().Height(), Opacity(s.P));
    Item->AnimState = asActive;
  } else {
    Finish(Item, Reverse, Reverse ? x + dx : x, Reverse ? y + dy : y);
  }
}

void AnimateLayerZoom(TTolvexItemData* Item, bool Reverse, rtl::TDateTime CurrentTime) {
  if (!Item->Layer) {
    Item->AnimState = asFinished;
    return;
  }
  const TStep s = StepOf(Item, Reverse, CurrentTime);
  const double x = Item->GetX(), y = Item->GetY();
  gr32::TBitmapLayer* l = Item->Layer;
  const double w = l->Bitmap().Width(), h = l->Bitmap().Height();
  if (s.E < 1 && Item->AnimState != asFinished) {
    // Half of the missing size goes on each side, which keeps the centre still: a width of 100 at
    // P = 0.5 is drawn 50 wide, starting 25 to the right.
    Place(l, x + (w - w * s.P) / 2, y + (h - h * s.P) / 2, w * s.P, h * s.P, Opacity(s.P));
    Item->AnimState = asActive;
  } else {
    // In reverse this returns the layer to full size, which is not seen because its alpha becomes
    // 0 in the same call.
    Finish(Item, Reverse, x, y);
  }
}

void AnimateLayerFade(TTolvexItemData* Item, bool Reverse, rtl::TDateTime CurrentTime) {
  if (!Item->Layer) {
    Item->AnimState = asFinished;
    return;
  }
  const TStep s = StepOf(Item, Reverse, CurrentTime);
  const double x = Item->GetX(), y = Item->GetY();
  gr32::TBitmapLayer* l = Item->Layer;
  if (s.E < 1 && Item->AnimState != asFinished) {
    Place(l, x, y, l->Bitmap().Width(), l->Bitmap().Height(), Opacity(s.P));
    Item->AnimState = asActive;
  } else {
    Finish(Item, Reverse, x, y);
  }
}

namespace {

// Moves the layer in a straight line from the start position in DeleteAnimationData to the item's
// current one. Going from x = 200 to 100, E = 0.75 gives 125. If both positions are equal, the
// item finishes and the layer is left untouched.
void Reposition(TTolvexItemData* Item, rtl::TDateTime CurrentTime, bool setOpacity) {
  if (!Item->Layer) {
    Item->AnimState = asFinished;
    return;
  }
  const int x = Item->GetX(), y = Item->GetY();
  const int sx = Item->DeleteAnimationData.StartXPos, sy = Item->DeleteAnimationData.StartYPos;
  if (sx == x && sy == y) {
    Item->AnimState = asFinished;
    return;
  }
  const TStep s = StepOf(Item, false, CurrentTime);
  gr32::TBitmapLayer* l = Item->Layer;
  // Sub-items are forced opaque, whereas a selection layer keeps the alpha it already has.
  const uint32_t alpha = setOpacity ? 255 : l->Bitmap().MasterAlpha;
  if (s.E < 1 && Item->AnimState != asFinished) {
    Place(l, (sx - x) * (1 - s.E) + x, (sy - y) * (1 - s.E) + y, l->Bitmap().Width(), l->Bitmap().Height(), alpha);
    Item->AnimState = asActive;
  } else {
    Place(l, x, y, l->Bitmap().Width(), l->Bitmap().Height(), alpha);
    Item->AnimState = asFinished;
  }
}

}  // namespace

// The unnamed flag is ignored: a move runs only from the old place to the new one.
void AnimateItemDataReposition(TTolvexItemData* Item, bool, rtl::TDateTime CurrentTime) { Reposition(Item, CurrentTime, true); }

void AnimateSelectionReposition(TTolvexItemData* Item, bool, rtl::TDateTime CurrentTime) { Reposition(Item, CurrentTime, false); }

void AnimateTextLayer(TTolvex* Control, TTolvexItemData* Item, bool Reverse, rtl::TDateTime CurrentTime) {
  Dispatch(Control, Item, Reverse, CurrentTime);
}
void AnimateTextMultiLineLayer(TTolvex* Control, TTolvexItemData* Item, bool Reverse, rtl::TDateTime CurrentTime) {
  Dispatch(Control, Item, Reverse, CurrentTime);
}
void AnimatePictureLayer(TTolvex* Control, TTolvexItemData* Item, bool Reverse, rtl::TDateTime CurrentTime) {
  Dispatch(Control, Item, Reverse, CurrentTime);
}

}  // namespace vcl_tolvex
