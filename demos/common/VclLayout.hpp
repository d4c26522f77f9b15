// The layout of a VCL form with a list view as text and its test of rest, for the layout report
// (LayoutReport.hpp) and the tests of the VCL demo's form.
#pragma once

#include <algorithm>
#include <functional>
#include <string>
#include <typeinfo>
#include <vector>

#include "demos/common/LayoutReport.hpp"
#include "platform/vcl/Vcl.Forms.hpp"
#include "vcl/Tolvex.hpp"

namespace demos {

// One line per control of the form (the kinds of its parents and its own, its place in the form and
// its size, or that it is hidden) and one per tile of the list view (its place in the view), sorted.
inline std::string VclFormLayout(const vcl::TControl& form, const vcl_tolvex::TTolvex& lv) {
  std::vector<std::string> lines;
  std::function<void(const vcl::TControl&, const std::string&)> walk = [&](const vcl::TControl& c,
                                                                           const std::string& path) {
    for (const vcl::TControl* child : c.Controls()) {
      const std::string here = path + "/" + typeid(*child).name();
      if (!child->Visible()) {
        lines.push_back(here + " hidden");  // where it would stand shows nowhere
        continue;
      }
      const vcl::TPoint at = child->ClientToScreen({0, 0});
      lines.push_back(here + " " + std::to_string(at.X) + " " + std::to_string(at.Y) + " " +
                      std::to_string(child->Width()) + " " + std::to_string(child->Height()));
      walk(*child, here);
    }
  };
  walk(form, "");
  for (const vcl_tolvex::TTolvexItem* item : lv.Items)
    lines.push_back("tile " + std::to_string(item->GetX()) + " " + std::to_string(item->GetY()));
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// Nothing of the list view is queued, scrolling or on its way to its place.
inline bool VclViewAtRest(vcl_tolvex::TTolvex& lv) {
  if (lv.InQueue->Count() > 0 || lv.RollView().AnimState != vcl_tolvex::asFinished) return false;
  for (auto* item : lv.Items) {
    if (item->AnimState != vcl_tolvex::asFinished) return false;
    for (auto* t : item->TextItems)
      if (t->AnimState != vcl_tolvex::asFinished) return false;
  }
  return true;
}

// The layout report of a VCL demo's form; `ready` holds back the first report (tiles arriving).
inline TLayoutReport::TSource VclLayoutSource(vcl::TForm& form, vcl_tolvex::TTolvex& lv,
                                              std::function<bool()> ready = {}) {
  TLayoutReport::TSource s;
  s.FormSize = [&form] { return std::pair{form.Width(), form.Height()}; };
  s.WindowSize = [&form] { return std::pair{form.Backend().Width(), form.Backend().Height()}; };
  s.AtRest = [&lv, ready = std::move(ready), started = false]() mutable {
    if (!started && ready && !ready()) return false;
    started = true;
    return VclViewAtRest(lv);
  };
  s.Layout = [&form, &lv] { return VclFormLayout(form, lv); };
  s.Painted = [&form] { return !form.NeedsPaint(); };
  return s;
}

}  // namespace demos
