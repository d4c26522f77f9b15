// The standard controls the system places: panel, image, rectangle, scroll bar, edit, memo, check
// box, button, group box, radio button, label and combo box.
#pragma once

#include "platform/fmx/FMX.Controls.hpp"
#include "platform/rtl/Classes.hpp"

namespace fmx {

class TPanel : public TControl {
public:
  explicit TPanel(TFmxObject* AOwner);
  TAlphaColor Color = 0xFFEFEFEF;
  void Paint(TCanvas& canvas) override;
  bool PaintsInsideBounds() const override;
};

// Shows its bitmap stretched to the control's size.
class TImage : public TControl {
public:
  explicit TImage(TFmxObject* AOwner);
  TBitmap& Bitmap() { return FBitmap; }
  void Paint(TCanvas& canvas) override;
  bool PaintsInsideBounds() const override;

private:
  TBitmap FBitmap;
};

enum TSide : unsigned { sdTop = 1, sdLeft = 2, sdBottom = 4, sdRight = 8 };
constexpr unsigned AllSides = sdTop | sdLeft | sdBottom | sdRight;

class TRectangle : public TControl {
public:
  explicit TRectangle(TFmxObject* AOwner);
  TBrush Fill;            // solid white by default; Kind None draws no fill
  TStrokeBrush Stroke;    // solid black, 1 pixel
  unsigned Sides = AllSides;  // 0: no sides
  float XRadius = 0, YRadius = 0;
  void Paint(TCanvas& canvas) override;
  bool PaintsInsideBounds() const override;
};

class TScrollBar : public TControl {
public:
  explicit TScrollBar(TFmxObject* AOwner);
  TOrientation Orientation() const { return FOrientation; }
  void SetOrientation(TOrientation value);
  double Min() const { return FMin; }
  double Max() const { return FMax; }
  double Value() const { return FValue; }
  double ViewportSize() const { return FViewportSize; }
  double SmallChange() const { return FSmallChange; }
  void SetMin(double value);
  void SetMax(double value);
  // Kept within Min .. Max; OnChange fires only when the value really changes.
  void SetValue(double value);
  void SetViewportSize(double value);
  void SetSmallChange(double value) { FSmallChange = value; }
  TNotifyEvent OnChange;

  void Paint(TCanvas& canvas) override;
  void MouseDown(TMouseButton button, TShiftState shift, float x, float y) override;
  void MouseMove(TShiftState shift, float x, float y) override;
  void MouseUp(TMouseButton button, TShiftState shift, float x, float y) override;
  void MouseWheel(TShiftState shift, int wheelDelta, bool& handled) override;
  // Thumb start and length along the bar, in pixels.
  void ThumbGeometry(float& start, float& length) const;

private:
  float Along(float x, float y) const { return FOrientation == TOrientation::Vertical ? y : x; }
  float TrackLength() const { return FOrientation == TOrientation::Vertical ? Height() : Width(); }
  TOrientation FOrientation = TOrientation::Horizontal;
  double FMin = 0, FMax = 100, FValue = 0, FViewportSize = 0, FSmallChange = 0;
  bool FThumbDrag = false;
  float FGrab = 0;
};

// Which text settings of a control come from its style instead of the control's own values.
enum TStyledSetting : unsigned { ssFamily = 1, ssSize = 2, ssStyle = 4, ssFontColor = 8, ssOther = 16 };
constexpr unsigned AllStyledSettings = ssFamily | ssSize | ssStyle | ssFontColor | ssOther;

// The text settings of an editor: its own font, colour and alignment, and the entries the style
// still decides (all of them on a new control; the style's font is Segoe UI 12, black, leading).
class ITextSettings {
public:
  virtual ~ITextSettings() = default;
  virtual TFont& TextFont() = 0;
  virtual TAlphaColor& TextFontColor() = 0;
  virtual TTextAlign& TextHorzAlign() = 0;
  virtual unsigned StyledSettings() const = 0;
  virtual void SetStyledSettings(unsigned value) = 0;
};

// A one-line text editor.
class TEdit : public TControl, public ITextSettings {
public:
  explicit TEdit(TFmxObject* AOwner);
  const String& Text() const { return FText; }
  // Sets the text; OnChange fires when it changes.
  void SetText(const String& value);
  int SelStart() const { return FSelStart; }
  int SelLength() const { return FSelLength; }
  void SetSelStart(int value);
  void SetSelLength(int value);
  void SelectAll();
  String SelText() const;
  TFont Font;
  TAlphaColor FontColor = TAlphaColors::Black;
  TTextAlign TextAlign = TTextAlign::Leading;
  bool ReadOnly = false;
  int MaxLength = 0;
  TNotifyEvent OnChange;

