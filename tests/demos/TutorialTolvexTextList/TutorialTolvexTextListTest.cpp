// The text-list demo: its form as built, the rows "Fill items" queues, and the program run in a
// real window under Xvfb with a screenshot.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "demos/TutorialTolvexTextList/Unit1.hpp"
#include "demos/common/DemoRunner.hpp"
#include "platform/ui/Clock.hpp"
#include "tests/demos/common/DemoLayoutCheck.hpp"
#include "tests/demos/common/WindowLayoutComesBack.hpp"
#include "tests/support/TestSupport.hpp"

namespace {

// Runs one of the demo's window scripts (bash SCRIPT PROGRAM EVENTS, from demos/TutorialTolvexTextList)
// and gives back the whole lines of the demo's report; `out` gets what the script printed. False
// when the script failed.
bool RunWindowScript(const std::string& name, std::vector<std::string>& lines, std::string& out) {
  testsupport::TempDir dir;
  const std::string events = dir.Path() + "/events.txt";
  const std::string script = std::string(ARDUNE_SOURCE_DIR) + "/demos/TutorialTolvexTextList/" + name;
  const int run = testsupport::Run(testsupport::ScriptTimeLimit() + "bash " + testsupport::Quote(script) + " " + testsupport::Quote(DEMO_PROGRAM) +
                                       " " + testsupport::Quote(events),
                                   &out, true);
  lines.clear();
  std::string line;
  for (char c : testsupport::ReadFile(events)) {
    if (c != '\n') {
      line += c;
      continue;
    }
    lines.push_back(line);
    line.clear();
  }
  return run == 0;
}

// The lines of `lines` that `keep` takes, in order.
template <class Keep>
std::vector<std::string> Kept(const std::vector<std::string>& lines, Keep keep) {
  std::vector<std::string> kept;
  std::copy_if(lines.begin(), lines.end(), std::back_inserter(kept), keep);
  return kept;
}

using namespace listview;
using demos::TForm1;

std::unique_ptr<TForm1> NewForm() {
  return std::make_unique<TForm1>(nullptr, std::make_unique<ui::THeadlessBackend>(1263, 915));
}

void ExpectBounds(const fmx::TControl* c, float x, float y, float w, float h) {
  EXPECT_FLOAT_EQ(c->X(), x);
  EXPECT_FLOAT_EQ(c->Y(), y);
  EXPECT_FLOAT_EQ(c->Width(), w);
  EXPECT_FLOAT_EQ(c->Height(), h);
}

TEST(TextListDemo, FormIsBuiltAsStored) {
  auto form = NewForm();
  EXPECT_EQ(form->Caption(), u"Tutorial Tolvex Text List");
  EXPECT_EQ(form->ClientWidth(), 1263);
  EXPECT_EQ(form->ClientHeight(), 915);
  EXPECT_EQ(form->StyleBook, form->StyleBook1);

  ExpectBounds(form->Button1, 8, 843, 80, 62);
  EXPECT_EQ(form->Button1->Text(), u"Fill items");
  EXPECT_FALSE(form->Timer1->Enabled());
  EXPECT_EQ(form->Timer1->Interval(), 15u);

  ExpectBounds(form->GroupBox1, 96, 843, 169, 68);
  EXPECT_EQ(form->GroupBox1->Text(), u" Caption animation: ");
  ExpectBounds(form->GroupBox2, 272, 843, 185, 68);
  EXPECT_EQ(form->GroupBox2->Text(), u" Details text animation: ");
  const struct {
    fmx::TRadioButton* Button;
    fmx::TGroupBox* Box;
    const char16_t* Group;
    const char16_t* Text;
    bool Checked;
  } radios[] = {
      {form->RadioButton1, form->GroupBox1, u"CaptionAnimation", u"X slide", true},
      {form->RadioButton2, form->GroupBox1, u"CaptionAnimation", u"Y slide", false},
      {form->RadioButton3, form->GroupBox1, u"CaptionAnimation", u"Zoom in", false},
      {form->RadioButton4, form->GroupBox1, u"CaptionAnimation", u"Fade in", false},
      {form->RadioButton5, form->GroupBox2, u"DetailsTextAnimation", u"X slide", false},
      {form->RadioButton6, form->GroupBox2, u"DetailsTextAnimation", u"Y slide", true},
      {form->RadioButton7, form->GroupBox2, u"DetailsTextAnimation", u"Zoom in", false},
      {form->RadioButton8, form->GroupBox2, u"DetailsTextAnimation", u"Fade in", false},
  };
  for (const auto& r : radios) {
    EXPECT_EQ(r.Button->Parent(), r.Box);
    EXPECT_EQ(r.Button->GroupName, r.Group);
    EXPECT_EQ(r.Button->Text(), r.Text);
    EXPECT_EQ(r.Button->IsChecked(), r.Checked) << rtl::ToUtf8(r.Text);
  }

  TTolvex* lv = form->Tolvex1;
  ExpectBounds(lv, 8, 8, 1249, 825);
  EXPECT_EQ(lv->ItemSelectionOptions().FrameColor, 0xDD6666FFu);
  EXPECT_EQ(lv->ItemSelectionOptions().TopColor, 0xCC6666FFu);
  EXPECT_EQ(lv->ItemSelectionOptions().BottomColor, 0xDD1111AAu);
  EXPECT_NEAR(lv->ItemSelectionOptions().Alpha, 0.627451, 1e-6);
  EXPECT_EQ(lv->ItemHotTrackOptions().FrameColor, 0xDD5555FFu);
  EXPECT_EQ(lv->ItemHotTrackOptions().TopColor, 0xAA4444FFu);
  EXPECT_NEAR(lv->ItemHotTrackOptions().Alpha, 0.250980, 1e-6);
  EXPECT_TRUE(lv->DragAndDropOptions().AllowDrag);
  EXPECT_TRUE(lv->DragAndDropOptions().AllowDrop);
  EXPECT_EQ(lv->ParentForm(), form.get());
  ASSERT_EQ(lv->Columns.Count(), 2);
  EXPECT_EQ(lv->Columns[0]->Caption(), u"Data");
  EXPECT_FLOAT_EQ(lv->Columns[0]->Width(), 240);
  EXPECT_EQ(lv->Columns[0]->Index, 0);
  EXPECT_EQ(lv->Columns[1]->Caption(), u"Details");
  EXPECT_FLOAT_EQ(lv->Columns[1]->Width(), 140);
  EXPECT_EQ(lv->Columns[1]->Index, 1);
  EXPECT_TRUE(lv->ColumnHeader().Visible());

  ExpectBounds(form->Memo1, 464, 840, 793, 65);
  const rtl::TStringList lines = form->Memo1->Lines();
  ASSERT_EQ(lines.Count(), 4);
  EXPECT_EQ(lines[0], u"Middle mouse button click on an item to edit it's caption.");
  EXPECT_EQ(lines[1], u"Press a key on the keyboard to jump to and select an item.");
  EXPECT_EQ(lines[2], u"Press DEL to remove selected item(s) from the list.");
  EXPECT_EQ(lines[3], u"Resize the window for the re-arrange animation.");
}

// Takes the queued rows out of the list view's queue, oldest first (the test owns them).
std::vector<std::unique_ptr<TTolvexItem>> TakeQueued(TTolvex* lv) {
  std::vector<std::unique_ptr<TTolvexItem>> rows;
  while (TTolvexItemCustom* o = lv->InQueue->TryPop()) rows.emplace_back(dynamic_cast<TTolvexItem*>(o));
  return rows;
}

TEST(TextListDemo, FillItemsTwiceQueuesTwoNumberedBatchesAndStartsTheTimer) {
  auto form = NewForm();
  form->Button1Click(form->Button1);
  form->Button1Click(form->Button1);
  EXPECT_TRUE(form->Timer1->Enabled());
  auto rows = TakeQueued(form->Tolvex1);
  ASSERT_EQ(rows.size(), 152u);
  for (size_t i = 0; i < rows.size(); ++i) {
    TTolvexItem* row = rows[i].get();
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->Height, 44);
    EXPECT_EQ(row->ListingID, 0);
    ASSERT_EQ(row->TextItems.Count(), 2);
    ASSERT_EQ(row->TextMultiLineItems.Count(), 1);
    EXPECT_EQ(row->TextItems[0]->Text, u"Item number #" + rtl::IntToStr(int64_t(i % 76 + 1)));
    EXPECT_EQ(row->TextItems[1]->Text.rfind(u"Random generated number: ", 0), 0u);
    const int64_t number = std::stoll(rtl::ToUtf8(row->TextItems[1]->Text.substr(25)));
    EXPECT_GE(number, 0);
    EXPECT_LE(number, 100000);
  }
  TTolvexItem* row = rows[0].get();
  TTolvexItemText* caption = row->TextItems[0];
  EXPECT_FLOAT_EQ(caption->Font.Size, 16);
  EXPECT_EQ(caption->Font.Color, 0xFF000000u);
  EXPECT_EQ(caption->ColumnIndex, 0);
  EXPECT_TRUE(caption->AllowEdit);
  TTolvexItemText* detail = row->TextItems[1];
  EXPECT_FLOAT_EQ(detail->Position.Y, 17);
  EXPECT_FLOAT_EQ(detail->Font.Size, 14);
  EXPECT_EQ(detail->Font.Color, 0xFF555555u);
  EXPECT_TRUE(detail->AllowEdit);
  TTolvexItemTextMultiLine* multi = row->TextMultiLineItems[0];
  ASSERT_EQ(multi->Text.Count(), 4);
  EXPECT_EQ(multi->Text[0], u"First line");
  EXPECT_EQ(multi->Text[3], u"Fourth line");
  EXPECT_FLOAT_EQ(multi->Font.Size, 14);
  EXPECT_EQ(multi->Font.Color, 0xFF555555u);
  EXPECT_EQ(multi->ColumnIndex, 1);
  EXPECT_TRUE(multi->WordWrap);
  EXPECT_TRUE(multi->AllowEdit);
}

