/*
 * Scales a VCL bitmap into a Graphics32 bitmap while scope guards hold the source canvas and the
 * destination locked, so returns and exceptions alike unlock both.
 */
#include "vcl/Resampler.hpp"

#include <cmath>

#include "platform/gr32/GR32_Resamplers.hpp"

namespace vcl_tolvex {

namespace {

struct TCanvasLock {
  explicit TCanvasLock(vcl::TBitmap& b) : B(b) { B.Canvas().Lock(); }
  ~TCanvasLock() { B.Canvas().Unlock(); }
  vcl::TBitmap& B;
};

struct TBitmapLock {
  explicit TBitmapLock(gr32::TBitmap32& b) : B(b) { B.Lock(); }
  ~TBitmapLock() { B.Unlock(); }
  gr32::TBitmap32& B;
};

}  // namespace

bool ResampleBitmap(vcl::TBitmap& Source, int Width, int Height, bool NoEnlarge, bool KeepAspect, gr32::TBitmap32& Dest) {
  TCanvasLock sourceLock(Source);
  TBitmapLock destLock(Dest);
  const int sw = Source.Width(), sh = Source.Height();
  if ((NoEnlarge && Width >= sw && Height >= sh) || (sw == Width && sh == Height)) {
    Dest.Assign(Source);
    return true;
  }
  try {
    gr32::TBitmap32 temp;
    TBitmapLock tempLock(temp);
    auto resampler = std::make_unique<gr32::TKernelResampler>(std::make_shared<gr32::TLanczosKernel>());
    // The reference is taken before the move, because temp then owns the resampler and Run still
    // needs it.
    gr32::TKernelResampler& r = *resampler;
    temp.SetResampler(std::move(resampler));
    temp.Assign(Source);
    if (KeepAspect) {
      if (sw <= 0 || sh <= 0) return false;
      // The smaller ratio fits both sides: 400 x 200 into 100 x 100 gives min(0.5, 0.25) = 0.25,
      // hence 100 x 50.
      const double f = std::min(double(Height) / sh, double(Width) / sw);
      Width = int(std::trunc(sw * f));
      Height = int(std::trunc(sh * f));
    }
    Dest.SetSize(Width, Height);
    r.Run(Dest, Dest.BoundsRect(), temp, temp.BoundsRect(), true);
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace vcl_tolvex
