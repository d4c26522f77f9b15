// Popup menus on a headless form: the input that answers a menu is queued in the backend before the
// menu opens (a headless form with nothing pending closes its menu). A table of input sequences and
// the entry each chooses; the box stays inside the form; the focus comes back.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/fmx/FMX.Menus.hpp"
#include "tests/platform/fmx/FormTestSupport.hpp"

namespace {

using namespace fmx;
using fmxtest::Ev;

std::vector<TPopupMenuEntry> Entries(int& painted) {
  std::vector<TPopupMenuEntry> out;
  for (uint32_t id : {11u, 22u, 33u})
    out.push_back({id, [&painted, id](bool) {
                     ++painted;
                     return u"Entry " + rtl::IntToStr(int64_t(id));
                   }});
  return out;
}

TEST(PopupMenu, InputChoosesOrCloses) {
  // The box opens at (20, 30); entry i's centre is at y = 30 + 2 + 24 (i + 0.5).
  auto centre = [](int i) { return 30 + 2 + TPopupMenuBox::EntryHeight * (float(i) + 0.5f); };
  struct TCase {
    const char* Name;
    std::vector<ui::TInputEvent> Input;
    uint32_t Chosen;
  } cases[] = {
      {"click on the second entry",
       {Ev(ui::TEventKind::MouseMove, 40, centre(1)), Ev(ui::TEventKind::MouseDown, 40, centre(1)),
        Ev(ui::TEventKind::MouseUp, 40, centre(1))},
       22},
      {"press on one entry, release on another", 
       {Ev(ui::TEventKind::MouseDown, 40, centre(0)), Ev(ui::TEventKind::MouseUp, 40, centre(2))},
       0},
      {"down, down, Enter", {Ev(ui::TEventKind::KeyDown, 0, 0, vk::Down), Ev(ui::TEventKind::KeyDown, 0, 0, vk::Down),
                              Ev(ui::TEventKind::KeyDown, 0, 0, vk::Return)}, 22},
      {"up wraps to the last", {Ev(ui::TEventKind::KeyDown, 0, 0, vk::Up), Ev(ui::TEventKind::KeyDown, 0, 0, vk::Return)}, 33},
      {"Escape", {Ev(ui::TEventKind::KeyDown, 0, 0, vk::Escape), Ev(ui::TEventKind::KeyDown, 0, 0, vk::Return)}, 0},
      {"press outside", {Ev(ui::TEventKind::MouseDown, 290, 190)}, 0},
      {"nothing pending", {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto form = fmxtest::NewForm(300, 200);
    auto* edit = fmxtest::Add<TEdit>(*form, form.get(), 10, 150, 100, 22);
    form->SetFocused(edit);
    for (const auto& ev : c.Input) form->Headless()->Inject(ev);
    int painted = 0;
    EXPECT_EQ(TrackPopupMenu(*form, {20, 30}, Entries(painted)), c.Chosen);
    EXPECT_GT(painted, 0);
    EXPECT_EQ(ActivePopupMenu(), nullptr);
    EXPECT_EQ(form->Focused(), edit);
  }
}

TEST(PopupMenu, TheBoxStaysInsideTheForm) {
  auto form = fmxtest::NewForm(300, 200);
  int painted = 0;
  TRectF box;
  SetPopupMenuShownHook([&](TPopupMenuBox& b) { box = b.Box(); });
  TrackPopupMenu(*form, {290, 190}, Entries(painted));
  SetPopupMenuShownHook(nullptr);
  EXPECT_LE(box.Right, 300);
  EXPECT_LE(box.Bottom, 200);
  EXPECT_GE(box.Left, 0);
  EXPECT_GE(box.Top, 0);
  EXPECT_GE(box.Bottom - box.Top, 3 * TPopupMenuBox::EntryHeight);
}

}  // namespace
