/*
 * Builds a form that lists the user's pictures folder as thumbnails and names the selected file in
 * a label. Both constructors end in CreateComponents, which makes the controls, connects their
 * events and lastly calls FormCreate to attach the view to its window and theme it. Listing a
 * folder also starts a 15 ms timer, and its ticks feed queued items into the view and refresh it.
 * The theme box and the check box change settings on that same view, so the handlers need
 * TolvexPictures1 to exist.
 */
#include "demos/TutorialTolvexPictures/Unit1.hpp"

#include "demos/common/Place.hpp"
#include "demos/common/ShellDemo.hpp"
#include "platform/winshell/ShlObj.hpp"

namespace demos {

using namespace listview;
using pictures::TTolvexPictures;

TForm1::TForm1(fmx::TFmxObject* AOwner) : fmx::TForm(AOwner, 1270, 915) { CreateComponents(); }

TForm1::TForm1(fmx::TFmxObject* AOwner, std::unique_ptr<ui::IBackend> backend) : fmx::TForm(AOwner, std::move(backend)) {
  // The coordinates in CreateComponents are written for a 1270 by 915 client area, so this size is
  // set before the controls are placed.
  SetClientSize(1270, 915);
  CreateComponents();
}

TForm1::~TForm1() {
  ShellDialogs.reset();
  // A tick calls into the view, so the timer stops before the view is deleted.
  Timer1->SetEnabled(false);
  // The view goes before the window it subclassed.
  delete TolvexPictures1;
  TolvexPictures1 = nullptr;
  ui::DeallocateHWnd(Handle);
}

void TForm1::CreateComponents() {
  PopupMenus = std::make_unique<shell::TFormPopupMenus>(*this);
  SetCaption(u"Tutorial Tolvex Pictures");
  // The window procedure answers 0 to every message; FormCreate hands this window to the view.
  Handle = ui::AllocateHWnd([](ui::HWND, uint32_t, ui::WPARAM, ui::LPARAM) -> ui::LRESULT { return 0; });
  // Order matters for these three: AskQuestion is built from ShowMessage, and ShellDialogs takes
  // both.
  ShowMessage = ConsoleMessage(LastMessage);
  AskQuestion = ConsoleQuestion(ShowMessage);
  ShellDialogs = std::make_unique<TFormShellDialogs>(ShowMessage, AskQuestion);
  StyleBook1 = new fmx::TStyleBook(this);
  StyleBook = StyleBook1;
  Timer1 = new fmx::TTimer(this);
  Timer1->SetEnabled(false);
  Timer1->SetInterval(15);
  Timer1->OnTimer = [this](fmx::TFmxObject* s) { Timer1Timer(s); };

  // The owner is null, unlike that of the other controls, so the destructor deletes the view
  // itself.
  TolvexPictures1 = Place<TTolvexPictures>(nullptr, this, 8, 8, 1256, 825, AllSides);
  auto* v = TolvexPictures1;
  v->OnItemSelect = [this](fmx::TFmxObject* s, TTolvexItem* i, bool sel) { TolvexFilesystem1ItemSelect(s, i, sel); };
  v->OnFileSelect = [this](shell::TTolvexFilesystem* s, const shell::TItemIDList* i, const String& f) {
    TolvexAudios1FileSelect(s, i, f);
  };
  v->SetBackgroundColor(0xFF000000);
  TTolvexItemSelectionOptions& sel = v->ItemSelectionOptions();
  sel.FrameColor = 0xDD6666FF;
  sel.TopColor = 0xCC6666FF;
  sel.BottomColor = 0xDD1111AA;
  sel.Alpha = 0.627451f;
  TTolvexItemHotTrackOptions& hot = v->ItemHotTrackOptions();
  hot.FrameColor = 0xDD5555FF;
  hot.TopColor = 0xAA4444FF;
  hot.Alpha = 0.250980f;
  v->DragAndDropOptions().AllowDrag = true;
  v->DragAndDropOptions().AllowDrop = true;
  v->ItemSpacingX = v->ItemSpacingY = 10;
  v->SortCriteria = shell::sscName;
  v->SortCriteriaOrder = shell::sscoAscending;
  auto& P = v->ItemPictureProperties();
  P.SetItemHeight(260);
  // The braced list needs one element type, hence the cast of EXIF to its base.
  for (auto* t : {&P.FileName, &P.Size, &P.DateTime, &P.Description, &P.Dimensions,
                  static_cast<shell::TTolvexFileItemTextProperties*>(&P.EXIF)})
    t->Font.Family = u"Tahoma";
  P.Icon.Width = P.Icon.Height = 256;
  P.Icon.Animation = aZoom;
  // Holds only during set-up: FormCreate switches it on after applying the theme.
  v->AutoAdjustItemHeightToPicture = false;

  Button2 = Place<fmx::TButton>(this, this, 8, 840, 80, 62, BottomLeft);
  Button2->SetText(u"List");
  Button2->OnClick = [this](fmx::TFmxObject* s) { Button2Click(s); };
  GroupBox1 = Place<fmx::TGroupBox>(this, this, 96, 840, 225, 65, BottomLeft);
  GroupBox1->SetText(u" Theme: ");
  ComboBox1 = Place<fmx::TComboBox>(this, GroupBox1, 16, 24, 193, 22);
  ComboBox1->Items.Add(u"Large thumbnails with details");
  ComboBox1->Items.Add(u"Classic icon and thumbnails");
  // Chosen before OnChange is connected, so no reload runs during construction; FormCreate applies
  // the theme that belongs to index 0. The order of the items must match the cases in
  // ComboBox1Change.
  ComboBox1->SetItemIndex(0);
  ComboBox1->OnChange = [this](fmx::TFmxObject* s) { ComboBox1Change(s); };
  GroupBox3 = Place<fmx::TGroupBox>(this, this, 328, 840, 779, 65, BottomStretched);
  GroupBox3->SetText(u" Selected file name: ");
  Label1 = Place<fmx::TLabel>(this, GroupBox3, 16, 27, 755, 17, TopStretched);
  Label1->SetText(u"No file selected.");
  Button1 = Place<fmx::TButton>(this, this, 1113, 840, 150, 33, BottomRight);
  Button1->SetText(u"Clear all");
  Button1->OnClick = [this](fmx::TFmxObject* s) { Button1Click(s); };
  CheckBox1 = Place<fmx::TCheckBox>(this, this, 1113, 880, 151, 19, BottomRight);
  // Also set before its handler is connected, and it must agree with the MultiColumnCompact value
  // in FormCreate.
  CheckBox1->SetIsChecked(true);
  CheckBox1->SetText(u"MultiColumnCompact");
  CheckBox1->OnChange = [this](fmx::TFmxObject* s) { CheckBox1Change(s); };
  FormCreate(this);
}

void TForm1::FormCreate(fmx::TFmxObject*) {
  auto* v = TolvexPictures1;
  v->SetWindowHandle(Handle);
  v->SetParentForm(this);
  v->SetDefaultBlackColorThemeFileNameAbove();
  v->RecalcSize();
  v->AutoAdjustItemHeightToPicture = true;
  v->MultiColumnCompact = true;
  v->ItemSpacingX = v->ItemSpacingY = 10;
}

void TForm1::Button2Click(fmx::TFmxObject*) {
  TolvexPictures1->ShowFolders = true;
  TolvexPictures1->ListFolder(int(winshell::CSIDL_MYPICTURES));
  Timer1->SetEnabled(true);
}

void TForm1::Button1Click(fmx::TFmxObject*) { TolvexPictures1->Clear(true); }

void TForm1::CheckBox1Change(fmx::TFmxObject*) {
  // Stored before the switch, so the positions kept are those of the old layout.
  TolvexPictures1->StoreCurrentPositionOfItems(true);
  TolvexPictures1->MultiColumnCompact = CheckBox1->IsChecked();
  TolvexPictures1->SetItemRepositionNeeded();
}

void TForm1::ComboBox1Change(fmx::TFmxObject*) {
  auto* v = TolvexPictures1;
  switch (ComboBox1->ItemIndex()) {
    case 0:
      v->SetDefaultBlackColorThemeFileNameAbove();
      v->AutoAdjustItemHeightToPicture = true;
      break;
    case 1:
      v->SetDefaultWhiteColorIconViewTheme(160);
      v->AutoAdjustItemHeightToPicture = false;
      break;
    default:
      // Any other index, such as -1 for no choice, leaves the list and its loaders alone.
      return;
  }
  // Both loaders are told to stop before the reload replaces the items they work for.
  v->StopIconLoaderThreads();
  v->StopPictureLoaderThreads();
  v->ReloadList();
  // The folder is listed anew without a selection: no file is named any more.
  Label1->SetText(u"No file selected.");
}

void TForm1::TolvexFilesystem1ItemSelect(fmx::TFmxObject*, TTolvexItem* Item, bool) {
  // A null Item, or Data that is not file data, leaves the label as it was.
  if (auto* data = Item ? dynamic_cast<shell::TTolvexFileData*>(Item->Data) : nullptr) Label1->SetText(data->FileName);
}

void TForm1::TolvexAudios1FileSelect(shell::TTolvexFilesystem*, const shell::TItemIDList*, const String& FileName) {
  ShowMessage(FileName);
}

void TForm1::Timer1Timer(fmx::TFmxObject*) {
  // Queued items are taken in first, so the refresh below already covers them.
  TolvexPictures1->ParseInQueue();
  TolvexPictures1->UpdateDisplay(false);
}

}  // namespace demos
