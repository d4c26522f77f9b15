// TTolvexFilesystem: a list view that shows one shell folder at a time (one row per entry with its
// name, type, size, date and icon; drive rows with a usage bar), follows the folder through change
// notification, loads icons in a worker pool, and offers the shell's context menu, renaming,
// deleting to the trash, dragging out and dropping in with a shell copy. Without a listed folder it
// is a plain list of dropped files and folders.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "listview/FMX.Tolvex.hpp"
#include "platform/rtl/Classes.hpp"
#include "platform/ui/Messages.hpp"
#include "platform/winshell/ContextMenu.hpp"
#include "platform/winshell/FileIdentity.hpp"
#include "shell/FMX.Windows.TolvexFilesystemHelpers.hpp"
#include "shell/LumrikShellChangeNotifier.hpp"
#include "shell/MultiThread2.hpp"

namespace shell {

using listview::TTolvexItem;
using winshell::FILETIME;

class TTolvexFileData : public rtl::TObject {
public:
  ~TTolvexFileData() override {
    if (IconHandle) winshell::DestroyIcon(IconHandle);
  }
  String Name;
  String FileName;  // empty for an entry that is not on the file system
  String Description;
  uint32_t SHAttributes = 0;
  PItemIDList PIDL;
  bool IsFolder = false;
  bool IsDrive = false;
  int64_t Size = 0;
  winshell::HICON IconHandle = 0;  // owned
  int32_t SysIconIndex = 0;
  rtl::TDateTime FileDate = 0;
  FILETIME CreationTime, LastWriteTime, LastAccessTime;
  uint64_t FreeSpace = 0;
  uint64_t DriveSize = 0;
  // The entry the row shows (the identity of the name itself, links not followed: device, inode and
  // what tells a later holder of the inode apart), taken when the row was built or refreshed;
  // actions check it before they touch the file.
  bool HasIdentity = false;
  winshell::TFileIdentity Identity;
};

enum TTolvexSortCriteria : uint8_t { sscName, sscSize, sscDescription, sscCreationTime, sscLastWriteTime,
                                     sscLastAccessTime, sscCustom };
enum TTolvexSortCriteriaOrder : uint8_t { sscoAscending, sscoDescending };
enum TTolvexFileExtensionCase : uint8_t { sfecNoChange, sfecLowerCase, sfecUpperCase };

class TTolvexFilesystem;

using TTolvexCanAddEvent =
    std::function<void(TTolvexFilesystem* Sender, const TItemIDList* Item, const String& FileName, bool IsFolder, bool& Add)>;
using TTolvexAddFileItemEvent = std::function<void(TTolvexFilesystem* Sender, TTolvexItem* Item, TTolvexFileData* FileData)>;
using TTolvexFileSelectEvent = std::function<void(TTolvexFilesystem* Sender, const TItemIDList* Item, const String& FileName)>;
using TTolvexFolderChangeEvent = TTolvexFileSelectEvent;
using TTolvexNeedIconEvent = std::function<void(TTolvexFilesystem* Sender, TTolvexItem* Item, TTolvexFileData* FileData,
                                                int Width, int Height)>;
using TTolvexNeedDataClassEvent =
    std::function<void(TTolvexFilesystem* Sender, const TItemIDList* PIDL, const String& FileName, TTolvexFileData*& Data)>;
using TTolvexListingFinishedEvent = std::function<void(TTolvexFilesystem* Sender)>;
using TTolvexListingProgressEvent = std::function<void(TTolvexFilesystem* Sender, int Progress, int Total)>;
using TTolvexItemFileDataCustomCompareEvent =
    std::function<int(TTolvexFilesystem* Sender, TTolvexFileData* Item1, TTolvexFileData* Item2)>;
using TTolvexAddItemFileDataEvent = std::function<void(TTolvexFilesystem* Sender, TTolvexFileData* FileData)>;

class TTolvexFileItemTextProperties {
public:
  TTolvexFileItemTextProperties() {
    Font.Family = u"Tahoma";
    Font.Size = 18;
  }
  listview::TTolvexFont Font;
  int32_t X = 1, Y = 1;
  bool Visible = true;
  int32_t ColumnIndex = 1;
  bool WordWrap = false;
  int32_t MaxLines = 3;
  listview::TTolvexAnimation Animation = listview::aXY;
  int32_t AnimationX = 250, AnimationY = 0, AnimationDuration = 400;
  listview::TTolvexTextAlign Align = listview::taColumnLeft;
  listview::TTolvexItemAnimation* MakeAnimation() const {
    return listview::CreateItemAnimation(Animation, AnimationX, AnimationY, AnimationDuration);
  }
};

class TTolvexItemTextMultiLineProperties : public TTolvexFileItemTextProperties {
public:
  float RowIncrement = 18;
};

class TTolvexFileItemIconProperties {
public:
  int32_t Width = 524, Height = 124, Padding = 2;
  bool Visible = true;
  int32_t ColumnIndex = 0;
  listview::TTolvexAnimation Animation = listview::aXY;
  int32_t AnimationX = -75, AnimationY = 0, AnimationDuration = 400;
  int32_t X = 0, Y = 0;
  listview::TTolvexPictureAlign Align = listview::paCenter;
  bool CenterAbsolute = false;
  listview::TTolvexItemAnimation* MakeAnimation() const {
    return listview::CreateItemAnimation(Animation, AnimationX, AnimationY, AnimationDuration);
  }
};

class TTolvexItemProperties {
public:
  explicit TTolvexItemProperties(TTolvexFilesystem* parent) : Parent(parent) {}
  virtual ~TTolvexItemProperties() = default;
  int32_t ItemHeight() const { return FItemHeightBase; }
  virtual void SetItemHeight(int32_t value) { FItemHeightBase = value; }
  TTolvexFilesystem* Parent;

protected:
  int32_t FItemHeightBase = 0;
};

class TTolvexFileItemProperties : public TTolvexItemProperties {
public:
  explicit TTolvexFileItemProperties(TTolvexFilesystem* parent);
  int32_t ItemHeight() const { return FItemHeight; }
  void SetItemHeight(int32_t value) override {
    FItemHeightBase = value;
    FItemHeight = value;
  }
  // Copies kind and timing of an animation object into the four text layouts.
  void SetDetailsTextAnimations(const listview::TTolvexItemAnimation* Animation);