  TFont& TextFont() override { return Font; }
  TAlphaColor& TextFontColor() override { return FontColor; }
  TTextAlign& TextHorzAlign() override { return TextAlign; }
  unsigned StyledSettings() const override { return FStyled; }
  void SetStyledSettings(unsigned value) override;
  // What the editor draws with: its own values where the style no longer decides.
  TFont EffectiveFont() const;
  TAlphaColor EffectiveFontColor() const { return (FStyled & ssFontColor) ? TAlphaColors::Black : FontColor; }
  TTextAlign EffectiveTextAlign() const { return (FStyled & ssOther) ? TTextAlign::Leading : TextAlign; }

  void Paint(TCanvas& canvas) override;
  void KeyDown(uint16_t& key, char16_t& keyChar, TShiftState shift) override;
  void MouseDown(TMouseButton button, TShiftState shift, float x, float y) override;

protected:
  void ReplaceSelection(const String& with);
  virtual void TextChanged();
  String FText;
  int FSelStart = 0, FSelLength = 0;
  unsigned FStyled = AllStyledSettings;
};

// A multi-line text editor; Enter starts a new line.
class TMemo : public TEdit {
public:
  explicit TMemo(TFmxObject* AOwner);
  // The lines of the text (a copy; SetLines replaces them).
  rtl::TStringList Lines() const;
  void SetLines(const rtl::TStringList& lines);
  void Paint(TCanvas& canvas) override;
  void KeyDown(uint16_t& key, char16_t& keyChar, TShiftState shift) override;
};

class TTextControl : public TControl {
public:
  using TControl::TControl;
  const String& Text() const { return FText; }
  void SetText(const String& value) {
    FText = value;
    Repaint();
  }
  TFont Font;
  TAlphaColor FontColor = TAlphaColors::Black;

protected:
  String FText;
};

class TLabel : public TTextControl {
public:
  explicit TLabel(TFmxObject* AOwner);
  TTextAlign TextAlign = TTextAlign::Leading;
  TTextAlign VertTextAlign = TTextAlign::Center;
  // Breaks the text into lines at the label's width.
  bool WordWrap = false;
  void Paint(TCanvas& canvas) override;
};

class TButton : public TTextControl {
public:
  explicit TButton(TFmxObject* AOwner);
  void Paint(TCanvas& canvas) override;
  // Space and Enter press the focused button.
  void KeyDown(uint16_t& key, char16_t& keyChar, TShiftState shift) override;
};

class TGroupBox : public TTextControl {
public:
  explicit TGroupBox(TFmxObject* AOwner);
  void Paint(TCanvas& canvas) override;
};

class TCheckBox : public TTextControl {
public:
  explicit TCheckBox(TFmxObject* AOwner);
  bool IsChecked() const { return FChecked; }
  virtual void SetIsChecked(bool value);
  TNotifyEvent OnChange;
  void Click() override;
  void Paint(TCanvas& canvas) override;
  // Space presses the focused box (a radio button is checked).
  void KeyDown(uint16_t& key, char16_t& keyChar, TShiftState shift) override;

protected:
  bool FChecked = false;
};

// Checking a radio button unchecks the others of its group name on the same form.
class TRadioButton : public TCheckBox {
public:
  explicit TRadioButton(TFmxObject* AOwner);
  String GroupName;
  void SetIsChecked(bool value) override;
  void Click() override;
  void Paint(TCanvas& canvas) override;
};

// A choice among items. A click opens the list of items to choose from; the arrow keys step
// through them.
class TComboBox : public TControl {
public:
  explicit TComboBox(TFmxObject* AOwner);
  rtl::TStringList Items;
  int ItemIndex() const { return FItemIndex; }
  void SetItemIndex(int value);
  String Selected() const;
  TNotifyEvent OnChange;
  void Click() override;
  void KeyDown(uint16_t& key, char16_t& keyChar, TShiftState shift) override;
  void Paint(TCanvas& canvas) override;

private:
  int FItemIndex = -1;
};

}  // namespace fmx
