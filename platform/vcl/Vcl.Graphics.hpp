// VCL-shaped graphics over the ui substrate: colours, fonts, 32-bit bitmaps with a lockable canvas,
// and PNG images read from the program's resources.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/rtl/SysUtils.hpp"
#include "platform/ui/TextEngine.hpp"

namespace vcl {

using rtl::String;

struct TPoint {
  int X = 0, Y = 0;
  bool operator==(const TPoint&) const = default;
};
struct TRect {
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
  int Width() const { return Right - Left; }
  int Height() const { return Bottom - Top; }
  bool Contains(TPoint p) const { return p.X >= Left && p.X < Right && p.Y >= Top && p.Y < Bottom; }
};


// A Windows colour: $00BBGGRR, or a system colour with the top byte $FF.
using TColor = int32_t;
constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clLime = 0x00FF00;
constexpr TColor clYellow = 0x00FFFF;
// The colour that marks the control holding the focus (the selection blue).
constexpr TColor clFocusMark = 0xFF9933;
constexpr TColor clWindow = int32_t(0xFF000005);
constexpr TColor clWindowText = int32_t(0xFF000008);
constexpr TColor clBtnFace = int32_t(0xFF00000F);
// The RGB value of a colour (system colours take the light scheme of this platform).
TColor ColorToRGB(TColor color);

enum TFontStyle : unsigned { fsBold = ui::fsBold, fsItalic = ui::fsItalic, fsUnderline = ui::fsUnderline, fsStrikeOut = ui::fsStrikeOut };

// A font: family name, size in points (96 DPI: pixels = points * 96 / 72), style bits, colour.
class TFont {
public:
  String Name = u"Tahoma";
  int Size = 8;
  unsigned Style = 0;
  TColor Color = clWindowText;
  // The text engine's description of this font.
  ui::TFontSpec Spec() const;
  void Assign(const TFont& other) { *this = other; }
};

class TBitmap;

// The canvas of a VCL bitmap. Lock/Unlock guard drawing from several threads.
class TCanvas {
public:
  explicit TCanvas(TBitmap& owner) : FOwner(owner) {}
  void Lock() { FMutex.lock(); }
  void Unlock() { FMutex.unlock(); }
  TFont Font;
  TColor BrushColor = clWhite;
  void FillRect(int left, int top, int right, int bottom);
  void TextOut(int x, int y, const String& text);
  int TextWidth(const String& text) const;
  int TextHeight(const String& text) const;

private:
  TBitmap& FOwner;
  std::recursive_mutex FMutex;
};

enum class TPixelFormat { pfDevice, pf24bit, pf32bit };

// A bitmap of straight-alpha $AARRGGBB pixels, top row first. With pf24bit the alpha byte is kept
// at $FF by every drawing operation.
class TBitmap {
public:
  TBitmap();
  ~TBitmap();
  TBitmap(const TBitmap&) = delete;
  TBitmap& operator=(const TBitmap&) = delete;

  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  void SetSize(int width, int height);
  void SetWidth(int width) { SetSize(width, FHeight); }
  void SetHeight(int height) { SetSize(FWidth, height); }
  bool Empty() const { return FWidth == 0 || FHeight == 0; }
  TPixelFormat PixelFormat = TPixelFormat::pf32bit;
  TCanvas& Canvas() { return *FCanvas; }

  uint32_t* ScanLine(int y) { return FPixels.data() + size_t(y) * size_t(FWidth); }
  const uint32_t* ScanLine(int y) const { return FPixels.data() + size_t(y) * size_t(FWidth); }
  uint32_t Pixel(int x, int y) const { return FPixels[size_t(y) * size_t(FWidth) + size_t(x)]; }
  void SetPixel(int x, int y, uint32_t argb) { FPixels[size_t(y) * size_t(FWidth) + size_t(x)] = argb; }
  void Assign(const TBitmap& other);
  // Takes over a picture of straight $AARRGGBB pixels, top row first (false, and nothing changes,
  // when the count does not match the size).
  bool TakePixels(int width, int height, std::vector<uint32_t>&& pixels);

  // Loads a PNG held in memory (raises EInvalidGraphic for a damaged or oversized picture).
  void LoadFromPngBytes(const rtl::Bytes& data);
  // Writes the picture as PNG.
  bool SaveToPngFile(const std::string& path) const;

  // A premultiplied cairo surface with a copy of the pixels (the caller destroys it), and back.
  cairo_surface_t* ToSurface() const;
  void FromSurface(cairo_surface_t* surface);

private:
  int FWidth = 0, FHeight = 0;
  std::vector<uint32_t> FPixels;
  std::unique_ptr<TCanvas> FCanvas;
};

using rtl::Exception;
RTL_EXCEPTION_CLASS(EInvalidGraphic, Exception)

// A PNG picture read from the program's resources (type "PNG"), as VCL's PNG image class.
class TPngImage {
public:
  // Raises fmx::EResNotFound for a missing resource and EInvalidGraphic for a damaged one.
  void LoadFromResourceName(const String& name);
  void LoadFromBytes(const rtl::Bytes& data) { FBitmap.LoadFromPngBytes(data); }
  int Width() const { return FBitmap.Width(); }
  int Height() const { return FBitmap.Height(); }
  // Copies the picture into `dest` (32 bits with alpha).
  void AssignTo(TBitmap& dest) const { dest.Assign(FBitmap); }

private:
  TBitmap FBitmap;
};

// Conversions between straight $AARRGGBB and cairo's premultiplied pixels.
uint32_t Premultiply(uint32_t argb);
uint32_t Unpremultiply(uint32_t pargb);
// The same for a row of `count` pixels (runs of opaque pixels are copied as they are).
void PremultiplyRow(const uint32_t* src, uint32_t* dst, size_t count);
// Copies straight pixels into a premultiplied cairo image surface of at least width x height.
void CopyToSurface(const uint32_t* pixels, int width, int height, cairo_surface_t* surface);

}  // namespace vcl
