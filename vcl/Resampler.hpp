// Turns a VCL bitmap into a Graphics32 bitmap of a given size through a Lanczos kernel.
#pragma once

#include "platform/gr32/GR32.hpp"
#include "platform/vcl/Vcl.Graphics.hpp"

namespace vcl_tolvex {

// With NoEnlarge and a target at least as large as the source, or a target of the source's own
// size, Dest becomes a copy. Otherwise the source is resampled onto Dest at Width x Height (with
// KeepAspect at the largest size of the source's proportions that fits, each side truncated).
// False when resampling failed.
bool ResampleBitmap(vcl::TBitmap& Source, int Width, int Height, bool NoEnlarge, bool KeepAspect, gr32::TBitmap32& Dest);

}  // namespace vcl_tolvex
