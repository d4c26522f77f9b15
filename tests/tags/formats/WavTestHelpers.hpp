// Helpers of the WAV tests: an independent walk over a RIFF/RF64 file's top-level chunks, and
// builders for hand-made files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/TestSupport.hpp"

namespace wavtest {

using testsupport::Bytes;

inline uint32_t Le32(const Bytes& b, size_t at) {
  return uint32_t(b.at(at)) | uint32_t(b.at(at + 1)) << 8 | uint32_t(b.at(at + 2)) << 16 | uint32_t(b.at(at + 3)) << 24;
}
inline uint64_t Le64(const Bytes& b, size_t at) { return uint64_t(Le32(b, at)) | uint64_t(Le32(b, at + 4)) << 32; }
inline void Put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
inline void Put64(Bytes& b, uint64_t v) {
  Put32(b, uint32_t(v));
  Put32(b, uint32_t(v >> 32));
}
inline void Append(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }
inline void Append(Bytes& b, const Bytes& s) { b.insert(b.end(), s.begin(), s.end()); }

// A chunk: id, size field, data and a pad byte for an odd size.
inline Bytes Chunk(const std::string& id, const Bytes& data, int64_t sizeField = -1) {
  Bytes b;
  Append(b, id);
  Put32(b, sizeField < 0 ? uint32_t(data.size()) : uint32_t(sizeField));
  Append(b, data);
  if (data.size() & 1) b.push_back(0);
  return b;
}
inline Bytes Chunk(const std::string& id, const std::string& data) { return Chunk(id, Bytes(data.begin(), data.end())); }

// "RIFF", the body's size, "WAVE", the chunks.
inline Bytes Riff(const std::vector<Bytes>& chunks) {
  Bytes body;
  Append(body, std::string("WAVE"));
  for (const auto& c : chunks) Append(body, c);
  Bytes b;
  Append(b, std::string("RIFF"));
  Put32(b, uint32_t(body.size()));
  Append(b, body);
  return b;
}

// PCM "fmt " for 8 kHz mono 8 bits, and a "data" chunk of `n` bytes.
inline Bytes FmtChunk(uint16_t blockAlign = 1) {
  Bytes f;
  f.push_back(1), f.push_back(0), f.push_back(1), f.push_back(0);
  Put32(f, 8000);
  Put32(f, 8000u * blockAlign);
  f.push_back(uint8_t(blockAlign)), f.push_back(0), f.push_back(8), f.push_back(0);
  return Chunk("fmt ", f);
}
inline Bytes DataChunk(size_t n) {
  Bytes d(n);
  for (size_t i = 0; i < n; ++i) d[i] = uint8_t(i * 7 + 3);
  return Chunk("data", d);
}

struct ChunkInfo {
  std::string ID;
  uint64_t Size = 0;     // data size (RF64 "data": from ds64)
  size_t DataPos = 0;
  std::string ListType;  // for LIST chunks
};

struct Layout {
  bool Valid = false;
  bool RF64 = false;
  uint64_t RiffSize = 0;  // header size, or ds64 RIFF size for RF64
  std::vector<ChunkInfo> Chunks;
  size_t BodyEnd = 0;     // behind the last chunk and its pad byte
  bool MissingPad = false;
};

// Walks the top-level chunks of the file at `base`; Valid when every chunk (pad included) ends
// inside the file.
inline Layout Walk(const Bytes& b, size_t base = 0) {
  Layout l;
  if (b.size() < base + 12) return l;
  const std::string id(b.begin() + long(base), b.begin() + long(base) + 4);
  l.RF64 = id == "RF64";
  if (id != "RIFF" && !l.RF64) return l;
  l.RiffSize = Le32(b, base + 4);
  uint64_t ds64Data = 0;
  size_t pos = base + 12;
  l.Valid = true;
  while (pos + 8 <= b.size()) {
    ChunkInfo c;
    c.ID.assign(b.begin() + long(pos), b.begin() + long(pos) + 4);
    c.Size = Le32(b, pos + 4);
    c.DataPos = pos + 8;
    if (l.RF64 && c.ID == "ds64") {
      l.RiffSize = Le64(b, c.DataPos);
      ds64Data = Le64(b, c.DataPos + 8);
    }
    if (l.RF64 && c.ID == "data" && c.Size == 0xFFFFFFFFu) c.Size = ds64Data;
    if (c.ID == "LIST" && c.Size >= 4) c.ListType.assign(b.begin() + long(c.DataPos), b.begin() + long(c.DataPos) + 4);
    uint64_t end = c.DataPos + c.Size + (c.Size & 1);
    if (end == b.size() + 1 && (c.Size & 1)) {
      l.MissingPad = true;  // the last chunk lacks its pad byte
      end = b.size();
    }
    if (end > b.size()) {
      l.Valid = false;
      break;
    }
    l.Chunks.push_back(c);
    pos = size_t(end);
    l.BodyEnd = pos;
  }
  return l;
}

inline Bytes ChunkData(const Bytes& b, const ChunkInfo& c) {
  return Bytes(b.begin() + long(c.DataPos), b.begin() + long(c.DataPos + c.Size));
}

inline int CountChunks(const Layout& l, const std::string& id, const std::string& listType = "") {
  int n = 0;
  for (const auto& c : l.Chunks)
    if (c.ID == id && (listType.empty() || c.ListType == listType)) ++n;
  return n;
}

inline const ChunkInfo* FindChunk(const Layout& l, const std::string& id) {
  for (const auto& c : l.Chunks)
    if (c.ID == id) return &c;
  return nullptr;
}

}  // namespace wavtest
