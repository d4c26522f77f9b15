// The picture demo's form on a headless backend over a pictures folder in a temporary home, and the
// program in a real window under Xvfb with a screenshot.
#include <gtest/gtest.h>

#include <chrono>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "demos/TutorialTolvexPictures/Unit1.hpp"
#include "platform/ui/Clock.hpp"
#include "platform/ui/TextEngine.hpp"
#include "demos/common/DemoRunner.hpp"
#include "tests/demos/common/DemoLayoutCheck.hpp"
#include "tests/demos/common/IdleLoop.hpp"
#include "tests/demos/common/NoTrashFolder.hpp"
#include "tests/demos/common/WindowLayoutComesBack.hpp"
#include "tests/platform/winshell/ShellTestEnv.hpp"

namespace {

using rtl::String;

class PicturesDemo : public ::testing::Test {
protected:
  PicturesDemo()
      : Clock(1000),
        Engine(8, 16),
        ScopedEngine(Engine),
        Form(std::make_unique<demos::TForm1>(nullptr, std::make_unique<ui::THeadlessBackend>(1270, 915))) {
    Folder = Env.Home + "/Bilder mit Leerzeichen";
    for (auto name : {"exif-ii.jpg", "size-photo.png", "size-comma.gif"})
      testsupport::WriteFile(Folder + "/" + name, testsupport::ReadFile(testsupport::Fixture(std::string("pictures/") + name)));
    ::mkdir((Folder + "/album").c_str(), 0755);
  }
  // Lets the pool finish and the timer take in what it posted.
  void Settle(size_t thumbnails) {
    auto* v = Form->TolvexPictures1;
    // (The bound only ends a wait that would never end: a loaded machine decodes slowly.)
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
         std::chrono::steady_clock::now() < until;) {
      Form->Timer1Timer(Form->Timer1);
      v->ParseInQueueAll();
      size_t have = 0;
      for (auto* row : v->Items) have += row->PictureItems.Count() > 0;
      if (have >= thumbnails) break;
      ::usleep(10000);
    }
    Clock.Advance(5000);
    v->ParseInQueueAll();
    v->UpdateDisplay(true);
  }

  testsupport::TShellTestEnv Env;
  ui::TScopedTestClock Clock;
  ui::TFixedTextEngine Engine;
  ui::TScopedTextEngine ScopedEngine;
  std::unique_ptr<demos::TForm1> Form;
  std::string Folder;
};

// A listed folder at rest: the 15 ms intake timer goes on firing and the folder's changes are
// watched. Over three seconds of the loop, every wake-up of the program is one of the intake timer
// (the change notifications' timer and the one that tells the thumbnail workers where the view is
// fire on them, or are off), even when each wake-up comes a millisecond or three late, and no tick
// paints a frame. A picture added afterwards is shown.
TEST_F(PicturesDemo, TicksAtRestWakeOnlyForTheIntakeTimerAndDrawNoFrame) {
  auto* view = Form->TolvexPictures1;
  demotest::ClickControl(*Form, Form->Button2);  // "List"
  Settle(3);
  // Thumbnails come from worker threads in their own time: those pools are stopped, and what they
  // posted is taken in.
  view->StopPictureLoaderThreads();
  view->StopIconLoaderThreads();
  for (int i = 0; i < 150; ++i) Clock.Advance(20);
  Form->ProcessMessages();
  ASSERT_EQ(view->Items.Count(), 4);  // three pictures and "album"
  ASSERT_TRUE(demos::RowsAtRest(*view, true));
  ASSERT_TRUE(Form->Timer1->Enabled());
  for (int64_t late : {0, 1, 2, 3}) {
    const demotest::TIdleRun run = demotest::RunLoopAtRest(*Form, *Form->Timer1, Clock, 3000, late);
    EXPECT_GE(run.Ticks, 3000 / (15 + late) - 1) << "late by " << late << " ms";
    EXPECT_EQ(run.WakeUps, run.Ticks) << "late by " << late << " ms: wake-ups of other timers";
    EXPECT_EQ(run.Frames, 0) << "late by " << late << " ms: a tick at rest painted";
  }

  testsupport::WriteFile(Folder + "/arrives-late.png", testsupport::ReadFile(testsupport::Fixture("pictures/size-photo.png")));
  const demotest::TIdleRun run = demotest::RunLoopAtRest(*Form, *Form->Timer1, Clock, 3000, 1);
  EXPECT_GT(run.Frames, 0);
  EXPECT_EQ(view->Items.Count(), 5);
}

