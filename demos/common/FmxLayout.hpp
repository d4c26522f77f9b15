// The layout of an FMX form as text and its test of rest, for the layout report (LayoutReport.hpp)
// and the tests of the demos' forms.
#pragma once

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

#include "demos/common/LayoutReport.hpp"
#include "listview/FMX.Tolvex.hpp"
#include "platform/fmx/FMX.Forms.hpp"

namespace demos {

inline fmx::TRectF AbsoluteRect(const fmx::TControl* c) {
  const fmx::TPointF p = c->LocalToAbsolute({0, 0});
  return {p.X, p.Y, p.X + c->Width(), p.Y + c->Height()};
}

// The layout of a form as text, one line per control of the tree (the list views' parts and row
// layers included, but not those scrolled out of their view): the kinds of its parents and its own
// and its bounds in the window, or that it is hidden. The lines are sorted: the z-order of layers is no part of the layout.
// With `rowLayers` false the list views' row layers are left out (the picture and audio views make
// thumbnails and covers on worker threads, so they arrive in their own time).
inline std::string FmxFormLayout(const fmx::TControl& root, bool rowLayers = true) {
  std::vector<std::string> lines;
  std::function<void(const fmx::TFmxObject&, const std::string&)> walk = [&](const fmx::TFmxObject& o,
                                                                             const std::string& path) {
    for (const fmx::TFmxObject* child : o.Children()) {
      std::string here = path + "/" + typeid(*child).name();
      if (const fmx::TControl* c = child->AsControl()) {
        // A layer wholly outside a clipping parent (a row scrolled out of the view) shows nowhere.
        if (const fmx::TControl* p = o.AsControl(); p && p->ClipChildren() && c->Visible()) {
          const fmx::TRectF r = AbsoluteRect(c), area = AbsoluteRect(p);
          if (r.Left >= area.Right || r.Right <= area.Left || r.Top >= area.Bottom || r.Bottom <= area.Top) continue;
        }
        std::ostringstream line;
        line << here;
        if (c->Visible()) {
          const fmx::TRectF r = AbsoluteRect(c);
          line << ' ' << r.Left << ' ' << r.Top << ' ' << r.Right << ' ' << r.Bottom;
        } else {
          line << " hidden";  // where it would stand shows nowhere
        }
        lines.push_back(line.str());
        if (!c->Visible()) continue;
        if (!rowLayers)
          if (auto* view = dynamic_cast<const listview::TTolvex*>(o.AsControl()); view && c == view->Display) continue;
      }
      walk(*child, here);
    }
  };
  walk(root, "");
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// Nothing of the list view is queued, scrolling or on its way to its place.
inline bool ViewAtRest(listview::TTolvex& lv) {
  if (lv.InQueue->Count() > 0 || lv.RollView().AnimState != listview::asFinished) return false;
  for (auto* row : lv.Items) {
    if (row->AnimState != listview::asFinished) return false;
    for (auto* t : row->TextItems)
      if (t->AnimState != listview::asFinished) return false;
  }
  return true;
}

// Every list view of the form is at rest.
inline bool FmxFormAtRest(fmx::TFmxObject& root) {
  for (fmx::TFmxObject* child : root.Children()) {
    if (auto* view = dynamic_cast<listview::TTolvex*>(child); view && !ViewAtRest(*view)) return false;
    if (!FmxFormAtRest(*child)) return false;
  }
  return true;
}

// The layout report of an FMX demo's form; `ready` holds back the first report (rows arriving).
inline TLayoutReport::TSource FmxLayoutSource(fmx::TForm& form, bool rowLayers, std::function<bool()> ready = {}) {
  TLayoutReport::TSource s;
  s.FormSize = [&form] { return std::pair{form.ClientWidth(), form.ClientHeight()}; };
  s.WindowSize = [&form] { return std::pair{form.Backend().Width(), form.Backend().Height()}; };
  s.AtRest = [&form, ready = std::move(ready), started = false]() mutable {
    if (!started && ready && !ready()) return false;
    started = true;
    return FmxFormAtRest(form);
  };
  s.Layout = [&form, rowLayers] { return FmxFormLayout(form, rowLayers); };
  s.Painted = [&form] { return !form.Dirty(); };
  return s;
}

}  // namespace demos
