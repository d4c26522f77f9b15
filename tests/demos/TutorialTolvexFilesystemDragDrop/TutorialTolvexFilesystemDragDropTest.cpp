// The drag-and-drop demo's form on a headless backend, and the program in a real window under Xvfb
// with a drag from the left view to the right one driven by xdotool.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "demos/TutorialTolvexFilesystemDragDrop/Unit1.hpp"
#include "platform/ui/Clock.hpp"
#include "platform/winshell/ShellNotify.hpp"
#include "platform/ui/TextEngine.hpp"
#include "tests/platform/ui/TestFonts.hpp"
#include "tests/support/Tmpfs.hpp"
#include "tests/platform/winshell/ShellTestEnv.hpp"
#include "tests/demos/common/DemoLayoutCheck.hpp"
#include "tests/demos/common/WindowLayoutComesBack.hpp"

namespace {

using rtl::String;

class DragDropDemo : public ::testing::Test {
protected:
  DragDropDemo()
      : Clock(1000),
        Engine(8, 16),
        ScopedEngine(Engine),
        Form(std::make_unique<demos::TForm1>(nullptr, std::make_unique<ui::THeadlessBackend>(1263, 915))) {
    Folder = Env.Dir.Path() + "/files";
    ::mkdir(Folder.c_str(), 0755);
    testsupport::WriteFile(Folder + "/a.txt", "a");
    testsupport::WriteFile(Folder + "/b.txt", "b");
    Form->ShowMessage = [this](const String& text) {
      ++Shown;
      Message = text;
    };
  }
  // A pointer event at a point of the window, as the backend hands it to the form.
  void Pointer(ui::TEventKind kind, fmx::TPointF at, uint32_t shift = 0) {
    ui::TInputEvent ev;
    ev.Kind = kind;
    ev.X = at.X;
    ev.Y = at.Y;
    ev.Button = ui::TMouseButtonId::Left;
    ev.Shift = shift;
    Form->HandleEvent(ev);
  }
  void Click(fmx::TPointF at, uint32_t shift = 0) {
    Clock.Advance(1000);  // a click of its own, not the second of a double click
    Pointer(ui::TEventKind::MouseMove, at, shift);
    Pointer(ui::TEventKind::MouseDown, at, shift);
    Pointer(ui::TEventKind::MouseUp, at, shift);
  }
  // Both views load their rows on this thread; the left one lists the test folder.
  void ListFolderInTheLeftView() {
    Form->TolvexFilesystem1->SetMultiThreadedFilesystem(false);
    Form->TolvexFilesystem2->SetMultiThreadedFilesystem(false);
    Form->TolvexFilesystem1->ListFolder(winshell::PathFromOS(Folder));
    Tick();
  }
  // A point inside a row of a view, in window coordinates.
  static fmx::TPointF InRow(shell::TTolvexFilesystem* view, int row) {
    return view->Items[row]->Container->LocalToAbsolute({40, 20});
  }
  std::vector<std::string> FileNames(shell::TTolvexFilesystem* view) {
    std::vector<std::string> names;
    for (auto* row : view->Items)
      if (auto* data = dynamic_cast<shell::TTolvexFileData*>(row->Data)) names.push_back(winshell::PathToOS(data->FileName));
    return names;
  }
  void Tick() {
    Clock.Advance(1000);
    Form->TolvexFilesystem1->ParseInQueueAll();
    Form->TolvexFilesystem2->ParseInQueueAll();
    Form->TolvexFilesystem1->UpdateDisplay(true);
    Form->TolvexFilesystem2->UpdateDisplay(true);
  }

