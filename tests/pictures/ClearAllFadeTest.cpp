// "Clear all" as the picture and audio demos press it (Clear(true)): the rows of the cleared listing
// fade out for a moment before they go. What the user does with the mouse over those fading rows
// must not bring any of them back: once the fade has run its time, no row of the cleared listing is
// left in the view.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pictures/FMX.Windows.TolvexPictures.hpp"
#include "platform/fmx/FMX.Forms.hpp"
#include "platform/fmx/FMX.StdCtrls.hpp"
#include "platform/ui/Clock.hpp"
#include "platform/ui/TextEngine.hpp"
#include "platform/winshell/ShlObj.hpp"
#include "tests/platform/winshell/ShellTestEnv.hpp"

// (A namespace of its own: the folder's tests are compiled together.)
namespace clearallfadetest {

using rtl::String;

class ClearAllFade : public ::testing::Test {
protected:
  ClearAllFade()
      : Clock(1000),
        Engine(8, 16),
        ScopedEngine(Engine),
        Form(std::make_unique<fmx::TForm>(nullptr, std::make_unique<ui::THeadlessBackend>(1270, 915))) {
    shell::LoadFreeImageLibrary();
    Folder = Env.Dir.Path() + "/listed";
    ::mkdir(Folder.c_str(), 0755);
    const auto bytes = testsupport::ReadFile(testsupport::Fixture("pictures/exif-ii.jpg"));
    for (int i = 0; i < 6; ++i) testsupport::WriteFile(Folder + "/p" + std::to_string(i) + ".jpg", bytes);
    // The picture demo's view as its form sets it up.
    View = new pictures::TTolvexPictures(Form.get());
    View->SetParent(Form.get());
    View->SetBounds(8, 8, 1256, 825);
    View->SortCriteria = shell::sscName;
    View->SetDefaultBlackColorThemeFileNameAbove();
    View->AutoAdjustItemHeightToPicture = true;
    View->MultiColumnCompact = true;
    View->ItemSpacingX = View->ItemSpacingY = 10;
    ListButton = AddButton(8, u"List", [this] { View->ListFolder(winshell::PathFromOS(Folder)); });
    ClearButton = AddButton(1113, u"Clear all", [this] { View->Clear(true); });
  }
  ~ClearAllFade() override { Form.reset(); }

  fmx::TButton* AddButton(float x, const String& text, std::function<void()> click) {
    auto* b = new fmx::TButton(Form.get());
    b->SetParent(Form.get());
    b->SetBounds(x, 840, 80, 33);
    b->SetText(text);
    b->OnClick = [click](fmx::TFmxObject*) { click(); };
    return b;
  }
  void Press(fmx::TPointF p, std::initializer_list<ui::TEventKind> kinds) {
    for (auto kind : kinds) {
      ui::TInputEvent ev;
      ev.Kind = kind;
      ev.X = p.X;
      ev.Y = p.Y;
      ev.Button = ui::TMouseButtonId::Left;
      Form->HandleEvent(ev);
    }
  }
  void Click(fmx::TButton* b) {
    Press(b->LocalToAbsolute({b->Width() / 2, b->Height() / 2}),
          {ui::TEventKind::MouseMove, ui::TEventKind::MouseDown, ui::TEventKind::MouseUp});
  }
  // One frame's worth of the demo's loop: the intake timer's step and a frame.
  void Frame(int64_t ms) {
    View->ParseInQueue();
    Clock.Advance(ms);
    Form->ProcessMessages();
    View->UpdateDisplay(false);
  }
  // Until the workers have made every thumbnail and text and the view took them in.
  void WaitForTheWorkers() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    auto busy = [&] {
      auto* pool = View->PictureLoaderThread();
      return View->PictureJobsWaiting() > 0 || View->PictureResultsWaiting() > 0 || View->InQueue->Count() > 0 ||
             (pool && !pool->WorkFinished());
    };
    while (busy() && std::chrono::steady_clock::now() < until) {
      View->ParseInQueueAll();
      Clock.Advance(20);
      Form->ProcessMessages();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (int i = 0; i < 3; ++i) Frame(5000);
  }

  testsupport::TShellTestEnv Env;
  ui::TScopedTestClock Clock;
  ui::TFixedTextEngine Engine;
  ui::TScopedTextEngine ScopedEngine;
  std::unique_ptr<fmx::TForm> Form;
  std::string Folder;
  pictures::TTolvexPictures* View = nullptr;
  fmx::TButton* ListButton = nullptr;
  fmx::TButton* ClearButton = nullptr;
};

// The EXIF text of a row that does not fit its tile shows the arrow that unfolds it. Clicked while
// the row fades out after "Clear all", it unfolds the row instead, and the row stays for good.
TEST_F(ClearAllFade, ClickingTheUnfoldArrowOfAFadingRowDoesNotKeepIt) {
  Click(ListButton);
  WaitForTheWorkers();
  ASSERT_EQ(View->Items.Count(), 6);
  // A row whose EXIF text shows its unfold arrow.
  listview::TTolvexItemTextMultiLine* exif = nullptr;
  for (auto* row : View->Items)
    for (auto* t : row->TextMultiLineItems)
      if (!exif && t->ShowHideLayer) exif = t;
  ASSERT_NE(exif, nullptr) << "no EXIF text with an unfold arrow";
  const fmx::TRectF marker = exif->ShowHideLayer->BoundsRect();
  const fmx::TPointF at =
      View->Display->LocalToAbsolute({(marker.Left + marker.Right) / 2, (marker.Top + marker.Bottom) / 2});

  Click(ClearButton);
  Frame(15);
  // The rows fade out; the user clicks where the arrow still shows.
  Press(at, {ui::TEventKind::MouseMove, ui::TEventKind::MouseDown, ui::TEventKind::MouseUp});
  // The fade (and any unfolding) runs its time.
  for (int i = 0; i < 10; ++i) Frame(1000);

  std::string left;
  for (auto* row : View->Items) {
    auto* data = dynamic_cast<shell::TTolvexFileData*>(row->Data);
    left += "  " + (data ? winshell::PathToOS(data->FileName) : std::string("(no data)")) + " state " +
            std::to_string(int(row->AnimState)) + "\n";
  }
  EXPECT_EQ(View->Items.Count(), 0) << "rows of the cleared listing stayed:\n" << left;
}

}  // namespace clearallfadetest