TEST_F(PicturesDemo, FormAsStored) {
  EXPECT_EQ(Form->Caption(), u"Tutorial Tolvex Pictures");
  EXPECT_FALSE(Form->Timer1->Enabled());
  EXPECT_EQ(Form->Timer1->Interval(), 15);
  EXPECT_EQ(Form->ComboBox1->ItemIndex(), 0);
  EXPECT_TRUE(Form->CheckBox1->IsChecked());
  EXPECT_EQ(Form->Label1->Text(), u"No file selected.");
  auto* v = Form->TolvexPictures1;
  EXPECT_TRUE(v->AutoAdjustItemHeightToPicture);
  EXPECT_TRUE(v->MultiColumnCompact);
  EXPECT_EQ(v->ItemPictureProperties().Icon.Height, 220);
  EXPECT_EQ(v->Items.Count(), 0);
}

// Resizing the window, larger and then smaller: the view grows and shrinks with it, the controls
// along the bottom keep to their corners and the selected file's box stretches between them.
TEST_F(PicturesDemo, ControlsFollowTheWindowWhenItIsResized) {
  using namespace fmx;
  demotest::ExpectControlsFollowTheWindow(*Form,
                                          {{"TolvexPictures1", Form->TolvexPictures1, akLeft | akTop | akRight | akBottom},
                                           {"Button2", Form->Button2, akLeft | akBottom},
                                           {"GroupBox1", Form->GroupBox1, akLeft | akBottom},
                                           {"ComboBox1", Form->ComboBox1, akLeft | akBottom},
                                           {"GroupBox3", Form->GroupBox3, akLeft | akRight | akBottom},
                                           {"Label1", Form->Label1, akLeft | akRight | akBottom},
                                           {"Button1", Form->Button1, akRight | akBottom},
                                           {"CheckBox1", Form->CheckBox1, akRight | akBottom}},
                                          {Form->TolvexPictures1});
}

// Shrinking the window (below what the bottom row of controls needs, too) and restoring a size brings
// back the layout first shown at that size: the view and its tiles, the boxes and the check box.
TEST_F(PicturesDemo, ALayoutComesBackWithItsWindowSize) {
  demotest::ClickControl(*Form, Form->Button2);  // "List"
  Settle(3);
  auto settle = [&] {  // the timers fire as the clock moves; one frame is painted at the end
    for (int i = 0; i < 100; ++i) Clock.Advance(20);
    Form->ProcessMessages();
  };
  settle();
  ASSERT_EQ(Form->TolvexPictures1->Items.Count(), 4);
  demotest::ExpectLayoutComesBack([&] { return demotest::FormLayout(*Form, false); },
                                  [&](int w, int h) { demotest::ResizeWindow(*Form, w, h); }, settle,
                                  demotest::ResizeSequence(Form->ClientWidth(), Form->ClientHeight()));
}

