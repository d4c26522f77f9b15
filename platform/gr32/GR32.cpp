/*
 * Fills, blends, copies and stretches 32-bit straight-alpha pixels held in one row-by-row array.
 * The drawing methods clip to the bitmap and then write raw pixels; the blending ones pass through
 * BlendPixel under CombineMode. Stippled lines share a running counter, so one line continues the
 * pattern where the last one stopped. Text is first rendered as a coverage mask and then mixed in,
 * while drawing onto another bitmap is handed to a resampler. No method here takes the lock
 * itself, so threads sharing a bitmap must call Lock and Unlock around their work.
 */
#include "platform/gr32/GR32.hpp"

#include <algorithm>
#include <cmath>

#include "platform/gr32/GR32_Resamplers.hpp"

namespace gr32 {

// A VCL colour keeps red in its lowest byte, so the channels swap ends: $000080FF becomes
// $FFFF8000.
TColor32 Color32(vcl::TColor color) {
  const vcl::TColor rgb = vcl::ColorToRGB(color);
  return Color32(uint8_t(rgb), uint8_t(rgb >> 8), uint8_t(rgb >> 16));
}

vcl::TColor WinColor(TColor32 c) { return vcl::TColor(RedComponent(c) | GreenComponent(c) << 8 | BlueComponent(c) << 16); }

TColor32 CombineReg(TColor32 A, TColor32 B, double W) {
  // The clamp keeps each mixed channel within 0..255, so none spills into its neighbour. With A =
  // 200, B = 100 and W = 0.25 a channel becomes 125.
  W = std::clamp(W, 0.0, 1.0);
  TColor32 r = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const double a = (A >> shift) & 0xFF, b = (B >> shift) & 0xFF;
    r |= TColor32(std::lround(b + (a - b) * W)) << shift;
  }
  return r;
}

TColor32 BlendPixel(TColor32 F, TColor32 B, uint32_t M, TCombineMode mode) {
  // The weight scales the source alpha with rounding: alpha 128 at M = 128 gives 16511 / 255 = 64.
  const uint32_t fa = M >= 255 ? AlphaComponent(F) : (AlphaComponent(F) * M + 127) / 255;
  if (fa == 0) return B;
  if (mode == TCombineMode::cmBlend) {
    // The result is opaque, as Graphics32's blend gives it: the destination is taken as opaque.
    if (fa == 255) return F | 0xFF000000;
    auto mix = [fa](uint32_t f, uint32_t b) { return (f * fa + b * (255 - fa) + 127) / 255; };
    return 0xFF000000 | mix(RedComponent(F), RedComponent(B)) << 16 | mix(GreenComponent(F), GreenComponent(B)) << 8 |
           mix(BlueComponent(F), BlueComponent(B));
  }
  // Porter-Duff "over" in straight alpha.
  const uint32_t ba = AlphaComponent(B);
  // Two layers of alpha 128 give 128 + 64 = 192.
  const uint32_t ra = fa + (ba * (255 - fa) + 127) / 255;
  if (ra == 0) return 0;
  // Each colour is weighted by its share of the resulting alpha, and the extra factor 255
  // postpones the division to one rounded step. For those two layers, 255 over 0 gives 170.
  auto mix = [&](uint32_t f, uint32_t b) {
    return (f * fa * 255 + b * ba * (255 - fa) + ra * 255 / 2) / (ra * 255);
  };
  return ra << 24 | std::min<uint32_t>(255, mix(RedComponent(F), RedComponent(B))) << 16 |
         std::min<uint32_t>(255, mix(GreenComponent(F), GreenComponent(B))) << 8 |
         std::min<uint32_t>(255, mix(BlueComponent(F), BlueComponent(B)));
}

// ---------------------------------------------------------------------------------------------

TBitmap32::TBitmap32() : FLock(std::make_unique<std::recursive_mutex>()) {}
// Defined here because the header only forward-declares TCustomResampler, and unique_ptr needs the
// complete type to delete it.
TBitmap32::~TBitmap32() = default;

// The mutex is recursive: a thread may lock again while holding it, but needs one Unlock per Lock.
void TBitmap32::Lock() { FLock->lock(); }
void TBitmap32::Unlock() { FLock->unlock(); }

void TBitmap32::SetSize(int width, int height) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  // The product is taken in 64 bits so that it can't overflow before the check. Exactly 2^28
  // pixels, such as 16384 x 16384, still pass.
  if (int64_t(width) * height > int64_t(1) << 28) throw rtl::EOutOfMemory(u"Bitmap too large");
  // An unchanged size keeps the pixels; callers needing a blank bitmap must call Clear.
  if (width == FWidth && height == FHeight) return;
  FWidth = width;
  FHeight = height;
  FBits.assign(size_t(width) * size_t(height), 0);
}

