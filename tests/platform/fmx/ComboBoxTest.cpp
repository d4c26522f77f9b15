// The combo box on a headless form: a click opens the list of its items (the input that answers
// the list is queued in the backend before the click, as for popup menus); a choice takes an item,
// closing the list without one changes nothing; the arrow keys step through the items.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fmx/FMX.Menus.hpp"
#include "tests/platform/fmx/FormTestSupport.hpp"

namespace {

using namespace fmxtest;

TEST(ComboBox, AClickOpensTheListAndAChoiceTakesAnItem) {
  // The box at (20, 30), 22 high: the list opens under it; entry i's centre is at
  // y = 52 + 2 + 24 (i + 0.5).
  auto entry = [](int i) { return 52 + 2 + TPopupMenuBox::EntryHeight * (float(i) + 0.5f); };
  struct TCase {
    const char* Name;
    std::vector<ui::TInputEvent> Input;  // while the list is open
    int Index;                           // afterwards
  } cases[] = {
      {"nothing chosen", {}, 0},
      {"a click on the second entry",
       {Ev(ui::TEventKind::MouseMove, 60, entry(1)), Ev(ui::TEventKind::MouseDown, 60, entry(1)),
        Ev(ui::TEventKind::MouseUp, 60, entry(1))},
       1},
      {"a click on the current entry", {Ev(ui::TEventKind::MouseDown, 60, entry(0)), Ev(ui::TEventKind::MouseUp, 60, entry(0))}, 0},
      {"down from the current entry, Enter",
       {Ev(ui::TEventKind::KeyDown, 0, 0, vk::Down), Ev(ui::TEventKind::KeyDown, 0, 0, vk::Return)},
       1},
      {"Escape", {Ev(ui::TEventKind::KeyDown, 0, 0, vk::Escape)}, 0},
      {"a press outside the list", {Ev(ui::TEventKind::MouseDown, 290, 190)}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto form = NewForm(300, 200);
    auto* combo = Add<TComboBox>(*form, form.get(), 20, 30, 150, 22);
    combo->Items.Add(u"Large thumbnails with details");
    combo->Items.Add(u"Classic icon and thumbnails");
    combo->SetItemIndex(0);
    int changes = 0, clicks = 0;
    combo->OnChange = [&](TFmxObject*) { ++changes; };
    combo->OnClick = [&](TFmxObject*) { ++clicks; };
    std::vector<std::u16string> shown;
    int highlighted = -2;
    TRectF box;
    SetPopupMenuShownHook([&](TPopupMenuBox& b) {
      for (const auto& e : b.Entries()) shown.push_back(e.Text(false));
      highlighted = b.Highlighted();
      box = b.Box();
    });
    for (const auto& ev : c.Input) form->Headless()->Inject(ev);
    Move(*form, 60, 40);
    Down(*form, 60, 40);
    Up(*form, 60, 40);
    SetPopupMenuShownHook(nullptr);
    EXPECT_EQ(shown, (std::vector<std::u16string>{u"Large thumbnails with details", u"Classic icon and thumbnails"}));
    EXPECT_EQ(highlighted, 0);
    EXPECT_EQ(box.Left, 20);
    EXPECT_EQ(box.Top, 52);
    EXPECT_EQ(ActivePopupMenu(), nullptr);
    EXPECT_EQ(combo->ItemIndex(), c.Index);
    EXPECT_EQ(changes, c.Index == 0 ? 0 : 1);
    EXPECT_EQ(clicks, 1);
  }
}

TEST(ComboBox, ArrowKeysStepThroughTheItemsWithoutOpeningTheList) {
  auto form = NewForm(300, 200);
  auto* combo = Add<TComboBox>(*form, form.get(), 20, 30, 150, 22);
  for (const char16_t* t : {u"a", u"b", u"c"}) combo->Items.Add(t);
  combo->SetItemIndex(0);
  form->SetFocused(combo);
  bool opened = false;
  SetPopupMenuShownHook([&](TPopupMenuBox&) { opened = true; });
  const struct {
    uint16_t Key;
    int Index;
  } steps[] = {{vk::Down, 1}, {vk::Down, 2}, {vk::Down, 2}, {vk::Up, 1}, {vk::Up, 0}, {vk::Up, 0}};
  for (const auto& s : steps) {
    Key(*form, s.Key);
    EXPECT_EQ(combo->ItemIndex(), s.Index);
  }
  SetPopupMenuShownHook(nullptr);
  EXPECT_FALSE(opened);
}

}  // namespace
