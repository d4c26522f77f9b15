// Popup menus on a form: a box of entries drawn over the form's controls, shown modally. While it is
// open the form's events keep running (timers, painting), but the pointer and the keys belong to the
// menu: the entry under the pointer is highlighted, a click on an entry chooses it, the arrow keys
// move the highlight and Enter chooses it; a press outside the box or Escape closes the menu.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/fmx/FMX.Forms.hpp"

namespace fmx {

// One entry. Its text is asked every time the entry is painted (owner-drawn entries answer through
// their owner); `Selected` tells whether the entry is highlighted.
struct TPopupMenuEntry {
  uint32_t Id = 0;
  std::function<String(bool Selected)> Text;
};

// The box on the form while a menu is open.
class TPopupMenuBox : public TControl {
public:
  TPopupMenuBox(TForm& Form, TPointF At, std::vector<TPopupMenuEntry> Entries, int Highlighted = -1);
  static constexpr float EntryHeight = 24;

  // The box in form coordinates (inside the form), the entries and the highlighted one (-1: none).
  TRectF Box() const { return FBox; }
  const std::vector<TPopupMenuEntry>& Entries() const { return FEntries; }
  int Highlighted() const { return FHighlighted; }
  // The centre of an entry in form coordinates.
  TPointF EntryCenter(int Index) const;
  bool Done() const { return FDone; }
  uint32_t Result() const { return FResult; }
  void Close(uint32_t Result);

  void Paint(TCanvas& canvas) override;
  void MouseDown(TMouseButton button, TShiftState shift, float x, float y) override;
  void MouseMove(TShiftState shift, float x, float y) override;
  void MouseUp(TMouseButton button, TShiftState shift, float x, float y) override;
  void KeyDown(uint16_t& key, char16_t& keyChar, TShiftState shift) override;

private:
  int EntryAt(float x, float y) const;
  std::vector<TPopupMenuEntry> FEntries;
  TRectF FBox;
  int FHighlighted = -1;
  int FPressed = -1;
  bool FDone = false;
  uint32_t FResult = 0;
};

// Shows a popup menu with its top-left corner at a point of the form (moved so that it stays inside
// the form) and runs the form's events until an entry is chosen (its Id) or the menu is closed (0).
// Highlighted is the entry highlighted at first (-1: none), where the arrow keys start.
// A headless form with no input pending closes the menu: nobody is there to answer it.
uint32_t TrackPopupMenu(TForm& Form, TPointF At, std::vector<TPopupMenuEntry> Entries, int Highlighted = -1);
// The menu open on a form, or null.
TPopupMenuBox* ActivePopupMenu();
// Called with the box each time a menu has opened and painted once (a program may take a picture).
void SetPopupMenuShownHook(std::function<void(TPopupMenuBox&)> Hook);

}  // namespace fmx