TColor32 TBitmap32::PixelS(int x, int y) const {
  return x >= 0 && y >= 0 && x < FWidth && y < FHeight ? Pixel(x, y) : 0;
}
void TBitmap32::SetPixelS(int x, int y, TColor32 c) {
  if (x >= 0 && y >= 0 && x < FWidth && y < FHeight) SetPixel(x, y, c);
}
void TBitmap32::SetPixelTS(int x, int y, TColor32 c) {
  if (x >= 0 && y >= 0 && x < FWidth && y < FHeight) SetPixel(x, y, BlendPixel(c, Pixel(x, y), 255, CombineMode));
}

void TBitmap32::Clear(TColor32 c) { std::fill(FBits.begin(), FBits.end(), c); }

// The stipple, its counter and the resampler of this bitmap stay as they were.
void TBitmap32::Assign(const TBitmap32& other) {
  if (&other == this) return;
  FWidth = other.FWidth;
  FHeight = other.FHeight;
  FBits = other.FBits;
  DrawMode = other.DrawMode;
  CombineMode = other.CombineMode;
  MasterAlpha = other.MasterAlpha;
  Font = other.Font;
}

void TBitmap32::Assign(const vcl::TBitmap& other) {
  SetSize(other.Width(), other.Height());
  // Other formats get alpha 255, whatever their top byte holds.
  const bool alpha = other.PixelFormat == vcl::TPixelFormat::pf32bit;
  for (int y = 0; y < FHeight; ++y) {
    const TColor32* src = other.ScanLine(y);
    TColor32* dst = ScanLine(y);
    if (alpha)
      std::copy(src, src + FWidth, dst);
    else
      for (int x = 0; x < FWidth; ++x) dst[x] = src[x] | 0xFF000000u;
  }
}

void TBitmap32::AssignTo(vcl::TBitmap& dest) const {
  dest.PixelFormat = vcl::TPixelFormat::pf32bit;
  // Hands over a copy, so this bitmap keeps its own pixels.
  dest.TakePixels(FWidth, FHeight, std::vector<uint32_t>(FBits));
}

void TBitmap32::FillRect(int x1, int y1, int x2, int y2, TColor32 c) { FillRectS(x1, y1, x2, y2, c); }

// The end of each row's span is never less than its start, so a rectangle with x1 = 8 and x2 = 3
// fills nothing.
void TBitmap32::FillRectS(int x1, int y1, int x2, int y2, TColor32 c) {
  for (int y = std::max(y1, 0); y < std::min(y2, FHeight); ++y)
    std::fill(ScanLine(y) + std::max(x1, 0), ScanLine(y) + std::max(std::min(x2, FWidth), std::max(x1, 0)), c);
}

void TBitmap32::FillRectTS(int x1, int y1, int x2, int y2, TColor32 c) {
  for (int y = std::max(y1, 0); y < std::min(y2, FHeight); ++y)
    for (int x = std::max(x1, 0); x < std::min(x2, FWidth); ++x) SetPixel(x, y, BlendPixel(c, Pixel(x, y), 255, CombineMode));
}

void TBitmap32::HorzLineS(int x1, int y, int x2, TColor32 c) {
  if (x2 < x1) std::swap(x1, x2);
  // The + 1 turns the inclusive line ends into the exclusive edges of a rectangle.
  FillRectS(x1, y, x2 + 1, y + 1, c);
}
void TBitmap32::VertLineS(int x, int y1, int y2, TColor32 c) {
  if (y2 < y1) std::swap(y1, y2);
  FillRectS(x, y1, x + 1, y2 + 1, c);
}
void TBitmap32::HorzLineTS(int x1, int y, int x2, TColor32 c) {
  if (x2 < x1) std::swap(x1, x2);
  FillRectTS(x1, y, x2 + 1, y + 1, c);
}
void TBitmap32::VertLineTS(int x, int y1, int y2, TColor32 c) {
  if (y2 < y1) std::swap(y1, y2);
  FillRectTS(x, y1, x + 1, y2 + 1, c);
}

void TBitmap32::SetStipple(const std::vector<TColor32>& colors) {
  FStipple = colors;
  StippleCounter = 0;
}

TColor32 TBitmap32::GetStippleColor() {
  const int n = int(FStipple.size());
  if (n == 0) return 0;
  if (n == 1) return FStipple[0];
  // With three colours and a counter of 2.25, the result is three quarters of the last colour and
  // one quarter of the first.
  float c = std::fmod(StippleCounter, float(n));
  // fmod keeps the sign of the counter, which a negative StippleStep can take below zero.
  if (c < 0) c += float(n);
  // Adding n to a tiny negative remainder can round to n itself; the min keeps the index in the
  // list.
  const int i = std::min(int(c), n - 1);
  const float frac = c - float(i);
  const TColor32 a = FStipple[size_t(i)], b = FStipple[size_t((i + 1) % n)];
  StippleCounter = c + StippleStep;
  return CombineReg(b, a, frac);
}

// The ends are not swapped, since the pattern runs from y1 towards y2. Clipped pixels advance the
// counter too, which keeps the visible part in phase.
void TBitmap32::VertLineTSP(int x, int y1, int y2) {
  const int step = y2 >= y1 ? 1 : -1;
  for (int y = y1;; y += step) {
    const TColor32 c = GetStippleColor();
    SetPixelTS(x, y, c);
    if (y == y2) break;
  }
}

void TBitmap32::HorzLineTSP(int x1, int y, int x2) {
  const int step = x2 >= x1 ? 1 : -1;
  for (int x = x1;; x += step) {
    const TColor32 c = GetStippleColor();
    SetPixelTS(x, y, c);
    if (x == x2) break;
  }
}

TSize TBitmap32::TextExtent(const String& text) const {
  const ui::TTextExtent e = ui::TextEngine().Measure(Font.Spec(), text);
  return {int(std::ceil(e.Width)), int(std::ceil(e.Height))};
}

void TBitmap32::Textout(int x, int y, const String& text) {
  if (text.empty() || Empty()) return;
  // The coverage of the text, drawn opaque into an alpha-only surface.
  cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, FWidth, FHeight);
  cairo_t* cr = cairo_create(mask);
  cairo_set_source_rgba(cr, 0, 0, 0, 1);
  ui::TextEngine().Draw(cr, Font.Spec(), text, x, y);
  cairo_destroy(cr);
  cairo_surface_flush(mask);
  const unsigned char* data = cairo_image_surface_get_data(mask);
  // Cairo may pad its rows, so they are stepped by stride and not by width.
  const int stride = cairo_image_surface_get_stride(mask);
  const TColor32 color = Color32(Font.Color);
  for (int py = 0; py < FHeight; ++py)
    for (int px = 0; px < FWidth; ++px) {
      const unsigned cover = data[size_t(py) * size_t(stride) + size_t(px)];
      if (cover == 0) continue;
      const TColor32 old = Pixel(px, py);
      // Coverage 51 is a weight of 0.2: black text turns a white channel into 204.
      SetPixel(px, py, (old & 0xFF000000) | (CombineReg(color, old, cover / 255.0) & 0xFFFFFF));
    }
  cairo_surface_destroy(mask);
}

void TBitmap32::SetResampler(std::unique_ptr<TCustomResampler> r) { FResampler = std::move(r); }

void TBitmap32::DrawTo(TBitmap32& dst, int x, int y) const {
  DrawTo(dst, vcl::TRect{x, y, x + FWidth, y + FHeight}, BoundsRect());
}

void TBitmap32::DrawTo(TBitmap32& dst, const vcl::TRect& dstRect) const { DrawTo(dst, dstRect, BoundsRect()); }

void TBitmap32::DrawTo(TBitmap32& dst, const vcl::TRect& dstRect, const vcl::TRect& srcRect) const {
  if (Empty() || dstRect.Width() <= 0 || dstRect.Height() <= 0 || srcRect.Width() <= 0 || srcRect.Height() <= 0) return;
  // Equal sizes need no interpolation, so a set resampler is bypassed.
  if (dstRect.Width() == srcRect.Width() && dstRect.Height() == srcRect.Height()) {
    TNearestResampler().Resample(dst, dstRect, *this, srcRect);
    return;
  }
  if (FResampler)
    FResampler->Resample(dst, dstRect, *this, srcRect);
  else
    TNearestResampler().Resample(dst, dstRect, *this, srcRect);
}

void IntensityToAlpha(TBitmap32& dst, const TBitmap32& src) {
  const int w = std::min(dst.Width(), src.Width()), h = std::min(dst.Height(), src.Height());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const TColor32 s = src.Pixel(x, y);
      // The weights add up to 256, so white gives exactly 255 and pure green 173.
      const uint32_t i = (61u * RedComponent(s) + 174u * GreenComponent(s) + 21u * BlueComponent(s)) >> 8;
      dst.SetPixel(x, y, SetAlpha(dst.Pixel(x, y), uint8_t(i)));
    }
}

}  // namespace gr32