  TTolvexFileItemTextProperties FileName, Size, DateTime, Description;
  TTolvexFileItemIconProperties Icon;
  bool AutoAdjustHeightToFitFileName = false;
  bool CreateColumnContainers = false;

private:
  int32_t FItemHeight = 124;
};

class TTolvexFilesystemDriveUsageProperties {
public:
  fmx::TAlphaColor FrameColor = 0xFF000000, TopColor = 0xFF56CEE4, BottomColor = 0xFF0396AF;
  int32_t MaxWidth = 200;
  listview::TTolvexAnimation Animation = listview::aXY;
  int32_t AnimationX = 250, AnimationY = 0, AnimationDuration = 400;
};

// One pool's parameters, taken when the pool is created.
class TIconLoaderThreadParameters : public shell::TObject {
public:
  int32_t IconWidth = 0, IconHeight = 0;
  TTolvexFilesystem* TolvexFilesystem = nullptr;
  bool CenterIconsAbsolute = false;
  double Scale = 1;
};

// One icon job.
class TIconLoaderThreadWork : public shell::TObject {
public:
  PItemIDList Item;
  TTolvexItem* ParentTolvexItem = nullptr;
  rtl::TGUID ParentGUID;
  int32_t ListingID = 0;
  listview::TTolvexAnimation Animation = listview::aXY;
  int32_t AnimationX = 0, AnimationY = 0, AnimationDuration = 0;
  listview::TTolvexPictureAlign Align = listview::paCenter;
  int32_t X = 0, Y = 0;
  // The icon's place among the row's pictures (after a drive bar), so that a refresh replaces it.
  int32_t PictureIndex = 0;
};

// Copies files and folders into a folder through the shell's file operation; false when the
// operation object cannot be made. A destination inside a source is refused (raises).
bool ShellCopyItems(const std::vector<String>& Files, const String& Destination);

// The run time's default date and time text of a row's file date.
using rtl::DateTimeToStr;

class TTolvexFilesystem : public listview::TTolvex {
public:
  explicit TTolvexFilesystem(fmx::TFmxObject* AOwner);
  ~TTolvexFilesystem() override;