// Kind and offset of an animation: 'X' or 'Y' for slides with their offsets, 'Z' zoom, 'F' fade.
char KindOf(const TTolvexItemAnimation* a) {
  if (auto* xy = dynamic_cast<const TTolvexItemAnimationXY*>(a)) {
    EXPECT_EQ(xy->Duration, 400);
    if (xy->X == 250 && xy->Y == 0) return 'X';
    if (xy->X == 0 && xy->Y == 100) return 'Y';
    return '?';
  }
  if (dynamic_cast<const TTolvexItemAnimationZoom*>(a)) return 'Z';
  if (dynamic_cast<const TTolvexItemAnimationFadeIn*>(a)) return 'F';
  return '-';
}

TEST(TextListDemo, AnimationChoicesApplyToRowsQueuedAfterwards) {
  auto form = NewForm();
  form->Populate();  // defaults: caption X slide, details Y slide
  const struct {
    fmx::TRadioButton* Caption;
    fmx::TRadioButton* Details;
    char CaptionKind, DetailsKind;
  } choices[] = {{form->RadioButton3, form->RadioButton8, 'Z', 'F'},
                 {form->RadioButton4, form->RadioButton5, 'F', 'X'},
                 {form->RadioButton2, form->RadioButton7, 'Y', 'Z'}};
  std::vector<std::pair<char, char>> expected(76, {'X', 'Y'});
  for (const auto& c : choices) {
    c.Caption->SetIsChecked(true);
    c.Details->SetIsChecked(true);
    form->Populate();
    expected.insert(expected.end(), 76, {c.CaptionKind, c.DetailsKind});
  }
  auto rows = TakeQueued(form->Tolvex1);
  ASSERT_EQ(rows.size(), expected.size());
  for (size_t i = 0; i < rows.size(); i += 19) {
    EXPECT_EQ(KindOf(rows[i]->TextItems[0]->Animation()), expected[i].first) << i;
    EXPECT_EQ(KindOf(rows[i]->TextItems[1]->Animation()), expected[i].second) << i;
    EXPECT_EQ(KindOf(rows[i]->TextMultiLineItems[0]->Animation()), expected[i].second) << i;
  }
}

TEST(TextListDemo, RandomNumbersDifferBetweenRuns) {
  auto a = NewForm();
  auto b = NewForm();
  a->Populate();
  b->Populate();
  auto ra = TakeQueued(a->Tolvex1), rb = TakeQueued(b->Tolvex1);
  int same = 0;
  for (size_t i = 0; i < ra.size(); ++i) same += ra[i]->TextItems[1]->Text == rb[i]->TextItems[1]->Text;
  EXPECT_LT(same, 10);
}

TEST(TextListDemo, TimerTakesTheRowsInOneATick) {
  auto form = NewForm();
  form->Button1Click(form->Button1);
  for (int i = 0; i < 10; ++i) form->Timer1Timer(form->Timer1);
  EXPECT_EQ(form->Tolvex1->Items.Count(), 10);
  EXPECT_EQ(form->Tolvex1->InQueue->Count(), 66);
}

// Once the rows have come to rest, the demo's timer goes on firing every 15 ms; such a tick, with
// nothing queued and nothing moving, paints no frame. A row queued afterwards is drawn again.
TEST(TextListDemo, TicksAtRestDrawNoFrame) {
  ui::TScopedTestClock clock(1000);
  auto form = NewForm();
  demotest::ClickControl(*form, form->Button1);  // "Fill items"
  auto tick = [&](int count) {  // the event loop's turns, one per timer period
    for (int i = 0; i < count; ++i) {
      clock.Advance(15);
      form->ProcessMessages();
    }
  };
  // 76 rows taken in one a tick, then their animations end; the timers fire as the clock moves and
  // one frame is painted at the end.
  for (int i = 0; i < 150; ++i) clock.Advance(20);
  form->ProcessMessages();
  ASSERT_EQ(form->Tolvex1->Items.Count(), 76);
  ASSERT_TRUE(form->Timer1->Enabled());
  ui::THeadlessBackend* backend = form->Headless();
  ASSERT_NE(backend, nullptr);
  const int framesAtRest = backend->PresentCount();
  ASSERT_GT(framesAtRest, 0);
  tick(200);
  EXPECT_EQ(backend->PresentCount(), framesAtRest) << "a tick at rest painted";

  auto* row = new TTolvexItem;
  row->Height = 44;
  row->AddText(u"Arrives late")->ColumnIndex = 0;
  form->Tolvex1->InQueue->Add(row);
  tick(1);
  EXPECT_GT(backend->PresentCount(), framesAtRest) << "a tick with a row to take painted nothing";
  EXPECT_EQ(form->Tolvex1->Items.Count(), 77);
}

// A window resize as the backend delivers it.
void ResizeWindow(TForm1& form, int width, int height) {
  ui::TInputEvent ev;
  ev.Kind = ui::TEventKind::Resize;
  ev.Width = width;
  ev.Height = height;
  form.HandleEvent(ev);
}

// The window made wider and then narrower: the column-header strip follows the list's width, to
// its right edge, as the list does.
TEST(TextListDemo, HeaderStripFollowsTheListWhenTheWindowIsResized) {
  auto form = NewForm();
  TTolvex* lv = form->Tolvex1;
  const float Hh = lv->GetColumnHeaderHeight();
  ASSERT_GT(Hh, 0);
  for (int width : {1600, 1100, 1263}) {
    ResizeWindow(*form, width, 915);
    ASSERT_FLOAT_EQ(lv->Width(), float(width - 14));
    form->PaintNow();
    fmx::TBitmap shot;
    form->PaintTo(shot);
    // The strip: every pixel of its middle line from the list's left to its right edge is drawn
    // like the strip near its start (the left filler and the buttons share the gradient).
    const fmx::TPointF at = lv->Display->LocalToAbsolute({0, Hh / 2});
    const int y = int(at.Y), left = int(at.X), right = int(at.X + lv->Display->Width());
    const fmx::TAlphaColor strip = shot.Pixel(left + 3, y);
    EXPECT_NE(strip, 0xFFFFFFFFu);
    int unlike = 0;
    for (int x = left + 400; x < right - 1; ++x)
      if (shot.Pixel(x, y) != strip && shot.Pixel(x + 1, y) != strip) ++unlike;  // button edges are one pixel
    EXPECT_EQ(unlike, 0) << "window width " << width;
  }
}

// Shrinking the window (below what the bottom row of controls needs, too) and restoring a size brings
// back the layout first shown at that size: the list, its header and rows, the note and the boxes.
TEST(TextListDemo, ALayoutComesBackWithItsWindowSize) {
  ui::TScopedTestClock clock(1000);
  auto form = NewForm();
  demotest::ClickControl(*form, form->Button1);  // "Fill items"
  auto settle = [&] {  // the timers fire as the clock moves; one frame is painted at the end
    for (int i = 0; i < 150; ++i) clock.Advance(20);
    form->ProcessMessages();
  };
  settle();
  ASSERT_EQ(form->Tolvex1->Items.Count(), 76);
  demotest::ExpectLayoutComesBack([&] { return demotest::FormLayout(*form); },
                                  [&](int w, int h) { demotest::ResizeWindow(*form, w, h); }, settle,
                                  demotest::ResizeSequence(form->ClientWidth(), form->ClientHeight()));
}

// A click on a row as the backend delivers it (with Shift held when asked).
void ClickRow(TForm1& form, TTolvexItem* row, uint32_t shift = 0) {
  const fmx::TPointF at = form.Tolvex1->Display->LocalToAbsolute({row->GetX() + 30, row->GetY() + 8});
  for (ui::TEventKind kind : {ui::TEventKind::MouseMove, ui::TEventKind::MouseDown, ui::TEventKind::MouseUp}) {
    ui::TInputEvent ev;
    ev.Kind = kind;
    ev.X = at.X;
    ev.Y = at.Y;
    ev.Button = ui::TMouseButtonId::Left;
    ev.Shift = shift;
    form.HandleEvent(ev);
  }
}

void PressKey(TForm1& form, uint16_t key) {
  ui::TInputEvent ev;
  ev.Kind = ui::TEventKind::KeyDown;
  ev.Key = key;
  form.HandleEvent(ev);
}

// Pixels of the vertical scroll bar (its track and thumb colours) in the last pixel columns of the
// list and the first ones right of it, below the header strip.
int ScrollBarPixels(TForm1& form) {
  TTolvex* lv = form.Tolvex1;
  form.PaintNow();
  fmx::TBitmap shot;
  form.PaintTo(shot);
  const fmx::TPointF at = lv->LocalToAbsolute({lv->Width() - 4, 0});
  int bar = 0;
  for (int y = int(at.Y) + 60; y < int(at.Y + lv->Height()) - 20; ++y)
    for (int x = int(at.X); x < int(at.X) + 6; ++x) {
      const fmx::TAlphaColor c = shot.Pixel(x, y);
      bar += c == 0xFFEAEAEAu || c == 0xFFA6A6A6u;
    }
  return bar;
}

// The 76 rows need the vertical scroll bar; once the user has deleted enough of them for the rest
// to fit, the list shows no scroll bar, not even a sliver of it at its right edge.
TEST(TextListDemo, NoScrollBarOnceTheRowsFitInTheView) {
  ui::TScopedTestClock clock(1000);
  auto form = NewForm();
  TTolvex* lv = form->Tolvex1;
  form->Button1Click(form->Button1);
  clock.Advance(76 * 15 + 2000);  // the demo's timer takes the rows in, one a tick, and they come to rest
  ASSERT_EQ(lv->Items.Count(), 76);
  EXPECT_TRUE(lv->ScrollBarVerticalVisible());
  EXPECT_GT(ScrollBarPixels(*form), 100);
  ClickRow(*form, lv->Items[0]);
  ClickRow(*form, lv->Items[44], ui::sbShift);
  ASSERT_EQ(lv->SelCount(), 45);
  PressKey(*form, fmx::vk::Delete);
  clock.Advance(2000);
  ASSERT_EQ(lv->Items.Count(), 31);
  EXPECT_FALSE(lv->ScrollBarVerticalVisible());
  EXPECT_EQ(ScrollBarPixels(*form), 0);
}

