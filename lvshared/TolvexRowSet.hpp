// Small sets of rows a list view keeps beside its row list so that an operation visits only the rows
// it concerns: the selected rows, the rows a frame has to step (animating ones, ones placed in view).
// Each row keeps its slot in the set (a member named by Slot, -1 outside), so adding, removing and
// asking are O(1); the order is not the rows' order.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <vector>

namespace lvshared {

template <class TRow, int32_t TRow::*Slot>
class TRowSet {
public:
  bool Contains(const TRow* Row) const { return Row->*Slot >= 0; }
  void Add(TRow* Row) {
    if (Row->*Slot >= 0) return;
    Row->*Slot = int32_t(FRows.size());
    FRows.push_back(Row);
  }
  void Remove(TRow* Row) {
    const int32_t s = Row->*Slot;
    if (s < 0) return;
    TRow* last = FRows.back();
    FRows[size_t(s)] = last;
    last->*Slot = s;
    FRows.pop_back();
    Row->*Slot = -1;
  }
  void Clear() {
    for (TRow* r : FRows) r->*Slot = -1;
    FRows.clear();
  }
  size_t Size() const { return FRows.size(); }
  bool Empty() const { return FRows.empty(); }
  // A copy to walk while the set may change.
  std::vector<TRow*> Snapshot() const { return FRows; }
  const std::vector<TRow*>& Rows() const { return FRows; }

private:
  std::vector<TRow*> FRows;
};

// Rows in the order they joined, each with the time it joined (never earlier than the row before
// it): the rows gone far from the view that still hold their layers, the oldest first. Each row
// keeps its ticket in the queue (a member named by Ticket, -1 outside), so adding, removing, asking
// and taking the oldest are O(1); a row taken out leaves a hole that goes when it reaches the front,
// and the queue is packed again when holes outnumber the rows.
template <class TRow, int64_t TRow::*Ticket>
class TRowQueue {
public:
  bool Contains(const TRow* Row) const { return Row->*Ticket >= 0; }
  size_t Size() const { return FCount; }
  bool Empty() const { return FCount == 0; }
  void Add(TRow* Row, int64_t Since) {
    if (Row->*Ticket >= 0) return;
    Row->*Ticket = FFirst + int64_t(FEntries.size());
    FEntries.push_back({Row, Since});
    ++FCount;
  }
  void Remove(TRow* Row) {
    const int64_t t = Row->*Ticket;
    if (t < 0) return;
    FEntries[size_t(t - FFirst)].Row = nullptr;
    Row->*Ticket = -1;
    --FCount;
    DropHoles();
    if (FEntries.size() > 2 * FCount + 64) Pack();
  }
  void Clear() {
    for (auto& e : FEntries)
      if (e.Row) e.Row->*Ticket = -1;
    FEntries.clear();
    FCount = 0;
  }
  // The oldest row and the time it joined (the queue must not be empty).
  TRow* Front() const { return FEntries.front().Row; }
  int64_t FrontSince() const { return FEntries.front().Since; }
  TRow* TakeFront() {
    TRow* row = Front();
    Remove(row);
    return row;
  }

private:
  struct TEntry {
    TRow* Row;
    int64_t Since;
  };
  std::deque<TEntry> FEntries;
  int64_t FFirst = 0;  // ticket of FEntries.front()
  size_t FCount = 0;
  void DropHoles() {
    while (!FEntries.empty() && !FEntries.front().Row) {
      FEntries.pop_front();
      ++FFirst;
    }
  }
  void Pack() {
    std::deque<TEntry> kept;
    FFirst += int64_t(FEntries.size());
    for (auto& e : FEntries)
      if (e.Row) {
        e.Row->*Ticket = FFirst + int64_t(kept.size());
        kept.push_back(e);
      }
    FEntries = std::move(kept);
  }
};

inline int32_t RowCount(const auto& List) {
  if constexpr (requires { List.Count(); }) return int32_t(List.Count());
  else return int32_t(List.size());
}

// Position of Row in List: its Index when that slot holds it, else a search (an Index not yet
// renumbered after a move); -1 when the row is not in the list.
template <class TList, class TRow>
int32_t IndexOfRow(const TList& List, const TRow* Row) {
  if (!Row) return -1;
  const int32_t i = Row->Index;
  if (i >= 0 && i < RowCount(List) && List[i] == Row) return i;
  if constexpr (requires { List.IndexOf(Row); }) {
    return int32_t(List.IndexOf(Row));
  } else {
    const auto it = std::find(List.begin(), List.end(), Row);
    return it == List.end() ? -1 : int32_t(it - List.begin());
  }
}

// Calls Action for every row of Set in the order of List (rows no longer in List last), each
// taken out of Set first: deselecting or un-hot-tracking the rows that may be selected or hot.
template <class TList, class TSet, class TAction>
void TakeEachInListOrder(const TList& List, TSet& Set, TAction Action) {
  auto rows = Set.Snapshot();
  std::vector<std::pair<uint32_t, size_t>> order;
  order.reserve(rows.size());
  for (size_t k = 0; k < rows.size(); ++k) order.emplace_back(uint32_t(IndexOfRow(List, rows[k])), k);
  std::sort(order.begin(), order.end());
  for (auto& [place, k] : order) {
    Set.Remove(rows[k]);
    Action(rows[k]);
  }
}

// The rows of Set for which Pred holds.
template <class TSet, class TPred>
int32_t CountRows(const TSet& Set, TPred Pred) {
  int32_t n = 0;
  for (auto* row : Set.Rows())
    if (Pred(row)) ++n;
  return n;
}

// One display frame's walk: Step(Row, Near) for the rows [Near.first, Near.second) in or near the
// view and for the rows of Frame (for every row of List when All), from the last to the first (a
// row whose height changes in its step moves only rows already placed). Afterwards a row near the
// view stays in Frame, to be stepped once more when it leaves; a row away from it that is at rest
// (AtRest) leaves Frame. A row outside Frame and away from the view needs no step: its layers
// stand where the view does not show them.
template <class TList, class TSet, class TStep, class TAtRest>
void StepRowsNearView(const TList& List, TSet& Frame, bool All, std::pair<int32_t, int32_t> Near, TStep Step,
                      TAtRest AtRest) {
  std::vector<int32_t> steps;
  const int32_t count = RowCount(List);
  if (All) {
    steps.resize(size_t(count));
    for (int32_t i = 0; i < count; ++i) steps[size_t(i)] = i;
  } else {
    for (int32_t i = std::max(0, Near.first); i < std::min(count, Near.second); ++i) steps.push_back(i);
    for (auto* row : Frame.Rows()) steps.push_back(IndexOfRow(List, row));
    std::sort(steps.begin(), steps.end());
    steps.erase(std::unique(steps.begin(), steps.end()), steps.end());
  }
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
    const int32_t i = *it;
    if (i < 0 || i >= RowCount(List)) continue;
    auto* row = List[i];
    const bool near = i >= Near.first && i < Near.second;
    Step(row, near);
    // The step may have taken rows out (a host's event may).
    if (i >= RowCount(List) || List[i] != row) continue;
    if (near) Frame.Add(row);
    else if (AtRest(row)) Frame.Remove(row);
  }
}

}  // namespace lvshared