TEST_F(PicturesDemo, ListShowsPicturesAndFoldersThenThemeChangeRelists) {
  Form->Button2Click(Form->Button2);
  EXPECT_TRUE(Form->Timer1->Enabled());
  Settle(3);
  auto* v = Form->TolvexPictures1;
  ASSERT_EQ(v->Items.Count(), 4);  // three pictures and the folder
  int thumbnails = 0;
  for (auto* row : v->Items) thumbnails += row->PictureItems.Count();
  EXPECT_GE(thumbnails, 3);
  ASSERT_NE(v->PictureLoaderThread(), nullptr);

  // Selecting shows the path; deselecting too.
  auto* row = v->Items[v->Items.Count() - 1];
  Form->TolvexFilesystem1ItemSelect(v, row, true);
  const String path = dynamic_cast<shell::TTolvexFileData*>(row->Data)->FileName;
  EXPECT_EQ(Form->Label1->Text(), path);
  Form->Label1->SetText(u"");
  Form->TolvexFilesystem1ItemSelect(v, row, false);
  EXPECT_EQ(Form->Label1->Text(), path);

  // The icon theme: both pools stop, the folder is listed again in the new layout.
  Form->ComboBox1->SetItemIndex(1);
  EXPECT_EQ(v->ItemPictureProperties().ItemHeight(), 160 + 34);
  EXPECT_FALSE(v->AutoAdjustItemHeightToPicture);
  Settle(3);
  ASSERT_EQ(v->Items.Count(), 4);
  for (auto* r : v->Items) {
    auto* data = dynamic_cast<shell::TTolvexFileData*>(r->Data);
    if (data->IsFolder) continue;
    EXPECT_EQ(r->TextItems.Count(), 1) << "only the file name in the icon view";
  }

  // Unchecking the compact layout and clearing.
  Form->CheckBox1->SetIsChecked(false);
  EXPECT_FALSE(v->MultiColumnCompact);
  Form->Button1Click(Form->Button1);
  Clock.Advance(5000);
  v->UpdateDisplay(true);
  v->UpdateDisplay(true);
  EXPECT_EQ(v->Items.Count(), 0);
}

// A theme chosen with the keyboard lists the folder again without a selection, and "Selected file
// name" no longer names the file that was selected.
TEST_F(PicturesDemo, AThemeChangeForgetsTheSelectedFileName) {
  demotest::ClickControl(*Form, Form->Button2);  // "List"
  Settle(3);
  auto* v = Form->TolvexPictures1;
  listview::TTolvexItem* row = nullptr;
  for (auto* r : v->Items)
    if (!dynamic_cast<shell::TTolvexFileData*>(r->Data)->IsFolder) row = r;
  ASSERT_NE(row, nullptr);
  demotest::ClickControl(*Form, row->Container.get());
  ASSERT_NE(Form->Label1->Text(), u"No file selected.");
  Form->ComboBox1->SetFocus();
  ui::TInputEvent down;
  down.Kind = ui::TEventKind::KeyDown;
  down.Key = 0x28;  // VK_DOWN
  Form->HandleEvent(down);
  ASSERT_EQ(Form->ComboBox1->ItemIndex(), 1);
  Settle(3);
  EXPECT_EQ(v->Selected(), nullptr);
  EXPECT_EQ(Form->Label1->Text(), u"No file selected.");
}

TEST_F(PicturesDemo, OpeningAFileShowsItsPath) {
  Form->ShowMessage = [this](const String& t) { Form->LastMessage = u"shown:" + t; };
  Form->TolvexAudios1FileSelect(Form->TolvexPictures1, nullptr, u"/x/y.png");
  EXPECT_EQ(Form->LastMessage, u"shown:/x/y.png");
}

// Delete on a picture that no trash can take (a file system of the test's own without a usable
// trash): the demo asks whether to delete it for good. Its own question box reports the question on
// the standard output and answers No: the file and its tile stay; answered Yes, both go.
TEST_F(PicturesDemo, DeleteWhereNoTrashCanTakeTheFileAsksTheUser) {
  demotest::TNoTrashFolder folder(Env.Dir.Path());
  if (!folder.Ok()) GTEST_SKIP() << folder.Why();
  const std::string file = folder.Path() + "/size-photo.png";
  testsupport::WriteFile(file, testsupport::ReadFile(testsupport::Fixture("pictures/size-photo.png")));
  std::vector<std::string> shown;
  Form->ShowMessage = [&](const String& text) { shown.push_back(winshell::PathToOS(text)); };
  auto* v = Form->TolvexPictures1;
  v->SetMultiThreadedFilesystem(false);
  v->ListFolder(winshell::PathFromOS(folder.Path()));
  Settle(1);
  ASSERT_EQ(v->Items.Count(), 1);
  const auto pressDelete = [&] {
    demotest::ClickAt(*Form, Clock, v->Items[0]->Container->LocalToAbsolute({40, 20}));
    ASSERT_TRUE(v->Items[0]->Selected());
    demotest::PressDelete(*Form);
    Clock.Advance(5000);  // the delete animation, if a tile goes
    v->UpdateDisplay(true);
    v->UpdateDisplay(true);
  };

  pressDelete();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].find("\"size-photo.png\""), std::string::npos) << shown[0];
  EXPECT_EQ(shown[0].substr(shown[0].size() - 3), " No") << shown[0];
  EXPECT_TRUE(testsupport::FileExistsOS(file));
  EXPECT_EQ(v->Items.Count(), 1);

  std::vector<std::string> asked;
  Form->AskQuestion = [&](const String& question) {
    asked.push_back(winshell::PathToOS(question));
    return true;
  };
  pressDelete();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_NE(asked[0].find("\"size-photo.png\""), std::string::npos) << asked[0];
  EXPECT_FALSE(testsupport::FileExistsOS(file));
  EXPECT_EQ(v->Items.Count(), 0);
  v->ListFolder(winshell::PathFromOS(Env.Dir.Path()));  // the notifier lets go of the volume
}

#if defined(DEMO_PROGRAM)
// Four pictures in the folder the demo lists.
void WritePictures(testsupport::TShellTestEnv& env) {
  const std::string folder = env.Home + "/Bilder mit Leerzeichen";
  for (auto name : {"exif-ii.jpg", "size-photo.png", "size-comma.gif", "size-topdown.bmp"})
    testsupport::WriteFile(folder + "/" + name, testsupport::ReadFile(testsupport::Fixture(std::string("pictures/") + name)));
}

// The check box's caption, measured with the fonts the demo is drawn with, fits between the box it
// draws left of it and its right edge, and the check box lies inside the window.
TEST(PicturesDemoCaptions, MultiColumnCompactFitsItsCheckBox) {
  testsupport::TShellTestEnv env;
  auto form = std::make_unique<demos::TForm1>(nullptr, std::make_unique<ui::THeadlessBackend>(1270, 915));
  const fmx::TCheckBox* box = form->CheckBox1;
  ASSERT_EQ(box->Text(), u"MultiColumnCompact");
  fmx::TBitmap probe(1, 1);
  probe.Canvas().Font.Assign(box->Font);
  const float needed = 19 + probe.Canvas().TextWidth(box->Text());
  EXPECT_LE(needed, box->Width());
  const fmx::TPointF right = box->LocalToAbsolute({box->Width(), 0});
  EXPECT_LE(right.X, float(form->ClientWidth()));
}

TEST(PicturesDemoWindow, ScreenshotUnderX) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  if (std::system("command -v import >/dev/null && command -v xdotool >/dev/null") != 0) GTEST_SKIP() << "no import/xdotool";
  testsupport::TShellTestEnv env;
  WritePictures(env);
  const std::string out = env.Dir.Path() + "/shot.png";
  std::string out2;
  ASSERT_EQ(testsupport::Run(testsupport::ScriptTimeLimit() + "bash " + DEMO_SCREENSHOT + " " + DEMO_PROGRAM + " " + out, &out2, true), 0) << out2;
  EXPECT_NE(out2.find("rows: 4"), std::string::npos) << out2;
  EXPECT_TRUE(testsupport::FileExistsOS(out));
  if (const char* keep = std::getenv("PICTURES_DEMO_SHOT")) std::system(("cp " + out + " " + keep).c_str());
}