// The "Data" header dragged by the pointer, in one move, past the other header to the empty end of
// the header strip and let go there: every button goes back to its slot and every row in view keeps
// its caption, drawn where it belongs, without a wheel step.
TEST(TextListDemo, HeaderDroppedPastTheStripsEndKeepsTheCaptions) {
  ui::TScopedTestClock clock(1000);
  auto form = NewForm();
  TTolvex* lv = form->Tolvex1;
  form->Button1Click(form->Button1);
  clock.Advance(76 * 15 + 2000);
  ASSERT_EQ(lv->Items.Count(), 76);
  ASSERT_EQ(lv->Columns[0]->Caption(), u"Data");
  auto mouse = [&](ui::TEventKind kind, fmx::TPointF at, uint32_t shift) {
    ui::TInputEvent ev;
    ev.Kind = kind;
    ev.X = at.X;
    ev.Y = at.Y;
    ev.Button = ui::TMouseButtonId::Left;
    ev.Shift = shift;
    form->HandleEvent(ev);
  };
  const fmx::TPointF press = lv->Display->LocalToAbsolute({100, 10});
  mouse(ui::TEventKind::MouseMove, press, 0);
  mouse(ui::TEventKind::MouseDown, press, 0);
  // In one move past the other header, over the strip's empty end.
  const fmx::TPointF drop = lv->Display->LocalToAbsolute({lv->Display->Width() - 20, 10});
  mouse(ui::TEventKind::MouseMove, drop, ui::sbLeft);
  clock.Advance(300);
  mouse(ui::TEventKind::MouseUp, drop, 0);
  clock.Advance(2000);
  for (auto* col : lv->Columns) {
    ASSERT_NE(col->Layer, nullptr);
    EXPECT_FLOAT_EQ(col->Layer->X(), lv->GetColumnHeaderPositionX(col) + float(lv->MarginHorizontal()) - lv->LeftPosition)
        << rtl::ToUtf8(col->Caption());
    EXPECT_FLOAT_EQ(col->Layer->Opacity(), 1) << rtl::ToUtf8(col->Caption());
  }
  int inView = 0;
  for (auto* row : lv->Items) {
    if (row->GetY() + float(row->Height) < 0 || row->GetY() > lv->Display->Height()) continue;
    ++inView;
    TTolvexItemText* caption = row->TextItems[0];
    ASSERT_NE(caption->Layer, nullptr) << "row " << row->Index;
    EXPECT_TRUE(caption->Layer->Visible()) << "row " << row->Index;
    EXPECT_FLOAT_EQ(caption->Layer->Opacity(), 1) << "row " << row->Index;
    EXPECT_FLOAT_EQ(caption->Layer->X(), caption->GetX()) << "row " << row->Index;
    EXPECT_FLOAT_EQ(caption->Layer->Y(), caption->GetY()) << "row " << row->Index;
    EXPECT_GE(caption->Layer->X(), lv->GetColumnLeftSize(0)) << "row " << row->Index;
  }
  EXPECT_GT(inView, 10);
}


// Dark pixels (text) in a rectangle of a picture.
int DarkPixels(const fmx::TBitmap& b, int x0, int y0, int x1, int y1) {
  int n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const fmx::TAlphaColor c = b.Pixel(x, y);
      if (((c >> 16) & 0xFF) < 140 && ((c >> 8) & 0xFF) < 140 && (c & 0xFF) < 140) ++n;
    }
  return n;
}

