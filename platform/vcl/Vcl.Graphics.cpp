/*
 * Keeps bitmaps as straight-alpha pixels in memory and borrows cairo surfaces for text and PNG.
 * Rectangle fills write the pixels directly, while text goes out through a premultiplied copy that
 * is then read back whole. Colours carry red in the lowest byte and pixels carry blue there, so
 * drawing swaps the two. A canvas draws into the bitmap that owns it without taking its own lock:
 * threads that share a bitmap must hold Lock around the calls.
 */
#include "platform/vcl/Vcl.Graphics.hpp"

#include <cmath>
#include <cstring>

#include "platform/fmx/FMX.Graphics.hpp"
#include "platform/fmx/FMX.Resources.hpp"

namespace vcl {

// The result still has red in its low byte. clBtnFace, $FF00000F, is a system colour whose low
// byte 15 picks $F0F0F0; an index without a case gives mid grey.
TColor ColorToRGB(TColor color) {
  if (uint32_t(color) >> 24 != 0xFF) return color & 0xFFFFFF;
  switch (color & 0xFF) {
    case 5: return 0xFFFFFF;   // window
    case 8: return 0x000000;   // window text
    case 15: return 0xF0F0F0;  // button face
    default: return 0x808080;
  }
}

ui::TFontSpec TFont::Spec() const {
  ui::TFontSpec s;
  s.Family = Name;
  s.Size = double(Size) * 96.0 / 72.0;
  s.Style = Style;
  return s;
}

namespace {
inline uint32_t PremultiplyTranslucent(uint32_t c) {
  const uint32_t a = c >> 24;
  // Adding 127 rounds to the nearest: 200 at alpha 128 is (25600 + 127) / 255 = 100.
  auto m = [a](uint32_t v) { return (v * a + 127) / 255; };
  return a << 24 | m((c >> 16) & 0xFF) << 16 | m((c >> 8) & 0xFF) << 8 | m(c & 0xFF);
}
}  // namespace

uint32_t Premultiply(uint32_t c) { return c >> 24 == 255 ? c : PremultiplyTranslucent(c); }

void PremultiplyRow(const uint32_t* src, uint32_t* dst, size_t count) {
  size_t x = 0;
  while (x < count) {
    size_t run = x;
    while (run < count && src[run] >> 24 == 255) ++run;
    // Opaque pixels go over in one memcpy, so the rows must not overlap. An empty run means the
    // pixel at x is translucent.
    if (run > x) {
      std::memcpy(dst + x, src + x, (run - x) * sizeof(uint32_t));
      x = run;
      continue;
    }
    dst[x] = PremultiplyTranslucent(src[x]);
    ++x;
  }
}

void CopyToSurface(const uint32_t* pixels, int width, int height, cairo_surface_t* surface) {
  // Cairo asks for a flush before its pixels are touched directly and for mark_dirty afterwards,
  // or it may work from stale contents.
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < height; ++y)
    PremultiplyRow(pixels + size_t(y) * size_t(width), reinterpret_cast<uint32_t*>(data + size_t(y) * stride),
                   size_t(width));
  cairo_surface_mark_dirty(surface);
}

uint32_t Unpremultiply(uint32_t c) {
  const uint32_t a = c >> 24;
  if (a == 255) return c;
  // Fully transparent pixels have no colour left to recover, and their alpha cannot be divided by.
  if (a == 0) return 0;
  // The cap holds a channel that exceeds its alpha. The round trip can lose a step: 200 at alpha
  // 128 is stored as 100 and returns as (25500 + 64) / 128 = 199.
  auto d = [a](uint32_t v) { return std::min<uint32_t>(255, (v * 255 + a / 2) / a); };
  return a << 24 | d((c >> 16) & 0xFF) << 16 | d((c >> 8) & 0xFF) << 8 | d(c & 0xFF);
}

// ---------------------------------------------------------------------------------------------

TBitmap::TBitmap() : FCanvas(std::make_unique<TCanvas>(*this)) {}
TBitmap::~TBitmap() = default;

bool TBitmap::TakePixels(int width, int height, std::vector<uint32_t>&& pixels) {
  if (width < 0 || height < 0 || pixels.size() != size_t(width) * size_t(height)) return false;
  FPixels = std::move(pixels);
  FWidth = width;
  FHeight = height;
  if (PixelFormat != TPixelFormat::pf32bit)
    for (uint32_t& p : FPixels) p |= 0xFF000000u;
  return true;
}

