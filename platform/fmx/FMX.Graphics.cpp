/*
 * Draws shapes, text and pictures through cairo and turns PNG data into pixels and back. A bitmap
 * owns one cairo surface and, once asked, one canvas, which opens a context on that surface in
 * BeginScene and drops it in the matching EndScene; a canvas may instead borrow a ready context.
 * Drawing calls do nothing outside a scene. Inside one they save the cairo state, draw, and
 * restore it, so no call leaks its clip, transform or operator into the next. PNG input is checked
 * by DecodePng before its pixels are allocated, and a bitmap takes the new surface only after
 * decoding succeeded.
 */
#include "platform/fmx/FMX.Graphics.hpp"

#include <algorithm>
#include <cstring>

namespace fmx {

namespace {

// Splits 0xAARRGGBB into the 0 to 1 parts cairo expects, not premultiplied: 0x80FF0000 becomes red
// 1, green 0, blue 0, alpha 128/255, about 0.5. Cairo does the premultiplying when it writes
// pixels.
void SetColor(cairo_t* cr, TAlphaColor c) {
  cairo_set_source_rgba(cr, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0,
                        ((c >> 24) & 0xFF) / 255.0);
}

void AddStop(cairo_pattern_t* p, const TGradientPoint& s) {
  const TAlphaColor c = s.Color;
  cairo_pattern_add_color_stop_rgba(p, s.Offset, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0,
                                    (c & 0xFF) / 255.0, ((c >> 24) & 0xFF) / 255.0);
}

// A read position over memory the caller keeps alive. Pos never passes Size, so Size - Pos in
// ReadMemory cannot wrap round.
struct TMemoryReader {
  const uint8_t* Data;
  size_t Size;
  size_t Pos = 0;
};

cairo_status_t ReadMemory(void* closure, unsigned char* out, unsigned int length) {
  auto* r = static_cast<TMemoryReader*>(closure);
  // Cairo needs exactly `length` bytes or a failure, so a short rest is an error and not a partial
  // read.
  if (length > r->Size - r->Pos) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(out, r->Data + r->Pos, length);
  r->Pos += length;
  return CAIRO_STATUS_SUCCESS;
}

// No exception may pass through cairo's C code, so it becomes a status here. SaveToStream turns
// that status into EWriteError, and the stream's own message is lost.
cairo_status_t WriteStream(void* closure, const unsigned char* data, unsigned int length) {
  try {
    static_cast<rtl::TStream*>(closure)->WriteBuffer(data, length);
    return CAIRO_STATUS_SUCCESS;
  } catch (...) {
    return CAIRO_STATUS_WRITE_ERROR;
  }
}

// Each byte is widened before the shift: as a plain int, a first byte of 0x80 or more would be
// shifted into the sign bit.
uint32_t BigEndian32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

}  // namespace

// The caller owns the returned surface, which is ARGB32 whatever the PNG held. The 33 bytes
// required at least are the signature (8) and the header chunk: length (4), type (4), data (13)
// and checksum (4).
cairo_surface_t* DecodePng(const uint8_t* data, size_t size) {
  static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // The header chunk must come first: check the picture's size before anything is allocated.
  if (size < 33 || std::memcmp(data, signature, 8) != 0 || BigEndian32(data + 8) != 13 ||
      std::memcmp(data + 12, "IHDR", 4) != 0)
    return nullptr;
  const uint32_t w = BigEndian32(data + 16), h = BigEndian32(data + 20);
  // Both limits are needed: 16384 x 16384 passes the side check but has 16 times the allowed
  // pixels, while 4096 x 4096 just fits. The product is taken in 64 bits so that it cannot
  // overflow.
  if (w == 0 || h == 0 || w > MaxPictureSide || h > MaxPictureSide || uint64_t(w) * h > MaxPicturePixels)
    return nullptr;
  // Deflate shrinks at most about 1032:1, so compressed data too short for the picture's rows
  // cannot be a whole picture: refuse it before the pixels are allocated.
  static const int channels[7] = {1, 0, 3, 1, 2, 0, 4};
  const uint8_t depth = data[24], colorType = data[25];
  // The table gives the samples per pixel for each colour type; its zeros mark types 1 and 5,
  // which PNG does not define.
  if (colorType > 6 || channels[colorType] == 0 || depth == 0 || depth > 16) return nullptr;
  // Bits are rounded up to whole bytes, plus the filter byte that starts each row. Ten RGB pixels
  // at depth 8 give (240 + 7) / 8 + 1 = 31.
  const uint64_t rowBytes = (uint64_t(w) * channels[colorType] * depth + 7) / 8 + 1;
  uint64_t compressed = 0;
  // A chunk is its data plus 12 bytes of length, type and checksum. The loop condition keeps size
  // - pos - 12 from wrapping, and the length check keeps pos within the data.
  for (size_t pos = 8; pos + 12 <= size;) {
    const uint64_t length = BigEndian32(data + pos);
    if (length > size - pos - 12) return nullptr;  // a chunk longer than what is left
    if (std::memcmp(data + pos + 4, "IDAT", 4) == 0) compressed += length;
    if (std::memcmp(data + pos + 4, "IEND", 4) == 0) break;
    pos += 12 + size_t(length);
  }
  // For 1000 x 1000 RGBA at depth 8 the rows take 4001 * 1000 bytes, so fewer than 3877 compressed
  // bytes are refused.
  if (compressed * 1032 < rowBytes * h) return nullptr;
  TMemoryReader reader{data, size};
  // Cairo returns a surface object even on failure, so the status must be tested, and a failed one
  // is destroyed too.
  cairo_surface_t* s = cairo_image_surface_create_from_png_stream(ReadMemory, &reader);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS || cairo_image_surface_get_width(s) != int(w) ||
      cairo_image_surface_get_height(s) != int(h) || cairo_image_surface_get_format(s) != CAIRO_FORMAT_ARGB32) {
    if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS && cairo_image_surface_get_width(s) == int(w) &&
        cairo_image_surface_get_height(s) == int(h)) {
      // Opaque pictures come as RGB24: convert to our one format.
      cairo_surface_t* argb = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(w), int(h));
      cairo_t* cr = cairo_create(argb);
      cairo_set_source_surface(cr, s, 0, 0);
      cairo_paint(cr);
      cairo_destroy(cr);
      cairo_surface_destroy(s);
      return argb;
    }
    cairo_surface_destroy(s);
    return nullptr;
  }
  return s;
}