  testsupport::TShellTestEnv Env;
  ui::TScopedTestClock Clock;
  ui::TFixedTextEngine Engine;
  ui::TScopedTextEngine ScopedEngine;
  std::unique_ptr<demos::TForm1> Form;
  std::string Folder;
  int Shown = 0;
  String Message;
};

TEST_F(DragDropDemo, AddSelectedTwiceGivesTwoRowsWithCheckBoxes) {
  auto* left = Form->TolvexFilesystem1;
  left->SetMultiThreadedFilesystem(false);
  Form->TolvexFilesystem2->SetMultiThreadedFilesystem(false);
  left->ListFolder(winshell::PathFromOS(Folder));
  Tick();
  ASSERT_EQ(left->Items.Count(), 2);
  left->Items[0]->SetSelected(true);
  Form->Button4Click(Form->Button4);
  Form->Button4Click(Form->Button4);
  Tick();
  auto* right = Form->TolvexFilesystem2;
  ASSERT_EQ(right->Items.Count(), 2);
  EXPECT_EQ(right->CurrentPIDL, nullptr);
  for (auto* row : right->Items) {
    ASSERT_EQ(row->Containers.size(), 2u);
    ASSERT_EQ(row->Containers[1]->Children().size(), 1u);
  }
  // Nothing checked: an empty message still shows.
  Form->Button3Click(Form->Button3);
  EXPECT_EQ(Shown, 1);
  EXPECT_TRUE(Message.empty());
  dynamic_cast<fmx::TCheckBox*>(right->Items[1]->Containers[1]->Children()[0])->SetIsChecked(true);
  Form->Button3Click(Form->Button3);
  EXPECT_EQ(winshell::PathToOS(Message), Folder + "/a.txt\r\n");
  // Selecting a row of the right list shows its file name.
  right->Items[0]->SetSelected(true);
  if (right->OnItemSelect) right->OnItemSelect(right, right->Items[0], true);
  EXPECT_EQ(winshell::PathToOS(Form->Label1->Text()), Folder + "/a.txt");
  // "Clear all" empties the right list only.
  Form->Button1Click(Form->Button1);
  Clock.Advance(5000);
  right->UpdateDisplay(true);
  Clock.Advance(5000);
  right->UpdateDisplay(true);
  EXPECT_EQ(right->Items.Count(), 0);
  EXPECT_EQ(left->Items.Count(), 2);
}

// Through the form's own key handling: each list is one tab stop, however many rows with check
// boxes the right one has; the list holding the focus is framed in the focus colour before any row
// is selected; Down moves the selected row and Space ticks and clears that row's box only.
TEST_F(DragDropDemo, EachListIsOneTabStopAndSpaceTicksTheSelectedRowsBox) {
  for (int i = 0; i < 6; ++i) testsupport::WriteFile(Folder + "/more" + std::to_string(i) + ".txt", "m");
  ListFolderInTheLeftView();
  auto* left = Form->TolvexFilesystem1;
  auto* right = Form->TolvexFilesystem2;
  ASSERT_EQ(left->Items.Count(), 8);
  left->SelectAll();
  Form->Button4Click(Form->Button4);
  Tick();
  ASSERT_EQ(right->Items.Count(), 8);
  auto key = [&](uint16_t k, char16_t c = 0, uint32_t shift = 0) {
    ui::TInputEvent ev;
    ev.Kind = ui::TEventKind::KeyDown;
    ev.Key = k;
    ev.Shift = shift;
    Form->HandleEvent(ev);
    if (!c) return;
    ev.Kind = ui::TEventKind::Text;
    ev.Text = String(1, c);
    Form->HandleEvent(ev);
  };
  auto focusPixels = [&](fmx::TControl* c) {
    fmx::TBitmap shot;
    Form->PaintTo(shot);
    const fmx::TPointF at = c->LocalToAbsolute({0, 0});
    int blue = 0;
    for (int y = int(at.Y); y < int(at.Y + c->Height()); ++y)
      for (int x = int(at.X); x < int(at.X + c->Width()); ++x) blue += shot.Pixel(x, y) == listview::TTolvex::FocusMarkColor;
    return blue;
  };
  const std::vector<fmx::TControl*> stops{left->ScrollBarVertical, right->ScrollBarVertical, Form->Button2,
                                          Form->Button4, Form->Button1, Form->Button3};
  EXPECT_EQ(Form->TabOrder(), stops);
  EXPECT_EQ(focusPixels(right), 0);
  std::vector<const fmx::TControl*> round;
  for (size_t i = 0; i < stops.size(); ++i) {
    key(fmx::vk::Tab, u'\t');
    round.push_back(Form->Focused());
  }
  EXPECT_EQ(round, std::vector<const fmx::TControl*>(stops.begin(), stops.end()));
  key(fmx::vk::Tab, u'\t');
  key(fmx::vk::Tab, u'\t');
  ASSERT_TRUE(right->Focused());
  ASSERT_EQ(right->Selected(), nullptr);
  EXPECT_GT(focusPixels(right), 1000) << "the focused list shows no focus";
  EXPECT_EQ(focusPixels(left), 0);
  key(fmx::vk::Home);
  key(fmx::vk::Down);
  key(fmx::vk::Down);
  ASSERT_EQ(right->Selected(), right->Items[2]);
  key(fmx::vk::Space, u' ');
  for (int i = 0; i < right->Items.Count(); ++i)
    EXPECT_EQ(demos::TForm1::RowCheckBox(right->Items[i])->IsChecked(), i == 2) << i;
  EXPECT_EQ(right->JumpToItemString(), u"") << "Space was also taken as typed text";
  key(fmx::vk::Space, u' ');
  EXPECT_FALSE(demos::TForm1::RowCheckBox(right->Items[2])->IsChecked());
  // A box the pointer focused hands Tab on from its list.
  demos::TForm1::RowCheckBox(right->Items[0])->SetFocus();
  key(fmx::vk::Tab, u'\t');
  EXPECT_EQ(Form->Focused(), Form->Button2);
  demos::TForm1::RowCheckBox(right->Items[0])->SetFocus();
  key(fmx::vk::Tab, u'\t', fmx::ssShift);
  EXPECT_EQ(Form->Focused(), right->ScrollBarVertical);
}

// A press on one of three selected rows keeps all three selected, so that a drag carries the three
// files to the right list; pressed and released without a drag, that row is selected alone.
TEST_F(DragDropDemo, ADragFromOneOfSeveralSelectedRowsCarriesThemAll) {
  auto* left = Form->TolvexFilesystem1;
  auto* right = Form->TolvexFilesystem2;
  testsupport::WriteFile(Folder + "/c.txt", "c");
  ListFolderInTheLeftView();
  const std::vector<std::string> files{Folder + "/a.txt", Folder + "/b.txt", Folder + "/c.txt"};
  ASSERT_EQ(FileNames(left), files);
  Click(InRow(left, 0));
  Click(InRow(left, 2), ui::sbShift);
  ASSERT_EQ(left->SelCount(), 3);

  Clock.Advance(1000);
  const fmx::TPointF from = InRow(left, 1);
  Pointer(ui::TEventKind::MouseDown, from);
  EXPECT_EQ(left->SelCount(), 3);
  EXPECT_EQ(left->Selected(), left->Items[1]);
  Pointer(ui::TEventKind::MouseMove, {from.X + 20, from.Y}, ui::sbLeft);
  ASSERT_TRUE(left->Draging);
  EXPECT_EQ(left->SelCount(), 3);
  const fmx::TPointF target = right->Display->LocalToAbsolute({right->Display->Width() / 2, right->Display->Height() / 2});
  Pointer(ui::TEventKind::MouseMove, target, ui::sbLeft);
  Pointer(ui::TEventKind::MouseUp, target);
  Tick();
  EXPECT_EQ(FileNames(right), files);
  EXPECT_EQ(left->SelCount(), 3);

  // Pressed and released on a selected row without moving: that row alone.
  Click(InRow(left, 1));
  EXPECT_EQ(left->SelCount(), 1);
  EXPECT_TRUE(left->Items[1]->Selected());
  EXPECT_EQ(left->Selected(), left->Items[1]);
}

// The pointer resting on a row's check box in the right list keeps that row hot; leaving the list
// from the check box (to another control, or out of the window) clears it, and moving from the check
// box onto the row keeps it hot.
TEST_F(DragDropDemo, LeavingTheListFromACheckBoxClearsTheHotRow) {
  auto* left = Form->TolvexFilesystem1;
  auto* right = Form->TolvexFilesystem2;
  ListFolderInTheLeftView();
  left->Items[0]->SetSelected(true);
  Form->Button4Click(Form->Button4);
  Tick();
  ASSERT_EQ(right->Items.Count(), 1);
  listview::TTolvexItem* row = right->Items[0];
  ASSERT_EQ(row->Containers[1]->Children().size(), 1u);
  auto* box = dynamic_cast<fmx::TCheckBox*>(row->Containers[1]->Children()[0]);
  ASSERT_NE(box, nullptr);
  const fmx::TPointF onBox = box->LocalToAbsolute({box->Width() / 2, box->Height() / 2});
  const fmx::TPointF onRow = row->Container->LocalToAbsolute({40, 20});
  const fmx::TPointF outside = Form->Button1->LocalToAbsolute({4, 4});
  auto hotRows = [&] {
    int n = 0;
    for (auto* r : right->Items) n += r->Hot() ? 1 : 0;
    return n;
  };
  struct Step {
    const char* What;
    bool LeaveWindow;  // the pointer leaves the window instead of moving to `To`
    fmx::TPointF To;
    bool Hot;
  };
  const Step steps[] = {
      {"onto the check box", false, onBox, true},  {"out of the list", false, outside, false},
      {"back onto the check box", false, onBox, true}, {"onto its row", false, onRow, true},
      {"onto the check box again", false, onBox, true}, {"out of the window", true, {}, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.What);
    if (step.LeaveWindow) {
      ui::TInputEvent leave;
      leave.Kind = ui::TEventKind::Leave;
      Form->HandleEvent(leave);
    } else {
      Pointer(ui::TEventKind::MouseMove, step.To);
    }
    EXPECT_EQ(row->Hot(), step.Hot);
    EXPECT_EQ(hotRows(), step.Hot ? 1 : 0);
  }
}

// Resizing the window, larger and then smaller: the two views share the window's width and height,
// the controls along the bottom keep to their corners and the selected file's box stretches.
TEST_F(DragDropDemo, ControlsFollowTheWindowWhenItIsResized) {
  using namespace fmx;
  demotest::ExpectControlsFollowTheWindow(*Form,
                                          {{"Button2", Form->Button2, akLeft | akBottom},
                                           {"Label2", Form->Label2, akLeft | akBottom},
                                           {"Button4", Form->Button4, akLeft | akBottom},
                                           {"GroupBox3", Form->GroupBox3, akLeft | akRight | akBottom},
                                           {"Label1", Form->Label1, akLeft | akRight | akBottom},
                                           {"Button1", Form->Button1, akRight | akBottom},
                                           {"Button3", Form->Button3, akRight | akBottom}},
                                          {Form->TolvexFilesystem1, Form->TolvexFilesystem2});
  // The boxes around the views as stored (8 from the left, 7 from the right, 7 between them, the
  // right one 7 wider), at the start and again after the window changed twice.
  for (const auto& [w, h] : {std::pair{1263, 915}, std::pair{1601, 1000}, std::pair{900, 700}}) {
    demotest::ResizeWindow(*Form, w, h);
    SCOPED_TRACE(w);
    TGroupBox *left = Form->GroupBox4, *right = Form->GroupBox5;
    EXPECT_EQ(left->X(), 8);
    EXPECT_EQ(right->X() + right->Width(), w - 7);
    EXPECT_EQ(right->X() - (left->X() + left->Width()), 7);
    EXPECT_NEAR(right->Width() - left->Width(), 7, 1);
    for (TControl* box : {static_cast<TControl*>(left), static_cast<TControl*>(right)}) {
      EXPECT_EQ(box->Y(), 8);
      EXPECT_EQ(box->Y() + box->Height(), h - 82);
    }
    // The views keep their stored margins inside their boxes (right margins 8 and 7).
    const struct {
      shell::TTolvexFilesystem* View;
      float Right;
    } views[] = {{Form->TolvexFilesystem1, 8}, {Form->TolvexFilesystem2, 7}};
    for (const auto& v : views) {
      const auto* box = v.View->ParentControl();
      EXPECT_EQ(v.View->X() + v.View->Width(), box->Width() - v.Right);
      EXPECT_EQ(v.View->Y() + v.View->Height(), box->Height() - 8);
    }
  }
}

// Files of the right list renamed from outside and moved to the trash from the left view: the right
// list's rows and "Selected file name" follow (the right list has no folder open; it watches the
// folders of its rows).
// Shrinking the window (below what the bottom row of controls needs, too) and restoring a size brings
// back the layout first shown at that size: the two views sharing the width, their rows, the boxes.
TEST_F(DragDropDemo, ALayoutComesBackWithItsWindowSize) {
  demotest::ClickControl(*Form, Form->Button2);  // "List": the demo's timer runs the views' frames
  ListFolderInTheLeftView();
  Click(InRow(Form->TolvexFilesystem1, 0));
  demotest::ClickControl(*Form, Form->Button4);  // "Add selected ->"
  Tick();
  auto settle = [&] {  // the timers fire as the clock moves; one frame is painted at the end
    for (int i = 0; i < 100; ++i) Clock.Advance(20);
    Form->ProcessMessages();
  };
  settle();
  ASSERT_EQ(Form->TolvexFilesystem2->Items.Count(), 1);
  demotest::ExpectLayoutComesBack([&] { return demotest::FormLayout(*Form); },
                                  [&](int w, int h) { demotest::ResizeWindow(*Form, w, h); }, settle,
                                  demotest::ResizeSequence(Form->ClientWidth(), Form->ClientHeight()));
}

TEST_F(DragDropDemo, RenameAndTrashReachTheRightListAndTheSelectedFileName) {
  auto* left = Form->TolvexFilesystem1;
  auto* right = Form->TolvexFilesystem2;
  ListFolderInTheLeftView();
  ASSERT_EQ(left->Items.Count(), 2);
  for (auto* row : left->Items) row->SetSelected(true);
  Form->Button4Click(Form->Button4);
  Tick();
  ASSERT_EQ(right->Items.Count(), 2);
  auto fileName = [](listview::TTolvexItem* row) {
    return winshell::PathToOS(dynamic_cast<shell::TTolvexFileData*>(row->Data)->FileName);
  };
  // Whatever the shell reports reaches the views (their notifiers react on this thread) and the
  // demo's timer runs.
  auto notifications = [&] {
    for (int i = 0; i < 20; ++i) {
      ::usleep(20000);
      if (winshell::SHChangeNotifyProcess() > 0) break;
    }
    winshell::SHChangeNotifyProcess();
    for (int i = 0; i < 3; ++i) {
      Tick();
      Form->Timer1Timer(Form->Timer1);
    }
  };
  // A click on the right list's first row (a.txt) names it.
  const fmx::TPointF origin = right->LocalToAbsolute(fmx::TPointF{0, 0});
  const float firstRowY = origin.Y + right->GetColumnHeaderHeight() + 20;
  Click({origin.X + 200, firstRowY});
  ASSERT_EQ(fileName(right->Items[0]), Folder + "/a.txt");
  ASSERT_EQ(winshell::PathToOS(Form->Label1->Text()), Folder + "/a.txt");

  ASSERT_EQ(::rename((Folder + "/a.txt").c_str(), (Folder + "/c.txt").c_str()), 0);
  notifications();
  ASSERT_EQ(right->Items.Count(), 2);
  EXPECT_EQ(fileName(right->Items[0]), Folder + "/c.txt");
  EXPECT_EQ(winshell::PathToOS(right->Items[0]->TextItems[0]->Text), "c.txt");
  EXPECT_EQ(winshell::PathToOS(Form->Label1->Text()), Folder + "/c.txt");

  // The left view: the renamed file selected alone, then Delete moves it to the trash.
  for (auto* row : left->Items) row->SetSelected(false);
  listview::TTolvexItem* renamed = nullptr;
  for (auto* row : left->Items)
    if (fileName(row) == Folder + "/c.txt") renamed = row;
  ASSERT_NE(renamed, nullptr);
  const fmx::TPointF leftOrigin = left->LocalToAbsolute(fmx::TPointF{0, 0});
  Click({leftOrigin.X + 200, leftOrigin.Y + left->GetColumnHeaderHeight() + float(renamed->Index) * renamed->Height + 20});
  ASSERT_TRUE(renamed->Selected());
  ui::TInputEvent del;
  del.Kind = ui::TEventKind::KeyDown;
  del.Key = 46;  // Delete
  Form->HandleEvent(del);
  ASSERT_FALSE(testsupport::FileExistsOS(Folder + "/c.txt"));
  notifications();
  Clock.Advance(5000);
  notifications();
  ASSERT_EQ(right->Items.Count(), 1);
  EXPECT_EQ(fileName(right->Items[0]), Folder + "/b.txt");
  EXPECT_EQ(winshell::PathToOS(Form->Label1->Text()), "No file selected.");
}

// Another program writes "b.txt.part" and renames it over "b.txt" while the left view lists the
// folder: Ctrl+A there and "Add selected ->" send each of the two files once.
TEST_F(DragDropDemo, ARenameOverAFileLeavesOneRowSoAddSelectedSendsEachFileOnce) {
  auto* left = Form->TolvexFilesystem1;
  auto* right = Form->TolvexFilesystem2;
  ListFolderInTheLeftView();
  ASSERT_EQ(left->Items.Count(), 2);
  auto notifications = [&] {
    for (int i = 0; i < 20; ++i) {
      ::usleep(20000);
      if (winshell::SHChangeNotifyProcess() > 0) break;
    }
    winshell::SHChangeNotifyProcess();
    for (int i = 0; i < 3; ++i) {
      Tick();
      Form->Timer1Timer(Form->Timer1);
    }
  };
  testsupport::WriteFile(Folder + "/b.txt.part", "downloaded");
  notifications();
  ASSERT_EQ(left->Items.Count(), 3);
  ASSERT_EQ(::rename((Folder + "/b.txt.part").c_str(), (Folder + "/b.txt").c_str()), 0);
  notifications();
  Clock.Advance(5000);
  notifications();
  Click(InRow(left, 0));
  ui::TInputEvent all;
  all.Kind = ui::TEventKind::KeyDown;
  all.Key = 'A';
  all.Shift = ui::sbCtrl;
  Form->HandleEvent(all);
  Click(Form->Button4->LocalToAbsolute({10, 10}));
  Tick();
  std::vector<std::string> sent = FileNames(right);
  std::sort(sent.begin(), sent.end());
  EXPECT_EQ(sent, (std::vector<std::string>{Folder + "/a.txt", Folder + "/b.txt"}));
}

// Drops the left view refuses or the shell cannot carry out: each changes nothing on disk, throws
// nothing, and the demo goes on (a later drop still copies).
class DragDropDemoDrops : public DragDropDemo {
protected:
  // The index of the left view's row that shows `name`.
  int RowOf(const std::string& name) {
    const auto names = FileNames(Form->TolvexFilesystem1);
    for (size_t i = 0; i < names.size(); ++i)
      if (names[i] == Folder + "/" + name) return int(i);
    ADD_FAILURE() << name << " has no row";
    return 0;
  }
  // The pointer presses on a row of the left view, moves far enough to start a drag, goes to `to`
  // and lets go there.
  void DragRowTo(int row, fmx::TPointF to) {
    Clock.Advance(1000);
    const fmx::TPointF from = InRow(Form->TolvexFilesystem1, row);
    Pointer(ui::TEventKind::MouseDown, from);
    Pointer(ui::TEventKind::MouseMove, {from.X + 20, from.Y}, ui::sbLeft);
    ASSERT_TRUE(Form->TolvexFilesystem1->Draging);
    Pointer(ui::TEventKind::MouseMove, to, ui::sbLeft);
    Pointer(ui::TEventKind::MouseUp, to);
    Tick();
  }
  // Every entry below the test folder, with its content for files.
  std::string Tree() {
    std::string out;
    testsupport::Run("cd " + testsupport::Quote(Folder) + " && find . -print -type f -exec cat {} \\; | sort", &out);
    return out;
  }
};

// A folder dragged a few pixels and let go on its own row, or on a folder inside it (reached here
// through a link), is refused: nothing is copied, no message, and the view goes on.
TEST_F(DragDropDemoDrops, AFolderDroppedOntoItselfOrIntoAFolderInsideItIsRefused) {
  ::mkdir((Folder + "/sub").c_str(), 0755);
  ::mkdir((Folder + "/sub/inner").c_str(), 0755);
  testsupport::WriteFile(Folder + "/sub/inner/x.txt", "x");
  ASSERT_EQ(::symlink("sub/inner", (Folder + "/inner-link").c_str()), 0);
  ListFolderInTheLeftView();
  auto* left = Form->TolvexFilesystem1;
  ASSERT_EQ(left->Items.Count(), 4);
  const std::string before = Tree();
  const struct {
    const char* What;
    const char* Target;
    fmx::TPointF Offset;  // from the target row's press point
  } cases[] = {
      {"a few pixels, onto its own row", "sub", {24, 3}},
      {"onto a folder inside it", "inner-link", {30, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    const fmx::TPointF at = InRow(left, RowOf(c.Target));
    EXPECT_NO_THROW(DragRowTo(RowOf("sub"), {at.X + c.Offset.X, at.Y + c.Offset.Y}));
    EXPECT_FALSE(left->Draging);
    EXPECT_EQ(Tree(), before);
    EXPECT_EQ(Shown, 0) << winshell::PathToOS(Message);
  }
  // The view goes on: a file dropped on the folder is copied into it.
  const fmx::TPointF sub = InRow(left, RowOf("sub"));
  EXPECT_NO_THROW(DragRowTo(RowOf("a.txt"), {sub.X + 30, sub.Y}));
  EXPECT_TRUE(testsupport::FileExistsOS(Folder + "/sub/a.txt"));
  EXPECT_EQ(Shown, 0);
}

// A file dropped on a folder it cannot be written to (a read-only file system mounted there, as a
// normal user's drop on a folder of another user): the shell's message tells why, through the demo's
// message box, nothing is copied, and the next drop on a folder that can be written copies.
TEST_F(DragDropDemoDrops, ADropOnAFolderThatCannotBeWrittenIsReportedAndChangesNothing) {
  testsupport::TScopedTmpfs readOnly(Folder + "/locked", "size=1m,mode=0777", true);
  if (!readOnly.Ok()) GTEST_SKIP() << readOnly.Why();
  ::mkdir((Folder + "/open").c_str(), 0755);
  ListFolderInTheLeftView();
  auto* left = Form->TolvexFilesystem1;
  ASSERT_EQ(left->Items.Count(), 4);
  const fmx::TPointF locked = InRow(left, RowOf("locked"));
  EXPECT_NO_THROW(DragRowTo(RowOf("a.txt"), {locked.X + 30, locked.Y}));
  EXPECT_EQ(Shown, 1);
  const std::string shown = winshell::PathToOS(Message);
  EXPECT_NE(shown.find("\"a.txt\""), std::string::npos) << shown;
  EXPECT_NE(shown.find("Access is denied."), std::string::npos) << shown;
  std::string inside;
  testsupport::Run("ls -A " + testsupport::Quote(Folder + "/locked"), &inside);
  EXPECT_EQ(inside, "");
  EXPECT_EQ(left->Items.Count(), 4);
  const fmx::TPointF open = InRow(left, RowOf("open"));
  EXPECT_NO_THROW(DragRowTo(RowOf("b.txt"), {open.X + 30, open.Y}));
  EXPECT_TRUE(testsupport::FileExistsOS(Folder + "/open/b.txt"));
  EXPECT_EQ(Shown, 1);
}

// Delete in the left view on a file of a file system with no trash to offer: the demo asks whether
// to delete it for good (its question box); No keeps the file and its row, yes deletes both.
TEST_F(DragDropDemo, DeleteWhereNoTrashCanTakeTheFileAsksTheUser) {
  testsupport::TScopedTmpfs vol(Env.Dir.Path() + "/vol");
  if (!vol.Ok()) GTEST_SKIP() << vol.Why();
  testsupport::WriteFile(vol.Path() + "/.Trash-" + std::to_string(::geteuid()), "not a folder");
  Folder = vol.Path() + "/docs";
  ::mkdir(Folder.c_str(), 0755);
  testsupport::WriteFile(Folder + "/a.txt", "a");
  auto* left = Form->TolvexFilesystem1;
  left->AnimationOptions().DeleteAnimation = false;
  ListFolderInTheLeftView();
  ASSERT_EQ(left->Items.Count(), 1);
  std::vector<std::string> asked;
  bool answer = false;
  Form->AskQuestion = [&](const String& question) {
    asked.push_back(winshell::PathToOS(question));
    return answer;
  };
  for (const bool yes : {false, true}) {
    SCOPED_TRACE(yes ? "yes" : "no");
    answer = yes;
    asked.clear();
    Click(InRow(left, 0));
    ASSERT_TRUE(left->Items[0]->Selected());
    ui::TInputEvent del;
    del.Kind = ui::TEventKind::KeyDown;
    del.Key = 46;  // Delete
    Form->HandleEvent(del);
    Tick();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_NE(asked[0].find("\"a.txt\""), std::string::npos) << asked[0];
    EXPECT_EQ(testsupport::FileExistsOS(Folder + "/a.txt"), !yes);
    EXPECT_EQ(left->Items.Count(), yes ? 0 : 1);
  }
  left->ListFolder(winshell::PathFromOS(Env.Dir.Path()));  // the notifier lets go of the volume
}

// The long note under the source view (Label2) wraps inside its own place: every pixel it paints, in
// real fonts, lies within its bounds, clear of "Add selected", "Selected file name" and the buttons.
TEST(DragDropDemoLayout, TheNoteWrapsInsideItsPlace) {
  testsupport::TShellTestEnv env;
  ui::TScopedTestClock clock(1000);
  auto form = std::make_unique<demos::TForm1>(nullptr, std::make_unique<ui::THeadlessBackend>(1263, 915));
  fmx::TBitmap with, without;
  form->PaintTo(with);
  form->Label2->SetVisible(false);
  form->PaintTo(without);
  const fmx::TRectF r = form->Label2->BoundsRect();
  int inside = 0, outside = 0, top = 10000, bottom = -1;
  for (int y = 0; y < with.Height(); ++y)
    for (int x = 0; x < with.Width(); ++x) {
      if (with.Pixel(x, y) == without.Pixel(x, y)) continue;
      // A glyph's anti-aliased edge may shade the pixel next to the bounds.
      if (x >= r.Left - 1 && x < r.Right + 1 && y >= r.Top - 1 && y < r.Bottom + 1) {
        ++inside;
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      } else {
        ++outside;
        ADD_FAILURE() << "painted at " << x << "," << y;
      }
    }
  EXPECT_GT(inside, 0);
  EXPECT_EQ(outside, 0);
  EXPECT_GT(bottom - top, 3 * 12) << "the note is on more than three lines";
}

TEST(DragDropDemoWindow, DragFromLeftToRightUnderXvfb) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) GTEST_SKIP() << "no X display";
  for (const char* tool : {"import", "xdotool"})
    if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " missing";
  testsupport::TShellTestEnv env;
  const std::string shot = env.Dir.Path() + "/dragdrop-window.png";
  const std::string report = env.Dir.Path() + "/right.txt";
  const std::string script = std::string(ARDUNE_SOURCE_DIR) + "/demos/TutorialTolvexFilesystemDragDrop/dragdrop.sh";
  // A private X server when one can be had: pointer input goes to no other program's window.
  const std::string prefix =
      testsupport::HaveTool("xvfb-run") ? testsupport::WindowScriptRun() : testsupport::ScriptTimeLimit();
  std::string out;
  ASSERT_EQ(testsupport::Run(prefix + testsupport::Quote(script) + " " + testsupport::Quote(DEMO_PROGRAM) + " " +
                                 testsupport::Quote(shot) + " " + testsupport::Quote(report),
                             &out, true),
            0)
      << out;
  // The dragged drive row (the root file system comes first) arrived in the right list.
  const auto bytes = testsupport::ReadFile(report);
  const std::string names(bytes.begin(), bytes.end());
  ASSERT_GE(names.size(), 2u);
  EXPECT_EQ(names.substr(0, 2), "/\n") << names;
  fmx::TBitmap picture;
  picture.LoadFromFile(winshell::PathFromOS(shot));
  EXPECT_EQ(picture.Width(), 1263);
  EXPECT_EQ(picture.Height(), 915);
}

// As above on a busy machine, where the screenshot tool starts late (2.5 s here: a stand-in for
// `import` that waits first): the script takes the screenshot of the window the drop arrived in and
// passes. The demo ends on its own clock 2 s after the drop, and an `import` of a window that is gone
// waits for a click that picks another: the script then waits until the test's time-out.
TEST(DragDropDemoWindow, TheScreenshotAfterTheDropWaitsForNoClockUnderXvfb) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) GTEST_SKIP() << "no X display";
  for (const char* tool : {"import", "xdotool", "xvfb-run", "timeout"})
    if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " missing";
  testsupport::TShellTestEnv env;
  std::string import;
  ASSERT_EQ(testsupport::Run("command -v import", &import), 0);
  import.erase(import.find_last_not_of('\n') + 1);
  const std::string bin = env.Dir.Path() + "/bin";
  ::mkdir(bin.c_str(), 0755);
  testsupport::WriteFile(bin + "/import", "#!/bin/sh\nsleep 2.5\nexec " + import + " \"$@\"\n");
  ASSERT_EQ(testsupport::Run("chmod +x " + testsupport::Quote(bin + "/import")), 0);
  const std::string shot = env.Dir.Path() + "/dragdrop-window.png";
  const std::string report = env.Dir.Path() + "/right.txt";
  const std::string script = std::string(ARDUNE_SOURCE_DIR) + "/demos/TutorialTolvexFilesystemDragDrop/dragdrop.sh";
  std::string out;
  // (The bound only ends a wait that would never end: ctest ends the test at 300 s.)
  const int status = testsupport::Run("PATH=" + testsupport::Quote(bin) + ":\"$PATH\" " + testsupport::WindowScriptRun() +
                                          testsupport::Quote(script) + " " +
                                          testsupport::Quote(DEMO_PROGRAM) + " " + testsupport::Quote(shot) + " " +
                                          testsupport::Quote(report),
                                      &out, true);
  ASSERT_NE(status, 124) << "the script waited until the time-out\n" << out;
  EXPECT_EQ(status, 0) << out;
  fmx::TBitmap picture;
  picture.LoadFromFile(winshell::PathFromOS(shot));
  EXPECT_EQ(picture.Width(), 1263);
}

