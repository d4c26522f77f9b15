// The chunk walk shared by the ID3v2 container code and the audio-information readers: the outer
// form of RIFF/WAVE, RF64, AIFF/AIFC and DFF files and a walk over their top-level chunks that
// always moves forward and never reads a header outside the form or the stream.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

#include "platform/rtl/Classes.hpp"
#include "tags/id3/StreamHelpers.hpp"

namespace tags::id3::chunks {

inline bool Is(const uint8_t* p, const char* id) { return std::memcmp(p, id, 4) == 0; }

enum class TForm { RIFF, RF64, AIFF, DFF };

// The outer form of a chunked container and where its size is kept.
struct TLayout {
  TForm form = TForm::RIFF;
  int64_t base = 0;          // where the container starts
  bool bigEndian = false;
  int header = 8;            // bytes of a chunk header
  int64_t first = 12;        // offset of the first chunk from base
  uint64_t formSize = 0;     // the value of the form size field
  int64_t sizeField = 4;     // offset of that field from base
  int sizeBytes = 4;         // 4, or 8 for the ds64 RIFF size and DFF
  int64_t sizeBias = 8;      // the form ends at base + sizeBias + formSize
  bool ds64 = false;
  uint64_t ds64DataSize = 0;
  uint64_t ds64SampleCount = 0;
  int64_t streamSize = 0;

  // Where the form ends by its size field (saturated far beyond any stream).
  int64_t ClaimedEnd() const {
    const uint64_t room = uint64_t(std::numeric_limits<int64_t>::max() / 2 - base - sizeBias);
    return formSize >= room ? std::numeric_limits<int64_t>::max() / 2 : base + sizeBias + int64_t(formSize);
  }
  // Where the walk stops: the end of the form or of the stream, whichever comes first.
  int64_t End() const { return std::min(ClaimedEnd(), streamSize); }
  uint64_t SizeLimit() const { return sizeBytes == 4 ? 0xFFFFFFFFull : uint64_t(std::numeric_limits<int64_t>::max()); }
};

struct TChunk {
  uint8_t id[4] = {};
  int64_t start = 0;
  uint64_t size = 0;     // data size (for an RF64 "data" chunk of 0xFFFFFFFF: the ds64 data size)
  int64_t dataPos = 0;
  int64_t end = 0;       // behind the data and its pad byte; saturates far beyond any stream
};

constexpr int64_t Far = std::numeric_limits<int64_t>::max() / 2;

// Reads the container header at `base`. 0, or 9 when the magic is not the form's, 0xFFFF when the
// form type is not the expected one or an RF64 file lacks a usable ds64 chunk.
int ReadLayout(rtl::TStream& s, int64_t base, TForm form, TLayout& l);

// Walks the top-level chunks; `visit` answers true to stop at a chunk. Answers the boundary where
// the walk ended (behind the last chunk seen, or at the chunk visit stopped at). Every step moves
// forward, and no chunk header is read outside the form and the stream.

template <class F>
int64_t Walk(rtl::TStream& s, const TLayout& l, F&& visit) {
  const int64_t end = l.End();
  int64_t pos = l.base + l.first;
  while (pos + l.header <= end) {
    uint8_t h[12] = {};
    s.Seek(pos, rtl::soBeginning);
    Read2(s, h, l.header);
    TChunk c;
    std::memcpy(c.id, h, 4);
    c.start = pos;
    c.dataPos = pos + l.header;
    if (l.header == 12) c.size = BE64(h + 4);
    else c.size = l.bigEndian ? BE32(h + 4) : LE32(h + 4);
    if (l.form == TForm::RF64 && l.ds64 && c.size == 0xFFFFFFFFu && Is(c.id, "data")) c.size = l.ds64DataSize;
    c.end = c.size >= uint64_t(Far) ? Far : c.dataPos + int64_t(c.size) + int64_t(c.size & 1);
    if (visit(c)) return pos;
    pos = c.end;
  }
  return pos;
}

}  // namespace tags::id3::chunks
