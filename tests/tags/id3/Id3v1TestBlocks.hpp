// Builders for ID3v1 blocks and Lyrics3 v2 blocks used by the ID3v1 tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/rtl/Classes.hpp"
#include "tests/support/TestSupport.hpp"

namespace id3v1test {

using Bytes = std::vector<uint8_t>;

using testsupport::Str;

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A 128-byte block: "TAG", fields at their offsets (cut to their size), genre byte.
struct Block {
  std::string title{}, artist{}, album{}, year{}, comment{};
  int track = -1;  // >= 0: comment byte 28 = 0, byte 29 = track
  uint8_t genre = 255;

  Bytes Build() const {
    Bytes b(128, 0);
    std::memcpy(b.data(), "TAG", 3);
    auto put = [&](size_t offset, size_t size, const std::string& s) {
      std::memcpy(b.data() + offset, s.data(), std::min(size, s.size()));
    };
    put(3, 30, title);
    put(33, 30, artist);
    put(63, 30, album);
    put(93, 4, year);
    put(97, 30, comment);
    if (track >= 0) {
      b[125] = 0;
      b[126] = static_cast<uint8_t>(track);
    }
    b[127] = genre;
    return b;
  }
};

// "LYRICSBEGIN", the fields (identifier, 5 length digits, content), the size digits, "LYRICS200".
inline Bytes Lyrics3(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string body = "LYRICSBEGIN";
  for (const auto& [id, content] : fields) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%05zu", content.size());
    body += id + digits + content;
  }
  char size[8];
  std::snprintf(size, sizeof size, "%06zu", body.size());
  return Str(body + size + "LYRICS200");
}

// A memory stream holding the given bytes.
class MemStream : public rtl::TMemoryStream {
public:
  explicit MemStream(const Bytes& bytes) {
    if (!bytes.empty()) WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  }
};

// Stand-in audio: bytes that contain none of the markers.
inline Bytes Audio(size_t n = 300) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(0x80 + i % 64);
  return b;
}

}  // namespace id3v1test