// The window scripts share one display with other programs, and the demo of the test before may
// still be closing a window of the same name: with another picture demo open, a script finds the
// window of the demo it started (ownwindow.sh, demo_window), never the other one.
TEST(PicturesDemoWindow, ScriptsDriveTheWindowOfTheirOwnDemoBesideAnotherOfTheSameNameUnderX) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  if (std::system("command -v xdotool >/dev/null") != 0) GTEST_SKIP() << "no xdotool";
  testsupport::TShellTestEnv env;
  WritePictures(env);
  std::string log;
  ASSERT_EQ(testsupport::Run(testsupport::ScriptTimeLimit() + "bash " + testsupport::Quote(std::string(ARDUNE_SOURCE_DIR) + "/tests/demos/common/ownwindow.sh") +
                                 " " + testsupport::Quote(DEMO_PROGRAM) + " 'Tutorial Tolvex Pictures'",
                             &log, true),
            0)
      << log;
  std::istringstream in(log);
  std::string kind, firstWindow, ownWindow;
  long firstPid = 0, ownPid = 0, owner = 0;
  ASSERT_TRUE(in >> kind >> firstPid >> firstWindow && kind == "first") << log;
  ASSERT_TRUE(in >> kind >> ownPid >> ownWindow >> owner && kind == "second") << log;
  EXPECT_NE(ownWindow, firstWindow) << log;
  EXPECT_EQ(owner, ownPid) << log;
}

// An editor saves the second picture the safe way while the demo shows the folder (savedover.sh): a
// hidden temporary picture appears as a tile, is renamed over the picture, and the tiles come back
// in their first order, the saved picture's tile in its place.
TEST(PicturesDemoWindow, APictureSavedOverKeepsItsPlaceUnderX) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  testsupport::TShellTestEnv env;
  const std::string folder = env.Home + "/Bilder mit Leerzeichen";
  for (const auto& [name, fixture] : {std::pair{"a.jpg", "plain.jpg"}, {"b.jpg", "exif-ii.jpg"}, {"c.jpg", "full.jpg"}})
    testsupport::WriteFile(folder + "/" + name, testsupport::ReadFile(testsupport::Fixture(std::string("pictures/") + fixture)));
  std::string log;
  const int status = testsupport::Run(
      testsupport::ScriptTimeLimit() + "bash " + testsupport::Quote(std::string(ARDUNE_SOURCE_DIR) + "/tests/demos/TutorialTolvexPictures/savedover.sh") +
          " " + testsupport::Quote(DEMO_PROGRAM) + " " + testsupport::Quote(folder) + " " +
          testsupport::Quote(std::string(ARDUNE_SOURCE_DIR) + "/tests/fixtures/pictures") + " " +
          testsupport::Quote(env.Dir.Path()),
      &log, true);
  EXPECT_EQ(status, 0) << log;
  EXPECT_NE(log.find("saved b.jpg in its place: rows a.jpg b.jpg c.jpg"), std::string::npos) << log;
}

// "Clear all" pressed while "List" still reads a folder of 3,000 small pictures (clearall.sh presses
// both in one go: the listing takes the second press in between two entries): the listing ends there,
// and once the view has nothing left to do (no job, result or queued row of the workers, every row at
// rest) it shows no row.
TEST(PicturesDemoWindow, ClearAllWhileListingEndsTheListingUnderX) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  if (std::system("command -v xdotool >/dev/null") != 0) GTEST_SKIP() << "no xdotool";
  constexpr int count = 3000;
  testsupport::TShellTestEnv env;
  const std::string folder = env.Home + "/Bilder mit Leerzeichen";
  const auto bytes = testsupport::ReadFile(testsupport::Fixture("pictures/exif-ii.jpg"));
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/p%04d.jpg", i);
    testsupport::WriteFile(folder + name, bytes);
  }
  std::string log;
  const int status = testsupport::Run(
      testsupport::ScriptTimeLimit() + "bash " + testsupport::Quote(std::string(ARDUNE_SOURCE_DIR) + "/tests/demos/TutorialTolvexPictures/clearall.sh") +
          " " + testsupport::Quote(DEMO_PROGRAM) + " " + testsupport::Quote(folder) + " " +
          testsupport::Quote(env.Dir.Path()),
      &log, true);
  ASSERT_EQ(status, 0) << log;
  std::istringstream in(log);
  std::string line, lastRows;
  int listed = -1, idleRows = -1;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string kind, what;
    words >> kind;
    if (kind == "listing" && (words >> what) && what == "ended") words >> listed;
    else if (kind == "rows" && listed >= 0 && idleRows < 0) lastRows = line;
    else if (kind == "idle" && listed >= 0 && idleRows < 0) words >> idleRows;
  }
  ASSERT_GE(listed, 1) << log;
  EXPECT_LT(listed, count) << "the listing went on after Clear all\n" << log;
  EXPECT_EQ(idleRows, 0) << log;
  EXPECT_TRUE(lastRows.empty() || lastRows == "rows") << "rows came to rest in the view\n" << log;
}

