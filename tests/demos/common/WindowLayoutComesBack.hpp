// The demos in a real window under Xvfb: xdotool resizes the window through a sequence of sizes and
// back (resizecycle.sh), the demo reports its layout each time it settled at a size (--layout), and
// the layout and a screenshot of the window at a size must be those first shown at that size.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>

#include "tests/demos/common/LayoutComesBack.hpp"
#include "tests/support/TestSupport.hpp"

namespace demotest {

// The sizes a test cycles through (resizecycle.sh's words): smaller, far smaller than the controls
// along the bottom need, a border dragged in a burst of sizes, the whole screen, and back.
inline const char* const WindowResizeSample = "640x480 300x200 900x700+700x500+640x480 max+300x200 first";

struct TWindowCycle {
  std::string Window;   // xdotool's name pattern of the demo's window
  std::string Command;  // the demo and its arguments, quoted
  int Cycles = 1;
  std::string Sizes = WindowResizeSample;
  // Runs the demo in a mount namespace of its own (ownmounts.sh), so that file systems other programs
  // mount or unmount meanwhile do not change what it lists (the drag-and-drop demo lists the volumes).
  bool OwnMounts = false;
};

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Skips without a display or the tools; runs the cycle in a private X server and checks each size
// shown again against the first time it was shown.
inline void ExpectWindowLayoutComesBack(const std::string& dir, const TWindowCycle& cycle) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) GTEST_SKIP() << "no X display";
  for (const char* tool : {"import", "xdotool", "compare", "timeout"})
    if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " missing";
  // A private X server: other tests' windows on a shared display could cover this one. The time
  // limit ends a wait that would never end, before ctest's own.
  const std::string server =
      testsupport::HaveTool("xvfb-run") ? testsupport::WindowScriptRun() : testsupport::ScriptTimeLimit();
  const std::string mounts =
      cycle.OwnMounts ? std::string(ARDUNE_SOURCE_DIR) + "/tests/demos/common/ownmounts.sh " : std::string();
  std::string out;
  const int status = testsupport::Run(server + std::string(ARDUNE_SOURCE_DIR) + "/tests/demos/common/resizecycle.sh " +
                                          testsupport::Quote(dir) + " " + testsupport::Quote(cycle.Window) + " " +
                                          std::to_string(cycle.Cycles) + " " + testsupport::Quote(cycle.Sizes) + " " +
                                          mounts + cycle.Command,
                                      &out, true);
  ASSERT_NE(status, 124) << "the cycle waited until the time-out\n" << out << ReadText(dir + "/output");
  ASSERT_EQ(status, 0) << out << ReadText(dir + "/output");
  std::map<std::pair<int, int>, std::string> first;  // size -> its first step's files, without suffix
  std::istringstream steps(ReadText(dir + "/steps"));
  int shown = 0, again = 0;
  for (int step = 0, w = 0, h = 0; steps >> step >> w >> h; ++shown) {
    const std::string name = dir + "/" + std::to_string(step) + "-" + std::to_string(w) + "x" + std::to_string(h);
    const std::string layout = ReadText(name + ".layout");
    SCOPED_TRACE("step " + std::to_string(step) + ", window " + std::to_string(w) + " x " + std::to_string(h));
    // The form has the size of its window.
    std::istringstream head(layout);
    std::string formWord, windowWord;
    int fw = 0, fh = 0, ww = 0, wh = 0;
    head >> formWord >> fw >> fh >> windowWord >> ww >> wh;
    EXPECT_EQ(formWord + " " + windowWord, "form window");
    EXPECT_EQ(std::pair(fw, fh), std::pair(w, h));
    EXPECT_EQ(std::pair(ww, wh), std::pair(w, h));
    const auto [was, isFirst] = first.emplace(std::pair(w, h), name);
    if (isFirst) continue;
    ++again;
    EXPECT_EQ(LayoutDiff(ReadText(was->second + ".layout"), layout), "") << "the layout first shown at this size";
    // The pixels that differ from the first screenshot at this size (ImageMagick prints the count).
    std::string pixels;
    testsupport::Run("compare -metric AE " + testsupport::Quote(was->second + ".png") + " " +
                         testsupport::Quote(name + ".png") + " null:",
                     &pixels, true);
    EXPECT_EQ(pixels, "0") << "the screenshot first taken at this size: see " << was->second << ".png and " << name
                           << ".png";
  }
  EXPECT_EQ(shown, 1 + cycle.Cycles * int(std::count(cycle.Sizes.begin(), cycle.Sizes.end(), ' ') + 1));
  EXPECT_GT(again, 0);
}

}  // namespace demotest
