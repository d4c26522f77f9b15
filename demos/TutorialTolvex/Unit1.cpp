#include "demos/TutorialTolvex/Unit1.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <vector>

#include "demos/common/Place.hpp"
#include "platform/rtl/DateUtils.hpp"
#include "platform/winshell/ShellDialogs.hpp"
#include "platform/winshell/ShlObj.hpp"
#include "shell/FMX.Windows.ShellItemImageFactory.hpp"
#include "vcl/Resampler.hpp"
#include "vcl/TolvexHelper.hpp"

namespace tutorial_tolvex {

using namespace vcl_tolvex;
using demos::Place;

namespace {

vcl::TFont Tahoma() {
  vcl::TFont f;
  f.Name = u"Tahoma";
  f.Size = 8;  // a height of 11 pixels
  return f;
}

// The animation a group of radio buttons chooses: "X slide", "Y slide", "Zoom in" or "Fade in".
TTolvexItemAnimation* ChosenAnimation(vcl::TRadioButton* XSlide, vcl::TRadioButton* YSlide, vcl::TRadioButton* Zoom,
                                      int SlideX) {
  if (XSlide->Checked() || YSlide->Checked()) {
    auto* a = new TTolvexItemAnimationXY;
    a->X = XSlide->Checked() ? SlideX : 0;
    a->Y = XSlide->Checked() ? 0 : 100;
    a->Duration = 400;
    return a;
  }
  if (Zoom->Checked()) return new TTolvexItemAnimationZoom;
  return new TTolvexItemAnimationFadeIn;
}

// The folder above `Folder`; empty at the root.
String ParentFolder(const String& Folder) {
  String dir = Folder;
  while (dir.size() > 1 && dir.back() == u'/') dir.pop_back();
  if (dir.empty() || dir == u"/") return String();
  return rtl::ExtractFileDir(dir);
}

// A path as the file system knows it. Names that are not valid UTF-8 keep their bytes (as the shell
// views do), so a listed entry is always found again by its path.
std::string OSPath(const String& path) { return winshell::PathToOS(path); }

// The shell's picture of a file, as a bitmap of at most 120 x 120 (empty when there is none).
gr32::TBitmap32* Thumbnail(const String& FileName) {
  auto* picture = new gr32::TBitmap32();
  winshell::HBITMAP handle = nullptr;
  if (shell::GetShellItemImageByPath(FileName, 256, 256, handle) >= 0 && handle) {
    vcl::TBitmap bitmap;
    if (bitmap.TakePixels(handle->Width, handle->Height, std::move(handle->Pixels)))
      ResampleBitmap(bitmap, 120, 120, true, true, *picture);
  }
  winshell::DeleteObject(handle);
  return picture;
}

}  // namespace

TForm1::TForm1(std::unique_ptr<ui::IBackend> backend) : vcl::TForm(nullptr, std::move(backend)) {
  CreateComponents();
  FormCreate(this);
}

TForm1::~TForm1() { FormDestroy(this); }

void TForm1::CreateComponents() {
  Name = u"Form1";
  SetBounds(0, 0, 1267, 821);
  SetCaption(u"Tolvex Tutorial");
  Color = vcl::clBtnFace;
  KeyPreview = true;
  OnKeyDown = [this](vcl::TObject* s, uint16_t& key, vcl::TShiftState shift) { FormKeyDown(s, key, shift); };

  const vcl::TAnchors bottomLeft = vcl::akLeft | vcl::akBottom;
  Button1 = Place<vcl::TButton>(this, this, 8, 743, 75, 70, bottomLeft);
  Button1->Name = u"Button1";
  Button1->Caption = u"Load";
  Button1->Font = Tahoma();
  Button1->OnClick = [this](vcl::TObject* s) { Button1Click(s); };

  Tolvex1 = Place<TTolvex>(this, this, 8, 8, 1251, 729, vcl::akLeft | vcl::akTop | vcl::akRight | vcl::akBottom);
  Tolvex1->Name = u"Tolvex1";
  Tolvex1->BevelOuter = vcl::TBevelCut::bvLowered;
  Tolvex1->Caption = u"Tolvex1";
  Tolvex1->Color = vcl::clBlack;
  Tolvex1->DoubleBuffered = true;
  Tolvex1->OnDblClick = [this](vcl::TObject* s) { Tolvex1DblClick(s); };
  Tolvex1->OnDragOver = [this](vcl::TObject* s, vcl::TObject* src, int x, int y, vcl::TDragState st, bool& accept) {
    Tolvex1DragOver(s, src, x, y, st, accept);
  };
  auto& selection = Tolvex1->ItemSelectionOptions();
  selection.FrameColor = 0xDD6666FF;
  selection.TopColor = 0xCC6666FF;
  selection.BottomColor = 0xDD1111AA;
  auto& hot = Tolvex1->ItemHotTrackOptions();
  hot.FrameColor = 0xDD5555FF;
  hot.TopColor = 0xAA4444FF;
  Tolvex1->ColumnHeader().SetFont(Tahoma());

  struct Group {
    vcl::TGroupBox*& Box;
    const char16_t* Name;
    const char16_t* Caption;
    int Left;
    vcl::TRadioButton** Radios[4];
    int FirstNumber;
  };
  Group groups[] = {
      {GroupBox1, u"GroupBox1", u" Icon animation: ", 89, {&RadioButton1, &RadioButton2, &RadioButton3, &RadioButton4}, 1},
      {GroupBox2, u"GroupBox2", u" Text animation: ", 272, {&RadioButton5, &RadioButton6, &RadioButton7, &RadioButton8}, 5},
  };
  const struct {
    const char16_t* Caption;
    int Left, Top, Width;
  } radios[4] = {{u"X slide", 16, 24, 73}, {u"Y slide", 16, 47, 73}, {u"Zoom in", 95, 24, 74}, {u"Fade in", 95, 47, 74}};
  for (Group& g : groups) {
    g.Box = Place<vcl::TGroupBox>(this, this, g.Left, 743, 177, 70, bottomLeft);
    g.Box->Name = g.Name;
    g.Box->Caption = g.Caption;
    g.Box->Font = Tahoma();
    for (int i = 0; i < 4; ++i) {
      auto* r = Place<vcl::TRadioButton>(this, g.Box, radios[i].Left, radios[i].Top, radios[i].Width, 17);
      r->Name = u"RadioButton" + rtl::IntToStr(g.FirstNumber + i);
      r->Caption = radios[i].Caption;
      r->Font = Tahoma();
      *g.Radios[i] = r;
    }
    // The first choice is checked as stored, before the handlers are bound.
    (*g.Radios[0])->SetChecked(true);
    for (auto** r : g.Radios) (*r)->OnClick = [this](vcl::TObject* s) { RadioButton1Click(s); };
  }

  GroupBox3 = Place<vcl::TGroupBox>(this, this, 455, 743, 804, 70, vcl::akLeft | vcl::akRight | vcl::akBottom);
  GroupBox3->Name = u"GroupBox3";
  GroupBox3->Caption = u" Information: ";
  GroupBox3->Font = Tahoma();
  Memo1 = Place<vcl::TMemo>(this, GroupBox3, 16, 20, 777, 44, vcl::akLeft | vcl::akTop | vcl::akRight | vcl::akBottom);
  Memo1->Name = u"Memo1";
  Memo1->Color = vcl::clBtnFace;
  Memo1->ReadOnly = true;
  Memo1->Font = Tahoma();
  Memo1->SetLines({u"Middle mouse button click on an item to edit it's caption.",
                   u"Press a key on the keyboard to jump to and select an item.",
                   u"Press DEL to remove selected item(s) from the list."});

  Timer1 = new vcl::TTimer(this);
  Timer1->Name = u"Timer1";
  Timer1->SetEnabled(false);
  Timer1->SetInterval(15);
  Timer1->OnTimer = [this](vcl::TObject* s) { Timer1Timer(s); };
}

void TForm1::FormCreate(vcl::TObject*) {
  FComInitialized = shell::ComInitialize() >= 0;
  Tolvex1->DragAndDropOptions().AllowDrag = true;
  Tolvex1->DragAndDropOptions().AllowDrop = true;
  SetDisplayDragImage(this);
}

void TForm1::FormDestroy(vcl::TObject*) {
  if (FComInitialized) shell::ComUninitialize();
  FComInitialized = false;
}

void TForm1::Button1Click(vcl::TObject*) {
  // Pressing "Load" again lists the folder afresh instead of adding its tiles a second time.
  Tolvex1->Clear(false);
  EnumFiles(LoadFolder);
  Timer1->SetEnabled(true);
}

void TForm1::Timer1Timer(vcl::TObject*) {
  LoadPendingFiles();
  Tolvex1->ParseInQueue();
  Tolvex1->UpdateDisplay(false);
}

void TForm1::RadioButton1Click(vcl::TObject*) {
  // The animations chosen now apply to the tiles of the new listing.
  Tolvex1->Clear(false);
  EnumFiles(CurrentFolder);
}

void TForm1::Tolvex1DblClick(vcl::TObject*) {
  TTolvexItem* item = Tolvex1->Selected();
  auto* data = item ? dynamic_cast<TFileData*>(item->Data) : nullptr;
  if (!data || !data->IsFolder) return;
  const String folder = data->FileName;  // the row and its data go with Clear
  Tolvex1->Clear(false);
  EnumFiles(folder);
}

void TForm1::FormKeyDown(vcl::TObject*, uint16_t& Key, vcl::TShiftState) {
  // Every other key, and Backspace while a name is being edited, goes on to the list view.
  if (Key != 8 || Tolvex1->IsEditing()) return;
  const String parent = ParentFolder(CurrentFolder);
  if (parent.empty()) return;
  Tolvex1->Clear(false);
  EnumFiles(parent);
}

void TForm1::Tolvex1DragOver(vcl::TObject*, vcl::TObject*, int X, int Y, vcl::TDragState, bool& Accept) {
  TTolvexItem* item = Tolvex1->ItemAtPos(X, Y);
  auto* data = item ? dynamic_cast<TFileData*>(item->Data) : nullptr;
  Accept = data && data->IsFolder;
}

int64_t TForm1::EnumFiles(const String& DirPath) {
  if (DirPath.empty()) return 0;
  const String path = rtl::IncludeTrailingPathDelimiter(DirPath);
  ++ListingCounter;
  std::vector<String> folders, files;
  int error = 0;
  if (DIR* dir = ::opendir(OSPath(path).c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      const String full = path + winshell::PathFromOS(name);
      struct stat st;
      const bool stated = ::fstatat(::dirfd(dir), entry->d_name, &st, 0) == 0;
      // A folder whose names may be read but whose entries may not be reached (no search
      // permission) cannot be read either: none of its tiles could be made.
      if (!stated && errno == EACCES) error = EACCES;
      (stated && S_ISDIR(st.st_mode) ? folders : files).push_back(full);
    }
    ::closedir(dir);
  } else {
    error = errno;
  }
  CurrentFolder = DirPath;
  if (error) {
    // A folder that cannot be read is not an empty one: the caption says why no tile is shown.
    folders.clear();
    files.clear();
    String folderPath = DirPath;
    while (folderPath.size() > 1 && folderPath.back() == u'/') folderPath.pop_back();
    SetCaption(u"Cannot read \"" + rtl::ExtractFileName(folderPath) + u"\": " +
               winshell::ShellErrorText(winshell::HResultFromErrno(error)));
  } else {
    SetCaption(DirPath);
  }
  std::sort(folders.begin(), folders.end());
  std::sort(files.begin(), files.end());
  // The entries are read from the timer (LoadPendingFiles), a few each time.
  FPending = std::move(folders);
  FPending.insert(FPending.end(), files.begin(), files.end());
  FNextPending = 0;
  FPendingListing = ListingCounter;
  return 0;
}

int TForm1::LoadPendingFiles(int MaxEntries, int BudgetMs) {
  const auto start = std::chrono::steady_clock::now();
  int read = 0;
  while (Loading() && read < MaxEntries) {
    if (read > 0 && std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(BudgetMs)) break;
    // Taken first: LoadFile may start another listing through a host's handler.
    const String file = FPending[FNextPending++];
    LoadFile(file, FPendingListing);
    ++read;
  }
  if (!Loading()) {
    FPending.clear();
    FNextPending = 0;
  }
  return read;
}

void TForm1::LoadFile(const String& FileName, int ListingID) {
  // The entry itself, not a search that other names could match. A link that leads nowhere (its
  // target gone, or links that point at each other) is listed with what the link itself says, as the
  // shell views list it.
  struct stat st;
  const std::string os = OSPath(FileName);
  if (::stat(os.c_str(), &st) != 0 && ::lstat(os.c_str(), &st) != 0) return;
  const bool folder = S_ISDIR(st.st_mode);
  auto* item = new TTolvexItem();

  TTolvexItemText* name = item->AddText(rtl::ExtractFileName(FileName));
  name->Position.Y = 1;
  name->Font.Size = 18;
  name->Font.Style = vcl::fsBold;
  name->Font.Color = vcl::clWhite;
  name->AllowEdit = true;  // the middle click the form's note promises edits the name
  // A folder's own size says nothing about its contents: folders show 0, as listings do.
  TTolvexItemText* size = item->AddText(FormatByteSize(folder ? 0 : int64_t(st.st_size)));
  size->Position.Y = 34;
  size->Font.Size = 10;
  size->Font.Style = vcl::fsBold;
  size->Font.Color = vcl::clLime;
  const rtl::TDateTime modified =
      rtl::UniversalTimeToLocal(rtl::UnixToDateTime(st.st_mtim.tv_sec)) + double(st.st_mtim.tv_nsec / 1000000) / rtl::MSecsPerDay;
  TTolvexItemText* date = item->AddText(rtl::DateTimeToStr(modified));
  date->Position.Y = 55;
  date->Font.Size = 10;
  date->Font.Color = vcl::clYellow;
  for (TTolvexItemText* t : {name, size, date})
    t->SetAnimation(ChosenAnimation(RadioButton5, RadioButton6, RadioButton7, 250));

  TTolvexItemPicture* picture = item->AddPicture(Thumbnail(FileName));
  picture->Position = vcl::TPoint{0, 0};
  picture->PaddingX = 0;
  picture->PaddingY = 0;
  picture->SetAnimation(ChosenAnimation(RadioButton1, RadioButton2, RadioButton3, -75));

  if (ListingID != ListingCounter) {
    delete item;
    return;
  }
  auto* data = new TFileData();
  data->FileName = FileName;
  data->IsFolder = folder;
  item->Data = data;
  item->AutoFreeData = true;  // the tile's data goes with the tile
  Tolvex1->InQueue->Add(item);
}

}  // namespace tutorial_tolvex
