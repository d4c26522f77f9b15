// The input, editing, hint, auto-scroll and drag-and-drop slots. Their defaults raise the
// control's events and do no more; the full behaviour is built on these slots.
#include "vcl/Tolvex.hpp"

namespace vcl_tolvex {

void TTolvex::DisplayMouseMove(TObject*, vcl::TShiftState Shift, int X, int Y) {
  if (OnMouseMoveEvent) OnMouseMoveEvent(this, Shift, X, Y);
}
void TTolvex::DisplayMouseDown(TObject*, vcl::TMouseButton Button, vcl::TShiftState Shift, int X, int Y) {
  if (OnMouseDownEvent) OnMouseDownEvent(this, Button, Shift, X, Y);
}
void TTolvex::DisplayMouseUp(TObject*, vcl::TMouseButton Button, vcl::TShiftState Shift, int X, int Y) {
  if (vcl::TControl::OnMouseUp) vcl::TControl::OnMouseUp(this, Button, Shift, X, Y);
}
void TTolvex::DisplayDblClick(TObject*) {
  if (OnDoubleClick) OnDoubleClick(this);
}
void TTolvex::DisplayKeyDown(TObject* Sender, uint16_t& Key, vcl::TShiftState Shift) {
  if (OnKeyDownEvent) OnKeyDownEvent(Sender, Key, Shift);
}
void TTolvex::CaptionEditKeyDown(TObject*, uint16_t&, vcl::TShiftState) {}
void TTolvex::MultiLineEditMemoKeyDown(TObject*, uint16_t&, vcl::TShiftState) {}
void TTolvex::MultiLineEditMemoExit(TObject*) {}
void TTolvex::DisplayMouseLeave(TObject*) {}
void TTolvex::HintTimerTimer(TObject*) { FHintTimer->SetEnabled(false); }
void TTolvex::JumpToItemTimerTimer(TObject*) { FJumpToItemTimer->SetEnabled(false); }
void TTolvex::DisplayClick(TObject* Sender) {
  if (OnClick) OnClick(Sender);
}
void TTolvex::ApplyEdit() {}
void TTolvex::ApplyEditMemo() {}
void TTolvex::DoRename(TTolvexItem*, int, int) {}
void TTolvex::DisplayDragOver(TObject*, TObject* Source, int X, int Y, vcl::TDragState State, bool& Accept) {
  Accept = bool(vcl::TControl::OnDragOver);
  if (vcl::TControl::OnDragOver) vcl::TControl::OnDragOver(this, Source, X, Y, State, Accept);
}
void TTolvex::DisplayDragDrop(TObject*, TObject* Source, int X, int Y) {
  if (vcl::TControl::OnDragDrop) vcl::TControl::OnDragDrop(this, Source, X, Y);
}
void TTolvex::DisplayEndDrag(TObject*, TObject* Target, int X, int Y) {
  if (vcl::TControl::OnEndDrag) vcl::TControl::OnEndDrag(this, Target, X, Y);
}
void TTolvex::ScrollTimerTimer(TObject*) {}

void TTolvex::HideEdits() {
  if (CaptionEdit) CaptionEdit->SetVisible(false);
  if (MultiLineEditMemo) MultiLineEditMemo->SetVisible(false);
}

void TTolvex::HintHide() {
  if (FHintItem && OnItemHint) OnItemHint(this, FHintItem, false);
  FHintItem = nullptr;
}

}  // namespace vcl_tolvex