// A folder of photos (ImageMagick JPEGs: 300 of 2000 x 1500, 60 of 800 x 600 in the sanitizer build)
// listed in the window; once the top rows show their thumbnails, Home and End (endsight.sh waits for
// what the demo reports at each stage). Every row in sight at the end gets its thumbnail, and the
// thumbnails of those rows arrive before those of rows out of sight: only what was already handed to
// the list view's queue when the view came to rest (two objects) may come before them.
TEST(PicturesDemoWindow, AfterEndTheRowsInSightGetTheirThumbnailsFirstUnderX) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  if (std::system("command -v xdotool >/dev/null && command -v convert >/dev/null") != 0) GTEST_SKIP() << "no xdotool/convert";
#ifdef __SANITIZE_ADDRESS__
  const int count = 60;
  const std::string size = "800x600";
#else
  const int count = 300;
  const std::string size = "2000x1500";
#endif
  testsupport::TShellTestEnv env;
  const std::string folder = env.Home + "/Bilder mit Leerzeichen";
  const std::string base = env.Dir.Path() + "/base.mpc";
  ASSERT_EQ(testsupport::Run("convert -size " + size + " -seed 68 plasma:fractal " + testsupport::Quote(base)), 0);
  for (int v = 0; v < 4; ++v)
    ASSERT_EQ(testsupport::Run("convert " + testsupport::Quote(base) + " -roll +" + std::to_string(v * 137) + "+" +
                               std::to_string(v * 91) + " -quality 90 " +
                               testsupport::Quote(env.Dir.Path() + "/v" + std::to_string(v) + ".jpg")),
              0);
  const auto bytes = [&] {
    std::vector<testsupport::Bytes> out;
    for (int v = 0; v < 4; ++v) out.push_back(testsupport::ReadFile(env.Dir.Path() + "/v" + std::to_string(v) + ".jpg"));
    return out;
  }();
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/p%03d.jpg", i);
    testsupport::WriteFile(folder + name, bytes[size_t(i % 4)]);
  }
  std::string log;
  const int status = testsupport::Run(
      testsupport::ScriptTimeLimit() + "bash " + testsupport::Quote(std::string(ARDUNE_SOURCE_DIR) + "/tests/demos/TutorialTolvexPictures/endsight.sh") +
          " " + testsupport::Quote(DEMO_PROGRAM) + " " + testsupport::Quote(folder) + " " +
          testsupport::Quote(env.Dir.Path()),
      &log, true);
  ASSERT_EQ(status, 0) << log;
  // The report after End: the rows in sight where the view came to rest, then the arrivals.
  std::istringstream in(log);
  std::string line;
  std::vector<std::string> lines;
  while (std::getline(in, line)) lines.push_back(line);
  size_t rest = lines.size();
  int first = -1, last = -1;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::istringstream words(lines[i]);
    std::string kind;
    int a = -1, b = -1;
    words >> kind >> a >> b;
    if (kind == "sight") {
      rest = i;
      first = a;
      last = b;
    }
  }
  ASSERT_EQ(last, count - 1) << log;
  ASSERT_GE(first, 0) << log;
  int inSightArrived = 0;
  for (size_t i = rest + 1; i < lines.size(); ++i) {
    std::istringstream words(lines[i]);
    std::string kind;
    int row = -1;
    words >> kind >> row;
    inSightArrived += kind == "thumb" && row >= first && row <= last;
  }
  EXPECT_NE(log.find("shown " + std::to_string(first) + " " + std::to_string(last) + " "), std::string::npos) << log;
  // Out-of-sight arrivals counted until the last row in sight arrived.
  int beforeLast = 0, seenInSight = 0;
  for (size_t i = rest + 1; i < lines.size(); ++i) {
    std::istringstream words(lines[i]);
    std::string kind;
    int row = -1;
    words >> kind >> row;
    if (kind != "thumb") continue;
    if (row >= first && row <= last) {
      if (++seenInSight == inSightArrived) break;
    } else {
      ++beforeLast;
    }
  }
  EXPECT_LE(beforeLast, 2) << log;
  std::printf("%s\n", lines.back().c_str());
}

