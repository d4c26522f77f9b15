// How the demo forms make their controls: a new control of type T owned by `owner` (null for one the
// form frees itself), shown inside `parent` at the given bounds and, when anchors are given, kept at
// its distance to those edges of the parent when the parent is resized. Works for both control
// families (FMX: float bounds; VCL: integer bounds).
#pragma once

namespace demos {

template <class T, class Owner, class Parent, class Coord>
T* Place(Owner owner, Parent* parent, Coord left, Coord top, Coord width, Coord height) {
  auto* c = new T(owner);
  c->SetParent(parent);
  c->SetBounds(left, top, width, height);
  return c;
}

template <class T, class Owner, class Parent, class Coord, class Anchors>
T* Place(Owner owner, Parent* parent, Coord left, Coord top, Coord width, Coord height, Anchors anchors) {
  T* c = Place<T>(owner, parent, left, top, width, height);
  if constexpr (requires { c->SetAnchors(anchors); })
    c->SetAnchors(anchors);
  else
    c->Anchors = anchors;
  return c;
}

}  // namespace demos
