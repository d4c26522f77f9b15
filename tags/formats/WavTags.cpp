#include "tags/formats/WavTags.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#include "platform/rtl/SafeReplace.hpp"
#include "tags/id3/StreamHelpers.hpp"

namespace tags::formats {

using rtl::Bytes;
using rtl::String;
using rtl::TMemoryStream;
using rtl::TStream;
using tags::id3::LE16;
using tags::id3::LE32;
using tags::id3::LE64;
using tags::id3::PutLE16;
using tags::id3::PutLE32;
using tags::id3::PutLE64;
using tags::id3::Read2;

namespace {

constexpr uint32_t FourCC(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) | (uint32_t(uint8_t(s[1])) << 8) | (uint32_t(uint8_t(s[2])) << 16) |
         (uint32_t(uint8_t(s[3])) << 24);
}

constexpr uint32_t idRIFF = FourCC("RIFF");
constexpr uint32_t idRF64 = FourCC("RF64");
constexpr uint32_t idWAVE = FourCC("WAVE");
constexpr uint32_t idLIST = FourCC("LIST");
constexpr uint32_t idINFO = FourCC("INFO");
constexpr uint32_t idbext = FourCC("bext");
constexpr uint32_t idcart = FourCC("cart");
constexpr uint32_t idds64 = FourCC("ds64");
constexpr uint32_t idfmt = FourCC("fmt ");
constexpr uint32_t iddata = FourCC("data");

constexpr int BEXTFixedSize = sizeof(TAG_BEXT);
constexpr int CARTFixedSize = sizeof(TAG_CART);
constexpr int64_t Int64Max = std::numeric_limits<int64_t>::max();

// Where a WAVE file's parts stand. Positions are absolute stream positions.
struct TLayout {
  bool RF64 = false;
  int64_t Base = 0;           // the "RIFF" / "RF64" id
  uint32_t HeaderSize = 0;    // the header's 32-bit size field
  uint64_t RiffSize = 0;      // RIFF: the header's size; RF64: the ds64 RIFF size
  int64_t BodyStart = 0;      // the first chunk behind "WAVE" (RF64: behind "ds64")
  int64_t BodyEnd = 0;        // end of the body as declared, never past the stream's end
  int64_t Ds64DataPos = 0;    // RF64: the ds64 data (behind its size field)
  uint64_t Ds64DataSize = 0;  // RF64: the 64-bit "data" size
  uint64_t Ds64SampleCount = 0;
  int64_t StreamSize = 0;
};

struct TChunk {
  uint32_t ID = 0;
  uint32_t Size32 = 0;  // the size field as stored
  uint64_t Size = 0;    // the data size (RF64 "data": taken from ds64 when the field is 0xFFFFFFFF)
  int64_t Pos = 0;      // the header
  int64_t DataPos = 0;
  int64_t End = 0;      // behind the data and its pad byte (saturated)
};

uint32_t ReadID(TStream& s) {
  uint8_t b[4];
  Read2(s, b, 4);
  return LE32(b);
}

// Adds without passing Int64Max.
int64_t SatAdd(int64_t pos, uint64_t n) {
  if (pos < 0) pos = 0;
  const uint64_t room = static_cast<uint64_t>(Int64Max - pos);
  return n >= room ? Int64Max : pos + static_cast<int64_t>(n);
}

// The header at `base`: "RIFF" or "RF64" (with "ds64" as its first chunk), then "WAVE".
bool ReadLayout(TStream& s, int64_t base, TLayout& l) {
  l = TLayout{};
  l.Base = base;
  l.StreamSize = s.Size();
  if (base < 0 || base + 12 > l.StreamSize) return false;
  s.Seek(base, rtl::soBeginning);
  uint8_t h[12];
  if (Read2(s, h, 12) < 12) return false;
  const uint32_t id = LE32(h);
  if (id != idRIFF && id != idRF64) return false;
  if (LE32(h + 8) != idWAVE) return false;
  l.RF64 = id == idRF64;
  l.HeaderSize = LE32(h + 4);
  if (!l.RF64) {
    l.RiffSize = l.HeaderSize;
    l.BodyStart = base + 12;
  } else {
    uint8_t d[36] = {};
    if (Read2(s, d, 8) < 8 || LE32(d) != idds64) return false;
    const uint32_t dsSize = LE32(d + 4);
    if (dsSize < 28) return false;  // too short for its own sizes
    Read2(s, d + 8, 28);
    l.Ds64DataPos = base + 20;
    l.RiffSize = LE64(d + 8);
    l.Ds64DataSize = LE64(d + 16);
    l.Ds64SampleCount = LE64(d + 24);
    l.BodyStart = SatAdd(l.Ds64DataPos, uint64_t(dsSize) + (dsSize & 1));
    if (l.BodyStart > l.StreamSize) return false;
  }
  // A body size that cannot even hold "WAVE" says nothing: take the stream's end then.
  l.BodyEnd = l.RiffSize < 4 ? l.StreamSize : std::min(SatAdd(base + 8, l.RiffSize), l.StreamSize);
  return true;
}

// The chunk header at `pos` when all 8 bytes of it lie before `limit`.
bool ReadChunkAt(TStream& s, int64_t pos, int64_t limit, const TLayout& l, TChunk& c) {
  if (pos < 0 || pos > limit - 8) return false;
  s.Seek(pos, rtl::soBeginning);
  uint8_t h[8];
  if (Read2(s, h, 8) < 8) return false;
  c.ID = LE32(h);
  c.Size32 = LE32(h + 4);
  c.Size = c.Size32;
  if (l.RF64 && c.ID == iddata && c.Size32 == 0xFFFFFFFFu) c.Size = l.Ds64DataSize;
  c.Pos = pos;
  c.DataPos = pos + 8;
  c.End = SatAdd(c.DataPos, c.Size);
  if (c.Size & 1) c.End = SatAdd(c.End, 1);
  return true;
}

// The list type of a LIST chunk (0 when it has none).
uint32_t ListType(TStream& s, const TChunk& c) {
  if (c.Size < 4) return 0;
  s.Seek(c.DataPos, rtl::soBeginning);
  return ReadID(s);
}

// The first top-level LIST INFO chunk (`want` = idINFO) or the first top-level chunk with the id
// `want`, walking up to the stream's end. The stream is left behind "INFO" or at the chunk's data.
// Other LIST chunks are skipped whole: their contents are not tag chunks, and stepping into them
// would let a damaged sub-chunk size hide the chunks behind the list.
bool FindTagChunk(TStream& s, const TLayout& l, uint32_t want, TChunk& found) {
  TChunk c;
  int64_t pos = l.BodyStart;
  while (ReadChunkAt(s, pos, l.StreamSize, l, c)) {
    const bool match = want == idINFO ? c.ID == idLIST && ListType(s, c) == idINFO : c.ID == want;
    if (match) {
      found = c;
      s.Seek(want == idINFO ? c.DataPos + 4 : c.DataPos, rtl::soBeginning);
      return true;
    }
    pos = c.End;
  }
  return false;
}

// The layout of the WAVE file whose header stands at the stream's position; the position is put
// back when nothing is found.
bool LayoutHere(TStream& s, bool rf64, TLayout& l) {
  const int64_t pos = s.Position();
  if (ReadLayout(s, pos, l) && l.RF64 == rf64) return true;
  s.Seek(pos, rtl::soBeginning);
  return false;
}

int64_t SeekTag(TStream& s, bool rf64, uint32_t want) {
  try {
    TLayout l;
    TChunk c;
    if (!LayoutHere(s, rf64, l) || !FindTagChunk(s, l, want, c)) return 0;
    return c.End - c.Pos;
  } catch (...) {
    return 0;
  }
}

// Every chunk of the body lies inside the stream, but for the last one, which may be cut short (an
// interrupted download or copy, a save stopped half-way): it is taken up to the end of the stream, as
// other readers take it. A size no stream could hold is damage, not a cut.
bool ValidBody(TStream& s, bool rf64) {
  const int64_t pos = s.Position();
  bool ok = false;
  try {
    TLayout l;
    if (ReadLayout(s, pos, l) && l.RF64 == rf64 && (!rf64 || l.HeaderSize == 0xFFFFFFFFu)) {
      const int64_t end = rf64 ? l.StreamSize : l.BodyEnd;
      ok = true;
      TChunk c;
      int64_t p = l.BodyStart;
      while (ok && p < end) {
        if (!ReadChunkAt(s, p, end, l, c)) break;  // fewer bytes than a chunk header: left as they are
        if (SatAdd(c.DataPos, c.Size) > l.StreamSize) {
          ok = c.Size < uint64_t(Int64Max / 2);
          break;
        }
        p = c.End;
      }
    }
  } catch (...) {
    ok = false;
  }
  s.Seek(pos, rtl::soBeginning);
  return ok;
}

bool IsTagChunk(TStream& s, const TChunk& c) {
  return c.ID == idbext || c.ID == idcart || (c.ID == idLIST && ListType(s, c) == idINFO);
}

// Visits the chunks of the body that a rebuild keeps (every one but LIST INFO, bext and cart);
// returns where the walk stopped.
template <typename Visit>
int64_t ForKeptChunks(TStream& src, const TLayout& l, Visit visit) {
  TChunk c;
  int64_t pos = l.BodyStart;
  while (ReadChunkAt(src, pos, l.BodyEnd, l, c)) {
    if (!IsTagChunk(src, c)) visit(c);
    pos = c.End;
  }
  return pos;
}

int UpdateTagChunks(TStream& src, TStream& dst, TStream& newChunks, bool rf64) {
  try {
    TLayout l;
    if (!LayoutHere(src, rf64, l)) return WAVTAGLIBRARY_ERROR_NOT_SUPPORTED_FORMAT;
    const int64_t added = newChunks.Size();
    // The new body's size, measured before anything is written: a RIFF file whose size would not
    // fit in 32 bits is refused without copying its audio first.
    // A kept chunk cut short by the end of the stream (the last one) is closed there: it is copied
    // with the bytes it has, its size field saying so.
    const auto present = [&](const TChunk& c) {
      return std::min<uint64_t>(c.Size, uint64_t(std::max<int64_t>(l.StreamSize - c.DataPos, 0)));
    };
    uint64_t expected = uint64_t(l.BodyStart - l.Base - 8) + uint64_t(added + (added & 1));
    const int64_t stop = ForKeptChunks(src, l, [&](const TChunk& c) {
      const uint64_t n = present(c);
      expected += 8 + n + (n & 1);
    });
    if (stop < l.BodyEnd) expected += uint64_t(l.BodyEnd - stop);
    if (!rf64 && expected > 0xFFFFFFFFu) return WAVTAGLIBRARY_ERROR_FILE_TOO_BIG;

    const int64_t dbase = dst.Position();
    // Header (and ds64), then the new chunks.
    src.Seek(l.Base, rtl::soBeginning);
    dst.CopyFrom(src, l.BodyStart - l.Base);
    newChunks.Seek(0, rtl::soBeginning);
    dst.CopyFrom(newChunks, added);
    const uint8_t zero = 0;
    if (added & 1) dst.WriteBuffer(&zero, 1);
    // The old body without its tag chunks, each chunk whole with its pad byte.
    int64_t newDataSize = -1;  // RF64: a "data" chunk whose size ds64 holds was closed
    int64_t pos = ForKeptChunks(src, l, [&](const TChunk& c) {
      const uint64_t n = present(c);
      src.Seek(c.Pos, rtl::soBeginning);
      if (n == c.Size) {
        dst.CopyFrom(src, 8 + static_cast<int64_t>(c.Size));
      } else {
        uint8_t h[8];
        PutLE32(h, c.ID);
        PutLE32(h + 4, c.Size32 == 0xFFFFFFFFu && rf64 && c.ID == iddata ? c.Size32 : static_cast<uint32_t>(n));
        if (rf64 && c.ID == iddata && c.Size32 == 0xFFFFFFFFu) newDataSize = static_cast<int64_t>(n);
        dst.WriteBuffer(h, 8);
        src.Seek(c.DataPos, rtl::soBeginning);
        dst.CopyFrom(src, static_cast<int64_t>(n));
      }
      if (n & 1) {
        uint8_t pad = 0;
        if (c.End <= l.StreamSize) src.ReadBuffer(&pad, 1);
        dst.WriteBuffer(&pad, 1);
      }
    });
    // Bytes of the body too few for a chunk header belong to it still.
    if (pos < l.BodyEnd) {
      src.Seek(pos, rtl::soBeginning);
      dst.CopyFrom(src, l.BodyEnd - pos);
      pos = l.BodyEnd;
    }
    const int64_t bodyEnd = dst.Position();
    const uint64_t newSize = static_cast<uint64_t>(bodyEnd - (dbase + 8));
    if (newSize != expected) return WAVTAGLIBRARY_ERROR;  // the source changed under us
    uint8_t b[8];
    if (!rf64) {
      PutLE32(b, static_cast<uint32_t>(newSize));
      dst.Seek(dbase + 4, rtl::soBeginning);
      dst.WriteBuffer(b, 4);
    } else {
      PutLE64(b, newSize);
      dst.Seek(dbase + 20, rtl::soBeginning);
      dst.WriteBuffer(b, 8);
      if (newDataSize >= 0) {
        PutLE64(b, static_cast<uint64_t>(newDataSize));
        dst.WriteBuffer(b, 8);
      }
    }
    dst.Seek(bodyEnd, rtl::soBeginning);
    // Whatever follows the body.
    if (pos < l.StreamSize) {
      src.Seek(pos, rtl::soBeginning);
      dst.CopyFrom(src, l.StreamSize - pos);
    }
    return WAVTAGLIBRARY_SUCCESS;
  } catch (...) {
    return WAVTAGLIBRARY_ERROR;
  }
}

// Where the WAVE header stands: at offset 0, or behind a leading ID3v2 tag. 0 or 9.
int FindWaveFile(TStream& s, int64_t& base, bool& rf64) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    base = 0;
    if (attempt == 1) {
      base = tags::id3::GetID3v2SizeAtStart(s);
      if (base == 0) break;
    }
    s.Seek(base, rtl::soBeginning);
    if (CheckRIFF(s) && ValidRIFF(s)) {
      rf64 = false;
      return WAVTAGLIBRARY_SUCCESS;
    }
    if (CheckRF64(s) && ValidRF64(s)) {
      rf64 = true;
      return WAVTAGLIBRARY_SUCCESS;
    }
  }
  return WAVTAGLIBRARY_ERROR_NOT_SUPPORTED_FORMAT;
}

