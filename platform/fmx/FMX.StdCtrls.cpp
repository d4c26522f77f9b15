/*
 * Draws the standard controls and turns pointer and key input into changes of their state. Setters
 * that report through OnChange bring the value into range, store it, ask for a repaint and call
 * the handler last, so the handler already reads the new state. Paint methods draw the control's
 * own look and end with TControl::Paint. Key handlers mark a key as used by setting it to 0. The
 * drawing helpers overwrite the canvas's brush, stroke or font, so a caller must not count on
 * these surviving a call.
 */
#include "platform/fmx/FMX.StdCtrls.hpp"

#include <algorithm>
#include <typeinfo>
#include <vector>

#include "platform/fmx/FMX.Forms.hpp"
#include "platform/fmx/FMX.Menus.hpp"

namespace fmx {

namespace {

constexpr TAlphaColor FrameGray = 0xFF9A9A9A;
constexpr TAlphaColor FaceGray = 0xFFE1E1E1;
constexpr TAlphaColor SelectionBlue = 0xFF3399FF;

// The half-pixel inset makes the 1-pixel stroke cover whole pixels: for a width of 100 the side
// lines run at 0.5 and 99.5 and fill pixels 0 and 99.
void Frame(TCanvas& c, const TRectF& r, TAlphaColor color) {
  c.Stroke.Kind = TBrushKind::Solid;
  c.Stroke.Color = color;
  c.Stroke.Thickness = 1;
  c.DrawRect(TRectF(r.Left + 0.5f, r.Top + 0.5f, r.Right - 0.5f, r.Bottom - 0.5f), 0, 0, AllCorners, 1);
}

void Solid(TCanvas& c, const TRectF& r, TAlphaColor color) {
  c.Fill.Kind = TBrushKind::Solid;
  c.Fill.Color = color;
  c.FillRect(r, 0, 0, AllCorners, 1);
}

// The text broken at spaces into lines no wider than `width` (a word wider than that keeps a line of
// its own); line breaks in the text are kept.
std::vector<String> WrapLines(TCanvas& c, const String& text, float width) {
  std::vector<String> lines;
  size_t start = 0;
  // Using <= keeps the empty line after a final line break: "a\n" gives "a" and "". For the same
  // reason an empty text gives one empty line, so the result has at least one entry.
  while (start <= text.size()) {
    const size_t nl = text.find(u'\n', start);
    const String para = text.substr(start, nl == String::npos ? String::npos : nl - start);
    String line;
    size_t i = 0;
    while (i <= para.size()) {
      size_t sp = para.find(u' ', i);
      if (sp == String::npos) sp = para.size();
      const String word = para.substr(i, sp - i);
      const String candidate = line.empty() ? word : line + u" " + word;
      // The test for an empty line lets a word wider than the limit stand alone instead of pushing
      // an empty line before it. The width is measured on the whole candidate, joining space
      // included.
      if (!line.empty() && c.TextWidth(candidate) > width) {
        lines.push_back(line);
        line = word;
      } else {
        line = candidate;
      }
      i = sp + 1;
    }
    // The last line of a paragraph is still pending when its words run out.
    lines.push_back(line);
    if (nl == String::npos) break;
    start = nl + 1;
  }
  return lines;
}

void Caption(TCanvas& c, const TFont& font, TAlphaColor color, const TRectF& r, const String& text,
             TTextAlign h = TTextAlign::Leading, TTextAlign v = TTextAlign::Center, bool wordWrap = false) {
  c.Font.Assign(font);
  c.Fill.Kind = TBrushKind::Solid;
  c.Fill.Color = color;
  if (!wordWrap) {
    c.FillText(r, text, false, 1, 0, h, v);
    return;
  }
  // Wrapped lines one under the other, the block placed as one text would be.
  const std::vector<String> lines = WrapLines(c, text, r.Width());
  const float lineHeight = c.TextHeight(u"Ay");
  const float total = lineHeight * float(lines.size());
  // Three lines of 15 in a box 100 high make a block of 45, which starts 27.5 below the top when
  // centred. A centred block taller than the box starts above its top.
  float y = v == TTextAlign::Leading ? r.Top : v == TTextAlign::Trailing ? r.Bottom - total : r.Top + (r.Height() - total) / 2;
  for (const String& line : lines) {
    c.FillText(TRectF{r.Left, y, r.Right, y + lineHeight}, line, false, 1, 0, h, TTextAlign::Leading);
    y += lineHeight;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
TPanel::TPanel(TFmxObject* AOwner) : TControl(AOwner) { SetSize(120, 100); }

void TPanel::Paint(TCanvas& canvas) {
  Solid(canvas, LocalRect(), Color);
  TControl::Paint(canvas);
}

// The promise holds only for a plain TPanel without a paint handler, because a derived class or a
// handler may draw anywhere. The exact type check makes a new subclass answer false until it
// overrides this itself.
bool TPanel::PaintsInsideBounds() const { return !OnPaint && typeid(*this) == typeid(TPanel); }

TImage::TImage(TFmxObject* AOwner) : TControl(AOwner) { SetSize(100, 100); }

void TImage::Paint(TCanvas& canvas) {
  if (!FBitmap.IsEmpty())
    canvas.DrawBitmap(FBitmap, {0, 0, float(FBitmap.Width()), float(FBitmap.Height())}, LocalRect(), 1);
  TControl::Paint(canvas);
}

// The bitmap is stretched to LocalRect, so a plain image stays inside; subclasses and paint
// handlers are excluded as for TPanel.
bool TImage::PaintsInsideBounds() const { return !OnPaint && typeid(*this) == typeid(TImage); }

// The stroke lies inside the rectangle: its lines run half their thickness inside the edges.
bool TRectangle::PaintsInsideBounds() const { return !OnPaint && typeid(*this) == typeid(TRectangle); }

TRectangle::TRectangle(TFmxObject* AOwner) : TControl(AOwner) {
  Fill.Color = TAlphaColors::White;
  Stroke.Color = TAlphaColors::Black;
  SetSize(50, 50);
}

void TRectangle::Paint(TCanvas& canvas) {
  canvas.Fill = Fill;
  canvas.FillRect(LocalRect(), XRadius, YRadius, AllCorners, 1);
  if (Sides != 0 && Stroke.Kind != TBrushKind::None && Stroke.Thickness > 0) {
    // The stroke is centred on its path, so the path moves in by half the thickness: 4 thick on a
    // width of 50 runs at 2 and 48 and covers 0 to 4 and 46 to 50.
    const float h = Stroke.Thickness / 2;
    canvas.Stroke = Stroke;
    if (Sides == AllSides) {
      canvas.DrawRect(TRectF(h, h, Width() - h, Height() - h), XRadius, YRadius, AllCorners, 1);
    } else {
      // Single sides are straight lines over the full length, so here the radii round only the
      // fill.
      if (Sides & sdTop) canvas.DrawLine({0, h}, {Width(), h}, 1);
      if (Sides & sdBottom) canvas.DrawLine({0, Height() - h}, {Width(), Height() - h}, 1);
      if (Sides & sdLeft) canvas.DrawLine({h, 0}, {h, Height()}, 1);
      if (Sides & sdRight) canvas.DrawLine({Width() - h, 0}, {Width() - h, Height()}, 1);
    }
  }
  TControl::Paint(canvas);
}

// ---------------------------------------------------------------------------------------------
TScrollBar::TScrollBar(TFmxObject* AOwner) : TControl(AOwner) { SetSize(150, 17); }

void TScrollBar::SetOrientation(TOrientation value) {
  FOrientation = value;
  Repaint();
}

void TScrollBar::SetMin(double value) {
  FMin = value;
  // The other limit is dragged along to keep FMin <= FMax, which std::clamp in SetValue requires.
  // SetValue then brings the current value into the new range and reports it if it moved.
  if (FMax < FMin) FMax = FMin;
  SetValue(FValue);
  Repaint();
}

void TScrollBar::SetMax(double value) {
  FMax = value;
  if (FMin > FMax) FMin = FMax;
  SetValue(FValue);
  Repaint();
}

void TScrollBar::SetValue(double value) {
  value = std::clamp(value, FMin, FMax);
  if (value == FValue) return;
  FValue = value;
  Repaint();
  if (OnChange) OnChange(this);
}

void TScrollBar::SetViewportSize(double value) {
  FViewportSize = std::max(0.0, value);
  Repaint();
}

// The thumb's share of the track is the viewport's share of the range, and its position runs over
// what is left. With a track of 200, a range of 0 to 100, a viewport of 25 and a value of 30, the
// length is 50, the movable range 75, the fraction 0.4 and the start 0.4 * 150 = 60.
void TScrollBar::ThumbGeometry(float& start, float& length) const {
  const float track = TrackLength();
  const double range = FMax - FMin;
  // Nothing to scroll: the thumb fills the track. This also keeps a zero range out of the division
  // below.
  if (range <= 0 || FViewportSize >= range) {
    start = 0;
    length = track;
    return;
  }
  // At least 12 pixels remain to be grabbed, but on a bar shorter than that the thumb shrinks to
  // the track.
  length = std::max(12.f, float(track * FViewportSize / range));
  length = std::min(length, track);
  const double movable = range - FViewportSize;
  // SetValue lets the value go up to FMax, beyond FMax less the viewport, so the fraction is
  // clamped to keep the thumb on the track.
  const double f = movable > 0 ? std::clamp((FValue - FMin) / movable, 0.0, 1.0) : 0.0;
  start = float(f * (track - length));
}

void TScrollBar::Paint(TCanvas& canvas) {
  // A bar hidden by a thickness of 0 (as the list views hide theirs) shows nothing: its thumb,
  // inset 2 pixels from both sides, would be a turned-over rectangle drawn across its edge.
  if (Width() <= 0 || Height() <= 0) {
    TControl::Paint(canvas);
    return;
  }
  Solid(canvas, LocalRect(), 0xFFEAEAEA);
  float start, length;
  ThumbGeometry(start, length);
  const TRectF thumb = FOrientation == TOrientation::Vertical ? TRectF(2, start, Width() - 2, start + length)
                                                              : TRectF(start, 2, start + length, Height() - 2);
  if (thumb.Right <= thumb.Left || thumb.Bottom <= thumb.Top) {
    TControl::Paint(canvas);
    return;
  }
  canvas.Fill.Kind = TBrushKind::Solid;
  canvas.Fill.Color = FThumbDrag ? 0xFF7A7A7A : 0xFFA6A6A6;
  canvas.FillRect(thumb, 2, 2, AllCorners, 1);
  TControl::Paint(canvas);
}

void TScrollBar::MouseDown(TMouseButton button, TShiftState shift, float x, float y) {
  TControl::MouseDown(button, shift, x, y);
  if (button != TMouseButton::mbLeft) return;
  float start, length;
  ThumbGeometry(start, length);
  const float a = Along(x, y);
  if (a >= start && a < start + length) {
    FThumbDrag = true;
    // Remembering where inside the thumb the press fell stops it from jumping to the pointer on
    // the first move.
    FGrab = a - start;
    Repaint();
  } else {
    // A press on the track turns a page toward the pointer.
    SetValue(FValue + (a < start ? -FViewportSize : FViewportSize));
  }
}

void TScrollBar::MouseMove(TShiftState shift, float x, float y) {
  TControl::MouseMove(shift, x, y);
  if (!FThumbDrag) return;
  float start, length;
  ThumbGeometry(start, length);
  const float room = TrackLength() - length;
  // A thumb as long as the track cannot move, and the division below would have a zero divisor.
  if (room <= 0) return;
  // This is ThumbGeometry turned round. In its example, a thumb grabbed at 10 and a pointer at 70
  // give 60 / 150 = 0.4, and 0.4 * 75 is the value 30.
  const double f = std::clamp(double(Along(x, y) - FGrab) / room, 0.0, 1.0);
  SetValue(FMin + f * (FMax - FMin - FViewportSize));
}

void TScrollBar::MouseUp(TMouseButton button, TShiftState shift, float x, float y) {
  TControl::MouseUp(button, shift, x, y);
  FThumbDrag = false;
  Repaint();
}

void TScrollBar::MouseWheel(TShiftState shift, int wheelDelta, bool& handled) {
  TControl::MouseWheel(shift, wheelDelta, handled);
  if (handled) return;
  // One wheel notch is 120 units. Without a small change set, a notch moves a twentieth of the
  // range: 5 for 0 to 100. Turning forward (positive) lowers the value.
  const double step = FSmallChange > 0 ? FSmallChange : (FMax - FMin) / 20;
  SetValue(FValue - step * wheelDelta / 120.0);
  // The wheel counts as used even when the value was already at its limit.
  handled = true;
}

// ---------------------------------------------------------------------------------------------
TEdit::TEdit(TFmxObject* AOwner) : TControl(AOwner) {
  CanFocus = true;
  SetCursor(crIBeam);
  SetSize(100, 22);
}

void TEdit::SetStyledSettings(unsigned value) {
  FStyled = value & AllStyledSettings;
  Repaint();
}

// A default-constructed TFont stands for the style's font. Each of family, size and style comes
// from it while its bit is set, otherwise from the control's own Font.
TFont TEdit::EffectiveFont() const {
  const TFont style;
  TFont f;
  f.Family = (FStyled & ssFamily) ? style.Family : Font.Family;
  f.Size = (FStyled & ssSize) ? style.Size : Font.Size;
  f.Style = (FStyled & ssStyle) ? style.Style : Font.Style;
  return f;
}

void TEdit::SetText(const String& value) {
  String v = value;
  // Text set by the program is cut to MaxLength, whereas ReplaceSelection refuses an edit that
  // would be too long. A MaxLength of 0 means no limit.
  if (MaxLength > 0 && int(v.size()) > MaxLength) v.resize(size_t(MaxLength));
  if (v == FText) return;
  FText = v;
  // The caret must stay within the new text, since the selection methods pass it to substr
  // unchecked.
  FSelStart = std::min(FSelStart, int(FText.size()));
  FSelLength = 0;
  TextChanged();
}

void TEdit::TextChanged() {
  Repaint();
  if (OnChange) OnChange(this);
}

// Also clears the selection, so set the start first and the length after it.
void TEdit::SetSelStart(int value) {
  FSelStart = std::clamp(value, 0, int(FText.size()));
  FSelLength = 0;
  Repaint();
}

void TEdit::SetSelLength(int value) {
  // A negative length selects to the left of FSelStart. Both ends stay in the text: with the start
  // at 3 in 10 characters the range is -3 to 7.
  FSelLength = std::clamp(value, -FSelStart, int(FText.size()) - FSelStart);
  Repaint();
}

void TEdit::SelectAll() {
  FSelStart = 0;
  FSelLength = int(FText.size());
  Repaint();
}

String TEdit::SelText() const {
  // Puts the ends in order, as the length may be negative: start 5 and length -2 give 3 to 5.
  const int a = std::min(FSelStart, FSelStart + FSelLength), b = std::max(FSelStart, FSelStart + FSelLength);
  return FText.substr(size_t(a), size_t(b - a));
}

// Every edit by key goes through here: typing inserts one character over the selection, deleting
// replaces the selection with nothing. The caret ends up after the inserted text.
void TEdit::ReplaceSelection(const String& with) {
  const int a = std::min(FSelStart, FSelStart + FSelLength), b = std::max(FSelStart, FSelStart + FSelLength);
  String t = FText.substr(0, size_t(a)) + with + FText.substr(size_t(b));
  if (MaxLength > 0 && int(t.size()) > MaxLength) return;
  FText = std::move(t);
  FSelStart = a + int(with.size());
  FSelLength = 0;
  TextChanged();
}

void TEdit::KeyDown(uint16_t& key, char16_t& keyChar, TShiftState shift) {
  // The inherited handling comes first and gets the key by reference, so a key it sets to 0 skips
  // the switch below.
  TControl::KeyDown(key, keyChar, shift);
  const int n = int(FText.size());
  if (key != 0) {
    switch (key) {
      // With a selection, Left and Right only collapse it to its left or right end. Otherwise the
      // caret moves by one, and SetSelStart stops it at the ends of the text.
      case vk::Left: SetSelStart(FSelLength != 0 ? std::min(FSelStart, FSelStart + FSelLength) : FSelStart - 1); key = 0; break;
      case vk::Right: SetSelStart(FSelLength != 0 ? std::max(FSelStart, FSelStart + FSelLength) : FSelStart + 1); key = 0; break;
      case vk::Home: SetSelStart(0); key = 0; break;
      case vk::End: SetSelStart(n); key = 0; break;
      case vk::Back:
        if (!ReadOnly) {
          // With nothing selected, the character before the caret becomes the selection, so one
          // deletion path serves both cases. At the start of the text nothing happens, yet the key
          // is still consumed.
          if (FSelLength == 0 && FSelStart > 0) {
            FSelStart -= 1;
            FSelLength = 1;
          }
          if (FSelLength != 0) ReplaceSelection(u"");
        }
        key = 0;
        break;
      case vk::Delete:
        if (!ReadOnly) {
          if (FSelLength == 0 && FSelStart < n) FSelLength = 1;
          if (FSelLength != 0) ReplaceSelection(u"");
        }
        key = 0;
        break;
      case 'A':
        if (shift & ssCtrl) {
          SelectAll();
          key = 0;
        }
        break;
      default: break;
    }
    // Characters are inserted only when the key code is 0; a key not handled above leaves here
    // unchanged.
    return;
  }
  // Codes below the space are control characters and are not inserted, nor is anything typed with
  // Ctrl held.
  if (keyChar >= u' ' && !ReadOnly && !(shift & ssCtrl)) {
    ReplaceSelection(String(1, keyChar));
    keyChar = 0;
  }
}

void TEdit::MouseDown(TMouseButton button, TShiftState shift, float x, float y) {
  TControl::MouseDown(button, shift, x, y);
  // Caret at the character boundary nearest to the pointer.
  TCanvas measure(static_cast<TBitmap*>(nullptr));
  // Measured with the same font Paint uses, or the boundaries would not match the drawn glyphs.
  measure.Font.Assign(EffectiveFont());
  int best = 0;
  float bestDist = 1e9f;
  // Runs up to and including the size, so that the caret can go behind the last character. With
  // boundaries at 3, 10 and 17 and the pointer at 12, the distances are 9, 2 and 5, and index 1
  // wins.
  for (int i = 0; i <= int(FText.size()); ++i) {
    const float d = std::abs(3 + measure.TextWidth(FText.substr(0, size_t(i))) - x);
    if (d < bestDist) {
      bestDist = d;
      best = i;
    }
  }
  SetSelStart(best);
}

void TEdit::Paint(TCanvas& canvas) {
  Solid(canvas, LocalRect(), TAlphaColors::White);
  Frame(canvas, LocalRect(), IsFocused() ? SelectionBlue : FrameGray);
  const TFont font = EffectiveFont();
  canvas.Font.Assign(font);
  const float tw = canvas.TextWidth(FText);
  float x0 = 3;
  if (EffectiveTextAlign() == TTextAlign::Trailing) x0 = Width() - 3 - tw;
  if (EffectiveTextAlign() == TTextAlign::Center) x0 = (Width() - tw) / 2;
  // Drawn before the caption, which would otherwise be covered by the highlight.
  if (FSelLength != 0 && IsFocused()) {
    const int a = std::min(FSelStart, FSelStart + FSelLength), b = std::max(FSelStart, FSelStart + FSelLength);
    const float xa = x0 + canvas.TextWidth(FText.substr(0, size_t(a)));
    const float xb = x0 + canvas.TextWidth(FText.substr(0, size_t(b)));
    Solid(canvas, TRectF(xa, 2, xb, Height() - 2), 0xFFB5D5FF);
  }
  Caption(canvas, font, EffectiveFontColor(), TRectF(x0, 0, x0 + tw + 1, Height()), FText);
  if (IsFocused()) {
    // The caret stands at the moving end of the selection, and rounding down to a whole pixel
    // keeps its 1-pixel line sharp.
    const float xc = std::floor(x0 + canvas.TextWidth(FText.substr(0, size_t(FSelStart + FSelLength))));
    Solid(canvas, TRectF(xc, 3, xc + 1, Height() - 3), TAlphaColors::Black);
  }
  TControl::Paint(canvas);
}

// ---------------------------------------------------------------------------------------------
TMemo::TMemo(TFmxObject* AOwner) : TEdit(AOwner) { SetSize(200, 100); }

rtl::TStringList TMemo::Lines() const {
  rtl::TStringList l;
  l.SetText(FText);
  // SetText on the list yields no entry for the empty line after a final break, so it is added
  // here: "a\r\n" becomes "a" and "".
  if (!FText.empty() && (FText.back() == u'\n' || FText.back() == u'\r')) l.Add(u"");
  return l;
}

void TMemo::SetLines(const rtl::TStringList& lines) {
  String t;
  for (int i = 0; i < lines.Count(); ++i) {
    // Breaks go between lines only, so the last line gets none.
    if (i) t += u"\r\n";
    t += lines[i];
  }
  SetText(t);
}

void TMemo::KeyDown(uint16_t& key, char16_t& keyChar, TShiftState shift) {
  if (key == vk::Return && !ReadOnly) {
    // Calls TControl directly, as TEdit::KeyDown would run the inherited handling a second time.
    TControl::KeyDown(key, keyChar, shift);
    if (key == 0) return;
    ReplaceSelection(u"\r\n");
    key = 0;
    return;
  }
  // A line break is two characters. Selecting both lets the Backspace branch of TEdit delete them
  // as one selection instead of leaving a lone carriage return.
  if (key == vk::Back && FSelLength == 0 && FSelStart >= 2 && FText.compare(size_t(FSelStart - 2), 2, u"\r\n") == 0) {
    FSelStart -= 2;
    FSelLength = 2;
  }
  TEdit::KeyDown(key, keyChar, shift);
}

void TMemo::Paint(TCanvas& canvas) {
  Solid(canvas, LocalRect(), TAlphaColors::White);
  Frame(canvas, LocalRect(), IsFocused() ? SelectionBlue : FrameGray);
  const TFont font = EffectiveFont();
  canvas.Font.Assign(font);
  const rtl::TStringList lines = Lines();
  const float lh = canvas.TextHeight(u"Ag");
  for (int i = 0; i < lines.Count(); ++i) {
    const float y = 2 + lh * float(i);
    // Rows are laid out from the top, so once one starts below the control the rest do too.
    if (y > Height()) break;
    const float tw = canvas.TextWidth(lines[i]);
    float x0 = 3;
    if (EffectiveTextAlign() == TTextAlign::Trailing) x0 = Width() - 3 - tw;
    if (EffectiveTextAlign() == TTextAlign::Center) x0 = (Width() - tw) / 2;
    Caption(canvas, font, EffectiveFontColor(), TRectF(x0, y, x0 + tw + 1, y + lh), lines[i], TTextAlign::Leading, TTextAlign::Leading);
  }
  TControl::Paint(canvas);
}

// ---------------------------------------------------------------------------------------------
TLabel::TLabel(TFmxObject* AOwner) : TTextControl(AOwner) {
  // Keeps the label out of hit testing, so the pointer reaches what lies beneath it.
  HitTest = false;
  SetSize(120, 17);
}

void TLabel::Paint(TCanvas& canvas) {
  Caption(canvas, Font, FontColor, LocalRect(), FText, TextAlign, VertTextAlign, WordWrap);
  TControl::Paint(canvas);
}

TButton::TButton(TFmxObject* AOwner) : TTextControl(AOwner) {
  CanFocus = true;
  SetSize(80, 22);
}

void TButton::Paint(TCanvas& canvas) {
  TForm* f = Root();
  // A button shows as pressed only while it holds the capture and the pointer is over it; dragging
  // off it lifts it again. Outside a form there is no capture to ask for.
  const bool down = f && f->Captured() == this && IsMouseOver();
  Solid(canvas, LocalRect(), down ? 0xFFCCE4F7 : (IsMouseOver() ? 0xFFE5F1FB : FaceGray));
  Frame(canvas, LocalRect(), IsFocused() ? SelectionBlue : 0xFFADADAD);
  // The focused button has a second frame inside the first, so that it shows from afar.
  if (IsFocused() && Width() > 6 && Height() > 6) Frame(canvas, TRectF(2, 2, Width() - 2, Height() - 2), SelectionBlue);
  Caption(canvas, Font, FontColor, LocalRect(), FText, TTextAlign::Center);
  TControl::Paint(canvas);
}

namespace {
// Shift does not stand in the way, but Ctrl and Alt do. Buttons also accept Enter; check boxes and
// radio buttons pass false and leave Enter unconsumed.
bool Pressing(uint16_t key, TShiftState shift, bool enterToo) {
  if (shift & (ssCtrl | ssAlt)) return false;
  return key == vk::Space || (enterToo && key == vk::Return);
}
}  // namespace

void TButton::KeyDown(uint16_t& key, char16_t& keyChar, TShiftState shift) {
  TControl::KeyDown(key, keyChar, shift);
  if (!Pressing(key, shift, true)) return;
  key = 0;  // consumed: no character follows
  Click();
}

TGroupBox::TGroupBox(TFmxObject* AOwner) : TTextControl(AOwner) { SetSize(120, 100); }

void TGroupBox::Paint(TCanvas& canvas) {
  canvas.Font.Assign(Font);
  // An empty caption is measured as "A", which keeps the frame's top line at the same kind of
  // height as with a caption.
  const float th = canvas.TextHeight(FText.empty() ? String(u"A") : FText);
  Frame(canvas, TRectF(0, th / 2, Width(), Height()), 0xFFD5DFE5);
  if (!FText.empty()) {
    const float tw = canvas.TextWidth(FText);
    // Blanks out the frame line behind the caption, which runs through the middle of the text. The
    // patch starts 2 pixels before the caption and must be painted between frame and text.
    Solid(canvas, TRectF(6, 0, 10 + tw, th), 0xFFF0F0F0);
    Caption(canvas, Font, FontColor, TRectF(8, 0, 8 + tw + 1, th), FText);
  }
  TControl::Paint(canvas);
}

TCheckBox::TCheckBox(TFmxObject* AOwner) : TTextControl(AOwner) {
  CanFocus = true;
  SetSize(120, 19);
}

void TCheckBox::SetIsChecked(bool value) {
  if (value == FChecked) return;
  FChecked = value;
  Repaint();
  if (OnChange) OnChange(this);
}

void TCheckBox::Click() {
  // The state changes before the inherited Click runs, so whatever that calls already sees the new
  // state.
  SetIsChecked(!FChecked);
  TControl::Click();
}

void TCheckBox::KeyDown(uint16_t& key, char16_t& keyChar, TShiftState shift) {
  TControl::KeyDown(key, keyChar, shift);
  if (!Pressing(key, shift, false)) return;
  key = 0;
  Click();
}

namespace {
// The focused box: a frame around its caption.
void FocusFrame(TCheckBox& box, TCanvas& canvas) {
  // Starts at 17, between the box, which ends at 14, and the caption at 19. Controls of 20 or
  // narrower have no room for a useful frame.
  if (box.IsFocused() && box.Width() > 20) Frame(canvas, TRectF(17, 0, box.Width(), box.Height()), SelectionBlue);
}
}  // namespace

void TCheckBox::Paint(TCanvas& canvas) {
  // Rounding down keeps the 13-pixel box on whole pixels: a height of 22 gives 4, not 4.5.
  const float top = std::floor((Height() - 13) / 2);
  const TRectF box(1, top, 14, top + 13);
  Solid(canvas, box, TAlphaColors::White);
  Frame(canvas, box, 0xFF333333);
  if (FChecked) Solid(canvas, TRectF(4, top + 3, 11, top + 10), 0xFF333333);
  Caption(canvas, Font, FontColor, TRectF(19, 0, Width(), Height()), FText);
  FocusFrame(*this, canvas);
  TControl::Paint(canvas);
}

TRadioButton::TRadioButton(TFmxObject* AOwner) : TCheckBox(AOwner) {}

namespace {
// Walks the whole tree below the node, so buttons in different panels with the same group name
// belong together. Unchecking goes through SetIsChecked, so each button that was checked fires its
// OnChange.
void UncheckGroup(TFmxObject* node, TRadioButton* except, const String& group) {
  for (auto* o : node->Children()) {
    if (auto* r = dynamic_cast<TRadioButton*>(o); r && r != except && r->GroupName == group && r->IsChecked())
      r->SetIsChecked(false);
    UncheckGroup(o, except, group);
  }
}
}  // namespace

void TRadioButton::SetIsChecked(bool value) {
  if (value == FChecked) return;
  // The others are unchecked before this button is checked, so their OnChange handlers still see
  // this one unchecked. Outside a form only the parent's subtree is searched.
  if (value) {
    TFmxObject* root = Root();
    if (!root) root = Parent();
    if (root) UncheckGroup(root, this, GroupName);
  }
  TCheckBox::SetIsChecked(value);
}

void TRadioButton::Click() {
  // Checks rather than toggles, so a click on a checked button leaves it checked. TCheckBox::Click
  // is bypassed because it would flip the state; Space arrives here too, through the inherited
  // KeyDown.
  SetIsChecked(true);
  TControl::Click();
}

void TRadioButton::Paint(TCanvas& canvas) {
  const float top = std::floor((Height() - 13) / 2);
  const TRectF box(1, top, 14, top + 13);
  canvas.Fill.Kind = TBrushKind::Solid;
  canvas.Fill.Color = TAlphaColors::White;
  // A radius of half the side turns the 13-pixel square into a circle; the outline and the dot
  // work the same way, all centred at 7.5 across.
  canvas.FillRect(box, 6.5f, 6.5f, AllCorners, 1);
  canvas.Stroke.Kind = TBrushKind::Solid;
  canvas.Stroke.Color = 0xFF333333;
  canvas.Stroke.Thickness = 1;
  canvas.DrawRect(TRectF(1.5f, top + 0.5f, 13.5f, top + 12.5f), 6, 6, AllCorners, 1);
  if (FChecked) {
    canvas.Fill.Color = 0xFF333333;
    canvas.FillRect(TRectF(4.5f, top + 3.5f, 10.5f, top + 9.5f), 3, 3, AllCorners, 1);
  }
  Caption(canvas, Font, FontColor, TRectF(19, 0, Width(), Height()), FText);
  FocusFrame(*this, canvas);
  TControl::Paint(canvas);
}

// ---------------------------------------------------------------------------------------------
TComboBox::TComboBox(TFmxObject* AOwner) : TControl(AOwner) {
  CanFocus = true;
  SetSize(120, 22);
}

void TComboBox::SetItemIndex(int value) {
  // An index outside the list means no choice, rather than the nearest item.
  if (value < -1 || value >= Items.Count()) value = -1;
  if (value == FItemIndex) return;
  FItemIndex = value;
  Repaint();
  if (OnChange) OnChange(this);
}

// The range is tested again because Items is public and may have shrunk since the index was set.
String TComboBox::Selected() const { return FItemIndex >= 0 && FItemIndex < Items.Count() ? Items[FItemIndex] : String(); }

// A click opens the list of items under the box, the current one highlighted; choosing an entry
// (a click on it, or the arrow keys and Enter) takes it, a press outside the list or Escape closes
// it and changes nothing.
void TComboBox::Click() {
  if (TForm* form = Root(); form && Items.Count() > 0) {
    std::vector<TPopupMenuEntry> entries;
    // Ids start at 1 because 0 means the menu was closed: item 3 gets Id 4, and a result of 4
    // becomes index 3 again. Each entry holds its own copy of the text, so it does not depend on
    // Items while the menu is open.
    for (int i = 0; i < Items.Count(); ++i)
      entries.push_back({uint32_t(i + 1), [text = Items[i]](bool) { return text; }});
    // Does not return until the menu closes, and the form's events run meanwhile, so Items may
    // have changed; SetItemIndex checks the result against the current list.
    const uint32_t chosen = TrackPopupMenu(*form, LocalToAbsolute({0, Height()}), std::move(entries), FItemIndex);
    if (chosen > 0) SetItemIndex(int(chosen) - 1);
  }
  TControl::Click();
}

void TComboBox::KeyDown(uint16_t& key, char16_t& keyChar, TShiftState shift) {
  TControl::KeyDown(key, keyChar, shift);
  // With nothing chosen (-1), Down takes the first item. At either end of the list the key is left
  // unconsumed.
  if (key == vk::Down && FItemIndex + 1 < Items.Count()) {
    SetItemIndex(FItemIndex + 1);
    key = 0;
  } else if (key == vk::Up && FItemIndex > 0) {
    SetItemIndex(FItemIndex - 1);
    key = 0;
  }
}

void TComboBox::Paint(TCanvas& canvas) {
  Solid(canvas, LocalRect(), FaceGray);
  Frame(canvas, LocalRect(), IsFocused() ? SelectionBlue : 0xFFADADAD);
  TFont font;
  Caption(canvas, font, TAlphaColors::Black, TRectF(4, 0, Width() - 18, Height()), Selected());
  canvas.Fill.Color = 0xFF333333;
  const float cx = Width() - 9, cy = Height() / 2;
  // Three rows of 7, 5 and 3 pixels make a downward arrow, centred in the 18 pixels the caption
  // leaves free on the right.
  Solid(canvas, TRectF(cx - 3, cy - 1, cx + 4, cy), 0xFF333333);
  Solid(canvas, TRectF(cx - 2, cy, cx + 3, cy + 1), 0xFF333333);
  Solid(canvas, TRectF(cx - 1, cy + 1, cx + 2, cy + 2), 0xFF333333);
  TControl::Paint(canvas);
}

}  // namespace fmx
