// What the demo programs share: the command line they read, the screenshot script's run of a demo
// and the layout report a script that resizes the window waits for.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "demos/common/DemoOptions.hpp"
#include "demos/common/LayoutReport.hpp"
#include "platform/ui/Clock.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/Tmpfs.hpp"

namespace {

enum TShape { shPlain, shDragDrop, shFolder };

struct OptionsCase {
  const char* Name;
  TShape Shape;
  std::vector<std::string> Args;
  bool Ok;
  bool Start;
  std::string Save;
  long ExitAfter;
  std::string Extra;  // the folder, or the --ready file
};

std::ostream& operator<<(std::ostream& out, const OptionsCase& c) { return out << c.Name; }

const OptionsCase kOptionsCases[] = {
    {"Nothing", shPlain, {}, true, false, "", -1, ""},
    {"All", shPlain, {"--list", "--save", "out.png", "--exit-after", "3000"}, true, true, "out.png", 3000, ""},
    {"AnyOrder", shPlain, {"--exit-after", "0", "--list"}, true, true, "", 0, ""},
    {"SaveWithoutFile", shPlain, {"--list", "--save"}, false, true, "", -1, ""},
    {"ExitAfterWithoutValue", shPlain, {"--exit-after"}, false, false, "", -1, ""},
    {"UnknownOption", shPlain, {"--fill"}, false, false, "", -1, ""},
    {"PlainArgumentNotTaken", shPlain, {"music"}, false, false, "", -1, ""},
    {"FileOption", shDragDrop, {"--list", "--ready", "r"}, true, true, "", -1, "r"},
    {"SaveNotTaken", shDragDrop, {"--save", "out.png"}, false, false, "", -1, ""},
    {"Folder", shFolder, {"/tmp", "--load"}, true, true, "", -1, "/tmp"},
    {"FolderAfterOptions", shFolder, {"--exit-after", "5", "/tmp"}, true, false, "", 5, "/tmp"},
    {"SecondFolder", shFolder, {"/tmp", "/usr"}, false, false, "", -1, "/tmp"},
};

class DemoOptionsTable : public testing::TestWithParam<OptionsCase> {};

TEST_P(DemoOptionsTable, ParsesOrRefusesWithTheUsageLine) {
  const OptionsCase& c = GetParam();
  std::string extra, report, dropped;
  demos::TDemoOptions o(c.Shape == shFolder ? "--load" : "--list");
  if (c.Shape == shDragDrop) {
    o.TakesSave = false;
    o.FileOptions = {{"--report", &report}, {"--ready", &extra}, {"--dropped", &dropped}};
  }
  if (c.Shape == shFolder) {
    o.Argument = &extra;
    o.ArgumentName = "FOLDER";
  }
  std::vector<std::string> args = {"demo"};
  args.insert(args.end(), c.Args.begin(), c.Args.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());

  testing::internal::CaptureStderr();
  const bool ok = demos::ParseDemoOptions(int(argv.size()), argv.data(), o);
  const std::string err = testing::internal::GetCapturedStderr();

  EXPECT_EQ(ok, c.Ok);
  EXPECT_EQ(o.Start, c.Start);
  EXPECT_EQ(o.Save, c.Save);
  EXPECT_EQ(o.ExitAfter, c.ExitAfter);
  EXPECT_EQ(extra, c.Extra);
  if (c.Ok) {
    EXPECT_EQ(err, "");
  } else {
    EXPECT_EQ(err, demos::DemoUsage("demo", o) + "\n");
  }
}

INSTANTIATE_TEST_SUITE_P(Demos, DemoOptionsTable, testing::ValuesIn(kOptionsCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(DemoOptions, UsageLinesOfTheThreeShapes) {
  std::string a, b, c;
  demos::TDemoOptions plain("--fill");
  EXPECT_EQ(demos::DemoUsage("p", plain), "usage: p [--fill] [--save FILE] [--exit-after MS]");
  demos::TDemoOptions dragDrop("--list");
  dragDrop.TakesSave = false;
  dragDrop.FileOptions = {{"--report", &a}, {"--ready", &b}, {"--dropped", &c}};
  EXPECT_EQ(demos::DemoUsage("p", dragDrop),
            "usage: p [--list] [--exit-after MS] [--report FILE] [--ready FILE] [--dropped FILE]");
  demos::TDemoOptions folder("--load");
  folder.Argument = &a;
  folder.ArgumentName = "FOLDER";
  EXPECT_EQ(demos::DemoUsage("p", folder), "usage: p [FOLDER] [--load] [--save FILE] [--exit-after MS]");
}

// A demo that ends before it has saved its picture: the script says so and fails, and the demo got its
// own arguments followed by --save OUT-form.png and --exit-after.
TEST(DemoScreenshotScript, ADemoThatEndsWithoutComingToRestFails) {
  testsupport::TempDir dir;
  const std::string fake = dir.File("fake-demo.sh");
  testsupport::WriteFile(fake, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args\"\n");
  ASSERT_EQ(testsupport::Run("chmod +x " + testsupport::Quote(fake)), 0);
  const std::string script = std::string(ARDUNE_SOURCE_DIR) + "/demos/common/screenshot.sh";
  std::string out;
  const int status = testsupport::Run(testsupport::Quote(script) + " --wait 5 " + testsupport::Quote(dir.File("shot.png")) +
                                          " 'Some Window' " + testsupport::Quote(fake) + " /some/folder --load",
                                      &out, true);
  EXPECT_NE(status, 0);
  EXPECT_NE(out.find("the demo did not come to rest"), std::string::npos) << out;
  const auto args = testsupport::ReadFile(dir.File("args"));
  EXPECT_EQ(std::string(args.begin(), args.end()),
            "/some/folder\n--load\n--save\n" + dir.File("shot-form.png") + "\n--exit-after\n300000\n");
}

// A demo that came to rest but whose window cannot be taken (made, never shown: unshowndemo.py): the
// script fails, and ends the demo before it ends itself. A demo left running holds the script's
// output open, and the test that reads it waits for the demo's own end (--exit-after, five minutes).
TEST(DemoScreenshotScript, AFailureOnceTheDemoCameToRestEndsTheDemo) {
  for (const char* tool : {"xvfb-run", "xdotool", "import", "timeout"})
    if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " missing";
  testsupport::TempDir dir;
  const std::string script = std::string(ARDUNE_SOURCE_DIR) + "/demos/common/screenshot.sh";
  const std::string demo = std::string(ARDUNE_SOURCE_DIR) + "/tests/demos/common/unshowndemo.py";
  std::string out;
  // (The stand-in ends by itself after 150 s: the bound of a test that waits for it.)
  const auto start = std::chrono::steady_clock::now();
  const int status = testsupport::Run(testsupport::XvfbRun + testsupport::Quote(script) + " --wait 60 " +
                                          testsupport::Quote(dir.File("shot.png")) + " 'Unshown Demo' " +
                                          testsupport::Quote(demo) + " 'Unshown Demo'",
                                      &out, true);
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_NE(status, 0) << out;
  EXPECT_LT(seconds, 100) << "the script's output stayed open " << seconds << " s: the demo was left running\n" << out;
}

// The wait of every window script for its demo's window (demo_window) has no clock of its own: it
// lasts while the demo runs, up to the deadline of the test that runs the script (DEMO_DEADLINE, set
// with its time limit). A demo that never shows it is named at the deadline, with the script's own
// message. (The wait gave up after a fixed minute: on
// two loaded cores the text-list demo was still starting then, and its keyboard test failed.)
TEST(DemoWindowWait, LastsWhileTheDemoRunsUpToTheTestsDeadline) {
  for (const char* tool : {"xvfb-run", "xdotool", "timeout"})
    if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " missing";
  const std::string demowindow = std::string(ARDUNE_SOURCE_DIR) + "/demos/common/demowindow.sh";
  const struct {
    const char* Name;
    std::string Demo;  // a shell command whose process is the demo's
    int DeadlineSeconds;
    bool Found;
  } cases[] = {
      // (A demo that shows its window finds it so in every window test.)
      {"never shown", "exec sleep 1000", 3, false},
  };
  for (const auto& c : cases) {
    const std::string body = ". " + testsupport::Quote(demowindow) + "; DEMO_DEADLINE=$((EPOCHSECONDS + " +
                             std::to_string(c.DeadlineSeconds) + ")); bash -c " + testsupport::Quote(c.Demo) +
                             " >/dev/null 2>&1 & pid=$!; trap 'stop_demo 10' EXIT; id=$(demo_window 'Tutorial Tolvex Text List') || exit 1; "
                             "echo \"window $id\"";
    std::string out;
    const auto start = std::chrono::steady_clock::now();
    // (The time limit only ends a wait that would not end: the old wait's minute among them.)
    const int status = testsupport::Run(testsupport::WindowScriptRun(40, 5) + "bash -c " + testsupport::Quote(body) +
                                            " waitwindow",
                                        &out, true);
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
    ASSERT_NE(status, 124) << c.Name << ": still waiting at the time limit\n" << out;
    if (c.Found) {
      EXPECT_EQ(status, 0) << c.Name << "\n" << out;
      EXPECT_NE(out.find("window "), std::string::npos) << c.Name << "\n" << out;
    } else {
      EXPECT_EQ(status, 1) << c.Name << "\n" << out;
      EXPECT_NE(out.find("no window \"Tutorial Tolvex Text List\" of the demo"), std::string::npos) << out;
      EXPECT_NE(out.find("by the test's deadline"), std::string::npos) << out;
      EXPECT_LT(seconds, 30) << out;
    }
  }
}

// A demo that ends before it shows its window (it refuses an option, or a sanitizer stops it at its
// start): the resize script says so and fails at once, where it waited for the window forever.
TEST(ResizeCycleScript, ADemoThatEndsBeforeItsWindowShowsFailsAtOnce) {
  for (const char* tool : {"xvfb-run", "xdotool", "timeout"})
    if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " missing";
  testsupport::TempDir dir;
  const std::string fake = dir.File("fake-demo.sh");
  testsupport::WriteFile(fake, "#!/bin/sh\necho 'fake-demo: no such option' >&2\nexit 2\n");
  ASSERT_EQ(testsupport::Run("chmod +x " + testsupport::Quote(fake)), 0);
  const std::string script = std::string(ARDUNE_SOURCE_DIR) + "/tests/demos/common/resizecycle.sh";
  std::string out;
  // (The bound only ends a wait that would never end.)
  const int status = testsupport::Run("timeout -k 5 90 " + std::string(testsupport::XvfbRun) +
                                          testsupport::Quote(script) + " " + testsupport::Quote(dir.Path()) +
                                          " 'Some Window' 1 640x480 " + testsupport::Quote(fake),
                                      &out, true);
  EXPECT_NE(status, 124) << "the script still waited for the window of a demo that had ended\n" << out;
  EXPECT_NE(status, 0) << out;
  EXPECT_NE(out.find("resizecycle.sh"), std::string::npos) << "the failure does not say what happened\n" << out;
}

// On a busy machine each look at the report takes longer (a tenth of a second here: every grep is
// slowed by a stand-in that waits first). A wait for a line the demo never writes still ends within
// the time the scripts give it (a minute; 5 s here, through DEMO_WAIT_SECONDS), with the script's
// message: not after 1,200 looks, which there take three minutes and more.
TEST(WaitReportScript, AWaitForALineNeverReportedEndsWithinItsMinuteOnABusyMachine) {
  if (!testsupport::HaveTool("timeout")) GTEST_SKIP() << "timeout missing";
  testsupport::TempDir dir;
  const std::string bin = dir.Path() + "/bin";
  ::mkdir(bin.c_str(), 0755);
  std::string grep;
  ASSERT_EQ(testsupport::Run("command -v grep", &grep), 0);
  grep.erase(grep.find_last_not_of('\n') + 1);
  testsupport::WriteFile(bin + "/grep", "#!/bin/sh\nsleep 0.1\nexec " + grep + " \"$@\"\n");
  ASSERT_EQ(testsupport::Run("chmod +x " + testsupport::Quote(bin + "/grep")), 0);
  const std::string waitreport = std::string(ARDUNE_SOURCE_DIR) + "/demos/common/waitreport.sh";
  // The "demo": a process that runs and reports nothing.
  const std::string body = ". " + testsupport::Quote(waitreport) + "; events=" + testsupport::Quote(dir.File("events")) +
                           "; : > \"$events\"; sleep 1000 >/dev/null 2>&1 & pid=$!; trap 'kill $pid' EXIT; wait_line 'never reported'";
  std::string out;
  const auto start = std::chrono::steady_clock::now();
  // The wait shortened to 5 s (DEMO_WAIT_SECONDS): 1,200 slowed looks would take three minutes.
  const int status = testsupport::Run("DEMO_WAIT_SECONDS=5 PATH=" + testsupport::Quote(bin) + ":\"$PATH\" timeout -k 5 150 bash -c " +
                                          testsupport::Quote(body) + " waitscript",
                                      &out, true);
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
  ASSERT_NE(status, 124) << "still waiting after " << seconds << " s\n" << out;
  EXPECT_EQ(status, 1) << out;
  EXPECT_NE(out.find("the demo did not report \"never reported\""), std::string::npos) << out;
  EXPECT_LT(seconds, 30) << out;
}

// The end of a demo as every window script ends it (stop_demo, demos/common/demowindow.sh; where
// strace held the demo, as folderroutes.sh holds one, drop_tracer first): a demo that closes on the
// request is waited for; a stopped one is woken to close; one that does not close within the bound
// (3 s here) is named with what its threads wait in, killed, and the end fails. Never a wait without
// end: a held demo that did not close kept strace, and the script waiting for strace, waiting for
// good (a folder test of the drag-and-drop demo ran into the test's time limit with nothing said).
struct TEndCase {
  const char* Kind;  // as demoends.sh takes it
  const char* Name;
  bool Closes;
};
void PrintTo(const TEndCase& c, std::ostream* os) { *os << c.Kind; }

class DemoEnding : public testing::TestWithParam<TEndCase> {};

TEST_P(DemoEnding, ClosesWithinItsBoundOrSaysWhy) {
  const TEndCase& c = GetParam();
  if (!testsupport::HaveTool("timeout")) GTEST_SKIP() << "timeout missing";
  testsupport::TempDir dir;
  const std::string script = std::string(ARDUNE_SOURCE_DIR) + "/tests/demos/common/demoends.sh";
  std::string out;
  // (The bound only ends a wait that would never end.)
  const int status = testsupport::Run("timeout -k 5 60 bash " + testsupport::Quote(script) + " " + c.Kind + " " +
                                          testsupport::Quote(dir.Path()),
                                      &out, true);
  if (status == 77) GTEST_SKIP() << out;
  ASSERT_NE(status, 124) << "the end of the demo was waited for without end\n" << out;
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find(c.Closes ? "stop_demo answered 0" : "stop_demo answered 1"), std::string::npos) << out;
  EXPECT_EQ(out.find("did not close within 3 s of SIGTERM; its threads") != std::string::npos, !c.Closes) << out;
  EXPECT_NE(out.find("gone"), std::string::npos) << "the demo still runs\n" << out;
  if (std::string(c.Kind).rfind("held", 0) == 0) {
    EXPECT_NE(out.find("after drop_tracer: traced by 0, state T"), std::string::npos)
        << "once strace is dropped the demo is untraced, and still held\n" << out;
  }
}

INSTANTIATE_TEST_SUITE_P(Scripts, DemoEnding,
                         testing::Values(TEndCase{"closes", "Closes", true}, TEndCase{"stopped", "StoppedThenWoken", true},
                                         TEndCase{"does-not-close", "DoesNotClose", false},
                                         TEndCase{"held-closes", "HeldByStraceThenCloses", true},
                                         TEndCase{"held-does-not-close", "HeldByStraceAndDoesNotClose", false}),
                         [](const testing::TestParamInfo<TEndCase>& info) { return std::string(info.param.Name); });

// A window script run as the window tests run theirs (WindowScriptRun: on its own X server, under
// `timeout -k GRACE LIMIT`), whose demo takes long to close (closesslowly.sh, with a stand-in that ignores SIGTERM):
// once LIMIT and GRACE are over the script's output is closed, so that the test reading it goes on
// and says why well before its own time limit. (The clean-up's wait for the demo, 40 s here, is what
// the grace bounds; a test whose script's clean-up outlives its LIMIT and GRACE runs into ctest's
// time limit with nothing said.)
TEST(Scripts, WindowScriptUnderATimeLimitAndXvfbRunClosesItsOutputWithinTheGrace) {
  if (!testsupport::HaveTool("timeout") || !testsupport::HaveTool("xvfb-run")) GTEST_SKIP() << "timeout or xvfb-run missing";
  testsupport::TempDir dir;
  const std::string script = std::string(ARDUNE_SOURCE_DIR) + "/tests/demos/common/closesslowly.sh";
  std::string out;
  const auto start = std::chrono::steady_clock::now();
  const int status = testsupport::Run("DEMO_CLOSE_SECONDS=40 " + testsupport::WindowScriptRun(8, 3) + "bash " + testsupport::Quote(script) + " " +
                                          testsupport::Quote(dir.Path()),
                                      &out, true);
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_NE(out.find("waiting"), std::string::npos) << out;
  EXPECT_TRUE(status == 124 || status == 137) << status << "\n" << out;
  // (8 s and a grace of 3 s, with room for a busy machine; the clean-up alone waits 40 s.)
  EXPECT_LT(seconds, 30) << "the script's output stayed open " << seconds << " s, past the time limit and its grace\n" << out;
}

// A folder script's wait stopped by a time limit as `timeout` stops it (timelimited.sh): SIGTERM to
// the whole process group, the `sleep` between two looks of the wait among it. The script ends
// through its clean-up and says that it was stopped and what it was waiting for, as it does when
// the signal reaches the script alone.
TEST(Scripts, FolderWaitStoppedByItsTimeLimitSaysWhatItWaitedFor) {
  if (!testsupport::HaveTool("timeout")) GTEST_SKIP() << "timeout missing";
  testsupport::TempDir dir;
  const std::string script = std::string(ARDUNE_SOURCE_DIR) + "/tests/demos/common/timelimited.sh";
  std::string out;
  const int status = testsupport::Run("timeout -k 20 3 bash " + testsupport::Quote(script) + " " + testsupport::Quote(dir.Path()), &out, true);
  EXPECT_EQ(status, 124) << out;
  EXPECT_NE(out.find("clean-up ran"), std::string::npos) << out;
  EXPECT_NE(out.find("stopped (SIGTERM) while waiting for a report that never comes"), std::string::npos)
      << "the script ended without saying why\n"
      << out;
}

// A folder script stopped from outside (SIGTERM, as a test's time limit or a person stops it; SIGHUP, as
// the terminal that ran it closing) while
// its clean-up waits for a demo that does not follow the request to close (stopduringcleanup.sh,
// with a stand-in for the demo): the clean-up still ends the demo and every process the script
// started, says that the demo did not close, and the script's output closes, so that the test
// reading it goes on. In the umount-lazy way the other program in the volume holds that output.
struct TStopCase {
  const char* Script;
  const char* Way;
  const char* Name;
  const char* Signal = "TERM";  // what stops the script
};
void PrintTo(const TStopCase& c, std::ostream* os) { *os << c.Script << " " << c.Way << " " << c.Signal; }

class FolderScriptStoppedDuringItsCleanUp : public testing::TestWithParam<TStopCase> {};

TEST_P(FolderScriptStoppedDuringItsCleanUp, StillEndsTheDemoAndItsOwnProcessesAndClosesItsOutput) {
  const TStopCase& c = GetParam();
  if (!testsupport::HaveTool("timeout") || !testsupport::HaveTool("pgrep")) GTEST_SKIP() << "timeout or pgrep missing";
  testsupport::TempDir dir;
  const std::string script = std::string(ARDUNE_SOURCE_DIR) + "/tests/demos/common/stopduringcleanup.sh";
  std::string out;
  const int status = testsupport::Run("timeout -k 5 150 bash " + testsupport::Quote(script) + " " + c.Script + " " +
                                          c.Way + " " + testsupport::Quote(dir.Path()) + " " + c.Signal,
                                      &out, true);
  testsupport::Run("chmod -R u+rwx " + testsupport::Quote(dir.Path()) + " 2>/dev/null");
  if (status == 77) GTEST_SKIP() << out;
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("output closed after"), std::string::npos) << "the script's output stayed open\n" << out;
  EXPECT_EQ(out.find("left running:"), std::string::npos) << "a process of the script ran on after it\n" << out;
  EXPECT_NE(out.find("did not close within"), std::string::npos) << "the script did not say that the demo did not close\n"
                                                                   << out;
}

INSTANTIATE_TEST_SUITE_P(Scripts, FolderScriptStoppedDuringItsCleanUp,
                         testing::Values(TStopCase{"folderroutes.sh", "parent-unsearchable-at-listing", "FolderRoutes"},
                                         TStopCase{"folderstates.sh", "umount-lazy", "FolderStatesWithAProgramInTheVolume"},
                                         // A hang-up (the terminal that ran the script closed) ends
                                         // the clean-up as the time limit's SIGTERM does not.
                                         TStopCase{"folderroutes.sh", "parent-unsearchable-at-listing", "FolderRoutesHungUp", "HUP"},
                                         TStopCase{"folderstates.sh", "umount-lazy", "FolderStatesHungUp", "HUP"}),
                         [](const testing::TestParamInfo<TStopCase>& info) { return std::string(info.param.Name); });

// A script that runs a demo whose output is the caller's (screenshot.sh, contextmenu.sh) stopped
// from outside (SIGTERM) while it waits for the demo, and again while its clean-up waits for the
// demo to close (stoppedtwice.sh, with a stand-in for a demo that does not follow the request to
// close): the demo still ends and the script's output closes, so that the test reading it goes on;
// a demo left running would hold that output until its --exit-after (300 s, the test's time limit).
class DemoScriptStoppedTwice : public testing::TestWithParam<const char*> {};

TEST_P(DemoScriptStoppedTwice, StillEndsTheDemoAndClosesItsOutput) {
  if (!testsupport::HaveTool("timeout")) GTEST_SKIP() << "timeout missing";
  testsupport::TempDir dir;
  const std::string script = std::string(ARDUNE_SOURCE_DIR) + "/tests/demos/common/stoppedtwice.sh";
  std::string out;
  const int status =
      testsupport::Run("timeout -k 5 150 bash " + testsupport::Quote(script) + " " + GetParam() + " " + testsupport::Quote(dir.Path()),
                       &out, true);
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("output closed after"), std::string::npos) << "the script's output stayed open\n" << out;
  EXPECT_EQ(out.find("left running: demo"), std::string::npos) << "the demo ran on after the script\n" << out;
}

