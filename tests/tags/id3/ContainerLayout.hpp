// An independent reader of RIFF/WAVE, RF64, AIFF, DSF and DFF layouts for the container tests: it
// checks that every size field equals the real layout and lists the chunks with their data.
#pragma once

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace containertest {

using Bytes = std::vector<uint8_t>;

struct Chunk {
  std::string id;
  Bytes data;
};

struct Layout {
  std::string form;           // "RIFF", "RF64", "FORM", "DSD ", "FRM8"
  std::vector<Chunk> chunks;  // top-level chunks in order (DSF: "DSD " without its size fields, "fmt ",
                              // "data", then "ID3" for the metadata)
  std::string error;          // empty when every size field is right
};

inline uint64_t Le(const Bytes& b, size_t at, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | b.at(at + size_t(i));
  return v;
}
inline uint64_t Be(const Bytes& b, size_t at, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | b.at(at + size_t(i));
  return v;
}

inline Layout ReadLayout(const Bytes& f) {
  Layout l;
  if (f.size() < 16) {
    l.error = "too short";
    return l;
  }
  l.form.assign(f.begin(), f.begin() + 4);
  if (l.form == "DSD ") {
    const uint64_t total = Le(f, 12, 8), meta = Le(f, 20, 8);
    if (total != f.size()) l.error = "DSF total size " + std::to_string(total) + " for " + std::to_string(f.size());
    size_t pos = 0;
    for (int i = 0; i < 3; ++i) {
      const uint64_t n = Le(f, pos + 4, 8);
      if (pos + n > f.size()) {
        l.error = "DSF chunk past the end";
        return l;
      }
      l.chunks.push_back({std::string(f.begin() + long(pos), f.begin() + long(pos) + 4),
                          i == 0 ? Bytes() : Bytes(f.begin() + long(pos), f.begin() + long(pos + n))});
      pos += n;
    }
    if (meta == 0 && pos != f.size()) l.error = "DSF without metadata has bytes behind the data";
    if (meta != 0) {
      if (meta != pos) l.error = "DSF metadata offset " + std::to_string(meta) + " is not behind the data";
      else if (f.size() - pos < 10 || std::memcmp(f.data() + pos, "ID3", 3) != 0) l.error = "no ID3 at the metadata offset";
      else l.chunks.push_back({"ID3", Bytes(f.begin() + long(pos), f.end())});
    }
    return l;
  }
  const bool dff = l.form == "FRM8";
  const bool be = dff || l.form == "FORM";
  const int header = dff ? 12 : 8;
  size_t pos = dff ? 16 : 12;
  uint64_t formSize = dff ? Be(f, 4, 8) : be ? Be(f, 4, 4) : Le(f, 4, 4);
  uint64_t ds64Data = 0;
  if (l.form == "RF64") {
    if (formSize != 0xFFFFFFFF) l.error = "RF64 header size is not 0xFFFFFFFF";
    formSize = Le(f, 20, 8);
    ds64Data = Le(f, 28, 8);
  }
  const uint64_t bias = dff ? 12 : 8;
  if (formSize + bias != f.size())
    l.error = "form size " + std::to_string(formSize) + " for a file of " + std::to_string(f.size());
  while (pos < f.size()) {
    if (pos + size_t(header) > f.size()) {
      l.error = "partial chunk header at " + std::to_string(pos);
      break;
    }
    const std::string id(f.begin() + long(pos), f.begin() + long(pos) + 4);
    uint64_t n = dff ? Be(f, pos + 4, 8) : be ? Be(f, pos + 4, 4) : Le(f, pos + 4, 4);
    if (l.form == "RF64" && id == "data" && n == 0xFFFFFFFF) n = ds64Data;
    const size_t data = pos + size_t(header);
    if (n > f.size() - data) {
      l.error = "chunk " + id + " runs past the end";
      break;
    }
    l.chunks.push_back({id, Bytes(f.begin() + long(data), f.begin() + long(data + n))});
    // The RIFF size inside ds64 is a size field, checked above, not content.
    if (id == "ds64" && n >= 8) std::fill(l.chunks.back().data.begin(), l.chunks.back().data.begin() + 8, 0);
    pos = data + n + (n & 1);
    if (pos > f.size()) l.error = "pad byte missing behind " + id;
  }
  return l;
}

inline bool IsTagChunk(const std::string& id) { return id == "id3 " || id == "ID3 " || id == "ID32" || id == "ID3"; }

// Every chunk but the tag chunks, in order (the audio and the other metadata).
inline std::vector<Chunk> OtherChunks(const Layout& l) {
  std::vector<Chunk> out;
  for (const Chunk& c : l.chunks)
    if (!IsTagChunk(c.id)) out.push_back(c);
  return out;
}

inline bool SameChunks(const std::vector<Chunk>& a, const std::vector<Chunk>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].id != b[i].id || a[i].data != b[i].data) return false;
  return true;
}

inline int TagChunkCount(const Layout& l) {
  int n = 0;
  for (const Chunk& c : l.chunks) n += IsTagChunk(c.id);
  return n;
}

}  // namespace containertest
