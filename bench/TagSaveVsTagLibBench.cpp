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
//
// ManyPicturesFlacSave: a title save of a FLAC with 50,000 and with 200,000 small PICTURE blocks
// (bench/tools/make_cover_file.py; 2.7 and 10.8 MB), ours, TagLib's and mutagen's (a Python
// process timing its own load and save), each on a copy of its own. Reported: each side's time at
// both counts, its growth from the one to the other (4x the pictures), and ours against TagLib's
// and mutagen's at 200,000.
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
#include <vector>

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

// A FLAC with `count` small pictures and the copies of it for TagLib and mutagen, made once.
std::vector<std::string> ManyPictureFiles(int count) {
  static std::map<int, std::vector<std::string>> made;
  if (auto it = made.find(count); it != made.end()) return it->second;
  const std::string base = Folder() + "/pictures_" + std::to_string(count);
  const std::string make = "/usr/bin/python3 " + Quote(std::string(ARDUNE_SOURCE_DIR) + "/bench/tools/make_cover_file.py") +
                           " flac " + Quote(base + "_ours.flac") + " 4 " + std::to_string(count);
  std::vector<std::string> files = {base + "_ours.flac", base + "_taglib.flac", base + "_mutagen.flac"};
  if (std::system(make.c_str()) != 0 || std::system(("cp " + Quote(files[0]) + " " + Quote(files[1]) + " && cp " +
                                                     Quote(files[0]) + " " + Quote(files[2])).c_str()) != 0)
    files.clear();
  return made[count] = files;
}

// mutagen's load, title and save of `file`, timed inside its process; -1 on failure.
double MutagenTitleSave(const std::string& file, const std::string& title) {
  const std::string script = "import sys, time\nfrom mutagen.flac import FLAC\nt = time.monotonic()\n"
                             "f = FLAC(sys.argv[1]); f['title'] = sys.argv[2]; f.save()\n"
                             "print(time.monotonic() - t)\n";
  FILE* p = ::popen(("/usr/bin/python3 -c " + Quote(script) + " " + Quote(file) + " " + Quote(title)).c_str(), "r");
  if (!p) return -1;
  double seconds = -1;
  if (std::fscanf(p, "%lf", &seconds) != 1) seconds = -1;
  return ::pclose(p) == 0 ? seconds : -1;
}

void ManyPicturesFlacSave(benchmark::State& state) {
  benchsupport::QuietTagLib();
  const int counts[2] = {50000, 200000};
  std::vector<std::string> files[2] = {ManyPictureFiles(counts[0]), ManyPictureFiles(counts[1])};
  if (files[0].empty() || files[1].empty()) {
    state.SkipWithError("could not make the files");
    return;
  }
  double ours[2] = {}, theirs[2] = {}, mutagen[2] = {};
  int64_t n = 0;
  bool ok = true;
  for (auto _ : state) {
    const std::string title = "New title " + std::to_string(n % 2);
    for (int k = 0; k < 2; ++k) {
      const auto t0 = TClock::now();
      {
        tags::model::TTags t;
        ok = t.LoadFromFile(rtl::FromUtf8(files[k][0])) == 0 && ok;
        ok = t.CoverArtCount() == counts[k] && ok;
        t.SetTag(u"TITLE", rtl::FromUtf8(title));
        ok = t.SaveToFile(rtl::FromUtf8(files[k][0])) == 0 && ok;
      }
      const auto t1 = TClock::now();
      {
        TagLib::FileRef f(files[k][1].c_str(), false);
        f.tag()->setTitle(TagLib::String(title, TagLib::String::UTF8));
        ok = f.save() && ok;
      }
      const auto t2 = TClock::now();
      const double m = MutagenTitleSave(files[k][2], title);
      ok = m >= 0 && ok;
      ours[k] += Seconds(t0, t1);
      theirs[k] += Seconds(t1, t2);
      mutagen[k] += m;
    }
    ++n;
  }
  if (!ok) state.SkipWithError("a save failed");
  const double d = double(n);
  state.counters["ours_s_50k"] = ours[0] / d;
  state.counters["ours_s_200k"] = ours[1] / d;
  state.counters["taglib_s_50k"] = theirs[0] / d;
  state.counters["taglib_s_200k"] = theirs[1] / d;
  state.counters["mutagen_s_50k"] = mutagen[0] / d;
  state.counters["mutagen_s_200k"] = mutagen[1] / d;
  state.counters["ours_growth_4x"] = ours[0] > 0 ? ours[1] / ours[0] : 0;
  state.counters["taglib_growth_4x"] = theirs[0] > 0 ? theirs[1] / theirs[0] : 0;
  state.counters["mutagen_growth_4x"] = mutagen[0] > 0 ? mutagen[1] / mutagen[0] : 0;
  state.counters["vs_taglib_200k"] = theirs[1] > 0 ? ours[1] / theirs[1] : 0;
  state.counters["vs_mutagen_200k"] = mutagen[1] > 0 ? ours[1] / mutagen[1] : 0;
}

const bool kRegistered = [] {
  benchmark::RegisterBenchmark("ManyPicturesFlacSave/50k_and_200k", ManyPicturesFlacSave)
      ->Iterations(1)
      ->Repetitions(3)
      ->Unit(benchmark::kMillisecond);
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