// Writes the source with the new tag chunks into `dst` (from its position); a leading ID3v2 tag is
// kept as it is.
int Rebuild(TStream& src, TStream& dst, TStream& newChunks) {
  int64_t base = 0;
  bool rf64 = false;
  const int r = FindWaveFile(src, base, rf64);
  if (r != WAVTAGLIBRARY_SUCCESS) return r;
  if (base > 0) {
    src.Seek(0, rtl::soBeginning);
    dst.CopyFrom(src, base);
  }
  src.Seek(base, rtl::soBeginning);
  return rf64 ? RF64UpdateTagChunks(src, dst, newChunks) : RIFFUpdateTagChunks(src, dst, newChunks);
}

// ---------------------------------------------------------------------------------------------
// Writing in place: tag chunks that stand behind the audio (as TagLib and mutagen place them) are
// rewritten where they stand, together with the tag chunks behind them; the audio is not touched.

// The most bytes behind the first tag chunk that are rewritten in place (held in memory).
constexpr int64_t kMaxInPlaceTail = 16 << 20;

// The least audio that a save leaves where it stands when tag chunks in front of it change.
constexpr int64_t kMinKeptAudio = 1 << 20;

bool IsID3ChunkID(uint32_t id) { return id == FourCC("id3 ") || id == FourCC("ID3 ") || id == FourCC("ID32"); }

