// The demos over the shell views (drag and drop, audio, pictures) in real windows, their listed
// folder changed from outside (folderstates.sh, which waits for what each demo reports): a folder
// that cannot be read says so and shows its entries as soon as it can be read, with no key pressed;
// a folder whose names may be read but whose entries may not be reached says so as well, never an
// empty view without a word; a volume shown can be unmounted at the first try, and every view
// showing it then says that its folder can no longer be reached.
#include "tests/demos/common/FolderScriptWindow.hpp"

namespace {

using folderscriptwindow::CaseName;
using folderscriptwindow::Cases;

class FolderStatesWindow : public folderscriptwindow::TFolderScriptWindow {
protected:
  void Run() { RunScript("folderstates.sh"); }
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