// The "Data" header pressed and dragged in steps along the strip, past the other header and the
// strip's right end, then on to where the button is let go, as the window delivers the pointer
// while the button is held (the display keeps it). Where that is outside the list (over its scroll
// bar, beyond the window's edge, above it, over the controls below it), the pointer leaves the
// list right after the release. Once the rows are at rest every row in view shows its caption and
// number where they belong, as before the drag, without a wheel step.
TEST(TextListDemo, HeaderLetGoOutsideTheListKeepsTheCaptions) {
  const struct {
    const char* Where;
    float X, Y;  // window pixels of the release
  } drops[] = {
      {"over the list's scroll bar", 1250, 16},
      {"beyond the window's right edge", 1300, 20},
      {"above the window", 1200, -20},
      {"over the note below the list", 1200, 880},
      {"in the list below the strip", 1200, 300},
  };
  for (const auto& drop : drops) {
    SCOPED_TRACE(drop.Where);
    ui::TScopedTestClock clock(1000);
    auto form = NewForm();
    TTolvex* lv = form->Tolvex1;
    form->Button1Click(form->Button1);
    clock.Advance(76 * 15 + 2000);
    ASSERT_EQ(lv->Items.Count(), 76);
    const fmx::TPointF view = lv->Display->LocalToAbsolute({0, 0});
    const float header = lv->GetColumnHeaderHeight();
    ASSERT_GT(header, 0);
    // The captions' area of the rows in view: the data column below the header.
    const int x0 = int(view.X) + 10, x1 = int(view.X) + 240, y0 = int(view.Y + header) + 4,
              y1 = int(view.Y + lv->Display->Height()) - 20;
    form->PaintNow();
    fmx::TBitmap before;
    form->PaintTo(before);
    const int textBefore = DarkPixels(before, x0, y0, x1, y1);
    ASSERT_GT(textBefore, 1000);

    auto mouse = [&](ui::TEventKind kind, float x, float y, uint32_t shift) {
      ui::TInputEvent ev;
      ev.Kind = kind;
      ev.X = x;
      ev.Y = y;
      ev.Button = ui::TMouseButtonId::Left;
      ev.Shift = shift;
      form->HandleEvent(ev);
      clock.Advance(20);
    };
    const float y = view.Y + header / 2;
    mouse(ui::TEventKind::MouseMove, view.X + 92, y, 0);
    mouse(ui::TEventKind::MouseDown, view.X + 92, y, 0);
    for (float x : {150.0f, 250.0f, 400.0f, 600.0f, 900.0f, 1200.0f}) mouse(ui::TEventKind::MouseMove, x, y, ui::sbLeft);
    mouse(ui::TEventKind::MouseMove, drop.X, drop.Y, ui::sbLeft);
    mouse(ui::TEventKind::MouseUp, drop.X, drop.Y, 0);
    clock.Advance(2000);
    ASSERT_TRUE(demos::RowsAtRest(*lv, false));

    int inView = 0, misplaced = 0;
    std::string first;
    for (auto* row : lv->Items) {
      if (row->GetY() + float(row->Height) < header || row->GetY() > lv->Display->Height()) continue;
      ++inView;
      for (TTolvexItemText* text : row->TextItems) {
        const fmx::TImage* l = text->Layer.get();
        if (l && l->Opacity() == 1 && l->X() == text->GetX() && l->Y() == text->GetY()) continue;
        if (++misplaced == 1)
          first = rtl::ToUtf8(text->Text) + (l ? " at " + std::to_string(l->X()) + ", " + std::to_string(l->Y()) +
                                                     " opacity " + std::to_string(l->Opacity())
                                               : " without a layer");
      }
    }
    EXPECT_GT(inView, 10);
    EXPECT_EQ(misplaced, 0) << "first: " << first << " (of " << inView << " rows in view)";
    form->PaintNow();
    fmx::TBitmap after;
    form->PaintTo(after);
    EXPECT_GT(DarkPixels(after, x0, y0, x1, y1), textBefore * 9 / 10) << "before the drag: " << textBefore;
  }
}

TEST(TextListDemo, RunsInARealWindowUnderXvfb) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) GTEST_SKIP() << "no X display";
  for (const char* tool : {"import", "xdotool"})
    if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " missing";
  std::string out;
  const std::string script = std::string(ARDUNE_SOURCE_DIR) + "/demos/TutorialTolvexTextList/screenshot.sh";
  ASSERT_EQ(testsupport::Run(testsupport::Quote(script) + " " + testsupport::Quote(DEMO_PROGRAM) +
                                 " textlist-window.png",
                             &out, true),
            0)
      << out;
  EXPECT_NE(out.find("rows: 76"), std::string::npos) << out;

  fmx::TBitmap shot, own;
  shot.LoadFromFile(u"textlist-window.png");
  own.LoadFromFile(u"textlist-window-form.png");
  ASSERT_EQ(shot.Width(), 1263);
  ASSERT_EQ(shot.Height(), 915);
  // Every tile of the first rows shows text in both of its columns: the data column (caption and
  // number) and the details column (the multi-line text).
  const int top = 8 + 10;
  for (int tile = 0; tile < 3; ++tile) {
    const int x = 8 + 10 + tile * (380 + 8);
    for (int r = 0; r < 3; ++r) {
      const int y = top + r * 52;
      EXPECT_GT(DarkPixels(shot, x, y, x + 230, y + 40), 150) << "data column, tile " << tile << " row " << r;
      EXPECT_GT(DarkPixels(shot, x + 240, y, x + 370, y + 40), 40) << "details column, tile " << tile << " row " << r;
    }
  }
  // The window shows what the form painted: the pictures differ only in the random numbers.
  int differing = 0;
  for (int y = 0; y < 915; ++y)
    for (int x = 0; x < 1263; ++x)
      if (shot.Pixel(x, y) != own.Pixel(x, y)) ++differing;
  EXPECT_LT(differing, 1263 * 915 / 20) << "see textlist-window.png and textlist-window-form.png";
}