// A display shared with other programs: a window of another program, named as the demo's, is
// shown after the demo's window and lies over it (overwindow.sh; a second picture demo started
// meanwhile lies there too, at the same centred place). The scripts drive the window of the demo they
// started: the presses reach the demo, none the other window, and the script passes, or fails
// with what the demo did, never waiting until the test's time-out. Each case runs in an X server of
// its own with that window.
struct TOverWindowCase {
  const char* Name;
  const char* Script;  // under the source folder
  const char* Arguments;  // after the script: %P the program, %F the pictures folder, %W the work folder
  int More;               // small pictures added to the folder
};

const TOverWindowCase kOverWindowCases[] = {
    {"RightClickMenu", "demos/common/contextmenu.sh", "%W/menu.png 'Tutorial Tolvex Pictures' 400 100 %P --list", 0},
    {"ClearAllWhileListing", "tests/demos/TutorialTolvexPictures/clearall.sh", "%P %F %W", 3000},
};

void PrintTo(const TOverWindowCase& c, std::ostream* os) { *os << c.Name; }

class PicturesDemoOverWindow : public testing::TestWithParam<TOverWindowCase> {};

TEST_P(PicturesDemoOverWindow, ThePressesReachTheDemoUnderAWindowOfAnotherProgramShownAfterItUnderX) {
  for (const char* tool : {"xvfb-run", "xdotool", "import", "timeout"})
    if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " missing";
  const TOverWindowCase& c = GetParam();
  testsupport::TShellTestEnv env;
  WritePictures(env);
  const std::string folder = env.Home + "/Bilder mit Leerzeichen";
  const auto bytes = testsupport::ReadFile(testsupport::Fixture("pictures/exif-ii.jpg"));
  for (int i = 0; i < c.More; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/p%04d.jpg", i);
    testsupport::WriteFile(folder + name, bytes);
  }
  std::string arguments;
  for (const char* a = c.Arguments; *a; ++a) {
    if (*a != '%') {
      arguments += *a;
      continue;
    }
    ++a;
    arguments += testsupport::Quote(*a == 'P' ? std::string(DEMO_PROGRAM) : *a == 'F' ? folder : env.Dir.Path());
  }
  const std::string source = ARDUNE_SOURCE_DIR;
  std::string log;
  // (The bound only ends a wait that would never end: ctest ends the test at 300 s.)
  const int status = testsupport::Run(testsupport::WindowScriptRun() + "bash " +
                                          testsupport::Quote(source + "/tests/demos/common/overwindow.sh") +
                                          " 'Tutorial Tolvex Pictures' bash " + testsupport::Quote(source + "/" + c.Script) +
                                          " " + arguments,
                                      &log, true);
  ASSERT_NE(status, 124) << "the script waited until the time-out\n" << log;
  EXPECT_EQ(status, 0) << log;
  EXPECT_NE(log.find(", 0 presses took"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Scripts, PicturesDemoOverWindow, testing::ValuesIn(kOverWindowCases),
                         [](const testing::TestParamInfo<TOverWindowCase>& info) { return std::string(info.param.Name); });

// A .jpg of random bytes among the pictures: its row ends with the picture icon and says the picture
// cannot be read, so the demo comes to rest and saves its picture.
TEST(PicturesDemoWindow, ABrokenPictureLetsTheDemoComeToRest) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  if (std::system("command -v import >/dev/null && command -v xdotool >/dev/null") != 0) GTEST_SKIP() << "no import/xdotool";
  testsupport::TShellTestEnv env;
  WritePictures(env);
  std::string noise(5000, '\0');
  uint32_t seed = 4242;
  for (char& c : noise) c = char((seed = seed * 1103515245u + 12345u) >> 24);
  testsupport::WriteFile(env.Home + "/Bilder mit Leerzeichen/broken.jpg", noise);
  const std::string out = env.Dir.Path() + "/broken.png";
  std::string log;
  ASSERT_EQ(testsupport::Run(std::string("bash ") + ARDUNE_SOURCE_DIR + "/demos/common/screenshot.sh --wait 60 " + out +
                                 " 'Tutorial Tolvex Pictures' " + DEMO_PROGRAM + " --list",
                             &log, true),
            0)
      << log;
  EXPECT_NE(log.find("rows: 5"), std::string::npos) << log;
}

// A right click on a row in the real window opens the shell's menu there: the screenshot shows its
// face where the demo reports the box, with the entries' dark text on it.
TEST(PicturesDemoWindow, RightClickMenuUnderX) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  if (std::system("command -v import >/dev/null && command -v xdotool >/dev/null") != 0) GTEST_SKIP() << "no import/xdotool";
  testsupport::TShellTestEnv env;
  WritePictures(env);
  const std::string out = env.Dir.Path() + "/menu.png";
  std::string log;
  ASSERT_EQ(testsupport::Run(std::string("bash ") + DEMO_CONTEXTMENU + " " + out + " 'Tutorial Tolvex Pictures' 400 100 " +
                                 DEMO_PROGRAM + " --list",
                             &log, true),
            0)
      << log;
  float left = 0, top = 0, right = 0, bottom = 0;
  std::ifstream(env.Dir.Path() + "/menu.menu") >> left >> top >> right >> bottom;
  ASSERT_GT(right - left, 100);
  ASSERT_GT(bottom - top, 3 * 20);
  fmx::TBitmap shot;
  shot.LoadFromFile(rtl::FromUtf8(out));
  ASSERT_GE(shot.Width(), int(right));
  int face = 0, dark = 0, total = 0;
  for (int y = int(top) + 3; y < int(bottom) - 3; ++y)
    for (int x = int(left) + 3; x < int(right) - 3; ++x, ++total) {
      const fmx::TAlphaColor c = shot.Pixel(x, y) & 0xFFFFFF;
      face += c == 0xF8F8F8;
      dark += ((c >> 16) & 0xFF) < 80 && ((c >> 8) & 0xFF) < 80 && (c & 0xFF) < 80;
    }
  EXPECT_GT(face, total / 2);
  EXPECT_GT(dark, 50);
  if (const char* keep = std::getenv("PICTURES_DEMO_MENU_SHOT")) std::system(("cp " + out + " " + keep).c_str());
}
// The demo in a real window: xdotool shrinks it, drags its border in a burst of sizes, maximises it
// and gives back the sizes it had; at each size shown again, the demo reports the layout first
// shown there and the screenshot is the first one.
TEST(PicturesDemoWindow, ALayoutComesBackWithItsRealWindowSize) {
  testsupport::TShellTestEnv env;
  WritePictures(env);
  demotest::ExpectWindowLayoutComesBack(env.Dir.Path(),
                                        {"Tutorial Tolvex Pictures", testsupport::Quote(DEMO_PROGRAM) + " --list"});
}

#endif

}  // namespace
