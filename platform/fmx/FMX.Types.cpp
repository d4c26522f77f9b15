#include "platform/fmx/FMX.Types.hpp"

#include <algorithm>

#include "platform/ui/Clock.hpp"

namespace fmx {

namespace {
void Erase(std::vector<TFmxObject*>& v, TFmxObject* o) { v.erase(std::remove(v.begin(), v.end(), o), v.end()); }
}  // namespace

TFmxObject::TFmxObject(TFmxObject* AOwner) : FOwner(AOwner) {
  if (FOwner) FOwner->FComponents.push_back(this);
}

TFmxObject::~TFmxObject() {
  FDestroying = true;
  // Owned components first (newest first), then any children owned elsewhere.
  while (!FComponents.empty()) delete FComponents.back();
  while (!FChildren.empty()) delete FChildren.back();
  if (FParent) FParent->RemoveChild(this);
  if (FOwner) Erase(FOwner->FComponents, this);
}

void TFmxObject::RemoveChild(TFmxObject* child) {
  Erase(FChildren, child);
  child->FParent = nullptr;
  if (!FDestroying) ChildListChanged(child->FTakesPartInLayout);
}

void TFmxObject::SetParent(TFmxObject* value) {
  if (value == FParent || value == this) return;
  if (FParent) FParent->RemoveChild(this);
  FParent = value;
  if (FParent) {
    FParent->FChildren.push_back(this);
    FParent->ChildListChanged(FTakesPartInLayout);
  }
}

void TFmxObject::BringToFront() {
  if (!FParent) return;
  auto& v = FParent->FChildren;
  if (v.back() == this) return;  // already in front: nothing changes
  Erase(v, this);
  v.push_back(this);
  FParent->ChildListChanged(FTakesPartInLayout);
}

void TFmxObject::SendToBack() {
  if (!FParent) return;
  auto& v = FParent->FChildren;
  if (v.front() == this) return;  // already at the back: nothing changes
  Erase(v, this);
  v.insert(v.begin(), this);
  FParent->ChildListChanged(FTakesPartInLayout);
}

TTimer::TTimer(TFmxObject* AOwner) : TFmxObject(AOwner) {
  FEntry.SetEnabled(true);  // a new timer runs, as on the platform
  FEntry.OnFire = [this] {
    if (OnTimer) OnTimer(this);
  };
}

}  // namespace fmx
