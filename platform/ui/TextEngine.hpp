// Measuring and drawing text. The Pango engine lays text out at 96 DPI with font sizes in pixels;
// the fixed engine gives every UTF-16 unit the same advance and every line the same height, so
// tests can compute layouts by hand.
#pragma once

#include <cairo.h>
#include <string>
#include <string_view>

namespace ui {

enum TFontStyleBits : unsigned { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };

struct TFontSpec {
  std::u16string Family = u"Segoe UI";
  double Size = 12;  // pixels
  unsigned Style = 0;
};

struct TTextExtent {
  double Width = 0;
  double Height = 0;
};

class ITextEngine {
public:
  virtual ~ITextEngine() = default;
  // The logical extent of `text` on one line (line breaks start new lines).
  virtual TTextExtent Measure(const TFontSpec& font, std::u16string_view text) = 0;
  // Draws `text` with its logical top-left corner at (x, y) in the cairo context's current source.
  virtual void Draw(cairo_t* cr, const TFontSpec& font, std::u16string_view text, double x, double y) = 0;
};

class TPangoTextEngine : public ITextEngine {
public:
  TTextExtent Measure(const TFontSpec& font, std::u16string_view text) override;
  void Draw(cairo_t* cr, const TFontSpec& font, std::u16string_view text, double x, double y) override;
};

class TFixedTextEngine : public ITextEngine {
public:
  explicit TFixedTextEngine(double advance = 8, double lineHeight = 16) : FAdvance(advance), FLineHeight(lineHeight) {}
  TTextExtent Measure(const TFontSpec& font, std::u16string_view text) override;
  // Each non-blank unit is drawn as a box one pixel inside its cell.
  void Draw(cairo_t* cr, const TFontSpec& font, std::u16string_view text, double x, double y) override;

private:
  double FAdvance, FLineHeight;
};

// The engine every canvas uses (the Pango engine unless another one is installed).
ITextEngine& TextEngine();
// Installs `engine` (not owned); nullptr restores the Pango engine.
void SetTextEngine(ITextEngine* engine);

class TScopedTextEngine {
public:
  explicit TScopedTextEngine(ITextEngine& engine) { SetTextEngine(&engine); }
  ~TScopedTextEngine() { SetTextEngine(nullptr); }
  TScopedTextEngine(const TScopedTextEngine&) = delete;
  TScopedTextEngine& operator=(const TScopedTextEngine&) = delete;
};

}  // namespace ui
