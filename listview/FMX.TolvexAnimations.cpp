/*
 * Computes where a row's layers and containers stand, how large they are and how opaque, for the
 * moment passed in as Now. Every step takes the elapsed time from a start time stored with the
 * element or row, turns it into an eased share and sets bounds or opacity from it, so uneven
 * frames do not change an animation's length. The state stored beside the start time decides
 * whether to go on: once it is asFinished, a step only sets the end values. The Place functions
 * for rows at rest use no clock and follow the current scroll position and layout.
 */
#include "listview/FMX.TolvexAnimations.hpp"

#include <algorithm>
#include <cmath>

#include "listview/FMX.Tolvex.hpp"
#include "listview/FMX.TolvexHelper.hpp"
#include "lvshared/TolvexEasing.hpp"

namespace listview {

// T is the share of the duration that has passed, G the eased share and H the share to show.
// Reverse turns only H around: with G at 0.75, H is 0.75 forward and 0.25 in reverse. G still
// grows in reverse, which is why Running can test it for both directions.
TTolvexAnimProgress AnimationProgress(rtl::TDateTime Start, int32_t Duration, rtl::TDateTime Now, bool Reverse) {
  TTolvexAnimProgress p;
  // A duration of zero or less skips the division of time altogether and leaves T at its initial
  // value.
  if (Duration > 0) p.T = lvshared::AnimationFraction(MSecsBetweenTimes(Start, Now), Duration);
  p.G = lvshared::EaseOutFraction(p.T);
  p.H = Reverse ? 1 - p.G : p.G;
  return p;
}

namespace {

// The size comes from the bitmap, so this also brings a layer that a zoom had shrunk back to its
// full size.
void Place(fmx::TImage* layer, float x, float y) {
  layer->SetBounds(x, y, float(layer->Bitmap().Width()), float(layer->Bitmap().Height()));
}

// Both conditions are needed: a state of asFinished ends the animation even when time is left, and
// an expired time ends it whatever the state says.
bool Running(const TTolvexAnimProgress& p, TTolvexAnimState state) { return p.G < 1 && state != asFinished; }

int32_t DurationOf(const TTolvexItemCustom* e) { return e->Animation() ? e->Animation()->Duration : 0; }

// Puts an element's layer at its end place at once.
void PlaceAtEnd(TTolvexItemData* e, bool reverse) {
  if (e->Layer) {
    Place(e->Layer.get(), e->GetX(), e->GetY());
    e->Layer->SetOpacity(reverse ? 0 : 1);
  }
  // Set even without a layer, so an element with nothing drawn does not stay in an unfinished
  // state.
  e->AnimState = asFinished;
}

}  // namespace

// Slides the layer from an offset to its place while it fades in; in reverse it slides out to the
// offset and fades away. The place is read again on each call, so a row that moves meanwhile takes
// the animation along.
void AnimateLayerXY(TTolvex*, TTolvexItemData* e, bool Reverse, rtl::TDateTime Now) {
  if (!e->Layer) {
    e->AnimState = asFinished;
    return;
  }
  const auto* a = dynamic_cast<const TTolvexItemAnimationXY*>(e->Animation());
  // An animation of another kind gives no offset, which leaves a plain fade at the element's
  // place.
  const float ax = a ? float(a->X) : 0, ay = a ? float(a->Y) : 0;
  const TTolvexAnimProgress p = AnimationProgress(e->AnimStart, DurationOf(e), Now, Reverse);
  fmx::TImage* l = e->Layer.get();
  if (Running(p, e->AnimState)) {
    // k is the part of the offset still to go: with X at 100 and H at 0.25 the layer stands 75 to
    // the right at opacity 0.25.
    const float k = float(1 - p.H);
    Place(l, e->GetX() + ax * k, e->GetY() + ay * k);
    l->SetOpacity(float(p.H));
    e->AnimState = asActive;
  } else {
    if (Reverse) Place(l, e->GetX() + ax, e->GetY() + ay);
    else Place(l, e->GetX(), e->GetY());
    l->SetOpacity(Reverse ? 0 : 1);
    e->AnimState = asFinished;
  }
}

void AnimateLayerZoom(TTolvex*, TTolvexItemData* e, bool Reverse, rtl::TDateTime Now) {
  if (!e->Layer) {
    e->AnimState = asFinished;
    return;
  }
  const TTolvexAnimProgress p = AnimationProgress(e->AnimStart, DurationOf(e), Now, Reverse);
  fmx::TImage* l = e->Layer.get();
  const float w = float(l->Bitmap().Width()), h = float(l->Bitmap().Height());
  if (Running(p, e->AnimState)) {
    const float k = float(p.H);
    // Half of the lost size is added to each coordinate, which keeps the centre still: a layer 100
    // wide at k 0.5 is drawn 50 wide and starts 25 further right.
    l->SetBounds(e->GetX() + (w - w * k) / 2, e->GetY() + (h - h * k) / 2, w * k, h * k);
    l->SetOpacity(k);
    e->AnimState = asActive;
  } else {
    // Full size also at the end of a reverse zoom; there the opacity of 0 hides the layer.
    Place(l, e->GetX(), e->GetY());
    l->SetOpacity(Reverse ? 0 : 1);
    e->AnimState = asFinished;
  }
}

void AnimateLayerFade(TTolvex*, TTolvexItemData* e, bool Reverse, rtl::TDateTime Now) {
  if (!e->Layer) {
    e->AnimState = asFinished;
    return;
  }
  const TTolvexAnimProgress p = AnimationProgress(e->AnimStart, DurationOf(e), Now, Reverse);
  fmx::TImage* l = e->Layer.get();
  // Placed before the state is looked at, because a fading layer still has to follow its row.
  Place(l, e->GetX(), e->GetY());
  if (Running(p, e->AnimState)) {
    l->SetOpacity(float(p.H));
    e->AnimState = asActive;
  } else {
    l->SetOpacity(Reverse ? 0 : 1);
    e->AnimState = asFinished;
  }
}

namespace {
// A move from the stored start position to the element's place; `opacity` false leaves it alone.
void Reposition(TTolvexItemData* e, bool Reverse, rtl::TDateTime Now, bool opacity) {
  if (!e->Layer) {
    e->AnimState = asFinished;
    return;
  }
  fmx::TImage* l = e->Layer.get();
  const float x = e->GetX(), y = e->GetY();
  if (!e->Animation()) {
    Place(l, x, y);
    if (opacity) l->SetOpacity(1);
    e->AnimState = asFinished;
    return;
  }
  // The start position of a move is kept in DeleteAnimationData, although nothing is being deleted
  // here. With a start 40 right of the place and H at 0.25, the layer stands 30 right of it.
  const float dx = e->DeleteAnimationData.StartXPos - x, dy = e->DeleteAnimationData.StartYPos - y;
  const TTolvexAnimProgress p = AnimationProgress(e->AnimStart, DurationOf(e), Now, Reverse);
  // An element with no way to go ends its move at once, at its place like any ended move: its
  // layer may have been drawn anew meanwhile (a column laid out again while the rows repositioned)
  // and still stand where its arrival starts, offset and transparent.
  if ((dx != 0 || dy != 0) && Running(p, e->AnimState)) {
    const float k = float(1 - p.H);
    Place(l, x + dx * k, y + dy * k);
    e->AnimState = asActive;
  } else {
    Place(l, x, y);
    e->AnimState = asFinished;
  }
  if (opacity) l->SetOpacity(1);
}
}  // namespace

void AnimateItemDataReposition(TTolvex*, TTolvexItemData* e, bool Reverse, rtl::TDateTime Now) {
  Reposition(e, Reverse, Now, true);
}

// The opacity stays alone because a selection layer carries the Alpha of the selection options
// (see PlaceSelectionLayer), which a value of 1 would overwrite.
void AnimateSelectionReposition(TTolvex*, TTolvexItemSelection* e, bool Reverse, rtl::TDateTime Now) {
  Reposition(e, Reverse, Now, false);
}

void AnimateContainerAppear(TTolvex* lv, TTolvexItem* row, bool Reverse, rtl::TDateTime Now) {
  fmx::TRectangle* c = row->Container.get();
  if (!c) return;
  const auto* a = dynamic_cast<const TTolvexItemAnimationXY*>(row->ContainerAnimation.get());
  const float ax = a ? float(a->X) : 0, ay = a ? float(a->Y) : 0;
  const int32_t duration = row->ContainerAnimation ? row->ContainerAnimation->Duration : 0;
  const TTolvexAnimProgress p = AnimationProgress(row->ContainerAnimStart, duration, Now, Reverse);
  // A container has no bitmap to take its size from, so it gets the current item width and row
  // height on each step.
  const float w = lv->GetItemWidth(), h = float(row->Height);
  if (Running(p, row->ContainerAnimState)) {
    const float k = float(1 - p.H);
    c->SetBounds(row->GetX() + ax * k, row->GetY() + ay * k, w, h);
  } else {
    c->SetBounds(row->GetX() + (Reverse ? ax : 0), row->GetY() + (Reverse ? ay : 0), w, h);
    row->ContainerAnimState = asFinished;
  }
  c->SendToBack();
}

// Moves the row's container from the stored start position to the row's place. Only the position
// is eased; the size is the current one from the first step on, and the opacity is not touched.
void AnimateContainerReposition(TTolvex* lv, TTolvexItem* row, bool Reverse, rtl::TDateTime Now) {
  fmx::TRectangle* c = row->Container.get();
  if (!c) return;
  const float x = row->GetX(), y = row->GetY();
  const float dx = row->DeleteAnimationData.StartXPos - x, dy = row->DeleteAnimationData.StartYPos - y;
  const int32_t duration = row->ContainerAnimation ? row->ContainerAnimation->Duration : 0;
  const TTolvexAnimProgress p = AnimationProgress(row->ContainerAnimStart, duration, Now, Reverse);
  const float w = lv->GetItemWidth(), h = float(row->Height);
  if (Running(p, row->ContainerAnimState)) {
    const float k = float(1 - p.H);
    c->SetBounds(x + dx * k, y + dy * k, w, h);
    row->ContainerAnimState = asActive;
  } else {
    c->SetBounds(x, y, w, h);
    row->ContainerAnimState = asFinished;
  }
}

// Slides each column's container from its old left edge, FromX, to the present one. The bounds
// leave out the row's own position. The index in Containers serves as the column index, and the
// walk ends at the first empty entry.
void AnimateColumnContainersReposition(TTolvex* lv, TTolvexItem* row, bool Reverse, rtl::TDateTime Now) {
  for (size_t i = 0; i < row->Containers.size(); ++i) {
    TTolvexContainerRectangle* c = row->Containers[i];
    if (!c) break;
    const int32_t duration = c->Animation ? c->Animation->Duration : 0;
    const TTolvexAnimProgress p = AnimationProgress(c->AnimStart, duration, Now, Reverse);
    const float l = lv->GetColumnLeftSize(int32_t(i)), d = c->FromX - l;
    const float w = lv->GetColumnWidth(int32_t(i)), h = float(row->Height);
    if (Running(p, c->AnimState)) {
      // With FromX at 200, the column now at 50 and H at 0.8, the container stands at 50 + 150 *
      // 0.2 = 80.
      c->SetBounds(l + d * float(1 - p.H), 0, w, h);
      c->AnimState = asActive;
    } else {
      c->SetBounds(l, 0, w, h);
      c->AnimState = asFinished;
    }
  }
}

void AnimateContainerDelete(TTolvex* lv, TTolvexItem* row, bool Reverse, rtl::TDateTime Now) {
  fmx::TRectangle* c = row->Container.get();
  if (!c) return;
  // The length comes from the list view's delete options, not from the row's ContainerAnimation,
  // so a container without an animation of its own fades too.
  const TTolvexAnimProgress p = AnimationProgress(
      row->ContainerAnimStart, lv->AnimationOptions().DeleteAnimationDuration, Now, Reverse);
  if (Running(p, row->ContainerAnimState)) {
    c->SetOpacity(float(p.H));
    row->ContainerAnimState = asActive;
  } else {
    c->SetOpacity(Reverse ? 0 : 1);
    row->ContainerAnimState = asFinished;
  }
}

namespace {
// The kinds known here are tried first. OnItemAnimation gets what is left, including elements
// without an animation; the element's place, opacity and state are then up to the handler.
// PlaceAtEnd serves elements without an animation when no handler is set.
void Dispatch(TTolvex* lv, TTolvexItemData* e, bool Reverse, rtl::TDateTime Now) {
  TTolvexItemAnimation* a = e->Animation();
  if (dynamic_cast<TTolvexItemAnimationXY*>(a)) AnimateLayerXY(lv, e, Reverse, Now);
  else if (dynamic_cast<TTolvexItemAnimationZoom*>(a)) AnimateLayerZoom(lv, e, Reverse, Now);
  else if (dynamic_cast<TTolvexItemAnimationFadeIn*>(a)) AnimateLayerFade(lv, e, Reverse, Now);
  else if (lv->OnItemAnimation) lv->OnItemAnimation(lv, e, Now, Reverse);
  else if (!a) PlaceAtEnd(e, Reverse);
}
}  // namespace

void AnimateTextLayer(TTolvex* lv, TTolvexItemData* e, bool Reverse, rtl::TDateTime Now) {
  Dispatch(lv, e, Reverse, Now);
}
void AnimateTextMultiLineLayer(TTolvex* lv, TTolvexItemData* e, bool Reverse, rtl::TDateTime Now) {
  Dispatch(lv, e, Reverse, Now);
}
void AnimatePictureLayer(TTolvex* lv, TTolvexItemData* e, bool Reverse, rtl::TDateTime Now) {
  Dispatch(lv, e, Reverse, Now);
}

void PlaceShowHideLayer(TTolvex* lv, TTolvexItemTextMultiLine* e, bool Reverse, rtl::TDateTime) {
  fmx::TImage* m = e->ShowHideLayer.get();
  if (!m) return;
  // The arrow shows only once the text itself has come to rest, so the text has to be stepped
  // before this call for the arrow to appear in the same frame.
  if (Reverse || e->AnimState != asFinished) {
    m->SetVisible(false);
    return;
  }
  TTolvexItem* row = e->Row();
  if (!row) return;
  const float arrowH = lv->IconArrowDown ? float(lv->IconArrowDown->Height()) : 0;
  const float x = row->GetX() + lv->GetColumnLeftSize(e->ColumnIndex) + 2;
  // Measured up from the row's bottom edge: with 100 above the row, no margin, a height of 60,
  // TopPosition 40 and an arrow 16 high, y is 102, which leaves 2 free below the arrow.
  const float y = float(lv->GetHeightAboveForMultiColumn(row->Index)) + float(lv->MarginVertical()) +
                  float(row->Height) - lv->TopPosition - 2 - arrowH;
  Place(m, x, y);
  m->SetOpacity(1);
  m->SetVisible(true);
  e->AnimState = asFinished;
}

namespace {
void PlaceRowLayer(TTolvex* lv, TTolvexItem* row, fmx::TImage* l, float alpha) {
  const int32_t col = row->GetMultiColumnIndex();
  float x = lv->GetItemWidth() * float(col) + float(lv->MarginHorizontal()) - lv->LeftPosition;
  // The gaps between tile columns count too: at item width 200 and spacing 8, column 2 starts at
  // 416 before margin and scrolling.
  if (col > 0) x += float(col * lv->ItemSpacingX);
  const float y = float(lv->GetHeightAboveForMultiColumn(row->Index)) + float(lv->MarginVertical()) - lv->TopPosition;
  Place(l, x, y);
  l->SetOpacity(alpha);
}
}  // namespace

void PlaceSelectionLayer(TTolvex* lv, TTolvexItem* row, rtl::TDateTime) {
  if (!row->Selection || !row->Selection->Layer) return;
  // Alpha is read on each call, so a changed option shows the next time the layer is placed.
  PlaceRowLayer(lv, row, row->Selection->Layer.get(), lv->ItemSelectionOptions().Alpha);
}

void PlaceHotTrackLayer(TTolvex* lv, TTolvexItem* row, rtl::TDateTime) {
  if (!row->HotTrackLayer) return;
  PlaceRowLayer(lv, row, row->HotTrackLayer.get(), lv->ItemHotTrackOptions().Alpha);
  // Whatever is sent to the back last lies lowest, so repeating this keeps the background beneath
  // containers that were sent there earlier.
  if (lv->Background) lv->Background->SendToBack();
}

void PlaceContainer(TTolvex* lv, TTolvexItem* row, rtl::TDateTime) {
  if (!row->Container) return;
  // Only the position is set; the size stays as the container's last animation step or other
  // sizing left it.
  row->Container->SetPosition({row->GetX(), row->GetY()});
  if (lv->Background) lv->Background->SendToBack();
}

void PlaceColumnContainers(TTolvex* lv, TTolvexItem* row, rtl::TDateTime) {
  for (size_t i = 0; i < row->Containers.size(); ++i) {
    TTolvexContainerRectangle* c = row->Containers[i];
    if (!c) break;
    // Width and height are set along with the position, so a resized column or a changed row
    // height is taken over here.
    c->SetBounds(lv->GetColumnLeftSize(int32_t(i)), 0, lv->GetColumnWidth(int32_t(i)), float(row->Height));
  }
}

}  // namespace listview
