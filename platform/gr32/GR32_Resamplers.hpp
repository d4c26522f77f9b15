// Resamplers: how a bitmap is drawn stretched. The kernel resampler convolves with a kernel
// (Lanczos, spline, ...) separably, first along rows and then along columns, in premultiplied
// floating point so that transparent pixels lend no colour. When the picture shrinks, the
// kernel widens by the shrink factor (each destination pixel averages what it covers).
#pragma once

#include <memory>

#include "platform/gr32/GR32.hpp"

namespace gr32 {

class TCustomKernel {
public:
  virtual ~TCustomKernel() = default;
  virtual double Filter(double x) const = 0;
  // The support radius: Filter is 0 at |x| >= Width.
  virtual double GetWidth() const = 0;
};

// sinc(x) * sinc(x / Width) inside |x| < Width (three lobes by default).
class TLanczosKernel : public TCustomKernel {
public:
  explicit TLanczosKernel(double width = 3) : Width(width) {}
  double Filter(double x) const override;
  double GetWidth() const override { return Width; }
  double Width;
};

// The cubic B-spline (support 2).
class TSplineKernel : public TCustomKernel {
public:
  double Filter(double x) const override;
  double GetWidth() const override { return 2; }
};

// A box of support 1/2 (nearest pixel when enlarging, area average when shrinking).
class TBoxKernel : public TCustomKernel {
public:
  double Filter(double x) const override { return x >= -0.5 && x < 0.5 ? 1 : 0; }
  double GetWidth() const override { return 0.5; }
};

// Kernel evaluation: every time (kmDefault, kmDynamic) or from a table of TableSize samples per
// unit (kmTableNearest, kmTableLinear). The results agree to the table's precision.
enum class TKernelMode { kmDefault, kmTableNearest, kmTableLinear, kmDynamic };

class TCustomResampler {
public:
  virtual ~TCustomResampler() = default;
  // Draws srcRect of src stretched over dstRect of dst (clipped to dst), combined by src's draw
  // mode, combine mode and master alpha.
  virtual void Resample(TBitmap32& dst, const vcl::TRect& dstRect, const TBitmap32& src, const vcl::TRect& srcRect) = 0;
};

class TNearestResampler : public TCustomResampler {
public:
  void Resample(TBitmap32& dst, const vcl::TRect& dstRect, const TBitmap32& src, const vcl::TRect& srcRect) override;
};

class TKernelResampler : public TCustomResampler {
public:
  TKernelResampler() : Kernel(std::make_shared<TBoxKernel>()) {}
  explicit TKernelResampler(std::shared_ptr<TCustomKernel> kernel) : Kernel(std::move(kernel)) {}
  void Resample(TBitmap32& dst, const vcl::TRect& dstRect, const TBitmap32& src, const vcl::TRect& srcRect) override;
  std::shared_ptr<TCustomKernel> Kernel;
  TKernelMode KernelMode = TKernelMode::kmDefault;
  int TableSize = 32;

  // Resample that writes the result over dst without blending.
  void Run(TBitmap32& dst, const vcl::TRect& dstRect, const TBitmap32& src, const vcl::TRect& srcRect, bool opaque);

private:
  double Weight(double x) const;
};

// Stretches all of src onto all of dst (dst keeps its size) through a kernel resampler, writing
// the result (no blending).
void StretchTransfer(TBitmap32& dst, const TBitmap32& src, const TCustomKernel& kernel);

}  // namespace gr32
