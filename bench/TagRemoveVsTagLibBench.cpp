// Tag removals from an MP3 with ID3v2 (1 KB of room), APEv2 and ID3v1, ours beside TagLib's on a
// copy of the same file, in one run: all tags; the APEv2 tag (the ID3v1 tag behind it stays); the
// APEv2 tag shrunk by one item (ReplayGain) and saved; the ID3v1 tag alone. Each iteration starts
// from fresh copies of the file (not timed). Reported per operation: time and the bytes passed to
// write() (from /proc/self/io) on each side, and written_x, those bytes as a share of the file (1.0:
// the file written once).
//
// The file is bench/tools/make_audio_file.py's mp3_three: a five-second stream grown to the size by
// a hole in its audio (a sparse file), made in a temporary folder under /var/tmp.
#include <benchmark/benchmark.h>

#include "bench/TagLibBenchSupport.hpp"

#include "bench/BenchSupport.hpp"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include <taglib/apetag.h>
#include <taglib/mpegfile.h>

#include "platform/rtl/SysUtils.hpp"
#include "tags/model/Varnel.hpp"

namespace {

using benchsupport::BytesWritten;
using benchsupport::Quote;
using benchsupport::Seconds;
using benchsupport::TClock;

const std::string kMakeFile = std::string(ARDUNE_SOURCE_DIR) + "/bench/tools/make_audio_file.py";

const std::string& Folder() { return benchsupport::ScratchFolder("/var/tmp/ardune-removebench-XXXXXX"); }

enum class TRemoval { AllTags, APEv2, ShrinkAPEv2, ID3v1 };

// Our side; true when it succeeded.
bool Ours(TRemoval r, const std::string& path) {
  const rtl::String name = rtl::FromUtf8(path);
  switch (r) {
    case TRemoval::AllTags: return tags::model::RemoveTagsFromFile(name, tags::model::ttAutomatic) == 0;
    case TRemoval::APEv2: return tags::model::RemoveTagsFromFile(name, tags::model::ttAPEv2) == 0;
    case TRemoval::ID3v1: return tags::model::RemoveTagsFromFile(name, tags::model::ttID3v1) == 0;
    case TRemoval::ShrinkAPEv2: {
      // As the flat library's single-format load and save do.
      tags::formats::TAPEv2Tag ape;
      if (ape.LoadFromFile(name) != 0) return false;
      ape.DeleteFrameByName(u"REPLAYGAIN_TRACK_GAIN");
      return ape.SaveToFile(name) == 0;
    }
  }
  return false;
}

bool Theirs(TRemoval r, const std::string& path) {
  TagLib::MPEG::File f(path.c_str(), false);
  if (!f.isValid()) return false;
  switch (r) {
    case TRemoval::AllTags: return f.strip(TagLib::MPEG::File::AllTags);
    case TRemoval::APEv2: return f.strip(TagLib::MPEG::File::APE);
    case TRemoval::ID3v1: return f.strip(TagLib::MPEG::File::ID3v1);
    case TRemoval::ShrinkAPEv2:
      if (!f.APETag()) return false;
      f.APETag()->removeItem("REPLAYGAIN_TRACK_GAIN");
      return f.save();
  }
  return false;
}

void Removal(benchmark::State& state, TRemoval r, int64_t size) {
  benchsupport::QuietTagLib();
  const std::string base = Folder() + "/three_" + std::to_string(size >> 20) + "MB.mp3";
  static bool made = false;
  if (!made) {
    const std::string make = "/usr/bin/python3 " + Quote(kMakeFile) + " mp3_three " + Quote(base) + " " + std::to_string(size);
    if (std::system(make.c_str()) != 0) {
      state.SkipWithError("could not make the file");
      return;
    }
    made = true;
  }
  const std::string ours = Folder() + "/ours.mp3", theirs = Folder() + "/taglib.mp3";
  double ourTime = 0, theirTime = 0;
  int64_t ourBytes = 0, theirBytes = 0, n = 0;
  bool ok = true;
  for (auto _ : state) {
    state.PauseTiming();
    ok = std::system(("cp --sparse=always " + Quote(base) + " " + Quote(ours) + " && cp --sparse=always " +
                      Quote(base) + " " + Quote(theirs)).c_str()) == 0 && ok;
    state.ResumeTiming();
    const int64_t w0 = BytesWritten();
    const auto t0 = TClock::now();
    ok = Ours(r, ours) && ok;
    const auto t1 = TClock::now();
    const int64_t w1 = BytesWritten();
    ok = Theirs(r, theirs) && ok;
    const auto t2 = TClock::now();
    ourTime += Seconds(t0, t1);
    theirTime += Seconds(t1, t2);
    ourBytes += w1 - w0;
    theirBytes += BytesWritten() - w1;
    ++n;
  }
  if (!ok) state.SkipWithError("a removal failed");
  state.counters["ours_ms"] = ourTime / double(n) * 1e3;
  state.counters["taglib_ms"] = theirTime / double(n) * 1e3;
  state.counters["ours_bytes"] = double(ourBytes) / double(n);
  state.counters["taglib_bytes"] = double(theirBytes) / double(n);
  state.counters["ours_written_x"] = double(ourBytes) / double(n) / double(size);
  state.counters["taglib_written_x"] = double(theirBytes) / double(n) / double(size);
}

const bool kRegistered = [] {
  const int64_t size = int64_t(100) << 20;
  const std::pair<const char*, TRemoval> removals[] = {
      {"AllTags", TRemoval::AllTags},
      {"APEv2BeforeID3v1", TRemoval::APEv2},
      {"ShrinkAPEv2ByOneItem", TRemoval::ShrinkAPEv2},
      {"ID3v1", TRemoval::ID3v1},
  };
  for (const auto& [name, r] : removals)
    benchmark::RegisterBenchmark((std::string("Remove/mp3_three/100MB/") + name).c_str(),
                                 [r = r, size](benchmark::State& s) { Removal(s, r, size); })
        ->Iterations(3)
        ->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace
