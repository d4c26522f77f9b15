// Pointer, keyboard, selection, hot tracking, hints, type-to-find and row moves, driven through the
// form's input on the test clock.
#include <gtest/gtest.h>

#include "tests/listview/InputTestSupport.hpp"

namespace {

using namespace lvtest;

constexpr uint32_t kShift = ui::sbShift, kCtrl = ui::sbCtrl;

struct ClickStep {
  int Row;  // -1: the gap between rows 0 and 1
  uint32_t Shift;
  std::set<int> Selected;
  int Anchor;
};

struct SelectionCase {
  const char* Name;
  bool MultiSelect;
  std::vector<ClickStep> Steps;
};

class Selection : public RowsTest, public ::testing::WithParamInterface<SelectionCase> {};

TEST_P(Selection, ClicksWithShiftAndCtrl) {
  const SelectionCase& c = GetParam();
  FillNumbered(8);
  LV->AllowMultiSelect = c.MultiSelect;
  for (size_t i = 0; i < c.Steps.size(); ++i) {
    const ClickStep& s = c.Steps[i];
    if (s.Row < 0) ClickAt(RowX, 54, s.Shift);
    else ClickRow(s.Row, s.Shift);
    EXPECT_EQ(SelectedRows(), s.Selected) << c.Name << " step " << i;
    EXPECT_EQ(AnchorIndex(), s.Anchor) << c.Name << " step " << i;
  }
  EXPECT_EQ(LV->NoClearSelection, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Selection,
    ::testing::Values(
        SelectionCase{"range", true, {{1, 0, {1}, 1}, {3, kShift, {1, 2, 3}, 3}, {0, kShift, {0, 1, 2, 3}, 0}}},
        SelectionCase{"shift on the anchor changes nothing", true, {{2, 0, {2}, 2}, {2, kShift, {2}, 2}}},
        SelectionCase{"shift without anchor selects the row only",
                      true,
                      {{1, 0, {1}, 1}, {3, kCtrl, {1, 3}, 3}, {3, kCtrl, {1}, -1}, {5, kShift, {5}, 5}}},
        SelectionCase{"shift keeps rows outside the range",
                      true,
                      {{0, 0, {0}, 0}, {6, kCtrl, {0, 6}, 6}, {4, kShift, {0, 4, 5, 6}, 4}}},
        SelectionCase{"plain click replaces", true, {{0, 0, {0}, 0}, {2, kCtrl, {0, 2}, 2}, {5, 0, {5}, 5}}},
        SelectionCase{"gap clears", true, {{0, 0, {0}, 0}, {2, kShift, {0, 1, 2}, 2}, {-1, 0, {}, -1}}},
        SelectionCase{"ctrl without multi-select always ends selected",
                      false,
                      {{1, kCtrl, {1}, 1}, {1, kCtrl, {1}, 1}, {3, kCtrl, {3}, 3}}},
        SelectionCase{"shift without multi-select acts as a click", false, {{1, 0, {1}, 1}, {4, kShift, {4}, 4}}}),
    [](const auto& info) { return testsupport::TestName(info.param.Name); });

TEST_F(RowsTest, SelectionEventsAndNextPreviousSelected) {
  FillNumbered(6);
  std::vector<std::pair<int, bool>> events;
  LV->OnItemSelect = [&](TFmxObject* s, TTolvexItem* item, bool selected) {
    EXPECT_EQ(s, LV);
    events.emplace_back(LV->Items.IndexOf(item), selected);
  };
  ClickRow(1);
  ClickRow(4, kCtrl);
  EXPECT_EQ(events, (std::vector<std::pair<int, bool>>{{1, true}, {4, true}}));
  EXPECT_EQ(LV->SelCount(), 2);
  EXPECT_EQ(LV->GetFirstSelectedItem(), LV->Items[1]);
  EXPECT_EQ(LV->GetLastSelectedItem(), LV->Items[4]);
  EXPECT_EQ(LV->GetNextSelectedItem(LV->Items[1]), LV->Items[4]);
  EXPECT_EQ(LV->GetPreviousSelectedItem(LV->Items[4]), LV->Items[1]);
  EXPECT_EQ(LV->GetNextSelectedItem(LV->Items[4]), nullptr);
  ClickRow(4);
  // One selected row: both answer null, even from another row.
  EXPECT_EQ(LV->GetNextSelectedItem(LV->Items[0]), nullptr);
  EXPECT_EQ(LV->GetPreviousSelectedItem(LV->Items[5]), nullptr);
  EXPECT_EQ(LV->GetNextSelectedItem(nullptr), nullptr);
}

TEST_F(RowsTest, HotTrackFollowsThePointer) {
  FillNumbered(4);
  int hotEvents = 0;
  LV->OnItemHot = [&](TFmxObject*, TTolvexItem*, bool) { ++hotEvents; };
  Event(ui::TEventKind::MouseMove, RowX, RowY(1));
  EXPECT_EQ(LV->HotItem, LV->Items[1]);
  EXPECT_TRUE(LV->Items[1]->Hot());
  Event(ui::TEventKind::MouseMove, RowX + 5, RowY(1));
  Event(ui::TEventKind::MouseMove, RowX, RowY(2));
  EXPECT_FALSE(LV->Items[1]->Hot());
  EXPECT_TRUE(LV->Items[2]->Hot());
  Event(ui::TEventKind::MouseMove, RowX, 54);
  EXPECT_EQ(LV->HotItem, nullptr);
  for (auto* row : LV->Items) EXPECT_FALSE(row->Hot());
  EXPECT_EQ(hotEvents, 4);  // on every move
}

TEST_F(RowsTest, HintShowsAfterRestAndHidesLater) {
  FillNumbered(4);
  struct Hint {
    int64_t At;
    int Row;
    bool Show;
    bool operator==(const Hint&) const = default;
  };
  std::vector<Hint> hints;
  const int64_t t0 = ui::NowMs();
  LV->OnItemHint = [&](TFmxObject*, TTolvexItem* item, bool show) {
    hints.push_back({ui::NowMs() - t0, item ? LV->Items.IndexOf(item) : -1, show});
  };
  LV->DisplayMouseMove(LV->Display, 0, RowX, RowY(1));
  hints.clear();  // moving onto a row first hides whatever was pending
  Advance(999);
  EXPECT_TRUE(hints.empty());
  Advance(1);
  ASSERT_EQ(hints.size(), 1u);
  EXPECT_EQ(hints[0], (Hint{1000, 1, true}));
  LV->DisplayMouseMove(LV->Display, 0, RowX + 3, RowY(1));  // the same row: the timer keeps going
  Advance(9999);
  EXPECT_EQ(hints.size(), 1u);
  Advance(1);
  ASSERT_EQ(hints.size(), 2u);
  EXPECT_EQ(hints[1], (Hint{11000, -1, false}));
  // Another row restarts the wait; leaving the display hides at once.
  LV->DisplayMouseMove(LV->Display, 0, RowX, RowY(2));
  Advance(1000);
  ASSERT_EQ(hints.back(), (Hint{12000, 2, true}));
  LV->DisplayMouseLeave(LV->Display);
  EXPECT_EQ(hints.back(), (Hint{12000, -1, false}));
  const size_t n = hints.size();
  Advance(20000);
  EXPECT_EQ(hints.size(), n);
}

struct KeyCase {
  const char* Name;
  uint16_t Key;
  uint32_t Shift;
  int SelectBefore;  // -1: nothing
  bool AllowSelect, AllowMultiSelect, AllowDelete;
  std::set<int> Selected;
  bool Consumed;
  int Rows;
};

class Keys : public RowsTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(Keys, KeyTable) {
  const KeyCase& c = GetParam();
  Fill({u"Alpha", u"Bob", u"Bert", u"Carl", u"Dora"});
  LV->AnimationOptions().DeleteAnimation = false;
  if (c.SelectBefore >= 0) ClickRow(c.SelectBefore);
  LV->AllowSelect = c.AllowSelect;
  LV->AllowMultiSelect = c.AllowMultiSelect;
  LV->AllowDelete = c.AllowDelete;
  // A plain letter comes as the character it types (the form hands it on with the key 0).
  const bool typed = c.Key >= 'A' && c.Key <= 'Z' && !(c.Shift & ui::sbCtrl);
  uint16_t key = typed ? 0 : c.Key;
  char16_t ch = typed ? char16_t(c.Key) : 0;
  LV->DisplayKeyDown(LV->ScrollBarVertical, key, ch, c.Shift);
  EXPECT_EQ(SelectedRows(), c.Selected) << c.Name;
  EXPECT_EQ(key == 0 && ch == 0, c.Consumed) << c.Name;
  EXPECT_EQ(LV->Items.Count(), c.Rows) << c.Name;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Keys,
    ::testing::Values(KeyCase{"down", fmx::vk::Down, 0, 1, true, true, true, {2}, true, 5},
                      KeyCase{"up", fmx::vk::Up, 0, 1, true, true, true, {0}, true, 5},
                      KeyCase{"up at the top", fmx::vk::Up, 0, 0, true, true, true, {0}, true, 5},
                      KeyCase{"down at the end", fmx::vk::Down, 0, 4, true, true, true, {4}, true, 5},
                      KeyCase{"left in one tile column", fmx::vk::Left, 0, 2, true, true, true, {2}, true, 5},
                      KeyCase{"right in one tile column", fmx::vk::Right, 0, 2, true, true, true, {2}, true, 5},
                      KeyCase{"down without anchor", fmx::vk::Down, 0, -1, true, true, true, {}, true, 5},
                      KeyCase{"home", fmx::vk::Home, 0, 3, true, true, true, {0}, true, 5},
                      KeyCase{"end", fmx::vk::End, 0, -1, true, true, true, {4}, true, 5},
                      KeyCase{"ctrl+a", 'A', ui::sbCtrl, 1, true, true, true, {0, 1, 2, 3, 4}, true, 5},
                      KeyCase{"ctrl+a without multi-select finds A", 'A', ui::sbCtrl, 3, true, false, true, {0}, false, 5},
                      KeyCase{"delete", fmx::vk::Delete, 0, 2, true, true, true, {}, true, 4},
                      KeyCase{"delete not allowed", fmx::vk::Delete, 0, 2, true, true, false, {2}, false, 5},
                      KeyCase{"arrows without select go to type-to-find", fmx::vk::Down, 0, 1, false, true, true, {1}, false, 5},
                      KeyCase{"letter", 'C', 0, -1, true, true, true, {3}, false, 5},
                      KeyCase{"page down", fmx::vk::Next, 0, 0, true, true, true, {4}, true, 5},
                      KeyCase{"page up", fmx::vk::Prior, 0, 4, true, true, true, {0}, true, 5}),
    [](const auto& info) { return testsupport::TestName(info.param.Name); });

TEST_F(RowsTest, HostConsumesKeysAndAnOpenEditorTakesThem) {
  Fill({u"Alpha", u"Bob"});
  ClickRow(0);
  int seen = 0;
  LV->OnKeyDown = [&](TFmxObject* sender, uint16_t& key, char16_t&, TShiftState) {
    EXPECT_EQ(sender, LV->ScrollBarVertical);  // the control holding the focus
    ++seen;
    if (key == fmx::vk::Down) key = 0;
  };
  Key(fmx::vk::Down);  // through the form: the click gave the scroll bar the focus
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(SelectedRows(), std::set<int>{0});
  LV->OnKeyDown = nullptr;
  Key(fmx::vk::Down);
  EXPECT_EQ(SelectedRows(), std::set<int>{1});
  LV->Edit(0, -1, -1);
  ASSERT_TRUE(LV->IsEditing());
  uint16_t key = fmx::vk::Up;
  char16_t ch = 0;
  LV->DisplayKeyDown(LV->ScrollBarVertical, key, ch, 0);
  EXPECT_EQ(key, fmx::vk::Up);
  EXPECT_EQ(SelectedRows(), std::set<int>{1});
}

TEST_F(RowsTest, CursorMovesInAGridOfTiles) {
  LV->ClearColumns();
  auto* col = new TTolvexColumn(LV);
  col->SetWidth(100);
  col->Index = LV->Columns.Add(col);
  FillNumbered(12);
  LV->DisplayResize(LV->Display);
  ASSERT_EQ(LV->MultiColumnCount, 5);
  const struct {
    int From;
    uint16_t Key;
    int To;
  } moves[] = {{6, fmx::vk::Right, 7}, {6, fmx::vk::Left, 5}, {5, fmx::vk::Left, 5}, {9, fmx::vk::Right, 9},
               {6, fmx::vk::Up, 1},    {1, fmx::vk::Up, 1},   {6, fmx::vk::Down, 11}, {8, fmx::vk::Down, 8},
               {11, fmx::vk::Right, 11}};
  for (const auto& m : moves) {
    LV->SetSelected(LV->Items[m.From]);
    uint16_t key = m.Key;
    char16_t ch = 0;
    LV->DisplayKeyDown(LV->ScrollBarVertical, key, ch, 0);
    EXPECT_EQ(SelectedRows(), std::set<int>{m.To}) << m.From << " key " << m.Key;
    EXPECT_EQ(AnchorIndex(), m.To);
  }
}

TEST_F(RowsTest, TypeToFindGrowsAWordAndStartsAfreshAfterAPause) {
  Fill({u"Alpha", u"Bob", u"Bert", u"Carl"});
  LV->SetFocus();
  ASSERT_TRUE(LV->Focused());
  Press('b');
  EXPECT_EQ(AnchorIndex(), 1);  // nothing selected: the search starts at the top
  Advance(1500);
  Press('o');
  EXPECT_EQ(AnchorIndex(), 1);  // "BO" still matches Bob
  Advance(2000);                // the word ends
  Press('b');
  EXPECT_EQ(AnchorIndex(), 2);  // a fresh word moves on: Bert
  EXPECT_EQ(SelectedRows(), std::set<int>{2});
  Advance(2000);
  Press('a');
  EXPECT_EQ(AnchorIndex(), 0);  // wraps around to the top
  Advance(2000);
  Press('z');
  EXPECT_EQ(AnchorIndex(), 0);  // no match keeps the selection
}

// Type-to-find searches for what was typed: a name with "-" is found, a capital typed with Shift
// finds its name at once, and neither Shift's own key nor the key codes join the search text.
TEST_F(RowsTest, TypeToFindTakesTypedCharactersAndIgnoresModifierKeys) {
  Fill({u"alpha", u"x-ray", u"Zulu", u"x+ray"});
  LV->SetFocus();
  Press('x');
  Key(189);  // the key of "-", then the character it types
  Type(u"-");
  EXPECT_EQ(AnchorIndex(), 1);
  EXPECT_EQ(LV->JumpToItemString(), u"x-");
  Advance(2000);
  Key(fmx::vk::Shift, ui::sbShift);
  Key('Z', ui::sbShift);
  Type(u"Z");
  EXPECT_EQ(AnchorIndex(), 2);
  EXPECT_EQ(LV->JumpToItemString(), u"Z");
  Advance(2000);
  Key(fmx::vk::Control, ui::sbCtrl);
  Key(fmx::vk::Menu, ui::sbAlt);
  EXPECT_TRUE(LV->JumpToItemString().empty());
  Press('x');
  Key(187, ui::sbShift);  // Shift and "=" type "+"
  Type(u"+");
  EXPECT_EQ(AnchorIndex(), 3);
  EXPECT_EQ(LV->JumpToItemString(), u"x+");
}

// The row Page Down takes with the view at the top: the one at the bottom of the view less the
// vertical margin (row i spans 10 + 48 i .. 50 + 48 i), or the row below it when that one is
// wholly shown (its bottom no lower than the view's bottom and the margin).
int PageDownRowFromTheTop(TTolvex& LV) {
  const float probe = LV.Display->Height() - float(LV.MarginVertical()) - 1;
  const int atProbe = int((probe - 10) / 48);
  return atProbe + (10 + 48 * atProbe + 40 <= LV.Display->Height() + float(LV.MarginVertical()) ? 1 : 0);
}

// Page Down selects the row at the bottom of the view; a probe point that falls into the spacing
// between two rows takes the row above it, never the last row of the list. A row so found that is
// wholly shown gives way to the row below it, so that the view moves.
TEST_F(RowsTest, PageDownTakesTheRowAtOrAboveTheBottomOfTheView) {
  FillNumbered(30);
  for (float height = 300; height < 300 + 48; height += 1) {
    LV->SetBounds(0, 0, float(Width), height);
    LV->Realign();
    ClickRow(0);
    Key(fmx::vk::Home);  // back to the top: the view rolls there over the clock
    for (int i = 0; i < 40 && LV->TopPosition != 0; ++i) {
      Advance(50);
      LV->UpdateDisplay(true);
    }
    ASSERT_EQ(LV->TopPosition, 0);
    const int want = PageDownRowFromTheTop(*LV);
    Key(fmx::vk::Next);
    EXPECT_EQ(SelectedRows(), std::set<int>{want}) << "view height " << LV->Display->Height();
  }
}

TEST_F(RowsTest, PageDownRightAfterHomeTakesTheBottomOfTheViewHomeRollsTo) {
  FillNumbered(30);
  LV->SetBounds(0, 0, float(Width), 300);
  LV->Realign();
  ClickRow(0);
  Key(fmx::vk::End);  // to the bottom, and let the roll finish
  for (int i = 0; i < 40; ++i) {
    Advance(50);
    LV->UpdateDisplay(true);
  }
  ASSERT_GT(LV->TopPosition, 0);
  // Home starts a roll back to the top; Page Down comes before its first step, as a quick user's does.
  Key(fmx::vk::Home);
  Key(fmx::vk::Next);
  EXPECT_EQ(SelectedRows(), std::set<int>{PageDownRowFromTheTop(*LV)});
}

struct EndDeleteCase {
  const char* Name;
  int Rows;        // in the list
  int ShiftClick;  // the row Shift+clicked after End: it and the rows after it go
};

class EndDelete : public RowsTest, public ::testing::WithParamInterface<EndDeleteCase> {};

// End, Shift+click a row in view, Delete: once the rows have gone the view ends at the last row
// (its offset within the new range; at the top when the rows left fit in it), and a wheel step
// moves it one step from there.
TEST_P(EndDelete, TheViewEndsAtTheLastRowLeft) {
  const EndDeleteCase& c = GetParam();
  FillNumbered(c.Rows);
  ClickRow(0);
  Key(fmx::vk::End);
  RunFrames(1000);
  const float top = LV->TopPosition;
  ASSERT_GT(top, 0) << c.Name;
  ClickAt(RowX, RowY(c.ShiftClick) - top, ui::sbShift);
  ASSERT_EQ(LV->SelCount(), c.Rows - c.ShiftClick) << c.Name;
  Key(fmx::vk::Delete);
  RunFrames(2500);
  ASSERT_EQ(LV->Items.Count(), c.ShiftClick) << c.Name;
  const float H = LV->Display->Height();
  const float content = 10.0f + 48.0f * float(c.ShiftClick) + 10.0f;  // margins, rows of 40 and 8
  const float end = std::max(0.0f, content - H);
  EXPECT_EQ(LV->TopPosition, end) << c.Name;
  EXPECT_EQ(LV->ScrollBarVertical->Value(), end) << c.Name;
  // The last row stands at the bottom of the view, every row where the layout puts it.
  TTolvexItemText* last = LV->Items[c.ShiftClick - 1]->TextItems[0];
  ASSERT_TRUE(last->Layer) << c.Name;
  EXPECT_EQ(last->GetY(), LV->Items[0]->TextItems[0]->GetY() + 48.0f * float(c.ShiftClick - 1)) << c.Name;
  EXPECT_EQ(LV->Items[c.ShiftClick - 1]->GetY() + 40 + 8 + 10, end > 0 ? H : content) << c.Name;  // spacing, margin
  for (auto* row : LV->Items) {
    TTolvexItemText* t = row->TextItems[0];
    if (t->Layer) {
      EXPECT_EQ(t->Layer->Y(), t->GetY()) << c.Name;
    }
  }
  // The wheel: down stays at the end, up goes one twelfth of the view up (or nowhere when the
  // rows fit).
  Wheel(-1);
  RunFrames(100);
  EXPECT_EQ(LV->TopPosition, end) << c.Name;
  Wheel(1);
  RunFrames(100);
  EXPECT_EQ(LV->TopPosition, std::max(0.0f, end - H / 12)) << c.Name;
}

INSTANTIATE_TEST_SUITE_P(Table, EndDelete,
                         ::testing::Values(EndDeleteCase{"rows left still scroll", 30, 26},
                                           EndDeleteCase{"rows left fit in the view", 14, 7}),
                         [](const auto& info) { return testsupport::TestName(info.param.Name); });

struct PageCase {
  const char* Name;
  bool Header;
  float ViewHeight;
};

class PageKeys : public RowsTest, public ::testing::WithParamInterface<PageCase> {};

// Three Page Downs from the top and three Page Ups: each key moves the view about one view (more
// than half of it, at most all of it and the header's strip), and each Page Up comes back near
// where the Page Down before it started. (The view heights are ones where the row at the bottom
// is shown in part, so that Page Down moves.)
TEST_P(PageKeys, PageUpMovesOneViewBackAsPageDownMovedDown) {
  const PageCase& c = GetParam();
  FillNumbered(60);
  LV->SetBounds(0, 0, float(Width), c.ViewHeight);
  LV->Realign();
  if (c.Header) LV->ColumnHeader().SetVisible(true);
  LV->SetFocus();
  Key(fmx::vk::Home);
  RunFrames(1000);
  std::vector<float> tops{LV->TopPosition};
  for (uint16_t key : {fmx::vk::Next, fmx::vk::Next, fmx::vk::Next, fmx::vk::Prior, fmx::vk::Prior, fmx::vk::Prior}) {
    Key(key);
    RunFrames(1000);
    tops.push_back(LV->TopPosition);
  }
  const float H = LV->Display->Height(), Hh = LV->GetColumnHeaderHeight();
  ASSERT_EQ(tops[0], 0) << c.Name;
  for (size_t k = 1; k < tops.size() - 1; ++k) {
    EXPECT_GT(std::abs(tops[k] - tops[k - 1]), H / 2) << c.Name << " key " << k;
    EXPECT_LE(std::abs(tops[k] - tops[k - 1]), H + Hh) << c.Name << " key " << k;
  }
  EXPECT_NEAR(tops[4], tops[2], H / 4) << c.Name;
  EXPECT_NEAR(tops[5], tops[1], H / 4) << c.Name;
  EXPECT_EQ(tops[6], 0) << c.Name;
}

INSTANTIATE_TEST_SUITE_P(Table, PageKeys,
                         ::testing::Values(PageCase{"no header", false, 420}, PageCase{"header", true, 440},
                                           PageCase{"header, other height", true, 530}),
                         [](const auto& info) { return testsupport::TestName(info.param.Name); });

class PageKeysToTheEnds : public RowsTest, public ::testing::WithParamInterface<PageCase> {
protected:
  // Presses `key` until `done` holds (at most 30 times), with the view at rest after each press;
  // answers the view's top before the first press and after each one.
  template <class Done>
  std::vector<float> PressUntil(uint16_t key, Done done) {
    std::vector<float> tops{LV->TopPosition};
    for (int k = 0; k < 30 && !done(); ++k) {
      Key(key);
      RunFrames(1000);
      tops.push_back(LV->TopPosition);
    }
    return tops;
  }
};

// Page Down from the top walks to the last row and Page Up back to the first, each press moving the
// view about one view, or less where it comes to the end of the scroll range; also where the row at
// the view's bottom edge is wholly shown, which Page Down once selected again and again without
// moving.
TEST_P(PageKeysToTheEnds, EachPressMovesAboutOneView) {
  const PageCase& c = GetParam();
  const int rows = 60;
  FillNumbered(rows);
  LV->SetBounds(0, 0, float(Width), c.ViewHeight);
  LV->Realign();
  if (c.Header) LV->ColumnHeader().SetVisible(true);
  LV->SetFocus();
  Key(fmx::vk::Home);
  RunFrames(1000);
  ASSERT_EQ(LV->TopPosition, 0) << c.Name;
  const float H = LV->Display->Height(), Hh = LV->GetColumnHeaderHeight();
  // A press moves the view more than half of it, at most all of it, the header's strip and the
  // spacing under a row (8); less only where it comes to the end (`end`).
  const auto pageMove = [&](float from, float to, float end) {
    return std::abs(to - from) <= H + Hh + 8 && (std::abs(to - from) > H / 2 || to == end);
  };

  const std::vector<float> down = PressUntil(fmx::vk::Next, [&] { return SelectedRows() == std::set<int>{rows - 1}; });
  ASSERT_EQ(SelectedRows(), std::set<int>{rows - 1}) << c.Name << ": Page Down stuck at " << LV->TopPosition;
  ASSERT_GT(down.back(), H) << c.Name;
  for (size_t k = 1; k < down.size(); ++k)
    EXPECT_TRUE(pageMove(down[k - 1], down[k], down.back()))
        << c.Name << " Page Down " << k << ": " << down[k - 1] << " to " << down[k];

  const std::vector<float> up = PressUntil(fmx::vk::Prior, [&] { return SelectedRows() == std::set<int>{0}; });
  ASSERT_EQ(SelectedRows(), std::set<int>{0}) << c.Name;
  EXPECT_EQ(up.back(), 0) << c.Name;
  for (size_t k = 1; k < up.size(); ++k)
    EXPECT_TRUE(pageMove(up[k - 1], up[k], 0)) << c.Name << " Page Up " << k << ": " << up[k - 1] << " to " << up[k];
}

INSTANTIATE_TEST_SUITE_P(Table, PageKeysToTheEnds,
                         ::testing::Values(PageCase{"header, bottom row wholly shown", true, 420},
                                           PageCase{"no header, bottom row wholly shown", false, 400},
                                           PageCase{"no header, bottom row wholly shown, its last pixels cut", false, 430},
                                           PageCase{"header, bottom row in part", true, 440},
                                           PageCase{"no header, bottom row in part", false, 420}),
                         [](const auto& info) { return testsupport::TestName(info.param.Name); });

TEST_F(RowsTest, TypeToFindSearchesTheFirstMultiLineText) {
  auto* row = new TTolvexItem;
  row->Height = 40;
  row->AddTextMultiLine(u"line one\r\nline two");
  LV->InQueue->Add(row);
  LV->ParseInQueueAll();
  AddRow(u"Other", 40);
  LV->FindNextKeyItem(u"LINE ONE\r\nLI");
  EXPECT_EQ(AnchorIndex(), 0);
}

struct MoveCase {
  const char* Name;
  bool Up;
  std::set<int> Select;
  std::vector<String> Order;
};

class MoveSelected : public RowsTest, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(MoveSelected, SwapsWithNeighbours) {
  const MoveCase& c = GetParam();
  Fill({u"0", u"1", u"2", u"3"});
  for (int i : c.Select) LV->Items[i]->SetSelected(true);
  int finished = 0;
  LV->OnItemsDeleteFinished = [&](TFmxObject*) { ++finished; };
  if (c.Up) LV->MoveSelectedUp();
  else LV->MoveSelectedDown();
  EXPECT_EQ(Order(), c.Order) << c.Name;
  const bool moved = Order() != std::vector<String>{u"0", u"1", u"2", u"3"};
  EXPECT_EQ(LV->ItemRepositionNeeded(), moved);
  Advance(16);
  LV->UpdateDisplay(false);  // the next frame renumbers
  for (int i = 0; i < 4; ++i) EXPECT_EQ(LV->Items[i]->Index, i);
  EXPECT_EQ(finished, moved ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Table, MoveSelected,
                         ::testing::Values(MoveCase{"up", true, {1, 2}, {u"1", u"2", u"0", u"3"}},
                                           MoveCase{"up with the first selected", true, {0, 2}, {u"0", u"1", u"2", u"3"}},
                                           MoveCase{"down", false, {1, 2}, {u"0", u"3", u"1", u"2"}},
                                           MoveCase{"down with the last selected", false, {3}, {u"0", u"1", u"2", u"3"}}),
                         [](const auto& info) { return testsupport::TestName(info.param.Name); });

TEST_F(RowsTest, PressesAtNegativeCoordinatesAreIgnored) {
  FillNumbered(3);
  LV->Draging = true;
  LV->DisplayMouseDown(LV->Display, fmx::TMouseButton::mbLeft, 0, -1, RowY(1));
  EXPECT_FALSE(LV->Draging);
  EXPECT_TRUE(SelectedRows().empty());
}

TEST_F(RowsTest, ExpandAndCollapseAMultiLineText) {
  auto* row = new TTolvexItem;
  row->Height = 40;
  TTolvexItemTextMultiLine* m = row->AddTextMultiLine(u"a\r\nb\r\nc\r\nd\r\ne");
  m->Position.Y = 4;
  LV->InQueue->Add(row);
  LV->ParseInQueueAll();
  m->ActualLineCount = 5;
  LV->ExpandMultiLineText(m);
  EXPECT_EQ(row->AnimState, asExpanding);
  EXPECT_EQ(row->HeightPrevious, 40);
  EXPECT_EQ(row->HeightExpanded, LV->IconArrowDown->Height() + 6 + 4 + 5 * 18);
  EXPECT_EQ(row->ExpandedIndex, 0);
  LV->CollapseMultiLineText(m);
  EXPECT_EQ(row->AnimState, asCollapsing);
  EXPECT_EQ(row->ExpandedIndex, -1);
}

}  // namespace

namespace {

bool SamePicture(const fmx::TBitmap& a, const fmx::TBitmap* b) {
  if (a.Width() != b->Width() || a.Height() != b->Height() || a.IsEmpty()) return false;
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width(); ++x)
      if (a.Pixel(x, y) != b->Pixel(x, y)) return false;
  return true;
}

TEST_F(RowsTest, MarkerShowsItsHotPictureAndAClickExpandsTheText) {
  auto* row = new TTolvexItem;
  row->Height = 40;
  row->AddText(u"Caption");
  row->AddTextMultiLine(u"one\r\ntwo\r\nthree\r\nfour\r\nfive\r\nsix");
  LV->InQueue->Add(row);
  LV->ParseInQueueAll();
  Advance(1000);
  LV->UpdateDisplay(true);
  TTolvexItemTextMultiLine* m = row->TextMultiLineItems[0];
  ASSERT_NE(m->ShowHideLayer, nullptr) << "six lines do not fit into 40 pixels";
  const fmx::TRectF r = m->ShowHideLayer->BoundsRect();
  const float mx = (r.Left + r.Right) / 2, my = (r.Top + r.Bottom) / 2;
  EXPECT_TRUE(SamePicture(m->ShowHideLayer->Bitmap(), LV->IconArrowDown.get()));
  LV->DisplayMouseMove(LV->Display, 0, mx, my);
  EXPECT_TRUE(SamePicture(m->ShowHideLayer->Bitmap(), LV->IconArrowDownHot.get()));
  LV->DisplayMouseMove(LV->Display, 0, r.Left - 30, my);  // the same row, off the marker
  EXPECT_TRUE(SamePicture(m->ShowHideLayer->Bitmap(), LV->IconArrowDown.get()));
  ClickAt(mx, my);
  EXPECT_EQ(row->ExpandedIndex, 0);
  for (int i = 0; i < 40; ++i) {
    Advance(16);
    LV->UpdateDisplay(false);
  }
  EXPECT_EQ(m->VisibleMode, vmFull);
  EXPECT_EQ(row->Height, row->HeightExpanded);
  ASSERT_NE(m->ShowHideLayer, nullptr);
  const fmx::TRectF r2 = m->ShowHideLayer->BoundsRect();
  LV->DisplayMouseMove(LV->Display, 0, (r2.Left + r2.Right) / 2, (r2.Top + r2.Bottom) / 2);
  EXPECT_TRUE(SamePicture(m->ShowHideLayer->Bitmap(), LV->IconArrowUpHot.get()));
  ClickAt((r2.Left + r2.Right) / 2, (r2.Top + r2.Bottom) / 2);
  EXPECT_EQ(row->ExpandedIndex, -1);
  EXPECT_EQ(row->AnimState, asCollapsing);
}

}  // namespace
