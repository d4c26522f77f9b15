/*
 * Computes stretched pixels, either by picking the nearest source pixel or by weighting neighbours
 * with a kernel. The kernel path turns each axis into a list of weights per destination pixel,
 * applies the column lists to the source rows, then the row lists to that intermediate result.
 * Both resamplers overwrite or blend as the source's draw mode says, while StretchTransfer runs
 * the kernel path with blending off.
 */
#include "platform/gr32/GR32_Resamplers.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace gr32 {

namespace {

double Sinc(double x) {
  if (x == 0) return 1;
  const double px = std::numbers::pi * x;
  return std::sin(px) / px;
}

void Put(TBitmap32& dst, int x, int y, TColor32 c, const TBitmap32& src, bool opaque = false) {
  if (x < 0 || y < 0 || x >= dst.Width() || y >= dst.Height()) return;
  if (opaque || src.DrawMode == TDrawMode::dmOpaque)
    dst.SetPixel(x, y, c);
  else
    dst.SetPixel(x, y, BlendPixel(c, dst.Pixel(x, y), src.MasterAlpha, src.CombineMode));
}

// Contributions of the source pixels to one destination pixel along one axis.
struct TContrib {
  int First = 0;
  std::vector<double> Weights;
};

// Both lengths must be positive, which Run checks. For 4 source pixels onto 2 with support 0.5,
// factor and scale are 2 and reach is 1; the first destination pixel has center 1 and takes source
// pixels 0 and 1 at kernel positions -0.25 and 0.25, so a box kernel gives each 0.5 after
// normalising.
template <class WeightFn>
std::vector<TContrib> Contributions(int srcLen, int dstLen, double support, WeightFn weight) {
  std::vector<TContrib> out(static_cast<size_t>(dstLen));
  const double factor = double(srcLen) / dstLen;  // source pixels per destination pixel
  const double scale = std::max(factor, 1.0);
  const double reach = std::max(support * scale, 0.5);
  for (int x = 0; x < dstLen; ++x) {
    const double center = (x + 0.5) * factor;
    const int start = std::max(int(std::floor(center - reach + 0.5)), 0);
    const int stop = std::min(int(std::floor(center + reach + 0.5)), srcLen);
    TContrib& c = out[size_t(x)];
    c.First = start;
    double sum = 0;
    for (int j = start; j < stop; ++j) {
      const double w = weight((j + 0.5 - center) / scale);
      c.Weights.push_back(w);
      sum += w;
    }
    if (c.Weights.empty()) {  // a very thin kernel: take the nearest pixel
      c.First = std::clamp(int(center), 0, srcLen - 1);
      c.Weights.push_back(1);
      sum = 1;
    }
    // Dividing by the sum makes up for weights cut off at the picture's edges, which would
    // otherwise fade; a zero sum is left undivided.
    if (sum != 0)
      for (double& w : c.Weights) w /= sum;
  }
  return out;
}

}  // namespace

double TLanczosKernel::Filter(double x) const {
  x = std::abs(x);
  if (x >= Width) return 0;
  return Sinc(x) * Sinc(x / Width);
}

double TSplineKernel::Filter(double x) const {
  x = std::abs(x);
  // Both pieces give 1/6 at x = 1, so the curve has no step there; its peak at 0 is 2/3.
  if (x < 1) return (0.5 * x - 1) * x * x + 2.0 / 3;
  if (x < 2) {
    x = 2 - x;
    return x * x * x / 6;
  }
  return 0;
}

void TNearestResampler::Resample(TBitmap32& dst, const vcl::TRect& dstRect, const TBitmap32& src, const vcl::TRect& srcRect) {
  const int dw = dstRect.Width(), dh = dstRect.Height(), sw = srcRect.Width(), sh = srcRect.Height();
  if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0) return;
  const int y0 = std::max(dstRect.Top, 0), y1 = std::min(dstRect.Bottom, dst.Height());
  const int x0 = std::max(dstRect.Left, 0), x1 = std::min(dstRect.Right, dst.Width());
  // This path reads rows without clamping, so srcRect must lie wholly inside src; otherwise the
  // per-pixel loop below handles it.
  if (dw == sw && dh == sh && srcRect.Left >= 0 && srcRect.Top >= 0 && srcRect.Right <= src.Width() &&
      srcRect.Bottom <= src.Height()) {
    // One source pixel per destination pixel: whole rows, copied or blended as they are.
    const int dx = srcRect.Left - dstRect.Left, dy = srcRect.Top - dstRect.Top;
    const bool opaque = src.DrawMode == TDrawMode::dmOpaque;
    // Clipping can leave no columns, and the copy length below would then be negative.
    if (x1 <= x0) return;
    for (int y = y0; y < y1; ++y) {
      const TColor32* from = src.ScanLine(y + dy) + (x0 + dx);
      TColor32* to = dst.ScanLine(y) + x0;
      if (opaque) {
        std::copy(from, from + (x1 - x0), to);
        continue;
      }
      for (int x = 0; x < x1 - x0; ++x)
        if (from[x] >> 24 != 0) to[x] = BlendPixel(from[x], to[x], src.MasterAlpha, src.CombineMode);
    }
    return;
  }
  for (int y = y0; y < y1; ++y) {
    // The offset counts from the unclipped dstRect, so clipping does not shift the picture, and
    // int64_t keeps the product from overflowing. With sh 2 and dh 4 the rows map to 0, 0, 1, 1.
    const int sy = std::clamp(srcRect.Top + int(int64_t(y - dstRect.Top) * sh / dh), 0, src.Height() - 1);
    for (int x = x0; x < x1; ++x) {
      const int sx = std::clamp(srcRect.Left + int(int64_t(x - dstRect.Left) * sw / dw), 0, src.Width() - 1);
      Put(dst, x, y, src.Pixel(sx, sy), src);
    }
  }
}

// The table modes store nothing: they evaluate the kernel at multiples of 1/size. With size 32 and
// x 0.1, at is 3.2, so nearest uses 3/32 and linear goes 0.2 of the way from 3/32 to 4/32. Taking
// the absolute value treats the kernel as symmetric.
double TKernelResampler::Weight(double x) const {
  switch (KernelMode) {
    case TKernelMode::kmTableNearest:
    case TKernelMode::kmTableLinear: {
      const double size = std::max(TableSize, 2);
      const double at = std::abs(x) * size;
      if (KernelMode == TKernelMode::kmTableNearest) return Kernel->Filter(std::round(at) / size);
      const double lo = std::floor(at);
      const double a = Kernel->Filter(lo / size), b = Kernel->Filter((lo + 1) / size);
      return a + (b - a) * (at - lo);
    }
    default: return Kernel->Filter(x);
  }
}

void TKernelResampler::Resample(TBitmap32& dst, const vcl::TRect& dstRect, const TBitmap32& src, const vcl::TRect& srcRect) {
  Run(dst, dstRect, src, srcRect, false);
}

void TKernelResampler::Run(TBitmap32& dst, const vcl::TRect& dstRect, const TBitmap32& src, const vcl::TRect& srcRect,
                           bool opaque) {
  const int dw = dstRect.Width(), dh = dstRect.Height();
  // The weights are built for the clipped source, so their indices count from sx0 and sy0 and stay
  // inside the bitmap.
  const int sx0 = std::max(srcRect.Left, 0), sy0 = std::max(srcRect.Top, 0);
  const int sw = std::min(srcRect.Right, src.Width()) - sx0, sh = std::min(srcRect.Bottom, src.Height()) - sy0;
  if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0 || !Kernel) return;
  auto weight = [this](double x) { return Weight(x); };
  const auto cols = Contributions(sw, dw, Kernel->GetWidth(), weight);
  const auto rows = Contributions(sh, dh, Kernel->GetWidth(), weight);
  // Rows first: sh x dw premultiplied channels (a, r, g, b).
  std::vector<double> mid(size_t(sh) * size_t(dw) * 4, 0.0);
  for (int y = 0; y < sh; ++y) {
    const TColor32* line = src.ScanLine(sy0 + y) + sx0;
    for (int x = 0; x < dw; ++x) {
      const TContrib& c = cols[size_t(x)];
      double acc[4] = {0, 0, 0, 0};
      for (size_t k = 0; k < c.Weights.size(); ++k) {
        const TColor32 p = line[size_t(c.First) + k];
        const double a = AlphaComponent(p) / 255.0, w = c.Weights[k];
        acc[0] += w * a;
        acc[1] += w * a * RedComponent(p);
        acc[2] += w * a * GreenComponent(p);
        acc[3] += w * a * BlueComponent(p);
      }
      std::copy(acc, acc + 4, mid.begin() + (ptrdiff_t(y) * dw + x) * 4);
    }
  }
  for (int y = 0; y < dh; ++y) {
    const int ty = dstRect.Top + y;
    if (ty < 0 || ty >= dst.Height()) continue;
    const TContrib& c = rows[size_t(y)];
    for (int x = 0; x < dw; ++x) {
      const int tx = dstRect.Left + x;
      if (tx < 0 || tx >= dst.Width()) continue;
      double acc[4] = {0, 0, 0, 0};
      for (size_t k = 0; k < c.Weights.size(); ++k) {
        const double* m = &mid[((size_t(c.First) + k) * size_t(dw) + size_t(x)) * 4];
        for (int i = 0; i < 4; ++i) acc[i] += c.Weights[k] * m[i];
      }
      // Negative kernel lobes can push the sums out of range, hence the clamps. Dividing by alpha
      // undoes the premultiplying: an opaque red of 200 and a transparent pixel, weighted 0.5
      // each, sum to alpha 0.5 and red 100, which gives 200 back.
      const double a = std::clamp(acc[0], 0.0, 1.0);
      auto channel = [a](double v) { return a > 0 ? uint32_t(std::clamp(std::lround(v / a), 0L, 255L)) : 0u; };
      const TColor32 p = uint32_t(std::lround(a * 255)) << 24 | channel(acc[1]) << 16 | channel(acc[2]) << 8 | channel(acc[3]);
      Put(dst, tx, ty, p, src, opaque);
    }
  }
}

void StretchTransfer(TBitmap32& dst, const TBitmap32& src, const TCustomKernel& kernel) {
  // Wraps the caller's kernel by reference, because the resampler holds a shared_ptr; the
  // reference stays valid since r ends with this call.
  struct TRef : TCustomKernel {
    const TCustomKernel& K;
    explicit TRef(const TCustomKernel& k) : K(k) {}
    double Filter(double x) const override { return K.Filter(x); }
    double GetWidth() const override { return K.GetWidth(); }
  };
  TKernelResampler r(std::make_shared<TRef>(kernel));
  r.Run(dst, dst.BoundsRect(), src, src.BoundsRect(), true);
}

}  // namespace gr32
