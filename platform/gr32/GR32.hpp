// Graphics32-shaped 32-bit bitmaps over the ui substrate: straight-alpha $AARRGGBB pixels, opaque or
// blended drawing with a master alpha, GDI-like text output, lines with colour stipple patterns,
// rectangles, and drawing one bitmap onto another (stretched through a resampler).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/vcl/Vcl.Graphics.hpp"

namespace gr32 {

using rtl::String;

// $AARRGGBB.
using TColor32 = uint32_t;
constexpr TColor32 clBlack32 = 0xFF000000;
constexpr TColor32 clWhite32 = 0xFFFFFFFF;
constexpr TColor32 clTransparent32 = 0x00000000;

constexpr TColor32 Color32(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
  return TColor32(a) << 24 | TColor32(r) << 16 | TColor32(g) << 8 | b;
}
// A VCL colour ($00BBGGRR or a system colour) as an opaque TColor32, and back.
TColor32 Color32(vcl::TColor color);
vcl::TColor WinColor(TColor32 color);
constexpr uint8_t AlphaComponent(TColor32 c) { return uint8_t(c >> 24); }
constexpr uint8_t RedComponent(TColor32 c) { return uint8_t(c >> 16); }
constexpr uint8_t GreenComponent(TColor32 c) { return uint8_t(c >> 8); }
constexpr uint8_t BlueComponent(TColor32 c) { return uint8_t(c); }
constexpr TColor32 SetAlpha(TColor32 c, uint8_t a) { return (c & 0xFFFFFF) | TColor32(a) << 24; }
// Straight-alpha linear mix: W = 1 gives A, W = 0 gives B (every channel, alpha too).
TColor32 CombineReg(TColor32 A, TColor32 B, double W);

struct TFloatRect {
  float Left = 0, Top = 0, Right = 0, Bottom = 0;
  float Width() const { return Right - Left; }
  float Height() const { return Bottom - Top; }
  bool operator==(const TFloatRect&) const = default;
};
struct TSize {
  int cx = 0, cy = 0;
};

// dmOpaque copies pixels; dmBlend blends them by their alpha times MasterAlpha.
enum class TDrawMode { dmOpaque, dmBlend };
// cmBlend takes the destination as opaque (the result is opaque where anything was blended);
// cmMerge composites two translucent pictures (the result's alpha grows).
enum class TCombineMode { cmBlend, cmMerge };

class TBitmap32;
class TCustomResampler;

// Blends F over B with weight M (0..255) as the combine mode says.
TColor32 BlendPixel(TColor32 F, TColor32 B, uint32_t M, TCombineMode mode);

class TBitmap32 {
public:
  TBitmap32();
  ~TBitmap32();
  TBitmap32(const TBitmap32&) = delete;
  TBitmap32& operator=(const TBitmap32&) = delete;

  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  bool Empty() const { return FWidth == 0 || FHeight == 0; }
  // A new size clears every pixel to 0 (Graphics32 keeps no content across a resize either).
  void SetSize(int width, int height);
  vcl::TRect BoundsRect() const { return {0, 0, FWidth, FHeight}; }

  TColor32* Bits() { return FBits.data(); }
  const TColor32* Bits() const { return FBits.data(); }
  TColor32* ScanLine(int y) { return FBits.data() + size_t(y) * size_t(FWidth); }
  const TColor32* ScanLine(int y) const { return FBits.data() + size_t(y) * size_t(FWidth); }
  TColor32 Pixel(int x, int y) const { return FBits[size_t(y) * size_t(FWidth) + size_t(x)]; }
  void SetPixel(int x, int y, TColor32 c) { FBits[size_t(y) * size_t(FWidth) + size_t(x)] = c; }
  // Clipped forms (outside the bitmap: 0 and nothing).
  TColor32 PixelS(int x, int y) const;
  void SetPixelS(int x, int y, TColor32 c);
  // Blends c onto the pixel (clipped).
  void SetPixelTS(int x, int y, TColor32 c);

  TDrawMode DrawMode = TDrawMode::dmOpaque;
  TCombineMode CombineMode = TCombineMode::cmBlend;
  uint32_t MasterAlpha = 255;
  vcl::TFont Font;

  // Every pixel := c (black when none is given).
  void Clear() { Clear(clBlack32); }
  void Clear(TColor32 c);
  // Copies size, pixels, draw mode, master alpha and font.
  void Assign(const TBitmap32& other);
  void Assign(const vcl::TBitmap& other);
  void AssignTo(vcl::TBitmap& dest) const;

  // Rectangles exclude their right and bottom edges; the S forms clip, the T forms blend.
  void FillRect(int x1, int y1, int x2, int y2, TColor32 c);
  void FillRectS(int x1, int y1, int x2, int y2, TColor32 c);
  void FillRectTS(int x1, int y1, int x2, int y2, TColor32 c);
  // Lines include both ends.
  void HorzLineS(int x1, int y, int x2, TColor32 c);
  void VertLineS(int x, int y1, int y2, TColor32 c);
  void HorzLineTS(int x1, int y, int x2, TColor32 c);
  void VertLineTS(int x, int y1, int y2, TColor32 c);

  // Stipple: a list of colours walked by StippleStep per pixel, mixed linearly between
  // neighbours; the counter wraps at the end of the list.
  void SetStipple(const std::vector<TColor32>& colors);
  float StippleStep = 1;
  float StippleCounter = 0;
  void ResetStippleCounter() { StippleCounter = 0; }
  TColor32 GetStippleColor();
  // Blended lines in the stipple colours (clipped), both ends included.
  void VertLineTSP(int x, int y1, int y2);
  void HorzLineTSP(int x1, int y, int x2);

  // Text in Font, measured by the ui text engine.
  TSize TextExtent(const String& text) const;
  int TextWidth(const String& text) const { return TextExtent(text).cx; }
  int TextHeight(const String& text) const { return TextExtent(text).cy; }
  // GDI-like: the text's anti-aliased coverage mixes Font.Color into the colour channels; the
  // alpha channel is left as it is (a mask and IntensityToAlpha make transparent text).
  void Textout(int x, int y, const String& text);

  // Draws this bitmap onto dst with its top-left corner at (x, y), or stretched onto dstRect
  // (through Resampler when one is set, else nearest pixel), by DrawMode and MasterAlpha.
  void DrawTo(TBitmap32& dst, int x, int y) const;
  void DrawTo(TBitmap32& dst, const vcl::TRect& dstRect) const;
  void DrawTo(TBitmap32& dst, const vcl::TRect& dstRect, const vcl::TRect& srcRect) const;

  // The resampler used when this bitmap is drawn stretched (owned; null: nearest pixel).
  TCustomResampler* Resampler() const { return FResampler.get(); }
  void SetResampler(std::unique_ptr<TCustomResampler> r);

  // Lock/Unlock guard access from several threads.
  void Lock();
  void Unlock();

private:
  int FWidth = 0, FHeight = 0;
  std::vector<TColor32> FBits;
  std::vector<TColor32> FStipple;
  std::unique_ptr<TCustomResampler> FResampler;
  std::unique_ptr<std::recursive_mutex> FLock;
};

// Every pixel of dst gets as alpha the intensity of the pixel of src at the same place:
// (61 R + 174 G + 21 B) >> 8. The colours of dst stay. The bitmaps must have the same size.
void IntensityToAlpha(TBitmap32& dst, const TBitmap32& src);

}  // namespace gr32