// The drop in a real window: the root file system's row dragged a few pixels and let go on
// its own row. The demo refuses it (no copy, no message) and goes on: the same row dragged to the
// right list arrives there, and the demo ends normally.
TEST(DragDropDemoWindow, AFolderLetGoOnItsOwnRowUnderXvfbIsRefusedAndTheDemoGoesOn) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) GTEST_SKIP() << "no X display";
  if (!testsupport::HaveTool("xdotool")) GTEST_SKIP() << "xdotool missing";
  testsupport::TShellTestEnv env;
  const std::string report = env.Dir.Path() + "/right.txt", output = env.Dir.Path() + "/output.txt";
  const std::string script =
      std::string(ARDUNE_SOURCE_DIR) + "/tests/demos/TutorialTolvexFilesystemDragDrop/dropself.sh";
  const std::string prefix =
      testsupport::HaveTool("xvfb-run") ? testsupport::WindowScriptRun() : testsupport::ScriptTimeLimit();
  std::string out;
  ASSERT_EQ(testsupport::Run(prefix + testsupport::Quote(script) + " " + testsupport::Quote(DEMO_PROGRAM) + " " +
                                 testsupport::Quote(report) + " " + testsupport::Quote(output),
                             &out, true),
            0)
      << out;
  const auto printed = testsupport::ReadFile(output);
  const std::string said(printed.begin(), printed.end());
  EXPECT_EQ(said.find("terminate"), std::string::npos) << said;
  EXPECT_EQ(said.find("Cannot copy"), std::string::npos) << said;
  const auto bytes = testsupport::ReadFile(report);
  const std::string names(bytes.begin(), bytes.end());
  EXPECT_EQ(names.substr(0, 2), "/\n") << names;
}

