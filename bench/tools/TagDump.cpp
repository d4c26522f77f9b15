// tag_dump: prints what TTags loads from each file named on the command line (or every file below a
// named folder): the merged fields, the pictures (size and a checksum), the stream attributes and
// which readers loaded, once through LoadFromFile, once through LoadFromStream over an open file and
// once through LoadFromMemory. Two runs over the same files, before and after a change to how the
// readers reach their bytes, must print the same text.
//
// tag_dump --load N FILE...   only loads each file N times through LoadFromFile (for strace and
//                             time), printing nothing but the number of files with tags.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/rtl/Classes.hpp"
#include "tags/model/Varnel.hpp"

namespace {

void Collect(const std::string& path, std::vector<std::string>& out) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    out.push_back(path);
    return;
  }
  DIR* d = ::opendir(path.c_str());
  if (!d) return;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  ::closedir(d);
  std::sort(names.begin(), names.end());
  for (const auto& n : names) Collect(path + "/" + n, out);
}

std::string U8(const rtl::String& s) {
  std::string out = rtl::Utf8Encode(s);
  std::string esc;
  for (char c : out) {
    if (c == '\n') esc += "\\n";
    else if (c == '\r') esc += "\\r";
    else if (c == '\0') esc += "\\0";
    else esc += c;
  }
  return esc;
}

uint32_t Checksum(rtl::TMemoryStream& s) {
  uint32_t h = 2166136261u;
  const uint8_t* p = s.Data();
  for (int64_t i = 0; i < s.Size(); ++i) h = (h ^ p[i]) * 16777619u;
  return h;
}

void Print(const char* how, int result, tags::model::TTags& t) {
  std::printf(" %s result=%d loaded=%d\n", how, result, int(t.Loaded));
  std::printf("  readers ape=%d flac=%d id3v1=%d id3v2=%d mp4=%d ogg=%d wav=%d wma=%d\n", int(t.APEv2Tag->Loaded),
              int(t.FlacTag->Loaded), int(t.ID3v1Tag->Loaded), int(t.ID3v2Tag->Loaded), int(t.MP4Tag->Loaded()),
              int(t.OggVorbisAndOpusTag->Loaded), int(t.WAVTag->Loaded), int(t.WMATag->Loaded));
  std::printf("  names ape=[%s] flac=[%s] id3v1=[%s] id3v2=[%s] mp4=[%s] ogg=[%s] wav=[%s] wma=[%s] tags=[%s]\n",
              U8(t.APEv2Tag->FileName).c_str(), U8(t.FlacTag->FileName).c_str(),
              U8(t.ID3v1Tag->SourceFileName).c_str(), U8(t.ID3v2Tag->SourceFileName).c_str(),
              U8(t.MP4Tag->FileName).c_str(), U8(t.OggVorbisAndOpusTag->FileName).c_str(),
              U8(t.WAVTag->FileName).c_str(), U8(t.WMATag->FileName).c_str(), U8(t.FileName).c_str());
  std::printf("  sizes id3v2=%u v2.%u ape=%u wmasize=%lld\n", unsigned(t.ID3v2Tag->Size),
              unsigned(t.ID3v2Tag->MajorVersion), unsigned(t.APEv2Tag->Size), (long long)t.WMATag->FileSize);
  auto& a = *t.SourceAudioAttributes;
  std::printf("  audio ch=%u rate=%u bits=%u time=%.6f samples=%lld bitrate=%u wv=%d mpc=%d\n", unsigned(a.Channels()),
              unsigned(a.SamplesPerSec()), unsigned(a.BitsPerSample()), a.PlayTime(), (long long)a.SampleCount(),
              unsigned(a.BitRate()), int(bool(a.WAVPackAttributes)), int(bool(a.MusePackAttributes)));
  for (const auto& f : t.Tags)
    std::printf("  field [%s]=[%s] lang=[%s] desc=[%s] ext=%d\n", U8(f->Name).c_str(), U8(f->Value).c_str(),
                U8(f->Language).c_str(), U8(f->Description).c_str(), int(f->ExtTagType));
  for (const auto& c : t.CoverArts)
    std::printf("  picture [%s] size=%lld sum=%08x type=%u mime=[%s] desc=[%s] fmt=%d %ux%u\n", U8(c->Name).c_str(),
                (long long)c->Stream.Size(), Checksum(c->Stream), unsigned(c->CoverType), U8(c->MIMEType).c_str(),
                U8(c->Description).c_str(), int(c->PictureFormat), unsigned(c->Width), unsigned(c->Height));
}

void Setup(tags::model::TTags& t) {
  t.ParseWavPackAudioAttributes = true;
  t.ParseMusePackAudioAttributes = true;
}

}  // namespace

int main(int argc, char** argv) {
  int loads = 0;
  int first = 1;
  if (argc > 2 && std::strcmp(argv[1], "--load") == 0) {
    loads = std::atoi(argv[2]);
    first = 3;
  }
  std::vector<std::string> files;
  if (loads > 0) {
    // Names taken as given (no stat of our own), so that strace counts only what loading does.
    for (int i = first; i < argc; ++i) files.push_back(argv[i]);
    std::vector<rtl::String> names;
    for (const auto& f : files) names.push_back(rtl::FromUtf8(f));
    long tagged = 0;
    for (int n = 0; n < loads; ++n)
      for (const auto& f : names) {
        tags::model::TTags t;
        Setup(t);
        t.LoadFromFile(f);
        tagged += t.Loaded;
      }
    std::printf("%zu files, %ld loads with tags\n", files.size(), tagged);
    return 0;
  }
  for (int i = first; i < argc; ++i) Collect(argv[i], files);
  for (const auto& f : files) {
    const rtl::String name = rtl::FromUtf8(f);
    std::printf("%s\n", f.c_str());
    {
      tags::model::TTags t;
      Setup(t);
      const int r = t.LoadFromFile(name);
      Print("file", r, t);
    }
    rtl::Bytes bytes;
    try {
      bytes = rtl::ReadAllBytes(name);
    } catch (...) {
    }
    try {
      rtl::TFileStream s(name, rtl::fmOpenRead | rtl::fmShareDenyWrite);
      tags::model::TTags t;
      Setup(t);
      const int r = t.LoadFromStream(s, true);
      Print("stream", r, t);
    } catch (...) {
      std::printf(" stream cannot open\n");
    }
    {
      tags::model::TTags t;
      Setup(t);
      const int r = t.LoadFromMemory(bytes.data(), int64_t(bytes.size()));
      Print("memory", r, t);
    }
  }
  return 0;
}
