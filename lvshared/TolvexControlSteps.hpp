// Steps both list-view controls take alike, as small templates over each flavour's own control,
// row, timer and coordinate types.
#pragma once

#include "lvshared/TolvexKinds.hpp"

namespace lvshared {

// Selects Row in Control (its selection layer drawn, then the control's selection set) or
// deselects it (its selection layer cleared, then the control's selection emptied), with the
// control's NoClearSelection counter raised meanwhile, and then raises OnItemSelect.
template <class TControl, class TRow>
void ChangeRowSelection(TControl& Control, TRow* Row, bool Value) {
  ++Control.NoClearSelection;
  try {
    if (Value) {
      Control.AddLayerSelected(Row);
      Control.SetSelected(Row);
    } else {
      Row->Selection->ClearGraphic();
      Control.SetSelected(nullptr);
    }
  } catch (...) {
    --Control.NoClearSelection;
    throw;
  }
  --Control.NoClearSelection;
  if (Control.OnItemSelect) Control.OnItemSelect(&Control, Row, Value);
}

// The control's ParseInQueue with every queued object taken in: the control's parse mode (Mode) is
// sipmAll for the call and goes back to what it was afterwards, also when the intake raises.
// Nothing happens while the queue is empty.
template <class TControl>
void ParseWholeQueue(TControl& Control, kinds::TTolvexItemParseMode& Mode) {
  if (Control.InQueue->Count() == 0) return;
  const kinds::TTolvexItemParseMode saved = Mode;
  Mode = kinds::sipmAll;
  try {
    Control.ParseInQueue();
  } catch (...) {
    Mode = saved;
    throw;
  }
  Mode = saved;
}

// While a drag is over the display: within 32 pixels of its top the scroll action is ssaDown (the
// scroll timer moves the view towards the start), within 32 pixels of its bottom ssaUp (towards
// the end); the timer runs in both cases and stops elsewhere.
template <class TTimer, class TCoord>
void StepDragScroll(kinds::TTolvexScrollAction& Action, TTimer& ScrollTimer, TCoord Y, TCoord DisplayHeight) {
  if (Y < 32) {
    Action = kinds::ssaDown;
    if (!ScrollTimer.Enabled()) ScrollTimer.SetEnabled(true);
  } else if (Y > DisplayHeight - 32) {
    Action = kinds::ssaUp;
    if (!ScrollTimer.Enabled()) ScrollTimer.SetEnabled(true);
  } else {
    Action = kinds::ssaNone;
    ScrollTimer.SetEnabled(false);
  }
}

}  // namespace lvshared
