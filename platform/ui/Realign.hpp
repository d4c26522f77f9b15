// The realign loop both flavours run over a control's aligned children.
#pragma once

namespace ui {

// Runs `pass` (one pass placing a control's aligned children) until a pass leaves the layout
// settled. A child that changes its size while being placed (a list view showing its scroll bar as
// its display got its size) calls this again from inside the pass: that call only sets `again`, and
// the pass under way goes again once it is done. A few passes settle any layout whose children
// answer a size with another size; more would only chase children that never settle.
template <typename Pass>
void RealignUntilSettled(bool& realigning, bool& again, Pass&& pass) {
  if (realigning) {
    again = true;
    return;
  }
  realigning = true;
  for (int round = 0; round < 4; ++round) {
    again = false;
    pass();
    if (!again) break;
  }
  realigning = false;
}

}  // namespace ui