// The demo in a real window driven by xdotool (header.sh): the "Data" header dragged along the
// strip, past its right end, beyond the window's edge, below the strip and up out of the window,
// and let go there. Once the demo reports that the header and the rows came to rest and the
// window was painted, the window shows the list as before the drag: every caption in place.
TEST(TextListDemo, HeaderDraggedOutOfTheWindowInARealWindow) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) GTEST_SKIP() << "no X display";
  for (const char* tool : {"import", "xdotool"})
    if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " missing";
  testsupport::TempDir dir;
  const std::string events = dir.Path() + "/events.txt";
  const std::string script = std::string(ARDUNE_SOURCE_DIR) + "/demos/TutorialTolvexTextList/header.sh";
  std::string out;
  const int run = testsupport::Run(testsupport::ScriptTimeLimit() + "bash " + testsupport::Quote(script) + " " + testsupport::Quote(DEMO_PROGRAM) +
                                       " " + testsupport::Quote(events) + " " + testsupport::Quote(dir.Path()),
                                   &out, true);
  const auto bytes = testsupport::ReadFile(events);
  const std::string report(bytes.begin(), bytes.end());
  ASSERT_EQ(run, 0) << out << report;
  EXPECT_NE(report.find("\ncolumns Data Details\n"), std::string::npos) << report;

  fmx::TBitmap before, after;
  before.LoadFromFile(rtl::FromUtf8(dir.Path() + "/before.png"));
  after.LoadFromFile(rtl::FromUtf8(dir.Path() + "/after.png"));
  ASSERT_EQ(before.Width(), 1263);
  ASSERT_EQ(after.Width(), 1263);
  ASSERT_EQ(after.Height(), before.Height());
  // The data column of the rows in view (captions and numbers), below the header strip.
  const int textBefore = DarkPixels(before, 18, 40, 248, 820), textAfter = DarkPixels(after, 18, 40, 248, 820);
  ASSERT_GT(textBefore, 1000);
  EXPECT_GT(textAfter, textBefore * 9 / 10);
  // The list as a whole, header strip included, is drawn as before the drag.
  int differing = 0;
  for (int y = 8; y < 833; ++y)
    for (int x = 8; x < 1257; ++x)
      if (before.Pixel(x, y) != after.Pixel(x, y)) ++differing;
  EXPECT_LT(differing, 1249 * 825 / 100);
}

// The demo in a real window driven by xdotool: renaming the row the view shows only in part,
// Page Down, type-to-find for a name typed with Shift for "#", and Ctrl+A typed without delay. The
// script waits for the demo's report of each step.
TEST(TextListDemo, KeyboardAndEditingInARealWindow) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) GTEST_SKIP() << "no X display";
  if (!testsupport::HaveTool("xdotool")) GTEST_SKIP() << "xdotool missing";
  std::vector<std::string> report;
  std::string out;
  ASSERT_TRUE(RunWindowScript("input.sh", report, out)) << out;
  const std::vector<std::string> lines =
      Kept(report, [](const std::string& l) { return l.rfind("row ", 0) != 0 && l.rfind("top ", 0) != 0; });
  auto at = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), l) - lines.begin(); };
  const auto editing = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("editing ", 0) == 0; });
  ASSERT_NE(editing, lines.end()) << out;
  const std::string name = editing->substr(8);
  EXPECT_LT(at("renamed " + name + " -> renamed"), std::ptrdiff_t(lines.size()));
  // Page Down after Home (once the view has rolled to the top) selects the row at the view's
  // bottom (the one shown in part and renamed above, or the one above it), not the last row.
  const auto home = at("selected Item number #1");
  ASSERT_LT(home + 1, std::ptrdiff_t(lines.size()));
  const std::string& paged = lines[size_t(home + 1)];
  EXPECT_TRUE(paged == "selected renamed" || paged.rfind("selected Item number #", 0) == 0) << paged;
  EXPECT_NE(paged, "selected Item number #76");
  EXPECT_LT(at("selected Item number #7"), std::ptrdiff_t(lines.size()));
  EXPECT_EQ(lines.back(), "count 76");
}

// The demo in a real window used with the keyboard alone (focus.sh): Tab reaches "Fill items" and
// Space presses it; Shift+Tab comes back to it and Enter presses it again; Tab goes on along the
// controls, in order, to the list view, which keeps its own keys (Home), and out of it again.
TEST(TextListDemo, TabAndTheButtonKeysInARealWindow) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) GTEST_SKIP() << "no X display";
  if (!testsupport::HaveTool("xdotool")) GTEST_SKIP() << "xdotool missing";
  std::vector<std::string> report;
  std::string out;
  ASSERT_TRUE(RunWindowScript("focus.sh", report, out)) << out;
  const std::vector<std::string> lines = Kept(report, [](const std::string& l) {
    return l.rfind("focus ", 0) == 0 || l == "ready" || l.rfind("rows ", 0) == 0 || l.rfind("selected ", 0) == 0;
  });
  auto at = [&](const std::string& l, size_t from = 0) {
    return size_t(std::find(lines.begin() + std::ptrdiff_t(std::min(from, lines.size())), lines.end(), l) - lines.begin());
  };
  ASSERT_GE(lines.size(), 8u);
  EXPECT_EQ(lines[0], "focus Fill items");
  EXPECT_EQ(lines[1], "ready");  // Space pressed the button
  const std::string second = lines[2];  // the control after the button
  EXPECT_NE(second, "focus Fill items");
  EXPECT_EQ(lines[3], "focus Fill items");  // Shift+Tab came back
  EXPECT_EQ(lines[4].rfind("rows ", 0), 0u) << lines[4];  // Enter pressed it again: more rows
  EXPECT_EQ(lines[5], second);              // the same order a second time
  const size_t list = at("focus list");
  ASSERT_LT(list + 2, lines.size());
  EXPECT_EQ(lines[list + 1], "selected Item number #1");
  EXPECT_EQ(lines[list + 2].rfind("focus ", 0), 0u);
  EXPECT_NE(lines[list + 2], "focus list");
}

