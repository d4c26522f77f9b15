// The shared row geometry: the kept sums answer what summing the rows' heights answers, after
// heights change, rows come and go and the tile shape changes, and hit tests and view bands find
// the rows a walk over every row finds.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "lvshared/TolvexObjectList.hpp"
#include "lvshared/TolvexRowLayout.hpp"
#include "tests/support/TestSupport.hpp"

namespace {

struct Row {
  int32_t Height = 0;
  int Index = 0;
};

struct Shape {
  int32_t Tiles;
  bool Compact;
  int32_t Spacing;
};

// Height above row `index`, summed over the rows as the list views always did.
int64_t SumAbove(const std::vector<Row>& rows, int32_t index, const Shape& s) {
  const int32_t n = std::max(1, s.Tiles), C = int32_t(rows.size());
  int64_t sum = 0;
  if (index <= 0) return 0;
  if (s.Compact) {
    for (int64_t i = index <= C - 1 ? int64_t(index) - n : int64_t(C) - 1; i >= 0; i -= n)
      sum += rows[size_t(i)].Height + s.Spacing;
    return sum;
  }
  const int64_t lines = index >= C ? (int64_t(C) + n - 1) / n : index / n;
  for (int64_t g = 0; g < lines; ++g) {
    int32_t tallest = 0;
    for (int64_t k = g * n; k < std::min<int64_t>(g * n + n, C); ++k)
      tallest = std::max(tallest, rows[size_t(k)].Height);
    sum += tallest + s.Spacing;
  }
  return sum;
}

// The row of a tile column under Y, found by walking every row.
int32_t WalkRowAt(const std::vector<Row>& rows, int32_t column, int64_t Y, const Shape& s) {
  const int32_t n = std::max(1, s.Tiles), C = int32_t(rows.size());
  if (column < 0 || column >= n || Y < 0) return -1;
  int64_t y = 0;
  if (s.Compact) {
    for (int32_t i = column; i < C; i += n) {
      if (y <= Y && Y <= y + rows[size_t(i)].Height) return i;
      y += rows[size_t(i)].Height + s.Spacing;
    }
    return -1;
  }
  for (int32_t first = 0; first < C; first += n) {
    int32_t tallest = 0;
    for (int32_t k = first; k < first + n && k < C; ++k) tallest = std::max(tallest, rows[size_t(k)].Height);
    if (Y < y + tallest + s.Spacing) {
      if (first + column < C && Y <= y + rows[size_t(first + column)].Height) return first + column;
      return -1;
    }
    y += tallest + s.Spacing;
  }
  return -1;
}

struct RowsView {
  const std::vector<Row>* Rows;
  const Row* operator[](int i) const { return &(*Rows)[size_t(i)]; }
};

void ExpectSameAsSums(lvshared::TRowLayout<int>& layout, const std::vector<Row>& rows, const Shape& s) {
  layout.Update(RowsView{&rows}, int32_t(rows.size()), s.Tiles, s.Compact, s.Spacing);
  const int32_t C = int32_t(rows.size());
  for (int32_t i = -1; i <= C + 1; ++i) ASSERT_EQ(layout.Above(i), SumAbove(rows, i, s)) << "row " << i;
  ASSERT_EQ(layout.Above(INT32_MAX), SumAbove(rows, INT32_MAX, s));
  const int64_t bottom = SumAbove(rows, INT32_MAX, s) + 40;
  for (int32_t c = -1; c <= s.Tiles; ++c)
    for (int64_t y = -3; y <= bottom; y += 7) {
      ASSERT_EQ(layout.RowAt(c, y), WalkRowAt(rows, c, y, s)) << "column " << c << " y " << y;
      // Every row whose band meets [y, y + 50] lies in the answered range.
      const auto [first, last] = layout.RowsBetween(y, y + 50);
      for (int64_t yy = y; yy <= y + 50; yy += 5) {
        const int32_t r = WalkRowAt(rows, c, yy, s);
        if (r >= 0) {
          ASSERT_TRUE(first <= r && r < last) << "row " << r << " band " << y;
        }
      }
    }
}

class RowLayoutTable : public ::testing::TestWithParam<Shape> {};

TEST_P(RowLayoutTable, KeptSumsFollowHeightChangesAndRowCounts) {
  const Shape s = GetParam();
  std::mt19937 random(7);
  std::vector<Row> rows(37);
  for (auto& r : rows) r.Height = int32_t(random() % 90);
  lvshared::TRowLayout<int> layout;
  ExpectSameAsSums(layout, rows, s);
  for (int step = 0; step < 30; ++step) {
    const int32_t i = int32_t(random() % rows.size());
    switch (step % 3) {
      case 0:  // a height changes: the row says so
        rows[size_t(i)].Height = int32_t(random() % 90);
        layout.Invalidate(i);
        break;
      case 1:  // rows are appended: the count tells
        for (int k = 0; k < 3; ++k) rows.push_back({int32_t(random() % 90), 0});
        break;
      default:  // a row leaves: its place is named
        rows.erase(rows.begin() + i);
        layout.Invalidate(i);
        break;
    }
    ExpectSameAsSums(layout, rows, s);
  }
  rows.clear();
  ExpectSameAsSums(layout, rows, s);
}

INSTANTIATE_TEST_SUITE_P(Shapes, RowLayoutTable,
                         ::testing::Values(Shape{1, false, 8}, Shape{3, false, 8}, Shape{4, false, 0},
                                           Shape{1, true, 8}, Shape{3, true, 8}, Shape{2, true, 0},
                                           Shape{3, false, -2}, Shape{3, true, -2}),
                         [](const auto& info) {
                           return std::to_string(info.param.Tiles) + "Tiles" + (info.param.Compact ? "_Compact" : "") +
                                  "_Spacing" + testsupport::NumberTestName(info.param.Spacing);
                         });

TEST(RowLayout, AShapeChangeSumsEveryRowAgain) {
  std::vector<Row> rows(20);
  for (size_t i = 0; i < rows.size(); ++i) rows[i].Height = int32_t(10 + i * 3);
  lvshared::TRowLayout<int> layout;
  ExpectSameAsSums(layout, rows, {1, false, 8});
  ExpectSameAsSums(layout, rows, {3, false, 8});
  ExpectSameAsSums(layout, rows, {3, true, 8});
  ExpectSameAsSums(layout, rows, {3, true, 4});
}

// The owned list names the first slot that changed, so a reader of its order can start there.
TEST(RowLayout, TheOwnedListNamesItsFirstChangedSlot) {
  lvshared::TTolvexObjectList<Row> list;
  for (int i = 0; i < 6; ++i) list.Add(new Row);
  EXPECT_EQ(list.TakeFirstChanged(), 0);
  EXPECT_GE(list.TakeFirstChanged(), list.Count());
  list.Add(new Row);
  EXPECT_EQ(list.TakeFirstChanged(), 6);
  list.Exchange(4, 2);
  list.Delete(5);
  EXPECT_EQ(list.TakeFirstChanged(), 2);
  list.Insert(1, new Row);
  EXPECT_EQ(list.TakeFirstChanged(), 1);
  list.Raw();
  EXPECT_EQ(list.TakeFirstChanged(), 0);
}

// A watched field reads as its value and tells its owner of a new value only.
TEST(RowLayout, AWatchedFieldTellsItsOwnerOfNewValuesOnly) {
  struct Owner {
    int Told = 0;
    void HeightChanged() { ++Told; }
  } owner;
  lvshared::TWatchedField<int32_t, Owner, &Owner::HeightChanged> h(&owner, 0);
  h = 40;
  h = 40;
  EXPECT_EQ(int32_t(h), 40);
  EXPECT_EQ(owner.Told, 1);
  h = 12;
  EXPECT_EQ(owner.Told, 2);
}

}  // namespace
