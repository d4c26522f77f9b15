// Loads the same mixed corpus through TTags::LoadFromFile and through TagLib's FileRef (the
// yardstick: tags, every property and the audio properties), format by format, both in the same
// iteration, and reports each side's time and the speed-up (TagLib's time over ours). The corpus is
// a few copies of every audio fixture under tests/fixtures, written into the build folder.
//
// BM_FlatLoadVsTagLib/3280 loads 16 copies of every fixture (3,280 small files of every format)
// through the flat C library (Varnel_Create, Varnel_Load automatic, Varnel_Free per file) and
// through TagLib, five rounds each in turn, and reports the best round of each side (ours_ms,
// taglib_ms) and the speed-up. What a plain load asks of the kernel is shown with strace -c on a
// program that loads one file many times through the library.
#include <benchmark/benchmark.h>

#include "bench/TagLibBenchSupport.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <taglib/audioproperties.h>
#include <taglib/fileref.h>
#include <taglib/tpropertymap.h>

#include "capi/Ardune.h"
#include "platform/rtl/Classes.hpp"
#include "tags/model/Varnel.hpp"

#ifndef ARDUNE_SOURCE_DIR
#define ARDUNE_SOURCE_DIR "."
#endif
#ifndef ARDUNE_TAG_CORPUS_DIR
#define ARDUNE_TAG_CORPUS_DIR "/tmp/ardune-tag-corpus"
#endif

namespace {

constexpr int kCopies = 4;

struct TFormat {
  const char* Name;
  std::vector<const char*> Extensions;
};

const std::vector<TFormat>& Formats() {
  static const std::vector<TFormat> formats = {
      {"mp3", {".mp3"}},   {"flac", {".flac"}}, {"m4a", {".m4a", ".mp4"}}, {"ogg", {".ogg", ".oga"}},
      {"opus", {".opus"}}, {"wav", {".wav"}},   {"wv", {".wv"}},           {"mpc", {".mpc"}},
      {"ape", {".ape"}},   {"wma", {".wma"}},   {"aiff", {".aiff", ".aifc"}}, {"dsf", {".dsf"}},
      {"dff", {".dff"}}};
  return formats;
}

std::string SourceRoot() { return ARDUNE_SOURCE_DIR; }

const char* FormatOf(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return nullptr;
  std::string ext = name.substr(dot);
  for (auto& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  for (const auto& f : Formats())
    for (const char* e : f.Extensions)
      if (ext == e) return f.Name;
  return nullptr;
}

void Walk(const std::string& dir, std::vector<std::string>& out) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    const std::string path = dir + "/" + e->d_name;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) Walk(path, out);
    else if (S_ISREG(st.st_mode)) out.push_back(path);
  }
  ::closedir(d);
}

// Format name -> the corpus files of that format (UTF-8 paths): `copies` copies of every fixture,
// in a folder of their own.
std::map<std::string, std::vector<std::string>> MakeCorpus(const std::string& root, int copies) {
  std::vector<std::string> sources;
  Walk(SourceRoot() + "/tests/fixtures", sources);
  std::sort(sources.begin(), sources.end());
  ::mkdir(root.c_str(), 0755);
  std::map<std::string, std::vector<std::string>> out;
  int serial = 0;
  for (const auto& s : sources) {
    const char* format = FormatOf(s);
    if (!format) continue;
    const rtl::Bytes bytes = rtl::ReadAllBytes(rtl::FromUtf8(s));
    const std::string dir = root + "/" + format;
    ::mkdir(dir.c_str(), 0755);
    const std::string base = s.substr(s.rfind('/') + 1);
    for (int k = 0; k < copies; ++k) {
      const std::string name = dir + "/" + std::to_string(serial++) + "_" + base;
      rtl::WriteAllBytes(rtl::FromUtf8(name), bytes.data(), bytes.size());
      out[format].push_back(name);
    }
  }
  return out;
}

const std::map<std::string, std::vector<std::string>>& Corpus() {
  static const std::map<std::string, std::vector<std::string>> corpus = MakeCorpus(ARDUNE_TAG_CORPUS_DIR, kCopies);
  return corpus;
}

int64_t LoadOurs(const std::vector<rtl::String>& files) {
  int64_t found = 0;
  for (const auto& f : files) {
    tags::model::TTags t;
    t.ParseWavPackAudioAttributes = true;
    t.ParseMusePackAudioAttributes = true;
    t.LoadFromFile(f);
    found += t.Count();
    benchmark::DoNotOptimize(t.SourceAudioAttributes->PlayTime());
  }
  return found;
}

