// The demos over the shell views (drag and drop, audio, pictures) in real windows, while what stands
// at their listed folder's place changes from outside (folderplaces.sh, which waits for what each
// demo reports): a volume unmounted and mounted again through the same loop device or another, a
// folder removed and made again with the inode it had or another (while another folder takes its
// inode), a folder hidden by the folder above it removed and made again, a volume mounted on a
// folder the view shows as a row and unmounted, and (the drag-and-drop demo showing the drives)
// volumes mounted and unmounted. What each view says is true at each step and goes when it is no
// longer true, and the view shows only the folder it listed.
#include "tests/demos/common/FolderScriptWindow.hpp"

namespace {

using folderscriptwindow::CaseName;
using folderscriptwindow::Cases;
using folderscriptwindow::TCase;

class FolderPlaceWindow : public folderscriptwindow::TFolderScriptWindow {
protected:
  void Run() { RunScript("folderplaces.sh"); }
};

std::vector<TCase> PlaceCases() {
  std::vector<TCase> cases = Cases({{"mounted-again-same-device", "UnmountedAndMountedAgainThroughTheSameDevice"},
                                    {"mounted-again-other-device", "UnmountedAndMountedAgainThroughAnotherDevice"},
                                    {"made-again-same-inode", "RemovedAndMadeAgainWithTheSameInode"},
                                    {"made-again-other-inode", "RemovedAnotherFolderTakingItsInodeAndMadeAgain"},
                                    {"unreadable-inode-taken", "UnreadableRemovedAnotherFolderTakingItsInode"},
                                    {"hidden-made-again", "HiddenRemovedShownAndMadeAgain"},
                                    {"mount-point-row", "AVolumeMountedOnAFolderRowAndUnmounted"}});
  cases.push_back({folderscriptwindow::kDemos[0], "drives", "DrivesMountedAndUnmounted"});
  return cases;
}

}  // namespace

// Unmounted, the folder "can no longer be reached"; back through either loop device, its entries are
// shown again and followed (a file made later gets its row). Removed, it "no longer exists"; made
// again with the same inode or another, it is read. A folder that takes the inode of the listed one
// (which cannot be read, so that no watch tells its removal) is never gone to nor shown: the view
// says the listed folder is not found. Hidden by the folder above it and removed meanwhile, "Cannot
// read" goes once the folder above may be searched ("not found"), and the folder made again is read.
// A row of a folder a volume is mounted on shows the volume, and the plain folder once it went; the
// drives follow the mount table. (Before: a volume back through another device was never shown
// again, a folder taking the inode of an unreadable listed folder was listed in its place, "Cannot
// read" stayed for good, and rows of unmounted volumes and mount points kept the volume.)
TEST_P(FolderPlaceWindow, TheViewShowsWhatIsAtTheListedPlaceAndSaysOnlyWhatIsTrue) { Run(); }

INSTANTIATE_TEST_SUITE_P(Ways, FolderPlaceWindow, testing::ValuesIn(PlaceCases()), CaseName);
