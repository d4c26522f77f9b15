/*
 * Builds a form with two file views: a browser on the left and, on the right, a list that gains a
 * row for items sent over from it. Pressing "List" fills the left view and starts the timer, and
 * from then on each tick works through both views' queues, redraws them and refreshes the
 * selected-name label. A selection on the right is remembered by the row's GUID, which later ticks
 * look up again. Check boxes are added to the right rows as their column containers arrive, and
 * the key handler and the checkmark report both find them by their position there.
 */
#include "demos/TutorialTolvexFilesystemDragDrop/Unit1.hpp"

#include <algorithm>
#include <cmath>

#include "demos/common/Place.hpp"
#include "demos/common/ShellDemo.hpp"
#include "platform/winshell/ShlObj.hpp"

namespace demos {

using namespace listview;
using shell::TTolvexFilesystem;

namespace {

// Gives both views the same look and drag settings; only the description's font size differs, 16
// on the left and 14 on the right.
void StoreViewSettings(TTolvexFilesystem* v, float descriptionSize) {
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
  v->SortCriteria = shell::sscName;
  v->SortCriteriaOrder = shell::sscoAscending;
  auto& P = v->ItemFileProperties();
  for (auto* t : {&P.FileName, &P.Size, &P.DateTime, &P.Description}) t->Font.Family = u"Tahoma";
  P.FileName.Font.Size = 18;
  P.FileName.Y = 3;
  P.FileName.Align = taSpanToRight;
  P.Size.Y = 56;
  P.DateTime.Y = 74;
  P.Description.Font.Size = descriptionSize;
  P.Description.Y = 32;
  P.Icon.Width = P.Icon.Height = 120;
  P.Icon.Animation = aZoom;
  P.Icon.X = P.Icon.Y = 0;
}

}  // namespace

TForm1::TForm1(fmx::TFmxObject* AOwner) : fmx::TForm(AOwner, 1263, 915) { CreateComponents(); }

// The size is set before CreateComponents because the coordinates there are laid out for a client
// area of 1263 by 915, the size the other constructor passes to the base class.
TForm1::TForm1(fmx::TFmxObject* AOwner, std::unique_ptr<ui::IBackend> backend) : fmx::TForm(AOwner, std::move(backend)) {
  SetClientSize(1263, 915);
  CreateComponents();
}

TForm1::~TForm1() {
  // Stops the ticks first, since Timer1Timer uses both views without a null check.
  Timer1->SetEnabled(false);
  ShellDialogs.reset();
  // The views go before the window they subclassed.
  delete TolvexFilesystem1;
  delete TolvexFilesystem2;
  TolvexFilesystem1 = TolvexFilesystem2 = nullptr;
  ui::DeallocateHWnd(Handle);
}

void TForm1::CreateComponents() {
  PopupMenus = std::make_unique<shell::TFormPopupMenus>(*this);
  SetCaption(u"Tutorial Tolvex Filesystem Drag & Drop");
  Handle = ui::AllocateHWnd([](ui::HWND, uint32_t, ui::WPARAM, ui::LPARAM) -> ui::LRESULT { return 0; });
  // The checked file names each end in CR LF: nothing is added after a message.
  ShowMessage = ConsoleMessage(LastMessage, "");
  // ConsoleQuestion takes ShowMessage, and the dialogs below take both functions, so these three
  // assignments must keep their order.
  AskQuestion = ConsoleQuestion(ShowMessage, u"\r\n");
  ShellDialogs = std::make_unique<TFormShellDialogs>(ShowMessage, AskQuestion, u"\r\n");
  StyleBook1 = new fmx::TStyleBook(this);
  StyleBook = StyleBook1;
  Timer1 = new fmx::TTimer(this);
  // The timer stays off until Button2Click enables it.
  Timer1->SetEnabled(false);
  Timer1->SetInterval(15);
  Timer1->OnTimer = [this](fmx::TFmxObject* s) { Timer1Timer(s); };

  GroupBox4 = Place<fmx::TGroupBox>(this, this, 8, 8, 617, 825, fmx::akLeft | fmx::akTop | fmx::akBottom);
  GroupBox4->SetText(u" Source (browser): ");
  // Unlike the other controls, both views are placed with a null first argument instead of the
  // form, and the destructor deletes them itself.
  TolvexFilesystem1 = Place<TTolvexFilesystem>(nullptr, GroupBox4, 8, 16, 601, 801, AllSides);
  StoreViewSettings(TolvexFilesystem1, 16);

  GroupBox5 = Place<fmx::TGroupBox>(this, this, 632, 8, 624, 825, AllSides);
  GroupBox5->SetText(u" Destination list: ");
  TolvexFilesystem2 = Place<TTolvexFilesystem>(nullptr, GroupBox5, 8, 16, 609, 801, AllSides);
  StoreViewSettings(TolvexFilesystem2, 14);
  // Despite their names, the TolvexFilesystem1 handlers for selection and child objects are
  // attached to the right view here. The left view gets neither, so selecting a row there leaves
  // Label1 alone.
  TolvexFilesystem2->OnItemSelect = [this](fmx::TFmxObject* s, TTolvexItem* i, bool sel) {
    TolvexFilesystem1ItemSelect(s, i, sel);
  };
  TolvexFilesystem2->OnItemAddChildObjectsEvent = [this](fmx::TFmxObject* s, TTolvexItem* i, fmx::TFmxObject* c,
                                                          const TTolvexContainerRectangles& cols) {
    TolvexFilesystem1ItemAddChildObjectsEvent(s, i, c, cols);
  };
  // The check box handler needs at least two column containers and adds no box when it gets fewer.
  TolvexFilesystem2->ItemFileProperties().CreateColumnContainers = true;
  TolvexFilesystem2->OnKeyDown = [this](fmx::TFmxObject* s, uint16_t& k, char16_t& c, fmx::TShiftState sh) {
    TolvexFilesystem2KeyDown(s, k, c, sh);
  };

  Button2 = Place<fmx::TButton>(this, this, 8, 840, 80, 62, BottomLeft);
  Button2->SetText(u"List");
  Button2->OnClick = [this](fmx::TFmxObject* s) { Button2Click(s); };
  Label2 = Place<fmx::TLabel>(this, this, 96, 840, 473, 65, BottomLeft);
  Label2->SetText(
      u"Drag and drop files or folders from left browser to the right list. The same is done as when clicking the "
      u"'Add selected' button. If the TTolvexFileSystem object's 'CurrentPIDL' is nil (no location open) the object "
      u"acts like a file or folder list. With fully individual files and/or folders. This works with TTolvexPictures "
      u"and TTolvexAudios as well.");
  // The note wraps inside its own place, left of "Add selected" and the selected file's name.
  Label2->WordWrap = true;
  Label2->VertTextAlign = fmx::TTextAlign::Leading;
  Label2->Font.Size = 10;
  Button4 = Place<fmx::TButton>(this, this, 576, 840, 105, 22, BottomLeft);
  Button4->SetText(u"Add selected ->");
  Button4->OnClick = [this](fmx::TFmxObject* s) { Button4Click(s); };
  GroupBox3 = Place<fmx::TGroupBox>(this, this, 688, 843, 473, 68, BottomStretched);
  GroupBox3->SetText(u" Selected file name: ");
  Label1 = Place<fmx::TLabel>(this, GroupBox3, 16, 27, 449, 17, TopStretched);
  Label1->SetText(u"No file selected.");
  Button1 = Place<fmx::TButton>(this, this, 1168, 840, 88, 22, BottomRight);
  Button1->SetText(u"Clear all");
  Button1->OnClick = [this](fmx::TFmxObject* s) { Button1Click(s); };
  Button3 = Place<fmx::TButton>(this, this, 1168, 872, 87, 33, BottomRight);
  Button3->SetText(u"Checkmarked?");
  Button3->OnClick = [this](fmx::TFmxObject* s) { Button3Click(s); };
  // The two views share the width the window gives them (the right one keeps its 7 pixels more). The
  // share comes from the window's width alone, so a size gives the same layout whatever came before.
  OnResize = [this](fmx::TFmxObject*) {
    // At a client width of 1263, right is 1256 and left is floor((1256 - 8 - 14) / 2) = 617. The
    // right box then starts at 8 + 617 + 7 = 632 and is 1256 - 632 = 624 wide, the same as the
    // placed sizes. An odd pixel goes to the right box, and the max calls keep both widths from
    // going negative in a very narrow window.
    const float gap = 7, right = float(ClientWidth()) - gap;
    const float left = std::max(0.0f, std::floor((right - GroupBox4->X() - 2 * gap) / 2));
    GroupBox4->SetWidth(left);
    GroupBox5->SetBounds(GroupBox4->X() + left + gap, GroupBox5->Y(), std::max(0.0f, right - (GroupBox4->X() + left + gap)),
                         GroupBox5->Height());
  };
  // Called directly as the last step, because it needs both views and Handle to exist.
  FormCreate(this);
}

void TForm1::FormCreate(fmx::TFmxObject*) {
  for (TTolvexFilesystem* v : {TolvexFilesystem1, TolvexFilesystem2}) {
    v->SetWindowHandle(Handle);
    v->SetParentForm(this);
    v->RecalcSize();
  }
}

void TForm1::Button2Click(fmx::TFmxObject*) {
  if (StartFolder.empty())
    TolvexFilesystem1->ListFolder(int(winshell::CSIDL_DRIVES));
  else
    TolvexFilesystem1->ListFolder(StartFolder);
  Timer1->SetEnabled(true);
}

// Passes the PIDL of each selected left row to the right view. The row's data keeps ownership of
// the PIDL, and rows without file data are skipped.
void TForm1::Button4Click(fmx::TFmxObject*) {
  for (auto* row : TolvexFilesystem1->Items) {
    if (!row->Selected()) continue;
    if (auto* data = dynamic_cast<shell::TTolvexFileData*>(row->Data)) TolvexFilesystem2->AddItem(data->PIDL.get());
  }
}

void TForm1::Button1Click(fmx::TFmxObject*) { TolvexFilesystem2->Clear(true); }

// Relies on the box being the first child of the second column container. A null row, too few
// containers, an empty container or a first child of another type all give null, so callers need
// only test the result.
fmx::TCheckBox* TForm1::RowCheckBox(TTolvexItem* Row) {
  if (!Row || Row->Containers.size() < 2 || Row->Containers[1]->Children().empty()) return nullptr;
  return dynamic_cast<fmx::TCheckBox*>(Row->Containers[1]->Children()[0]);
}

// Follows the order of the list: with a.txt and b.txt checked the result is "a.txt", CR LF,
// "b.txt", CR LF. With nothing checked it is empty.
String TForm1::CheckmarkedText() const {
  String text;
  for (auto* row : TolvexFilesystem2->Items) {
    auto* box = RowCheckBox(row);
    auto* data = dynamic_cast<shell::TTolvexFileData*>(row->Data);
    if (box && box->IsChecked() && data) text += data->FileName + u"\r\n";
  }
  return text;
}

void TForm1::TolvexFilesystem2KeyDown(fmx::TFmxObject*, uint16_t& Key, char16_t&, fmx::TShiftState Shift) {
  // Space ticks or clears the check box of the row the keyboard is on (the one the arrow keys move).
  if (Key != fmx::vk::Space || (Shift & (fmx::ssCtrl | fmx::ssAlt)) || TolvexFilesystem2->IsEditing()) return;
  TTolvexItem* row = TolvexFilesystem2->Selected();
  // RowCheckBox accepts a null row, so the test of box below also protects the use of row after
  // it.
  fmx::TCheckBox* box = RowCheckBox(row);
  if (!box) return;
  // A zero key tells FMX that the key press has been handled.
  Key = 0;
  row->MakeVisible();  // the box that changes is in sight, also after the view was scrolled away
  box->Click();
}

void TForm1::Button3Click(fmx::TFmxObject*) { ShowMessage(CheckmarkedText()); }

// The selected flag is ignored, so any event carrying a row with file data names that row. An
// event without one leaves the label and the remembered row as they were.
void TForm1::TolvexFilesystem1ItemSelect(fmx::TFmxObject*, TTolvexItem* Item, bool) {
  auto* data = Item ? dynamic_cast<shell::TTolvexFileData*>(Item->Data) : nullptr;
  if (!data) return;
  Label1->SetText(data->FileName);
  // Keeps the GUID, not a pointer, because the row may be gone by the time FollowLabelRow looks
  // for it.
  LabelRowGUID = Item->GUID;
  LabelFollowsRow = true;
}

void TForm1::FollowLabelRow() {
  if (!LabelFollowsRow) return;
  for (auto* row : TolvexFilesystem2->Items) {
    if (row->GUID != LabelRowGUID) continue;
    auto* data = dynamic_cast<shell::TTolvexFileData*>(row->Data);
    // Leaving the loop here has the same outcome as finding no match: the label is reset below. A
    // row still playing its delete animation therefore already counts as gone.
    if (!data || row->AnimState == asDeleting || row->AnimState == asDeleted) break;
    // This runs on every timer tick, so the text is set only when the name differs.
    if (Label1->Text() != data->FileName) Label1->SetText(data->FileName);
    return;
  }
  Label1->SetText(u"No file selected.");
  // Ends the search on later ticks until another row is selected.
  LabelFollowsRow = false;
}

void TForm1::TolvexFilesystem1ItemAddChildObjectsEvent(fmx::TFmxObject*, TTolvexItem* Item, fmx::TFmxObject*,
                                                       const TTolvexContainerRectangles& ContainerColumns) {
  if (ContainerColumns.size() < 2) return;
  // The column container is both owner and parent of the box. RowCheckBox expects the box as the
  // container's first child, so nothing may be inserted ahead of it.
  auto* box = new fmx::TCheckBox(ContainerColumns[1]);
  box->SetParent(ContainerColumns[1]);
  box->SetBounds(128, 100, 160, 19);
  box->SetText(u"A checkbox option");
  box->Name = u"My ID";
  box->OnMouseMove = [this](fmx::TFmxObject* s, fmx::TShiftState sh, float x, float y) { CheckBoxMouseMove(s, sh, x, y); };
  box->OnMouseLeave = [this](fmx::TFmxObject* s) { CheckBoxMouseLeave(s); };
  auto& F = TolvexFilesystem1->ItemFileProperties().FileName;
  // The row's containers get an animation built from the file name text's settings; reset hands it
  // to the row and drops any earlier one.
  Item->ContainerAnimation.reset(CreateItemAnimation(F.Animation, F.AnimationX, F.AnimationY, F.AnimationDuration));
}

void TForm1::CheckBoxMouseMove(fmx::TFmxObject* Sender, fmx::TShiftState, float, float) {
  // The row is found through the sender's parent container, so one handler serves the boxes of all
  // rows.
  auto* container = Sender ? dynamic_cast<TTolvexContainerRectangle*>(Sender->Parent()) : nullptr;
  if (container && container->Item) TolvexFilesystem2->AddLayerHotTrack(container->Item);
}

void TForm1::CheckBoxMouseLeave(fmx::TFmxObject*) {
  // The list view hears nothing of a pointer that leaves it from the check box: the row's hot look
  // goes here. Back on the row, the list view's own pointer move makes it hot again at once.
  TolvexFilesystem2->ClearHotTrack();
}

void TForm1::Timer1Timer(fmx::TFmxObject*) {
  // Queued work is parsed before the views are updated, and the label comes last so that it reads
  // the row states this tick has left behind.
  TolvexFilesystem1->ParseInQueue();
  TolvexFilesystem2->ParseInQueue();
  TolvexFilesystem1->UpdateDisplay(false);
  TolvexFilesystem2->UpdateDisplay(false);
  FollowLabelRow();
}

}  // namespace demos
