// The demos over the shell views (drag and drop, audio, pictures) in real windows, their listed
// folder changed from outside by routes the folder-state tests do not take (folderroutes.sh, which
// waits for what each demo reports): the folder above the listed one loses its search permission,
// the volume is unmounted while the view reads its pictures, a folder gets its read permission back
// before the view watches it, the volume is unmounted and mounted again at the same place before the
// demo runs again.
#include "tests/demos/common/FolderScriptWindow.hpp"

namespace {

using folderscriptwindow::CaseName;
using folderscriptwindow::Cases;

class FolderRoutesWindow : public folderscriptwindow::TFolderScriptWindow {
protected:
  void Run() { RunScript("folderroutes.sh"); }
};

using ParentFolderUnsearchableWindow = FolderRoutesWindow;
using UnmountWhilePicturesAreReadWindow = FolderRoutesWindow;
using VolumeMountedAgainWindow = FolderRoutesWindow;
using ReadableBeforeWatchedWindow = FolderRoutesWindow;

}  // namespace

// The folder above the listed one may not be searched (mode 000), when the folder is listed or
// later: the listed folder cannot be read, and the view says 'Cannot read "shown": Access is
// denied.' (later it may say instead that the folder can no longer be reached, with that reason).
// Searchable again, every entry gets its row, those made meanwhile too, with no key pressed. (At
// the listing it showed an empty view without a word and never read the folder: the path of a
// folder that could not be reached was not taken.)
TEST_P(ParentFolderUnsearchableWindow, SaysTheFolderCannotBeReadAndShowsItsEntriesOnceItCanBeRead) { Run(); }

INSTANTIATE_TEST_SUITE_P(Ways, ParentFolderUnsearchableWindow,
                         testing::ValuesIn(Cases({{"parent-unsearchable-at-listing", "AtListing"},
                                                  {"parent-unsearchable-later", "Later"}})),
                         CaseName);

// A volume (a tmpfs) whose folder of large pictures (for the audio demo, audio files with large
// covers) a view shows is unmounted as soon as the rows are shown: the first try succeeds, whatever
// thumbnails or covers the view is still reading, and the view then says that the folder can no
// longer be reached. (The drag-and-drop and picture demos held each picture open while they decoded
// it: "target is busy".)
TEST_P(UnmountWhilePicturesAreReadWindow, UnmountsAtTheFirstTry) { Run(); }

INSTANTIATE_TEST_SUITE_P(Ways, UnmountWhilePicturesAreReadWindow,
                         testing::ValuesIn(Cases({{"umount-while-pictures-are-read", "LargePicturesOrCovers"}})),
                         CaseName);

// A folder listed without read permission gets it back in the moment between the view's read of it
// and the start of its watch (the demo held there, as a busy machine may hold it, by strace): every
// entry gets its row, with no key pressed. (The view said 'Cannot read "shown": Access is denied.'
// for good: the watch that started then heard of no change of the folder's permissions, and files
// made in it later were not looked at while the view said it could not be read.)
TEST_P(ReadableBeforeWatchedWindow, ShowsItsEntriesOnceTheFolderCanBeRead) { Run(); }

INSTANTIATE_TEST_SUITE_P(Ways, ReadableBeforeWatchedWindow,
                         testing::ValuesIn(Cases({{"readable-before-watched", "ReadableAgainBeforeItIsWatched"}})),
                         CaseName);

// The volume (an ext4 image) of the listed folder is unmounted and mounted again at the same place
// while the demo is not scheduled: the view says that the folder can no longer be reached, or keeps
// following the folder as it is now, a file made later getting its row. (It did neither: the
// notification of the unmount ended the folder's watch for good, the folder was found where it was,
// and nothing made there afterwards was ever shown.)
TEST_P(VolumeMountedAgainWindow, SaysTheFolderWentOrFollowsItAgain) { Run(); }

INSTANTIATE_TEST_SUITE_P(Ways, VolumeMountedAgainWindow,
                         testing::ValuesIn(Cases({{"mounted-again", "UnmountedAndMountedAgainAtTheSamePlace"}})),
                         CaseName);
