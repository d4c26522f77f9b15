// The step of Tab and Shift+Tab that both form flavours share.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace ui {

// `walk` is a form's showing controls in the order Tab walks them, each with whether it is a tab
// stop. Answers the one Tab (or Shift+Tab, `forward` false) moves the focus to: the next tab stop
// round from `focused`'s place, or from either end when `focused` is not in the walk; null when the
// walk holds no tab stop.
template <class TControl>
TControl* NextTabStop(const std::vector<std::pair<TControl*, bool>>& walk, const TControl* focused, bool forward) {
  const size_t n = walk.size();
  size_t at = n;
  for (size_t i = 0; i < n && focused; ++i)
    if (walk[i].first == focused) at = i;
  for (size_t step = 1; step <= n; ++step) {
    size_t i;
    if (at == n) i = forward ? step - 1 : n - step;
    else i = forward ? (at + step) % n : (at + n - step) % n;
    if (walk[i].second) return walk[i].first;
  }
  return nullptr;
}

}  // namespace ui