  // ---- overrides of the list view
  void DisplayMouseMove(fmx::TFmxObject* Sender, fmx::TShiftState Shift, float X, float Y) override;
  void DisplayMouseDown(fmx::TFmxObject* Sender, fmx::TMouseButton Button, fmx::TShiftState Shift, float X,
                        float Y) override;
  void DisplayDblClick(fmx::TFmxObject* Sender) override;
  void DisplayKeyDown(fmx::TFmxObject* Sender, uint16_t& Key, char16_t& KeyChar, fmx::TShiftState Shift) override;
  void DeleteSelected() override;
  void ApplyEdit() override;
  void DoRename(TTolvexItem* Item, float X, float Y) override;
  // "Clear all": the rows go and so does the listing they came from. A listing still reading the
  // folder stops at its next row, the icon jobs waiting for it are dropped and whatever is still
  // made for it is discarded when it arrives, and the folder is no longer watched: no row of it
  // comes back. The view then shows no folder (a plain list, as before its first listing) until
  // the next listing.
  void Clear(bool Animate) override;

  // ---- virtual operations of the shell view
  virtual void NeedDataClass(const TItemIDList* Item, const String& FileName, TTolvexFileData*& FileData);
  // Builds one row; takes ownership of Item (it ends in the data object or is freed).
  virtual bool AddItem(PItemIDList Item, const String& ItemName, uint32_t Attributes, int32_t ListingID,
                       TTolvexFileData* FileData);
  virtual bool AddItem(const String& FileName, const String& ItemName, uint32_t Attributes, int32_t ListingID,
                       TTolvexFileData* FileData);
  virtual void AddItem(const TItemIDList* ItemPIDL);
  virtual void AddItem(const String& FileName);
  virtual void RenameItem(TTolvexItem* Item, const String& NewName);
  virtual void ReSetItemDescription(TTolvexItem* Item, const String& NewDescription);

  // ---- listing
  void ListFolder(const TItemIDList* Item);
  void ListFolder(const String& Folder);
  void ListFolder(int CSIDL);
  void ListFolder(const rtl::TGUID& KnownFolder);
  void GoIntoSelectedFolder();
  void GoUpOneLevel();
  void ReloadList();
  virtual void UpdateItem(TTolvexItem* Item, const TItemIDList* NewPIDL);
  void UpdateItemName(TTolvexItem* Item, const TItemIDList* NewPIDL);
  // The shell's type name of an item, at most 80 characters (empty when it has none).
  static String TypeNameOf(const TItemIDList* Item);
  TTolvexItem* FindItemByPIDL(const TItemIDList* ItemPIDL) const;
  // Whether the entry at the row's file name is still the one the row was built for (same device
  // and inode); false for a row without a file name or whose entry is gone or was replaced.
  bool RowShowsItsFile(TTolvexItem* Item) const;
  // Brings the rows of the listed folder in line with what it holds: rows for entries that came,
  // none for entries that went, one row per entry.
  void RecheckFolder();
  // Fills FileData for Item (the data object takes Item); false when something failed.
  bool GetFileData(PItemIDList Item, TTolvexFileData* FileData);
  bool AcceptFileByExtension(const String& FileName) const;
  int ComparisonByFileData(const TTolvexFileData* Left, const TTolvexFileData* Right);
  void SortByFileData(bool Animate);
  String GetDriveName(const TItemIDList* DrivePIDL) const;
  // Keeps the host form's window and subclasses it (once: a repeated call is ignored).
  void SetWindowHandle(ui::HWND Handle);
  // The usage bar of a drive; null when BarWidth is below 5. The caller owns it.
  fmx::TBitmap* DrawDriveUsageBar(int64_t Capacity, int64_t Used, int32_t BarWidth);
  void SetDefaultBlackColorTheme();
  void SetDefaultWhiteColorTheme();
  void SetDefaultWhiteColorIconViewTheme(int32_t IconSize);
  void StopIconLoaderThreads();
  void ClearIconLoaderThreadsWork();
  void ColumnResizeInternal(fmx::TFmxObject* Sender, listview::TTolvexColumn* Column, float NewWidth, bool& Allow);
  void NeedDragFileList(fmx::TFmxObject* Sender, listview::TFileList& FileList);
  void FilesystemDragOver(fmx::TFmxObject* Sender, const fmx::TDragObject& Data, fmx::TPointF Point,
                          fmx::TDragOperation& Operation);
  void FilesystemDragDrop(fmx::TFmxObject* Sender, const fmx::TDragObject& Data, fmx::TPointF Point);

