// The drag-and-drop demo's form on a headless backend, and the program in a real window under Xvfb
// with a drag from the left view to the right one driven by xdotool.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "demos/TutorialTolvexFilesystemDragDrop/Unit1.hpp"
#include "platform/ui/Clock.hpp"
#include "platform/winshell/ShellNotify.hpp"
#include "platform/ui/TextEngine.hpp"
#include "tests/platform/ui/TestFonts.hpp"
#include "tests/platform/winshell/ShellTestEnv.hpp"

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

// Files of the right list renamed from outside and moved to the trash from the left view: the right
// list's rows and "Selected file name" follow (the right list has no folder open; it watches the
// folders of its rows).
TEST_F(DragDropDemo, RenameAndTrashReachTheRightListAndTheSelectedFileName) {
  auto* left = Form->TolvexFilesystem1;
  auto* right = Form->TolvexFilesystem2;
  left->SetMultiThreadedFilesystem(false);
  right->SetMultiThreadedFilesystem(false);
  left->ListFolder(winshell::PathFromOS(Folder));
  Tick();
  ASSERT_EQ(left->Items.Count(), 2);
  for (auto* row : left->Items) row->SetSelected(true);
  Form->Button4Click(Form->Button4);
  Tick();
  ASSERT_EQ(right->Items.Count(), 2);
  auto fileName = [](listview::TTolvexItem* row) {
    return winshell::PathToOS(dynamic_cast<shell::TTolvexFileData*>(row->Data)->FileName);
  };
  auto event = [&](ui::TEventKind kind, float x, float y, uint16_t key = 0) {
    ui::TInputEvent ev;
    ev.Kind = kind;
    ev.X = x;
    ev.Y = y;
    ev.Key = key;
    Form->HandleEvent(ev);
  };
  auto click = [&](float x, float y) {
    Clock.Advance(1000);
    for (auto kind : {ui::TEventKind::MouseMove, ui::TEventKind::MouseDown, ui::TEventKind::MouseUp}) event(kind, x, y);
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
  click(origin.X + 200, firstRowY);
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
  click(leftOrigin.X + 200, leftOrigin.Y + left->GetColumnHeaderHeight() + float(renamed->Index) * renamed->Height + 20);
  ASSERT_TRUE(renamed->Selected());
  event(ui::TEventKind::KeyDown, 0, 0, 46);  // Delete
  ASSERT_FALSE(testsupport::FileExistsOS(Folder + "/c.txt"));
  notifications();
  Clock.Advance(5000);
  notifications();
  ASSERT_EQ(right->Items.Count(), 1);
  EXPECT_EQ(fileName(right->Items[0]), Folder + "/b.txt");
  EXPECT_EQ(winshell::PathToOS(Form->Label1->Text()), "No file selected.");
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
      testsupport::HaveTool("xvfb-run") ? "xvfb-run -a -s '-screen 0 1280x1024x24' " : std::string();
  std::string out;
  ASSERT_EQ(testsupport::Run(prefix + testsupport::Quote(script) + " " + testsupport::Quote(DEMO_PROGRAM) + " " +
                                 testsupport::Quote(shot) + " " + testsupport::Quote(report),
                             &out, false),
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

}  // namespace
