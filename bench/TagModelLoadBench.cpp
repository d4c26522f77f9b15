// Loads every tag of a generated corpus of a few thousand files of mixed formats through TTags and
// reports files per second, and how many bytes loading read per file against the file sizes: loading
// reads the tag regions and the headers it scans, never the audio payload.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/rtl/Classes.hpp"
#include "tags/model/Varnel.hpp"

namespace {

// Forwards to a file stream and counts what is read.
class TCountingStream : public rtl::TStream {
public:
  explicit TCountingStream(rtl::TStream& inner) : FInner(inner) {}
  int64_t Read(void* buffer, int64_t count) override {
    const int64_t r = FInner.Read(buffer, count);
    BytesRead += r > 0 ? r : 0;
    return r;
  }
  int64_t Write(const void* buffer, int64_t count) override { return FInner.Write(buffer, count); }
  int64_t Seek(int64_t offset, rtl::TSeekOrigin origin) override { return FInner.Seek(offset, origin); }
  int64_t GetSize() override { return FInner.Size(); }
  int64_t BytesRead = 0;

private:
  rtl::TStream& FInner;
};

std::string FixtureDir() {
  std::string here = __FILE__;
  return here.substr(0, here.rfind("/bench/")) + "/tests/fixtures/model/";
}

// The corpus: copies of the model fixtures (MP3 with three tag formats, FLAC with pictures, MP4,
// WAVE with INFO and bext, Ogg Vorbis and Opus, WavPack, Musepack, AIFF), 3000 files in all.
const std::vector<std::u16string>& Corpus() {
  static std::vector<std::u16string> files = [] {
    const char* sources[] = {"multi.mp3", "pictures.flac", "tagged.m4a", "info.wav", "plain.ogg",
                             "plain.opus", "plain.wv", "plain.mpc", "plain.aiff", "plain.mp3"};
    std::vector<std::vector<uint8_t>> data;
    for (const char* s : sources) {
      const auto bytes = rtl::ReadAllBytes(rtl::FromUtf8(FixtureDir() + s));
      data.emplace_back(bytes.begin(), bytes.end());
    }
    char tmpl[] = "/tmp/ardune-tagcorpus-XXXXXX";
    if (!::mkdtemp(tmpl)) std::abort();
    std::vector<std::u16string> out;
    for (int i = 0; i < 3000; ++i) {
      const size_t k = size_t(i) % data.size();
      const std::string name = std::string(tmpl) + "/" + std::to_string(i) + "_" + sources[k];
      rtl::WriteAllBytes(rtl::FromUtf8(name), data[k].data(), data[k].size());
      out.push_back(rtl::FromUtf8(name));
    }
    return out;
  }();
  static const bool cleanup = [] {
    std::atexit([] {
      for (const auto& f : Corpus()) rtl::DeleteFile(f);
      ::rmdir(rtl::FileNameToOS(rtl::ExtractFileDir(Corpus().front())).c_str());
    });
    return true;
  }();
  (void)cleanup;
  return files;
}

void BM_LoadCorpusFromFiles(benchmark::State& state) {
  const auto& files = Corpus();
  int64_t loaded = 0;
  for (auto _ : state) {
    for (const auto& f : files) {
      tags::model::TTags t;
      t.ParseWavPackAudioAttributes = true;
      t.ParseMusePackAudioAttributes = true;
      t.LoadFromFile(f);
      loaded += t.Loaded;
      benchmark::DoNotOptimize(t.SourceAudioAttributes->PlayTime());
    }
  }
  state.counters["files/s"] = benchmark::Counter(double(files.size()) * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["tagged"] = double(loaded) / state.iterations();
}
BENCHMARK(BM_LoadCorpusFromFiles)->Unit(benchmark::kMillisecond);

void BM_LoadCorpusFromCountingStreams(benchmark::State& state) {
  const auto& files = Corpus();
  int64_t read = 0, total = 0;
  for (auto _ : state) {
    read = total = 0;
    for (const auto& f : files) {
      rtl::TFileStream file(f, rtl::fmOpenRead | rtl::fmShareDenyWrite);
      TCountingStream counting(file);
      tags::model::TTags t;
      t.LoadFromStream(counting, true);
      read += counting.BytesRead;
      total += file.Size();
    }
  }
  state.counters["files/s"] = benchmark::Counter(double(files.size()) * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["read/file"] = double(read) / double(files.size());
  state.counters["bytes/file"] = double(total) / double(files.size());
}
BENCHMARK(BM_LoadCorpusFromCountingStreams)->Unit(benchmark::kMillisecond);

// One file whose audio payload is 8 MB: what loading reads stays the size of its tag regions.
void BM_LoadLargeFlac(benchmark::State& state) {
  static const std::u16string name = [] {
    auto bytes = rtl::ReadAllBytes(rtl::FromUtf8(FixtureDir() + "pictures.flac"));
    bytes.resize(bytes.size() + (8 << 20), 0x55);
    const std::string path = "/tmp/ardune-large-" + std::to_string(::getpid()) + ".flac";
    rtl::WriteAllBytes(rtl::FromUtf8(path), bytes.data(), bytes.size());
    std::atexit([] { ::unlink(("/tmp/ardune-large-" + std::to_string(::getpid()) + ".flac").c_str()); });
    return rtl::FromUtf8(path);
  }();
  int64_t read = 0, size = 0;
  for (auto _ : state) {
    rtl::TFileStream file(name, rtl::fmOpenRead | rtl::fmShareDenyWrite);
    TCountingStream counting(file);
    tags::model::TTags t;
    t.LoadFromStream(counting, true);
    read = counting.BytesRead;
    size = file.Size();
  }
  state.counters["read"] = double(read);
  state.counters["size"] = double(size);
}
BENCHMARK(BM_LoadLargeFlac)->Unit(benchmark::kMillisecond);

}  // namespace