  // ---- published properties
  bool ContextMenu = true;
  TTolvexFileItemProperties& ItemFileProperties() { return *FItemFileProperties; }
  bool MultiThreadedFilesystem() const { return FMultiThreadedFilesystem; }
  void SetMultiThreadedFilesystem(bool value);
  bool OnlyFilesystem = true, ShowHidden = true, ShowFileExtension = true;
  TTolvexFileExtensionCase ShowFileExtensionCase = sfecNoChange;
  // The Delete key trashes files only while both this and the list view's own AllowDelete are on.
  bool AllowDelete = true;
  bool AllowRename = true, AllowBrowsing = true;
  TTolvexSortCriteria SortCriteria = sscName;
  TTolvexSortCriteriaOrder SortCriteriaOrder = sscoAscending;
  TTolvexCanAddEvent OnCanAdd;
  TTolvexAddFileItemEvent OnAddFileItem;
  TTolvexFileSelectEvent OnFileSelect;
  TTolvexFolderChangeEvent OnFolderChange;
  TTolvexNeedIconEvent OnNeedIcon;
  TTolvexNeedDataClassEvent OnNeedDataClass;
  TTolvexListingFinishedEvent OnListingFinished;
  TTolvexListingProgressEvent OnListingProgress;
  TTolvexItemFileDataCustomCompareEvent OnItemFileDataCustomCompare;
  TTolvexAddItemFileDataEvent OnAddItemFileData;

  // ---- public fields
  PItemIDList CurrentPIDL;
  uint32_t CurrentPIDLAttributes = 0;
  String CurrentFolder;
  std::unique_ptr<winshell::TShellFolder> CurrentShellFolder;
  int32_t FileCount = 0, FolderCount = 0;
  // What the view says where the listing would be, shown as its only row (a folder that cannot be
  // read, a listed folder that was removed); empty while the folder's entries are shown.
  String ListingMessage;
  rtl::TStringList FilterFileTypes;
  TLumrikShellChangeNotifier* ShellChangeNotifier = nullptr;
  ui::HWND WindowHandle = 0;
  ui::TWndProcPtr OrgWndProc, NewWndProc;
  TTolvexFilesystemDriveUsageProperties& DriveUsageProperties() { return *FDriveUsageProperties; }
  TMultiThread2* IconLoaderThread() const { return FIconLoaderThread.get(); }

protected:
  TTolvexFileData* DataOf(TTolvexItem* Item) const;
  String ShownName(const String& ItemName) const;
  void LowerCount(TTolvexItem* Item);
  // Deletes a row the shell reported gone: counts lowered once, whether or not it animates.
  void RemoveReportedRow(TTolvexItem* Item);
  TIconLoaderThreadWork* PrepareIconJob(const TItemIDList* Item);
  void PostIconJob(TIconLoaderThreadWork* Job, TTolvexItem* Row);
  fmx::TBitmap* MakeIconBitmap(const TItemIDList* Item);
  // The image-list place of the icon an entry shares with every entry of its kind; -1 for an entry
  // that shows its own picture (a picture file's thumbnail).
  int32_t SharedIconIndex(const TTolvexFileData* Data);
  void StartIconLoaderThreads();
  void IconLoaderThreadWorker(TMultiThreadThread* Thread, shell::TObject* Parameters, shell::TObject*& Data,
                              shell::TObject*& Results);
  ui::LRESULT WndProc(ui::HWND wnd, uint32_t msg, ui::WPARAM wParam, ui::LPARAM lParam);
  float DriveBarHeightOffset();
  // The texts and pictures of a row built by the first AddItem (name, type, size or a volume's usage
  // bar and text, date, icon); takes Icon.
  void AddRowContent(TTolvexItem* Row, TTolvexFileData* Data, const String& Shown, fmx::TBitmap* Icon,
                     int32_t SharedIcon);
  // A folder row whose folder had a volume mounted on it or unmounted from it: the row is built again
  // for what is at its name now, a volume with its usage or a plain folder with its date.
  void RefreshMountPointRow(TTolvexItem* Item);
  // A volume mounted or unmounted at `MountPath`: the drives listed follow the mount table, a listed
  // folder on that volume or under that place is checked, and a folder row of that place is built
  // again.
  void MountChanged(const TItemIDList* MountPIDL);
  // Whether the listed folder holds the entry now (the computer: a mounted volume; any other folder:
  // an entry of that name).
  bool ListedFolderHolds(const TItemIDList* ItemPIDL) const;
  void RedrawDriveBar(TTolvexItem* Row, float ColumnWidth);
  void AssignNotifierHandlers();
  // Takes the entry's identity into its data object (none when the name is not there).
  static void RecordIdentity(TTolvexFileData* Data);
  // The rows of the listed folder for one of its entries made to match the disk: a row added when
  // it is there and has none, rows removed when it is gone, a second row for it removed.
  void RecheckEntry(const TItemIDList* ItemPIDL);
  // The listed folder was renamed or moved: the view shows it at its new place.
  void FollowRenamedFolder(const TItemIDList* OldPIDL, const TItemIDList* NewPIDL);
  // The notifier asked the listed folder to be read again: its rows are brought in line with it when
  // its path leads to it; when the path no longer does, the rows go and the view says so.
  void CheckListedFolder();
  // Every row goes, message rows too, and the counts are 0.
  void RemoveAllRows();
  // Rows of entries below OldPIDL take their place below NewPIDL.
  void RebaseRows(const TItemIDList* OldPIDL, const TItemIDList* NewPIDL);
  // Shows Text as the listing's only row.
  void ShowListingMessage(const String& Text);
  // Opens a row as Enter or a double click does: a folder is listed, a file handed to OnFileSelect;
  // refused, and said so, when the row's name no longer holds the entry it shows.
  void OpenRow(TTolvexItem* Item);
  // Lets the user know an action on a row was refused because its entry changed.
  void RefuseChangedEntries(const String& Action, const std::vector<String>& Names);
  // Whether a new entry of this name may have a row (the listing's rule for hidden entries).
  bool Listable(const TItemIDList* ItemPIDL) const;
  // Without a listed folder the rows may come from anywhere: the notifier watches the folder of each
  // row's item, so that a rename or a deletion made elsewhere (another view, the trash) reaches the
  // row. The lists stay here while the notifier holds them.
  void WatchFolderOf(const TItemIDList* ItemPIDL);
  std::vector<PItemIDList> FWatchedFolders;
  // The names (last ids) of the listed folder's entries that the running listing read and has yet to
  // make rows for. The folder is watched from the moment it was read, and the window's messages come
  // in while the listing adds its rows: a change reported meanwhile makes no row for such an entry
  // (the listing makes it, with the entry as it is then), so that no entry is shown twice.
  std::set<std::string> FListingAhead;
  bool ListingAhead(const TItemIDList* ItemPIDL) const;