void TBitmap::SetSize(int width, int height) {
  if (width < 0) width = 0;
  if (height < 0) height = 0;
  if (width == FWidth && height == FHeight) return;
  std::vector<uint32_t> pixels(size_t(width) * size_t(height), PixelFormat == TPixelFormat::pf32bit ? 0 : 0xFF000000u);
  const int keep = std::min(width, FWidth);
  // ScanLine steps by the old FWidth, so the new size is stored only after this copy.
  for (int y = 0; y < std::min(height, FHeight); ++y) std::copy(ScanLine(y), ScanLine(y) + keep, pixels.data() + size_t(y) * width);
  FPixels.swap(pixels);
  FWidth = width;
  FHeight = height;
}

// The canvas stays as it is: font and brush are not copied, and it goes on drawing into this
// bitmap.
void TBitmap::Assign(const TBitmap& other) {
  if (&other == this) return;
  FWidth = other.FWidth;
  FHeight = other.FHeight;
  FPixels = other.FPixels;
  PixelFormat = other.PixelFormat;
}

cairo_surface_t* TBitmap::ToSurface() const {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(FWidth, 1), std::max(FHeight, 1));
  CopyToSurface(FPixels.data(), FWidth, FHeight, s);
  return s;
}

void TBitmap::FromSurface(cairo_surface_t* s) {
  cairo_surface_flush(s);
  const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
  FWidth = FHeight = 0;
  FPixels.clear();
  SetSize(w, h);
  const unsigned char* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  // Without an alpha channel the top byte of a cairo pixel is undefined, so it is set to $FF
  // below.
  const bool alpha = cairo_image_surface_get_format(s) == CAIRO_FORMAT_ARGB32;
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<const uint32_t*>(data + size_t(y) * stride);
    for (int x = 0; x < w; ++x) SetPixel(x, y, alpha ? Unpremultiply(row[x]) : (row[x] | 0xFF000000u));
  }
}

void TBitmap::LoadFromPngBytes(const rtl::Bytes& data) {
  cairo_surface_t* s = fmx::DecodePng(data.data(), data.size());
  if (!s) throw EInvalidGraphic(u"Invalid PNG picture");
  PixelFormat = TPixelFormat::pf32bit;
  FromSurface(s);
  cairo_surface_destroy(s);
}

bool TBitmap::SaveToPngFile(const std::string& path) const {
  cairo_surface_t* s = ToSurface();
  const bool ok = cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(s);
  return ok;
}

// ---------------------------------------------------------------------------------------------

namespace {
void SetSource(cairo_t* cr, TColor c) {
  const TColor rgb = ColorToRGB(c);
  // clFocusMark, $FF9933, becomes red 0.2, green 0.6 and blue 1.0.
  cairo_set_source_rgb(cr, (rgb & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, ((rgb >> 16) & 0xFF) / 255.0);
}
}  // namespace

void TCanvas::FillRect(int left, int top, int right, int bottom) {
  const TColor rgb = ColorToRGB(BrushColor);
  // clYellow, $00FFFF, becomes $FFFFFF00. Pixels are replaced, not blended.
  const uint32_t argb = 0xFF000000u | uint32_t(rgb & 0xFF) << 16 | uint32_t(rgb & 0xFF00) | uint32_t(rgb >> 16 & 0xFF);
  // The right and bottom edges are exclusive. The clipping is needed because SetPixel checks no
  // bounds.
  for (int y = std::max(top, 0); y < std::min(bottom, FOwner.Height()); ++y)
    for (int x = std::max(left, 0); x < std::min(right, FOwner.Width()); ++x) FOwner.SetPixel(x, y, argb);
}

void TCanvas::TextOut(int x, int y, const String& text) {
  // ToSurface makes at least one pixel even for an empty bitmap, so reading it back would give the
  // bitmap a size.
  if (FOwner.Empty()) return;
  cairo_surface_t* s = FOwner.ToSurface();
  cairo_t* cr = cairo_create(s);
  SetSource(cr, Font.Color);
  ui::TextEngine().Draw(cr, Font.Spec(), text, x, y);
  cairo_destroy(cr);
  // This replaces the pixel buffer, so pointers from ScanLine do not outlive a TextOut.
  FOwner.FromSurface(s);
  cairo_surface_destroy(s);
}

int TCanvas::TextWidth(const String& text) const {
  return int(std::ceil(ui::TextEngine().Measure(Font.Spec(), text).Width));
}

int TCanvas::TextHeight(const String& text) const {
  return int(std::ceil(ui::TextEngine().Measure(Font.Spec(), text).Height));
}

// ---------------------------------------------------------------------------------------------

void TPngImage::LoadFromResourceName(const String& name) {
  auto data = fmx::FindResource(name, u"PNG");
  if (!data) throw fmx::EResNotFound(u"Resource " + name + u" not found");
  FBitmap.LoadFromPngBytes(*data);
}

}  // namespace vcl