// How a save writes the new tag chunks without rebuilding the file.
struct TPatch {
  int64_t Pos = 0;
  Bytes Data;
};

struct TInPlace {
  enum { None, Unchanged, Rewrite } Kind = None;
  int64_t Start = 0;  // Tail: the bytes from here to the end are replaced by `Bytes`
  Bytes Tail;
  std::vector<TPatch> Patches;  // bytes in front of the audio overwritten with the same length
  bool KeepSize = false;        // the tail and the body size stay as they are
  TLayout Layout;
  uint64_t NewBodySize = 0;
};

constexpr uint32_t idJUNK = FourCC("JUNK");

// A filler chunk of `size` bytes in all (at least 8), its data zero.
Bytes JunkChunk(int64_t size) {
  Bytes b(static_cast<size_t>(size), 0);
  PutLE32(b.data(), idJUNK);
  PutLE32(b.data() + 4, static_cast<uint32_t>(size - 8));
  return b;
}

// Reads `n` bytes at `pos` of the stream.
Bytes ReadAt(TStream& s, int64_t pos, int64_t n) {
  Bytes b(static_cast<size_t>(n));
  s.Seek(pos, rtl::soBeginning);
  if (n > 0) s.ReadBuffer(b.data(), n);
  return b;
}

// A chunk whole with its pad byte (0 when the stream lacks it).
void AppendChunk(TStream& s, const TLayout& l, const TChunk& c, Bytes& out) {
  const Bytes b = ReadAt(s, c.Pos, 8 + static_cast<int64_t>(c.Size));
  out.insert(out.end(), b.begin(), b.end());
  if (c.Size & 1) out.push_back(c.End <= l.StreamSize ? ReadAt(s, c.End - 1, 1)[0] : 0);
}

// Decides whether the new tag chunks can be written without a rebuild: when they equal, byte for
// byte, the tag chunks the file holds in one run, or when every chunk from the first tag chunk on
// is a tag chunk (INFO, bext, cart or ID3) behind the audio; a file without INFO, bext and cart whose
// last chunk is an ID3 chunk gets the new chunks behind it. Throws on a stream failure.
TInPlace PlanInPlace(TStream& src, const Bytes& chunks) {
  TInPlace plan;
  int64_t base = 0;
  bool rf64 = false;
  if (FindWaveFile(src, base, rf64) != WAVTAGLIBRARY_SUCCESS) return plan;
  TLayout& l = plan.Layout;
  if (!ReadLayout(src, base, l) || l.RF64 != rf64) return plan;
  std::vector<TChunk> body;
  TChunk c;
  int64_t pos = l.BodyStart;
  bool cut = false;  // the last chunk is cut short by the end of the file
  while (ReadChunkAt(src, pos, l.BodyEnd, l, c)) {
    cut = SatAdd(c.DataPos, c.Size) > l.StreamSize;
    body.push_back(c);
    pos = c.End;
  }
  const int64_t walkEnd = std::min(pos, l.BodyEnd);
  Bytes padded = chunks;
  if (padded.size() & 1) padded.push_back(0);

  // The tag chunks the file holds, and whether they stand in one run.
  size_t first = body.size(), last = 0, count = 0;
  for (size_t i = 0; i < body.size(); ++i)
    if (IsTagChunk(src, body[i])) {
      first = std::min(first, i);
      last = i;
      ++count;
    }
  if (count == 0 && padded.empty()) {
    plan.Kind = TInPlace::Unchanged;
    return plan;
  }
  if (count > 0 && last - first + 1 == count && !(cut && last + 1 == body.size()) &&
      body[last].End - body[first].Pos == int64_t(padded.size())) {
    Bytes old;
    for (size_t i = first; i <= last; ++i) AppendChunk(src, l, body[i], old);
    if (old == padded) {
      plan.Kind = TInPlace::Unchanged;
      return plan;
    }
  }
  // A rebuild closes a chunk cut short.
  if (cut) return plan;
  if (count == 0) {
    // A file whose tags stand behind the audio (an ID3 chunk last) gets the new chunks behind them;
    // one without any gets them in front of the audio, rebuilt.
    if (body.empty() || !IsID3ChunkID(body.back().ID) || body.back().End > l.StreamSize) return plan;
    plan.Start = walkEnd;
    first = body.size();
  } else {
    // The run of tag chunks (INFO, bext, cart or ID3) that ends the body.
    size_t tailFirst = body.size();
    while (tailFirst > 0 && (IsTagChunk(src, body[tailFirst - 1]) || IsID3ChunkID(body[tailFirst - 1].ID)))
      --tailFirst;
    if (first >= tailFirst) {
      plan.Start = body[first].Pos;
    } else {
      // Tag chunks stand in front of the audio (ffmpeg writes its LIST INFO there). The audio stays
      // where it is when only tag chunks follow it: the new chunks go where the old ones stood when
      // they fit there, or else behind the audio, the old ones becoming filler of the same length.
      if (tailFirst == 0 || body[tailFirst - 1].ID != iddata) return plan;
      // Small audio is moved: the file stays as plain as a rebuild leaves it, without filler.
      if (body[tailFirst - 1].Size < uint64_t(kMinKeptAudio)) return plan;
      std::vector<size_t> front;
      size_t tailTags = 0;
      for (size_t i = 0; i < body.size(); ++i)
        if (IsTagChunk(src, body[i])) {
          if (i < tailFirst) front.push_back(i);
          else ++tailTags;
        }
      const bool oneRun = front.back() - front.front() + 1 == front.size();
      const int64_t room = body[front.back()].End - body[front.front()].Pos;
      const int64_t need = static_cast<int64_t>(padded.size());
      if (oneRun && tailTags == 0 && (need == room || need + 8 <= room)) {
        Bytes run = padded;
        if (need < room) {
          const Bytes junk = JunkChunk(room - need);
          run.insert(run.end(), junk.begin(), junk.end());
        }
        plan.Patches.push_back({body[front.front()].Pos, std::move(run)});
        plan.Start = l.StreamSize;
        plan.KeepSize = true;
        plan.Kind = TInPlace::Rewrite;
        return plan;
      }
      int64_t junked = 0;
      for (size_t i : front) {
        junked += body[i].End - body[i].Pos;
        if (junked > kMaxInPlaceTail) return plan;
        plan.Patches.push_back({body[i].Pos, JunkChunk(body[i].End - body[i].Pos)});
      }
      if (tailTags > 0) {
        first = tailFirst;
        while (!IsTagChunk(src, body[first])) ++first;
        plan.Start = body[first].Pos;
      } else {
        if (body.back().End > l.StreamSize) return plan;
        plan.Start = walkEnd;
        first = body.size();
      }
    }
  }
  if (l.StreamSize - plan.Start > kMaxInPlaceTail) return plan;
  Bytes& tail = plan.Tail;
  tail = padded;
  for (size_t i = first; i < body.size(); ++i)
    if (!IsTagChunk(src, body[i])) AppendChunk(src, l, body[i], tail);
  // Bytes of the body too few for a chunk header belong to it still; what follows the body stays
  // behind it.
  const Bytes rest = ReadAt(src, walkEnd, l.BodyEnd - walkEnd);
  tail.insert(tail.end(), rest.begin(), rest.end());
  plan.NewBodySize = static_cast<uint64_t>(plan.Start + static_cast<int64_t>(tail.size()) - (l.Base + 8));
  const Bytes behind = ReadAt(src, l.BodyEnd, l.StreamSize - l.BodyEnd);
  tail.insert(tail.end(), behind.begin(), behind.end());
  plan.Kind = TInPlace::Rewrite;
  return plan;
}