  std::unique_ptr<TMultiThread2> FIconLoaderThread;
  std::unique_ptr<TTolvexFilesystemDriveUsageProperties> FDriveUsageProperties;
  std::shared_ptr<winshell::TShellContextMenu> FaContextMenu, FaContextMenu2;
  ui::HWND OwnWnd = 0;
  std::unique_ptr<TTolvexFileItemProperties> FItemFileProperties;
  struct TSharedIcon {
    winshell::TShellIconId Icon;
    int Width, Height;
    int32_t Index;
    const fmx::TBitmap* Bitmap;  // compared only, to notice a cleared image list
  };
  std::vector<TSharedIcon> FSharedIcons;
  bool FMultiThreadedFilesystem = true;
  // Set by the destructor: a listing that pumps messages stops at its next row.
  std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
  bool FDestroying = false;
  // The listed folder was removed: nothing may be dropped into a folder of its name.
  bool FFolderGone = false;
  // No path leads to the listed folder any more (a folder above it can no longer be searched): its
  // rows are away and the view says so until a path leads to it again.
  bool FFolderLost = false;
  // The listed folder cannot be read (its permissions changed, or it could not be read when listed):
  // its rows are away and the view says so until a change of the folder finds it readable again,
  // when it is read anew.
  bool FFolderUnreadable = false;
  // Takes the rows away and says why the listed folder shows nothing (once for each text).
  void ShowFolderUnreadable(com::HRESULT ReadResult);
  // The listed folder itself, taken when it was listed (or, hidden then, when it could be reached);
  // a folder found at its place later, of the same file system, or the folder itself on its volume
  // attached again, takes its place.
  bool FHasFolderIdentity = false;
  winshell::TFileIdentity FFolderIdentity;
  // Whether the listed folder's path leads to the folder the view shows (true for a listing without
  // a path, such as the computer).
  bool ListedFolderShown() const;
  // The folder at the listed place is read anew: every row goes and every entry it holds gets one.
  void ReadListedFolderAnew();
};

}  // namespace shell