// The demo in a real window used with the keyboard alone (keys.sh, xdotool), with 24 rows in the
// right list (four views of them): a round of Tab visits the two lists and the four buttons once each and no check box;
// in the right list Home and Down walk the rows to the last, each shown whole and selected once the
// view stands still; Space ticks the box of the row the keys are on and no other; "Checkmarked?"
// names what was ticked.
TEST(DragDropDemoWindow, EachListIsOneTabStopAndTheArrowsAndSpaceWorkItsRowsUnderXvfb) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) GTEST_SKIP() << "no X display";
  if (!testsupport::HaveTool("xdotool")) GTEST_SKIP() << "xdotool missing";
  testsupport::TShellTestEnv env;
  const std::string folder = env.Dir.Path() + "/rows", keys = env.Dir.Path() + "/keys.txt";
  ::mkdir(folder.c_str(), 0755);
  for (int i = 0; i < 24; ++i) testsupport::WriteFile(folder + "/file" + (i < 10 ? "0" : "") + std::to_string(i), "f");
  const std::string script = std::string(ARDUNE_SOURCE_DIR) + "/demos/TutorialTolvexFilesystemDragDrop/keys.sh";
  std::string out;
  ASSERT_EQ(testsupport::Run(testsupport::ScriptTimeLimit() + "bash " + testsupport::Quote(script) + " " + testsupport::Quote(DEMO_PROGRAM) + " " +
                                 testsupport::Quote(folder) + " " + testsupport::Quote(keys),
                             &out, true),
            0)
      << out << [&] {
           const auto bytes = testsupport::ReadFile(keys);
           return std::string(bytes.begin(), bytes.end());
         }();
  std::vector<std::string> lines;
  std::string line;
  for (char c : testsupport::ReadFile(keys)) {
    if (c != '\n') {
      line += c;
      continue;
    }
    lines.push_back(line);
    line.clear();
  }
  const auto at = [&](const std::string& l) { return size_t(std::find(lines.begin(), lines.end(), l) - lines.begin()); };
  const size_t added = at("right 24");
  ASSERT_LT(added, lines.size());
  // The round: from "Add selected ->" back to it.
  std::vector<std::string> round;
  for (size_t i = added + 1; i < lines.size(); ++i) {
    if (lines[i].rfind("focus ", 0) != 0) continue;
    round.push_back(lines[i].substr(6));
    if (lines[i] == "focus Add selected ->") break;
  }
  const std::vector<std::string> expected{"Clear all", "Checkmarked?", "left list", "right list", "List", "Add selected ->"};
  EXPECT_EQ(round, expected) << "Tab presses for a round: " << round.size();
  for (const std::string& l : lines) EXPECT_NE(l.rfind("focus check box", 0), 0u) << l;
  // Home and Down one by one: the first four rows in turn; then the burst of Down ends on the last
  // row, and Up goes back one. Each row the keys are on is selected and wholly in view once the
  // view stands still (rows the burst passed while the view was still rolling are not reported).
  std::vector<std::string> cursor;
  for (const std::string& l : lines)
    if (l.rfind("cursor ", 0) == 0) cursor.push_back(l);
  ASSERT_GE(cursor.size(), 6u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(cursor[size_t(i)], "cursor file0" + std::to_string(i) + " in view");
  int previous = 3;
  for (size_t i = 4; i + 1 < cursor.size(); ++i) {
    const int row = std::atoi(cursor[i].substr(11, 2).c_str());
    EXPECT_GT(row, previous) << cursor[i];
    previous = row;
    EXPECT_EQ(cursor[i].substr(13), " in view");
  }
  EXPECT_EQ(cursor[cursor.size() - 2], "cursor file23 in view");
  EXPECT_EQ(cursor.back(), "cursor file22 in view");
  std::vector<std::string> ticks;
  for (const std::string& l : lines)
    if (l.rfind("checked ", 0) == 0 || l.rfind("unchecked ", 0) == 0) ticks.push_back(l);
  EXPECT_EQ(ticks, (std::vector<std::string>{"checked file23", "checked file22", "unchecked file22"}));
  EXPECT_EQ(lines.back(), "message " + folder + "/file23  ");  // the name ends in CR LF
}

