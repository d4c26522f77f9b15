#include "shell/FMX.Windows.TolvexFilesystem.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "listview/FMX.TolvexHelper.hpp"
#include "platform/rtl/SysUtils.hpp"
#include "platform/winshell/FileOperations.hpp"
#include "platform/winshell/PathAt.hpp"
#include "platform/winshell/ShellDialogs.hpp"
#include "shell/ContextMenu.hpp"
#include "shell/FMX.Windows.ShellItemImageFactory.hpp"
#include "shell/FreeImageLoader.hpp"

namespace shell {

using namespace winshell;
using listview::TTolvexItemPicture;
using listview::TTolvexItemText;

namespace {

constexpr uint32_t ListAttributes = SFGAO_FOLDER | SFGAO_CANRENAME | SFGAO_CANDELETE;
constexpr uint32_t ListAttributesFs = ListAttributes | SFGAO_FILESYSTEM | SFGAO_FILESYSANCESTOR;

// Whether an entry is there, by its raw name bytes and without following links (a dangling or
// looping link is there until it is removed).
bool Exists(const String& path) { return winshell::PathExists(path); }

bool IsZip(const String& fileName) { return rtl::UpperCase(rtl::ExtractFileExt(fileName)) == u".ZIP"; }

String WithoutDelimiter(String path) {
  while (path.size() > 1 && path.back() == u'/') path.pop_back();
  return path;
}

// The name a message gives an entry: its last part, or the whole path for a root.
String EntryName(const String& path) {
  String name = rtl::ExtractFileName(WithoutDelimiter(path));
  return name.empty() ? path : name;
}

// Whether `item` lies directly in `folder`.
bool DirectlyIn(const TItemIDList* item, const TItemIDList* folder) {
  if (!item || !folder || item->Count() != folder->Count() + 1) return false;
  return std::equal(folder->Ids().begin(), folder->Ids().end(), item->Ids().begin());
}

// Whether `item` lies below `folder` (at any depth).
bool Below(const TItemIDList* item, const TItemIDList* folder) {
  if (!item || !folder || item->Count() <= folder->Count()) return false;
  return std::equal(folder->Ids().begin(), folder->Ids().end(), item->Ids().begin());
}

}  // namespace

// The run time's default date and time text (day.month.year hours:minutes:seconds, no seconds
// shown when the time is midnight).
namespace {

// Standard HSL conversions on the colour channels.
void RGBToHSL(fmx::TAlphaColor c, float& h, float& s, float& l) {
  const float r = float((c >> 16) & 0xFF) / 255.0f, g = float((c >> 8) & 0xFF) / 255.0f, b = float(c & 0xFF) / 255.0f;
  const float mx = std::max({r, g, b}), mn = std::min({r, g, b});
  l = (mx + mn) / 2;
  if (mx == mn) {
    h = s = 0;
    return;
  }
  const float d = mx - mn;
  s = l > 0.5f ? d / (2 - mx - mn) : d / (mx + mn);
  if (mx == r)
    h = (g - b) / d + (g < b ? 6 : 0);
  else if (mx == g)
    h = (b - r) / d + 2;
  else
    h = (r - g) / d + 4;
  h /= 6;
}

float HueToRGB(float p, float q, float t) {
  if (t < 0) t += 1;
  if (t > 1) t -= 1;
  if (t < 1.0f / 6) return p + (q - p) * 6 * t;
  if (t < 0.5f) return q;
  if (t < 2.0f / 3) return p + (q - p) * (2.0f / 3 - t) * 6;
  return p;
}

fmx::TAlphaColor HSLToRGB(float h, float s, float l) {
  l = std::clamp(l, 0.0f, 1.0f);
  float r, g, b;
  if (s == 0) {
    r = g = b = l;
  } else {
    const float q = l < 0.5f ? l * (1 + s) : l + s - l * s;
    const float p = 2 * l - q;
    r = HueToRGB(p, q, h + 1.0f / 3);
    g = HueToRGB(p, q, h);
    b = HueToRGB(p, q, h - 1.0f / 3);
  }
  auto ch = [](float v) { return uint32_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255)); };
  return 0xFF000000u | (ch(r) << 16) | (ch(g) << 8) | ch(b);
}

fmx::TAlphaColor ScaleLightness(fmx::TAlphaColor c, float factor) {
  float h, s, l;
  RGBToHSL(c, h, s, l);
  return HSLToRGB(h, s, l * factor);
}

void ApplyText(TTolvexItemText* text, const TTolvexFileItemTextProperties& p) {
  text->Font.Assign(p.Font);
  text->Position = fmx::TPointF{float(p.X), float(p.Y)};
  text->ColumnIndex = p.ColumnIndex;
  text->Align = p.Align;
  text->SetAnimation(p.MakeAnimation());
}

// COM for the thread that loads the program, for the life of the program.
struct TUnitComInit {
  TUnitComInit() { ComInitialize(); }
  ~TUnitComInit() { ComUninitialize(); }
} UnitComInit;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Item properties

TTolvexFileItemProperties::TTolvexFileItemProperties(TTolvexFilesystem* parent) : TTolvexItemProperties(parent) {
  FileName.Font.Size = 20;
  FileName.Align = listview::taSpanToRight;
  Description.Font.Size = 16;
  Size.Y += 2;
  Size.Font.Size = 12;
  DateTime.Font.Size = 12;
  Icon.Align = listview::paCenter;
}

void TTolvexFileItemProperties::SetDetailsTextAnimations(const listview::TTolvexItemAnimation* Animation) {
  listview::TTolvexAnimation kind;
  int32_t x = 0, y = 0;
  if (auto* xy = dynamic_cast<const listview::TTolvexItemAnimationXY*>(Animation)) {
    kind = listview::aXY;
    x = xy->X;
    y = xy->Y;
  } else if (dynamic_cast<const listview::TTolvexItemAnimationZoom*>(Animation)) {
    kind = listview::aZoom;
  } else if (dynamic_cast<const listview::TTolvexItemAnimationFadeIn*>(Animation)) {
    kind = listview::aFade;
  } else {
    return;
  }
  for (auto* p : {&FileName, &Size, &DateTime, &Description}) {
    p->Animation = kind;
    p->AnimationX = x;
    p->AnimationY = y;
    p->AnimationDuration = Animation->Duration;
  }
}

// ---------------------------------------------------------------------------------------------
// Creation and destruction

TTolvexFilesystem::TTolvexFilesystem(fmx::TFmxObject* AOwner) : listview::TTolvex(AOwner) {
  OwnWnd = ui::AllocateHWnd([](ui::HWND, uint32_t, ui::WPARAM, ui::LPARAM) -> ui::LRESULT { return 0; });
  if (!FreeImageLoaded.load() && !LoadFreeImageLibrary()) {
    ui::DeallocateHWnd(OwnWnd);
    throw rtl::Exception(u"Error: FreeImage.dll could not be loaded.");
  }
  FItemFileProperties = std::make_unique<TTolvexFileItemProperties>(this);
  auto& dd = DragAndDropOptions();
  dd.AllowDrag = dd.AllowDrop = dd.ShowDragItem = dd.AllowDropOnItem = dd.AllowDropBetweenItem = true;
  ShellChangeNotifier = new TLumrikShellChangeNotifier(nullptr);
  AssignNotifierHandlers();
  Display->OnDragDrop = [this](fmx::TFmxObject* s, const fmx::TDragObject& d, fmx::TPointF p) { FilesystemDragDrop(s, d, p); };
  Display->OnDragOver = [this](fmx::TFmxObject* s, const fmx::TDragObject& d, fmx::TPointF p, fmx::TDragOperation& o) {
    FilesystemDragOver(s, d, p, o);
  };
  OnNeedDragFileList = [this](fmx::TFmxObject* s, listview::TFileList& l) { NeedDragFileList(s, l); };
  FDriveUsageProperties = std::make_unique<TTolvexFilesystemDriveUsageProperties>();
  OnColumnResizeInternal = [this](fmx::TFmxObject* s, listview::TTolvexColumn* c, float w, bool& a) {
    ColumnResizeInternal(s, c, w, a);
  };
  SetDefaultWhiteColorTheme();
}

TTolvexFilesystem::~TTolvexFilesystem() {
  *FAlive = false;
  FDestroying = true;
  // The icon workers post into the queue the list view owns: they stop before anything goes.
  StopIconLoaderThreads();
  // The form's window gets its own procedure back.
  if (WindowHandle != 0 && NewWndProc && ui::GetWindowProc(WindowHandle) == NewWndProc)
    ui::SetWindowProc(WindowHandle, OrgWndProc);
  NewWndProc.reset();
  OrgWndProc.reset();
  delete ShellChangeNotifier;
  ShellChangeNotifier = nullptr;
  CurrentPIDL.reset();
  ui::DeallocateHWnd(OwnWnd);
}

TTolvexFileData* TTolvexFilesystem::DataOf(TTolvexItem* Item) const {
  return Item ? dynamic_cast<TTolvexFileData*>(Item->Data) : nullptr;
}

void TTolvexFilesystem::SetMultiThreadedFilesystem(bool value) {
  FMultiThreadedFilesystem = value;
  if (!value) StopIconLoaderThreads();
}

// ---------------------------------------------------------------------------------------------
// Listing

void TTolvexFilesystem::ListFolder(const String& Folder) {
  PItemIDList list = PathToPIDL(Folder);
  if (list) ListFolder(list.get());
}

void TTolvexFilesystem::ListFolder(int CSIDL) {
  PItemIDList list;
  if (SHGetSpecialFolderLocation(CSIDL, list) >= 0 && list) ListFolder(list.get());
}

void TTolvexFilesystem::ListFolder(const rtl::TGUID& KnownFolder) {
  PItemIDList list;
  if (SHGetKnownFolderIDList(KnownFolder, 0, nullptr, list) >= 0 && list) ListFolder(list.get());
}

namespace {
// Thrown inside a listing whose view was cleared, or that another listing replaced, by a handler
// of the view's events: the listing goes no further.
struct TListingEnded {};
}  // namespace

void TTolvexFilesystem::Clear(bool Animate) {
  listview::TTolvex::Clear(Animate);
  IncrementListingID();
  ClearIconLoaderThreadsWork();
  ShellChangeNotifier->SetActive(false);
  ShellChangeNotifier->Folders->Clear();
  ShellChangeNotifier->ClearItems();
  FWatchedFolders.clear();
  FListingAhead.clear();
  CurrentPIDL.reset();
  CurrentFolder.clear();
  CurrentShellFolder.reset();
  CurrentPIDLAttributes = 0;
  FileCount = FolderCount = 0;
  ListingMessage.clear();
  FFolderGone = FFolderLost = FFolderUnreadable = false;
  FHasFolderIdentity = false;
  FFolderIdentity = TFileIdentity();
}

