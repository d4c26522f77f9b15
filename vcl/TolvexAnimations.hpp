// The per-frame animation steps of the VCL list view's layers: slide, zoom and fade of arriving
// (or, reversed, leaving) sub-items, and the moves of sub-items and selection layers to new places.
#pragma once

#include "vcl/TolvexObjects.hpp"

namespace vcl_tolvex {

// e = 1 - (1 - t)^2 with t = elapsed / duration cut to [0, 1] (a duration of 0 or less is over).
double EaseOut(int64_t ElapsedMs, int32_t DurationMs);

// CreateItemAnimation, shared with the FMX flavour, comes with the item model's kinds.

void AnimateLayerXY(TTolvexItemData* Item, bool Reverse, rtl::TDateTime CurrentTime);
void AnimateLayerZoom(TTolvexItemData* Item, bool Reverse, rtl::TDateTime CurrentTime);
void AnimateLayerFade(TTolvexItemData* Item, bool Reverse, rtl::TDateTime CurrentTime);
void AnimateItemDataReposition(TTolvexItemData* Item, bool Reverse, rtl::TDateTime CurrentTime);
void AnimateSelectionReposition(TTolvexItemData* Item, bool Reverse, rtl::TDateTime CurrentTime);

// Dispatch by the class of the sub-item's animation (the three behave alike).
void AnimateTextLayer(TTolvex* Control, TTolvexItemData* Item, bool Reverse, rtl::TDateTime CurrentTime);
void AnimateTextMultiLineLayer(TTolvex* Control, TTolvexItemData* Item, bool Reverse, rtl::TDateTime CurrentTime);
void AnimatePictureLayer(TTolvex* Control, TTolvexItemData* Item, bool Reverse, rtl::TDateTime CurrentTime);

}  // namespace vcl_tolvex
