/*
 * Drives drag and drop on a headless form with two panels: moving the pointer with the button down
 * on the source starts a drag, and the target logs what reaches it. The tests send pointer and key
 * events and then compare the whole log, so missing, extra and misordered calls all show. Logged
 * positions are relative to the target, whose left edge is at x = 150.
 */
#include <gtest/gtest.h>

#include "tests/platform/fmx/FormTestSupport.hpp"

namespace {

using namespace fmxtest;
using V = std::vector<std::string>;

class DragDrop : public ::testing::Test {
protected:
  void SetUp() override {
    Form->HitTest = false;
    Source = Add<TPanel>(*Form, Form.get(), 0, 0, 100, 100);
    Target = Add<TPanel>(*Form, Form.get(), 150, 0, 100, 100);
    // The source starts a drag when the pointer moves with the button down, as a list view does.
    Source->OnMouseDown = [this](TFmxObject*, TMouseButton, TShiftState, float, float) { Pressed = true; };
    // Starts at most one drag per press. Started is set before BeginDragDrop, so a further move
    // during the drag does not begin another.
    Source->OnMouseMove = [this](TFmxObject*, TShiftState, float, float) {
      if (!Pressed || Started) return;
      auto* service = TPlatformServices::Current().DragDropService();
      // Without a service, Started stays false, which is how a test can tell that no drag was
      // attempted.
      if (!service) return;
      Started = true;
      TDragObject data;
      data.Source = Source;
      data.Files = {u"/tmp/a.mp3"};
      data.Data = 42;
      TBitmap image(20, 10);
      image.Clear(0xFF0000FF);
      // The drag goes on after this handler has returned and its locals are gone, yet the later
      // drop still expects the file list and the value 42.
      service->BeginDragDrop(Form.get(), data, &image);
    };
    Source->OnDragEnd = [this](TFmxObject*) { Log.push_back("source.end"); };
    Target->OnDragOver = [this](TFmxObject*, const TDragObject& d, TPointF p, TDragOperation& op) {
      Log.push_back("over(" + std::to_string(int(p.X)) + "," + std::to_string(int(p.Y)) + ")");
      // Leaving op untouched refuses the drop. A negative AcceptAt accepts everywhere; otherwise
      // the local x must reach it.
      if (AcceptAt < 0 || p.X >= AcceptAt) op = TDragOperation::Move;
      (void)d;
    };
    Target->OnDragDrop = [this](TFmxObject*, const TDragObject& d, TPointF p) {
      Log.push_back("drop(" + std::to_string(int(p.X)) + "," + std::to_string(int(p.Y)) + ") files=" +
                    std::to_string(d.Files.size()) + (d.Data.has_value() ? " data=" + std::to_string(std::any_cast<int>(d.Data)) : ""));
    };
  }
  // The press sets Pressed and the move begins the drag. Both points lie on the source, so the
  // target logs nothing yet.
  void StartDrag() {
    Down(*Form, 10, 10);
    Move(*Form, 20, 10);
    ASSERT_TRUE(Form->Dragging());
  }

  std::unique_ptr<TForm> Form = NewForm(300, 120);
  TPanel* Source = nullptr;
  TPanel* Target = nullptr;
  bool Pressed = false, Started = false;
  float AcceptAt = -1;
  V Log;
};

TEST_F(DragDrop, DragOverAndDropReachTheControlUnderThePointerThenTheSourceEnds) {
  StartDrag();
  Move(*Form, 160, 20);
  Move(*Form, 170, 30);
  TBitmap frame;
  Form->PaintTo(frame);  // the drag image follows the pointer
  // Colours are alpha, red, green, blue from the high byte down. The limits leave room for the
  // form showing through the translucent image.
  auto bluish = [](TAlphaColor c) { return (c & 0xFF) > 200 && ((c >> 16) & 0xFF) < 100; };
  EXPECT_TRUE(bluish(frame.Pixel(170, 30)));  // the image, a little transparent
  Up(*Form, 170, 30);
  EXPECT_EQ(Log, (V{"over(10,20)", "over(20,30)", "drop(20,30) files=1 data=42", "source.end"}));
  EXPECT_FALSE(Form->Dragging());
  // Painting again after the drop shows that the image went away with the drag.
  Form->PaintTo(frame);
  EXPECT_FALSE(bluish(frame.Pixel(170, 30)));
}

TEST_F(DragDrop, NoDropWhereTheTargetRefusedAndEscCancels) {
  AcceptAt = 50;
  StartDrag();
  Move(*Form, 160, 20);
  // Local x is 160 - 150 = 10, below 50, so there is no drop, but the source still hears that the
  // drag ended.
  Up(*Form, 160, 20);  // refused there
  EXPECT_EQ(Log, (V{"over(10,20)", "source.end"}));
  Log.clear();
  // Without this reset the source's move handler would return early and no second drag would
  // start.
  Pressed = Started = false;
  StartDrag();
  // Local x is 70, which the target accepts, so only Escape can be the reason that no drop
  // follows.
  Move(*Form, 220, 20);
  Key(*Form, vk::Escape);
  EXPECT_FALSE(Form->Dragging());
  Up(*Form, 220, 20);
  EXPECT_EQ(Log, (V{"over(70,20)", "source.end"}));
}

TEST_F(DragDrop, WithoutTheServiceNoDragStarts) {
  TPlatformServices::Current().SetDragDropServiceAvailable(false);
  Down(*Form, 10, 10);
  Move(*Form, 20, 10);
  // The services object is shared by the whole program, so the service is switched back on before
  // the checks.
  TPlatformServices::Current().SetDragDropServiceAvailable(true);
  EXPECT_FALSE(Form->Dragging());
  EXPECT_FALSE(Started);
}

TEST_F(DragDrop, FilesDroppedFromOutsideArriveAsAFileList) {
  ui::TInputEvent ev;
  ev.Kind = ui::TEventKind::DropFiles;
  ev.X = 200;
  ev.Y = 50;
  ev.Files = {u"/music/a.flac", u"/music/b.ogg"};
  // One event gives both calls, over and then drop, at local x 200 - 150 = 50. No panel began this
  // drag, so there is no value and no source.end.
  Form->HandleEvent(ev);
  EXPECT_EQ(Log, (V{"over(50,50)", "drop(50,50) files=2"}));
}

TEST_F(DragDrop, ASourceFreedDuringTheDragIsForgotten) {
  StartDrag();
  // The form must let go of the freed panel: files and value still reach the target, but
  // source.end is no longer called.
  delete Source;
  Move(*Form, 170, 30);
  Up(*Form, 170, 30);
  EXPECT_EQ(Log, (V{"over(20,30)", "drop(20,30) files=1 data=42"}));
}

}  // namespace
