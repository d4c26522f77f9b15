// What the tests of every demo check when the window goes through several sizes: the layout at a
// size is the one first shown at that size, whatever sizes came between. The layout is whatever text
// the test makes of the form (the bounds of its controls); nothing here knows a control family.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace demotest {

// The window sizes a user's resizing goes through from the size the form was first shown at and
// back: smaller in either direction, far smaller than the controls along the bottom need, larger,
// and the same sizes again.
inline std::vector<std::pair<int, int>> ResizeSequence(int width, int height) {
  return {{width, height}, {640, 480}, {300, 200}, {90, 60}, {640, 480}, {1400, 300}, {300, 200}, {width, height}};
}

// The lines that differ between two layouts, not the whole layout ("  was LINE" for a line gone,
// "  now LINE" for a line come, at most 12 of each); empty when the layouts hold the same lines.
inline std::string LayoutDiff(const std::string& before, const std::string& after) {
  auto lines = [](const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    std::sort(out.begin(), out.end());
    return out;
  };
  const std::vector<std::string> was = lines(before), now = lines(after);
  std::vector<std::string> gone, came;
  std::set_difference(was.begin(), was.end(), now.begin(), now.end(), std::back_inserter(gone));
  std::set_difference(now.begin(), now.end(), was.begin(), was.end(), std::back_inserter(came));
  std::string diff;
  for (size_t i = 0; i < gone.size() && i < 12; ++i) diff += "  was " + gone[i] + "\n";
  for (size_t i = 0; i < came.size() && i < 12; ++i) diff += "  now " + came[i] + "\n";
  return diff;
}

// Shows the form at each size of `sizes` in turn (`settle` runs after each step: timers, animations)
// and expects the layout found at a size to be the one first found at that size.
template <class Layout, class Resize, class Settle>
void ExpectLayoutComesBack(Layout layout, Resize resize, Settle settle,
                           const std::vector<std::pair<int, int>>& sizes) {
  std::vector<std::pair<std::pair<int, int>, std::string>> first;
  auto firstAt = [&](std::pair<int, int> size) -> const std::string* {
    for (const auto& f : first)
      if (f.first == size) return &f.second;
    return nullptr;
  };
  for (std::pair<int, int> size : sizes) {
    resize(size.first, size.second);
    settle();
    const std::string now = layout();
    if (const std::string* was = firstAt(size)) {
      const std::string diff = LayoutDiff(*was, now);
      EXPECT_TRUE(diff.empty())
          << "window " << size.first << " x " << size.second << " after the sizes before it:\n" << diff;
    } else {
      first.emplace_back(size, now);
    }
  }
}

}  // namespace demotest
