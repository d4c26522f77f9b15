// FreeImage bound at run time, and the routines that turn a bitmap handle or a picture held in memory
// into an encoded stream (PNG for every caller here), optionally rescaled to fit a box.
#pragma once

#include <atomic>

#include "platform/rtl/Classes.hpp"
#include "platform/winshell/FreeImageApi.hpp"
#include "platform/winshell/ShellImages.hpp"

namespace shell {

using winshell::FREE_IMAGE_FORMAT;
using winshell::HBITMAP;

// True after a load that found every entry point; False again after a successful unload.
extern std::atomic<bool> FreeImageLoaded;
// The bound entry points (valid while FreeImageLoaded).
const winshell::TFreeImageApi& FreeImage();

// Loads "libfreeimage.so.3" and binds its entry points; True when every one was found. A library
// that lacks one stays loaded and FreeImageLoaded stays False.
bool LoadFreeImageLibrary();
// Frees the library; False when none is held.
bool UnloadFreeImageLibrary();

// Encodes the bitmap into Stream (cleared first; left at its end). False, with Stream untouched,
// when FreeImage is not loaded, Bitmap is null or encoding fails. Flags is not used.
bool HBitmapToImageStream(HBITMAP Bitmap, FREE_IMAGE_FORMAT OutputFormat, int Flags, rtl::TMemoryStream* Stream);
// The same after a Lanczos rescale to fit MaxWidth x MaxHeight (never enlarged; with KeepAspect the
// aspect is kept, each side at least one pixel; without it the box itself). The target size goes
// to ScaledWidth/ScaledHeight. False, with Stream untouched, when rescaling or encoding fails.
bool HBitmapToScaledImageStream(HBITMAP Bitmap, FREE_IMAGE_FORMAT OutputFormat, int Flags, rtl::TMemoryStream* Stream,
                                int MaxWidth, int MaxHeight, bool KeepAspect, int& ScaledWidth, int& ScaledHeight);
// Decodes a picture held in memory (JPEG accurately), rescales it as above and encodes it. False,
// with Stream untouched, for no data, an unknown or damaged picture, a header that claims a size
// beyond the decoding limits, or a failed rescale or encoding.
bool MemoryToScaledImageStream(const void* Data, FREE_IMAGE_FORMAT OutputFormat, int Flags, int64_t Size,
                               rtl::TMemoryStream* Stream, int MaxWidth, int MaxHeight, bool KeepAspect);

}  // namespace shell