// The left view in a real window on a folder other programs change (changes.sh): files saved through
// a temporary name and a storm of creates, renames and deletes leave one row per entry; Enter on a
// folder that cannot be read says so; the listed folder renamed (and a new one made under its old
// name) is followed, Delete trashes the listed file only, and its removal is told.
TEST(DragDropDemoWindow, TheLeftViewFollowsChangesMadeByOtherProgramsUnderXvfb) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) GTEST_SKIP() << "no X display";
  if (!testsupport::HaveTool("xdotool")) GTEST_SKIP() << "xdotool missing";
  if (::geteuid() == 0 && !testsupport::HaveTool("setpriv")) GTEST_SKIP() << "setpriv missing";
  testsupport::TShellTestEnv env;
  const std::string script =
      std::string(ARDUNE_SOURCE_DIR) + "/tests/demos/TutorialTolvexFilesystemDragDrop/changes.sh";
  const std::string prefix =
      testsupport::HaveTool("xvfb-run") ? testsupport::WindowScriptRun() : testsupport::ScriptTimeLimit();
  std::string out;
  EXPECT_EQ(testsupport::Run(prefix + testsupport::Quote(script) + " " + testsupport::Quote(DEMO_PROGRAM) + " " +
                                 testsupport::Quote(env.Dir.Path()) + " " + testsupport::Quote(env.Dir.Path() + "/output.txt"),
                             &out, true),
            0)
      << out;
  const auto printed = testsupport::ReadFile(env.Dir.Path() + "/output.txt");
  const std::string said(printed.begin(), printed.end());
  EXPECT_EQ(said.find("terminate"), std::string::npos) << said;
}

