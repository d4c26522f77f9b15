// Fonts, brushes, bitmaps and the canvas that draws on them (Cairo, text through ui::TextEngine).
#pragma once

#include <cairo.h>

#include <memory>
#include <utility>

#include "platform/fmx/FMX.Types.hpp"
#include "platform/rtl/Classes.hpp"
#include "platform/ui/TextEngine.hpp"

namespace fmx {

using TFontStyles = unsigned;  // ui::TFontStyleBits
constexpr TFontStyles fsBold = ui::fsBold, fsItalic = ui::fsItalic, fsUnderline = ui::fsUnderline,
                      fsStrikeOut = ui::fsStrikeOut;

class TFont {
public:
  TFont() = default;
  explicit TFont(String family, float size = 12) : Family(std::move(family)), Size(size) {}
  virtual ~TFont() = default;
  String Family = u"Segoe UI";
  float Size = 12;  // pixels at 96 DPI
  TFontStyles Style = 0;
  // Copies family, size and style.
  virtual void Assign(const TFont& source) {
    Family = source.Family;
    Size = source.Size;
    Style = source.Style;
  }
  ui::TFontSpec Spec() const { return {Family, Size, Style}; }
};

enum class TBrushKind { None, Solid, Gradient };

struct TGradientPoint {
  TAlphaColor Color = TAlphaColors::Black;
  float Offset = 0;
};

// A two-stop linear gradient from StartPosition to StopPosition, both relative to the filled
// rectangle ((0,0) top-left, (1,1) bottom-right).
struct TGradient {
  TGradientPoint Stop0{TAlphaColors::Black, 0}, Stop1{TAlphaColors::White, 1};
  TPointF StartPosition{0, 0}, StopPosition{0, 1};
};

struct TBrush {
  TBrushKind Kind = TBrushKind::Solid;
  TAlphaColor Color = TAlphaColors::Black;
  TGradient Gradient;
};

struct TStrokeBrush : TBrush {
  float Thickness = 1;
};

enum TCorner : unsigned { crTopLeft = 1, crTopRight = 2, crBottomLeft = 4, crBottomRight = 8 };
using TCorners = unsigned;
constexpr TCorners AllCorners = crTopLeft | crTopRight | crBottomLeft | crBottomRight;
enum class TCornerType { Round, Bevel, InnerRound, InnerLine };

class TBitmap;

// Drawing on a bitmap (or a window frame). Drawing calls are valid between BeginScene and
// EndScene; text measuring works at any time.
class TCanvas {
public:
  explicit TCanvas(TBitmap* bitmap);
  // A canvas over a cairo context that someone else owns (window painting).
  explicit TCanvas(cairo_t* cr);
  ~TCanvas();
  TCanvas(const TCanvas&) = delete;
  TCanvas& operator=(const TCanvas&) = delete;

  bool BeginScene();
  void EndScene();
  bool InScene() const { return FCr != nullptr && FSceneDepth > 0; }

  TFont Font;
  TBrush Fill;
  TStrokeBrush Stroke;

  void Clear(TAlphaColor color);
  void ClearRect(const TRectF& r, TAlphaColor color = 0);
  void FillRect(const TRectF& r, float xRadius, float yRadius, TCorners corners, float opacity,
                TCornerType cornerType = TCornerType::Round);
  void DrawRect(const TRectF& r, float xRadius, float yRadius, TCorners corners, float opacity,
                TCornerType cornerType = TCornerType::Round);
  void DrawLine(TPointF p1, TPointF p2, float opacity);
  void FillText(const TRectF& r, const String& text, bool wordWrap, float opacity, unsigned flags,
                TTextAlign hAlign, TTextAlign vAlign = TTextAlign::Center);
  float TextWidth(const String& text) const;
  float TextHeight(const String& text) const;
  // Draws `src` of `bitmap` stretched into `dst`.
  void DrawBitmap(const TBitmap& bitmap, const TRectF& src, const TRectF& dst, float opacity,
                  bool highSpeed = false);

  cairo_t* Context() const { return FCr; }

private:
  void SetSource(const TBrush& brush, const TRectF& r);
  void Shape(const TRectF& r, float xr, float yr, TCorners corners);
  TBitmap* FBitmap = nullptr;
  cairo_t* FCr = nullptr;
  bool FOwnsCr = false;
  int FSceneDepth = 0;
};

// A 32-bit premultiplied ARGB bitmap. A bitmap and its canvas may be used on any one thread.
class TBitmap {
public:
  TBitmap();
  TBitmap(int width, int height);
  ~TBitmap();
  TBitmap(const TBitmap&) = delete;
  TBitmap& operator=(const TBitmap&) = delete;

  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  bool IsEmpty() const { return FWidth == 0 || FHeight == 0; }
  // Resizes to new, transparent pixels (the same size keeps the pixels).
  void SetSize(int width, int height);
  void Clear(TAlphaColor color);
  TCanvas& Canvas();
  // Copies size and pixels (an empty or null source empties this bitmap).
  void Assign(const TBitmap* source);

  // PNG. Loading raises EInvalidGraphic for a damaged or oversized picture and leaves the bitmap
  // as it was.
  void LoadFromStream(rtl::TStream& stream);
  void LoadFromFile(const String& fileName);
  void SaveToStream(rtl::TStream& stream) const;
  void SaveToFile(const String& fileName) const;

  // The colour of one pixel, not premultiplied (0 outside the bitmap).
  TAlphaColor Pixel(int x, int y) const;
  cairo_surface_t* Surface() const { return FSurface; }

private:
  friend class TCanvas;
  void Adopt(cairo_surface_t* surface);
  int FWidth = 0, FHeight = 0;
  cairo_surface_t* FSurface = nullptr;
  std::unique_ptr<TCanvas> FCanvas;
};

using rtl::Exception;
RTL_EXCEPTION_CLASS(EInvalidGraphic, Exception)
RTL_EXCEPTION_CLASS(EResNotFound, Exception)
// Largest picture side the decoder accepts, and the largest pixel count.
constexpr uint32_t MaxPictureSide = 16384;
constexpr uint64_t MaxPicturePixels = 16ull * 1024 * 1024;

// Decodes a PNG held in memory into a new surface; null for a damaged or oversized picture.
cairo_surface_t* DecodePng(const uint8_t* data, size_t size);

}  // namespace fmx
