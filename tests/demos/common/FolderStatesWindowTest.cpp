// The demos over the shell views (drag and drop, audio, pictures) in real windows, their listed
// folder changed from outside (folderstates.sh, which waits for what each demo reports): a folder
// that cannot be read says so and shows its entries as soon as it can be read, with no key pressed;
// a folder whose names may be read but whose entries may not be reached says so as well, never an
// empty view without a word; a volume shown can be unmounted at the first try, and every view
// showing it then says that its folder can no longer be reached.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "tests/platform/winshell/ShellTestEnv.hpp"
#include "tests/support/TestSupport.hpp"

namespace {

struct TDemo {
  const char* Name;  // as folderstates.sh takes it
  const char* Program;
  const char* TestName;
};

const TDemo kDemos[] = {
    {"dragdrop", DRAGDROP_PROGRAM, "DragDropDemo"},
    {"audio", AUDIOS_PROGRAM, "AudioDemo"},
    {"pictures", PICTURES_PROGRAM, "PicturesDemo"},
};

struct TFolderCase {
  TDemo Demo;
  const char* Way;  // as folderstates.sh takes it
  const char* WayName;
};
void PrintTo(const TFolderCase& c, std::ostream* os) { *os << c.Demo.Name << " " << c.Way; }

std::vector<TFolderCase> Cases(const std::vector<std::pair<const char*, const char*>>& ways) {
  std::vector<TFolderCase> cases;
  for (const auto& demo : kDemos)
    for (const auto& [way, name] : ways) cases.push_back({demo, way, name});
  return cases;
}

std::string CaseName(const testing::TestParamInfo<TFolderCase>& info) {
  return std::string(info.param.Demo.TestName) + "_" + info.param.WayName;
}

// Runs the case's demo and way; answers the script's exit status, its output in `log`.
int RunCase(const TFolderCase& c, std::string& log) {
  testsupport::TShellTestEnv env;
  const std::string script = std::string(ARDUNE_SOURCE_DIR) + "/tests/demos/common/folderstates.sh";
  const std::string prefix =
      testsupport::HaveTool("xvfb-run") ? "xvfb-run -a -s '-screen 0 1280x1024x24' " : std::string();
  const int status = testsupport::Run(prefix + "bash " + testsupport::Quote(script) + " " + c.Demo.Name + " " +
                                          testsupport::Quote(c.Demo.Program) + " " + testsupport::Quote(env.Dir.Path()) +
                                          " " + c.Way,
                                      &log, true);
  // (The script's own folders are given their permissions back before the temporary folder goes.)
  testsupport::Run("chmod -R u+rwx " + testsupport::Quote(env.Dir.Path()) + " 2>/dev/null");
  return status;
}

class FolderStatesWindow : public testing::TestWithParam<TFolderCase> {
protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if ((!display || !*display) && !testsupport::HaveTool("xvfb-run")) GTEST_SKIP() << "no X display";
    if (::geteuid() == 0 && !testsupport::HaveTool("setpriv")) GTEST_SKIP() << "setpriv missing";
  }
  // Runs the case; skips where the way needs mounts that cannot be made here.
  void Run() {
    std::string log;
    const int status = RunCase(GetParam(), log);
    if (status == 77) GTEST_SKIP() << log;
    EXPECT_EQ(status, 0) << log;
    EXPECT_NE(log.find("passed"), std::string::npos) << log;
  }
};

using UnreadableFolderWindow = FolderStatesWindow;
using NamesOnlyFolderWindow = FolderStatesWindow;
using UnmountedVolumeWindow = FolderStatesWindow;

}  // namespace

// A listed folder that cannot be read says "Cannot read ...": when it is listed so, when it loses
// its read permission later, and when it is a volume's top folder (whose new permissions no folder
// above it hears of). Readable again, every entry gets its row, the one made meanwhile too, with no
// key pressed.
TEST_P(UnreadableFolderWindow, SaysSoAndShowsItsEntriesOnceItCanBeRead) { Run(); }

INSTANTIATE_TEST_SUITE_P(Ways, UnreadableFolderWindow,
                         testing::ValuesIn(Cases({{"unreadable-at-listing", "UnreadableAtListing"},
                                                  {"unreadable-later", "UnreadableLater"},
                                                  {"unreadable-volume-top", "UnreadableVolumeTopFolder"}})),
                         CaseName);

// A folder whose names may be read but whose entries may not be reached (mode 644), when listed so
// or losing its search permission later, says "Cannot read ..." as a mode-000 folder does: never an
// empty view without a word. Searchable again, every entry gets its row.
TEST_P(NamesOnlyFolderWindow, SaysSoAndShowsItsEntriesOnceTheyCanBeReached) { Run(); }

INSTANTIATE_TEST_SUITE_P(Ways, NamesOnlyFolderWindow,
                         testing::ValuesIn(Cases({{"names-only", "Mode644AtListing"},
                                                  {"names-only-later", "Mode644Later"}})),
                         CaseName);

// A folder of a volume (a tmpfs standing for a USB stick), or the volume's top folder, shown while
// the volume is unmounted (umount, umount -l): nothing the view holds keeps the first try from
// succeeding, and the view says that the folder can no longer be reached.
TEST_P(UnmountedVolumeWindow, UnmountsAtTheFirstTryAndTheViewSaysTheFolderCanNoLongerBeReached) { Run(); }

INSTANTIATE_TEST_SUITE_P(Ways, UnmountedVolumeWindow,
                         testing::ValuesIn(Cases({{"umount", "Umount"},
                                                  {"umount-lazy", "UmountLazy"},
                                                  {"umount-volume-top", "UmountTheVolumesTopFolder"}})),
                         CaseName);