void TTolvexFilesystem::ListFolder(const TItemIDList* Item) {
  if (!Item) return;
  std::shared_ptr<bool> alive = FAlive;
  ShellChangeNotifier->SetActive(false);
  ClearIconLoaderThreadsWork();
  // The rows of the listing before go; this listing takes over the folder and its watch.
  listview::TTolvex::Clear(false);
  IncrementListingID();
  const int32_t listingID = CurrentListingID;
  FileCount = FolderCount = 0;
  ListingMessage.clear();
  FFolderGone = FFolderLost = FFolderUnreadable = false;
  std::vector<TItemIDList> children;
  // However the listing ends, what it did not reach is the view's to follow from then on (a view
  // freed by a handler is not touched).
  struct TAheadEnds {
    TTolvexFilesystem* View;
    std::shared_ptr<bool> Alive;
    ~TAheadEnds() {
      if (*Alive) View->FListingAhead.clear();
    }
  } aheadEnds{this, alive};
  try {
    PItemIDList copy = ILClone(Item);
    CurrentPIDL = std::move(copy);
    CurrentFolder = PIDLToPath(CurrentPIDL.get());
    FHasFolderIdentity = !CurrentFolder.empty() && IdentityOfPath(PathToOS(CurrentFolder), true, FFolderIdentity);
    CurrentPIDLAttributes = 0;
    if (OnListingProgress) OnListingProgress(this, 0, 100);
    if (OnFolderChange) OnFolderChange(this, CurrentPIDL.get(), rtl::IncludeTrailingPathDelimiter(CurrentFolder));
    if (!*alive) return;
    if (CurrentListingID != listingID) throw TListingEnded();
    uint32_t flags = SHCONTF_FOLDERS | SHCONTF_NONFOLDERS;
    if (ShowHidden) flags |= SHCONTF_INCLUDEHIDDEN;
    TItemIDList last;
    if (auto parent = SHBindToParent(*CurrentPIDL, &last)) CurrentPIDLAttributes = parent->GetAttributesOf(last, 0x70000030);
    auto desktop = SHGetDesktopFolder();
    std::unique_ptr<TShellFolder> folder =
        CurrentPIDL->IsEmpty() ? nullptr : desktop->BindToObject(*CurrentPIDL);
    if (!folder) {
      // Only the empty list is the desktop; a folder that cannot be opened shows nothing and keeps
      // its own list, so that drops never go into a place other than the one shown.
      if (CurrentPIDL->IsEmpty())
        folder = std::move(desktop);
    }
    CurrentShellFolder = std::move(folder);
    // A folder that cannot be opened because a folder above it may not be searched cannot be read
    // either; one that is not there shows nothing.
    auto read = [&]() -> HRESULT {
      if (!CurrentShellFolder && !CurrentPIDL->IsEmpty())
        if (auto again = SHGetDesktopFolder()->BindToObject(*CurrentPIDL)) CurrentShellFolder = std::move(again);
      if (CurrentShellFolder) return CurrentShellFolder->EnumObjects(flags, children);
      struct stat st;
      if (!CurrentFolder.empty() && !StatPath(PathToOS(CurrentFolder), st) && errno == EACCES)
        return HResultFromErrno(EACCES);
      return com::S_OK;
    };
    HRESULT readResult = read();
    ShellChangeNotifier->Folders->Clear();
    ShellChangeNotifier->ClearItems();
    FWatchedFolders.clear();
    FListingAhead.clear();
    for (const auto& child : children)
      if (!child.IsEmpty()) FListingAhead.insert(child.Ids().back());
    ShellChangeNotifier->AddItem(CurrentPIDL.get(), false);
    ShellChangeNotifier->SetActive(true);
    // It may have become readable before it was watched, which no notification tells: read once more,
    // now that whatever happens to it next is told.
    if (readResult < 0) {
      children.clear();
      readResult = read();
    }
    // A folder that cannot be read is not an empty one: the view says why it shows nothing.
    if (readResult < 0) ShowFolderUnreadable(readResult);
    const uint32_t mask = OnlyFilesystem ? ListAttributesFs : ListAttributes;
    auto skip = [this](uint32_t attrs) {
      return OnlyFilesystem && !(attrs & SFGAO_FOLDER) && !(attrs & SFGAO_FILESYSTEM);
    };
    // The listing is past an entry (its row made, or none to make): a change reported from now on
    // is the view's to follow.
    auto passed = [this](const TItemIDList& child) {
      if (!child.IsEmpty()) FListingAhead.erase(child.Ids().back());
    };
    if (SortCriteria == sscName) {
      TShellFolder* sf = CurrentShellFolder.get();
      const bool descending = SortCriteriaOrder == sscoDescending;
      // The folder's own order (CompareIDs), every entry read once; descending is its reverse.
      std::vector<size_t> order = sf->SortedOrder(children);
      if (descending) std::reverse(order.begin(), order.end());
      const int count = int(order.size());
      for (int i = 0; i < count; ++i) {
        if (!*alive || CurrentListingID != listingID) break;
        const TItemIDList& child = children[order[size_t(i)]];
        passed(child);
        const uint32_t attrs = CurrentShellFolder->GetAttributesOf(child, mask);
        if (skip(attrs)) continue;
        String name;
        CurrentShellFolder->GetDisplayNameOf(child, SHGDN_NORMAL, name);
        AddItem(ILCombine(CurrentPIDL.get(), &child), name, attrs, listingID, nullptr);
        if (OnListingProgress) OnListingProgress(this, i, count - 1);
        fmx::Application().ProcessMessages();
        if (!*alive) return;
      }
    } else if (CurrentShellFolder) {
      std::vector<std::unique_ptr<TTolvexFileData>> kept;
      for (auto& child : children) {
        // A handler that cleared the view or started another listing ended this one.
        if (!*alive) return;
        if (CurrentListingID != listingID) throw TListingEnded();
        const uint32_t attrs = CurrentShellFolder->GetAttributesOf(child, mask);
        if (skip(attrs)) {
          passed(child);
          continue;
        }
        PItemIDList absolute = ILCombine(CurrentPIDL.get(), &child);
        TTolvexFileData* raw = nullptr;
        NeedDataClass(absolute.get(), PIDLToPath(absolute.get()), raw);
        std::unique_ptr<TTolvexFileData> data(raw);
        GetFileData(std::move(absolute), data.get());
        if (FilterFileTypes.Count() > 0) {
          if (data->SHAttributes & SFGAO_FOLDER) {
            if (IsZip(data->FileName) && winshell::FileExists(data->FileName) &&
                !AcceptFileByExtension(data->FileName)) {
              passed(child);
              continue;
            }
          } else if (!AcceptFileByExtension(data->FileName)) {
            passed(child);
            continue;
          }
        }
        if (OnCanAdd) {
          bool add = true;
          OnCanAdd(this, data->PIDL.get(), data->Name, (attrs & SFGAO_FOLDER) != 0, add);
          if (!add) {
            passed(child);
            continue;
          }
        }
        if (OnAddItemFileData) OnAddItemFileData(this, data.get());
        kept.push_back(std::move(data));
      }
      std::stable_sort(kept.begin(), kept.end(), [this](const auto& a, const auto& b) {
        return ComparisonByFileData(a.get(), b.get()) < 0;
      });
      const int count = int(kept.size());
      for (int i = 0; i < count; ++i) {
        if (!*alive) return;
        if (CurrentListingID != listingID) break;
        TTolvexFileData* data = kept[size_t(i)].release();
        if (data->PIDL && !data->PIDL->IsEmpty()) FListingAhead.erase(data->PIDL->Ids().back());
        PItemIDList pidl = ILClone(data->PIDL.get());
        AddItem(std::move(pidl), data->Name, data->SHAttributes, listingID, data);
        if (OnListingProgress) OnListingProgress(this, i, count - 1);
      }
    }
  } catch (const TListingEnded&) {
    // Ended by a handler: it reports its end below like any other.
  } catch (...) {
    if (!*alive) return;
    if (OnListingFinished) {
      // An abandoned listing still reports its end once the queue has been drained.
      while (*alive && InQueue->Count() > 0 && CurrentListingID == listingID) {
        fmx::Application().ProcessMessages();
        if (*alive && InQueue->Count() > 0) ParseInQueueAll();
      }
      if (*alive) OnListingFinished(this);
    }
    throw;
  }
  if (OnListingFinished) {
    // The host's timer drains the queue; a queue nobody drains (the timer off) is drained here, so
    // the wait always ends.
    while (*alive && InQueue->Count() > 0) {
      fmx::Application().ProcessMessages();
      if (*alive && InQueue->Count() > 0) ParseInQueueAll();
    }
    if (*alive) OnListingFinished(this);
  }
}

bool TTolvexFilesystem::GetFileData(PItemIDList Item, TTolvexFileData* FileData) {
  if (!FileData) return false;
  try {
    FileData->PIDL = std::move(Item);
    if (!FileData->PIDL) return false;
    SHFILEINFO info;
    SHGetFileInfo(*FileData->PIDL, SHGFI_PIDL | SHGFI_ICON | SHGFI_DISPLAYNAME | SHGFI_TYPENAME | SHGFI_ATTRIBUTES |
                                       SHGFI_SYSICONINDEX,
                  info);
    FileData->Name = info.szDisplayName.substr(0, 260);
    // An entry that is not on the file system has no file name: its display name is never used as
    // a path.
    FileData->FileName = PIDLToPath(FileData->PIDL.get());
    FileData->SHAttributes = info.dwAttributes;
    FileData->Description = info.szTypeName.substr(0, 80);
    FileData->SysIconIndex = info.iIcon;
    if (FileData->IconHandle) DestroyIcon(FileData->IconHandle);
    FileData->IconHandle = info.hIcon;
    FileData->IsFolder = (info.dwAttributes & SFGAO_FOLDER) && !IsZip(FileData->FileName);
    RecordIdentity(FileData);
    TFileTimes times;
    if (!FileData->FileName.empty() && GetFileTimes(FileData->FileName, times)) {
      FileData->Size = times.IsDirectory ? 0 : times.Size;
      FileData->LastWriteTime = UnixToFileTime(times.Modified);
      FileData->LastAccessTime = UnixToFileTime(times.Accessed);
      FileData->CreationTime = UnixToFileTime(times.Changed);
      FileData->FileDate = FileTimeToDateTime(FileData->LastWriteTime);
    }
    return true;
  } catch (...) {
    return false;
  }
}

bool TTolvexFilesystem::AcceptFileByExtension(const String& FileName) const {
  if (FilterFileTypes.Count() == 0) return true;
  String ext = rtl::ExtractFileExt(FileName);
  String linkTarget;
  if (rtl::UpperCase(ext) == u".LNK" || ReadShortcut(FileName, linkTarget)) {
    String description, target;
    ResolveShortcut(FileName, WindowHandle, description, target);
    if (target != FileName) ext = rtl::ExtractFileExt(target);
  }
  if (!ext.empty() && ext[0] == u'.') ext.erase(0, 1);
  if (ext.empty()) return false;
  return FilterFileTypes.IndexOf(ext) >= 0;
}

void TTolvexFilesystem::NeedDataClass(const TItemIDList* Item, const String& FileName, TTolvexFileData*& FileData) {
  FileData = nullptr;
  if (OnNeedDataClass) OnNeedDataClass(this, Item, FileName, FileData);
  if (!FileData) FileData = new TTolvexFileData();
}

int TTolvexFilesystem::ComparisonByFileData(const TTolvexFileData* Left, const TTolvexFileData* Right) {
  if (Left->IsFolder && !Right->IsFolder) return -1;
  if (!Left->IsFolder && Right->IsFolder) return 1;
  int r = 0;
  switch (SortCriteria) {
    case sscName: r = rtl::CompareText(Left->Name, Right->Name); break;
    case sscSize:
      r = (Left->IsFolder && Right->IsFolder) ? 0 : (Left->Size < Right->Size ? -1 : Left->Size > Right->Size ? 1 : 0);
      break;
    case sscDescription: r = rtl::CompareText(Left->Description, Right->Description); break;
    case sscCreationTime: r = CompareFileTime(Left->CreationTime, Right->CreationTime); break;
    case sscLastWriteTime: r = CompareFileTime(Left->LastWriteTime, Right->LastWriteTime); break;
    case sscLastAccessTime: r = CompareFileTime(Left->LastAccessTime, Right->LastAccessTime); break;
    case sscCustom:
      r = OnItemFileDataCustomCompare
              ? OnItemFileDataCustomCompare(this, const_cast<TTolvexFileData*>(Left), const_cast<TTolvexFileData*>(Right))
              : 0;
      break;
  }
  if (r == 0) r = rtl::CompareText(Left->Name, Right->Name);
  r = r < 0 ? -1 : r > 0 ? 1 : 0;
  return SortCriteriaOrder == sscoDescending ? -r : r;
}

