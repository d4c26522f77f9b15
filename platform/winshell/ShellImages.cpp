/*
 * Makes the picture of a shell item as a newly allocated bitmap. GetImage tries a FreeImage
 * thumbnail first for anything but a folder and falls back to an icon drawn with cairo, unless the
 * flags rule one of them out. Both ways end in CreateDib, so its size check applies to thumbnails
 * and icons alike, and both deliver straight alpha with the top row first. The only shared state
 * is the FreeImage function table, loaded on first use and kept.
 */
#include "platform/winshell/ShellImages.hpp"

#include <cairo.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "platform/com/ComObj.hpp"
#include "platform/winshell/FreeImageApi.hpp"
#include "platform/winshell/PathAt.hpp"

namespace winshell {

HBITMAP CreateDib(int width, int height) {
  // The size is checked before the multiplication below sizes the buffer. A size SaneSize refuses
  // gives null as well, so callers must test the result even for positive sizes.
  if (width <= 0 || height <= 0 || !SaneSize(uint64_t(width), uint64_t(height))) return nullptr;
  auto* dib = new TDib;
  dib->Width = width;
  dib->Height = height;
  dib->Pixels.assign(size_t(width) * size_t(height), 0);
  return dib;
}

bool DeleteObject(HBITMAP bitmap) {
  if (!bitmap) return false;
  delete bitmap;
  return true;
}

// ---------------------------------------------------------------------------------------------
// The layer's own icons, drawn with cairo into a unit square.
namespace {
void Rgb(cairo_t* cr, uint32_t rgb, double alpha = 1.0) {
  cairo_set_source_rgba(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0, alpha);
}

void FillStroke(cairo_t* cr, uint32_t fill, uint32_t line) {
  Rgb(cr, fill);
  // The path is kept for the outline; cairo_stroke then clears it, so the next shape starts from
  // an empty path.
  cairo_fill_preserve(cr);
  Rgb(cr, line);
  // Widths are in units of the square: 0.02 is about 5 pixels on a 256 pixel icon.
  cairo_set_line_width(cr, 0.02);
  cairo_stroke(cr);
}

void Page(cairo_t* cr) {
  cairo_move_to(cr, 0.2, 0.06);
  cairo_line_to(cr, 0.62, 0.06);
  cairo_line_to(cr, 0.82, 0.26);
  cairo_line_to(cr, 0.82, 0.94);
  cairo_line_to(cr, 0.2, 0.94);
  cairo_close_path(cr);
  FillStroke(cr, 0xFFFFFF, 0x707070);
  cairo_move_to(cr, 0.62, 0.06);
  cairo_line_to(cr, 0.62, 0.26);
  cairo_line_to(cr, 0.82, 0.26);
  // The folded corner is stroked with the line width FillStroke left behind.
  Rgb(cr, 0x707070);
  cairo_stroke(cr);
}

// Expects a context already scaled so that the icon spans 0 to 1, with y growing downwards. The
// document kinds share the page and add their own mark in the inner switch; an id without a case
// there stays a blank page, so every id draws something.
void DrawIcon(cairo_t* cr, TShellIconId icon) {
  switch (icon) {
    case siFolder:
      cairo_move_to(cr, 0.06, 0.2);
      cairo_line_to(cr, 0.38, 0.2);
      cairo_line_to(cr, 0.46, 0.3);
      cairo_line_to(cr, 0.94, 0.3);
      cairo_line_to(cr, 0.94, 0.84);
      cairo_line_to(cr, 0.06, 0.84);
      cairo_close_path(cr);
      FillStroke(cr, 0xF2C94C, 0xB8912A);
      cairo_rectangle(cr, 0.06, 0.38, 0.88, 0.46);
      FillStroke(cr, 0xF8D978, 0xB8912A);
      break;
    case siComputer:
      cairo_rectangle(cr, 0.08, 0.14, 0.84, 0.56);
      FillStroke(cr, 0x3C78B4, 0x303030);
      cairo_rectangle(cr, 0.36, 0.7, 0.28, 0.12);
      FillStroke(cr, 0xA0A0A0, 0x303030);
      cairo_rectangle(cr, 0.24, 0.82, 0.52, 0.06);
      FillStroke(cr, 0xA0A0A0, 0x303030);
      break;
    case siDrive:
      cairo_rectangle(cr, 0.08, 0.34, 0.84, 0.32);
      FillStroke(cr, 0xC8C8C8, 0x505050);
      cairo_arc(cr, 0.8, 0.5, 0.04, 0, 2 * M_PI);
      Rgb(cr, 0x30C030);
      cairo_fill(cr);
      break;
    default: {
      Page(cr);
      switch (icon) {
        case siPicture:
          cairo_move_to(cr, 0.28, 0.82);
          cairo_line_to(cr, 0.46, 0.52);
          cairo_line_to(cr, 0.58, 0.7);
          cairo_line_to(cr, 0.66, 0.6);
          cairo_line_to(cr, 0.76, 0.82);
          cairo_close_path(cr);
          Rgb(cr, 0x3C9A50);
          cairo_fill(cr);
          cairo_arc(cr, 0.66, 0.42, 0.06, 0, 2 * M_PI);
          Rgb(cr, 0xF0B020);
          cairo_fill(cr);
          break;
        case siAudio:
          cairo_arc(cr, 0.42, 0.74, 0.08, 0, 2 * M_PI);
          Rgb(cr, 0x8040C0);
          cairo_fill(cr);
          cairo_rectangle(cr, 0.48, 0.36, 0.04, 0.38);
          cairo_fill(cr);
          cairo_rectangle(cr, 0.48, 0.36, 0.16, 0.06);
          cairo_fill(cr);
          break;
        case siVideo:
          cairo_move_to(cr, 0.4, 0.44);
          cairo_line_to(cr, 0.66, 0.6);
          cairo_line_to(cr, 0.4, 0.76);
          cairo_close_path(cr);
          Rgb(cr, 0xC04040);
          cairo_fill(cr);
          break;
        case siText:
          // Four full lines and a shorter last one, at tops 0.38 to 0.78, gathered into one path
          // and filled together.
          for (int i = 0; i < 5; ++i) cairo_rectangle(cr, 0.3, 0.38 + i * 0.1, i == 4 ? 0.24 : 0.42, 0.03);
          Rgb(cr, 0x808080);
          cairo_fill(cr);
          break;
        case siArchive:
          cairo_rectangle(cr, 0.46, 0.1, 0.1, 0.8);
          Rgb(cr, 0x8C6A3C);
          cairo_fill(cr);
          break;
        case siLink:
          cairo_move_to(cr, 0.32, 0.8);
          cairo_curve_to(cr, 0.32, 0.56, 0.44, 0.5, 0.62, 0.5);
          Rgb(cr, 0x2060C0);
          cairo_set_line_width(cr, 0.06);
          cairo_stroke(cr);
          cairo_move_to(cr, 0.56, 0.38);
          cairo_line_to(cr, 0.72, 0.5);
          cairo_line_to(cr, 0.56, 0.62);
          cairo_close_path(cr);
          cairo_fill(cr);
          break;
        default: break;
      }
    }
  }
}

// Copies a premultiplied cairo surface into a bitmap of straight alpha.
void CopySurface(cairo_surface_t* s, TDib& dib) {
  // Pending drawing must reach the pixel memory before it is read directly.
  cairo_surface_flush(s);
  const uint8_t* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < dib.Height; ++y) {
    // The stride is in bytes and may exceed four times the width, so each row is addressed through
    // it.
    const auto* row = reinterpret_cast<const uint32_t*>(data + size_t(y) * size_t(stride));
    for (int x = 0; x < dib.Width; ++x) {
      const uint32_t p = row[x];
      const uint32_t a = p >> 24;
      uint32_t out = 0;
      if (a > 0) {
        // Divides the alpha back out, rounding to nearest: colour 64 at alpha 128 gives (16320 +
        // 64) / 128 = 128. Alpha 0 is left out above, as it would divide by zero.
        auto un = [a](uint32_t c) { return std::min<uint32_t>(255, (c * 255 + a / 2) / a); };
        out = (a << 24) | (un((p >> 16) & 0xFF) << 16) | (un((p >> 8) & 0xFF) << 8) | un(p & 0xFF);
      }
      dib.Pixels[size_t(y) * size_t(dib.Width) + size_t(x)] = out;
    }
  }
}
}  // namespace

