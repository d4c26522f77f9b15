// TTolvex: sorting the rows by the host's comparison and swapping two rows.
#include <algorithm>

#include "listview/FMX.Tolvex.hpp"

namespace listview {

void TTolvex::SortItems(bool Animate) {
  if (!OnItemCompare) throw rtl::Exception(u"Error sorting items. No OnItemCompare() event specified.");
  ClearHotTrack();
  if (Animate) StoreCurrentPositionOfItems(true);
  Display->BeginUpdate();
  try {
    // The rows are sorted as plain pointers and put back only when the comparison finished, so
    // an exception from the host's comparison leaves every row in the list. The merge sort stays
    // inside the range even when the host's comparison is not a consistent order.
    auto& raw = Items.Raw();
    std::vector<TTolvexItem*> order(raw.begin(), raw.end());
    std::stable_sort(order.begin(), order.end(),
                     [this](TTolvexItem* a, TTolvexItem* b) { return OnItemCompare(this, a, b) < 0; });
    std::copy(order.begin(), order.end(), raw.begin());
    ReIndexItems();
  } catch (...) {
    Display->EndUpdate();
    if (Animate) FItemRepositionNeeded = true;
    throw;
  }
  Display->EndUpdate();
  if (Animate) FItemRepositionNeeded = true;
  UpdateDisplay(true);
}

void TTolvex::SetRowRePosition(TTolvexItem* Row) {
  if (Row->AnimState == asDeleting || Row->AnimState == asDeleted) return;
  Row->SetRePosition();
}

void TTolvex::ExchangeItems(int32_t Index1, int32_t Index2) {
  StoreCurrentPositionOfItems(false);
  ClearHotTrack();
  Items.Exchange(Index1, Index2);
  SetRowRePosition(Items[Index1]);
  SetRowRePosition(Items[Index2]);
  FItemRepositionNeeded = true;
}

}  // namespace listview
