#include "platform/ui/TextEngine.hpp"

#include <pango/pangocairo.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

#include "platform/rtl/SysUtils.hpp"

namespace ui {

namespace {

std::atomic<ITextEngine*> GEngine{nullptr};

TPangoTextEngine& PangoEngine() {
  static TPangoTextEngine engine;
  return engine;
}

struct TLayoutDeleter {
  void operator()(PangoLayout* l) const { g_object_unref(l); }
};

// Sets the font of `layout` (family, pixel size, weight, slant, underline and strike-out).
void SetLayoutFont(PangoLayout* layout, const TFontSpec& font) {
  PangoFontDescription* desc = pango_font_description_new();
  pango_font_description_set_family(desc, rtl::ToUtf8(font.Family).c_str());
  pango_font_description_set_absolute_size(desc, font.Size > 0 ? font.Size * PANGO_SCALE : PANGO_SCALE);
  pango_font_description_set_weight(desc, (font.Style & fsBold) ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_style(desc, (font.Style & fsItalic) ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  pango_layout_set_font_description(layout, desc);
  pango_font_description_free(desc);
  PangoAttrList* attrs = nullptr;
  if (font.Style & (fsUnderline | fsStrikeOut)) {
    attrs = pango_attr_list_new();
    if (font.Style & fsUnderline) pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
    if (font.Style & fsStrikeOut) pango_attr_list_insert(attrs, pango_attr_strikethrough_new(TRUE));
  }
  pango_layout_set_attributes(layout, attrs);
  if (attrs) pango_attr_list_unref(attrs);
}

void SetLayoutText(PangoLayout* layout, std::u16string_view text) {
  const std::string utf8 = rtl::ToUtf8(text);
  pango_layout_set_text(layout, utf8.data(), int(utf8.size()));
}

// A new layout on `cr`, at 96 DPI.
std::unique_ptr<PangoLayout, TLayoutDeleter> NewLayout(cairo_t* cr) {
  std::unique_ptr<PangoLayout, TLayoutDeleter> layout(pango_cairo_create_layout(cr));
  pango_cairo_context_set_resolution(pango_layout_get_context(layout.get()), 96);
  return layout;
}

// A layout for `font` and `text` on `cr`, at 96 DPI.
std::unique_ptr<PangoLayout, TLayoutDeleter> MakeLayout(cairo_t* cr, const TFontSpec& font, std::u16string_view text) {
  auto layout = NewLayout(cr);
  SetLayoutFont(layout.get(), font);
  SetLayoutText(layout.get(), text);
  return layout;
}

// Measuring needs a context but no real target: one tiny surface per thread, and one layout on it
// that every measurement of the thread reuses (its font is set again only when the font changes).
struct TMeasureScratch {
  cairo_surface_t* Surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  cairo_t* Cr = cairo_create(Surface);
  std::unique_ptr<PangoLayout, TLayoutDeleter> Layout = NewLayout(Cr);
  TFontSpec Font;
  bool FontSet = false;
  ~TMeasureScratch() {
    Layout.reset();
    cairo_destroy(Cr);
    cairo_surface_destroy(Surface);
  }
};

PangoLayout* MeasureLayout(const TFontSpec& font, std::u16string_view text) {
  thread_local TMeasureScratch scratch;
  if (!scratch.FontSet || scratch.Font.Family != font.Family || scratch.Font.Size != font.Size ||
      scratch.Font.Style != font.Style) {
    SetLayoutFont(scratch.Layout.get(), font);
    scratch.Font = font;
    scratch.FontSet = true;
  }
  SetLayoutText(scratch.Layout.get(), text);
  return scratch.Layout.get();
}

}  // namespace

namespace {
TTextExtent MeasureOnce(const TFontSpec& font, std::u16string_view text) {
  PangoRectangle logical;
  pango_layout_get_extents(MeasureLayout(font, text), nullptr, &logical);
  return {double(logical.width) / PANGO_SCALE, double(logical.height) / PANGO_SCALE};
}

// Pango keeps widths in 32-bit units of 1/1024 pixel: a line of a few hundred thousand characters
// is wider than that holds and comes back as 0 wide. Such a text is measured a piece at a time
// (lines apart, each line in pieces that fit, never parting a surrogate pair).
constexpr size_t LongText = 8192;
}  // namespace

TTextExtent TPangoTextEngine::Measure(const TFontSpec& font, std::u16string_view text) {
  if (text.size() <= LongText) return MeasureOnce(font, text);
  TTextExtent whole{0, 0};
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find_first_of(u"\r\n", start);
    if (end == std::u16string_view::npos) end = text.size();
    const std::u16string_view line = text.substr(start, end - start);
    TTextExtent extent{0, 0};
    for (size_t at = 0; at < line.size() || at == 0;) {
      size_t n = std::min(LongText, line.size() - at);
      if (at + n < line.size() && line[at + n - 1] >= 0xD800 && line[at + n - 1] <= 0xDBFF) --n;
      const TTextExtent piece = MeasureOnce(font, line.substr(at, n));
      extent.Width += piece.Width;
      extent.Height = std::max(extent.Height, piece.Height);
      at += n;
      if (n == 0) break;
    }
    whole.Width = std::max(whole.Width, extent.Width);
    whole.Height += extent.Height;
    if (end == text.size()) break;
    start = end + (text[end] == u'\r' && end + 1 < text.size() && text[end + 1] == u'\n' ? 2 : 1);
  }
  return whole;
}

void TPangoTextEngine::Draw(cairo_t* cr, const TFontSpec& font, std::u16string_view text, double x, double y) {
  auto layout = MakeLayout(cr, font, text);
  cairo_save(cr);
  cairo_move_to(cr, x, y);
  pango_cairo_show_layout(cr, layout.get());
  cairo_restore(cr);
}

TTextExtent TFixedTextEngine::Measure(const TFontSpec&, std::u16string_view text) {
  size_t lines = 1, longest = 0, current = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c == u'\r' || c == u'\n') {
      if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
      ++lines;
      current = 0;
      continue;
    }
    longest = std::max(longest, ++current);
  }
  return {double(longest) * FAdvance, double(lines) * FLineHeight};
}