void TTolvexFilesystem::SortByFileData(bool Animate) {
  ClearHotTrack();
  if (Animate) StoreCurrentPositionOfItems(true);
  Display->BeginUpdate();
  // Sorted as plain pointers and put back once sorted: the list keeps every row whatever happens.
  auto& rows = Items.Raw();
  std::vector<listview::TTolvexItem*> order(rows.begin(), rows.end());
  std::stable_sort(order.begin(), order.end(), [this](listview::TTolvexItem* a, listview::TTolvexItem* b) {
    auto* da = DataOf(a);
    auto* db = DataOf(b);
    if (!da || !db) return false;
    return ComparisonByFileData(da, db) < 0;
  });
  std::copy(order.begin(), order.end(), rows.begin());
  ReIndexItems();
  Display->EndUpdate();
  if (Animate) SetItemRepositionNeeded();
  UpdateDisplay(true);
}

void TTolvexFilesystem::GoIntoSelectedFolder() {
  auto* data = DataOf(Selected());
  if (data && data->IsFolder && data->PIDL) {
    // Only the folder the row shows is listed: not another moved or made under its name since.
    if (!data->FileName.empty() && !RowShowsItsFile(Selected())) {
      RefuseChangedEntries(u"open", {data->FileName});
      return;
    }
    PItemIDList copy = ILClone(data->PIDL.get());
    ListFolder(copy.get());
  }
}

void TTolvexFilesystem::GoUpOneLevel() {
  if (!CurrentPIDL) return;
  PItemIDList copy = ILClone(CurrentPIDL.get());
  if (ILRemoveLastID(copy.get())) ListFolder(copy.get());
}

void TTolvexFilesystem::ReloadList() {
  if (!CurrentPIDL) return;
  PItemIDList copy = ILClone(CurrentPIDL.get());
  ListFolder(copy.get());
}

TTolvexItem* TTolvexFilesystem::FindItemByPIDL(const TItemIDList* ItemPIDL) const {
  if (!ItemPIDL) return nullptr;
  // A row on its way out (deleted with animation) no longer stands for the entry.
  for (auto* row : Items) {
    auto* data = DataOf(row);
    if (row->AnimState == listview::asDeleting || row->AnimState == listview::asDeleted) continue;
    if (data && data->PIDL && ILIsEqual(data->PIDL.get(), ItemPIDL)) return row;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Rows

String TTolvexFilesystem::ShownName(const String& ItemName) const {
  if (!ShowFileExtension) return listview::ExtractFileNameNoExt(ItemName);
  const String ext = rtl::ExtractFileExt(ItemName);
  if (ext.empty()) return ItemName;
  if (ShowFileExtensionCase == sfecLowerCase) return rtl::ChangeFileExt(ItemName, rtl::LowerCase(ext));
  if (ShowFileExtensionCase == sfecUpperCase) return rtl::ChangeFileExt(ItemName, rtl::UpperCase(ext));
  return ItemName;
}

namespace {
// A new bitmap with a shell bitmap's picture (empty when there is none); the shell bitmap is deleted.
fmx::TBitmap* TakeShellBitmap(HBITMAP hbmp) {
  auto* bitmap = new fmx::TBitmap();
  if (!hbmp) return bitmap;
  rtl::TMemoryStream stream;
  if (HBitmapToImageStream(hbmp, winshell::FIF_PNG, 0, &stream)) {
    stream.SetPosition(0);
    try {
      bitmap->LoadFromStream(stream);
    } catch (...) {
    }
  }
  DeleteObject(hbmp);
  return bitmap;
}
}  // namespace

fmx::TBitmap* TTolvexFilesystem::MakeIconBitmap(const TItemIDList* Item) {
  auto& P = *FItemFileProperties;
  const int w = int(std::trunc(P.Icon.Width * Scale)), h = int(std::trunc(P.Icon.Height * Scale));
  HBITMAP hbmp = nullptr;
  if (GetShellItemImageByPIDL(Item, w, h, hbmp) < 0 && hbmp) {
    DeleteObject(hbmp);
    hbmp = nullptr;
  }
  return TakeShellBitmap(hbmp);
}

int32_t TTolvexFilesystem::SharedIconIndex(const TTolvexFileData* Data) {
  // A file that may be a picture shows its own thumbnail; every other entry shows the icon of its
  // kind, drawn once per kind and size into the image list that all such rows refer to (no pixels
  // of their own).
  if (!Data || !Data->IconHandle) return -1;
  const TShellIconId id = IconOfHandle(Data->IconHandle);
  if (id == siPicture && !(Data->SHAttributes & SFGAO_FOLDER)) return -1;
  auto& P = *FItemFileProperties;
  const int w = int(std::trunc(P.Icon.Width * Scale)), h = int(std::trunc(P.Icon.Height * Scale));
  for (const auto& s : FSharedIcons)
    if (s.Icon == id && s.Width == w && s.Height == h && s.Index < ImageList.Count() && ImageList[s.Index] == s.Bitmap)
      return s.Index;
  std::unique_ptr<fmx::TBitmap> bitmap(TakeShellBitmap(DrawShellIcon(id, w, h)));
  fmx::TBitmap* raw = bitmap.get();
  const int32_t index = ImageList.Add(bitmap.release());
  FSharedIcons.push_back({id, w, h, index, raw});
  return index;
}

TIconLoaderThreadWork* TTolvexFilesystem::PrepareIconJob(const TItemIDList* Item) {
  auto& I = FItemFileProperties->Icon;
  auto* job = new TIconLoaderThreadWork();
  job->Item = ILClone(Item);
  job->ListingID = CurrentListingID;
  job->Animation = I.Animation;
  job->AnimationX = I.AnimationX;
  job->AnimationY = I.AnimationY;
  job->AnimationDuration = I.AnimationDuration;
  job->Align = I.Align;
  job->X = I.X;
  job->Y = I.Y;
  return job;
}

void TTolvexFilesystem::PostIconJob(TIconLoaderThreadWork* Job, TTolvexItem* Row) {
  // The icon follows a drive row's bar; a refreshed row's icon replaces the one it shows.
  auto* data = DataOf(Row);
  const bool hasBar = data && data->IsDrive && Row->PictureItems.Count() > 0 &&
                      Row->PictureItems[0]->Align == listview::paCustom;
  Job->PictureIndex = hasBar ? 1 : 0;
  Job->ParentTolvexItem = Row;
  Job->ParentGUID = Row->GUID;
  StartIconLoaderThreads();
  FIconLoaderThread->AddWork(Job);
}

float TTolvexFilesystem::DriveBarHeightOffset() {
  auto& P = *FItemFileProperties;
  fmx::TBitmap probe(1, 1);
  probe.Canvas().Font.Assign(P.Description.Font);
  return float(std::lround(probe.Canvas().TextHeight(u"QŐÁjy")));
}

void TTolvexFilesystem::AddRowContent(TTolvexItem* Row, TTolvexFileData* Data, const String& Shown, fmx::TBitmap* Icon,
                                      int32_t SharedIcon) {
  auto& P = *FItemFileProperties;
  const double S = Scale;
  if (P.FileName.Visible) {
    auto* t = Row->AddText(Shown);
    ApplyText(t, P.FileName);
    t->WordWrap = P.FileName.WordWrap;
    t->MaxLines = P.FileName.MaxLines;
    t->AdjustItemHeightToFit = P.AutoAdjustHeightToFitFileName;
  }
  if (P.Description.Visible && !Data->Description.empty()) ApplyText(Row->AddText(Data->Description), P.Description);
  const String& fileName = Data->FileName;
  if (P.Size.Visible) {
    if (!Data->IsFolder) ApplyText(Row->AddText(listview::FormatByteSize(Data->Size)), P.Size);
    if ((Data->SHAttributes & SFGAO_FOLDER) && !fileName.empty() && IsMountPoint(fileName)) {
      Data->IsDrive = true;
      Data->DriveSize = uint64_t(GetDiskSize(fileName));
      Data->FreeSpace = uint64_t(GetDiskFree(fileName));
      if (Data->DriveSize > 0 && Columns.Count() > 1) {
        const uint64_t used = Data->DriveSize - std::min(Data->FreeSpace, Data->DriveSize);
        const int barWidth = int(std::trunc(Columns[1]->Width())) - P.Description.X - 4;
        auto* pic = Row->AddPicture(DrawDriveUsageBar(int64_t(Data->DriveSize), int64_t(used), barWidth));
        const float H = DriveBarHeightOffset();
        pic->Position = fmx::TPointF{float(P.Description.X), float(P.Description.Y) + H + float(std::trunc(4 * S))};
        pic->Align = listview::paCustom;
        pic->ColumnIndex = 1;
        pic->Index = 0;
        auto& D = *FDriveUsageProperties;
        pic->SetAnimation(listview::CreateItemAnimation(D.Animation, D.AnimationX, D.AnimationY, D.AnimationDuration));
        auto* t = Row->AddText(listview::FormatByteSize(int64_t(Data->FreeSpace)) + u" free, " +
                               rtl::IntToStr(std::llround(double(used) / double(Data->DriveSize) * 100)) + u"% full");
        ApplyText(t, P.DateTime);
        t->Font.Assign(P.Size.Font);
        t->SetAnimation(P.Size.MakeAnimation());
      }
    }
  }
  // A drive root shows its usage on the date's line and no date (the platform finds no file data
  // for a drive root; here a mount point has one, which would overwrite the usage text).
  if (P.DateTime.Visible && Data->FileDate != 0 && !Data->IsDrive) {
    auto* t = Row->AddText(DateTimeToStr(Data->FileDate));
    ApplyText(t, P.DateTime);
    if (Data->IsFolder && !Data->IsDrive) t->Position.Y = float(P.Size.Y);
  }
  if (P.Icon.Visible && (!FMultiThreadedFilesystem || SharedIcon >= 0)) {
    auto* pic = SharedIcon >= 0 ? Row->AddPicture(SharedIcon) : Row->AddPicture(OnNeedIcon ? nullptr : Icon);
    if (OnNeedIcon) delete Icon;
    pic->Position = fmx::TPointF{0, 0};
    pic->PaddingX = pic->PaddingY = 0;
    pic->ColumnIndex = P.Icon.ColumnIndex;
    pic->Align = P.Icon.Align;
    pic->SetAnimation(P.Icon.MakeAnimation());
  } else {
    delete Icon;
  }
}

bool TTolvexFilesystem::AddItem(PItemIDList Item, const String& ItemName, uint32_t Attributes, int32_t ListingID,
                                TTolvexFileData* FileData) {
  std::unique_ptr<TTolvexFileData> dataGuard(FileData);
  if (!Item || ListingID != CurrentListingID) return false;
  auto& P = *FItemFileProperties;
  const double S = Scale;
  const bool isFolderAttr = (Attributes & SFGAO_FOLDER) != 0;
  const String path = PIDLToPath(Item.get());
  if (FilterFileTypes.Count() > 0) {
    if (!isFolderAttr && !AcceptFileByExtension(path)) return false;
    if (isFolderAttr && IsZip(path) && winshell::FileExists(path) && !AcceptFileByExtension(path)) return false;
  }
  const String shown = isFolderAttr ? ItemName : ShownName(ItemName);
  // A handler of the row's events may end the listing ("Clear all" pressed while it asks the user,
  // or another listing started): the row it was asked about then goes nowhere.
  if (OnCanAdd) {
    bool add = true;
    OnCanAdd(this, Item.get(), shown, isFolderAttr, add);
    if (!add || ListingID != CurrentListingID) return false;
  }
  auto row = std::make_unique<TTolvexItem>();
  row->ListingID = ListingID;
  row->Height = P.ItemHeight();
  row->CreateColumnContainers = P.CreateColumnContainers;
  if (!dataGuard) {
    TTolvexFileData* raw = nullptr;
    NeedDataClass(Item.get(), path, raw);
    dataGuard.reset(raw);
    GetFileData(std::move(Item), dataGuard.get());
    if (OnAddItemFileData) OnAddItemFileData(this, dataGuard.get());
    if (ListingID != CurrentListingID) return false;
  }
  TTolvexFileData* data = dataGuard.release();
  row->Data = data;
  row->AutoFreeData = true;
  std::unique_ptr<TIconLoaderThreadWork> job;
  fmx::TBitmap* icon = nullptr;
  const int32_t sharedIcon = P.Icon.Visible && !OnNeedIcon ? SharedIconIndex(data) : -1;
  if (P.Icon.Visible && !OnNeedIcon && sharedIcon < 0) {
    if (FMultiThreadedFilesystem)
      job.reset(PrepareIconJob(data->PIDL.get()));
    else
      icon = MakeIconBitmap(data->PIDL.get());
  }
  AddRowContent(row.get(), data, shown, icon, sharedIcon);
  if (OnAddFileItem) {
    OnAddFileItem(this, row.get(), data);
    if (ListingID != CurrentListingID) return false;
  }
  TTolvexItem* r = row.release();
  const bool isFolder = data->IsFolder;
  if (!CurrentPIDL && data->PIDL) WatchFolderOf(data->PIDL.get());
  InQueue->Add(r);
  if (P.Icon.Visible && OnNeedIcon)
    OnNeedIcon(this, r, data, int(std::trunc(P.Icon.Width * S)), int(std::trunc(P.Icon.Height * S)));
  if (job) PostIconJob(job.release(), r);
  if (isFolder)
    ++FolderCount;
  else
    ++FileCount;
  return true;
}

bool TTolvexFilesystem::AddItem(const String& FileName, const String& ItemName, uint32_t Attributes, int32_t ListingID,
                                TTolvexFileData* FileData) {
  PItemIDList list = PathToPIDL(FileName);
  if (!list) {
    delete FileData;
    return false;
  }
  return AddItem(std::move(list), ItemName, Attributes, ListingID, FileData);
}

void TTolvexFilesystem::AddItem(const TItemIDList* ItemPIDL) {
  if (!ItemPIDL) return;
  PItemIDList copy = ILClone(ItemPIDL);
  TItemIDList last;
  auto parent = SHBindToParent(*copy, &last);
  if (!parent) return;
  const uint32_t attrs = parent->GetAttributesOf(last, OnlyFilesystem ? ListAttributesFs : ListAttributes);
  if (OnlyFilesystem) {
    if ((attrs & SFGAO_FOLDER) && !(attrs & SFGAO_FILESYSANCESTOR)) return;
    if (!(attrs & SFGAO_FOLDER) && !(attrs & SFGAO_FILESYSTEM)) return;
  }
  String name;
  parent->GetDisplayNameOf(last, SHGDN_NORMAL, name);
  AddItem(std::move(copy), name, attrs, CurrentListingID, nullptr);
}

void TTolvexFilesystem::AddItem(const String& FileName) {
  if (!Exists(FileName)) return;
  PItemIDList list = PathToPIDL(FileName);
  if (list) AddItem(list.get());
}

void TTolvexFilesystem::UpdateItem(TTolvexItem* Item, const TItemIDList* NewPIDL) {
  auto* data = DataOf(Item);
  if (!data || !data->PIDL || !NewPIDL) return;
  auto& P = *FItemFileProperties;
  TItemIDList last;
  if (auto parent = SHBindToParent(*NewPIDL, &last)) {
    String name;
    parent->GetDisplayNameOf(last, SHGDN_NORMAL, name);
    data->Name = (data->SHAttributes & SFGAO_FOLDER) ? name : ShownName(name);
  }
  data->FileName = PIDLToPath(NewPIDL);
  SHFILEINFO info;
  if (SHGetFileInfo(*data->PIDL, SHGFI_PIDL | SHGFI_TYPENAME | SHGFI_ICON, info)) {
    data->Description = info.szTypeName.substr(0, 80);
    if (data->IconHandle) DestroyIcon(data->IconHandle);
    data->IconHandle = info.hIcon;
    data->SysIconIndex = info.iIcon;
  }
  std::unique_ptr<TIconLoaderThreadWork> job;
  fmx::TBitmap* icon = nullptr;
  const int32_t sharedIcon = P.Icon.Visible ? SharedIconIndex(data) : -1;
  if (P.Icon.Visible && sharedIcon < 0) {
    if (FMultiThreadedFilesystem)
      job.reset(PrepareIconJob(data->PIDL.get()));
    else
      icon = MakeIconBitmap(data->PIDL.get());
  }
  data->IsFolder = (data->SHAttributes & SFGAO_FOLDER) != 0;
  if (Exists(data->FileName)) GetFileSizeAndDate(data->FileName, data->Size, data->FileDate);
  // The row shows what is at its name now.
  RecordIdentity(data);
  Item->ListingID = CurrentListingID;
  Item->Height = P.ItemHeight();
  int ti = 0;
  auto nextText = [&](bool present) -> TTolvexItemText* {
    if (!present || ti >= Item->TextItems.Count()) return nullptr;
    return Item->TextItems[ti++];
  };
  if (auto* t = nextText(P.FileName.Visible)) {
    t->Text = data->Name;
    ApplyText(t, P.FileName);
    t->Align = listview::taSpanToRight;
    t->WordWrap = P.FileName.WordWrap;
    t->MaxLines = P.FileName.MaxLines;
    t->AdjustItemHeightToFit = P.AutoAdjustHeightToFitFileName;
  }
  if (auto* t = nextText(P.Description.Visible && !data->Description.empty())) {
    t->Text = data->Description;
    ApplyText(t, P.Description);
  }
  if (P.Size.Visible && !data->IsFolder) {
    if (auto* t = nextText(true)) {
      t->Text = listview::FormatByteSize(data->Size);
      ApplyText(t, P.Size);
    }
  }
  const bool hasBar = data->IsDrive && data->DriveSize > 0 && Item->PictureItems.Count() > 0 &&
                      Item->PictureItems[0]->Align == listview::paCustom;
  if (P.Size.Visible && hasBar) {
    if (Columns.Count() > 1) RedrawDriveBar(Item, Columns[1]->Width());
    if (auto* t = nextText(true)) {
      const uint64_t used = data->DriveSize - std::min(data->FreeSpace, data->DriveSize);
      t->Text = listview::FormatByteSize(int64_t(data->FreeSpace)) + u" free, " +
                rtl::IntToStr(std::llround(double(used) / double(data->DriveSize) * 100)) + u"% full";
      ApplyText(t, P.DateTime);
      t->Font.Assign(P.Size.Font);
      t->SetAnimation(P.Size.MakeAnimation());
    }
  }
  if (auto* t = nextText(P.DateTime.Visible && data->FileDate != 0 && !data->IsDrive)) {
    t->Text = DateTimeToStr(data->FileDate);
    ApplyText(t, P.DateTime);
  }
  if ((!FMultiThreadedFilesystem || sharedIcon >= 0) && P.Icon.Visible && Item->PictureItems.Count() > 0) {
    auto* pic = Item->PictureItems[Item->PictureItems.Count() - 1];
    pic->Bitmap.reset(icon);
    pic->ImageListIndex = sharedIcon;
    icon = nullptr;
    pic->Position = fmx::TPointF{0, 0};
    pic->PaddingX = pic->PaddingY = 0;
    pic->SetAnimation(P.Icon.MakeAnimation());
  }
  delete icon;
  if (OnAddFileItem) OnAddFileItem(this, Item, data);
  Item->ReDraw(true);
  if (job) PostIconJob(job.release(), Item);
}

void TTolvexFilesystem::UpdateItemName(TTolvexItem* Item, const TItemIDList* NewPIDL) {
  auto* data = DataOf(Item);
  if (!data || !data->PIDL || !NewPIDL) return;
  TItemIDList last;
  auto parent = SHBindToParent(*NewPIDL, &last);
  if (!parent) return;
  String name;
  parent->GetDisplayNameOf(last, SHGDN_NORMAL, name);
  const String oldDescription = data->Description;
  data->Name = name;
  data->FileName = PIDLToPath(NewPIDL);
  data->PIDL = ILClone(NewPIDL);
  RenameItem(Item, data->Name);
  data->Description = TypeNameOf(NewPIDL);
  ReSetItemDescription(Item, data->Description);
  // A name of another type: the row shows the new type with its icon and picture.
  if (data->Description != oldDescription) UpdateItem(Item, data->PIDL.get());
}

String TTolvexFilesystem::TypeNameOf(const TItemIDList* Item) {
  SHFILEINFO info;
  if (!Item || !SHGetFileInfo(*Item, SHGFI_PIDL | SHGFI_TYPENAME, info)) return {};
  return info.szTypeName.substr(0, 80);
}

void TTolvexFilesystem::RenameItem(TTolvexItem* Item, const String& NewName) {
  auto& P = *FItemFileProperties;
  if (!Item || !P.FileName.Visible) return;
  auto* t = new TTolvexItemText();
  t->Parent = Item;
  t->ParentGUID = Item->GUID;
  t->ListingID = CurrentListingID;
  t->Text = NewName;
  t->Index = 0;
  t->AnimState = listview::asStarting;
  ApplyText(t, P.FileName);
  t->WordWrap = P.FileName.WordWrap;
  t->MaxLines = P.FileName.MaxLines;
  t->AdjustItemHeightToFit = P.AutoAdjustHeightToFitFileName;
  InQueue->Add(t);
}

void TTolvexFilesystem::ReSetItemDescription(TTolvexItem* Item, const String& NewDescription) {
  auto& P = *FItemFileProperties;
  auto* data = DataOf(Item);
  if (!Item || !P.Description.Visible || (data && data->Description == NewDescription)) return;
  auto* t = new TTolvexItemText();
  t->Parent = Item;
  t->ParentGUID = Item->GUID;
  t->ListingID = CurrentListingID;
  t->Text = NewDescription;
  t->Index = P.FileName.Visible ? 1 : 0;
  t->AnimState = listview::asStarting;
  ApplyText(t, P.Description);
  InQueue->Add(t);
}

// ---------------------------------------------------------------------------------------------
// Drive bar, column resize and themes

fmx::TBitmap* TTolvexFilesystem::DrawDriveUsageBar(int64_t Capacity, int64_t Used, int32_t BarWidth) {
  if (BarWidth < 5 || Capacity <= 0) return nullptr;
  auto& D = *FDriveUsageProperties;
  const int W = std::min(BarWidth, D.MaxWidth);
  const int H = int(std::trunc(Scale * 14));
  if (W <= 0 || H <= 0) return nullptr;
  auto* bitmap = new fmx::TBitmap(W, H);
  const double share = double(Used) / double(Capacity);
  fmx::TAlphaColor top = D.TopColor, bottom = D.BottomColor;
  if (!(share < 0.9 || Used == Capacity)) {
    top = 0xFFFF3333;
    bottom = 0xFFEE0000;
  }
  fmx::TCanvas& c = bitmap->Canvas();
  if (c.BeginScene()) {
    c.Stroke.Kind = fmx::TBrushKind::Solid;
    c.Stroke.Thickness = 1;
    const float o = -0.5f;
    const int N = int(std::trunc(double(W - 2) * share));
    float bh, bs, bl;
    RGBToHSL(bottom, bh, bs, bl);
    for (int x = 1; x <= N - 1; ++x) {
      const double f = 0.9 + (std::sin(x / 10.0 * M_PI * 0.1 + 3 * M_PI / 2) + 1) / 2;
      const fmx::TAlphaColor col = HSLToRGB(bh, bs, float(bl * f));
      FillVerticalGradient(c, top | 0xFF000000u, col, float(x), 1, float(x + 1), float(H - 2));
    }
    c.Stroke.Color = ScaleLightness(top, 1.25f);
    for (int y = 2; y <= H / 3; ++y) c.DrawLine({2 + o, y + o}, {float(N - 1) + o, y + o}, 1);
    c.Stroke.Color = 0x60FFFFFF;
    c.DrawLine({2 + o, 2 + o}, {float(N - 1) + o, 2 + o}, 1);
    c.DrawLine({2 + o, 2 + o}, {2 + o, float(H - 3) + o}, 1);
    c.Stroke.Color = 0x60000000;
    c.DrawLine({3 + o, float(H - 2) + o}, {float(N - 1) + o, float(H - 2) + o}, 1);
    c.DrawLine({float(N) + o, 3 + o}, {float(N) + o, float(H - 2) + o}, 1);
    c.Stroke.Color = D.FrameColor;
    c.DrawRect(fmx::TRectF{1, 1, float(W - 1), float(H - 1)}, 2, 2, fmx::AllCorners, 1);
    c.EndScene();
  }
  return bitmap;
}

void TTolvexFilesystem::RedrawDriveBar(TTolvexItem* Row, float ColumnWidth) {
  auto* data = DataOf(Row);
  if (!data || !data->IsDrive || data->DriveSize == 0 || Row->PictureItems.Count() == 0) return;
  auto* bar = Row->PictureItems[0];
  if (bar->Align != listview::paCustom) return;
  const uint64_t used = data->DriveSize - std::min(data->FreeSpace, data->DriveSize);
  const int width = int(std::lround(ColumnWidth)) - FItemFileProperties->Description.X - 4;
  bar->Bitmap.reset(DrawDriveUsageBar(int64_t(data->DriveSize), int64_t(used), width));
  bar->ClearGraphic();
}

void TTolvexFilesystem::ColumnResizeInternal(fmx::TFmxObject*, listview::TTolvexColumn* Column, float NewWidth, bool&) {
  // The event's width: the column has not stored it yet.
  if (!Column || Column->Index != 1) return;
  for (auto* row : Items) {
    auto* data = DataOf(row);
    if (data && data->IsDrive && row->PictureItems.Count() > 0) {
      RedrawDriveBar(row, NewWidth);
      row->ReDraw(false);
    }
  }
}

namespace {
void SetTextLayout(TTolvexFileItemTextProperties& p, float size, bool bold, int y, fmx::TAlphaColor color) {
  p.Font.Size = size;
  p.Font.Style = bold ? fmx::fsBold : 0;
  p.Y = y;
  p.Visible = true;
  p.Font.Color = color;
}
}  // namespace

void TTolvexFilesystem::SetDefaultWhiteColorTheme() {
  SetBackgroundColor(0xFFFFFFFF);
  ClearColumns();
  AddDefaultColumns();
  auto& P = *FItemFileProperties;
  P.SetItemHeight(124);
  SetTextLayout(P.FileName, 18, true, 3, 0xFF000000);
  P.FileName.X = 1;
  P.FileName.ColumnIndex = 1;
  P.FileName.Align = listview::taSpanToRight;
  P.FileName.Animation = listview::aXY;
  P.FileName.AnimationDuration = 400;
  P.FileName.WordWrap = false;
  SetTextLayout(P.Description, 14, true, 32, 0xFF000000);
  SetTextLayout(P.Size, 12, true, 56, 0xFF000000);
  SetTextLayout(P.DateTime, 12, false, 74, 0xFF000000);
  P.Icon.Width = P.Icon.Height = 120;
  P.Icon.Animation = listview::aZoom;
  P.Icon.X = P.Icon.Y = 0;
  P.Icon.Align = listview::paCenter;
  P.Icon.CenterAbsolute = false;
  P.AutoAdjustHeightToFitFileName = false;
  FDriveUsageProperties->FrameColor = 0xFF808080;
  ItemSpacingX = ItemSpacingY = 8;
  RefreshColumnLayout();
}

void TTolvexFilesystem::SetDefaultBlackColorTheme() {
  SetDefaultWhiteColorTheme();
  SetBackgroundColor(0xFF000000);
  auto& P = *FItemFileProperties;
  P.FileName.Font.Color = 0xFFFFFFFF;
  P.Description.Font.Color = 0xFFFFFF00;
  P.Size.Font.Color = 0xFF00FF00;
  P.DateTime.Font.Color = 0xFFFFFFFF;
  ItemSelectionOptions().SetDefaultBlackColorTheme();
  RefreshColumnLayout();
}

void TTolvexFilesystem::SetDefaultWhiteColorIconViewTheme(int32_t IconSize) {
  SetBackgroundColor(0xFFFFFFFF);
  auto& P = *FItemFileProperties;
  P.SetItemHeight(IconSize + 34);
  ClearColumns();
  ColumnHeader().SetVisible(false);
  auto* col = new listview::TTolvexColumn(this);
  col->SetCaption(u"Icon");
  col->Index = Columns.Add(col);
  col->SetWidth(float((IconSize + 64) * Scale));
  SetTextLayout(P.FileName, 13, true, IconSize + 8, 0xFF000000);
  P.FileName.X = 0;
  P.FileName.ColumnIndex = 0;
  P.FileName.Align = listview::taColumnCenter;
  P.FileName.Animation = listview::aFade;
  P.FileName.AnimationDuration = 1500;
  P.FileName.WordWrap = true;
  P.Description.Visible = P.Size.Visible = P.DateTime.Visible = false;
  P.Icon.Width = P.Icon.Height = IconSize;
  P.Icon.Animation = listview::aZoom;
  P.Icon.Align = listview::paCustom;
  P.Icon.X = 32;
  P.Icon.Y = 8;
  P.Icon.CenterAbsolute = true;
  P.AutoAdjustHeightToFitFileName = true;
  FDriveUsageProperties->FrameColor = 0xFF808080;
  ItemSpacingX = ItemSpacingY = 8;
  RefreshColumnLayout();
}

// ---------------------------------------------------------------------------------------------
// Icon pool

void TTolvexFilesystem::StartIconLoaderThreads() {
  if (FIconLoaderThread) return;
  auto pool = std::make_unique<TMultiThread2>();
  pool->AutoFreeParameters = true;
  auto* params = new TIconLoaderThreadParameters();
  params->IconWidth = int(std::trunc(FItemFileProperties->Icon.Width * Scale));
  params->IconHeight = int(std::trunc(FItemFileProperties->Icon.Height * Scale));
  params->TolvexFilesystem = this;
  params->CenterIconsAbsolute = FItemFileProperties->Icon.CenterAbsolute;
  params->Scale = Scale;
  pool->Parameters = params;
  pool->ThreadStartCallback = [](TMultiThreadThread*, shell::TObject*) { ComInitialize(); };
  pool->ThreadFinishedCallback = [](TMultiThreadThread*, shell::TObject*) { ComUninitialize(); };
  pool->ThreadWorkerCallback = [this](TMultiThreadThread* t, shell::TObject* p, shell::TObject*& d, shell::TObject*& r) {
    IconLoaderThreadWorker(t, p, d, r);
  };
  pool->ThreadPriority = tpLower;
  pool->Start();
  FIconLoaderThread = std::move(pool);
}

void TTolvexFilesystem::ClearIconLoaderThreadsWork() {
  if (FIconLoaderThread) FIconLoaderThread->Clear();
}

void TTolvexFilesystem::StopIconLoaderThreads() {
  std::unique_ptr<TMultiThread2> pool = std::move(FIconLoaderThread);
  if (pool) {
    pool->Clear();
    pool->TerminateAllThreads();
  }
}

void TTolvexFilesystem::IconLoaderThreadWorker(TMultiThreadThread*, shell::TObject* Parameters, shell::TObject*& Data,
                                               shell::TObject*&) {
  auto* params = dynamic_cast<TIconLoaderThreadParameters*>(Parameters);
  auto* job = dynamic_cast<TIconLoaderThreadWork*>(Data);
  if (!params || !job) return;
  auto bitmap = std::make_unique<fmx::TBitmap>();
  HBITMAP hbmp = nullptr;
  try {
    if (GetShellItemImageByPIDL(job->Item.get(), params->IconWidth, params->IconHeight, hbmp) >= 0 && hbmp) {
      rtl::TMemoryStream stream;
      int sw = 0, sh = 0;
      if (HBitmapToScaledImageStream(hbmp, winshell::FIF_PNG, 0, &stream, params->IconWidth, params->IconHeight, true,
                                     sw, sh)) {
        stream.SetPosition(0);
        bitmap->LoadFromStream(stream);
      }
    }
  } catch (...) {
  }
  if (hbmp) DeleteObject(hbmp);
  job->Item.reset();
  auto* pic = new TTolvexItemPicture();
  pic->Parent = job->ParentTolvexItem;
  pic->ParentGUID = job->ParentGUID;
  pic->Index = job->PictureIndex;
  pic->ListingID = job->ListingID;
  pic->PaddingX = pic->PaddingY = 0;
  pic->Align = job->Align;
  pic->SetAnimation(listview::CreateItemAnimation(job->Animation, job->AnimationX, job->AnimationY, job->AnimationDuration));
  if (params->CenterIconsAbsolute) {
    pic->Position = fmx::TPointF{float((params->IconWidth - bitmap->Width()) / 2.0 / params->Scale + job->X),
                                 float((params->IconHeight - bitmap->Height()) / 2.0 / params->Scale + job->Y)};
  } else {
    pic->Position = fmx::TPointF{float(job->X), float(job->Y)};
  }
  pic->Bitmap = std::move(bitmap);
  params->TolvexFilesystem->InQueue->Add(pic);
}

// ---------------------------------------------------------------------------------------------
// Notifier reactions

void TTolvexFilesystem::LowerCount(TTolvexItem* Item) {
  auto* data = DataOf(Item);
  if (data && data->IsFolder)
    --FolderCount;
  else
    --FileCount;
}

void TTolvexFilesystem::RemoveReportedRow(TTolvexItem* Item) {
  // A row already on its way out (deleted with animation) was counted out when it left.
  if (!Item || Item->AnimState == listview::asDeleting || Item->AnimState == listview::asDeleted) return;
  LowerCount(Item);
  Item->Delete();
}

void TTolvexFilesystem::WatchFolderOf(const TItemIDList* ItemPIDL) {
  PItemIDList folder = ILClone(ItemPIDL);
  if (!folder || folder->IsEmpty()) return;
  ILRemoveLastID(folder.get());
  for (const auto& watched : FWatchedFolders)
    if (ILIsEqual(watched.get(), folder.get())) return;
  FWatchedFolders.push_back(std::move(folder));
  ShellChangeNotifier->SetActive(false);
  ShellChangeNotifier->Folders->Clear();
  ShellChangeNotifier->ClearItems();
  for (const auto& watched : FWatchedFolders) ShellChangeNotifier->AddItem(watched.get(), false);
  ShellChangeNotifier->SetActive(true);
}

void TTolvexFilesystem::RecordIdentity(TTolvexFileData* Data) {
  if (!Data) return;
  Data->HasIdentity = !Data->FileName.empty() && IdentityOfPath(PathToOS(Data->FileName), false, Data->Identity);
}

bool TTolvexFilesystem::RowShowsItsFile(TTolvexItem* Item) const {
  const TTolvexFileData* data = DataOf(Item);
  if (!data || !data->HasIdentity || data->FileName.empty()) return false;
  TFileIdentity now;
  return IdentityOfPath(PathToOS(data->FileName), false, now) && SameEntry(now, data->Identity);
}

void TTolvexFilesystem::RefuseChangedEntries(const String& Action, const std::vector<String>& Names) {
  String list;
  for (const auto& name : Names) list += (list.empty() ? u"\"" : u", \"") + EntryName(name) + u"\"";
  const bool one = Names.size() == 1;
  ShellMessage(WindowHandle, u"Cannot " + Action + u" " + list + u": " +
                                 (one ? u"it is no longer the item shown (it was moved, replaced or removed since "
                                        u"it was listed)."
                                      : u"they are no longer the items shown (they were moved, replaced or removed "
                                        u"since they were listed)."));
}

void TTolvexFilesystem::ShowListingMessage(const String& Text) {
  ListingMessage = Text;
  auto& P = *FItemFileProperties;
  auto* row = new TTolvexItem();
  row->ListingID = CurrentListingID;
  row->Height = P.ItemHeight();
  auto* t = row->AddText(Text);
  ApplyText(t, P.FileName);
  t->Align = listview::taSpanToRight;
  t->WordWrap = true;
  t->MaxLines = P.FileName.MaxLines;
  InQueue->Add(row);
}

bool TTolvexFilesystem::Listable(const TItemIDList* ItemPIDL) const {
  if (!ItemPIDL || ItemPIDL->IsEmpty()) return false;
  const std::string& name = ItemPIDL->Ids().back();
  return ShowHidden || name.empty() || name[0] != '.';
}

void TTolvexFilesystem::ShowFolderUnreadable(com::HRESULT ReadResult) {
  const String text = u"Cannot read \"" + EntryName(CurrentFolder) + u"\": " + ShellErrorText(ReadResult);
  if (FFolderUnreadable && ListingMessage == text) return;
  // Its rows stand for entries that cannot be seen now: they go, whatever happens to them meanwhile
  // the folder is read anew when it can be.
  RemoveAllRows();
  FFolderUnreadable = true;
  ShowListingMessage(text);
}

bool TTolvexFilesystem::ListingAhead(const TItemIDList* ItemPIDL) const {
  return ItemPIDL && !ItemPIDL->IsEmpty() && !FListingAhead.empty() && CurrentPIDL &&
         DirectlyIn(ItemPIDL, CurrentPIDL.get()) && FListingAhead.count(ItemPIDL->Ids().back()) > 0;
}

void TTolvexFilesystem::RecheckEntry(const TItemIDList* ItemPIDL) {
  if (!CurrentPIDL || FFolderGone || FFolderLost || FFolderUnreadable || !DirectlyIn(ItemPIDL, CurrentPIDL.get()))
    return;
  std::vector<TTolvexItem*> rows;
  for (auto* row : Items) {
    auto* data = DataOf(row);
    if (row->AnimState == listview::asDeleting || row->AnimState == listview::asDeleted) continue;
    if (data && data->PIDL && ILIsEqual(data->PIDL.get(), ItemPIDL)) rows.push_back(row);
  }
  const bool there = Listable(ItemPIDL) && ListedFolderHolds(ItemPIDL);
  // (An entry the running listing has yet to reach gets its row from the listing.)
  if (there && rows.empty() && !ListingAhead(ItemPIDL)) AddItem(ItemPIDL);
  for (size_t i = there ? 1 : 0; i < rows.size(); ++i) RemoveReportedRow(rows[i]);
}

namespace {
bool IsComputerFolder(const TItemIDList* list) { return list && list->Count() == 1 && list->Id(0) == ComputerId; }
}  // namespace

bool TTolvexFilesystem::ListedFolderHolds(const TItemIDList* ItemPIDL) const {
  if (!ItemPIDL || ItemPIDL->IsEmpty()) return false;
  if (IsComputerFolder(CurrentPIDL.get())) {
    // (The folder of an unmounted volume stays: it is no drive.)
    const std::string& mount = ItemPIDL->Ids().back();
    for (const auto& m : ReadMounts())
      if (m.Path == mount) return true;
    return false;
  }
  return Exists(PIDLToPath(ItemPIDL));
}

void TTolvexFilesystem::RefreshMountPointRow(TTolvexItem* Item) {
  auto* data = DataOf(Item);
  if (!data || !(data->SHAttributes & SFGAO_FOLDER) || data->FileName.empty()) return;
  auto& P = *FItemFileProperties;
  data->IsDrive = false;
  data->DriveSize = data->FreeSpace = 0;
  data->Size = 0;
  data->FileDate = 0;
  TFileTimes times;
  if (GetFileTimes(data->FileName, times)) {
    data->LastWriteTime = UnixToFileTime(times.Modified);
    data->LastAccessTime = UnixToFileTime(times.Accessed);
    data->CreationTime = UnixToFileTime(times.Changed);
    data->FileDate = FileTimeToDateTime(data->LastWriteTime);
  }
  SHFILEINFO info;
  if (data->PIDL && SHGetFileInfo(*data->PIDL, SHGFI_PIDL | SHGFI_TYPENAME | SHGFI_ICON, info)) {
    data->Description = info.szTypeName.substr(0, 80);
    if (data->IconHandle) DestroyIcon(data->IconHandle);
    data->IconHandle = info.hIcon;
    data->SysIconIndex = info.iIcon;
  }
  // The row shows what is at its name now: actions act on that.
  RecordIdentity(data);
  const int32_t sharedIcon = P.Icon.Visible && !OnNeedIcon ? SharedIconIndex(data) : -1;
  fmx::TBitmap* icon = nullptr;
  std::unique_ptr<TIconLoaderThreadWork> job;
  if (P.Icon.Visible && !OnNeedIcon && sharedIcon < 0) {
    if (FMultiThreadedFilesystem)
      job.reset(PrepareIconJob(data->PIDL.get()));
    else
      icon = MakeIconBitmap(data->PIDL.get());
  }
  Item->ClearTextItems();
  Item->ClearPictureItems();
  AddRowContent(Item, data, data->Name, icon, sharedIcon);
  if (OnAddFileItem) OnAddFileItem(this, Item, data);
  Item->ReDraw(true);
  if (job) PostIconJob(job.release(), Item);
}

void TTolvexFilesystem::MountChanged(const TItemIDList* MountPIDL) {
  ParseInQueueAll();
  if (!MountPIDL || !CurrentPIDL) return;
  if (IsComputerFolder(CurrentPIDL.get())) {
    // A drive row for each mounted volume: one that went loses its row (its folder stays, a plain
    // folder), one that came gets one, one whose place holds another volume now shows that.
    RemoveReportedRow(ListedFolderHolds(MountPIDL) ? nullptr : FindItemByPIDL(MountPIDL));
    // (Another volume there now, mounted over it or in its place: the row shows that one.)
    if (TTolvexItem* row = FindItemByPIDL(MountPIDL)) RefreshMountPointRow(row);
    RecheckEntry(MountPIDL);
    return;
  }
  const String mount = WithoutDelimiter(PIDLToPath(MountPIDL));
  const String listed = WithoutDelimiter(CurrentFolder);
  if (mount.empty() || listed.empty()) return;
  if (listed == mount || (mount == u"/" ? listed[0] == u'/' : listed.compare(0, mount.size() + 1, mount + u"/") == 0)) {
    // The listed folder is that volume's, or lies under the place it was mounted at.
    CheckListedFolder();
    return;
  }
  if (FFolderGone || FFolderLost || FFolderUnreadable) return;
  if (WithoutDelimiter(rtl::ExtractFilePath(mount)) != listed) return;
  for (auto* row : Items) {
    auto* data = DataOf(row);
    if (row->AnimState == listview::asDeleting || row->AnimState == listview::asDeleted) continue;
    if (data && WithoutDelimiter(data->FileName) == mount) RefreshMountPointRow(row);
  }
}

void TTolvexFilesystem::RecheckFolder() {
  if (!CurrentPIDL || FFolderGone || FFolderLost) return;
  if (!CurrentShellFolder && !CurrentPIDL->IsEmpty())
    if (auto folder = SHGetDesktopFolder()->BindToObject(*CurrentPIDL)) CurrentShellFolder = std::move(folder);
  if (!CurrentShellFolder) return;
  ParseInQueueAll();
  uint32_t flags = SHCONTF_FOLDERS | SHCONTF_NONFOLDERS;
  if (ShowHidden) flags |= SHCONTF_INCLUDEHIDDEN;
  std::vector<TItemIDList> children;
  if (const com::HRESULT read = CurrentShellFolder->EnumObjects(flags, children); read < 0) {
    ShowFolderUnreadable(read);
    return;
  }
  if (FFolderUnreadable) {
    // Readable again: every entry it holds now gets its row, those made meanwhile too.
    RemoveAllRows();
    FFolderUnreadable = false;
    ListingMessage.clear();
  }
  std::map<std::string, std::vector<TTolvexItem*>> rows;
  for (auto* row : Items) {
    auto* data = DataOf(row);
    if (row->AnimState == listview::asDeleting || row->AnimState == listview::asDeleted) continue;
    if (data && DirectlyIn(data->PIDL.get(), CurrentPIDL.get())) rows[data->PIDL->Ids().back()].push_back(row);
  }
  std::set<std::string> present;
  // New entries join in the folder's own order.
  for (const size_t at : CurrentShellFolder->SortedOrder(children)) {
    const TItemIDList& child = children[at];
    if (child.IsEmpty()) continue;
    const std::string& name = child.Ids().back();
    present.insert(name);
    auto it = rows.find(name);
    if (it == rows.end()) {
      // (An entry the running listing has yet to reach gets its row from the listing.)
      if (FListingAhead.count(name)) continue;
      PItemIDList absolute = ILCombine(CurrentPIDL.get(), &child);
      AddItem(absolute.get());
    } else {
      for (size_t i = 1; i < it->second.size(); ++i) RemoveReportedRow(it->second[i]);
    }
  }
  for (auto& [name, list] : rows)
    if (!present.count(name))
      for (auto* row : list) RemoveReportedRow(row);
}

void TTolvexFilesystem::RebaseRows(const TItemIDList* OldPIDL, const TItemIDList* NewPIDL) {
  // The entries moved with their folder: each keeps the identity it was listed with.
  auto rebase = [&](TItemIDList& list) {
    TItemIDList moved = *NewPIDL;
    for (size_t i = OldPIDL->Count(); i < list.Count(); ++i) moved.Append(list.Id(i));
    list = std::move(moved);
  };
  for (auto* row : Items) {
    auto* data = DataOf(row);
    if (!data || !Below(data->PIDL.get(), OldPIDL)) continue;
    rebase(*data->PIDL);
    data->FileName = PIDLToPath(data->PIDL.get());
  }
  for (auto& watched : FWatchedFolders)
    if (ILIsEqual(watched.get(), OldPIDL) || Below(watched.get(), OldPIDL)) rebase(*watched);
}

void TTolvexFilesystem::FollowRenamedFolder(const TItemIDList* OldPIDL, const TItemIDList* NewPIDL) {
  const TItemIDList from = *OldPIDL, to = *NewPIDL;
  // The list object stays the one the notifier was given.
  *CurrentPIDL = to;
  CurrentFolder = PIDLToPath(CurrentPIDL.get());
  if (auto folder = SHGetDesktopFolder()->BindToObject(*CurrentPIDL)) CurrentShellFolder = std::move(folder);
  RebaseRows(&from, &to);
  if (FFolderLost) {
    // Found again at a new place: its entries are listed there.
    RemoveAllRows();
    FFolderLost = false;
    ListingMessage.clear();
  }
  // Changes told before the move named the old place: the folder is read again.
  RecheckFolder();
}

void TTolvexFilesystem::RemoveAllRows() {
  // Each Delete draws a frame, and a frame lets the rows that finished fading out leave the list:
  // rows before the one just deleted may go with it, so the walk goes on from what is left.
  for (int i = Items.Count() - 1; i >= 0; i = std::min(i, Items.Count()) - 1) {
    TTolvexItem* row = Items[i];
    if (DataOf(row))
      RemoveReportedRow(row);
    else if (row->AnimState != listview::asDeleting && row->AnimState != listview::asDeleted)
      row->Delete();
  }
  FileCount = FolderCount = 0;
}

bool TTolvexFilesystem::ListedFolderShown() const {
  if (!CurrentPIDL || FFolderGone || FFolderLost) return false;
  if (CurrentFolder.empty() || !FHasFolderIdentity) return true;
  TFileIdentity now;
  int error;
  return LookAtFolder(PathToOS(CurrentFolder), FFolderIdentity, now, error) == TFolderAtPath::Same;
}

void TTolvexFilesystem::ReadListedFolderAnew() {
  RemoveAllRows();
  FFolderGone = FFolderLost = FFolderUnreadable = false;
  ListingMessage.clear();
  if (auto folder = SHGetDesktopFolder()->BindToObject(*CurrentPIDL)) CurrentShellFolder = std::move(folder);
  RecheckFolder();
}

void TTolvexFilesystem::CheckListedFolder() {
  if (!CurrentPIDL) return;
  if (CurrentFolder.empty()) {
    RecheckFolder();
    return;
  }
  TFileIdentity now;
  int error = 0;
  TFolderAtPath where;
  if (FHasFolderIdentity) {
    where = LookAtFolder(PathToOS(CurrentFolder), FFolderIdentity, now, error);
  } else if (IdentityOfPath(PathToOS(CurrentFolder), true, now) && now.IsDirectory) {
    // Hidden when it was listed (a folder above it could not be searched): it is the folder its path
    // leads to now.
    where = TFolderAtPath::Replaced;
  } else {
    where = TFolderAtPath::Nowhere;
    error = now.Inode != 0 ? ENOTDIR : errno;
  }
  switch (where) {
    case TFolderAtPath::Same:
      if (FFolderLost || FFolderGone)
        ReadListedFolderAnew();
      else
        RecheckFolder();
      return;
    case TFolderAtPath::Remounted:
    case TFolderAtPath::Replaced:
      // The folder on its volume attached again under another device, or another folder made at its
      // place after it went: what the rows showed may be gone or other, so it is read anew.
      FHasFolderIdentity = true;
      FFolderIdentity = now;
      ReadListedFolderAnew();
      return;
    case TFolderAtPath::Other:
    case TFolderAtPath::Nowhere: break;
  }
  // (Removed, it says so while nothing is at its place; hidden since it was listed, it says it
  // cannot be read while that is why.)
  if (FFolderGone && error == ENOENT) return;
  if (FFolderUnreadable && !FHasFolderIdentity && error == EACCES) return;
  const String text = u"The folder \"" + EntryName(CurrentFolder) + u"\" can no longer be reached" +
                      (error ? u": " + ShellErrorText(HResultFromErrno(error)) : String(u"."));
  if (FFolderLost && ListingMessage == text) return;
  // Its rows stand for entries no path leads to: they go, and the view says why it shows nothing.
  RemoveAllRows();
  FFolderLost = true;
  FFolderGone = FFolderUnreadable = false;
  ShowListingMessage(text);
}

void TTolvexFilesystem::AssignNotifierHandlers() {
  auto* n = ShellChangeNotifier;
  // New entries join a listed folder only; a list of items from anywhere takes what it is given. An
  // entry that has a row already is refreshed, never listed twice, and one that is gone by now
  // (created and renamed or removed within the same changes) gets none.
  auto add = [this](void*, const TItemIDList* pidl, const String&, bool) {
    if (!CurrentPIDL || FFolderGone || FFolderLost || FFolderUnreadable) return;
    ParseInQueueAll();
    if (TTolvexItem* row = FindItemByPIDL(pidl); row && Exists(PIDLToPath(pidl))) UpdateItem(row, pidl);
    RecheckEntry(pidl);
  };
  n->OnCreate = add;
  n->OnMkDir = add;
  n->OnDriveAdd = [this](void*, const TItemIDList* pidl, const String&, bool) { MountChanged(pidl); };
  n->OnDelete = [this](void*, const TItemIDList* pidl, const String& name, bool) {
    ParseInQueueAll();
    if (TTolvexItem* row = FindItemByPIDL(pidl)) {
      if (Exists(name))
        UpdateItem(row, pidl);
      else
        RemoveReportedRow(row);
    }
    RecheckEntry(pidl);
  };
  auto remove = [this](void*, const TItemIDList* pidl, const String&, bool) {
    ParseInQueueAll();
    if (CurrentPIDL && !FFolderGone && ILIsEqual(pidl, CurrentPIDL.get())) {
      // The listed folder itself went: its rows go and the view says so.
      RemoveAllRows();
      FFolderGone = true;
      FFolderLost = false;
      ShowListingMessage(u"The folder \"" + EntryName(CurrentFolder) + u"\" no longer exists.");
      return;
    }
    RemoveReportedRow(FindItemByPIDL(pidl));
    RecheckEntry(pidl);
  };
  n->OnRmDir = remove;
  n->OnDriveRemoved = [this, remove](void* sender, const TItemIDList* pidl, const String& name, bool interrupt) {
    ParseInQueueAll();
    if (CurrentPIDL) {
      // (The volume of the listed folder went: the folder was not removed, it can no longer be
      // reached.)
      MountChanged(pidl);
      return;
    }
    remove(sender, pidl, name, interrupt);
  };
  auto update = [this](void*, const TItemIDList* pidl, const String&, bool) {
    ParseInQueueAll();
    if (TTolvexItem* row = FindItemByPIDL(pidl)) UpdateItem(row, pidl);
  };
  n->OnUpdateDir = [this](void*, const TItemIDList* pidl, const String&, bool) {
    ParseInQueueAll();
    if (CurrentPIDL && ILIsEqual(pidl, CurrentPIDL.get())) CheckListedFolder();
  };
  n->OnMediaInserted = update;
  n->OnMediaRemoved = update;
  n->OnUpdateItem = update;
  auto rename = [this](void*, const TItemIDList* oldPidl, const TItemIDList* newPidl, const String&, const String&, bool) {
    ParseInQueueAll();
    if (!oldPidl || !newPidl) return;
    if (CurrentPIDL && !FFolderGone && ILIsEqual(oldPidl, CurrentPIDL.get())) {
      FollowRenamedFolder(oldPidl, newPidl);
      return;
    }
    TTolvexItem* row = FindItemByPIDL(oldPidl);
    // Rows of entries inside a renamed folder (a list of items from anywhere) take the new path.
    RebaseRows(oldPidl, newPidl);
    TTolvexItem* target = CurrentPIDL ? FindItemByPIDL(newPidl) : nullptr;
    if (target == row) target = nullptr;
    if (target) {
      // Renamed over a listed entry (a download or an editor's save): the replaced entry's row is
      // refreshed where it stands, and the row of the name that went away goes.
      RemoveReportedRow(row);
      UpdateItem(target, newPidl);
    } else if (row) {
      // (When the new name is gone again by now, the change that took it away follows.)
      UpdateItemName(row, newPidl);
    } else {
      // An entry whose row was never made (created and renamed within the same changes) gets one.
      RecheckEntry(newPidl);
    }
    // A name left behind has no row.
    RecheckEntry(oldPidl);
  };
  n->OnRenameFolder = rename;
  n->OnRenameItem = rename;
}

// ---------------------------------------------------------------------------------------------
// Input

void TTolvexFilesystem::DisplayMouseMove(fmx::TFmxObject* Sender, fmx::TShiftState Shift, float X, float Y) {
  listview::TTolvex::DisplayMouseMove(Sender, Shift, X, Y);
}

void TTolvexFilesystem::DisplayMouseDown(fmx::TFmxObject* Sender, fmx::TMouseButton Button, fmx::TShiftState Shift,
                                         float X, float Y) {
  listview::TTolvex::DisplayMouseDown(Sender, Button, Shift, X, Y);
  if (Button != fmx::TMouseButton::mbRight || !Selected() || !ContextMenu) return;
  // The selected rows' own lists: with a listed folder their last IDs below it; without one (a list
  // of dropped items from anywhere) the rows that share the first row's parent, so that a command
  // acts only on items the selected rows show.
  std::vector<TItemIDList> ids;
  std::vector<String> refused;
  PItemIDList parent;
  for (auto* row : Items) {
    if (!row->Selected()) continue;
    auto* data = DataOf(row);
    if (!data || !data->PIDL || data->PIDL->IsEmpty()) continue;
    if (!data->FileName.empty() && !RowShowsItsFile(row)) {
      refused.push_back(data->FileName);
      continue;
    }
    PItemIDList rowParent = ILClone(data->PIDL.get());
    ILRemoveLastID(rowParent.get());
    if (CurrentPIDL && !ILIsEqual(rowParent.get(), CurrentPIDL.get())) continue;
    if (!parent) parent = std::move(rowParent);
    else if (!ILIsEqual(rowParent.get(), parent.get())) continue;
    ids.push_back(data->PIDL->LastId());
  }
  if (!refused.empty()) RefuseChangedEntries(u"show the menu for", refused);
  if (ids.empty()) return;
  const fmx::TPointF pos = GetMousePos();
  ShowShellContextMenu(parent.get(), ids, int(std::trunc(pos.X)), int(std::trunc(pos.Y)), WindowHandle, FaContextMenu,
                       FaContextMenu2);
}

void TTolvexFilesystem::DisplayDblClick(fmx::TFmxObject* Sender) {
  listview::TTolvex::DisplayDblClick(Sender);
  OpenRow(Selected());
}

void TTolvexFilesystem::OpenRow(TTolvexItem* Item) {
  auto* data = DataOf(Item);
  if (!data) return;
  if (AllowBrowsing && data->IsFolder && Item == Selected()) {
    GoIntoSelectedFolder();
    return;
  }
  if (!OnFileSelect) return;
  // Only the entry the row shows is handed on: not what now has its name (moved or made there since).
  if (!data->FileName.empty() && !RowShowsItsFile(Item)) {
    RefuseChangedEntries(u"open", {data->FileName});
    return;
  }
  OnFileSelect(this, data->PIDL.get(), data->FileName);
}

void TTolvexFilesystem::DisplayKeyDown(fmx::TFmxObject* Sender, uint16_t& Key, char16_t& KeyChar, fmx::TShiftState Shift) {
  listview::TTolvex::DisplayKeyDown(Sender, Key, KeyChar, Shift);
  if (Key == 8 && AllowBrowsing) {
    GoUpOneLevel();
  } else if (Key == 13 && Selected()) {
    OpenRow(Selected());
  } else if (Key == 113 && AllowRename && Selected()) {
    DoRename(Selected(), -1, -1);
  }
}

String TTolvexFilesystem::GetDriveName(const TItemIDList* DrivePIDL) const {
  if (!DrivePIDL) return {};
  TItemIDList last;
  auto parent = SHBindToParent(*DrivePIDL, &last);
  if (!parent) return {};
  String name;
  parent->GetDisplayNameOf(last, SHGDN_INFOLDER | SHGDN_FOREDITING, name);
  return name;
}

void TTolvexFilesystem::DoRename(TTolvexItem* Item, float, float) {
  auto* data = DataOf(Item);
  if (!data || !(data->SHAttributes & SFGAO_CANRENAME) || Item->TextItems.Count() == 0) return;
  Edit(Item->Index, -1, -1);
  if (!CaptionEdit || EditItem != Item) return;
  PItemIDList drives;
  const bool inDrives = SHGetSpecialFolderLocation(CSIDL_DRIVES, drives) >= 0 && drives && CurrentPIDL &&
                        ILIsEqual(drives.get(), CurrentPIDL.get());
  if (inDrives) {
    CaptionEdit->SetText(GetDriveName(data->PIDL.get()));
    CaptionEdit->SelectAll();
  } else if (!data->IsFolder) {
    const String name = rtl::ExtractFileName(data->FileName.empty() ? data->Name : data->FileName);
    CaptionEdit->SetText(name);
    const auto dot = name.rfind(u'.');
    CaptionEdit->SetSelStart(0);
    CaptionEdit->SetSelLength(int(dot == String::npos ? name.size() : dot));
  }
}

void TTolvexFilesystem::ApplyEdit() {
  TTolvexItem* item = EditItem;
  auto* data = DataOf(item);
  if (!data || !CaptionEdit || item->TextItems.Count() == 0) {
    HideEdit();
    return;
  }
  TTolvexItemText* text = item->TextItems[0];
  const String newText = CaptionEdit->Text();
  bool allow = true;
  if (OnItemEdit) OnItemEdit(this, item, text, text->Text, newText, allow);
  if (allow && !RowShowsItsFile(item)) {
    RefuseChangedEntries(u"rename", {data->FileName});
    allow = false;
  }
  TItemIDList last;
  std::unique_ptr<TShellFolder> parent = allow && data->PIDL ? SHBindToParent(*data->PIDL, &last) : nullptr;
  if (parent) {
    TItemIDList newLast;
    if (parent->SetNameOf(last, newText, SHGDN_INFOLDER | SHGDN_FORPARSING, &newLast) >= 0) {
      // The row's own parent: a row of a list of dropped items need not lie in any listed folder.
      data->PIDL = ILCombine(&parent->Absolute(), &newLast);
      data->FileName = PIDLToPath(data->PIDL.get());
      RecordIdentity(data);
      if (data->IsFolder)
        text->Text = newText;
      else
        text->Text = ShownName(newText);
      text->ClearGraphic();
      AddLayerText(item, text);
      // The shell's rename notice names the old item, which no row holds now: a new type is shown here.
      if (TypeNameOf(data->PIDL.get()) != data->Description) UpdateItem(item, data->PIDL.get());
    }
  }
  HideEdit();
}

void TTolvexFilesystem::DeleteSelected() {
  if (!AllowDelete) return;
  SHFILEOPSTRUCT op;
  op.hwnd = WindowHandle;
  op.wFunc = FO_DELETE;
  op.fFlags = FOF_ALLOWUNDO | FOF_NO_CONNECTED_ELEMENTS | FOF_WANTNUKEWARNING;
  // Only the entries the rows show: a name that now holds another entry, or none, is left alone and
  // its row stays; the user is told which.
  std::vector<String> refused;
  std::set<TTolvexItem*> handed;
  for (auto* row : Items) {
    auto* data = DataOf(row);
    if (!row->Selected() || !data || !(data->SHAttributes & SFGAO_CANDELETE) || data->FileName.empty()) continue;
    if (row->AnimState == listview::asDeleting || row->AnimState == listview::asDeleted) continue;
    if (RowShowsItsFile(row)) {
      // (Two rows of one entry hand it over once.)
      if (std::find(op.pFrom.begin(), op.pFrom.end(), data->FileName) == op.pFrom.end())
        op.pFrom.push_back(data->FileName);
      handed.insert(row);
    } else {
      refused.push_back(data->FileName);
    }
  }
  if (!refused.empty()) RefuseChangedEntries(u"delete", refused);
  if (!op.pFrom.empty()) SHFileOperation(op);
  const bool animate = AnimationOptions().DeleteAnimation;
  Display->BeginUpdate();
  // A row goes only when this operation took its entry away (trashed or deleted); one whose entry
  // stayed keeps its row, and the operation said why.
  for (int i = Items.Count() - 1; i >= 0; --i) {
    TTolvexItem* row = Items[i];
    auto* data = DataOf(row);
    if (!handed.count(row) || !data || RowShowsItsFile(row)) continue;
    LowerCount(row);
    if (animate) {
      row->SetupDeleteAnimation();
    } else {
      if (OnItemDelete) OnItemDelete(this, row);
      FreeItemAt(i);
    }
  }
  Display->EndUpdate();
  SetSelected(nullptr);
  if (!animate) ReIndexItems();
  UpdateDisplay(true);
}

// ---------------------------------------------------------------------------------------------
// Window subclassing

void TTolvexFilesystem::SetWindowHandle(ui::HWND Handle) {
  if (NewWndProc) return;  // subclassed already
  WindowHandle = Handle;
  if (!ui::IsWindow(Handle)) return;
  NewWndProc = std::make_shared<const ui::TWndProc>(
      [this](ui::HWND wnd, uint32_t msg, ui::WPARAM wParam, ui::LPARAM lParam) { return WndProc(wnd, msg, wParam, lParam); });
  OrgWndProc = ui::SetWindowProc(Handle, NewWndProc);
}

ui::LRESULT TTolvexFilesystem::WndProc(ui::HWND wnd, uint32_t msg, ui::WPARAM wParam, ui::LPARAM lParam) {
  if ((msg == ui::WM_DRAWITEM || msg == ui::WM_MEASUREITEM || msg == ui::WM_INITMENUPOPUP || msg == ui::WM_MENUCHAR) &&
      FaContextMenu2) {
    if (FaContextMenu2->HandleMenuMsg(msg, wParam, lParam) == com::S_OK) return 0;
  }
  return OrgWndProc ? ui::CallWindowProc(OrgWndProc, wnd, msg, wParam, lParam) : 0;
}

// ---------------------------------------------------------------------------------------------
// Drag and drop

void TTolvexFilesystem::NeedDragFileList(fmx::TFmxObject*, listview::TFileList& FileList) {
  std::vector<String> refused;
  for (auto* row : Items) {
    auto* data = DataOf(row);
    if (!row->Selected() || !data || data->FileName.empty()) continue;
    if (RowShowsItsFile(row))
      FileList.push_back(data->FileName);
    else
      refused.push_back(data->FileName);
  }
  if (!refused.empty()) RefuseChangedEntries(u"drag", refused);
}

namespace {
TTolvexFileData* DraggedData(const fmx::TDragObject& Data) {
  auto* const* row = std::any_cast<TTolvexItem*>(&Data.Data);
  return row && *row ? dynamic_cast<TTolvexFileData*>((*row)->Data) : nullptr;
}
bool IsDropFolder(TTolvexFileData* d) { return d && (d->IsFolder || d->IsDrive) && winshell::DirectoryExists(d->FileName); }
// The drag carries a folder that is `destination` or holds it.
bool CopiesIntoItself(const fmx::TDragObject& Data, const String& destination) {
  for (const auto& f : Data.Files)
    if (winshell::DirectoryExists(f) && winshell::IsSameOrInside(f, destination)) return true;
  if (TTolvexFileData* d = DraggedData(Data))
    if (winshell::DirectoryExists(d->FileName) && winshell::IsSameOrInside(d->FileName, destination)) return true;
  return false;
}
}  // namespace

void TTolvexFilesystem::FilesystemDragOver(fmx::TFmxObject* Sender, const fmx::TDragObject& Data, fmx::TPointF Point,
                                           fmx::TDragOperation& Operation) {
  DisplayMouseMove(Sender, {}, Point.X, Point.Y);
  Operation = fmx::TDragOperation::None;
  if (FFolderGone || FFolderLost) return;  // a folder of that name is not the one the view showed
  if (IsDropFolder(DataOf(HotItem))) {
    // A folder dropped onto itself or into a folder inside it is refused.
    if (CopiesIntoItself(Data, DataOf(HotItem)->FileName)) return;
    Operation = fmx::TDragOperation::Copy;
  } else if (!CurrentPIDL) {
    Operation = fmx::TDragOperation::Link;
  } else if (winshell::DirectoryExists(CurrentFolder) && !CopiesIntoItself(Data, CurrentFolder)) {
    const bool isRow = std::any_cast<TTolvexItem*>(&Data.Data) != nullptr;
    if (TTolvexFileData* d = DraggedData(Data)) {
      const String current = WithoutDelimiter(CurrentFolder);
      if ((d->IsFolder || d->IsDrive) && !rtl::SameText(WithoutDelimiter(d->FileName), current))
        Operation = fmx::TDragOperation::Copy;
      if (!rtl::SameText(WithoutDelimiter(rtl::ExtractFilePath(WithoutDelimiter(d->FileName))), current))
        Operation = fmx::TDragOperation::Copy;
    } else {
      (void)isRow;
      Operation = fmx::TDragOperation::Copy;
    }
  }
}

void TTolvexFilesystem::FilesystemDragDrop(fmx::TFmxObject*, const fmx::TDragObject& Data, fmx::TPointF) {
  TTolvexFileData* hot = DataOf(HotItem);
  if (FFolderGone || FFolderLost) return;
  if (!CurrentPIDL) {
    // A plain list of items: a drop only adds rows, onto a folder row too.
    if (TTolvexFileData* d = DraggedData(Data)) {
      // The dragged row travels with the rows selected beside it in its view.
      TTolvexItem* dragged = std::any_cast<TTolvexItem*>(Data.Data);
      listview::TTolvex* from = dragged->ListView();
      if (from && dragged->Selected() && from->SelCount() > 1) {
        std::vector<PItemIDList> lists;
        for (auto* row : from->Items)
          if (auto* data = row->Selected() ? dynamic_cast<TTolvexFileData*>(row->Data) : nullptr; data && data->PIDL)
            lists.push_back(ILClone(data->PIDL.get()));
        for (auto& list : lists) AddItem(list.get());
      } else if (d->PIDL) {
        AddItem(d->PIDL.get());
      }
    } else {
      for (auto& f : Data.Files) AddItem(f);
    }
    return;
  }
  String destination;
  if (hot && (hot->IsFolder || hot->IsDrive)) {
    // A folder row whose name no longer leads to its folder: the drop is refused, and said so.
    if (!RowShowsItsFile(HotItem) || !winshell::DirectoryExists(hot->FileName)) {
      RefuseChangedEntries(u"copy into", {hot->FileName});
      return;
    }
    destination = hot->FileName;
  } else if (winshell::DirectoryExists(CurrentFolder)) {
    // A folder at the listed place that the view has not shown yet takes nothing.
    if (!ListedFolderShown()) {
      RefuseChangedEntries(u"copy into", {CurrentFolder});
      return;
    }
    destination = CurrentFolder;
  } else {
    return;
  }
  if (CopiesIntoItself(Data, destination)) return;
  try {
    ShellCopyItems(Data.Files, destination);
  } catch (const rtl::Exception&) {
    // The shell has shown the user why the copy failed and left nothing of it behind; the drop is
    // over and the program goes on.
  }
}

bool ShellCopyItems(const std::vector<String>& Files, const String& Destination) {
  auto op = std::make_unique<TFileOperation>();
  // The file operation shows its own failures to the user; those of the steps before it are shown here.
  auto fail = [](HRESULT hr) {
    throw rtl::Exception(u"Copy failed (" + rtl::IntToStr(int64_t(uint32_t(hr))) + u")");
  };
  auto check = [&](HRESULT hr) {
    if (hr < 0) {
      winshell::ShellMessage(0, u"Cannot copy to \"" + rtl::ExtractFileName(WithoutDelimiter(Destination)) +
                                    u"\": " + winshell::ShellErrorText(hr));
      fail(hr);
    }
  };
  check(op->SetOperationFlags(FOFX_NOMINIMIZEBOX));
  PItemIDList dest = PathToPIDL(Destination);
  if (!dest) check(com::E_INVALIDARG);
  std::vector<TItemIDList> items;
  for (auto& f : Files)
    if (PItemIDList l = PathToPIDL(f)) items.push_back(*l);
  check(op->CopyItems(items, *dest));
  if (const HRESULT hr = op->PerformOperations(); hr < 0) fail(hr);
  return true;
}

}  // namespace shell
