// The window scripts that type (xdotool key and type) on a display shared with another window
// test: once the script's demo has taken a first key, a second demo starts beside it
// (laterdemo.sh), and its window, shown after the script's demo's, takes the keyboard focus as
// every demo's window does on a display without a window manager. The script drives the window of
// the demo it started: every key reaches that demo and the script passes, or fails with what the
// demo did, never waiting until the test's time-out. Each case runs in an X server of its own.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "tests/support/TestSupport.hpp"

namespace {

struct TKeyboardCase {
  const char* Name;
  const char* Program;
  const char* Script;     // under the source folder
  bool Folder;            // the script takes a folder to list before its report file
  const char* FirstKey;   // what the demo reports once the first key reached it (grep -E)
};

const TKeyboardCase kKeyboardCases[] = {
    {"TextListFocus", TEXTLIST_PROGRAM, "demos/TutorialTolvexTextList/focus.sh", false, "^focus Fill items"},
    {"TolvexFocus", TOLVEX_PROGRAM, "demos/TutorialTolvex/focus.sh", true, "^focus Load"},
    {"DragDropKeys", DRAGDROP_PROGRAM, "demos/TutorialTolvexFilesystemDragDrop/keys.sh", true, "^focus left list"},
};

class KeyboardScriptBesideALaterDemo : public testing::TestWithParam<TKeyboardCase> {};

TEST_P(KeyboardScriptBesideALaterDemo, EveryKeyReachesTheScriptsOwnDemo) {
  const TKeyboardCase& c = GetParam();
  for (const char* tool : {"xvfb-run", "xdotool", "timeout"})
    if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " missing";
  testsupport::TShellTestEnv env;
  const std::string folder = env.Dir.Path() + "/rows", events = env.Dir.Path() + "/events.txt";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  for (int i = 0; i < 6; ++i) testsupport::WriteFile(folder + "/file0" + std::to_string(i), "f");
  const std::string source = ARDUNE_SOURCE_DIR, program = testsupport::Quote(c.Program);
  std::string script = "bash " + testsupport::Quote(source + "/" + c.Script) + " " + program + " ";
  if (c.Folder) script += testsupport::Quote(folder) + " ";
  script += testsupport::Quote(events);
  const std::string other = program + (c.Folder ? " " + testsupport::Quote(folder) : "") + " --exit-after 120000";
  std::string out;
  // (The bound only ends a wait that would never end: ctest ends the test at 300 s.)
  const int status = testsupport::Run(testsupport::WindowScriptRun() + "bash " +
                                          testsupport::Quote(source + "/tests/demos/common/laterdemo.sh") + " " +
                                          testsupport::Quote(events) + " " + testsupport::Quote(c.FirstKey) + " " +
                                          testsupport::Quote(other) + " -- " + script,
                                      &out, true);
  const auto report = testsupport::ReadFile(events);
  ASSERT_NE(status, 124) << "the script waited until the time-out\n" << out;
  EXPECT_NE(out.find("another demo started"), std::string::npos) << out;
  EXPECT_EQ(status, 0) << out << std::string(report.begin(), report.end());
}

INSTANTIATE_TEST_SUITE_P(Scripts, KeyboardScriptBesideALaterDemo, testing::ValuesIn(kKeyboardCases),
                         [](const testing::TestParamInfo<TKeyboardCase>& info) { return std::string(info.param.Name); });

}  // namespace
