// The shell namespace over the Linux file system: item ID lists, shell folders, attributes, display
// names, renaming, special and known folders, file information, shortcuts (symbolic links) and drives
// (mount points).
//
// The namespace has three levels: the desktop (the empty list) holds the computer and the entries of
// the user's desktop folder; the computer holds one entry per mounted file system (from
// /proc/self/mounts); below a mount point come folders and files by their raw name bytes.
// A path is always turned into a list under the deepest mount point that contains it, so a list made
// from a path and the same entry reached by enumeration are equal.
//
// Paths are UTF-16 inside the system. Name bytes that are not UTF-8 travel as the code units
// U+DC80..U+DCFF (one per byte), so every name round-trips: PathToOS(PathFromOS(b)) == b.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/com/Unknwn.hpp"
#include "platform/rtl/Classes.hpp"
#include "platform/rtl/DateUtils.hpp"
#include "platform/rtl/SysUtils.hpp"

namespace winshell {

using com::HRESULT;
using rtl::String;

// ---------------------------------------------------------------------------------------------
// Paths at the OS boundary.
std::string PathToOS(std::u16string_view path);
String PathFromOS(std::string_view bytes);

// ---------------------------------------------------------------------------------------------
// Item ID lists: a sequence of item IDs, each the raw bytes of one level. An owned value; copying
// is cloning.
class TItemIDList {
public:
  TItemIDList() = default;
  explicit TItemIDList(std::vector<std::string> ids) : FIds(std::move(ids)) {}

  bool IsEmpty() const { return FIds.empty(); }
  size_t Count() const { return FIds.size(); }
  const std::vector<std::string>& Ids() const { return FIds; }
  const std::string& Id(size_t i) const { return FIds[i]; }
  // The last ID alone, as a relative list (empty for the empty list).
  TItemIDList LastId() const;
  // This list without its last ID; false (and unchanged) when it is empty.
  bool RemoveLastId();
  // This list followed by `relative`.
  TItemIDList Combine(const TItemIDList& relative) const;
  void Append(std::string id) { FIds.push_back(std::move(id)); }
  bool operator==(const TItemIDList&) const = default;

private:
  std::vector<std::string> FIds;
};

// What the shell hands out: an owned list; null where the shell answers nil.
using PItemIDList = std::unique_ptr<TItemIDList>;
PItemIDList ILClone(const TItemIDList* list);
PItemIDList ILCombine(const TItemIDList* parent, const TItemIDList* relative);
bool ILIsEqual(const TItemIDList* a, const TItemIDList* b);
// A copy of the last ID, or null for a null or empty list.
PItemIDList ILFindLastID(const TItemIDList* list);
// Removes the last ID in place; false for a null or empty list.
bool ILRemoveLastID(TItemIDList* list);

// The computer's ID at the desktop level.
extern const std::string ComputerId;

// ---------------------------------------------------------------------------------------------
// Attributes (SFGAO_*), display-name flags (SHGDN_*), enumeration flags (SHCONTF_*).
constexpr uint32_t SFGAO_CANRENAME = 0x10;
constexpr uint32_t SFGAO_CANDELETE = 0x20;
constexpr uint32_t SFGAO_LINK = 0x10000;
constexpr uint32_t SFGAO_HIDDEN = 0x80000;
constexpr uint32_t SFGAO_FILESYSANCESTOR = 0x10000000;
constexpr uint32_t SFGAO_FOLDER = 0x20000000;
constexpr uint32_t SFGAO_FILESYSTEM = 0x40000000;

constexpr uint32_t SHGDN_NORMAL = 0x0;
constexpr uint32_t SHGDN_INFOLDER = 0x1;
constexpr uint32_t SHGDN_FOREDITING = 0x1000;
constexpr uint32_t SHGDN_FORPARSING = 0x8000;

constexpr uint32_t SHCONTF_FOLDERS = 0x20;
constexpr uint32_t SHCONTF_NONFOLDERS = 0x40;
constexpr uint32_t SHCONTF_INCLUDEHIDDEN = 0x80;

// Win32 errors as results.
constexpr HRESULT HResultFromWin32(uint32_t error) {
  return error == 0 ? com::S_OK : static_cast<HRESULT>((error & 0xFFFFu) | 0x80070000u);
}
constexpr uint32_t ERROR_FILE_NOT_FOUND = 2;
constexpr uint32_t ERROR_ACCESS_DENIED = 5;
constexpr uint32_t ERROR_INVALID_NAME = 123;
constexpr uint32_t ERROR_ALREADY_EXISTS = 183;
// The result for an OS error number.
HRESULT HResultFromErrno(int error);

// ---------------------------------------------------------------------------------------------
// A folder of the namespace: the desktop, the computer or a directory. Relative lists given to a
// folder's methods start at the folder's children.
class TShellFolder {
public:
  explicit TShellFolder(TItemIDList absolute) : FAbsolute(std::move(absolute)) {}
  const TItemIDList& Absolute() const { return FAbsolute; }

