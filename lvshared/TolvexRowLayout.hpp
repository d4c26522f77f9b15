// The vertical geometry both list views share: the heights above the rows kept as prefix sums that
// survive between frames, so that placing a row is O(1) and hit testing and finding the rows in a
// band of the view are O(log n). Rows stand in tiles of `Tiles` a line; a line is as tall as its
// tallest row, or (compact tiles) each tile column stacks its own rows. `ItemSpacingY` follows every
// row (every line).
//
// The sums are brought up to date lazily, from the first row whose height (or whose place) changed:
// the row's height tells its list view through TRowHeight, and the control's own operations that
// move rows (intake, deletion, sorting, drops) invalidate from the first row they touch. A change of
// the row count is noticed on its own.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

namespace lvshared {

// A row's field that tells the row when it takes another value: reads as a T; a write of another
// value calls (Owner->*Changed)().
template <class T, class TOwner, void (TOwner::*Changed)()>
class TWatchedField {
public:
  TWatchedField(TOwner* Owner, T Value) : FValue(Value), FOwner(Owner) {}
  TWatchedField(const TWatchedField&) = delete;
  TWatchedField& operator=(const TWatchedField& other) { return *this = other.FValue; }
  TWatchedField& operator=(T value) {
    if (value != FValue) {
      FValue = value;
      (FOwner->*Changed)();
    }
    return *this;
  }
  operator T() const { return FValue; }
  T Value() const { return FValue; }

private:
  T FValue;
  TOwner* FOwner;
};

template <class TCoord>
class TRowLayout {
public:
  // Wide type in which a coordinate is compared with the sums.
  using TWide = std::conditional_t<std::is_floating_point_v<TCoord>, double, int64_t>;

  // Heights from row From on must be read again.
  void Invalidate(int32_t From) { FValidTo = std::min(FValidTo, std::max<int32_t>(0, From)); }

  // Brings the sums up to date with Rows[0..Count) (Rows[i]->Height) for the given shape.
  template <class TRows>
  void Update(const TRows& Rows, int32_t Count, int32_t Tiles, bool Compact, int32_t SpacingY) {
    Tiles = std::max<int32_t>(1, Tiles);
    if (Tiles != FTiles || Compact != FCompact || SpacingY != FSpacing) {
      FTiles = Tiles;
      FCompact = Compact;
      FSpacing = SpacingY;
      FValidTo = 0;
    }
    if (Count != FCount) FValidTo = std::min(FValidTo, std::min(Count, FCount));
    if (FValidTo >= Count && Count == FCount) return;
    const int32_t from = std::min(FValidTo, Count);
    FCount = Count;
    FHeight.resize(size_t(Count));
    for (int32_t i = from; i < Count; ++i) FHeight[size_t(i)] = Rows[i]->Height;
    if (Compact) {
      FTop.resize(size_t(Count));
      for (int32_t i = from; i < Count; ++i)
        FTop[size_t(i)] = i < Tiles ? 0 : FTop[size_t(i - Tiles)] + FHeight[size_t(i - Tiles)] + SpacingY;
      FLineTop.clear();
    } else {
      const int32_t lines = (Count + Tiles - 1) / Tiles;
      FLineTop.resize(size_t(lines) + 1);
      FLineTop[0] = 0;
      for (int32_t g = from / Tiles; g < lines; ++g) {
        int32_t tallest = 0;
        for (int32_t k = g * Tiles; k < std::min(Count, g * Tiles + Tiles); ++k)
          tallest = std::max(tallest, FHeight[size_t(k)]);
        FLineTop[size_t(g) + 1] = FLineTop[size_t(g)] + tallest + SpacingY;
      }
      FTop.clear();
    }
    FValidTo = Count;
    ++FGeneration;
  }

  // Changes whenever Update has recomputed some sum: what was derived from the sums still holds
  // while it stays the same.
  uint64_t Generation() const { return FGeneration; }
  int32_t Count() const { return FCount; }
  int32_t Tiles() const { return FTiles; }
  int32_t HeightOf(int32_t Index) const { return FHeight[size_t(Index)]; }

  // Height of the rows above row Index (0 for the first line). An Index past the last row answers
  // the height of every line (compact tiles: of the last row's stack, the last row included).
  int64_t Above(int32_t Index) const {
    if (Index <= 0 || FCount == 0) return 0;
    if (FCompact) {
      if (Index >= FCount) return FTop[size_t(FCount - 1)] + FHeight[size_t(FCount - 1)] + FSpacing;
      return FTop[size_t(Index)];
    }
    if (Index >= FCount) return FLineTop.back();
    return FLineTop[size_t(Index / FTiles)];
  }

  // The row of tile column Column whose band [top, top + height] holds Y (measured from the top of
  // the first line), or -1. Lines: the first line whose band with its spacing reaches below Y
  // decides. Compact stacks: the first row of the stack whose band holds Y.
  int32_t RowAt(int32_t Column, TWide Y) const {
    if (Column < 0 || Column >= FTiles || Y < 0) return -1;
    if (FCompact) {
      const int32_t stack = FCount > Column ? (FCount - Column + FTiles - 1) / FTiles : 0;
      auto bottom = [&](int32_t k) {
        const size_t i = size_t(Column + k * FTiles);
        return TWide(FTop[i] + FHeight[i]);
      };
      if (FSpacing < 0) {
        for (int32_t k = 0; k < stack; ++k)
          if (TWide(FTop[size_t(Column + k * FTiles)]) <= Y && Y <= bottom(k)) return Column + k * FTiles;
        return -1;
      }
      int32_t lo = 0, hi = stack;  // first k whose bottom reaches Y
      while (lo < hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        if (bottom(mid) >= Y) hi = mid;
        else lo = mid + 1;
      }
      if (lo >= stack) return -1;
      const int32_t i = Column + lo * FTiles;
      return TWide(FTop[size_t(i)]) <= Y ? i : -1;
    }
    const int32_t g = LineBelow(Y);
    if (g < 0) return -1;
    const int32_t i = g * FTiles + Column;
    if (i >= FCount) return -1;
    return Y <= TWide(FLineTop[size_t(g)] + FHeight[size_t(i)]) ? i : -1;
  }

  // The rows [First, Last) whose bands may meet [Y0, Y1] (measured like RowAt's Y): a superset,
  // small when the band is.
  std::pair<int32_t, int32_t> RowsBetween(TWide Y0, TWide Y1) const {
    if (FCount == 0 || Y1 < Y0) return {0, 0};
    if (FSpacing < 0) return {0, FCount};  // tops need not grow: no search
    if (FCompact) {
      int32_t first = FCount, last = 0;
      for (int32_t c = 0; c < FTiles && c < FCount; ++c) {
        const int32_t stack = (FCount - c + FTiles - 1) / FTiles;
        int32_t lo = 0, hi = stack;  // first k whose bottom reaches Y0
        while (lo < hi) {
          const int32_t mid = lo + (hi - lo) / 2;
          const size_t i = size_t(c + mid * FTiles);
          if (TWide(FTop[i] + FHeight[i]) >= Y0) hi = mid;
          else lo = mid + 1;
        }
        int32_t lo2 = lo, hi2 = stack;  // first k whose top lies below Y1
        while (lo2 < hi2) {
          const int32_t mid = lo2 + (hi2 - lo2) / 2;
          if (TWide(FTop[size_t(c + mid * FTiles)]) > Y1) hi2 = mid;
          else lo2 = mid + 1;
        }
        if (lo < lo2) {
          first = std::min(first, c + lo * FTiles);
          last = std::max(last, c + (lo2 - 1) * FTiles + 1);
        }
      }
      return first < last ? std::make_pair(first, last) : std::make_pair(0, 0);
    }
    int32_t g0 = LineBelow(Y0);
    if (g0 < 0) return {0, 0};
    const int32_t lines = int32_t(FLineTop.size()) - 1;
    int32_t lo = g0, hi = lines;  // first line whose top lies below Y1
    while (lo < hi) {
      const int32_t mid = lo + (hi - lo) / 2;
      if (TWide(FLineTop[size_t(mid)]) > Y1) hi = mid;
      else lo = mid + 1;
    }
    return {g0 * FTiles, std::min(FCount, lo * FTiles)};
  }

private:
  // The first line whose bottom (spacing included) lies below Y, or -1.
  int32_t LineBelow(TWide Y) const {
    const int32_t lines = int32_t(FLineTop.size()) - 1;
    if (lines <= 0) return -1;
    if (FSpacing < 0) {
      for (int32_t g = 0; g < lines; ++g)
        if (Y < TWide(FLineTop[size_t(g) + 1])) return g;
      return -1;
    }
    // FLineTop[1..lines] is non-decreasing for non-negative heights and spacing.
    auto it = std::upper_bound(FLineTop.begin() + 1, FLineTop.end(), Y,
                               [](TWide y, int64_t bottom) { return y < TWide(bottom); });
    if (it == FLineTop.end()) return -1;
    return int32_t(it - FLineTop.begin()) - 1;
  }

  int32_t FTiles = 1, FSpacing = 0, FCount = 0, FValidTo = 0;
  uint64_t FGeneration = 0;
  bool FCompact = false;
  std::vector<int32_t> FHeight;
  std::vector<int64_t> FTop;      // compact: height above each row
  std::vector<int64_t> FLineTop;  // lines: height above each line, and the total after the last
};

}  // namespace lvshared