HBITMAP DrawShellIcon(TShellIconId icon, int width, int height) {
  HBITMAP dib = CreateDib(width, height);
  if (!dib) return nullptr;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(s);
  const double side = std::min(width, height);
  // Centres the square in the longer direction: 48 by 32 has side 32 and moves right by 8. This
  // comes before the scaling so that the offset counts in pixels.
  cairo_translate(cr, (width - side) / 2.0, (height - side) / 2.0);
  cairo_scale(cr, side, side);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  DrawIcon(cr, icon);
  cairo_destroy(cr);
  CopySurface(s, *dib);
  cairo_surface_destroy(s);
  return dib;
}

// ---------------------------------------------------------------------------------------------
// Thumbnails through FreeImage.
namespace {
const TFreeImageApi* SharedFreeImage() {
  // Runs once, even with several threads calling. A failed load is remembered too, so a library
  // installed later is not noticed until the process restarts.
  static const TFreeImageApi* api = [] {
    static TFreeImageApi table;
    void* module = ::dlopen(FreeImageLibraryName, RTLD_NOW | RTLD_LOCAL);
    return table.Bind(module) ? &table : nullptr;
  }();
  return api;
}
}  // namespace

HBITMAP LoadPictureThumbnail(const String& path, int width, int height) {
  const TFreeImageApi* api = SharedFreeImage();
  if (!api || width <= 0 || height <= 0) return nullptr;
  const std::string os = PathToOS(path);
  struct stat st;
  if (!StatPath(os, st) || !S_ISREG(st.st_mode)) return nullptr;  // never a FIFO or device
  // The format is told from the file's content, not from its extension.
  FREE_IMAGE_FORMAT fif = api->GetFileType(os.c_str(), 0);
  if (fif == FIF_UNKNOWN) return nullptr;
  TDecodeTicket ticket;  // held until the pixels are freed
  FIBITMAP* dib = LoadGuarded(*api, fif, os, fif == FIF_JPEG ? JPEG_ACCURATE : 0, &ticket);
  if (!dib) return nullptr;
  HBITMAP result = nullptr;
  int w = 0, h = 0;
  if (FitSize(int(api->GetWidth(dib)), int(api->GetHeight(dib)), width, height, true, w, h)) {
    // Null means the picture already has the fitted size; the original is then converted directly,
    // and is not unloaded twice below.
    FIBITMAP* scaled = (w == int(api->GetWidth(dib)) && h == int(api->GetHeight(dib)))
                           ? nullptr
                           : api->Rescale(dib, w, h, FILTER_LANCZOS3);
    // FreeImage returns a new bitmap here even for 32-bit input, so it needs its own Unload.
    FIBITMAP* bits32 = api->ConvertTo32Bits(scaled ? scaled : dib);
    if (bits32 && (result = CreateDib(w, h))) {
      const unsigned pitch = api->GetPitch(bits32);
      const uint8_t* bits = api->GetBits(bits32);
      // With h = 3, row 0 of the result comes from row 2 of the source. The pitch steps over any
      // padding, while only the w * 4 bytes of pixels are copied.
      for (int y = 0; y < h; ++y)  // FreeImage keeps rows from the bottom
        std::memcpy(&result->Pixels[size_t(y) * size_t(w)], bits + size_t(h - 1 - y) * pitch, size_t(w) * 4);
    }
    if (bits32) api->Unload(bits32);
    if (scaled) api->Unload(scaled);
  }
  api->Unload(dib);
  return result;
}

