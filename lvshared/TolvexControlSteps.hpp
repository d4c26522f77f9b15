// Steps both list-view controls take alike, as small templates over each flavour's own control,
// row, timer and coordinate types.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "lvshared/TolvexKinds.hpp"
#include "lvshared/TolvexRowSet.hpp"

namespace lvshared {

// A header writer's step: the field takes Value and the header (Update) is drawn again, only
// when the value really changed.
template <class THeader, class T>
void SetAndUpdate(THeader& Header, T& Field, const T& Value) {
  if (Field == Value) return;
  Field = Value;
  Header.Update();
}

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

// The rows [first, last) of Layout within three view heights (and 200 pixels) of a view of the
// given height whose top lies at Top (measured like the layout's Y): the rows that keep their
// layers and that every frame steps.
template <class TLayout>
std::pair<int32_t, int32_t> RowsNearView(const TLayout& Layout, double Top, double Height) {
  using TWide = typename TLayout::TWide;
  return Layout.RowsBetween(TWide(Top - 3 * Height - 200), TWide(Top + 4 * Height + 200));
}

// A row taken in far from the view waits with its sub-item layers, unless a wrapped text of it
// sets its height when drawn.
template <class TRow>
bool RowLayersCanWait(const TRow* Row, bool NearView) {
  for (auto* t : Row->TextItems)
    if (t->WordWrap && t->AdjustItemHeightToFit) return false;
  return !NearView;
}

// Draws the sub-item layers a waiting row lacks.
template <class TControl, class TRow>
void DrawRowLayers(TControl& Control, TRow* Row) {
  if (!Row->LayersAway) return;
  Row->LayersAway = false;
  for (auto* t : Row->TextItems)
    if (!t->Layer) Control.AddLayerText(Row, t);
  for (auto* t : Row->TextMultiLineItems)
    if (!t->Layer) Control.AddLayerTextMultiLine(Row, t);
  for (auto* p : Row->PictureItems)
    if (!p->Layer) Control.AddLayerPicture(Row, p);
}

// Gives back the sub-item layers of a row gone far from the view.
template <class TRow>
void ReleaseRowLayers(TRow* Row) {
  if (Row->LayersAway) return;
  Row->ClearGraphics();
  Row->LayersAway = true;
}

// Whether Clear(Animate) goes through the rows one Delete at a time. With the delete animation each
// row starts its fade in its place. Without it each Delete frees its row at once and renumbers every
// row after it, which costs time in the square of the rows: the rows then go together, as in
// Clear(false), unless a host's event watches them go one by one.
template <class TControl>
bool ClearGoesRowByRow(TControl& Control, bool Animate) {
  return Animate && (Control.AnimationOptions().DeleteAnimation || Control.OnItemDelete ||
                     Control.OnItemsDeleteFinished || Control.OnItemFree);
}

// Whether a row that starts its delete animation (Deleting) shows nothing while it fades: far from
// the view (NearView, asked last) with nothing drawn (its sub-item layers given back or never
// drawn, no selection or hot-track layer).
template <class TRow, class TNearView>
bool RowFadesUnseen(const TRow* Row, bool Deleting, TNearView NearView) {
  return Deleting && Row->LayersAway && !Row->Selection->Layer && !Row->HotTrackLayer && !NearView();
}

// A row that needs frames joins Frame, the rows the frames step; one that fades unseen (see
// RowFadesUnseen) waits instead in Fading, joined at Now, for the end of its delete animation
// outside the frames' walk, so that deleting many rows far from the view costs no frame more than
// the rows in view cost.
template <class TFrame, class TFading, class TRow>
void NoteRowNeedsFrames(TFrame& Frame, TFading& Fading, TRow* Row, bool FadesUnseen, int64_t Now) {
  if (FadesUnseen) {
    Frame.Remove(Row);
    Fading.Add(Row, Now);
    return;
  }
  Frame.Add(Row);
}

// The rows of Fading (in the order they began to fade) whose delete animation has run its time
// (Ended) go to End, as their fade would have ended them in a step; those no longer Deleting
// (they came near the view and ended there, or came back) are only taken out. Tells whether any
// row went to End.
template <class TFading, class TDeleting, class TEnded, class TEnd>
bool EndUnseenFades(TFading& Fading, TDeleting Deleting, TEnded Ended, TEnd End) {
  bool any = false;
  while (!Fading.Empty()) {
    auto* row = Fading.Front();
    const bool deleting = Deleting(row);
    if (deleting && !Ended(row)) break;
    Fading.TakeFront();
    if (!deleting) continue;
    End(row);
    any = true;
  }
  return any;
}

// How long a row gone far from the view keeps its layers (milliseconds of the user-interface
// clock): one that comes back sooner is shown as it was, without being drawn again.
inline constexpr int64_t RowLayersKeepMs = 2000;
// The timer that gives layers back wakes at most this often: rows due close together go at once.
inline constexpr int64_t RowLayersReleaseStepMs = 250;

// A frame's note of where a stepped row stands: near the view it leaves Away (it keeps its
// layers); far from it, at rest and holding layers, it joins Away at Now unless it waits already.
template <class TAway, class TRow>
void NoteRowAway(TAway& Away, TRow* Row, bool Near, bool AtRest, bool HasLayers, int64_t Now) {
  if (Near) Away.Remove(Row);
  else if (AtRest && HasLayers) Away.Add(Row, Now);
}

// A display frame's step of one row, alike in both flavours: near the view the row gets the layers
// it lacks and, selected, its selection layer; Place puts its layers where they belong (and may
// end its animation); then NoteRowAway notes where it stands, at rest as AtRest tells after Place.
template <class TControl, class TAway, class TRow, class TPlace, class TAtRest>
void StepRowLayers(TControl& Control, TAway& Away, TRow* Row, bool Near, int64_t Now, TPlace Place, TAtRest AtRest) {
  if (Near) DrawRowLayers(Control, Row);
  if (Near && Row->Selected() && !Row->Selection->Layer) Control.AddLayerSelected(Row);
  Place(Row);
  NoteRowAway(Away, Row, Near, AtRest(Row), !Row->LayersAway || Row->Selection->Layer, Now);
}

// The rows of Away (oldest first) that joined RowLayersKeepMs or more before Now, and the oldest
// beyond Max, leave it and go to Release (which gives their layers back). Then Timer (a one-shot:
// stopped by its handler before this is called) is armed for the next row due, or stopped when
// no row waits: nothing wakes while nothing waits.
template <class TAway, class TTimer, class TRelease>
void ReleaseRowsAway(TAway& Away, TTimer& Timer, int64_t Now, size_t Max, TRelease Release) {
  while (!Away.Empty() && (Away.Size() > Max || Away.FrontSince() + RowLayersKeepMs <= Now))
    Release(Away.TakeFront());
  if (Away.Empty()) {
    Timer.SetEnabled(false);
    return;
  }
  if (Timer.Enabled()) return;
  const int64_t wait = std::max(Away.FrontSince() + RowLayersKeepMs - Now, RowLayersReleaseStepMs);
  Timer.SetInterval(uint32_t(wait));
  Timer.SetEnabled(true);
}

// How many rows may wait in Away: twice the rows near the view [Near.first, Near.second), so that
// a jump away and back finds the rows it left, and a few more.
inline size_t RowsAwayMax(std::pair<int32_t, int32_t> Near) {
  return 2 * size_t(std::max(0, Near.second - Near.first)) + 64;
}

// A control's release step over the rows of List waiting in Away, with the rows [Near.first,
// Near.second) near the view: a row due that is found moving (not AtRest) keeps its layers, the
// frames step it and it joins again once at rest; one found near the view again keeps them and
// goes to Frame, for the next frame to step; every other row due gives them back through Release.
template <class TList, class TAway, class TFrame, class TTimer, class TAtRest, class TRelease>
void ReleaseRowsAwayFromView(const TList& List, TAway& Away, TFrame& Frame, TTimer& Timer,
                             std::pair<int32_t, int32_t> Near, int64_t Now, TAtRest AtRest, TRelease Release) {
  ReleaseRowsAway(Away, Timer, Now, RowsAwayMax(Near), [&](auto* Row) {
    if (!AtRest(Row)) return;
    const int32_t i = IndexOfRow(List, Row);
    if (i >= Near.first && i < Near.second) Frame.Add(Row);
    else Release(Row);
  });
}

// ---- Page Up and Page Down

// Whether a row Height tall whose top lies at Above (the heights of the rows above it with their
// spacing, and the header's) is wholly in a view ViewHeight tall whose top is at Top, under a
// header HeaderHeight tall. MakeVisible leaves the view as it is for such a row.
inline bool RowWhollyInView(double Above, double Height, double ViewHeight, double Top, double HeaderHeight) {
  return Above + Height <= ViewHeight + Top && Above >= HeaderHeight + Top;
}

// The display Y where Page Up (Up) or Page Down looks for its row, in a display ViewHeight tall
// under a header HeaderHeight tall, with the vertical margin MarginV. Page Up: just above the first
// row position under the header, at the row of the top edge that is not wholly shown; brought into
// view it goes to the bottom, so the view moves up about one view, as Page Down moves it down.
// (A point one view higher moved it two.) Page Down: the bottom edge of the view.
inline double PageKeyProbeY(bool Up, double ViewHeight, double HeaderHeight, double MarginV) {
  return Up ? HeaderHeight + MarginV - 1 : ViewHeight - MarginV - 1;
}

// The row Hit finds at (X, Y) or, when the point lies in the spacing (SpacingY tall) below a row,
// that row; none beyond the spacing below the last row. Hit(X, Y) answers the row at a point or
// null.
template <class T, class THit>
auto RowAtOrAbove(THit Hit, T X, T Y, int32_t SpacingY) -> decltype(Hit(X, Y)) {
  for (int32_t dy = 0; dy <= SpacingY; ++dy)
    if (auto* Row = Hit(X, Y - T(dy))) return Row;
  return nullptr;
}

// Page Down's row: Probed, the row at the bottom edge of the view, unless it is wholly in view
// (Shown(Probed)): bringing it into view would leave the view where it is, and each further Page
// Down would stop at it again. Then the row below it (Below(Probed)) goes to the top, as a row
// shown in part at the bottom does, so that every Page Down moves the view about one view; without
// a row below (the list's end) it stays Probed.
template <class TRow, class TShown, class TBelow>
TRow* PageDownRow(TRow* Probed, TShown Shown, TBelow Below) {
  if (!Probed || !Shown(Probed)) return Probed;
  TRow* next = Below(Probed);
  return next ? next : Probed;
}

}  // namespace lvshared
