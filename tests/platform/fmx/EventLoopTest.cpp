/*
 * Runs a form on a headless backend to check when the application loop ends, when a frame is
 * presented and which cursor is shown. The first test goes through Run, with timer ticks and
 * injected events driving it. The others pump ProcessMessages or send events straight to the form,
 * then read the results from the backend.
 */
#include <gtest/gtest.h>

#include "tests/platform/fmx/FormTestSupport.hpp"

namespace {

using namespace fmxtest;

TEST(EventLoop, RunSleepsUntilTimersAndInjectedInputAndEndsWithTheMainForm) {
  auto form = NewForm(100, 50);
  auto* panel = Add<TPanel>(*form, form.get(), 0, 0, 100, 50);
  int clicks = 0;
  panel->OnClick = [&](TFmxObject*) { ++clicks; };
  auto* timer = new TTimer(form.get());
  EXPECT_TRUE(timer->Enabled());  // a new timer runs
  timer->SetInterval(5);
  int ticks = 0;
  timer->OnTimer = [&](TFmxObject*) {
    // Injected events wait in the backend until the loop fetches them, so the click proves that
    // Run handles input between ticks.
    if (++ticks == 1) {
      ui::TInputEvent ev;
      ev.Kind = ui::TEventKind::MouseDown;
      ev.X = ev.Y = 10;
      form->Headless()->Inject(ev);
      ev.Kind = ui::TEventKind::MouseUp;
      form->Headless()->Inject(ev);
    }
    if (ticks == 3) form->Close();
  };
  Application().MainForm = form.get();
  Application().Run();
  EXPECT_EQ(ticks, 3);
  EXPECT_EQ(clicks, 1);
  EXPECT_TRUE(form->Headless()->Shown());
  EXPECT_GE(form->Headless()->PresentCount(), 1);
  // The form dies with this test while Application() stays, so the pointer must not be left
  // behind.
  Application().MainForm = nullptr;
}

TEST(EventLoop, ProcessMessagesPaintsOnlyWhenSomethingChanged) {
  auto form = NewForm(40, 20);
  form->ProcessMessages();
  const int first = form->Headless()->PresentCount();
  form->ProcessMessages();
  EXPECT_EQ(form->Headless()->PresentCount(), first);
  auto* r = Add<TRectangle>(*form, form.get(), 0, 0, 10, 10);
  r->BeginUpdate();
  r->SetOpacity(0.5f);
  EXPECT_TRUE(form->Dirty());  // adding it already asked for a frame
  form->ProcessMessages();
  r->SetOpacity(0.25f);  // held back while updating
  EXPECT_FALSE(form->Dirty());
  r->EndUpdate();
  EXPECT_TRUE(form->Dirty());
  form->ProcessMessages();
  // One frame for the added rectangle and one for EndUpdate.
  EXPECT_EQ(form->Headless()->PresentCount(), first + 2);
}

TEST(EventLoop, TheCursorFollowsTheControlUnderThePointer) {
  auto form = NewForm(100, 50);
  auto* panel = Add<TPanel>(*form, form.get(), 0, 0, 50, 50);
  auto* inner = Add<TPanel>(*form, panel, 0, 0, 20, 20);
  panel->SetCursor(crSizeWE);
  Move(*form, 30, 30);
  EXPECT_EQ(form->Headless()->Cursor(), crSizeWE);
  Move(*form, 5, 5);  // a child without a cursor of its own shows its parent's
  EXPECT_EQ(form->Headless()->Cursor(), crSizeWE);
  // The pointer still rests at (5,5), so the new cursor must show without another move.
  inner->SetCursor(crHandPoint);
  EXPECT_EQ(form->Headless()->Cursor(), crHandPoint);
  Move(*form, 80, 30);
  EXPECT_EQ(form->Headless()->Cursor(), crDefault);
}

}  // namespace