  // The children, one relative single-ID list each, in no particular order. A leading "." marks a
  // hidden entry, left out without SHCONTF_INCLUDEHIDDEN.
  HRESULT EnumObjects(uint32_t flags, std::vector<TItemIDList>& children) const;
  // A folder for a relative list below this one; null when it is no folder.
  std::unique_ptr<TShellFolder> BindToObject(const TItemIDList& relative) const;
  // The attributes of a relative list (masked by `mask`); 0 for an entry that is gone.
  uint32_t GetAttributesOf(const TItemIDList& relative, uint32_t mask) const;
  HRESULT GetDisplayNameOf(const TItemIDList& relative, uint32_t flags, String& name) const;
  // Renames the child `child` (one ID) to `newName` without replacing an existing entry; the new
  // relative ID in `newChild`. Empty names, ".", "..", "/" and NUL are refused.
  HRESULT SetNameOf(const TItemIDList& child, const String& newName, uint32_t flags, TItemIDList* newChild) const;
  // A total order: folders first, then a natural, case-insensitive order of the names, then the raw
  // bytes. The result's low 16 bits hold the signed comparison (-1, 0, 1).
  HRESULT CompareIDs(uint32_t column, const TItemIDList& a, const TItemIDList& b) const;
  // The places of `children` (single IDs below this folder) in CompareIDs' order, each child's
  // attributes and name read once (a listing sorts thousands of entries).
  std::vector<size_t> SortedOrder(const std::vector<TItemIDList>& children) const;
  // Parses a path (absolute, or a name below this folder) into a relative list.
  HRESULT ParseDisplayName(const String& name, TItemIDList& result) const;

private:
  TItemIDList FAbsolute;
};

std::unique_ptr<TShellFolder> SHGetDesktopFolder();
// The parent folder of an absolute list and its last ID; null for the empty list.
std::unique_ptr<TShellFolder> SHBindToParent(const TItemIDList& absolute, TItemIDList* last = nullptr);
// The file-system path of an absolute list; empty when it has none (desktop, computer).
String SHGetPathFromIDList(const TItemIDList& absolute);
// The list of an absolute path under its deepest mount point; nullopt for a relative or empty path.
std::optional<TItemIDList> SHParsePath(const String& path);

// ---------------------------------------------------------------------------------------------
// Mount points (the computer's drives).
struct TMountPoint {
  std::string Path;    // raw bytes
  std::string Device;
  std::string FsType;
  // What is mounted there: the mount's id (another for each mount, a volume mounted again too, where
  // the system gives ids that are never used again; else the mount table's id, which a later mount
  // may take) and the device number of its file system.
  uint64_t MountId = 0;
  uint64_t DeviceNumber = 0;
};
// Mounted file systems that hold files (pseudo file systems left out), "/" always first.
std::vector<TMountPoint> ReadMounts();
// True when `path` is a mount point (its device differs from its parent's, or it is "/").
bool IsMountPoint(const String& path);
// Total and free bytes of the file system holding `path` (statvfs); false when it cannot be read.
bool GetDiskFreeSpace(const String& path, uint64_t& total, uint64_t& freeBytes);

// ---------------------------------------------------------------------------------------------
// Special folders (CSIDL_*) and known folders.
constexpr int CSIDL_DESKTOP = 0x00;
constexpr int CSIDL_PERSONAL = 0x05;
constexpr int CSIDL_BITBUCKET = 0x0A;
constexpr int CSIDL_MYMUSIC = 0x0D;
constexpr int CSIDL_MYVIDEO = 0x0E;
constexpr int CSIDL_DESKTOPDIRECTORY = 0x10;
constexpr int CSIDL_DRIVES = 0x11;
constexpr int CSIDL_FONTS = 0x14;
constexpr int CSIDL_TEMPLATES = 0x15;
constexpr int CSIDL_APPDATA = 0x1A;
constexpr int CSIDL_INTERNET_CACHE = 0x20;
constexpr int CSIDL_MYPICTURES = 0x27;
constexpr int CSIDL_PROFILE = 0x28;

// The folder of an XDG user directory ("MUSIC", "PICTURES", "DESKTOP", "DOCUMENTS", "DOWNLOAD",
// "TEMPLATES", "PUBLICSHARE", "VIDEOS"), read from user-dirs.dirs each time, as xdg-user-dir does.
String XdgUserDir(const std::string& name);
// The home folder ($HOME).
String HomeFolder();
// Makes a folder and every missing folder above it; true when it exists afterwards.
bool ForceDirectories(const String& path, unsigned mode = 0755);
// The freedesktop trash ($XDG_DATA_HOME/Trash, by default ~/.local/share/Trash).
String TrashFolder();
// The list of a special folder; E_INVALIDARG for one that does not exist here.
HRESULT SHGetSpecialFolderLocation(int csidl, PItemIDList& list);
// The path of a special folder, empty for virtual ones.
String SpecialFolderPath(int csidl);

// Known folders by identifier.
extern const rtl::TGUID FOLDERID_Desktop;
extern const rtl::TGUID FOLDERID_Documents;
extern const rtl::TGUID FOLDERID_Music;
extern const rtl::TGUID FOLDERID_Pictures;
extern const rtl::TGUID FOLDERID_Videos;
extern const rtl::TGUID FOLDERID_Downloads;
extern const rtl::TGUID FOLDERID_Profile;
extern const rtl::TGUID FOLDERID_ComputerFolder;
extern const rtl::TGUID FOLDERID_RecycleBinFolder;
HRESULT SHGetKnownFolderIDList(const rtl::TGUID& id, uint32_t flags, void* token, PItemIDList& list);

// ---------------------------------------------------------------------------------------------
// File information.
constexpr uint32_t SHGFI_ICON = 0x100;
constexpr uint32_t SHGFI_DISPLAYNAME = 0x200;
constexpr uint32_t SHGFI_TYPENAME = 0x400;
constexpr uint32_t SHGFI_ATTRIBUTES = 0x800;
constexpr uint32_t SHGFI_SYSICONINDEX = 0x4000;
constexpr uint32_t SHGFI_PIDL = 0x8;

// The icons the layer draws itself; the icon id of an item is one of these.
enum TShellIconId : int { siFile = 0, siFolder, siComputer, siDrive, siPicture, siAudio, siVideo, siText, siLink,
                          siArchive, siCount };

// An icon handle names one of the layer's icons (0: none). Handles are plain values here, so one
// that is never destroyed leaks nothing; DestroyIcon answers whether it was a handle.
using HICON = uintptr_t;
constexpr HICON IconHandleOf(TShellIconId icon) { return HICON(icon) + 1; }
// The icon a handle names; siFile for anything that is no handle.
TShellIconId IconOfHandle(HICON icon);
bool DestroyIcon(HICON icon);

struct SHFILEINFO {
  HICON hIcon = 0;           // SHGFI_ICON
  int iIcon = 0;             // a TShellIconId
  uint32_t dwAttributes = 0;
  String szDisplayName;
  String szTypeName;
};
// Fills `info` for an absolute list; false when the list names nothing.
bool SHGetFileInfo(const TItemIDList& absolute, uint32_t flags, SHFILEINFO& info);

// The MIME type of a file by its name (shared MIME database globs), "inode/directory" for folders,
// "application/octet-stream" when nothing matches.
std::string MimeTypeOfName(const std::string& nameBytes, bool isFolder);
// The human-readable comment of a MIME type from the shared MIME database (English), or the type.
String MimeTypeComment(const std::string& mimeType);
TShellIconId IconIdOfMimeType(const std::string& mimeType);

// ---------------------------------------------------------------------------------------------
// Shortcuts are symbolic links. Reads the target of `link` resolved against the link's folder
// (the link itself is never written); false when it is no link.
bool ReadShortcut(const String& link, String& target);

// A file time: 100-nanosecond intervals since 1601-01-01 UTC.
struct FILETIME {
  uint32_t dwLowDateTime = 0;
  uint32_t dwHighDateTime = 0;
};
FILETIME UnixToFileTime(const rtl::TFileTime& t);
// -1, 0 or 1.
int CompareFileTime(const FILETIME& a, const FILETIME& b);

// Modification, access and change times of an entry (links not followed).
struct TFileTimes {
  rtl::TFileTime Modified, Accessed, Changed;
  int64_t Size = 0;
  bool IsDirectory = false;
};
bool GetFileTimes(const String& path, TFileTimes& times);

// File questions on a path's raw bytes (names that are not UTF-8 included). PathExists: an entry of
// that name is there, links not followed (a dangling or looping link is there). FileExists and
// DirectoryExists follow links to what they name.
bool PathExists(const String& path);
bool FileExists(const String& path);
bool DirectoryExists(const String& path);
// The size of what a path names (links followed); -1 when it is no regular file.
int64_t FileSizeOf(const String& path);
// A read-only stream over a regular file opened by its raw name bytes (closed with the stream); null
// when it cannot be opened or is no regular file (a FIFO, a device, a folder, a socket).
std::unique_ptr<rtl::THandleStream> OpenFileForReading(const String& path);

}  // namespace winshell
