// "Clear all" as the picture and audio demos press it (Clear(true)): the rows of the cleared listing
// fade out for a moment before they go. What the user does with the mouse over those fading rows
// must not bring any of them back: once the fade has run its time, no row of the cleared listing is
// left in the view.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/pictures/FolderViewHarness.hpp"

// (A namespace of its own: the folder's tests are compiled together.)
namespace clearallfadetest {

using folderviewharness::TFolderViewHarness;
using folderviewharness::TKind;

class ClearAllFade : public ::testing::Test, protected TFolderViewHarness {
protected:
  ClearAllFade() : TFolderViewHarness(1270, 915) {
    UseFixtures(TKind::Pictures);  // (the first is exif-ii.jpg)
    for (int i = 0; i < 6; ++i) Write(0, "p" + std::to_string(i));
    // The picture demo's view as its form sets it up.
    MakeView(TKind::Pictures);
    Pictures = static_cast<pictures::TTolvexPictures*>(View);
    Pictures->SetBounds(8, 8, 1256, 825);
    Pictures->SortCriteria = shell::sscName;
    Pictures->SetDefaultBlackColorThemeFileNameAbove();
    Pictures->AutoAdjustItemHeightToPicture = true;
    Pictures->MultiColumnCompact = true;
    Pictures->ItemSpacingX = Pictures->ItemSpacingY = 10;
    AddListAndClearButtons(8, 1113, 840, 80, 33);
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
      auto* pool = Pictures->PictureLoaderThread();
      return Pictures->PictureJobsWaiting() > 0 || Pictures->PictureResultsWaiting() > 0 || View->InQueue->Count() > 0 ||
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

  pictures::TTolvexPictures* Pictures = nullptr;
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
