#include "platform/fmx/FMX.Types.hpp"

#include <algorithm>

#include "platform/ui/Clock.hpp"

namespace fmx {

TFmxObject* TObjectSlots::operator[](size_t i) const {
  if (FHoles > 0) Rebuild();
  return FSlots[FBegin + i];
}

void TObjectSlots::Rebuild() const {
  const size_t room = FCount / 2 + 8;
  if (FSlots.size() >= FCount + 2 * room) {
    // Room enough: the objects close up in place (a list that shrinks allocates nothing). First to
    // the front in order, then on to `room`.
    size_t at = 0;
    for (size_t i = FBegin; i < FEnd; ++i)
      if (TFmxObject* o = FSlots[i]) FSlots[at++] = o;
    std::copy_backward(FSlots.begin(), FSlots.begin() + ptrdiff_t(at), FSlots.begin() + ptrdiff_t(room + at));
    std::fill(FSlots.begin(), FSlots.begin() + ptrdiff_t(room), nullptr);
    std::fill(FSlots.begin() + ptrdiff_t(room + at), FSlots.end(), nullptr);
    for (size_t i = room; i < room + at; ++i) FSlots[i]->*FSlot = i;
    FBegin = room;
    FEnd = room + at;
    FHoles = 0;
    return;
  }
  std::vector<TFmxObject*> slots(FCount + 2 * room, nullptr);
  size_t at = room;
  for (size_t i = FBegin; i < FEnd; ++i)
    if (TFmxObject* o = FSlots[i]) {
      slots[at] = o;
      o->*FSlot = at++;
    }
  FSlots.swap(slots);
  FBegin = room;
  FEnd = at;
  FHoles = 0;
}

void TObjectSlots::PushBack(TFmxObject* o) {
  if (FEnd == FSlots.size()) Rebuild();
  FSlots[FEnd] = o;
  o->*FSlot = FEnd++;
  ++FCount;
}

void TObjectSlots::PushFront(TFmxObject* o) {
  if (FBegin == 0) Rebuild();
  FSlots[--FBegin] = o;
  o->*FSlot = FBegin;
  ++FCount;
}

void TObjectSlots::Remove(TFmxObject* o) {
  const size_t at = o->*FSlot;
  if (at < FBegin || at >= FEnd || FSlots[at] != o) return;  // not in this list
  FSlots[at] = nullptr;
  --FCount;
  if (FCount == 0) {
    FBegin = FEnd = FSlots.size() / 2;
    FHoles = 0;
    return;
  }
  if (at == FBegin) {
    // The first object is never a hole: holes after it move out of the list's span.
    do ++FBegin;
    while (!FSlots[FBegin] && (--FHoles, true));
  } else if (at == FEnd - 1) {
    do --FEnd;
    while (!FSlots[FEnd - 1] && (--FHoles, true));
  } else if (++FHoles > FCount + 16) {
    Rebuild();
  }
}

bool TObjectSlots::Before(const TFmxObject* a, const TFmxObject* b) const { return a->*FSlot < b->*FSlot; }

// ---------------------------------------------------------------------------------------------

TFmxObject::TFmxObject(TFmxObject* AOwner) : FOwner(AOwner) {
  if (FOwner) FOwner->FComponents.PushBack(this);
}

TFmxObject::~TFmxObject() {
  FDestroying = true;
  // Owned components first (newest first), then any children owned elsewhere.
  while (!FComponents.empty()) delete FComponents.back();
  while (!FChildren.empty()) delete FChildren.back();
  if (FParent) FParent->RemoveChild(this);
  if (FOwner) FOwner->FComponents.Remove(this);
}

void TFmxObject::AddLayoutChild(TFmxObject* child) {
  // In z-order: after the last layout child that lies below it.
  auto at = FLayoutChildren.end();
  while (at != FLayoutChildren.begin() && FChildren.Before(child, *(at - 1))) --at;
  FLayoutChildren.insert(at, child);
}

void TFmxObject::RemoveLayoutChild(TFmxObject* child) {
  auto it = std::find(FLayoutChildren.rbegin(), FLayoutChildren.rend(), child);
  if (it != FLayoutChildren.rend()) FLayoutChildren.erase(std::next(it).base());
}

void TFmxObject::SetTakesPartInLayout(bool value) {
  if (value == FTakesPartInLayout) return;
  FTakesPartInLayout = value;
  if (!FParent) return;
  if (value)
    FParent->AddLayoutChild(this);
  else
    FParent->RemoveLayoutChild(this);
}

void TFmxObject::RemoveChild(TFmxObject* child) {
  FChildren.Remove(child);
  if (child->FTakesPartInLayout) RemoveLayoutChild(child);
  child->FParent = nullptr;
  if (!FDestroying) ChildListChanged(child->FTakesPartInLayout);
}

void TFmxObject::SetParent(TFmxObject* value) {
  if (value == FParent || value == this) return;
  if (FParent) FParent->RemoveChild(this);
  FParent = value;
  if (FParent) {
    FParent->FChildren.PushBack(this);
    if (FTakesPartInLayout) FParent->FLayoutChildren.push_back(this);
    FParent->ChildListChanged(FTakesPartInLayout);
  }
}

void TFmxObject::BringToFront() {
  if (!FParent) return;
  if (FParent->FChildren.back() == this) return;  // already in front: nothing changes
  FParent->FChildren.Remove(this);
  FParent->FChildren.PushBack(this);
  // The alignment only changes when the order of the aligned children does.
  const bool layout = FTakesPartInLayout && FParent->FLayoutChildren.back() != this;
  if (layout) {
    FParent->RemoveLayoutChild(this);
    FParent->FLayoutChildren.push_back(this);
  }
  FParent->ChildListChanged(layout);
}

void TFmxObject::SendToBack() {
  if (!FParent) return;
  if (FParent->FChildren.front() == this) return;  // already at the back: nothing changes
  FParent->FChildren.Remove(this);
  FParent->FChildren.PushFront(this);
  const bool layout = FTakesPartInLayout && FParent->FLayoutChildren.front() != this;
  if (layout) {
    FParent->RemoveLayoutChild(this);
    FParent->FLayoutChildren.insert(FParent->FLayoutChildren.begin(), this);
  }
  FParent->ChildListChanged(layout);
}

TTimer::TTimer(TFmxObject* AOwner) : TFmxObject(AOwner) {
  FEntry.SetEnabled(true);  // a new timer runs, as on the platform
  FEntry.OnFire = [this] {
    if (OnTimer) OnTimer(this);
  };
}

}  // namespace fmx
