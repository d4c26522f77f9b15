// The window tests in which a script (folderstates.sh, folderroutes.sh) runs each demo over a shell
// view in a real window and changes the folder it lists from outside, a way at a time, waiting for
// what the demo reports: the demos, the cases (every demo with each way), and the run of one case.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/platform/winshell/ShellTestEnv.hpp"
#include "tests/support/TestSupport.hpp"

namespace folderscriptwindow {

struct TDemo {
  const char* Name;  // as the scripts take it
  const char* Program;
  const char* TestName;
};

inline const TDemo kDemos[] = {
    {"dragdrop", DRAGDROP_PROGRAM, "DragDropDemo"},
    {"audio", AUDIOS_PROGRAM, "AudioDemo"},
    {"pictures", PICTURES_PROGRAM, "PicturesDemo"},
};

struct TCase {
  TDemo Demo;
  const char* Way;  // as the script takes it
  const char* WayName;
};
inline void PrintTo(const TCase& c, std::ostream* os) { *os << c.Demo.Name << " " << c.Way; }

// Every demo with each of `ways` (the script's name of the way, the test's).
inline std::vector<TCase> Cases(const std::vector<std::pair<const char*, const char*>>& ways) {
  std::vector<TCase> cases;
  for (const auto& demo : kDemos)
    for (const auto& [way, name] : ways) cases.push_back({demo, way, name});
  return cases;
}

inline std::string CaseName(const testing::TestParamInfo<TCase>& info) {
  return std::string(info.param.Demo.TestName) + "_" + info.param.WayName;
}

class TFolderScriptWindow : public testing::TestWithParam<TCase> {
protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if ((!display || !*display) && !testsupport::HaveTool("xvfb-run")) GTEST_SKIP() << "no X display";
    if (::geteuid() == 0 && !testsupport::HaveTool("setpriv")) GTEST_SKIP() << "setpriv missing";
  }
  // Runs the case's demo and way with `script` (in tests/demos/common); skips where the way needs
  // mounts that cannot be made here.
  void RunScript(const char* script) {
    const TCase& c = GetParam();
    testsupport::TShellTestEnv env;
    const std::string path = std::string(ARDUNE_SOURCE_DIR) + "/tests/demos/common/" + script;
    // Bounded below the test's own time limit, so that a script that does not end still says why
    // (every wait of the scripts is bounded; this bounds what they cannot).
    const std::string prefix = testsupport::HaveTool("xvfb-run") ? testsupport::WindowScriptRun(220, 30) : "timeout -k 30 220 ";
    std::string log;
    const int status = testsupport::Run(prefix + "bash " + testsupport::Quote(path) + " " + c.Demo.Name + " " +
                                            testsupport::Quote(c.Demo.Program) + " " +
                                            testsupport::Quote(env.Dir.Path()) + " " + c.Way,
                                        &log, true);
    // (The script's own folders are given their permissions back before the temporary folder goes.)
    testsupport::Run("chmod -R u+rwx " + testsupport::Quote(env.Dir.Path()) + " 2>/dev/null");
    if (status == 77) GTEST_SKIP() << log;
    if (status == 124 || status == 137) ADD_FAILURE() << "the script did not end within 220 s";
    EXPECT_EQ(status, 0) << log;
    EXPECT_NE(log.find("passed"), std::string::npos) << log;
  }
};

}  // namespace folderscriptwindow
