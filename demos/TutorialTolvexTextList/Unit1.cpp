/*
 * Builds a form that fills a two-column list with generated rows whose texts arrive with a chosen
 * animation. Construction places the controls and ends in FormCreate, which seeds the random
 * numbers and adds the columns. Button1Click has Populate queue the rows and then starts a timer;
 * its ticks move them from the queue into the list and refresh it. The radio buttons are read
 * while rows are being made, so a new choice affects only rows queued later.
 */
#include "demos/TutorialTolvexTextList/Unit1.hpp"

#include <chrono>
#include <cmath>

#include "demos/common/Place.hpp"

namespace demos {

using namespace listview;

namespace {

// The controls along the bottom keep their distance to the bottom edge; the list view and the note
// follow the window's size (whatever sizes the window went through before).
constexpr fmx::TAnchors AllSides = fmx::akLeft | fmx::akTop | fmx::akRight | fmx::akBottom;
constexpr fmx::TAnchors BottomLeft = fmx::akLeft | fmx::akBottom;
constexpr fmx::TAnchors BottomStretched = fmx::akLeft | fmx::akRight | fmx::akBottom;

// Makes one choice of a group, 12 high and stacked from 16 down: row 3 starts at 16 + 3 * 12 = 52
// and ends at 64, inside the 68-high box. Buttons that share a GroupName exclude each other, so
// the two boxes need different names.
fmx::TRadioButton* Radio(fmx::TFmxObject* owner, fmx::TGroupBox* box, int row, const char16_t* group,
                         const char16_t* text, bool checked) {
  auto* r = Place<fmx::TRadioButton>(owner, box, 8.0f, float(16 + row * 12), 150.0f, 12.0f);
  r->GroupName = group;
  r->SetText(text);
  r->Font.Size = 10;
  if (checked) r->SetIsChecked(true);
  return r;
}

}  // namespace

TForm1::TForm1(fmx::TFmxObject* AOwner) : fmx::TForm(AOwner, 1263, 915) { CreateComponents(); }

TForm1::TForm1(fmx::TFmxObject* AOwner, std::unique_ptr<ui::IBackend> backend)
    : fmx::TForm(AOwner, std::move(backend)) {
  // Set before the controls are placed, since their coordinates assume this client size.
  SetClientSize(1263, 915);
  CreateComponents();
}

void TForm1::CreateComponents() {
  SetCaption(u"Tutorial Tolvex Text List");
  StyleBook1 = new fmx::TStyleBook(this);
  StyleBook = StyleBook1;

  Button1 = Place<fmx::TButton>(this, this, 8, 843, 80, 62, BottomLeft);
  Button1->SetText(u"Fill items");
  Button1->OnClick = [this](fmx::TFmxObject* s) { Button1Click(s); };

  Timer1 = new fmx::TTimer(this);
  // Off until Button1Click has queued rows.
  Timer1->SetEnabled(false);
  Timer1->SetInterval(15);
  Timer1->OnTimer = [this](fmx::TFmxObject* s) { Timer1Timer(s); };

  GroupBox1 = Place<fmx::TGroupBox>(this, this, 96, 843, 169, 68, BottomLeft);
  GroupBox1->SetText(u" Caption animation: ");
  // One button per group starts checked, so ChosenAnimation finds a choice from the start. The
  // order of the four must match its tests.
  RadioButton1 = Radio(this, GroupBox1, 0, u"CaptionAnimation", u"X slide", true);
  RadioButton2 = Radio(this, GroupBox1, 1, u"CaptionAnimation", u"Y slide", false);
  RadioButton3 = Radio(this, GroupBox1, 2, u"CaptionAnimation", u"Zoom in", false);
  RadioButton4 = Radio(this, GroupBox1, 3, u"CaptionAnimation", u"Fade in", false);

  GroupBox2 = Place<fmx::TGroupBox>(this, this, 272, 843, 185, 68, BottomLeft);
  GroupBox2->SetText(u" Details text animation: ");
  RadioButton5 = Radio(this, GroupBox2, 0, u"DetailsTextAnimation", u"X slide", false);
  RadioButton6 = Radio(this, GroupBox2, 1, u"DetailsTextAnimation", u"Y slide", true);
  RadioButton7 = Radio(this, GroupBox2, 2, u"DetailsTextAnimation", u"Zoom in", false);
  RadioButton8 = Radio(this, GroupBox2, 3, u"DetailsTextAnimation", u"Fade in", false);

  Tolvex1 = Place<TTolvex>(this, this, 8, 8, 1249, 825, AllSides);
  TTolvexItemSelectionOptions& sel = Tolvex1->ItemSelectionOptions();
  sel.FrameColor = 0xDD6666FF;
  sel.TopColor = 0xCC6666FF;
  sel.BottomColor = 0xDD1111AA;
  sel.Alpha = 0.627451f;
  TTolvexItemHotTrackOptions& hot = Tolvex1->ItemHotTrackOptions();
  hot.FrameColor = 0xDD5555FF;
  hot.TopColor = 0xAA4444FF;
  hot.Alpha = 0.250980f;
  Tolvex1->DragAndDropOptions().AllowDrag = true;
  Tolvex1->DragAndDropOptions().AllowDrop = true;

  Memo1 = Place<fmx::TMemo>(this, this, 464, 840, 793, 65, BottomStretched);
  rtl::TStringList lines;
  lines.Add(u"Middle mouse button click on an item to edit it's caption.");
  lines.Add(u"Press a key on the keyboard to jump to and select an item.");
  lines.Add(u"Press DEL to remove selected item(s) from the list.");
  lines.Add(u"Resize the window for the re-arrange animation.");
  Memo1->SetLines(lines);
  // Comes last because it uses Tolvex1.
  FormCreate(this);
}

void TForm1::FormCreate(fmx::TFmxObject*) {
  // Mixes two clocks so that runs differ; an unseeded mt19937 would give the same numbers every
  // time.
  FRandom.seed(unsigned(std::chrono::steady_clock::now().time_since_epoch().count()) ^
               unsigned(std::chrono::system_clock::now().time_since_epoch().count()));
  Tolvex1->SetParentForm(this);
  // Emptied first so that "Data" gets index 0 and "Details" index 1, the values Populate writes
  // into ColumnIndex.
  Tolvex1->ClearColumns();
  auto* data = new TTolvexColumn(Tolvex1);
  data->SetCaption(u"Data");
  // Widths follow the view's scale: at 1.5, 240 becomes 360 and the 140 below becomes 210.
  data->SetWidth(float(Tolvex1->Scale * 240));
  data->Index = Tolvex1->Columns.Add(data);
  auto* details = new TTolvexColumn(Tolvex1);
  details->SetCaption(u"Details");
  details->SetWidth(float(Tolvex1->Scale * 140));
  details->Index = Tolvex1->Columns.Add(details);
  Tolvex1->ColumnHeader().SetVisible(true);
  Tolvex1->RecalcSize();
}

void TForm1::Button1Click(fmx::TFmxObject*) {
  // Nothing is cleared first, so another press queues 76 more rows, numbered from 1 again.
  Populate();
  Timer1->SetEnabled(true);
}

void TForm1::Timer1Timer(fmx::TFmxObject*) {
  // Intake comes before the refresh, so rows taken from the queue are part of this tick's update.
  Tolvex1->ParseInQueue();
  Tolvex1->UpdateDisplay(false);
}

// Makes a new animation on each call, so no two texts share one. The first two choices differ only
// in their offsets, 250 and 0 against 0 and 100. Without a checked button the result is null. The
// parameter type accepts only arrays of exactly four buttons.
TTolvexItemAnimation* TForm1::ChosenAnimation(fmx::TRadioButton* const (&group)[4]) {
  if (group[0]->IsChecked()) return CreateItemAnimation(aXY, 250, 0, 400);
  if (group[1]->IsChecked()) return CreateItemAnimation(aXY, 0, 100, 400);
  if (group[2]->IsChecked()) return CreateItemAnimation(aZoom, 0, 0, 400);
  if (group[3]->IsChecked()) return CreateItemAnimation(aFade, 0, 0, 400);
  return nullptr;
}

void TForm1::Populate() {
  fmx::TRadioButton* const caption[4] = {RadioButton1, RadioButton2, RadioButton3, RadioButton4};
  fmx::TRadioButton* const details[4] = {RadioButton5, RadioButton6, RadioButton7, RadioButton8};
  std::uniform_real_distribution<double> random(0.0, 1.0);
  for (int n = 1; n <= 76; ++n) {
    auto* row = new TTolvexItem;
    row->Height = 44;

    TTolvexItemText* t = row->AddText(u"Item number #" + rtl::IntToStr(n));
    t->Font.Size = 16;
    t->Font.Color = 0xFF000000;
    t->ColumnIndex = 0;
    t->AllowEdit = true;
    t->Position = {0, 0};
    t->SetAnimation(ChosenAnimation(caption));

    // Gives a whole number from 0 to 100000, both ends possible: 0.123456 becomes 12345.6 and then
    // 12346. In the default rounding mode nearbyint takes halves to the even neighbour, so 2.5
    // gives 2; lround then merely converts to long.
    const long number = std::lround(std::nearbyint(random(FRandom) * 100000));
    t = row->AddText(u"Random generated number: " + rtl::IntToStr(int64_t(number)));
    // Puts this text under the caption, which sits at 0 in the same column.
    t->Position.Y = 17;
    t->Font.Size = 14;
    t->Font.Color = 0xFF555555;
    t->ColumnIndex = 0;
    t->AllowEdit = true;
    t->SetAnimation(ChosenAnimation(details));

    // The line breaks are part of the text, so it has four lines even where WordWrap breaks none.
    TTolvexItemTextMultiLine* m = row->AddTextMultiLine(u"First line\r\nSecond line\r\nThird line\r\nFourth line");
    m->Font.Size = 14;
    m->Font.Color = 0xFF555555;
    m->ColumnIndex = 1;
    m->WordWrap = true;
    m->AllowEdit = true;
    m->SetAnimation(ChosenAnimation(details));

    row->ListingID = 0;  // stamped with the current listing at intake
    // The row is complete before it is queued; it enters the list on a later timer tick.
    Tolvex1->InQueue->Add(row);
  }
}

}  // namespace demos
