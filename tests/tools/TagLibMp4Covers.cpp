// taglib_mp4_covers FILE: what TagLib (an independent reader) reads of an MP4 file's "covr" item:
// one line per cover, "<format> <size> <sum>" (TagLib's format number, the byte count and a sum of
// the bytes), after a first line with the number of covers. Exit status 1 when TagLib cannot open
// the file.
#include <taglib/mp4coverart.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>

#include <cstdint>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) return 100;
  TagLib::MP4::File file(argv[1]);
  if (!file.isValid() || !file.tag()) return 1;
  const TagLib::MP4::CoverArtList covers = file.tag()->item("covr").toCoverArtList();
  std::printf("%u\n", covers.size());
  for (const TagLib::MP4::CoverArt& c : covers) {
    const TagLib::ByteVector data = c.data();
    uint64_t sum = 0;
    for (unsigned i = 0; i < data.size(); ++i) sum = sum * 31 + uint8_t(data[i]);
    std::printf("%d %u %llu\n", int(c.format()), data.size(), static_cast<unsigned long long>(sum));
  }
  return 0;
}
