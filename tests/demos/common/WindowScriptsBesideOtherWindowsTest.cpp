// The window scripts on a display shared with other programs, at the moments the keyboard table
// (KeyboardScriptsWindowTest.cpp) leaves out. Each case runs in an X server of its own.
//
// ScriptWithAWindowShownMidCall: another demo's window is shown, and takes the keyboard focus, just
// before one xdotool call of the script (betweendemo.sh, a stand-in for xdotool that holds that call
// until the window is there). A Shift+click must still reach the script's own demo as a Shift+click
// and the script pass, or fail with what the demo did. (Presses are real pointer input: they go to
// the window on top where the pointer is. The scripts raise their demo's window in the same call
// as each press; a window shown between the raise and the press takes it, which no case here does.)
//
// ScriptUnderAWindowShownFirst: a window of another program lies over every window shown after it
// (overwindow.sh). The scripts that press in the window or take a screenshot of it must still
// reach, and picture, their own demo.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "tests/support/TestSupport.hpp"

namespace {

// The demo's report, "" where the script has none.
std::string ReportText(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return "";
  const auto bytes = testsupport::ReadFile(path);
  return std::string(bytes.begin(), bytes.end());
}

// Writes the folder the Tolvex demo's input.sh lists: a.txt, b.txt and the folder sub (with inner.txt).
std::string TolvexFolder(const testsupport::TShellTestEnv& env) {
  const std::string folder = env.Dir.Path() + "/listed";
  EXPECT_EQ(::mkdir(folder.c_str(), 0755), 0);
  EXPECT_EQ(::mkdir((folder + "/sub").c_str(), 0755), 0);
  testsupport::WriteFile(folder + "/a.txt", "a");
  testsupport::WriteFile(folder + "/b.txt", "b");
  testsupport::WriteFile(folder + "/sub/inner.txt", "i");
  return folder;
}

// Puts the test's paths into ARGUMENTS: %P the program, %F the Tolvex folder, %W the work folder.
std::string ScriptArguments(const char* arguments, const std::string& program, const std::string& folder,
                            const std::string& work) {
  std::string out;
  for (const char* a = arguments; *a; ++a) {
    if (*a != '%' || !a[1]) {
      out += *a;
      continue;
    }
    ++a;
    out += testsupport::Quote(*a == 'P' ? program : *a == 'F' ? folder : work);
  }
  return out;
}

struct TMidCallCase {
  const char* Name;
  const char* Program;
  const char* Script;     // under the source folder
  const char* Arguments;  // after the script (ScriptArguments)
  const char* Other;      // the other demo's arguments after its program, "--exit-after 120000" added
  const char* Mode;       // betweendemo.sh's options and the word of the call that is held
  const char* Holds;      // a line the demo's report %W/events.txt must hold once the script passed (grep -E), or ""
};

const TMidCallCase kMidCallCases[] = {
    // The Shift+click in the middle of the view with the other demo holding the keyboard focus: the
    // demo must take it as a Shift+click (more than one row selected), not as a plain click.
    {"TextListPagesShiftClickWithTheFocusElsewhere", TEXTLIST_PROGRAM, "demos/TutorialTolvexTextList/pages.sh",
     "%P %W/events.txt", "", "--before keydown", "^count ([2-9]|[1-9][0-9]+)$"},
};

void PrintTo(const TMidCallCase& c, std::ostream* os) { *os << c.Name; }

class ScriptWithAWindowShownMidCall : public testing::TestWithParam<TMidCallCase> {};

TEST_P(ScriptWithAWindowShownMidCall, ThePressesReachTheScriptsOwnDemo) {
  const TMidCallCase& c = GetParam();
  for (const char* tool : {"xvfb-run", "xdotool", "import", "timeout"})
    if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " missing";
  testsupport::TShellTestEnv env;
  const std::string work = env.Dir.Path(), events = work + "/events.txt", source = ARDUNE_SOURCE_DIR;
  const std::string folder = TolvexFolder(env);
  const std::string script = "bash " + testsupport::Quote(source + "/" + c.Script) + " " +
                             ScriptArguments(c.Arguments, c.Program, folder, work);
  const std::string other =
      testsupport::Quote(c.Program) + " " + ScriptArguments(c.Other, c.Program, folder, work) + " --exit-after 120000";
  std::string out;
  // (The bound only ends a wait that would never end: ctest ends the test at 300 s.)
  const int status = testsupport::Run(testsupport::WindowScriptRun() + "bash " +
                                          testsupport::Quote(source + "/tests/demos/common/betweendemo.sh") + " " + c.Mode +
                                          " " + testsupport::Quote(other) + " -- " + script,
                                      &out, true);
  const std::string report = ReportText(events);
  ASSERT_NE(status, 124) << "the script waited until the time-out\n" << out;
  EXPECT_NE(out.find("another demo shown"), std::string::npos) << out;
  EXPECT_EQ(status, 0) << out << report;
  if (*c.Holds) {
    EXPECT_EQ(testsupport::Run("grep -qE " + testsupport::Quote(c.Holds) + " " + testsupport::Quote(events)), 0)
        << "the demo's report holds no line \"" << c.Holds << "\"\n"
        << out << report;
  }
}

INSTANTIATE_TEST_SUITE_P(Scripts, ScriptWithAWindowShownMidCall, testing::ValuesIn(kMidCallCases),
                         [](const testing::TestParamInfo<TMidCallCase>& info) { return std::string(info.param.Name); });

struct TUnderCase {
  const char* Name;
  const char* Program;
  const char* Script;      // under the source folder
  const char* Arguments;   // after the program: %W the work folder
  const char* Picture;     // a screenshot the script saves (under the work folder), or ""
};

const TUnderCase kUnderCases[] = {
    // The "Data" header dragged with the button pressed in the window, and the screenshots around it.
    {"TextListHeader", TEXTLIST_PROGRAM, "demos/TutorialTolvexTextList/header.sh", "%W/events.txt %W", "before.png"},
    // The drag from the left view to the right list (dragstages.sh, which dropself.sh shares too).
    {"DragDropDrag", DRAGDROP_PROGRAM, "demos/TutorialTolvexFilesystemDragDrop/dragdrop.sh", "%W/drop.png %W/report.txt",
     "drop.png"},
    {"TextListScreenshot", TEXTLIST_PROGRAM, "demos/TutorialTolvexTextList/screenshot.sh", "%W/shot.png", "shot.png"},
};

void PrintTo(const TUnderCase& c, std::ostream* os) { *os << c.Name; }

class ScriptUnderAWindowShownFirst : public testing::TestWithParam<TUnderCase> {};

TEST_P(ScriptUnderAWindowShownFirst, ThePressesAndTheScreenshotsAreOfTheScriptsOwnDemo) {
  const TUnderCase& c = GetParam();
  for (const char* tool : {"xvfb-run", "xdotool", "import", "convert", "timeout"})
    if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " missing";
  testsupport::TShellTestEnv env;
  const std::string work = env.Dir.Path(), source = ARDUNE_SOURCE_DIR;
  std::string arguments;
  for (const char* a = c.Arguments; *a; ++a) {
    if (a[0] == '%' && a[1] == 'W') {
      arguments += testsupport::Quote(work);
      ++a;
    } else {
      arguments += *a;
    }
  }
  std::string log;
  const int status = testsupport::Run(testsupport::WindowScriptRun() + "bash " +
                                          testsupport::Quote(source + "/tests/demos/common/overwindow.sh") +
                                          " 'Another program' bash " + testsupport::Quote(source + "/" + c.Script) + " " +
                                          testsupport::Quote(c.Program) + " " + arguments,
                                      &log, true);
  ASSERT_NE(status, 124) << "the script waited until the time-out\n" << log;
  EXPECT_EQ(status, 0) << log;
  EXPECT_NE(log.find(", 0 presses took"), std::string::npos) << log;
  if (*c.Picture) {
    // A picture of the demo's window shows its controls and captions; the window lying over it gives
    // a picture of one colour (black under Xvfb).
    std::string spread;
    ASSERT_EQ(testsupport::Run("convert " + testsupport::Quote(work + "/" + c.Picture) + " -format '%[fx:standard_deviation]' info:",
                               &spread),
              0);
    EXPECT_GT(std::stod(spread), 0.02) << "the screenshot " << c.Picture << " is of one colour: it shows no demo\n" << log;
  }
}

INSTANTIATE_TEST_SUITE_P(Scripts, ScriptUnderAWindowShownFirst, testing::ValuesIn(kUnderCases),
                         [](const testing::TestParamInfo<TUnderCase>& info) { return std::string(info.param.Name); });

}  // namespace
