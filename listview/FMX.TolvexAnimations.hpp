// The per-frame animation steps of the list view's layers: every step computes, from the time that
// passed since the element's animation started, where its layer must be now, how large and how
// opaque, and moves the element's state on when the animation has ended.
#pragma once

#include "listview/FMX.TolvexObjects.hpp"

namespace listview {

class TTolvex;

// Progress of a timed animation at Now: T = elapsed / Duration cut to [0, 1] (a duration of 0 or
// less is over at once), G = 1 - (1 - T)^2 (ease-out), H = G forward or 1 - G reversed.
struct TTolvexAnimProgress {
  double T = 1, G = 1, H = 1;
};
TTolvexAnimProgress AnimationProgress(rtl::TDateTime Start, int32_t Duration, rtl::TDateTime Now, bool Reverse);

// Steps of one element.
void AnimateLayerXY(TTolvex* ListView, TTolvexItemData* Item, bool Reverse, rtl::TDateTime Now);
void AnimateLayerZoom(TTolvex* ListView, TTolvexItemData* Item, bool Reverse, rtl::TDateTime Now);
void AnimateLayerFade(TTolvex* ListView, TTolvexItemData* Item, bool Reverse, rtl::TDateTime Now);
void AnimateItemDataReposition(TTolvex* ListView, TTolvexItemData* Item, bool Reverse, rtl::TDateTime Now);
void AnimateSelectionReposition(TTolvex* ListView, TTolvexItemSelection* Item, bool Reverse, rtl::TDateTime Now);
// Steps of a row's container and column containers.
void AnimateContainerAppear(TTolvex* ListView, TTolvexItem* Item, bool Reverse, rtl::TDateTime Now);
void AnimateContainerReposition(TTolvex* ListView, TTolvexItem* Item, bool Reverse, rtl::TDateTime Now);
void AnimateColumnContainersReposition(TTolvex* ListView, TTolvexItem* Item, bool Reverse, rtl::TDateTime Now);
void AnimateContainerDelete(TTolvex* ListView, TTolvexItem* Item, bool Reverse, rtl::TDateTime Now);

// Dispatch by the class of the element's animation object (the three behave alike).
void AnimateTextLayer(TTolvex* ListView, TTolvexItemData* Item, bool Reverse, rtl::TDateTime Now);
void AnimateTextMultiLineLayer(TTolvex* ListView, TTolvexItemData* Item, bool Reverse, rtl::TDateTime Now);
void AnimatePictureLayer(TTolvex* ListView, TTolvexItemData* Item, bool Reverse, rtl::TDateTime Now);

// Placement without animation.
void PlaceShowHideLayer(TTolvex* ListView, TTolvexItemTextMultiLine* Item, bool Reverse, rtl::TDateTime Now);
void PlaceSelectionLayer(TTolvex* ListView, TTolvexItem* Item, rtl::TDateTime Now);
void PlaceHotTrackLayer(TTolvex* ListView, TTolvexItem* Item, rtl::TDateTime Now);
void PlaceContainer(TTolvex* ListView, TTolvexItem* Item, rtl::TDateTime Now);
void PlaceColumnContainers(TTolvex* ListView, TTolvexItem* Item, rtl::TDateTime Now);

}  // namespace listview