// ---------------------------------------------------------------------------------------------
TBitmap::TBitmap() = default;

TBitmap::TBitmap(int width, int height) { SetSize(width, height); }

// A scene still open ends here: the canvas destroys the context it owns before the bitmap gives up
// its surface.
TBitmap::~TBitmap() {
  FCanvas.reset();
  if (FSurface) cairo_surface_destroy(FSurface);
}

// Takes over the caller's reference to `surface`; null leaves the bitmap empty with both sides 0.
void TBitmap::Adopt(cairo_surface_t* surface) {
  // The canvas (and its font and brushes) outlives a change of size; an open scene keeps drawing on
  // the old pixels, which cairo keeps alive until the scene ends.
  if (FSurface) cairo_surface_destroy(FSurface);
  FSurface = surface;
  FWidth = surface ? cairo_image_surface_get_width(surface) : 0;
  FHeight = surface ? cairo_image_surface_get_height(surface) : 0;
}

void TBitmap::SetSize(int width, int height) {
  width = std::max(0, width);
  height = std::max(0, height);
  if (width == FWidth && height == FHeight && (FSurface || width == 0 || height == 0)) return;
  Adopt(width > 0 && height > 0 ? cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height) : nullptr);
  // Adopt(nullptr) has zeroed both sides, so the requested ones are put back: after SetSize(0, 20)
  // Height() is 20 though there is no surface.
  FWidth = width;
  FHeight = height;
}

void TBitmap::Clear(TAlphaColor color) {
  if (!FSurface) return;
  cairo_t* cr = cairo_create(FSurface);
  // SOURCE replaces the pixels, alpha included. With cairo's default operator a transparent colour
  // would change nothing.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  SetColor(cr, color);
  cairo_paint(cr);
  cairo_destroy(cr);
}

// Made on first use and then kept, so font and brushes set on it last from one scene to the next.
TCanvas& TBitmap::Canvas() {
  if (!FCanvas) FCanvas = std::make_unique<TCanvas>(this);
  return *FCanvas;
}

void TBitmap::Assign(const TBitmap* source) {
  if (source == this) return;
  if (!source || !source->FSurface) {
    Adopt(nullptr);
    return;
  }
  SetSize(source->FWidth, source->FHeight);
  cairo_surface_flush(source->FSurface);
  cairo_t* cr = cairo_create(FSurface);
  // SetSize keeps the old pixels when the size is unchanged, so the copy must replace them;
  // blending would let them show through translucent parts of the source.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr, source->FSurface, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
}

// Reads from the current position to the end of the stream, so a PNG must be the last thing in it.
// Adopt comes last: a failure before it leaves the old picture in place.
void TBitmap::LoadFromStream(rtl::TStream& stream) {
  const int64_t left = stream.Size() - stream.Position();
  // A PNG larger than the biggest picture we accept, stored without any compression, is not one.
  if (left <= 0 || uint64_t(left) > MaxPicturePixels * 4 + MaxPictureSide * 16 + (1u << 20))
    throw EInvalidGraphic("Unsupported or damaged picture");
  rtl::Bytes bytes(static_cast<size_t>(left));
  stream.ReadBuffer(bytes.data(), left);
  cairo_surface_t* s = DecodePng(bytes.data(), bytes.size());
  if (!s) throw EInvalidGraphic("Unsupported or damaged picture");
  Adopt(s);
}

void TBitmap::LoadFromFile(const String& fileName) {
  rtl::TMemoryStream m;
  m.LoadFromFile(fileName);
  LoadFromStream(m);
}

void TBitmap::SaveToStream(rtl::TStream& stream) const {
  if (!FSurface) throw EInvalidGraphic("An empty bitmap cannot be saved");
  cairo_surface_flush(FSurface);
  if (cairo_surface_write_to_png_stream(FSurface, WriteStream, &stream) != CAIRO_STATUS_SUCCESS)
    throw rtl::EWriteError("The picture could not be written");
}

// Encodes into memory first, so an empty bitmap or a failed encoding raises before the file is
// touched.
void TBitmap::SaveToFile(const String& fileName) const {
  rtl::TMemoryStream m;
  SaveToStream(m);
  m.SaveToFile(fileName);
}

TAlphaColor TBitmap::Pixel(int x, int y) const {
  if (!FSurface || x < 0 || y < 0 || x >= FWidth || y >= FHeight) return 0;
  cairo_surface_flush(FSurface);
  // Rows are stepped by cairo's stride, which may be larger than four bytes per pixel times the
  // width.
  const uint8_t* row = cairo_image_surface_get_data(FSurface) + size_t(y) * cairo_image_surface_get_stride(FSurface);
  uint32_t p;
  std::memcpy(&p, row + size_t(x) * 4, 4);
  const uint32_t a = p >> 24;
  if (a == 0) return 0;
  // Undoes the premultiplying, rounded to nearest: a stored 64 at alpha 128 gives (64 * 255 + 64)
  // / 128 = 128. The cap covers a stored colour greater than its alpha.
  auto un = [a](uint32_t c) { return std::min<uint32_t>(255, (c * 255 + a / 2) / a); };
  return a << 24 | un((p >> 16) & 0xFF) << 16 | un((p >> 8) & 0xFF) << 8 | un(p & 0xFF);
}

// ---------------------------------------------------------------------------------------------
TCanvas::TCanvas(TBitmap* bitmap) : FBitmap(bitmap) {}

// The depth starts at 1, so drawing works at once without BeginScene, and balanced BeginScene and
// EndScene pairs never bring it to 0.
TCanvas::TCanvas(cairo_t* cr) : FCr(cr), FSceneDepth(1) {}

TCanvas::~TCanvas() {
  if (FOwnsCr && FCr) cairo_destroy(FCr);
}

// Scenes nest: the first call creates the context, later ones only count. A false return has
// counted nothing, so it must not be matched by EndScene, which would close an outer scene.
bool TCanvas::BeginScene() {
  if (FBitmap) {
    if (!FBitmap->FSurface) return false;
    if (!FCr) {
      FCr = cairo_create(FBitmap->FSurface);
      FOwnsCr = true;
    }
  }
  if (!FCr) return false;
  ++FSceneDepth;
  return true;
}

void TCanvas::EndScene() {
  if (FSceneDepth == 0) return;
  if (--FSceneDepth == 0 && FOwnsCr) {
    // The flush makes the drawing visible to code that reads the surface's memory directly; it
    // needs the context, so it comes before the destroy.
    cairo_surface_flush(cairo_get_target(FCr));
    cairo_destroy(FCr);
    FCr = nullptr;
    FOwnsCr = false;
  }
}

