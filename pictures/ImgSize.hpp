// Pixel sizes of JPEG, PNG, GIF and BMP files read from their headers, without decoding the pictures.
// The readers never throw: a file that cannot be opened or whose header is short or damaged answers
// False and leaves the outputs as the comments say.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/rtl/Classes.hpp"
#include "platform/rtl/SysUtils.hpp"

namespace pictures {

// Reads one byte into the high half and one into the low half; bytes not read stay 0.
uint16_t ReadBigEndianWord(rtl::TStream& Stream);

// The full 32-bit IHDR width and height. Outputs unchanged unless True (a signature other than
// PNG's, a short header, or a size beyond 2^31 - 1 answers False).
bool GetPNGSize(const rtl::String& FileName, int& Width, int& Height);
// The first image descriptor's width and height, found by walking the block structure after the
// header and the global colour table. Both outputs are 0 unless True.
bool GetGIFSize(const rtl::String& FileName, int& Width, int& Height);
// The info header's width and the absolute value of its height (negative for top-down pictures).
// Outputs unchanged unless True.
bool GetBMPSize(const rtl::String& FileName, int& Width, int& Height);

// The width and height of a JPEG's first frame header (SOFn), found by walking the marker segments
// from the start of the file; no pixels are decoded. Outputs unchanged unless True.
bool GetJPEGSize(const rtl::String& FileName, int& Width, int& Height);

// The same readers over bytes held in memory (the start of the file, or all of it for GIF).
bool PNGSizeOf(const uint8_t* Data, size_t Size, int& Width, int& Height);
bool GIFSizeOf(const uint8_t* Data, size_t Size, int& Width, int& Height);
bool BMPSizeOf(const uint8_t* Data, size_t Size, int& Width, int& Height);
bool JPEGSizeOf(const uint8_t* Data, size_t Size, int& Width, int& Height);

}  // namespace pictures
