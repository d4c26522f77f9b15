// The PNG decoder of the FMX-shaped layer (bitmaps from streams and resources).
#include <cstddef>
#include <cstdint>

#include "platform/fmx/FMX.Graphics.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  rtl::TMemoryStream m;
  if (size) m.WriteBuffer(data, int64_t(size));
  m.SetPosition(0);
  fmx::TBitmap b;
  try {
    b.LoadFromStream(m);
  } catch (const fmx::EInvalidGraphic&) {
    return 0;
  }
  // A decoded picture can be drawn and written again.
  fmx::TBitmap copy(8, 8);
  if (copy.Canvas().BeginScene()) {
    copy.Canvas().DrawBitmap(b, {0, 0, float(b.Width()), float(b.Height())}, {0, 0, 8, 8}, 0.5f);
    copy.Canvas().EndScene();
  }
  rtl::TMemoryStream out;
  b.SaveToStream(out);
  return 0;
}