// Gradient positions are fractions of `r`. With r from (10, 20) to (110, 70), the default
// positions (0, 0) and (0, 1) run from (10, 20) to (10, 70). The context keeps its own reference
// to the pattern, so ours is dropped at once.
void TCanvas::SetSource(const TBrush& brush, const TRectF& r) {
  if (brush.Kind == TBrushKind::Gradient) {
    const TGradient& g = brush.Gradient;
    cairo_pattern_t* p =
        cairo_pattern_create_linear(r.Left + g.StartPosition.X * r.Width(), r.Top + g.StartPosition.Y * r.Height(),
                                    r.Left + g.StopPosition.X * r.Width(), r.Top + g.StopPosition.Y * r.Height());
    AddStop(p, g.Stop0);
    AddStop(p, g.Stop1);
    cairo_set_source(FCr, p);
    cairo_pattern_destroy(p);
  } else {
    SetColor(FCr, brush.Color);
  }
}

void TCanvas::Shape(const TRectF& r, float xr, float yr, TCorners corners) {
  cairo_new_path(FCr);
  // Radii stop at half a side, so opposite corners meet but never overlap: a radius of 15 on a
  // height of 20 becomes 10.
  xr = std::min(std::max(0.f, xr), std::abs(r.Width()) / 2);
  yr = std::min(std::max(0.f, yr), std::abs(r.Height()) / 2);
  if (xr <= 0 || yr <= 0 || corners == 0) {
    cairo_rectangle(FCr, r.Left, r.Top, r.Width(), r.Height());
    return;
  }
  auto corner = [&](bool round, double cx, double cy, double sx, double sy, double a0) {
    // A quarter ellipse centred at (cx, cy), or the sharp corner (cx + sx * xr, cy + sy * yr).
    if (round) {
      // Scaling a unit circle gives the ellipse. The restore undoes the scale before any stroke,
      // which would otherwise get an uneven line width; the path itself is not part of the saved
      // state.
      cairo_save(FCr);
      cairo_translate(FCr, cx, cy);
      cairo_scale(FCr, xr, yr);
      cairo_arc(FCr, 0, 0, 1, a0, a0 + M_PI / 2);
      cairo_restore(FCr);
    } else {
      cairo_line_to(FCr, cx + sx * xr, cy + sy * yr);
    }
  };
  // The corners go clockwise from the top right, since y points down and angles grow that way. The
  // sides need no code: cairo_arc and cairo_line_to join each corner to the previous one.
  corner(corners & crTopRight, r.Right - xr, r.Top + yr, 1, -1, -M_PI / 2);
  corner(corners & crBottomRight, r.Right - xr, r.Bottom - yr, 1, 1, 0);
  corner(corners & crBottomLeft, r.Left + xr, r.Bottom - yr, -1, 1, M_PI / 2);
  corner(corners & crTopLeft, r.Left + xr, r.Top + yr, -1, -1, M_PI);
  cairo_close_path(FCr);
}

void TCanvas::Clear(TAlphaColor color) {
  if (!InScene()) return;
  cairo_save(FCr);
  cairo_set_operator(FCr, CAIRO_OPERATOR_SOURCE);
  SetColor(FCr, color);
  cairo_paint(FCr);
  cairo_restore(FCr);
}

// Replaces pixels instead of blending, so the default colour 0 cuts a transparent hole.
void TCanvas::ClearRect(const TRectF& r, TAlphaColor color) {
  if (!InScene()) return;
  cairo_save(FCr);
  cairo_set_operator(FCr, CAIRO_OPERATOR_SOURCE);
  SetColor(FCr, color);
  cairo_rectangle(FCr, r.Left, r.Top, r.Width(), r.Height());
  cairo_fill(FCr);
  cairo_restore(FCr);
}

// With opacity below 1 the shape is drawn at full strength into a group, which is then painted
// once with that alpha. This works alike for solid and gradient brushes and multiplies with the
// brush's own alpha. At 1 the extra surface is avoided.
void TCanvas::FillRect(const TRectF& r, float xRadius, float yRadius, TCorners corners, float opacity, TCornerType) {
  if (!InScene() || Fill.Kind == TBrushKind::None || opacity <= 0) return;
  cairo_save(FCr);
  if (opacity < 1) cairo_push_group(FCr);
  SetSource(Fill, r);
  Shape(r, xRadius, yRadius, corners);
  cairo_fill(FCr);
  if (opacity < 1) {
    cairo_pop_group_to_source(FCr);
    cairo_paint_with_alpha(FCr, opacity);
  }
  cairo_restore(FCr);
}

