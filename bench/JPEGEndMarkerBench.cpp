// Measuring a JPEG (the search for its end marker in the entropy-coded data): a memory stream is
// examined in place, a file is read in 64 KiB chunks.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <unistd.h>

#include "pictures/Wrx.Exif.BaseUtils.hpp"
#include "platform/rtl/Classes.hpp"

namespace {

// SOI, an SOS header and 4 MiB of entropy data (with stuffed FF 00 pairs) before EOI.
rtl::Bytes BigJpeg() {
  rtl::Bytes b = {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02};
  for (size_t i = 0; i < (4u << 20); ++i) b.push_back((i + 5) % 97 == 0 ? 0xFF : static_cast<uint8_t>((i + 5) % 97 == 1 ? 0 : 0x5A));
  b.push_back(0xFF);
  b.push_back(0xD9);
  return b;
}

const std::u16string& BenchFile() {
  static std::u16string name = [] {
    char tmpl[] = "/tmp/ardune-jpeg-bench-XXXXXX";
    const int fd = ::mkstemp(tmpl);
    const rtl::Bytes b = BigJpeg();
    if (::write(fd, b.data(), b.size()) != static_cast<ssize_t>(b.size())) std::abort();
    ::close(fd);
    return rtl::FromUtf8(tmpl);
  }();
  return name;
}

void MemoryStream(benchmark::State& state) {
  rtl::TMemoryStream s;
  const rtl::Bytes b = BigJpeg();
  s.WriteBuffer(b.data(), static_cast<int64_t>(b.size()));
  for (auto _ : state) {
    s.SetPosition(0);
    benchmark::DoNotOptimize(pictures::GetJPEGDataSize(s, true));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(b.size()));
}
BENCHMARK(MemoryStream);

void FileStream(benchmark::State& state) {
  int64_t size = 0;
  for (auto _ : state) {
    rtl::TFileStream f(BenchFile(), rtl::fmOpenRead | rtl::fmShareDenyWrite);
    size = f.Size();
    benchmark::DoNotOptimize(pictures::GetJPEGDataSize(f, true));
  }
  state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(FileStream);

}  // namespace
