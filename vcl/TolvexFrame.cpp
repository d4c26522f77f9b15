// Moves, expansion and the per-item frame step.
#include <algorithm>
#include <cmath>

#include "platform/ui/Clock.hpp"
#include "vcl/Tolvex.hpp"
#include "vcl/TolvexAnimations.hpp"
#include "vcl/TolvexHelper.hpp"

namespace vcl_tolvex {

namespace {
int Trunc(double v) { return int(std::trunc(v)); }
// An item that is fading out or already gone is not live, so the position and state resets below
// pass over it.
bool Live(const TTolvexItem* item) { return item->AnimState != asDeleting && item->AnimState != asDeleted; }
}  // namespace

// With SetRePosition false only the present places are recorded and the caller starts the move
// later; with true the item and its selection enter asReposition at once. One time is read before
// the loop so that they start in step.
void TTolvex::StoreCurrentPositionOfItems(bool SetRePosition) {
  const rtl::TDateTime now = ui::NowDateTime();
  for (TTolvexItem* item : Items) {
    if (!Live(item)) continue;
    item->StoreCurrentPositionOfItems(SetRePosition);
    if (SetRePosition) {
      item->AnimState = asReposition;
      item->AnimStart = now;
      item->Selection->AnimState = asReposition;
      item->Selection->AnimStart = now;
    }
  }
}

// Starts the move through each item's own SetRePosition; the first stage of UpdateItemLayers then
// carries it out, because it acts on asReposition.
void TTolvex::RePositionItems() {
  const rtl::TDateTime now = ui::NowDateTime();
  for (TTolvexItem* item : Items) {
    if (!Live(item)) continue;
    item->SetRePosition();
    item->AnimState = asReposition;
    item->AnimStart = now;
    item->Selection->AnimState = asReposition;
    item->Selection->AnimStart = now;
  }
}

void TTolvex::ReSetItemsAnimStates() {
  // Items on their way out keep their state: resetting them would bring them back.
  for (TTolvexItem* item : Items)
    if (Live(item)) item->ReSetAnimationState();
}

// An index outside the list leaves everything as it was. The places are stored before the swap so
// that both items set off from where they stood.
void TTolvex::Exchange(int Index1, int Index2) {
  const int n = int(Items.size());
  if (Index1 < 0 || Index2 < 0 || Index1 >= n || Index2 >= n) return;
  StoreCurrentPositionOfItems(false);
  ClearHotTrack();
  std::swap(Items[size_t(Index1)], Items[size_t(Index2)]);
  FRowLayout.Invalidate(std::min(Index1, Index2));
  Items[size_t(Index1)]->SetRePosition();
  Items[size_t(Index2)]->SetRePosition();
  FItemRepositionNeeded = true;
}

// A selected last item stops the whole move, so a selected group that has reached the end keeps
// its order.
void TTolvex::MoveSelectedDown() {
  if (Items.empty() || Items.back()->Selected()) return;
  ReSetItemsAnimStates();
  StoreCurrentPositionOfItems(false);
  ClearHotTrack();
  // Walking from the end upwards keeps a selected block together. With A, B, C, D and B, C
  // selected, C changes with D and then B with D, giving A, D, B, C. Walking down would meet B
  // again after its swap and carry it to the end.
  for (int i = int(Items.size()) - 2; i >= 0; --i) {
    if (!Items[size_t(i)]->Selected()) continue;
    Items[size_t(i)]->SetRePosition();
    Items[size_t(i) + 1]->SetRePosition();
    std::swap(Items[size_t(i)], Items[size_t(i) + 1]);
    FRowLayout.Invalidate(i);
  }
  FReDrawNeeded = true;
  FItemRepositionNeeded = true;
}

void TTolvex::MoveSelectedUp() {
  if (Items.empty() || Items.front()->Selected()) return;
  ReSetItemsAnimStates();
  StoreCurrentPositionOfItems(false);
  ClearHotTrack();
  // The walk runs downwards for the same reason: with B and C selected, B changes with A, then C
  // with A, giving B, C, A, D.
  for (int i = 1; i < int(Items.size()); ++i) {
    if (!Items[size_t(i)]->Selected()) continue;
    Items[size_t(i)]->SetRePosition();
    Items[size_t(i) - 1]->SetRePosition();
    std::swap(Items[size_t(i)], Items[size_t(i) - 1]);
    FRowLayout.Invalidate(i - 1);
  }
  FReDrawNeeded = true;
  FItemRepositionNeeded = true;
}

void TTolvex::ExpandMultiLineText(TTolvexItemTextMultiLine* t) {
  if (!t || !t->Parent) return;
  TTolvexItem* item = t->Parent;
  // Growth starts from the present height, so an expansion begun halfway through a collapse goes
  // on from there without a jump.
  item->HeightPrevious = item->Height;
  // For example, Scale 1, a text at Y 20, 10 lines of 15 and an arrow 16 high give 6 + 20 + 150 +
  // 16 = 192.
  item->HeightExpanded =
      Trunc(Trunc(6 * Scale) + t->Position.Y * Scale + t->ActualLineCount * t->RowIncrement + IconArrowDown->Height());
  item->ExpandedIndex = t->Index;
  item->AnimState = asExpanding;
  item->AnimStart = ui::NowDateTime();
}

// HeightExpanded is left alone, because UpdateItemLayers shrinks the item from it to
// HeightOriginal.
void TTolvex::CollapseMultiLineText(TTolvexItemTextMultiLine* t) {
  if (!t || !t->Parent) return;
  TTolvexItem* item = t->Parent;
  item->ExpandedIndex = -1;
  item->AnimState = asCollapsing;
  item->AnimStart = ui::NowDateTime();
}

// Each stage reads the state left by the one before, so one call can pass through several. A move
// that ends goes on to the sub-layers, and a fade that ends is handled as gone in the same call.
void TTolvex::UpdateItemLayers(TTolvexItem* Item, bool Force) {
  const rtl::TDateTime now = ui::NowDateTime();
  // 1. Moving to a new place.
  if (Item->AnimState == asReposition) {
    // One sub-item still under way holds back the later stages for this frame; an item without
    // sub-items arrives on its first step.
    bool arrived = true;
    for (auto* t : Item->TextItems) {
      AnimateItemDataReposition(t, false, now);
      arrived = arrived && t->AnimState == asFinished;
    }
    for (auto* t : Item->TextMultiLineItems) {
      AnimateItemDataReposition(t, false, now);
      PlaceShowHideLayer(t, false);
      arrived = arrived && t->AnimState == asFinished;
    }
    for (auto* p : Item->PictureItems) {
      AnimateItemDataReposition(p, false, now);
      arrived = arrived && p->AnimState == asFinished;
    }
    if (Item->Selected()) AnimateSelectionReposition(Item->Selection, false, now);
    if (!arrived) return;
    Item->AnimState = asFinished;
  }
  // 2. Leaving.
  if (Item->AnimState == asDeleting) {
    if (Item->HasNoSubItems()) {
      // Nothing to fade out: the item goes at once.
      Item->AnimState = asDeleted;
    } else {
      auto leave = [&](TTolvexItemData* d, auto animate) {
        animate(this, d, true, now);
        if (d->AnimState == asFinished) {
          d->AnimState = asDeleted;
          Item->AnimState = asDeleted;
        }
      };
      for (auto* t : Item->TextItems) leave(t, AnimateTextLayer);
      for (auto* t : Item->TextMultiLineItems) {
        leave(t, AnimateTextMultiLineLayer);
        PlaceShowHideLayer(t, true);
      }
      for (auto* p : Item->PictureItems) leave(p, AnimatePictureLayer);
    }
  }
  // 3. Gone: the others close the gap (the frame keeps their places once after its walk), and the
  // next frame frees it.
  if (Item->AnimState == asDeleted) {
    FRowsEndedDelete = true;
    return;
  }
  if (Item->AnimState == asDeleting) return;
  // 4. Growing or shrinking for a multi-line text.
  const bool sizing = Item->AnimState == asExpanding || Item->AnimState == asCollapsing;
  if (sizing) {
    // Progress comes from the time since AnimStart, so a late frame jumps ahead instead of
    // lengthening the animation.
    const double e = EaseOut(MSecsBetweenTimes(Item->AnimStart, now), FAnimationOptions->ExpandCollapseTime);
    if (Item->AnimState == asExpanding) {
      if (e < 1) {
        // Growing from 60 to 192, e = 0.5 gives 60 + 0.5 * 132 = 126.
        Item->Height = Trunc(Item->HeightPrevious + e * (Item->HeightExpanded - Item->HeightPrevious));
        ExpandingItem = Item;
      } else {
        Item->Height = Item->HeightExpanded;
        Item->AnimState = asFinished;
        ExpandingItem = nullptr;
        FReDrawNeeded = true;
      }
    } else {
      if (e < 1) {
        // Shrinking from 192 to 60, e = 0.25 gives 132 * 0.75 + 60 = 159.
        Item->Height = Trunc((Item->HeightExpanded - Item->HeightOriginal) * (1 - e) + Item->HeightOriginal);
      } else {
        Item->Height = Item->HeightOriginal;
        Item->AnimState = asFinished;
        FReDrawNeeded = true;
      }
    }
    // These graphics were made for the previous height, so each sizing step drops them and builds
    // them again.
    for (auto* t : Item->TextMultiLineItems) {
      t->ClearGraphic();
      AddLayerTextMultiLine(Item, t);
    }
    if (Item->Selected() && AllowSelect) {
      Item->Selection->ClearGraphic();
      AddLayerSelected(Item);
    }
    if (Item->Hot() && AllowHotTrack) {
      Item->RemoveHot();
      AddLayerHotTrack(Item);
    }
  }
  // 5. Arriving (every sub-item on a forced frame).
  PlaceItemSubLayers(Item, Force, now);
  // 6.
  if (Item->AnimState == asExpanding || Item->AnimState == asCollapsing) return;
  bool done = true;
  for (auto* t : Item->TextItems) done = done && t->AnimState == asFinished;
  for (auto* t : Item->TextMultiLineItems) done = done && t->AnimState == asFinished;
  for (auto* p : Item->PictureItems) done = done && p->AnimState == asFinished;
  if (done) Item->AnimState = asFinished;
}

// Without Force only sub-items still animating are stepped. With Force the finished ones are
// placed too, along with the selection and hot-track layers where they exist.
void TTolvex::PlaceItemSubLayers(TTolvexItem* Item, bool Force, rtl::TDateTime now) {
  for (auto* t : Item->TextItems)
    if (Force || t->AnimState != asFinished) AnimateTextLayer(this, t, false, now);
  for (auto* t : Item->TextMultiLineItems)
    if (Force || t->AnimState != asFinished) {
      AnimateTextMultiLineLayer(this, t, false, now);
      PlaceShowHideLayer(t, false);
    }
  for (auto* p : Item->PictureItems)
    if (Force || p->AnimState != asFinished) AnimatePictureLayer(this, p, false, now);
  if (Force) {
    if (Item->Selection->Layer) PlaceSelectionLayer(Item);
    if (Item->HotTrackLayer) PlaceHotTrackLayer(Item);
  }
}

}  // namespace vcl_tolvex
