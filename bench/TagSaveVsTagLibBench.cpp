// A title-only save of large files, ours beside TagLib's on a copy of the same file, in one run: for
// each layout (MP3 with ID3v2 padding and ID3v1; M4A with "moov" after the audio and no padding; WAV
// with an "id3 " chunk at the end; FLAC with padding; M4A with "moov" first and "free" room; Ogg
// Vorbis and Opus with the room mutagen leaves behind the comments) at
// 100 MB and 1 GB. Each iteration loads the file, sets a new title of the same length and saves it,
// on each side. Reported per save: time (load, set and save) and the bytes passed to write() (from
// /proc/self/io), the processor time, and our time of SaveToFile alone. Neither side syncs a write in
// place to the disk (we sync a rebuilt copy before it replaces the file).
//
// The files are made in a temporary folder under /var/tmp: a five-second stream from ffmpeg, tagged
// by mutagen, then grown to the size with a hole inside its audio data (a sparse file; the readers
// skip it as silence or unused sample data; in an Ogg file it stands before the last page), so that
// the tags sit where a long recording has them.
//
// LyricsSave: title and 100 KB of lyrics on an MP3 with ID3v2, APEv2 and ID3v1, whose ID3v2 tag
// outgrows its room: the whole file is written, once.
#include <benchmark/benchmark.h>

#include "bench/TagLibBenchSupport.hpp"

#include "bench/BenchSupport.hpp"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include <taglib/fileref.h>
#include <taglib/tpropertymap.h>
#include <taglib/tag.h>

#include "platform/rtl/SysUtils.hpp"
#include "tags/model/Varnel.hpp"

namespace {

// Makes a file of a kind and size (bench/tools/make_audio_file.py).
const std::string kMakeFile = std::string(ARDUNE_SOURCE_DIR) + "/bench/tools/make_audio_file.py";

struct TLayout {
  const char* Kind;
  const char* Extension;
};

const TLayout kLayouts[] = {
    {"mp3", ".mp3"}, {"m4a_end", ".m4a"}, {"wav", ".wav"},      {"flac", ".flac"},
    {"m4a_front", ".m4a"}, {"ogg_vorbis", ".ogg"}, {"opus", ".opus"},
};

using benchsupport::BytesWritten;
using benchsupport::Quote;
using benchsupport::Seconds;
using benchsupport::TClock;

const std::string& Folder() { return benchsupport::ScratchFolder("/var/tmp/ardune-savebench-XXXXXX"); }

// Our file and TagLib's copy of it, made once per layout and size.
std::pair<std::string, std::string> Files(const TLayout& l, int64_t size) {
  static std::map<std::string, std::pair<std::string, std::string>> made;
  const std::string key = std::string(l.Kind) + "_" + std::to_string(size >> 20) + "MB";
  if (auto it = made.find(key); it != made.end()) return it->second;
  const std::string ours = Folder() + "/" + key + l.Extension;
  const std::string theirs = Folder() + "/" + key + "_taglib" + l.Extension;
  const std::string make = "/usr/bin/python3 " + Quote(kMakeFile) + " " + l.Kind + " " + Quote(ours) + " " +
                           std::to_string(size);
  if (std::system(make.c_str()) != 0 ||
      std::system(("cp --sparse=always " + Quote(ours) + " " + Quote(theirs)).c_str()) != 0)
    return {};
  return made[key] = {ours, theirs};
}

// The processor time of this process so far (the wall time of a save also waits for the disk).
double CpuSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void TitleSave(benchmark::State& state, const TLayout& l, int64_t size) {
  benchsupport::QuietTagLib();
  const auto [ours, theirs] = Files(l, size);
  if (ours.empty()) {
    state.SkipWithError("could not make the file");
    return;
  }
  double ourTime = 0, ourSaveTime = 0, theirTime = 0, ourCpu = 0, theirCpu = 0;
  int64_t ourBytes = 0, theirBytes = 0;
  int64_t n = 0;
  bool ok = true;
  for (auto _ : state) {
    const std::string title = "New title " + std::to_string(n % 2);
    const int64_t w0 = BytesWritten();
    const double c0 = CpuSeconds();
    const auto t0 = TClock::now();
    {
      tags::model::TTags t;
      t.LoadFromFile(rtl::FromUtf8(ours));
      t.SetTag(u"TITLE", rtl::FromUtf8(title));
      const auto s0 = TClock::now();
      ok = t.SaveToFile(rtl::FromUtf8(ours)) == 0 && ok;
      ourSaveTime += Seconds(s0, TClock::now());
    }
    const auto t1 = TClock::now();
    const double c1 = CpuSeconds();
    const int64_t w1 = BytesWritten();
    {
      TagLib::FileRef f(theirs.c_str(), false);
      f.tag()->setTitle(TagLib::String(title, TagLib::String::UTF8));
      ok = f.save() && ok;
    }
    const auto t2 = TClock::now();
    const double c2 = CpuSeconds();
    const int64_t w2 = BytesWritten();
    ourCpu += c1 - c0;
    theirCpu += c2 - c1;
    ourTime += Seconds(t0, t1);
    theirTime += Seconds(t1, t2);
    ourBytes += w1 - w0;
    theirBytes += w2 - w1;
    ++n;
  }
  if (!ok) state.SkipWithError("a save failed");
  {
    tags::model::TTags back;
    back.LoadFromFile(rtl::FromUtf8(ours));
    if (back.GetTag(u"TITLE").rfind(u"New title ", 0) != 0) state.SkipWithError("our title did not read back");
  }
  state.counters["ours_ms"] = ourTime / double(n) * 1e3;
  state.counters["ours_save_ms"] = ourSaveTime / double(n) * 1e3;
  state.counters["taglib_ms"] = theirTime / double(n) * 1e3;
  state.counters["ours_cpu_ms"] = ourCpu / double(n) * 1e3;
  state.counters["taglib_cpu_ms"] = theirCpu / double(n) * 1e3;
  state.counters["ours_MB_written"] = double(ourBytes) / double(n) / 1e6;
  state.counters["taglib_MB_written"] = double(theirBytes) / double(n) / 1e6;
}

// Title + 100 KB of lyrics on an MP3 with ID3v2 (1 KB of room), APEv2 and ID3v1: the ID3v2 tag
// outgrows its room, so the audio moves. Each iteration starts from a fresh copy of the file (not
// timed). Reported: the bytes passed to write() per save as a share of the file (written_x: 1.0 is
// the file written once), beside TagLib's for the same edit.
void LyricsSave(benchmark::State& state, int64_t size) {
  benchsupport::QuietTagLib();
  static const TLayout layout{"mp3_three", ".mp3"};
  const auto [base, unused] = Files(layout, size);
  if (base.empty()) {
    state.SkipWithError("could not make the file");
    return;
  }
  const std::string ours = Folder() + "/lyrics_ours.mp3", theirs = Folder() + "/lyrics_taglib.mp3";
  const std::u16string lyrics(100 * 1024, u'l');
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
    {
      tags::model::TTags t;
      t.LoadFromFile(rtl::FromUtf8(ours));
      t.SetTag(u"TITLE", u"New title");
      t.SetTag(u"LYRICS", lyrics);
      ok = t.SaveToFile(rtl::FromUtf8(ours)) == 0 && ok;
    }
    const auto t1 = TClock::now();
    const int64_t w1 = BytesWritten();
    {
      TagLib::FileRef f(theirs.c_str(), false);
      TagLib::PropertyMap p = f.file()->properties();
      p.replace("TITLE", TagLib::StringList(TagLib::String("New title")));
      p.replace("LYRICS", TagLib::StringList(TagLib::String(std::string(100 * 1024, 'l'))));
      f.file()->setProperties(p);
      ok = f.save() && ok;
    }
    const auto t2 = TClock::now();
    ourTime += Seconds(t0, t1);
    theirTime += Seconds(t1, t2);
    ourBytes += w1 - w0;
    theirBytes += BytesWritten() - w1;
    ++n;
  }
  if (!ok) state.SkipWithError("a save failed");
  state.counters["ours_ms"] = ourTime / double(n) * 1e3;
  state.counters["taglib_ms"] = theirTime / double(n) * 1e3;
  state.counters["ours_written_x"] = double(ourBytes) / double(n) / double(size);
  state.counters["taglib_written_x"] = double(theirBytes) / double(n) / double(size);
}

const bool kRegistered = [] {
  benchmark::RegisterBenchmark("LyricsSave/mp3_three/100MB", [](benchmark::State& s) { LyricsSave(s, int64_t(100) << 20); })
      ->Iterations(3)
      ->Unit(benchmark::kMillisecond);
  for (int64_t size : {int64_t(100) << 20, int64_t(1) << 30})
    for (const TLayout& l : kLayouts)
      benchmark::RegisterBenchmark((std::string("TitleSave/") + l.Kind + "/" + std::to_string(size >> 20) + "MB").c_str(),
                                   [&l, size](benchmark::State& s) { TitleSave(s, l, size); })
          ->Iterations(3)
          ->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace
