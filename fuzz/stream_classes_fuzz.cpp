// Drives a TBufferedStream over a memory stream with a random sequence of operations and checks every
// answer against a plain memory stream that sees the same operations.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tags/id3/BufferedStream.hpp"
#include "tags/id3/ReadMemoryStream.hpp"
#include "tags/id3/StreamHelpers.hpp"

using namespace rtl;
using namespace tags::id3;

namespace {

// Hands out the input as operation codes and operands. Once the bytes run out it answers 0 instead
// of reading on, so an operation cut short still gets defined operands.
struct Reader {
  const uint8_t* p;
  size_t n;
  uint8_t Byte() {
    if (!n) return 0;
    --n;
    return *p++;
  }
  uint16_t Word() { return static_cast<uint16_t>(Byte() | (Byte() << 8)); }
};

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in{data, size};
  TMemoryStream backing, model;
  const uint16_t initial = in.Word() % 5000;
  std::vector<uint8_t> seed(initial);
  // The multiplier is odd, so the pattern repeats only after 256 bytes and a read from a slightly
  // wrong offset shows up: index 9 gives 279, stored as 23.
  for (size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<uint8_t>(i * 31);
  if (!seed.empty()) {
    backing.WriteBuffer(seed.data(), static_cast<int64_t>(seed.size()));
    model.WriteBuffer(seed.data(), static_cast<int64_t>(seed.size()));
  }
  backing.SetPosition(0);
  model.SetPosition(0);
  {
    // The buffered stream lives in its own block: it must have written everything and be gone
    // before the backing stream is compared.
    TBufferedStream s(backing);
    std::vector<uint8_t> a(4096), b(4096);
    for (int step = 0; step < 200 && in.n > 0; ++step) {
      switch (in.Byte() % 6) {
        case 0: {
          const int64_t n = in.Word() % 3000;
          const int64_t r1 = s.Read(a.data(), n), r2 = model.Read(b.data(), n);
          // The counts are compared first, so one length is right for both buffers, short reads at
          // the end included.
          Check(r1 == r2 && std::memcmp(a.data(), b.data(), static_cast<size_t>(r1)) == 0);
          break;
        }
        case 1: {
          const int64_t n = in.Word() % 3000;
          // At most 2999 bytes are written, which fits the 4096 byte buffers. The step is mixed in
          // so that successive writes differ.
          for (int64_t i = 0; i < n; ++i) a[static_cast<size_t>(i)] = static_cast<uint8_t>(step + i);
          s.WriteBuffer(a.data(), n);
          model.WriteBuffer(a.data(), n);
          break;
        }
        case 2: {
          // Both clamp the same way: seeking outside 0..size is clamped for the buffered stream, so
          // the model is clamped too.
          int64_t target = static_cast<int16_t>(in.Word());
          const TSeekOrigin origin = static_cast<TSeekOrigin>(in.Byte() % 2);
          const int64_t base = origin == soCurrent ? model.Position() : 0;
          // From position 100 of 500, a step of -300 gives -200 and becomes 0, and a step of 600
          // gives 700 and becomes 500.
          int64_t clamped = std::max<int64_t>(0, std::min<int64_t>(base + target, model.Size()));
          Check(s.Seek(target, origin) == clamped);
          model.SetPosition(clamped);
          break;
        }
        case 3: {
          Check(s.Seek(0, soEnd) == model.Size());
          model.Seek(0, soEnd);
          break;
        }
        case 4: {
          const int64_t n = in.Word() % 6000;
          // A new size leaves the position at the new end; the same size changes nothing.
          if (n != model.Size()) {
            model.SetSize(n);
            model.SetPosition(n);
          }
          s.SetSize(n);
          break;
        }
        case 5: {
          Check(s.Size() == model.Size() && s.Position() == model.Position());
          uint8_t h[10];
          const int64_t got = Read2(s, h, 10);
          // Only the header read moves the model. The position check below therefore also demands
          // that GetID3v2Size puts the stream back where it found it.
          model.Seek(got, soCurrent);
          (void)GetID3v2Size(s);
          Check(s.Position() == model.Position());
          break;
        }
      }
    }
    // Writes still held in the buffer reach the backing stream here, before its size and bytes are
    // checked.
    s.Flush();
  }
  Check(backing.Size() == model.Size());
  Check(backing.Size() == 0 || std::memcmp(backing.Data(), model.Data(), static_cast<size_t>(model.Size())) == 0);
  TReadMemoryStream r(data, static_cast<int64_t>(size));
  // This overload gets a pointer without a length, so the caller must make sure that a whole 10
  // byte ID3v2 header is there.
  if (size >= 10) (void)GetID3v2Size(data);
  (void)GetID3v2SizeAtStart(r);
  return 0;
}
