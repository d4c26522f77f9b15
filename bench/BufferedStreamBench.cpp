// The small reads of tag parsing through TBufferedStream against the same reads straight from the file.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <unistd.h>

#include "platform/rtl/Classes.hpp"
#include "tags/id3/BufferedStream.hpp"

namespace {

// The file is made on the first call, and every later call gets the same name. mkstemp fills in
// the X's of tmpl in place, so the name is taken from tmpl only afterwards.
const std::u16string& BenchFile() {
  static std::u16string name = [] {
    char tmpl[] = "/tmp/ardune-bench-XXXXXX";
    const int fd = ::mkstemp(tmpl);
    std::string block(1 << 20, '\x5A');
    if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) std::abort();
    ::close(fd);
    return rtl::FromUtf8(tmpl);
  }();
  return name;
}

// `Reader` is the type of the callable that makes a reader from the open file. The piece size must
// lie between 1 and 16, as it divides the total and buf holds 16 bytes.
template <class Reader>
void ReadInSmallPieces(benchmark::State& state, Reader&& make) {
  const int piece = static_cast<int>(state.range(0));
  uint8_t buf[16];
  for (auto _ : state) {
    // Opened anew in each iteration, so every run starts at the file's beginning and both cases
    // pay for the opening.
    rtl::TFileStream file(BenchFile(), rtl::fmOpenRead | rtl::fmShareDenyWrite);
    auto reader = make(file);
    int64_t total = 0;
    // A piece of 4 gives 16384 reads; a piece of 10 gives 6553, as the division rounds down.
    for (int i = 0; i < 65536 / piece; ++i) total += reader->Read(buf, piece);
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(state.iterations() * 65536);
}

void BM_Unbuffered(benchmark::State& state) {
  ReadInSmallPieces(state, [](rtl::TFileStream& f) {
    // Gives the bare stream the same pointer-like shape as the buffered reader, so one loop serves
    // both.
    struct Direct {
      rtl::TStream* s;
      int64_t Read(void* b, int64_t n) { return s->Read(b, n); }
    };
    return std::make_unique<Direct>(Direct{&f});
  });
}

void BM_Buffered(benchmark::State& state) {
  ReadInSmallPieces(state, [](rtl::TFileStream& f) { return std::make_unique<tags::id3::TBufferedStream>(f); });
}

}  // namespace

BENCHMARK(BM_Unbuffered)->Arg(1)->Arg(4)->Arg(10);
BENCHMARK(BM_Buffered)->Arg(1)->Arg(4)->Arg(10);
