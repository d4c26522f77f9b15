// Reading a JPEG's pixel size from its header: GetJPEGSize against libjpeg's jpeg_read_header (a
// stdio source, as a program would open the file), over two generated sets of files:
//  - "camera": Exif APP1 blocks of 20-64 KiB (maker notes, a thumbnail), some with an ICC APP2,
//    no JFIF segment, as cameras and phones write them;
//  - "small": test pictures with no or a small EXIF block, some with JFIF, some progressive.
// Each set is written once into the build folder; before timing, every file's answer is compared
// with libjpeg's and the run stops on the first difference.
#include <benchmark/benchmark.h>

#include <csetjmp>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "bench/tools/LibjpegSize.hpp"
#include "pictures/ImgSize.hpp"
#include "platform/rtl/SysUtils.hpp"

#ifndef ARDUNE_JPEG_CORPUS_DIR
#define ARDUNE_JPEG_CORPUS_DIR "/tmp/ardune-jpeg-size-corpus"
#endif

namespace {

constexpr int kFilesPerSet = 400;

using benchjpeg::TJpegError;

// One file of a set, made with libjpeg; `seed` varies the sizes and the segments.
void WriteJpeg(const std::string& path, bool camera, unsigned seed) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  jpeg_compress_struct c{};
  TJpegError err;
  c.err = jpeg_std_error(&err.Manager);
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, f);
  c.image_width = 64 + seed % 97;
  c.image_height = 48 + seed % 61;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 85, TRUE);
  c.write_JFIF_header = camera ? FALSE : (seed % 2 == 0);
  if (!camera && seed % 5 == 0) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  auto marker = [&](int code, const std::string& head, size_t size) {
    std::vector<JOCTET> data(head.begin(), head.end());
    for (size_t i = data.size(); i < size; ++i) data.push_back(JOCTET((i * 31 + seed) & 0xFF));
    jpeg_write_marker(&c, code, data.data(), unsigned(data.size()));
  };
  const std::string exif("Exif\0\0II*\0\x08\0\0\0", 14);
  if (camera) {
    marker(JPEG_APP0 + 1, exif, 20000 + (seed * 7919) % 45000);
    if (seed % 3 == 0) marker(JPEG_APP0 + 2, std::string("ICC_PROFILE\0\x01\x01", 14), 3144);
  } else if (seed % 3 != 0) {
    marker(JPEG_APP0 + 1, exif, 200 + (seed * 131) % 2000);
  }
  std::vector<JSAMPLE> row(c.image_width * 3);
  while (c.next_scanline < c.image_height) {
    for (size_t x = 0; x < row.size(); ++x) row[x] = JSAMPLE((x + c.next_scanline * 3 + seed) & 0xFF);
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&c, rows, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::fclose(f);
}

// The files of one set, written on first use.
const std::vector<std::string>& Corpus(bool camera) {
  static std::vector<std::string> sets[2];
  std::vector<std::string>& files = sets[camera ? 1 : 0];
  if (files.empty()) {
    const std::string dir = std::string(ARDUNE_JPEG_CORPUS_DIR) + (camera ? "/camera" : "/small");
    std::filesystem::create_directories(dir);
    for (int i = 0; i < kFilesPerSet; ++i) {
      const std::string path = dir + "/" + std::to_string(i) + ".jpg";
      if (!std::filesystem::exists(path)) WriteJpeg(path, camera, unsigned(i));
      files.push_back(path);
    }
  }
  return files;
}

bool LibjpegSize(const std::string& path, int& width, int& height) {
  return benchjpeg::LibjpegSize(path.c_str(), width, height);
}

// The same answer from both readers for every file of the set.
bool SameAnswers(benchmark::State& state, const std::vector<std::string>& files,
                 std::vector<std::u16string>& names) {
  for (const std::string& path : files) {
    int w1 = -1, h1 = -1, w2 = -1, h2 = -1;
    names.push_back(rtl::FromUtf8(path));
    const bool ours = pictures::GetJPEGSize(names.back(), w1, h1);
    const bool theirs = LibjpegSize(path, w2, h2);
    if (!ours || !theirs || w1 != w2 || h1 != h2) {
      state.SkipWithError(("different answers for " + path).c_str());
      return false;
    }
  }
  return true;
}

void Ardune(benchmark::State& state) {
  const auto& files = Corpus(state.range(0) != 0);
  std::vector<std::u16string> names;
  if (!SameAnswers(state, files, names)) return;
  for (auto _ : state) {
    for (const auto& name : names) {
      int w = 0, h = 0;
      benchmark::DoNotOptimize(pictures::GetJPEGSize(name, w, h));
      benchmark::DoNotOptimize(w + h);
    }
  }
  state.SetItemsProcessed(state.iterations() * int64_t(files.size()));
}

void Libjpeg(benchmark::State& state) {
  const auto& files = Corpus(state.range(0) != 0);
  std::vector<std::u16string> names;
  if (!SameAnswers(state, files, names)) return;
  for (auto _ : state) {
    for (const auto& path : files) {
      int w = 0, h = 0;
      benchmark::DoNotOptimize(LibjpegSize(path, w, h));
      benchmark::DoNotOptimize(w + h);
    }
  }
  state.SetItemsProcessed(state.iterations() * int64_t(files.size()));
}

// Argument 1: the camera set; 0: the small set.
BENCHMARK(Ardune)->ArgName("camera")->Arg(1)->Arg(0);
BENCHMARK(Libjpeg)->ArgName("camera")->Arg(1)->Arg(0);

}  // namespace