void TFixedTextEngine::Draw(cairo_t* cr, const TFontSpec&, std::u16string_view text, double x, double y) {
  size_t col = 0, line = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c == u'\r' || c == u'\n') {
      if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
      ++line;
      col = 0;
      continue;
    }
    if (c > u' ' && FAdvance > 2 && FLineHeight > 2)
      cairo_rectangle(cr, x + double(col) * FAdvance + 1, y + double(line) * FLineHeight + 1, FAdvance - 2,
                      FLineHeight - 2);
    ++col;
  }
  cairo_fill(cr);
}

ITextEngine& TextEngine() {
  ITextEngine* e = GEngine.load();
  return e ? *e : PangoEngine();
}

void SetTextEngine(ITextEngine* engine) { GEngine.store(engine); }

}  // namespace ui

// Fontconfig, Pango and the window system keep caches for the life of the process and never free
// them; the leak checker of the sanitizer build is told to ignore exactly those libraries.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:libpango-1.0.so\n"
         "leak:libpangoft2-1.0.so\n"
         "leak:libpangocairo-1.0.so\n"
         "leak:libharfbuzz.so\n"
         "leak:libglib-2.0.so\n"
         "leak:libgobject-2.0.so\n"
         "leak:libSDL2-2.0.so\n"
         "leak:libX11.so\n"
         "leak:libX11-xcb.so\n"
         "leak:libxcb.so\n"
         "leak:libXcursor.so\n"
         "leak:libXext.so\n"
         "leak:libXi.so\n"
         "leak:libXrandr.so\n"
         "leak:libXss.so\n"
         "leak:libXfixes.so\n"
         "leak:libXrender.so\n"
         "leak:libdbus-1.so\n";
}