void TCanvas::DrawRect(const TRectF& r, float xRadius, float yRadius, TCorners corners, float opacity, TCornerType) {
  if (!InScene() || Stroke.Kind == TBrushKind::None || opacity <= 0 || Stroke.Thickness <= 0) return;
  cairo_save(FCr);
  if (opacity < 1) cairo_push_group(FCr);
  SetSource(Stroke, r);
  cairo_set_line_width(FCr, Stroke.Thickness);
  Shape(r, xRadius, yRadius, corners);
  cairo_stroke(FCr);
  if (opacity < 1) {
    cairo_pop_group_to_source(FCr);
    cairo_paint_with_alpha(FCr, opacity);
  }
  cairo_restore(FCr);
}

void TCanvas::DrawLine(TPointF p1, TPointF p2, float opacity) {
  if (!InScene() || Stroke.Kind == TBrushKind::None || opacity <= 0) return;
  cairo_save(FCr);
  if (opacity < 1) cairo_push_group(FCr);
  // The ends are sorted so that a gradient spans the line's bounding box the same way whichever
  // end comes first.
  SetSource(Stroke, TRectF(std::min(p1.X, p2.X), std::min(p1.Y, p2.Y), std::max(p1.X, p2.X), std::max(p1.Y, p2.Y)));
  cairo_set_line_width(FCr, Stroke.Thickness);
  cairo_move_to(FCr, p1.X, p1.Y);
  cairo_line_to(FCr, p2.X, p2.Y);
  cairo_stroke(FCr);
  if (opacity < 1) {
    cairo_pop_group_to_source(FCr);
    cairo_paint_with_alpha(FCr, opacity);
  }
  cairo_restore(FCr);
}

float TCanvas::TextWidth(const String& text) const { return float(ui::TextEngine().Measure(Font.Spec(), text).Width); }

float TCanvas::TextHeight(const String& text) const {
  return float(ui::TextEngine().Measure(Font.Spec(), text).Height);
}

void TCanvas::FillText(const TRectF& r, const String& text, bool, float opacity, unsigned, TTextAlign hAlign,
                       TTextAlign vAlign) {
  if (!InScene() || text.empty() || opacity <= 0 || Fill.Kind == TBrushKind::None) return;
  const ui::TFontSpec spec = Font.Spec();
  const ui::TTextExtent e = ui::TextEngine().Measure(spec, text);
  // Centred text of size 40 between 0 and 100 starts at 30. Text of size 120 starts at -10 and
  // sticks out on both sides, as nothing here clips it.
  auto place = [](TTextAlign a, float lo, float hi, double size) {
    switch (a) {
      case TTextAlign::Leading: return double(lo);
      case TTextAlign::Trailing: return double(hi) - size;
      default: return double(lo) + (double(hi - lo) - size) / 2;
    }
  };
  cairo_save(FCr);
  if (opacity < 1) cairo_push_group(FCr);
  SetSource(Fill, r);
  ui::TextEngine().Draw(FCr, spec, text, place(hAlign, r.Left, r.Right, e.Width), place(vAlign, r.Top, r.Bottom, e.Height));
  if (opacity < 1) {
    cairo_pop_group_to_source(FCr);
    cairo_paint_with_alpha(FCr, opacity);
  }
  cairo_restore(FCr);
}

void TCanvas::DrawBitmap(const TBitmap& bitmap, const TRectF& src, const TRectF& dst, float opacity, bool highSpeed) {
  if (!InScene() || !bitmap.Surface() || opacity <= 0 || src.Width() <= 0 || src.Height() <= 0 || dst.Width() <= 0 ||
      dst.Height() <= 0)
    return;
  cairo_surface_flush(bitmap.Surface());
  cairo_save(FCr);
  // The clip confines the final paint to `dst`; without it the padded source would cover the whole
  // target.
  cairo_rectangle(FCr, dst.Left, dst.Top, dst.Width(), dst.Height());
  cairo_clip(FCr);
  cairo_translate(FCr, dst.Left, dst.Top);
  cairo_scale(FCr, dst.Width() / src.Width(), dst.Height() / src.Height());
  // Shifts the bitmap so that src's top left lands on dst's. With src from (10, 0) to (20, 10) and
  // dst from (0, 0) to (40, 40) the scale is 4, and bitmap column 10 is drawn at x = 0.
  cairo_set_source_surface(FCr, bitmap.Surface(), -src.Left, -src.Top);
  cairo_pattern_t* p = cairo_get_source(FCr);
  cairo_pattern_set_filter(p, highSpeed ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_GOOD);
  // Smoothing reads beyond the bitmap's border; repeating the edge pixels keeps the drawn edges
  // from fading into transparency.
  cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);
  cairo_paint_with_alpha(FCr, opacity);
  cairo_restore(FCr);
}

}  // namespace fmx