// ---------------------------------------------------------------------------------------------
// Shell items.
HRESULT SHCreateItemFromIDList(const TItemIDList& absolute, std::unique_ptr<TShellItem>& item) {
  // Cleared first, so that no failure leaves the caller with an earlier item.
  item.reset();
  if (!com::CoIsThreadInitialized()) return com::CO_E_NOTINITIALIZED;
  SHFILEINFO info;
  // Serves only as a test that the item exists; the info itself is dropped.
  if (!SHGetFileInfo(absolute, SHGFI_ATTRIBUTES, info)) return HResultFromWin32(ERROR_FILE_NOT_FOUND);
  item = std::make_unique<TShellItem>(absolute);
  return com::S_OK;
}

HRESULT SHCreateItemFromParsingName(const String& path, std::unique_ptr<TShellItem>& item) {
  item.reset();
  // Checked before parsing, so a thread without COM gets this error even for a path that does not
  // parse.
  if (!com::CoIsThreadInitialized()) return com::CO_E_NOTINITIALIZED;
  auto list = SHParsePath(path);
  if (!list) return HResultFromWin32(ERROR_FILE_NOT_FOUND);
  return SHCreateItemFromIDList(*list, item);
}

HRESULT TShellItem::GetImage(int width, int height, uint32_t flags, HBITMAP& bitmap) const {
  bitmap = nullptr;
  if (!com::CoIsThreadInitialized()) return com::CO_E_NOTINITIALIZED;
  if (width <= 0 || height <= 0) return com::E_INVALIDARG;
  SHFILEINFO info;
  // Asked anew on each call, so an item deleted since its creation reports not found instead of
  // giving a stale icon.
  if (!SHGetFileInfo(FAbsolute, SHGFI_ATTRIBUTES | SHGFI_ICON, info)) return HResultFromWin32(ERROR_FILE_NOT_FOUND);
  // A file that gives no thumbnail leaves the bitmap null and goes on to the icon below. A
  // thumbnail may be smaller than the size asked for; an icon bitmap has exactly that size.
  if (!(flags & SIIGBF_ICONONLY) && !(info.dwAttributes & SFGAO_FOLDER)) {
    const String path = SHGetPathFromIDList(FAbsolute);
    if (!path.empty()) bitmap = LoadPictureThumbnail(path, width, height);
  }
  if (!bitmap && !(flags & SIIGBF_THUMBNAILONLY)) bitmap = DrawShellIcon(TShellIconId(info.iIcon), width, height);
  // With both SIIGBF_ICONONLY and SIIGBF_THUMBNAILONLY set neither branch runs, and the result is
  // E_FAIL.
  return bitmap ? com::S_OK : com::E_FAIL;
}

}  // namespace winshell