INSTANTIATE_TEST_SUITE_P(Scripts, DemoScriptStoppedTwice, testing::Values("screenshot.sh", "contextmenu.sh"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param) == "screenshot.sh" ? std::string("Screenshot") : std::string("ContextMenu");
                         });

// screenshot.sh stopped (SIGTERM) while it waits for its demo, and again at the first step of the
// clean-up's stop_demo, before stop_demo has set how it takes a signal (stopdemoentry.sh holds that
// step, as a busy machine may): the demo still ends and the script's output closes.
TEST(Scripts, DemoScriptStoppedAgainAsItsCleanUpBeginsStillEndsTheDemoAndClosesItsOutput) {
  if (!testsupport::HaveTool("timeout")) GTEST_SKIP() << "timeout missing";
  testsupport::TempDir dir;
  const std::string script = std::string(ARDUNE_SOURCE_DIR) + "/tests/demos/common/stopdemoentry.sh";
  std::string out;
  const int status = testsupport::Run("timeout -k 5 120 bash " + testsupport::Quote(script) + " " + testsupport::Quote(dir.Path()), &out, true);
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("output closed after"), std::string::npos) << "the script's output stayed open\n" << out;
  EXPECT_EQ(out.find("left running: demo"), std::string::npos) << "the demo ran on after the script\n" << out;
}

// ownwindow.sh stopped (SIGTERM) while its clean-up closes the second of its two demos
// (ownwindowstopped.sh, with a stand-in that does not follow the request to close): the clean-up
// still closes the first demo too.
TEST(Scripts, OwnWindowStoppedDuringItsCleanUpStillEndsBothDemos) {
  if (!testsupport::HaveTool("timeout") || !testsupport::HaveTool("xvfb-run")) GTEST_SKIP() << "timeout or xvfb-run missing";
  testsupport::TempDir dir;
  const std::string script = std::string(ARDUNE_SOURCE_DIR) + "/tests/demos/common/ownwindowstopped.sh";
  std::string out;
  const int status = testsupport::Run("timeout -k 5 120 " + std::string(testsupport::XvfbRun) + "bash " + testsupport::Quote(script) + " " + testsupport::Quote(dir.Path()),
                                      &out, true);
  if (status == 77) GTEST_SKIP() << out;
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("script ended"), std::string::npos) << out;
  EXPECT_EQ(out.find("left running:"), std::string::npos) << "a demo ran on after the script\n" << out;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The report waits for a size that held a whole round, a form at rest and its frame shown, and
// reports each size once until another came between.
TEST(LayoutReport, EachNewSizeOnceItHeldAndTheFormCameToRestAndShowedIt) {
  testsupport::TempDir dir;
  const std::string file = dir.Path() + "/layout";
  ui::TScopedTestClock clock(1000);
  std::pair<int, int> form{800, 600}, window{800, 600};
  bool rest = false, painted = true;
  demos::TLayoutReport::TSource source;
  source.FormSize = [&] { return form; };
  source.WindowSize = [&] { return window; };
  source.AtRest = [&] { return rest; };
  source.Painted = [&] { return painted; };
  source.Layout = [&] { return "view " + std::to_string(form.first - 16) + "\n"; };
  demos::TLayoutReport report(file, source);
  auto round = [&] { clock.Advance(20); };

  round();
  round();
  EXPECT_EQ(ReadText(file), "");  // rows still on their way
  rest = true;
  round();
  EXPECT_EQ(ReadText(file), "settled 1 800 600\n");
  EXPECT_EQ(ReadText(file + ".1"), "form 800 600 window 800 600\nview 784\n");
  round();
  EXPECT_EQ(ReadText(file), "settled 1 800 600\n");  // the same size is not reported again

  // The window's configure event arrived, the form's resize not yet: nothing is reported until the
  // size held a round; a frame still owed holds the report back too.
  window = {300, 200};
  round();
  form = {300, 200};
  painted = false;
  round();
  round();
  EXPECT_EQ(ReadText(file), "settled 1 800 600\n");
  painted = true;
  round();
  EXPECT_EQ(ReadText(file), "settled 1 800 600\nsettled 2 300 200\n");
  EXPECT_EQ(ReadText(file + ".2"), "form 300 200 window 300 200\nview 284\n");

  // Back at the first size: reported again, with its own number.
  form = window = {800, 600};
  round();
  round();
  EXPECT_EQ(ReadText(file), "settled 1 800 600\nsettled 2 300 200\nsettled 3 800 600\n");
}

// The mount namespace a window test gives a demo that lists the volumes: another program removes its
// scratch volume (unmounts it and removes its folder) while the demo runs, and the demo's mount table
// stays as it was when it started, without that volume.
TEST(OwnMountsScript, AScratchVolumeRemovedMeanwhileLeavesTheTableAsItWas) {
  testsupport::TempDir dir;
  testsupport::TScopedTmpfs scratch(dir.Path() + "/vol0");
  if (!scratch.Ok()) GTEST_SKIP() << scratch.Why();
  const std::string d = testsupport::Quote(dir.Path());
  const std::string script = std::string(ARDUNE_SOURCE_DIR) + "/tests/demos/common/ownmounts.sh";
  // The program reads its table, says it is ready, waits until the volume is gone and reads it again.
  const std::string program =
      "sh -c 'cat /proc/self/mounts > \"$1/before\"; : > \"$1/ready\"; "
      "while [ ! -e \"$1/gone\" ]; do sleep 0.02; done; cat /proc/self/mounts > \"$1/after\"' sh " + d;
  const std::string other = "while [ ! -e " + d + "/ready ]; do sleep 0.02; done; umount -l " + d + "/vol0 && rmdir " +
                            d + "/vol0; : > " + d + "/gone";
  std::string out;
  ASSERT_EQ(testsupport::Run(testsupport::Quote(script) + " " + program + " & " + other + "; wait $!", &out, true), 0)
      << out;
  const std::string before = ReadText(dir.Path() + "/before"), after = ReadText(dir.Path() + "/after");
  EXPECT_NE(before.find(" / "), std::string::npos) << before;
  EXPECT_EQ(before.find(dir.Path() + "/vol0"), std::string::npos) << before;
  EXPECT_EQ(after, before);
}

}  // namespace