// The demo in a real window (focusclick.sh, on an X server of its own: it moves the keyboard focus):
// a click that gives the window the focus back is a click, however late the demo reads it. Held
// while the focus went away and came back and a click and Down followed, the demo selects the
// clicked row and Down moves on from it.
TEST(TextListDemo, AClickThatBringsTheFocusBackIsTakenInARealWindow) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) GTEST_SKIP() << "no X display";
  for (const char* tool : {"xdotool", "xvfb-run", "xwininfo", "timeout"})
    if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " missing";
  testsupport::TempDir dir;
  const std::string events = dir.Path() + "/events.txt";
  const std::string script = std::string(ARDUNE_SOURCE_DIR) + "/demos/TutorialTolvexTextList/focusclick.sh";
  std::string out;
  const int status = testsupport::Run(testsupport::WindowScriptRun() + "bash " + testsupport::Quote(script) + " " +
                                          testsupport::Quote(DEMO_PROGRAM) + " " + testsupport::Quote(events),
                                      &out, true);
  ASSERT_NE(status, 124) << "the script waited until the time-out\n" << out;
  const auto bytes = testsupport::ReadFile(events);
  EXPECT_EQ(status, 0) << out << std::string(bytes.begin(), bytes.end());
}

// The demo in a real window driven by xdotool (pages.sh): with 152 rows, Page Down twice and Page
// Up twice come back to the top, each Page Up about one view up as each Page Down went down; then
// End, a Shift+click in the middle of the view and Delete: once the rows have gone, the view ends
// at the last row left.
TEST(TextListDemo, PagesAndDeletingAtTheEndInARealWindow) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) GTEST_SKIP() << "no X display";
  if (!testsupport::HaveTool("xdotool")) GTEST_SKIP() << "xdotool missing";
  std::vector<std::string> lines;
  std::string out;
  const bool ran = RunWindowScript("pages.sh", lines, out);
  std::string report;
  for (const std::string& l : lines) report += l + "\n";
  ASSERT_TRUE(ran) << out << report;
  std::vector<int> tops;
  int view = 0, last = 0, viewTop = 0;
  for (const std::string& line : lines) {
    const auto space = line.find(' ');
    const std::string word = line.substr(0, space);
    if (word == "top") tops.push_back(std::stoi(line.substr(space + 1)));
    if (word == "view") view = std::stoi(line.substr(space + 1));
    if (word == "last") last = std::stoi(line.substr(space + 1));
    if (word == "row" && viewTop == 0) viewTop = std::stoi(line.substr(line.rfind(' ') + 1)) - 44;
  }
  // Page Down, Page Down, Page Up, Page Up, End, and the view's end after the delete.
  ASSERT_EQ(tops.size(), 6u) << report;
  const int height = view - viewTop;  // the rows' part of the view
  EXPECT_GT(tops[0], height / 2);
  EXPECT_GT(tops[1] - tops[0], height / 2);
  EXPECT_NEAR(tops[2], tops[0], height / 4);  // one view back up
  EXPECT_EQ(tops[3], 0);
  EXPECT_LT(tops[5], tops[4]);
  // The last row ends at the bottom of the view: within the spacing and margin below it.
  EXPECT_LE(last, view);
  EXPECT_GE(last, view - 8 - 10 - 2);
}

// The demo in a real window: xdotool shrinks it, drags its border in a burst of sizes, maximises it
// and gives back the size it had: the demo reports the layout first shown at that size (the note
// within the window) and the screenshot is the first one.
TEST(TextListDemo, ALayoutComesBackWithItsRealWindowSize) {
  testsupport::TempDir dir;
  demotest::TWindowCycle cycle{"Tutorial Tolvex Text List", testsupport::Quote(DEMO_PROGRAM) + " --fill"};
  // Fewer sizes than the other demos: its rows arrive one a tick, which takes most of the time.
  cycle.Sizes = "300x200 900x700+700x500+640x480 max+first";
  demotest::ExpectWindowLayoutComesBack(dir.Path(), cycle);
}

}  // namespace
