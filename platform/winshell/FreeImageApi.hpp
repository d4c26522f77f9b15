// The FreeImage library's entry points, bound at run time from "libfreeimage.so.3" (the plain,
// non-wide names; file names are UTF-8 bytes). One table is filled per binding; the shell's item
// images keep one of their own and the FreeImage loader unit another.
#pragma once

#include <cstdint>
#include <string>

namespace winshell {

struct FIBITMAP;
struct FIMEMORY;
struct FITAG;
using FREE_IMAGE_FORMAT = int;
using FREE_IMAGE_FILTER = int;
using FIBOOL = int32_t;
using FIDWORD = uint32_t;

constexpr FREE_IMAGE_FORMAT FIF_UNKNOWN = -1;
constexpr FREE_IMAGE_FORMAT FIF_BMP = 0;
constexpr FREE_IMAGE_FORMAT FIF_JPEG = 2;
constexpr FREE_IMAGE_FORMAT FIF_PNG = 13;
constexpr FREE_IMAGE_FORMAT FIF_GIF = 25;
constexpr FREE_IMAGE_FILTER FILTER_LANCZOS3 = 5;
constexpr int FIF_LOAD_NOPIXELS = 0x8000;
constexpr int JPEG_ACCURATE = 0x0002;
constexpr int FIMD_COMMENTS = 0;

// The most pixels a picture may have to be decoded (about 512 MB at 32 bits a pixel), and the
// longest side.
constexpr uint64_t MaxDecodePixels = 128ull * 1024 * 1024;
constexpr uint32_t MaxDecodeSide = 65535;

struct TFreeImageApi {
  FREE_IMAGE_FORMAT (*GetFileType)(const char* filename, int size) = nullptr;
  FREE_IMAGE_FORMAT (*GetFIFFromFilename)(const char* filename) = nullptr;
  FIBITMAP* (*Load)(FREE_IMAGE_FORMAT fif, const char* filename, int flags) = nullptr;
  void* (*GetInfoHeader)(FIBITMAP* dib) = nullptr;
  void* (*GetInfo)(FIBITMAP* dib) = nullptr;
  unsigned (*GetBPP)(FIBITMAP* dib) = nullptr;
  uint8_t* (*GetBits)(FIBITMAP* dib) = nullptr;
  void (*Unload)(FIBITMAP* dib) = nullptr;
  void (*Initialise)(FIBOOL loadLocalPluginsOnly) = nullptr;
  void (*DeInitialise)() = nullptr;
  FIBOOL (*Save)(FREE_IMAGE_FORMAT fif, FIBITMAP* dib, const char* filename, int flags) = nullptr;
  FIBITMAP* (*Allocate)(int width, int height, int bpp, unsigned redMask, unsigned greenMask,
                        unsigned blueMask) = nullptr;
  unsigned (*GetColorsUsed)(FIBITMAP* dib) = nullptr;
  unsigned (*GetHeight)(FIBITMAP* dib) = nullptr;
  unsigned (*GetWidth)(FIBITMAP* dib) = nullptr;
  FIBITMAP* (*Rescale)(FIBITMAP* dib, int width, int height, FREE_IMAGE_FILTER filter) = nullptr;
  FIMEMORY* (*OpenMemory)(uint8_t* data, FIDWORD size) = nullptr;
  void (*CloseMemory)(FIMEMORY* stream) = nullptr;
  FIBITMAP* (*LoadFromMemory)(FREE_IMAGE_FORMAT fif, FIMEMORY* stream, int flags) = nullptr;
  FREE_IMAGE_FORMAT (*GetFileTypeFromMemory)(FIMEMORY* stream, int size) = nullptr;
  FIBOOL (*SaveToMemory)(FREE_IMAGE_FORMAT fif, FIBITMAP* dib, FIMEMORY* stream, int flags) = nullptr;
  FIBOOL (*AcquireMemory)(FIMEMORY* stream, uint8_t** data, FIDWORD* size) = nullptr;
  FIBOOL (*GetMetadata)(int model, FIBITMAP* dib, const char* key, FITAG** tag) = nullptr;
  const void* (*GetTagValue)(FITAG* tag) = nullptr;
  // Beyond the system's 24: what reading a size before the pixels and 32-bit copies need.
  FIBOOL (*HasPixels)(FIBITMAP* dib) = nullptr;
  FIBOOL (*FIFSupportsNoPixels)(FREE_IMAGE_FORMAT fif) = nullptr;
  FIBITMAP* (*ConvertTo32Bits)(FIBITMAP* dib) = nullptr;
  FIBITMAP* (*ConvertTo24Bits)(FIBITMAP* dib) = nullptr;
  unsigned (*GetPitch)(FIBITMAP* dib) = nullptr;
  FIBOOL (*SeekMemory)(FIMEMORY* stream, long offset, int origin) = nullptr;

  // Looks every entry point up in an opened library; true when all were found (the table is
  // filled as far as it could be either way).
  bool Bind(void* module);
  void Clear() { *this = TFreeImageApi(); }
};

// The library's name as the dynamic loader knows it.
extern const char* const FreeImageLibraryName;

// Decoding guarded by the picture's size: the header is read first (where the format's reader can
// do so without the pixels) and a picture beyond MaxDecodePixels or MaxDecodeSide is refused before
// any pixel memory is taken. Null when it cannot be read or is too large.
FIBITMAP* LoadGuarded(const TFreeImageApi& api, FREE_IMAGE_FORMAT fif, FIMEMORY* memory, int flags);
FIBITMAP* LoadGuarded(const TFreeImageApi& api, FREE_IMAGE_FORMAT fif, const std::string& fileName, int flags);
// True when a GIF's logical screen and first image have sane sizes.
bool GifSizeSane(const uint8_t* data, size_t size);
// True when a picture of this size may be decoded.
bool SaneSize(uint64_t width, uint64_t height);

// The size that fits (width, height) into (maxWidth, maxHeight): with `keepAspect` scaled by the
// smaller ratio, never enlarged when the picture is smaller than the box in both directions; without
// it the box itself. Each side is at least 1; false when the inputs are not positive.
bool FitSize(int width, int height, int maxWidth, int maxHeight, bool keepAspect, int& outWidth, int& outHeight);

}  // namespace winshell