// The left view in a real window on a folder whose parent other programs rename and lock
// (parentrenamed.sh): the view follows the renamed parent, a file made there gets a row and Delete
// trashes the listed file only; a delete that can remove nothing keeps its row and the demo says why;
// a folder no path leads to is told, and shown again once one does.
TEST(DragDropDemoWindow, TheLeftViewFollowsARenamedParentFolderUnderXvfb) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) GTEST_SKIP() << "no X display";
  if (!testsupport::HaveTool("xdotool")) GTEST_SKIP() << "xdotool missing";
  if (::geteuid() == 0 && !testsupport::HaveTool("setpriv")) GTEST_SKIP() << "setpriv missing";
  testsupport::TShellTestEnv env;
  const std::string script =
      std::string(ARDUNE_SOURCE_DIR) + "/tests/demos/TutorialTolvexFilesystemDragDrop/parentrenamed.sh";
  const std::string prefix =
      testsupport::HaveTool("xvfb-run") ? testsupport::WindowScriptRun() : testsupport::ScriptTimeLimit();
  const std::string output = env.Dir.Path() + "/output.txt";
  std::string out;
  EXPECT_EQ(testsupport::Run(prefix + testsupport::Quote(script) + " " + testsupport::Quote(DEMO_PROGRAM) + " " +
                                 testsupport::Quote(env.Dir.Path()) + " " + testsupport::Quote(output),
                             &out, true),
            0)
      << out;
  const auto printed = testsupport::ReadFile(output);
  const std::string said(printed.begin(), printed.end());
  EXPECT_EQ(said.find("terminate"), std::string::npos) << said;
  // The failed delete was told once, and nothing else failed.
  const std::string told = "Cannot delete \"beta.txt\": Access is denied.\r\n";
  EXPECT_EQ(said.find(told), said.rfind(told)) << said;
  EXPECT_EQ(said.find("Cannot"), said.find(told)) << said;
  EXPECT_EQ(said.find("Cannot", said.find(told) + 1), std::string::npos) << said;
}

// The demo in a real window: xdotool shrinks it, drags its border in a burst of sizes, maximises it
// and gives back the sizes it had; at each size shown again, the demo reports the layout first
// shown there (the left view as wide as before, the right list within the window) and the
// screenshot is the first one (no blank strip where a scroll bar went).
TEST(DragDropDemoWindow, ALayoutComesBackWithItsRealWindowSize) {
  testsupport::TShellTestEnv env;
  demotest::TWindowCycle cycle{"Tutorial Tolvex Filesystem Drag", testsupport::Quote(DEMO_PROGRAM) + " --list"};
  cycle.OwnMounts = true;  // it lists the volumes
  demotest::ExpectWindowLayoutComesBack(env.Dir.Path(), cycle);
}

}  // namespace
