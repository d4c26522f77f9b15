// FreeImage bound at run time, and the routines that turn a bitmap handle or a picture held in memory
// into an encoded stream (PNG for every caller here), optionally rescaled to fit a box.
#pragma once

#include <atomic>

#include "platform/rtl/Classes.hpp"
#include "platform/rtl/SysUtils.hpp"
#include "platform/winshell/FileIdentity.hpp"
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

// Picture files (names handed to FreeImage as UTF-8).
// FreeImage's format number of a file: by content, then by name, then by a few extensions FreeImage
// does not know (".TGA"/".TARGA", ".MNG", ".PCD", ".WBMP", ".CUT"); ".ICO" and ".ANI" are always -1.
// -1 when FreeImage is not loaded or nothing matches.
FREE_IMAGE_FORMAT GetImageFileFormat(const rtl::String& FileName);
// Decodes a picture file (JPEG accurately, at the reader's smallest scale of 1/2, 1/4 or 1/8 that
// still covers the box), rescales it to fit MaxWidth x MaxHeight as HBitmapToScaledImageStream does
// for the whole picture and encodes it into Stream. Format is set as soon as it is known,
// Width/Height to the picture's size and ScaledWidth/ScaledHeight to the target. False, with Stream
// untouched, when FreeImage is not loaded, the file is missing, unknown, damaged or too large, or
// the rescale or the encoding fails. With `Listed`, only the file of that identity is decoded:
// false when the name reaches another (one renamed over it, made again on its inode).
bool FileToScaledImageStream(const rtl::String& FileName, FREE_IMAGE_FORMAT OutputFormat, rtl::TMemoryStream* Stream,
                             int MaxWidth, int MaxHeight, bool KeepAspect, FREE_IMAGE_FORMAT& Format, int& Width,
                             int& Height, int& ScaledWidth, int& ScaledHeight,
                             const winshell::TFileIdentity* Listed = nullptr);
// A JPEG's pixel size from a reduced decode (at least 32 pixels a side) that records the original
// size in the comment metadata; -1 for a size the metadata lacks. False, outputs untouched, when
// FreeImage is not loaded or the file does not decode.
bool GetJPEGDimensions(const rtl::String& FileName, int& Width, int& Height);

}  // namespace shell