int64_t LoadTagLib(const std::vector<std::string>& files) {
  int64_t found = 0;
  for (const auto& f : files) {
    TagLib::FileRef ref(f.c_str(), true, TagLib::AudioProperties::Average);
    if (ref.isNull()) continue;
    found += int64_t(ref.file()->properties().size());
    if (ref.audioProperties()) benchmark::DoNotOptimize(ref.audioProperties()->lengthInMilliseconds());
  }
  return found;
}

void BM_TagLoadVsTagLib(benchmark::State& state, std::string format) {
  benchsupport::QuietTagLib();
  std::vector<std::string> files;
  for (const auto& [name, list] : Corpus())
    if (format == "all" || name == format) files.insert(files.end(), list.begin(), list.end());
  std::vector<rtl::String> names;
  for (const auto& f : files) names.push_back(rtl::FromUtf8(f));
  using clock = std::chrono::steady_clock;
  clock::duration ours{}, theirs{};
  int64_t oursFields = 0, theirFields = 0;
  for (auto _ : state) {
    const auto t0 = clock::now();
    oursFields = LoadOurs(names);
    const auto t1 = clock::now();
    theirFields = LoadTagLib(files);
    const auto t2 = clock::now();
    ours += t1 - t0;
    theirs += t2 - t1;
  }
  const double o = std::chrono::duration<double>(ours).count(), t = std::chrono::duration<double>(theirs).count();
  const double n = double(state.iterations());
  state.counters["files"] = double(files.size());
  state.counters["ours_us/file"] = o / n / double(files.size()) * 1e6;
  state.counters["taglib_us/file"] = t / n / double(files.size()) * 1e6;
  state.counters["speedup"] = o > 0 ? t / o : 0;
  state.counters["fields"] = double(oursFields);
  state.counters["taglib_fields"] = double(theirFields);
}

// Through the flat library, as a program in another language loads a folder: a handle per file.
int64_t LoadFlat(const std::vector<std::u16string>& files) {
  int64_t found = 0;
  for (const auto& f : files) {
    VarnelHandle h = Varnel_Create();
    if (Varnel_Load(h, f.c_str(), VARNEL_TT_AUTOMATIC, -1) == 0) found += Varnel_TagCount(h, VARNEL_TT_AUTOMATIC);
    Varnel_Free(h);
  }
  return found;
}

void BM_FlatLoadVsTagLib(benchmark::State& state) {
  benchsupport::QuietTagLib();
  static const std::map<std::string, std::vector<std::string>> corpus =
      MakeCorpus(std::string(ARDUNE_TAG_CORPUS_DIR) + "-flat", 16);
  std::vector<std::string> files;
  for (const auto& [name, list] : corpus) files.insert(files.end(), list.begin(), list.end());
  std::vector<std::u16string> names;
  for (const auto& f : files) names.push_back(rtl::FromUtf8(f));
  constexpr int kRounds = 5;
  double ours = 1e9, theirs = 1e9;
  int64_t oursFields = 0, theirFields = 0;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      const auto t0 = benchsupport::TClock::now();
      oursFields = LoadFlat(names);
      const auto t1 = benchsupport::TClock::now();
      theirFields = LoadTagLib(files);
      const auto t2 = benchsupport::TClock::now();
      ours = std::min(ours, benchsupport::Seconds(t0, t1));
      theirs = std::min(theirs, benchsupport::Seconds(t1, t2));
    }
  }
  state.counters["files"] = double(files.size());
  state.counters["ours_ms"] = ours * 1e3;
  state.counters["taglib_ms"] = theirs * 1e3;
  state.counters["speedup"] = ours > 0 ? theirs / ours : 0;
  state.counters["fields"] = double(oursFields);
  state.counters["taglib_fields"] = double(theirFields);
}

const bool kRegistered = [] {
  benchmark::RegisterBenchmark("BM_FlatLoadVsTagLib/3280", BM_FlatLoadVsTagLib)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1);
  benchmark::RegisterBenchmark("BM_TagLoadVsTagLib/all", BM_TagLoadVsTagLib, std::string("all"))
      ->Unit(benchmark::kMillisecond);
  for (const auto& f : Formats())
    benchmark::RegisterBenchmark((std::string("BM_TagLoadVsTagLib/") + f.Name).c_str(), BM_TagLoadVsTagLib,
                                 std::string(f.Name))
        ->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace
