// File operations of the shell: deleting to the freedesktop trash and copying with the care a file
// manager takes (exclusive creation, kept modes and times, links copied as links, special files
// skipped, no copy into its own source, clashing names kept apart as "name (2).ext").
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/ui/Messages.hpp"
#include "platform/winshell/ShlObj.hpp"

namespace winshell {

// A copy whose destination lies inside its source.
constexpr HRESULT COPY_E_DEST_INSIDE_SOURCE = static_cast<HRESULT>(0x80270009u);
// The item is a special file (FIFO, device, socket) and was skipped.
constexpr HRESULT COPY_S_SKIPPED_SPECIAL = 0x00270001;
// No trash can take the item: its volume has none that may be used and none can be made there.
constexpr HRESULT TRASH_E_NO_TRASH = static_cast<HRESULT>(0x80070032u);

// Moves an entry into the freedesktop trash of its own volume: the home trash ($XDG_DATA_HOME/Trash)
// for an entry on the home's file system; for one on another file system the trash at the top of that
// file system, "$topdir/.Trash/$uid" when "$topdir/.Trash" is a sticky folder and no link, else
// "$topdir/.Trash-$uid" (made with mode 0700). The entry goes to "files" under a name no other trashed
// entry has ("name.2.ext" for the second one) and an info file records its original path (relative
// to the top for a volume's own trash) and the deletion time. The entry stays where it was on any
// failure; TRASH_E_NO_TRASH when its volume has no usable trash. `trashFolder` receives the trash used.
HRESULT MoveToTrash(const String& path, String* trashedName = nullptr, String* trashFolder = nullptr);
// The trash folder MoveToTrash would use for an entry (made when missing), or empty when there is none.
String TrashFolderFor(const String& path);
// The info-file text for an entry trashed at `when` (local time); `originalPath` as the info file holds it.
std::string TrashInfoText(const std::string& originalPath, rtl::TDateTime when);
// The escaped form of a path as trash info files hold it.
std::string EscapeTrashPath(const std::string& path);

// Copies a file, a link or a folder (recursively) into `destinationFolder`. The new entry gets the
// source's name, or "name (2).ext", "name (3).ext", ... when that is taken; `created` receives its
// path. A file or folder that could not be copied completely is removed.
HRESULT CopyItem(const String& source, const String& destinationFolder, String* created = nullptr);
// True when `path` is `folder` itself or lies inside it, both with their links resolved.
bool IsSameOrInside(const String& folder, const String& path);
// Deletes an entry and everything below it for good.
HRESULT DeletePermanently(const String& path);

// A file operation over shell items, in the shape of the platform's file-operation object.
constexpr uint32_t FO_MOVE = 1;
constexpr uint32_t FO_COPY = 2;
constexpr uint32_t FO_DELETE = 3;
constexpr uint32_t FOF_ALLOWUNDO = 0x40;
constexpr uint32_t FOF_NO_CONNECTED_ELEMENTS = 0x2000;
constexpr uint32_t FOF_WANTNUKEWARNING = 0x4000;
constexpr uint32_t FOFX_NOMINIMIZEBOX = 0x1000000;

struct SHFILEOPSTRUCT {
  // The window that owns the operation's dialogs.
  ui::HWND hwnd = 0;
  uint32_t wFunc = 0;
  std::vector<String> pFrom;
  String pTo;
  uint32_t fFlags = 0;
  bool fAnyOperationsAborted = false;
  // Asked (with the path) before an entry that cannot go to the trash is deleted for good, with
  // FOF_WANTNUKEWARNING; when it is empty the shell's question (ShellQuestion) asks the user.
  std::function<bool(const String&)> ConfirmPermanentDelete;
};
// Runs the operation; 0 when every item succeeded, else the first failure's error number. An entry
// the user chose to keep counts as a failure and sets fAnyOperationsAborted.
int SHFileOperation(SHFILEOPSTRUCT& op);

// Copies as the shell's file-operation object does: a failure is shown to the user (ShellMessage,
// with the owner window) and leaves nothing behind: the copies the operation made before it are
// removed again, and a copy of a folder into itself or into a folder inside it is refused before
// anything is copied.
class TFileOperation {
public:
  HRESULT SetOperationFlags(uint32_t flags) {
    FFlags = flags;
    return com::S_OK;
  }
  HRESULT SetOwnerWindow(ui::HWND owner) {
    FOwner = owner;
    return com::S_OK;
  }
  HRESULT CopyItems(const std::vector<TItemIDList>& items, const TItemIDList& destination);
  HRESULT PerformOperations();
  bool AnyOperationsAborted() const { return FAborted; }

private:
  uint32_t FFlags = 0;
  ui::HWND FOwner = 0;
  std::vector<std::pair<String, String>> FCopies;
  bool FAborted = false;
};

}  // namespace winshell