// Replaces the stream's bytes from `plan.Start` on by the new tail, writes the new body size, then
// the patches in front of the audio. The old bytes are held first: a write that fails (a full disk)
// puts them and the old length back.
int WriteInPlace(TStream& s, const TInPlace& plan) {
  const TLayout& l = plan.Layout;
  if (!plan.KeepSize && !l.RF64 && plan.NewBodySize > 0xFFFFFFFFu) return WAVTAGLIBRARY_ERROR_FILE_TOO_BIG;
  const int64_t sizeAt = l.RF64 ? l.Ds64DataPos : l.Base + 4;
  const int sizeBytes = l.RF64 ? 8 : 4;
  const int64_t oldSize = l.StreamSize;
  const Bytes oldTail = plan.KeepSize ? Bytes{} : ReadAt(s, plan.Start, oldSize - plan.Start);
  const Bytes oldField = ReadAt(s, sizeAt, sizeBytes);
  std::vector<TPatch> oldPatches;
  for (const TPatch& p : plan.Patches)
    oldPatches.push_back({p.Pos, ReadAt(s, p.Pos, static_cast<int64_t>(p.Data.size()))});
  uint8_t field[8];
  if (l.RF64) PutLE64(field, plan.NewBodySize);
  else PutLE32(field, static_cast<uint32_t>(plan.NewBodySize));
  try {
    if (!plan.KeepSize) {
      s.Seek(plan.Start, rtl::soBeginning);
      if (!plan.Tail.empty()) s.WriteBuffer(plan.Tail.data(), static_cast<int64_t>(plan.Tail.size()));
      if (s.Position() < s.Size()) s.SetSize(s.Position());
      s.Seek(sizeAt, rtl::soBeginning);
      s.WriteBuffer(field, sizeBytes);
    }
    for (const TPatch& p : plan.Patches) {
      s.Seek(p.Pos, rtl::soBeginning);
      s.WriteBuffer(p.Data.data(), static_cast<int64_t>(p.Data.size()));
    }
  } catch (...) {
    try {
      if (s.Size() != oldSize) s.SetSize(oldSize);
      for (const TPatch& p : oldPatches) {
        s.Seek(p.Pos, rtl::soBeginning);
        s.WriteBuffer(p.Data.data(), static_cast<int64_t>(p.Data.size()));
      }
      if (!plan.KeepSize) {
        s.Seek(plan.Start, rtl::soBeginning);
        if (!oldTail.empty()) s.WriteBuffer(oldTail.data(), static_cast<int64_t>(oldTail.size()));
        s.Seek(sizeAt, rtl::soBeginning);
        s.WriteBuffer(oldField.data(), sizeBytes);
      }
    } catch (...) {
    }
    throw;
  }
  return WAVTAGLIBRARY_SUCCESS;
}

void WriteEmptyRIFF(TStream& s) {
  uint8_t h[12];
  PutLE32(h, idRIFF);
  PutLE32(h + 4, 4);
  PutLE32(h + 8, idWAVE);
  s.Seek(0, rtl::soBeginning);
  s.WriteBuffer(h, 12);
}

// Fixed-width text fields.
String GetField(const uint8_t* field, size_t width) {
  return BytesToString(field, static_cast<int64_t>(width));
}

void SetField(uint8_t* field, size_t width, std::u16string_view v) {
  std::memset(field, 0, width);
  TBytesToBytes(GetBytesTryANSI(v, static_cast<int>(width)), field, static_cast<int>(width));
}

// Size of a chunk with a fixed part and a variable text: a zero byte is added behind a text that
// does not end with one, and the whole rounded up to an even length.
int FixedAndTextSize(int fixed, const Bytes& text) {
  int n = fixed + static_cast<int>(text.size());
  if (text.empty() || text.back() != 0) ++n;
  return n + (n & 1);
}

void WriteFixedAndText(TStream& s, uint32_t id, const void* fixed, int fixedSize, const Bytes& text,
                       int size) {
  uint8_t h[8];
  PutLE32(h, id);
  PutLE32(h + 4, static_cast<uint32_t>(size));
  s.WriteBuffer(h, 8);
  s.WriteBuffer(fixed, fixedSize);
  if (!text.empty()) s.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
  const int64_t rest = size - fixedSize - static_cast<int64_t>(text.size());
  const Bytes zeros(static_cast<size_t>(std::max<int64_t>(rest, 0)), 0);
  if (!zeros.empty()) s.WriteBuffer(zeros.data(), static_cast<int64_t>(zeros.size()));
}

// Reads a chunk made of a fixed part and a variable text: a chunk shorter than the fixed part
// leaves the rest of it zero, and only bytes that the chunk holds and the stream has are taken.
void ReadFixedAndText(TStream& s, const TChunk& c, int64_t streamSize, void* fixed, int fixedSize,
                      Bytes& text) {
  const int64_t avail = std::max<int64_t>(0, streamSize - c.DataPos);
  const int64_t n = std::min<int64_t>(static_cast<int64_t>(std::min<uint64_t>(c.Size, uint64_t(Int64Max))), avail);
  s.Seek(c.DataPos, rtl::soBeginning);
  std::memset(fixed, 0, static_cast<size_t>(fixedSize));
  Read2(s, fixed, std::min<int64_t>(n, fixedSize));
  text.clear();
  if (n > fixedSize) {
    text.resize(static_cast<size_t>(n - fixedSize));
    text.resize(static_cast<size_t>(Read2(s, text.data(), n - fixedSize)));
  }
}

int HexByte(std::u16string_view part) {
  if (part.empty() || part.size() > 8) return 0;
  uint32_t v = 0;
  for (char16_t ch : part) {
    int d;
    if (ch >= u'0' && ch <= u'9') d = ch - u'0';
    else if (ch >= u'a' && ch <= u'f') d = ch - u'a' + 10;
    else if (ch >= u'A' && ch <= u'F') d = ch - u'A' + 10;
    else return 0;
    v = (v << 4) | uint32_t(d);
  }
  return static_cast<int>(v & 0xFF);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Text conversions.

// The file's default code page here is UTF-8, so every text is stored as UTF-8 (what ffprobe and
// TagLib read); files from Windows tools in their 8-bit code page still read right, since reading
// tries UTF-8 first and falls back to Windows-1252.
Bytes GetBytesTryANSI(std::u16string_view text, int maxLength) {
  std::string utf8 = rtl::Utf8Encode(text);
  if (maxLength >= 0 && utf8.size() > static_cast<size_t>(maxLength)) {
    size_t cut = static_cast<size_t>(maxLength);
    while (cut > 0 && (uint8_t(utf8[cut]) & 0xC0) == 0x80) --cut;  // whole characters only
    utf8.resize(cut);
  }
  return Bytes(utf8.begin(), utf8.end());
}

String GetStringTryANSI(const uint8_t* data, size_t count) {
  if (count == 0) return String();
  const std::string_view sv(reinterpret_cast<const char*>(data), count);
  if (auto s = rtl::Utf8DecodeStrict(sv); s && !s->empty()) return *s;
  return rtl::AnsiDecode(data, count);
}

String BytesToString(const uint8_t* data, int64_t count) {
  if (count <= 0) return String();
  const auto* end = static_cast<const uint8_t*>(std::memchr(data, 0, static_cast<size_t>(count)));
  return GetStringTryANSI(data, end ? static_cast<size_t>(end - data) : static_cast<size_t>(count));
}

void TBytesToBytes(const Bytes& bytes, uint8_t* dest, int length) {
  for (int i = 0; i < length && static_cast<size_t>(i) < bytes.size(); ++i) {
    dest[i] = bytes[static_cast<size_t>(i)];
    if (bytes[static_cast<size_t>(i)] == 0) break;
  }
}

bool ZeroBytesMemory(const uint8_t* data, size_t count) {
  return std::all_of(data, data + count, [](uint8_t b) { return b == 0; });
}

String RIFFChunkIDToString(uint32_t id) {
  String s;
  for (int i = 0; i < 4; ++i) {
    const uint8_t b = uint8_t(id >> (8 * i));
    if (b) s.push_back(char16_t(b));
  }
  return s;
}

void String2RIFFChunkID(std::u16string_view text, uint32_t& id) {
  id = 0;
  for (size_t i = 0; i < 4 && i < text.size(); ++i) id |= uint32_t(uint8_t(text[i])) << (8 * i);
}

void StringToCART_TIMER_Usage(std::u16string_view text, TCART_TIMER_Usage& usage) {
  for (size_t i = 0; i < 4; ++i) usage[i] = i < text.size() ? uint8_t(text[i]) : uint8_t(0x20);
}

// ---------------------------------------------------------------------------------------------
// TBEXT

#define WAV_TEXT_FIELD(Class, Record, Field)                                                    \
  String Class::Get##Field() const { return GetField(Record.Field, sizeof(Record.Field)); }     \
  void Class::Set##Field(std::u16string_view v) { SetField(Record.Field, sizeof(Record.Field), v); }
#define WAV_U16_FIELD(Class, Record, Field)                                \
  uint16_t Class::Get##Field() const { return LE16(Record.Field); }       \
  void Class::Set##Field(uint16_t v) { PutLE16(Record.Field, v); }

WAV_TEXT_FIELD(TBEXT, BEXTChunk, Description)
WAV_TEXT_FIELD(TBEXT, BEXTChunk, Originator)
WAV_TEXT_FIELD(TBEXT, BEXTChunk, OriginatorReference)
WAV_TEXT_FIELD(TBEXT, BEXTChunk, OriginationDate)
WAV_TEXT_FIELD(TBEXT, BEXTChunk, OriginationTime)
WAV_TEXT_FIELD(TBEXT, BEXTChunk, Reserved)
WAV_U16_FIELD(TBEXT, BEXTChunk, Version)
WAV_U16_FIELD(TBEXT, BEXTChunk, LoudnessValue)
WAV_U16_FIELD(TBEXT, BEXTChunk, LoudnessRange)
WAV_U16_FIELD(TBEXT, BEXTChunk, MaxTruePeakLevel)
WAV_U16_FIELD(TBEXT, BEXTChunk, MaxMomentaryLoudness)
WAV_U16_FIELD(TBEXT, BEXTChunk, MaxShortTermLoudness)

uint64_t TBEXT::GetTimeReference() const { return LE64(BEXTChunk.TimeReference); }
void TBEXT::SetTimeReference(uint64_t v) { PutLE64(BEXTChunk.TimeReference, v); }

String TBEXT::GetUMID() const {
  if (GetVersion() == 0) return String();
  String s;
  for (size_t i = 0; i < sizeof(BEXTChunk.UMID); ++i) {
    if (i) s.push_back(u' ');
    s += rtl::IntToHex(BEXTChunk.UMID[i], 2);
  }
  return s;
}

void TBEXT::SetUMID(std::u16string_view v) {
  std::memset(BEXTChunk.UMID, 0, sizeof(BEXTChunk.UMID));
  size_t start = 0;
  for (size_t i = 0; i < sizeof(BEXTChunk.UMID) && start <= v.size(); ++i) {
    size_t blank = v.find(u' ', start);
    if (blank == std::u16string_view::npos) blank = v.size();
    BEXTChunk.UMID[i] = static_cast<uint8_t>(HexByte(v.substr(start, blank - start)));
    start = blank + 1;
  }
}

String TBEXT::GetCodingHistory() const {
  return BytesToString(CodingHistoryBytes.data(), static_cast<int64_t>(CodingHistoryBytes.size()));
}
void TBEXT::SetCodingHistory(std::u16string_view v) { CodingHistoryBytes = GetBytesTryANSI(v, -1); }

void TBEXT::Clear() {
  // One pass over the fixed part (assigning a value-initialised copy writes it twice).
  static_assert(std::is_trivially_copyable_v<TAG_BEXT>);
  std::memset(&BEXTChunk, 0, sizeof BEXTChunk);
  CodingHistoryBytes.clear();
}

bool TBEXT::Assign(const TBEXT& source) {
  BEXTChunk = source.BEXTChunk;
  SetCodingHistory(source.GetCodingHistory());
  return true;
}

// ---------------------------------------------------------------------------------------------
// TCART

WAV_TEXT_FIELD(TCART, CARTChunk, Version)
WAV_TEXT_FIELD(TCART, CARTChunk, Title)
WAV_TEXT_FIELD(TCART, CARTChunk, Artist)
WAV_TEXT_FIELD(TCART, CARTChunk, CutID)
WAV_TEXT_FIELD(TCART, CARTChunk, ClientID)
WAV_TEXT_FIELD(TCART, CARTChunk, Category)
WAV_TEXT_FIELD(TCART, CARTChunk, Classification)
WAV_TEXT_FIELD(TCART, CARTChunk, OutCue)
WAV_TEXT_FIELD(TCART, CARTChunk, StartDate)
WAV_TEXT_FIELD(TCART, CARTChunk, StartTime)
WAV_TEXT_FIELD(TCART, CARTChunk, EndDate)
WAV_TEXT_FIELD(TCART, CARTChunk, EndTime)
WAV_TEXT_FIELD(TCART, CARTChunk, ProducerAppID)
WAV_TEXT_FIELD(TCART, CARTChunk, ProducerAppVersion)
WAV_TEXT_FIELD(TCART, CARTChunk, UserDef)
WAV_TEXT_FIELD(TCART, CARTChunk, Reserved)
WAV_TEXT_FIELD(TCART, CARTChunk, URL)

#undef WAV_TEXT_FIELD
#undef WAV_U16_FIELD

uint32_t TCART::GetLevelReference() const { return LE32(CARTChunk.dwLevelReference); }
void TCART::SetLevelReference(uint32_t v) { PutLE32(CARTChunk.dwLevelReference, v); }

String TCART::GetTagText() const {
  return BytesToString(TagTextBytes.data(), static_cast<int64_t>(TagTextBytes.size()));
}
void TCART::SetTagText(std::u16string_view v) { TagTextBytes = GetBytesTryANSI(v, -1); }

bool TCART::GetPostTimer(int index, TCART_TIMER& timer) const {
  if (index < 0 || index > 7) return false;
  const TAG_CART_TIMER& t = CARTChunk.PostTimer[static_cast<size_t>(index)];
  size_t n = 0;
  while (n < 4 && t.Usage[n] != 0) ++n;
  timer.Usage = rtl::Latin1Decode(t.Usage.data(), n);
  timer.Value = LE32(t.Value);
  return true;
}

bool TCART::SetPostTimer(int index, const TCART_TIMER& timer) {
  if (!ClearPostTimer(index)) return false;
  TAG_CART_TIMER& t = CARTChunk.PostTimer[static_cast<size_t>(index)];
  StringToCART_TIMER_Usage(timer.Usage, t.Usage);
  PutLE32(t.Value, timer.Value);
  return true;
}

bool TCART::ClearPostTimer(int index) {
  if (index < 0 || index > 7) return false;
  CARTChunk.PostTimer[static_cast<size_t>(index)] = TAG_CART_TIMER{};
  return true;
}

void TCART::Clear() {
  static_assert(std::is_trivially_copyable_v<TAG_CART>);
  std::memset(&CARTChunk, 0, sizeof CARTChunk);
  TagTextBytes.clear();
}

bool TCART::Assign(const TCART& source) {
  CARTChunk = source.CARTChunk;
  SetTagText(source.GetTagText());
  return true;
}

// ---------------------------------------------------------------------------------------------
// TWAVTagFrame

TWAVTagFrame::TWAVTagFrame(TWAVTag* parent) : Stream(std::make_unique<TMemoryStream>()), Parent(parent) {}

int TWAVTagFrame::GetIndex() const {
  if (!Parent) return -1;
  for (int i = 0; i < Parent->Count(); ++i)
    if (Parent->Frames[static_cast<size_t>(i)].get() == this) return i;
  return -1;
}

String TWAVTagFrame::GetAsText() {
  Stream->Seek(0, rtl::soBeginning);
  if (Format != ffText || Stream->Size() == 0) return String();
  // The text ends at its terminating zero byte; a value stored without one keeps its last letter.
  return BytesToString(Stream->Data(), Stream->Size());
}

bool TWAVTagFrame::SetAsText(std::u16string_view text) {
  Stream->Clear();
  if (!text.empty()) {
    const Bytes b = GetBytesTryANSI(text, -1);
    if (!b.empty()) Stream->WriteBuffer(b.data(), static_cast<int64_t>(b.size()));
    const uint8_t zero = 0;
    Stream->WriteBuffer(&zero, 1);
    Format = ffText;
  }
  Stream->Seek(0, rtl::soBeginning);
  return true;
}

bool TWAVTagFrame::SetAsList(const rtl::TStrings& list) {
  Stream->Clear();
  const uint8_t crlf[2] = {13, 10};
  for (int i = 0; i < list.Count(); ++i) {
    const String& entry = list[i];
    const size_t eq = entry.find(u'=');
    const std::u16string_view e(entry);
    const std::u16string_view name = eq == String::npos ? e : e.substr(0, eq);
    const std::u16string_view value = eq == String::npos ? std::u16string_view() : e.substr(eq + 1);
    for (const auto part : {name, value}) {
      const Bytes b = GetBytesTryANSI(part, -1);
      if (!b.empty()) Stream->WriteBuffer(b.data(), static_cast<int64_t>(b.size()));
      Stream->WriteBuffer(crlf, 2);
    }
  }
  const uint8_t zero = 0;
  Stream->WriteBuffer(&zero, 1);
  Stream->Seek(0, rtl::soBeginning);
  Format = ffText;
  return true;
}

bool TWAVTagFrame::GetAsList(rtl::TStrings& list) {
  list.Clear();
  if (Format != ffText) return false;
  const uint8_t* p = Stream->Data();
  size_t n = static_cast<size_t>(Stream->Size());
  if (const void* z = n ? std::memchr(p, 0, n) : nullptr) n = static_cast<size_t>(static_cast<const uint8_t*>(z) - p);
  std::vector<String> lines;
  size_t start = 0;
  for (size_t i = 0; i + 1 < n; ++i) {
    if (p[i] == 13 && p[i + 1] == 10) {
      lines.push_back(GetStringTryANSI(p + start, i - start));
      start = i + 2;
      ++i;
    }
  }
  for (size_t i = 0; i + 1 < lines.size(); i += 2) list.Add(lines[i] + u"=" + lines[i + 1]);
  return list.Count() > 0;
}

void TWAVTagFrame::Clear() {
  Format = ffUnknown;
  Stream->Clear();
}

bool TWAVTagFrame::Assign(const TWAVTagFrame* source) {
  Clear();
  if (source) {
    Format = source->Format;
    if (source->Stream->Size() > 0) Stream->WriteBuffer(source->Stream->Data(), source->Stream->Size());
    Stream->Seek(0, rtl::soBeginning);
    source->Stream->Seek(0, rtl::soBeginning);
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// TWAVTag

// Every member starts as Clear() leaves it (the chunk structures are made zero-filled).
TWAVTag::TWAVTag() : BEXT(std::make_unique<TBEXT>()), CART(std::make_unique<TCART>()) {}

TWAVTag::~TWAVTag() = default;

void TWAVTag::Clear() {
  Frames.clear();
  // A list that grew gives its memory back; one at the usual size keeps it (no new block per load).
  // The first block of 256 is taken by the first add.
  if (Frames.capacity() > 256) Frames.shrink_to_fit();
  FileName.clear();
  Loaded = false;
  Size = 0;
  BEXT->Clear();
  CART->Clear();
  Attributes = TWaveFmt{};
  PlayTime = 0;
  SampleCount = 0;
  BitRate = 0;
  FFileSize = 0;
  SampleDataStartPosition = 0;
  SampleDataSize = 0;
}

int TWAVTag::LoadFromFile(std::u16string_view fileName) {
  Clear();
  Loaded = false;
  std::unique_ptr<rtl::TFileStream> file;
  try {
    if (!rtl::FileExists(fileName)) return WAVTAGLIBRARY_ERROR_OPENING_FILE;
    file = std::make_unique<rtl::TFileStream>(fileName, rtl::fmOpenRead | rtl::fmShareDenyWrite);
  } catch (...) {
    return WAVTAGLIBRARY_ERROR_OPENING_FILE;
  }
  return LoadFromFile(fileName, *file);
}

int TWAVTag::LoadFromFile(std::u16string_view fileName, TStream& file) {
  file.SetPosition(0);
  const int result = LoadFromStream(file);
  if (result == WAVTAGLIBRARY_SUCCESS) FileName = String(fileName);
  return result;
}

int TWAVTag::LoadFromStream(TStream& tagStream) {
  int result = WAVTAGLIBRARY_ERROR;
  int64_t p0 = 0;
  try {
    Loaded = false;
    BEXT->Loaded = false;
    CART->Loaded = false;
    Clear();
    p0 = tagStream.Position();
    FFileSize = tagStream.Size();
    // The WAVE header stands at the start, behind a leading ID3v2 tag, or where the caller stands.
    TLayout l;
    const int64_t id3Size = tags::id3::GetID3v2SizeAtStart(tagStream);
    bool found = false;
    for (int64_t base : {int64_t(0), id3Size, p0}) {
      if (ReadLayout(tagStream, base, l)) {
        found = true;
        break;
      }
    }
    if (!found) {
      result = WAVTAGLIBRARY_ERROR_NOT_SUPPORTED_FORMAT;
    } else {
      TChunk c;
      // Every top-level LIST INFO chunk is read, as a save writes them all into one: an item of a
      // later chunk whose identifier an earlier chunk holds already is left out (the first wins).
      int64_t walk = l.BodyStart;
      while (ReadChunkAt(tagStream, walk, l.StreamSize, l, c)) {
        walk = c.End;
        if (c.ID != idLIST || ListType(tagStream, c) != idINFO) continue;
        const int earlier = Count();
        // Sub-chunks are read only as far as the LIST chunk (and the stream) holds them.
        const int64_t listEnd = std::min(SatAdd(c.DataPos, c.Size), l.StreamSize);
        int64_t pos = c.DataPos + 4;
        while (pos <= listEnd - 8) {
          tagStream.Seek(pos, rtl::soBeginning);
          uint8_t h[8];
          Read2(tagStream, h, 8);
          const uint32_t size = LE32(h + 4);
          const int64_t n = std::min<int64_t>(size, listEnd - (pos + 8));
          pos = SatAdd(pos + 8, uint64_t(size) + (size & 1));
          const String id = RIFFChunkIDToString(LE32(h));
          const auto first = Frames.begin() + earlier;
          if (std::any_of(Frames.begin(), first, [&](const auto& f) { return f->Name == id; })) continue;
          TWAVTagFrame* frame = AddFrame(id);
          frame->Stream->CopyFrom(tagStream, n);
          frame->Stream->Seek(0, rtl::soBeginning);
          frame->Format = ffText;
        }
      }
      if (FindTagChunk(tagStream, l, idbext, c)) {
        ReadFixedAndText(tagStream, c, l.StreamSize, &BEXT->BEXTChunk, BEXTFixedSize, BEXT->CodingHistoryBytes);
        BEXT->Loaded = true;
      }
      if (FindTagChunk(tagStream, l, idcart, c)) {
        ReadFixedAndText(tagStream, c, l.StreamSize, &CART->CARTChunk, CARTFixedSize, CART->TagTextBytes);
        CART->Loaded = true;
      }
      LoadWAVEAttributes(tagStream, l.Base);
      Loaded = true;
      result = WAVTAGLIBRARY_SUCCESS;
    }
  } catch (...) {
    result = WAVTAGLIBRARY_ERROR;
  }
  try {
    tagStream.Seek(p0, rtl::soBeginning);
  } catch (...) {
  }
  return result;
}

void TWAVTag::LoadWAVEAttributes(TStream& stream, int64_t base) {
  Attributes = TWaveFmt{};
  GetWAVEInformation(stream, Attributes, base);
}

void TWAVTag::GetWAVEInformation(TStream& stream, TWaveFmt& fmt, int64_t base) {
  const int64_t pos0 = stream.Position();
  try {
    TLayout l;
    if (ReadLayout(stream, base, l)) {
      if (l.RF64) {
        SampleDataStartPosition = l.Ds64DataPos + 28;
        SampleDataSize = static_cast<int64_t>(std::min<uint64_t>(l.Ds64DataSize, uint64_t(Int64Max)));
        SampleCount = static_cast<int64_t>(std::min<uint64_t>(l.Ds64SampleCount, uint64_t(Int64Max)));
      }
      TChunk c;
      int64_t pos = l.BodyStart;
      bool haveFmt = false;
      while (ReadChunkAt(stream, pos, l.StreamSize, l, c)) {
        if (!haveFmt && c.ID == idfmt) {
          stream.Seek(c.Pos + 4, rtl::soBeginning);
          fmt = TWaveFmt::ReadFrom(stream);
          haveFmt = true;
        } else if (haveFmt && c.ID == iddata) {
          SampleDataStartPosition = c.DataPos;
          if (!l.RF64) {
            SampleDataSize = c.Size32;
            SampleCount = fmt.BlockAlign ? c.Size32 / fmt.BlockAlign : 0;
          }
          break;
        }
        pos = c.End;
      }
      PlayTime = fmt.SamplesPerSec ? static_cast<double>(SampleCount) / fmt.SamplesPerSec : 0;
      BitRate = static_cast<int32_t>(fmt.AvgBytesPerSec / 125);
    }
  } catch (...) {
  }
  stream.Seek(pos0, rtl::soBeginning);
}

TWAVTagFrame* TWAVTag::AddFrame(std::u16string_view name) {
  try {
    if (Frames.size() == Frames.capacity()) Frames.reserve(Frames.capacity() + 256);
    auto frame = std::make_unique<TWAVTagFrame>(this);
    frame->Name = String(name);
    Frames.push_back(std::move(frame));
    return Frames.back().get();
  } catch (...) {
    return nullptr;
  }
}

bool TWAVTag::DeleteFrame(int frameIndex) {
  if (frameIndex < 0 || frameIndex >= Count()) return false;
  Frames.erase(Frames.begin() + frameIndex);
  return true;
}

bool TWAVTag::DeleteFrame(std::u16string_view name) { return DeleteFrame(FrameExists(name)); }

void TWAVTag::DeleteAllFrames() { Frames.clear(); }

bool TWAVTag::DeleteFrameByName(std::u16string_view name) { return DeleteFrame(FrameExists(name)); }

int TWAVTag::FrameExists(std::u16string_view name) const {
  for (int i = 0; i < Count(); ++i)
    if (Frames[static_cast<size_t>(i)]->Name == name) return i;
  return -1;
}

int TWAVTag::FrameTypeCount(std::u16string_view name) const {
  return static_cast<int>(std::count_if(Frames.begin(), Frames.end(), [&](const auto& f) { return f->Name == name; }));
}

int TWAVTag::AddTextFrame(std::u16string_view name, std::u16string_view text) {
  TWAVTagFrame* f = AddFrame(name);
  if (!f) return -1;
  f->SetAsText(text);
  f->Format = ffText;
  return Count() - 1;
}

void TWAVTag::SetTextFrameText(std::u16string_view name, std::u16string_view text) {
  const int i = FrameExists(name);
  if (i >= 0) Frames[static_cast<size_t>(i)]->SetAsText(text);
  else AddTextFrame(name, text);
}

void TWAVTag::SetListFrameText(std::u16string_view name, const rtl::TStrings& list) {
  const int i = FrameExists(name);
  TWAVTagFrame* f = i >= 0 ? Frames[static_cast<size_t>(i)].get() : AddFrame(name);
  if (f) f->SetAsList(list);
}

String TWAVTag::ReadFrameByNameAsText(std::u16string_view name) const {
  const int i = FrameExists(name);
  if (i < 0 || Frames[static_cast<size_t>(i)]->Format != ffText) return String();
  return Frames[static_cast<size_t>(i)]->GetAsText();
}

bool TWAVTag::ReadFrameByNameAsList(std::u16string_view name, rtl::TStrings& list) const {
  const int i = FrameExists(name);
  if (i < 0) {
    list.Clear();
    return false;
  }
  return Frames[static_cast<size_t>(i)]->GetAsList(list);
}

void TWAVTag::AddBinaryFrame(std::u16string_view name, TStream& binaryStream, int64_t dataSize) {
  TWAVTagFrame* f = AddFrame(name);
  if (!f) return;
  const int64_t pos = binaryStream.Position();
  try {
    f->Stream->CopyFrom(binaryStream, dataSize);
  } catch (...) {
    binaryStream.Seek(pos, rtl::soBeginning);
    throw;
  }
  binaryStream.Seek(pos, rtl::soBeginning);
  f->Stream->Seek(0, rtl::soBeginning);
  f->Format = ffBinary;
}

void TWAVTag::RemoveEmptyFrames() {
  for (int i = Count() - 1; i >= 0; --i)
    if (Frames[static_cast<size_t>(i)]->Stream->Size() == 0) DeleteFrame(i);
}

void TWAVTag::ReSetAlreadyParsedState() {
  for (auto& f : Frames) f->AlreadyParsed = false;
}

bool TWAVTag::HaveBEXT() const {
  return !BEXT->CodingHistoryBytes.empty() ||
         !ZeroBytesMemory(reinterpret_cast<const uint8_t*>(&BEXT->BEXTChunk), BEXTFixedSize);
}

bool TWAVTag::HaveCART() const {
  return !CART->TagTextBytes.empty() ||
         !ZeroBytesMemory(reinterpret_cast<const uint8_t*>(&CART->CARTChunk), CARTFixedSize);
}

int TWAVTag::CalculateBEXTSize() const { return FixedAndTextSize(BEXTFixedSize, BEXT->CodingHistoryBytes); }

int TWAVTag::CalculateCARTSize() const { return FixedAndTextSize(CARTFixedSize, CART->TagTextBytes); }

int TWAVTag::CalculateTotalFramesSize() const {
  int64_t total = 0;
  for (const auto& f : Frames) {
    const int64_t n = f->Stream->Size();
    total += 8 + n + (n & 1);
  }
  return static_cast<int>(total);
}

int TWAVTag::CalculateTagSize() const {
  return CalculateTotalFramesSize() + CalculateBEXTSize() + CalculateCARTSize() + 28;
}

void TWAVTag::CreateTagChunks(TStream& stream) {
  if (!Frames.empty()) {
    uint8_t h[12];
    PutLE32(h, idLIST);
    PutLE32(h + 4, static_cast<uint32_t>(CalculateTotalFramesSize() + 4));
    PutLE32(h + 8, idINFO);
    stream.WriteBuffer(h, 12);
    for (const auto& f : Frames) {
      uint32_t id;
      String2RIFFChunkID(f->Name, id);
      const int64_t n = f->Stream->Size();
      PutLE32(h, id);
      PutLE32(h + 4, static_cast<uint32_t>(n));
      stream.WriteBuffer(h, 8);
      if (n > 0) stream.WriteBuffer(f->Stream->Data(), n);
      const uint8_t zero = 0;
      if (n & 1) stream.WriteBuffer(&zero, 1);
    }
  }
  if (HaveBEXT()) {
    if (BEXT->GetVersion() == 0) BEXT->SetVersion(1);
    WriteFixedAndText(stream, idbext, &BEXT->BEXTChunk, BEXTFixedSize, BEXT->CodingHistoryBytes, CalculateBEXTSize());
  }
  if (HaveCART()) {
    if (CART->GetVersion().empty()) CART->SetVersion(u"0101");
    WriteFixedAndText(stream, idcart, &CART->CARTChunk, CARTFixedSize, CART->TagTextBytes, CalculateCARTSize());
  }
}

int TWAVTag::SaveToFile(std::u16string_view fileName) {
  if (const int refused =
          LoadGuard.Refusal(String(fileName), WAVTAGLIBRARY_ERROR_OPENING_FILE, WAVTAGLIBRARY_ERROR_FILE_LOCKED))
    return refused;
  try {
    RemoveEmptyFrames();
    std::unique_ptr<TStream> source;
    if (rtl::FileExists(fileName)) {
      try {
        source = std::make_unique<rtl::TFileStream>(fileName, rtl::fmOpenReadWrite | rtl::fmShareExclusive);
      } catch (...) {
        return WAVTAGLIBRARY_ERROR_FILE_LOCKED;
      }
    } else {
      auto empty = std::make_unique<TMemoryStream>();
      WriteEmptyRIFF(*empty);
      source = std::move(empty);
    }
    int64_t base = 0;
    bool rf64 = false;
    if (FindWaveFile(*source, base, rf64) != WAVTAGLIBRARY_SUCCESS) return WAVTAGLIBRARY_ERROR_NOT_SUPPORTED_FORMAT;
    if (auto* file = dynamic_cast<rtl::TFileStream*>(source.get())) {
      TMemoryStream made;
      CreateTagChunks(made);
      const TInPlace plan = PlanInPlace(*file, made.ToBytes());
      if (plan.Kind == TInPlace::Unchanged) return WAVTAGLIBRARY_SUCCESS;
      if (plan.Kind == TInPlace::Rewrite) {
        const int r = WriteInPlace(*file, plan);
        if (r == WAVTAGLIBRARY_SUCCESS) file->Sync();
        return r;
      }
    }
    std::unique_ptr<rtl::TSafeFileReplace> replace;
    try {
      replace = std::make_unique<rtl::TSafeFileReplace>(fileName, u".tmp", dynamic_cast<rtl::THandleStream*>(source.get()));
    } catch (...) {
      return WAVTAGLIBRARY_ERROR_WRITING_FILE;
    }
    TMemoryStream chunks;
    CreateTagChunks(chunks);
    const int result = Rebuild(*source, replace->Stream(), chunks);
    if (result != WAVTAGLIBRARY_SUCCESS) {
      replace->Abandon();
      return result;
    }
    try {
      replace->Commit();
    } catch (...) {
      return WAVTAGLIBRARY_ERROR_WRITING_FILE;
    }
    return WAVTAGLIBRARY_SUCCESS;
  } catch (...) {
    return WAVTAGLIBRARY_ERROR;
  }
}

int TWAVTag::SaveToStream(TStream& stream) {
  if (const int refused = LoadGuard.Refusal(stream, WAVTAGLIBRARY_ERROR_OPENING_FILE, WAVTAGLIBRARY_ERROR_FILE_LOCKED))
    return refused;
  try {
    RemoveEmptyFrames();
    if (stream.Size() == 0) WriteEmptyRIFF(stream);
    TMemoryStream chunks;
    CreateTagChunks(chunks);
    const TInPlace plan = PlanInPlace(stream, chunks.ToBytes());
    if (plan.Kind != TInPlace::None) {
      const int r = plan.Kind == TInPlace::Rewrite ? WriteInPlace(stream, plan) : WAVTAGLIBRARY_SUCCESS;
      stream.Seek(0, rtl::soBeginning);
      return r;
    }
    TMemoryStream result;
    result.Reserve(stream.Size() + chunks.Size() + (64 << 10));  // the audio copied in without a move
    const int r = Rebuild(stream, result, chunks);
    if (r != WAVTAGLIBRARY_SUCCESS) return r;
    rtl::TakeRebuilt(stream, result);
    return WAVTAGLIBRARY_SUCCESS;
  } catch (...) {
    return WAVTAGLIBRARY_ERROR;
  }
}

bool TWAVTag::Assign(const TWAVTag& source) {
  try {
    Clear();
    FileName = source.FileName;
    Loaded = source.Loaded;
    LoadGuard = source.LoadGuard;
    Size = source.Size;
    for (const auto& f : source.Frames) {
      if (f->Format == ffText) {
        SetTextFrameText(f->Name, f->GetAsText());
      } else if (f->Format == ffBinary) {
        f->Stream->Seek(0, rtl::soBeginning);
        AddBinaryFrame(f->Name, *f->Stream, f->Stream->Size());
      }
    }
    return true;
  } catch (...) {
    return false;
  }
}

int RemoveWAVTagFromFile(std::u16string_view fileName) {
  try {
    if (!rtl::FileExists(fileName)) return WAVTAGLIBRARY_ERROR_OPENING_FILE;
    TWAVTag empty;
    return empty.SaveToFile(fileName);
  } catch (...) {
    return WAVTAGLIBRARY_ERROR;
  }
}

int RemoveWAVTagFromStream(TStream& stream) {
  try {
    if (stream.Size() == 0) return WAVTAGLIBRARY_ERROR_OPENING_FILE;
    TWAVTag empty;
    return empty.SaveToStream(stream);
  } catch (...) {
    return WAVTAGLIBRARY_ERROR;
  }
}

// ---------------------------------------------------------------------------------------------
// Chunk walkers.

namespace {
bool CheckID(TStream& s, uint32_t id) {
  try {
    const int64_t pos = s.Position();
    const uint32_t got = ReadID(s);
    s.Seek(pos, rtl::soBeginning);
    return got == id;
  } catch (...) {
    return false;
  }
}
uint32_t Clip32(int64_t v) { return static_cast<uint32_t>(std::min<int64_t>(v, 0xFFFFFFFF)); }
}  // namespace

bool CheckRIFF(TStream& stream) { return CheckID(stream, idRIFF); }
bool CheckRF64(TStream& stream) { return CheckID(stream, idRF64); }
uint32_t SeekRIFF(TStream& stream) { return Clip32(SeekTag(stream, false, idINFO)); }
int64_t SeekRF64(TStream& stream) { return SeekTag(stream, true, idINFO); }
uint32_t SeekRIFFBEXT(TStream& stream) { return Clip32(SeekTag(stream, false, idbext)); }
uint32_t SeekRIFFCART(TStream& stream) { return Clip32(SeekTag(stream, false, idcart)); }
int64_t SeekRF64BEXT(TStream& stream) { return SeekTag(stream, true, idbext); }
int64_t SeekRF64CART(TStream& stream) { return SeekTag(stream, true, idcart); }
bool ValidRIFF(TStream& stream) { return ValidBody(stream, false); }
bool ValidRF64(TStream& stream) { return ValidBody(stream, true); }

int RIFFUpdateTagChunks(TStream& source, TStream& dest, TStream& newChunks) {
  return UpdateTagChunks(source, dest, newChunks, false);
}

int RF64UpdateTagChunks(TStream& source, TStream& dest, TStream& newChunks) {
  return UpdateTagChunks(source, dest, newChunks, true);
}

}  // namespace tags::formats
