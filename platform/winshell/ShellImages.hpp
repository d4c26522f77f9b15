// Images of shell items: a thumbnail decoded through FreeImage for pictures, one of the icons the
// layer draws itself for everything else (so that nothing depends on an installed icon theme).
// Bitmaps are device-independent 32-bit bitmaps handed out as handles the caller deletes.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/winshell/ShlObj.hpp"

namespace winshell {

// A 32-bit bitmap: rows from the top, each pixel 0xAARRGGBB with straight (not premultiplied) alpha.
struct TDib {
  int Width = 0;
  int Height = 0;
  std::vector<uint32_t> Pixels;
};
using HBITMAP = TDib*;
// A new bitmap of transparent pixels; null for a size that is not positive.
HBITMAP CreateDib(int width, int height);
// Frees a bitmap handle; false for null.
bool DeleteObject(HBITMAP bitmap);

constexpr uint32_t SIIGBF_RESIZETOFIT = 0x0;
constexpr uint32_t SIIGBF_BIGGERSIZEOK = 0x1;
constexpr uint32_t SIIGBF_ICONONLY = 0x4;
constexpr uint32_t SIIGBF_THUMBNAILONLY = 0x8;

// A shell item that can give its image (the shape of an item-image factory).
class TShellItem {
public:
  explicit TShellItem(TItemIDList absolute) : FAbsolute(std::move(absolute)) {}
  const TItemIDList& Absolute() const { return FAbsolute; }
  // The item's image fitting (width, height), not enlarged; a picture's thumbnail keeps its aspect.
  HRESULT GetImage(int width, int height, uint32_t flags, HBITMAP& bitmap) const;

private:
  TItemIDList FAbsolute;
};

// Items by path or by absolute list. A thread that has not initialised COM gets
// CO_E_NOTINITIALIZED; an item that does not exist gets the file-not-found result.
HRESULT SHCreateItemFromParsingName(const String& path, std::unique_ptr<TShellItem>& item);
HRESULT SHCreateItemFromIDList(const TItemIDList& absolute, std::unique_ptr<TShellItem>& item);

// One of the layer's own icons at the given size.
HBITMAP DrawShellIcon(TShellIconId icon, int width, int height);
// A picture file's thumbnail fitting (width, height) (never enlarged); null when FreeImage is missing,
// the file is no picture it can read, or its header claims a size beyond the decoding limits.
HBITMAP LoadPictureThumbnail(const String& path, int width, int height);

}  // namespace winshell
