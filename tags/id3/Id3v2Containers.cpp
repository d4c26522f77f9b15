// ID3v2 tags inside RIFF/WAVE, RF64, AIFF/AIFC, DSF and DFF files: recognising, locating, checking,
// writing and removing.
#include "tags/id3/Id3v2Containers.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "platform/rtl/LoadGuard.hpp"
#include "platform/rtl/SafeReplace.hpp"
#include "tags/id3/BufferedStream.hpp"
#include "tags/id3/ContainerChunks.hpp"
#include "tags/id3/StreamHelpers.hpp"

namespace tags::id3 {

namespace chunks {

int ReadLayout(rtl::TStream& s, int64_t base, TForm form, TLayout& l) {
  l = TLayout();
  l.form = form;
  l.base = base;
  l.streamSize = s.Size();
  uint8_t h[16] = {};
  s.Seek(base, rtl::soBeginning);
  const int64_t got = Read2(s, h, 16);
  if (got < 12) return ID3V2LIBRARY_ERROR_NOT_SUPPORTED_FORMAT;
  switch (form) {
    case TForm::RIFF:
      if (!Is(h, "RIFF")) return ID3V2LIBRARY_ERROR_NOT_SUPPORTED_FORMAT;
      if (!Is(h + 8, "WAVE")) return ID3V2LIBRARY_ERROR_UNKNOWN;
      l.formSize = LE32(h + 4);
      return 0;
    case TForm::AIFF:
      if (!Is(h, "FORM")) return ID3V2LIBRARY_ERROR_NOT_SUPPORTED_FORMAT;
      if (!Is(h + 8, "AIFF") && !Is(h + 8, "AIFC")) return ID3V2LIBRARY_ERROR_UNKNOWN;
      l.bigEndian = true;
      l.formSize = BE32(h + 4);
      return 0;
    case TForm::DFF:
      if (got < 16 || !Is(h, "FRM8") || !Is(h + 12, "DSD ")) return ID3V2LIBRARY_ERROR_NOT_SUPPORTED_FORMAT;
      l.bigEndian = true;
      l.header = 12;
      l.first = 16;
      l.formSize = BE64(h + 4);
      l.sizeBytes = 8;
      l.sizeBias = 12;
      return 0;
    case TForm::RF64: {
      if (!Is(h, "RF64")) return ID3V2LIBRARY_ERROR_NOT_SUPPORTED_FORMAT;
      if (!Is(h + 8, "WAVE")) return ID3V2LIBRARY_ERROR_NOT_SUPPORTED_FORMAT;
      l.formSize = LE32(h + 4);
      if (Is(h + 12, "ds64")) {
        uint8_t d[28] = {};
        s.Seek(base + 16, rtl::soBeginning);
        Read2(s, d, 4);
        const uint32_t ds64Size = LE32(d);
        // The ds64 chunk must hold its two sizes and stay inside the stream.
        if (ds64Size < 16 || base + 20 + int64_t(ds64Size) > l.streamSize) return ID3V2LIBRARY_ERROR_UNKNOWN;
        Read2(s, d + 4, 24);
        l.ds64 = true;
        l.ds64DataSize = LE64(d + 12);
        if (ds64Size >= 24) l.ds64SampleCount = LE64(d + 20);
        // ds64 stays the first chunk: walks (and new chunks) begin behind it.
        l.first = 20 + int64_t(ds64Size) + int64_t(ds64Size & 1);
        if (l.formSize == 0xFFFFFFFFu) {
          l.formSize = LE64(d + 4);
          l.sizeField = 20;
          l.sizeBytes = 8;
        }
      } else if (l.formSize == 0xFFFFFFFFu) {
        return ID3V2LIBRARY_ERROR_UNKNOWN;
      }
      return 0;
    }
  }
  return ID3V2LIBRARY_ERROR_UNKNOWN;
}

}  // namespace chunks

namespace {

using namespace chunks;


bool ReadIs(rtl::TStream& s, const char* id) {
  uint8_t b[4];
  return Read2(s, b, 4) == 4 && Is(b, id);
}

// ReadIs for the container checks: a stream that fails is no match.
bool CheckNext(rtl::TStream& s, const char* id) {
  try {
    return ReadIs(s, id);
  } catch (...) {
    return false;
  }
}

bool IsID3Chunk(const TLayout& l, const uint8_t* id) {
  if (Is(id, "ID3 ")) return true;
  return (l.form == TForm::RIFF || l.form == TForm::RF64) && (Is(id, "id3 ") || Is(id, "ID32"));
}

// The first top-level ID3 chunk; `boundary` is where the walk ended when there is none.
bool FindID3(rtl::TStream& s, const TLayout& l, TChunk& found, int64_t& boundary) {
  bool hit = false;
  boundary = Walk(s, l, [&](const TChunk& c) {
    if (!IsID3Chunk(l, c.id)) return false;
    found = c;
    hit = true;
    return true;
  });
  return hit;
}

// A chunk whose data runs past the end of the stream is the last one the walk meets: a file cut
// short (an interrupted download or copy, a save stopped half-way). It is taken up to the end of the
// stream, as other readers take it. A size that no stream could hold is damage, not a cut.
bool ChunkSizesSound(rtl::TStream& s, const TLayout& l) {
  bool ok = true;
  Walk(s, l, [&](const TChunk& c) {
    ok = c.size < uint64_t(Far);
    return !ok;
  });
  return ok;
}

// The chunk cut short by the end of the stream, if there is one.
bool FindCutChunk(rtl::TStream& s, const TLayout& l, TChunk& cut) {
  bool hit = false;
  Walk(s, l, [&](const TChunk& c) {
    hit = c.size < uint64_t(Far) && c.dataPos + int64_t(c.size) > l.streamSize;
    if (hit) cut = c;
    return hit;
  });
  return hit;
}

// The bytes of a cut chunk's data that the stream holds.
int64_t PresentData(const TLayout& l, const TChunk& c) { return std::max<int64_t>(l.streamSize - c.dataPos, 0); }


bool ValidForm(rtl::TStream& s, TForm form) {
  try {
    const int64_t keep = s.Position();
    TLayout l;
    bool ok = ReadLayout(s, 0, form, l) == 0 && ChunkSizesSound(s, l);
    s.Seek(keep, rtl::soBeginning);
    return ok;
  } catch (...) {
    return false;
  }
}

struct TPatch {
  int64_t pos;
  uint8_t bytes[8];
  int count;
};

TPatch SizePatch(const TLayout& l, uint64_t value) {
  TPatch p{l.base + l.sizeField, {}, l.sizeBytes};
  if (l.sizeBytes == 8) {
    if (l.bigEndian) PutBE64(p.bytes, value);
    else PutLE64(p.bytes, value);
  } else if (l.bigEndian) {
    PutBE32(p.bytes, uint32_t(value));
  } else {
    PutLE32(p.bytes, uint32_t(value));
  }
  return p;
}

// The patch that sets a chunk's data size to `size`: its own size field, or the ds64 data size for
// an RF64 "data" chunk whose field defers to it.
TPatch ChunkSizePatch(rtl::TStream& s, const TLayout& l, const TChunk& c, uint64_t size) {
  if (l.form == TForm::RF64 && l.ds64 && Is(c.id, "data")) {
    uint8_t field[4] = {};
    s.Seek(c.start + 4, rtl::soBeginning);
    Read2(s, field, 4);
    if (LE32(field) == 0xFFFFFFFFu) {
      TPatch p{l.base + 28, {}, 8};
      PutLE64(p.bytes, size);
      return p;
    }
  }
  TPatch p{c.start + 4, {}, l.header - 4};
  if (l.header == 12) PutBE64(p.bytes, size);
  else if (l.bigEndian) PutBE32(p.bytes, uint32_t(size));
  else PutLE32(p.bytes, uint32_t(size));
  return p;
}

void ApplyPatches(rtl::TStream& s, const std::vector<TPatch>& patches) {
  for (const TPatch& p : patches) {
    s.Seek(p.pos, rtl::soBeginning);
    s.WriteBuffer(p.bytes, p.count);
  }
}

// What an in-place change overwrites (the bytes from `start` to `end`, the patched fields and the
// stream's size), so that a write failing half-way (a full disk) can be undone.
class TUndo {
public:
  TUndo(rtl::TStream& s, int64_t start, int64_t end, const std::vector<TPatch>& patches)
      : FStream(s), FSize(s.Size()), FStart(start), FPatches(patches) {
    FBytes.resize(size_t(std::max<int64_t>(std::min(end, FSize) - start, 0)));
    s.Seek(start, rtl::soBeginning);
    if (!FBytes.empty()) s.ReadBuffer(FBytes.data(), int64_t(FBytes.size()));
    for (TPatch& p : FPatches) {
      s.Seek(p.pos, rtl::soBeginning);
      s.ReadBuffer(p.bytes, p.count);
    }
  }
  // Shrinking first, then writing back only bytes that stood there before, needs no new room.
  void Restore() noexcept {
    try {
      if (FStream.Size() != FSize) FStream.SetSize(FSize);
      FStream.Seek(FStart, rtl::soBeginning);
      if (!FBytes.empty()) FStream.WriteBuffer(FBytes.data(), int64_t(FBytes.size()));
      ApplyPatches(FStream, FPatches);
    } catch (...) {
    }
  }

private:
  rtl::TStream& FStream;
  int64_t FSize;
  int64_t FStart;
  std::vector<uint8_t> FBytes;
  std::vector<TPatch> FPatches;
};

// Replaces the bytes [start, oldEnd) of the stream by the `length` bytes of `content` and writes the
// patches (size fields, all in front of `start`). When the length stays the same, or nothing follows
// oldEnd and the stream is no named file that would have to grow, the stream is changed in place:
// the content behind its first `headLength` bytes (a chunk header with its size) first, then those
// bytes, then the patches; a failure puts the old bytes and size back. A memory stream moves its tail
// inside its own block (nothing changes before that block has its room). A stream without a name, and
// a file whose bytes behind oldEnd are only a few tag chunks (`tailMovable`: a tag behind the audio),
// keep the tail in memory while it is moved; a failure there (a full disk) puts the old bytes, tail
// and size back. Otherwise a named file is written anew beside the original and replaces it (6 when
// that fails, 11 when `mayRebuild` is false): moving the audio in place could fail half-way.
int Splice(std::u16string_view fileName, rtl::TStream& s, int64_t start, int64_t oldEnd,
           const void* content, int64_t length, const std::vector<TPatch>& patches, bool mayRebuild,
           int64_t headLength = 0, bool tailMovable = false) {
  const int64_t size = s.Size();
  const bool fileGrows = !fileName.empty() && start + length > size;
  if (length == oldEnd - start || (oldEnd >= size && !fileGrows)) {
    const auto* bytes = static_cast<const uint8_t*>(content);
    headLength = std::min(headLength, length);
    TUndo undo(s, start, std::max(oldEnd, start + length), patches);
    try {
      // A chunk at the end gets its room first: a buffered stream does not seek past its end, so
      // the body behind the head could not be placed before the head is written otherwise.
      if (oldEnd >= size && s.Size() != start + length) s.SetSize(start + length);
      s.Seek(start + headLength, rtl::soBeginning);
      if (length > headLength) s.WriteBuffer(bytes + headLength, length - headLength);
      if (headLength) {
        s.Seek(start, rtl::soBeginning);
        s.WriteBuffer(bytes, headLength);
      }
      ApplyPatches(s, patches);
    } catch (...) {
      undo.Restore();
      throw;
    }
    return ID3V2LIBRARY_SUCCESS;
  }
  // A memory stream moves its tail inside its own block: a copy of it would hold the audio twice.
  if (auto* memory = rtl::TMemoryStream::Plain(s)) {
    uint8_t* room = memory->ReplaceRange(start, oldEnd, length);
    if (length) std::memcpy(room, content, size_t(length));
    ApplyPatches(s, patches);
    return ID3V2LIBRARY_SUCCESS;
  }
  if (fileName.empty() || tailMovable) {
    // The tail is held in memory anyway: the undo keeps only the replaced bytes and puts the tail
    // back behind them.
    TUndo undo(s, start, oldEnd, patches);
    rtl::TMemoryStream tail;
    s.Seek(oldEnd, rtl::soBeginning);
    tail.CopyFrom(s, size - oldEnd);
    try {
      s.Seek(start, rtl::soBeginning);
      if (length) s.WriteBuffer(content, length);
      s.WriteBuffer(tail.Memory(), tail.Size());
      if (s.Size() != s.Position()) s.SetSize(s.Position());
      ApplyPatches(s, patches);
    } catch (...) {
      undo.Restore();
      try {
        s.Seek(oldEnd, rtl::soBeginning);
        s.WriteBuffer(tail.Memory(), tail.Size());
      } catch (...) {
      }
      throw;
    }
    return ID3V2LIBRARY_SUCCESS;
  }
  if (!mayRebuild) return ID3V2LIBRARY_ERROR_NEED_EXCLUSIVE_ACCESS;
  try {
    // The file stays open and locked until the copy took its place.
    auto* locked = dynamic_cast<rtl::THandleStream*>(&s);
    if (auto* buffered = dynamic_cast<TBufferedStream*>(&s)) locked = dynamic_cast<rtl::THandleStream*>(&buffered->Inner());
    rtl::TSafeFileReplace replace(fileName, u".tmp", locked);
    rtl::TStream& out = replace.Stream();
    s.Seek(0, rtl::soBeginning);
    out.CopyFrom(s, start);
    if (length) out.WriteBuffer(content, length);
    s.Seek(oldEnd, rtl::soBeginning);
    out.CopyFrom(s, size - oldEnd);
    ApplyPatches(out, patches);
    replace.Commit();
    return ID3V2LIBRARY_SUCCESS;
  } catch (...) {
    return ID3V2LIBRARY_ERROR_WRITING_FILE;
  }
}

// The most bytes behind a changed tag that are moved in place together with it (held in memory).
constexpr int64_t kMaxMovedTail = 16 << 20;

// Chunks that hold tags only: ID3, and RIFF INFO lists, "bext" and "cart" in a WAVE file, the text
// chunks of an AIFF file.
bool IsTagChunk(rtl::TStream& s, const TLayout& l, const TChunk& c) {
  if (IsID3Chunk(l, c.id)) return true;
  if (l.form == TForm::RIFF || l.form == TForm::RF64) {
    if (Is(c.id, "bext") || Is(c.id, "cart")) return true;
    if (!Is(c.id, "LIST") || c.size < 4) return false;
    uint8_t type[4] = {};
    s.Seek(c.dataPos, rtl::soBeginning);
    return Read2(s, type, 4) == 4 && Is(type, "INFO");
  }
  if (l.form == TForm::AIFF)
    return Is(c.id, "NAME") || Is(c.id, "AUTH") || Is(c.id, "(c) ") || Is(c.id, "ANNO") || Is(c.id, "COMT");
  return false;
}

// Whether the bytes behind `from` are tag chunks only (and what follows the form), few enough to be
// moved through memory: a tag there may change its length in place without touching the audio.
bool OnlyTagsBehind(rtl::TStream& s, const TLayout& l, int64_t from) {
  if (l.streamSize - from > kMaxMovedTail) return false;
  bool only = true;
  Walk(s, l, [&](const TChunk& c) {
    if (c.start < from) return false;
    only = IsTagChunk(s, l, c);
    return !only;
  });
  return only;
}

// The new form size after a change of `delta` bytes; false when it does not fit the size field.
bool NewFormSize(const TLayout& l, int64_t delta, uint64_t& value) {
  if (delta < 0 && uint64_t(-delta) > l.formSize) return false;
  value = delta < 0 ? l.formSize - uint64_t(-delta) : l.formSize + uint64_t(delta);
  return value <= l.SizeLimit() && (delta < 0 || value >= l.formSize);
}

void WriteChunkHeader(rtl::TStream& out, const TLayout& l, const uint8_t* id, uint64_t size) {
  uint8_t h[12];
  std::memcpy(h, id, 4);
  if (l.header == 12) PutBE64(h + 4, size);
  else if (l.bigEndian) PutBE32(h + 4, uint32_t(size));
  else PutLE32(h + 4, uint32_t(size));
  out.WriteBuffer(h, l.header);
}

// Writes the tag into the ID3 chunk of a RIFF, RF64, AIFF or DFF container at offset 0. A last chunk
// cut short by the end of the file is taken up to there: an ID3 chunk cut short is replaced whole;
// a new chunk behind a cut one closes it first (its size becomes the bytes the file holds, with a
// pad byte when odd). The form size then ends with the last chunk written.
int SaveIntoChunk(TID3v2Tag& tag, std::u16string_view fileName, rtl::TStream& s, TForm form, uint32_t newSize,
                  bool mayRebuild) {
  TLayout l;
  int result = ReadLayout(s, 0, form, l);
  // The writer only changes containers that pass the validity check.
  if (result || !ChunkSizesSound(s, l)) return ID3V2LIBRARY_ERROR_INVALID_STRUCTURE;
  TChunk c;
  int64_t boundary = 0;
  const bool found = FindID3(s, l, c, boundary);
  TChunk cutChunk;
  const bool cut = FindCutChunk(s, l, cutChunk);
  const int64_t size = l.streamSize;
  std::vector<TPatch> patches;
  int64_t start;
  int64_t oldEnd;
  bool closesForm = false;  // the new bytes end the form: its size is measured, not moved
  if (found) {
    // The room is what the chunk really has, whatever the tag in it claims.
    const int64_t room = std::min<int64_t>(int64_t(c.size), size - c.dataPos);
    const bool cutShort = cut && cutChunk.start == c.start;
    if (!cutShort && room >= int64_t(newSize) && room - int64_t(newSize) <= int64_t(tag.PaddingToWrite)) {
      s.Seek(c.dataPos, rtl::soBeginning);
      return tag.SaveTagToStream(s, int(room - newSize));
    }
    start = c.start;
    oldEnd = std::min(c.end, size);
    closesForm = cutShort;
  } else if (cut) {
    // The new chunk goes behind the cut one, which ends where the file does.
    const int64_t present = PresentData(l, cutChunk);
    patches.push_back(ChunkSizePatch(s, l, cutChunk, uint64_t(present)));
    start = cutChunk.dataPos + present + (present & 1);
    oldEnd = size;
    closesForm = true;
  } else {
    // A new chunk goes behind the last one inside the form; a form size that ends before the
    // chunks it should hold (the first one included) is damage we do not write into.
    if (boundary > l.ClaimedEnd() + 1) return ID3V2LIBRARY_ERROR_INVALID_STRUCTURE;
    start = oldEnd = boundary;
  }

  rtl::TMemoryStream content;
  // A last chunk whose pad byte is missing gets it before the new chunk.
  for (; start > size; --start) content.WriteBuffer("\0", 1);
  if (oldEnd > size) oldEnd = size;
  // DFF tags are written without padding; the others take the tag's padding. Chunks of RIFF and
  // AIFF files keep an even size, DFF chunks an odd size with a pad byte.
  const uint32_t padding = form == TForm::DFF ? 0 : tag.PaddingToWrite;
  const uint64_t dataSize = uint64_t(newSize) + padding;
  const uint64_t sizeField = form == TForm::DFF ? dataSize : dataSize + (dataSize & 1);
  if (sizeField > 0x7FFFFFF0ull) return ID3V2LIBRARY_ERROR_FILE_TOO_LARGE;
  const int64_t headLength = content.Size() + l.header;
  WriteChunkHeader(content, l, found ? c.id : reinterpret_cast<const uint8_t*>(form == TForm::AIFF || form == TForm::DFF ? "ID3 " : "id3 "),
                   sizeField);
  result = tag.SaveTagToStream(content, int(padding));
  if (result) return result;
  if (dataSize & 1) content.WriteBuffer("\0", 1);

  const int64_t delta = content.Size() - (oldEnd - start);
  uint64_t formSize = 0;
  if (closesForm) {
    formSize = uint64_t(start + content.Size() - (l.base + l.sizeBias));
    if (formSize > l.SizeLimit()) return ID3V2LIBRARY_ERROR_FILE_TOO_LARGE;
  } else if (!NewFormSize(l, delta, formSize)) {
    return ID3V2LIBRARY_ERROR_FILE_TOO_LARGE;
  }
  // The form size is written last, behind the size of a chunk closed on the way.
  patches.push_back(SizePatch(l, formSize));
  const bool tailMovable = OnlyTagsBehind(s, l, oldEnd);
  return Splice(fileName, s, start, oldEnd, content.Memory(), content.Size(), patches, mayRebuild, headLength,
                tailMovable);
}

// Removes the first ID3 chunk of a container at offset 0. 1 when there is none.
int RemoveChunk(std::u16string_view fileName, rtl::TStream& s, TForm form, bool mayRebuild) {
  TLayout l;
  const int result = ReadLayout(s, 0, form, l);
  if (result) return result;
  TChunk c;
  int64_t boundary = 0;
  if (!FindID3(s, l, c, boundary)) return ID3V2LIBRARY_ERROR_NO_TAG_FOUND;
  if (c.size >= uint64_t(Far)) return ID3V2LIBRARY_ERROR_INVALID_STRUCTURE;
  const int64_t oldEnd = std::min(c.end, l.streamSize);
  uint64_t formSize = 0;
  if (c.dataPos + int64_t(c.size) > l.streamSize) {
    // A chunk cut short by the end of the file goes up to there: the form then ends where it began.
    formSize = uint64_t(c.start - (l.base + l.sizeBias));
  } else if (!NewFormSize(l, -(oldEnd - c.start), formSize)) {
    return ID3V2LIBRARY_ERROR_INVALID_STRUCTURE;
  }
  return Splice(fileName, s, c.start, oldEnd, nullptr, 0, {SizePatch(l, formSize)}, mayRebuild, 0,
                OnlyTagsBehind(s, l, oldEnd));
}

// The DSF header: chunk size, total file size, metadata offset and where the sample data ends.
struct TDSFLayout {
  uint64_t total = 0;
  uint64_t metadata = 0;
  int64_t dataEnd = 0;      // behind the "data" chunk; 0 when the chunks cannot be followed
  int64_t dataStart = 0;    // the "data" chunk
  bool dataCut = false;     // the file ends inside the "data" chunk (dataEnd is then its end)
  bool metadataCut = false; // the file ends inside the tag at the metadata offset
};

// Reads the DSF header at offset 0 and follows "DSD ", "fmt " and "data". 0, 9 (not DSF) or 7. A file
// cut short (an interrupted download or copy, a save stopped half-way) inside its sample data or its
// tag is taken up to its end: the sample data then has the bytes the file holds and no tag, or the
// tag is the rest of the file.
int ReadDSF(rtl::TStream& s, TDSFLayout& d) {
  uint8_t h[28] = {};
  s.Seek(0, rtl::soBeginning);
  if (Read2(s, h, 28) < 28 || !Is(h, "DSD ")) return ID3V2LIBRARY_ERROR_NOT_SUPPORTED_FORMAT;
  const int64_t size = s.Size();
  d.total = LE64(h + 12);
  d.metadata = LE64(h + 20);
  int64_t pos = 0;
  for (const char* id : {"DSD ", "fmt ", "data"}) {
    uint8_t c[12] = {};
    s.Seek(pos, rtl::soBeginning);
    if (Read2(s, c, 12) < 12 || !Is(c, id)) return ID3V2LIBRARY_ERROR_INVALID_STRUCTURE;
    uint64_t n = LE64(c + 4);
    if (n < 12) return ID3V2LIBRARY_ERROR_INVALID_STRUCTURE;
    if (n > uint64_t(size - pos)) {
      if (!Is(c, "data") || n >= uint64_t(Far)) return ID3V2LIBRARY_ERROR_INVALID_STRUCTURE;
      d.dataCut = true;
      n = uint64_t(size - pos);
    }
    if (Is(c, "data")) d.dataStart = pos;
    pos += int64_t(n);
  }
  d.dataEnd = pos;
  if (d.dataCut) {
    // The tag stood behind the missing sample data.
    d.metadata = 0;
    return 0;
  }
  // The metadata may only stand behind the sample data, inside the file.
  if (d.metadata != 0 && (d.metadata < uint64_t(d.dataEnd) || d.metadata > uint64_t(size)))
    return ID3V2LIBRARY_ERROR_INVALID_STRUCTURE;
  if (d.metadata != 0 && d.metadata < uint64_t(size)) {
    s.Seek(int64_t(d.metadata), rtl::soBeginning);
    const uint32_t tagSize = GetID3v2Size(s);
    d.metadataCut = tagSize != 0 && int64_t(d.metadata) + int64_t(tagSize) > size;
  }
  if (d.total > uint64_t(size) && !d.metadataCut) return ID3V2LIBRARY_ERROR_INVALID_STRUCTURE;
  return 0;
}

std::vector<TPatch> DSFPatches(uint64_t total, uint64_t metadata) {
  TPatch t{12, {}, 8};
  PutLE64(t.bytes, total);
  TPatch m{20, {}, 8};
  PutLE64(m.bytes, metadata);
  return {t, m};
}

int RemoveDSF(std::u16string_view fileName, rtl::TStream& s, bool mayRebuild) {
  TDSFLayout d;
  const int result = ReadDSF(s, d);
  if (result) return result;
  if (d.metadata == 0) return ID3V2LIBRARY_ERROR_NO_TAG_FOUND;
  s.Seek(int64_t(d.metadata), rtl::soBeginning);
  const uint32_t tagSize = GetID3v2Size(s);
  if (tagSize == 0) return ID3V2LIBRARY_ERROR_NO_TAG_FOUND;
  const int64_t start = int64_t(d.metadata);
  const int64_t oldEnd = std::min<int64_t>(start + tagSize, s.Size());
  const uint64_t removed = uint64_t(oldEnd - start);
  // A tag cut short by the end of the file went up to there: the file then ends where it began.
  const uint64_t total =
      !d.metadataCut && d.total >= removed + uint64_t(start) ? d.total - removed : uint64_t(start);
  return Splice(fileName, s, start, oldEnd, nullptr, 0, DSFPatches(total, 0), mayRebuild);
}

enum class TKind { None, RIFF, RF64, AIFF, DSF, DFF };

// The container at the stream's position (which is kept).
TKind Recognise(rtl::TStream& s) {
  const int64_t keep = s.Position();
  uint8_t h[16] = {};
  Read2(s, h, 16);
  s.Seek(keep, rtl::soBeginning);
  if (Is(h, "RIFF")) return TKind::RIFF;
  if (Is(h, "RF64")) return TKind::RF64;
  if (Is(h, "FORM")) return TKind::AIFF;
  if (Is(h, "DSD ")) return TKind::DSF;
  if (Is(h, "FRM8") && Is(h + 12, "DSD ")) return TKind::DFF;
  return TKind::None;
}

int RemoveFrom(TKind kind, std::u16string_view fileName, rtl::TStream& s, bool mayRebuild) {
  switch (kind) {
    case TKind::RIFF: return RemoveChunk(fileName, s, TForm::RIFF, mayRebuild);
    case TKind::RF64: return RemoveChunk(fileName, s, TForm::RF64, mayRebuild);
    case TKind::AIFF: return RemoveChunk(fileName, s, TForm::AIFF, mayRebuild);
    case TKind::DFF: return RemoveChunk(fileName, s, TForm::DFF, mayRebuild);
    case TKind::DSF: return RemoveDSF(fileName, s, mayRebuild);
    case TKind::None: break;
  }
  return ID3V2LIBRARY_ERROR_NOT_SUPPORTED_FORMAT;
}

int RemoveFromNamedFile(std::u16string_view fileName, TKind kind) {
  try {
    // A write-back a killed save left in the file is settled first: a half-written file is not
    // written into.
    if (!rtl::TLoadGuard::SettleBeforeSave(rtl::String(fileName))) return ID3V2LIBRARY_ERROR_OPENING_FILE;
    bool mayRebuild = true;
    try {
      rtl::TFileStream probe(fileName, rtl::fmOpenReadWrite | rtl::fmShareExclusive);
    } catch (const rtl::Exception&) {
      mayRebuild = false;
    }
    std::unique_ptr<rtl::TFileStream> file = OpenFileOrNull(fileName, rtl::fmOpenReadWrite | rtl::fmShareDenyWrite);
    if (!file) return ID3V2LIBRARY_ERROR_OPENING_FILE;
    if (Recognise(*file) != kind) return ID3V2LIBRARY_ERROR_NOT_SUPPORTED_FORMAT;
    return RemoveFrom(kind, fileName, *file, mayRebuild);
  } catch (...) {
    return ID3V2LIBRARY_ERROR_UNKNOWN;
  }
}

int RemoveFromMemory(rtl::TStream& s, TKind kind) {
  try {
    if (s.Size() == 0) return ID3V2LIBRARY_ERROR_UNKNOWN;
    s.Seek(0, rtl::soBeginning);
    if (Recognise(s) != kind && kind != TKind::DFF) return ID3V2LIBRARY_ERROR_NOT_SUPPORTED_FORMAT;
    const int result = RemoveFrom(kind, u"", s, true);
    s.Seek(0, rtl::soBeginning);
    return result;
  } catch (...) {
    return ID3V2LIBRARY_ERROR_UNKNOWN;
  }
}

uint32_t SeekChunked(rtl::TStream& s, TForm form, int64_t base) {
  try {
    TLayout l;
    if (ReadLayout(s, base, form, l)) return 0;
    TChunk c;
    int64_t boundary = 0;
    if (!FindID3(s, l, c, boundary)) return 0;
    s.Seek(c.dataPos, rtl::soBeginning);
    return uint32_t(c.size);
  } catch (...) {
    return 0;
  }
}

uint32_t SeekDSFAt(rtl::TStream& s, int64_t base) {
  try {
    uint8_t b[8] = {};
    s.Seek(base + 20, rtl::soBeginning);
    Read2(s, b, 8);
    const uint64_t m = LE64(b);
    if (m == 0 || m > uint64_t(s.Size() - base)) return 0;
    s.Seek(base + int64_t(m), rtl::soBeginning);
    return GetID3v2Size(s);
  } catch (...) {
    return 0;
  }
}

// The tag of a RIFF, RF64 or AIFF file, looked for from the form name its check has just read; 0 where
// the stream fails.
uint32_t SeekForm(rtl::TStream& s, TForm form) {
  try {
    return SeekChunked(s, form, s.Position() - 4);
  } catch (...) {
    return 0;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Recognising, locating, checking.

bool ID3v2ValidTag(rtl::TStream& s) {
  try {
    uint8_t b[3];
    return Read2(s, b, 3) == 3 && std::memcmp(b, "ID3", 3) == 0;
  } catch (...) {
    return false;
  }
}

bool CheckRIFF(rtl::TStream& s) { return CheckNext(s, "RIFF"); }
bool CheckRF64(rtl::TStream& s) { return CheckNext(s, "RF64"); }
bool CheckAIFF(rtl::TStream& s) { return CheckNext(s, "FORM"); }
bool CheckDSF(rtl::TStream& s) { return CheckNext(s, "DSD "); }
bool CheckDFF(rtl::TStream& s) {
  try {
    if (!ReadIs(s, "FRM8")) return false;
    s.Seek(8, rtl::soCurrent);
    return ReadIs(s, "DSD ");
  } catch (...) {
    return false;
  }
}

uint32_t SeekRIFF(rtl::TStream& s) { return SeekForm(s, TForm::RIFF); }
uint32_t SeekRF64(rtl::TStream& s) { return SeekForm(s, TForm::RF64); }
uint32_t SeekAIFF(rtl::TStream& s) { return SeekForm(s, TForm::AIFF); }
uint32_t SeekDSF(rtl::TStream& s) {
  try {
    return SeekDSFAt(s, s.Position() - 4);
  } catch (...) {
    return 0;
  }
}
uint32_t SeekDFF(rtl::TStream& s) { return SeekChunked(s, TForm::DFF, 0); }

bool ValidRIFF(rtl::TStream& s) { return ValidForm(s, TForm::RIFF); }
bool ValidRF64(rtl::TStream& s) { return ValidForm(s, TForm::RF64); }
bool ValidAIFF(rtl::TStream& s) { return ValidForm(s, TForm::AIFF); }
bool ValidDFF(rtl::TStream& s) { return ValidForm(s, TForm::DFF); }
bool ValidDSF(rtl::TStream& s) {
  try {
    const int64_t keep = s.Position();
    TDSFLayout d;
    const bool ok = ReadDSF(s, d) == 0;
    s.Seek(keep, rtl::soBeginning);
    return ok;
  } catch (...) {
    return false;
  }
}

// ---------------------------------------------------------------------------------------------
// Removing.

int RemoveRIFFID3v2FromFile(std::u16string_view fileName) { return RemoveFromNamedFile(fileName, TKind::RIFF); }
int RemoveRF64ID3v2FromFile(std::u16string_view fileName) { return RemoveFromNamedFile(fileName, TKind::RF64); }
int RemoveAIFFID3v2FromFile(std::u16string_view fileName) { return RemoveFromNamedFile(fileName, TKind::AIFF); }
int RemoveDSFID3v2FromFile(std::u16string_view fileName) { return RemoveFromNamedFile(fileName, TKind::DSF); }
int RemoveDFFID3v2FromFile(std::u16string_view fileName) { return RemoveFromNamedFile(fileName, TKind::DFF); }
int RemoveRIFFID3v2FromStream(rtl::TMemoryStream& s) { return RemoveFromMemory(s, TKind::RIFF); }
int RemoveRF64ID3v2FromStream(rtl::TMemoryStream& s) { return RemoveFromMemory(s, TKind::RF64); }
int RemoveAIFFID3v2FromStream(rtl::TMemoryStream& s) { return RemoveFromMemory(s, TKind::AIFF); }
int RemoveDSFID3v2FromStream(rtl::TMemoryStream& s) { return RemoveFromMemory(s, TKind::DSF); }
int RemoveDFFID3v2FromStream(rtl::TStream& s) { return RemoveFromMemory(s, TKind::DFF); }

// ---------------------------------------------------------------------------------------------
// Writing DSF and DFF.

int TID3v2Tag::SaveDSF(std::u16string_view fileName, rtl::TStream& s, uint32_t /*tagSize*/, bool mayRebuild) {
  try {
    TDSFLayout d;
    const int result = ReadDSF(s, d);
    if (result) return result == ID3V2LIBRARY_ERROR_NOT_SUPPORTED_FORMAT ? ID3V2LIBRARY_ERROR_UNKNOWN : result;
    const int64_t size = s.Size();
    // Without metadata the tag goes behind the sample data (the old end of the file); sample data
    // cut short by the end of the file is closed there first, its chunk size the bytes it has.
    uint64_t metadata = d.metadata;
    std::vector<TPatch> patches;
    if (d.dataCut) {
      TPatch p{d.dataStart + 4, {}, 8};
      PutLE64(p.bytes, uint64_t(size - d.dataStart));
      patches.push_back(p);
      metadata = uint64_t(size);
    } else if (metadata == 0) {
      metadata = std::max<uint64_t>(d.total, uint64_t(d.dataEnd));
      if (metadata > uint64_t(size)) return ID3V2LIBRARY_ERROR_INVALID_STRUCTURE;
    }
    const int64_t start = int64_t(metadata);
    s.Seek(start, rtl::soBeginning);
    const uint32_t oldSize = d.metadata ? GetID3v2Size(s) : 0;
    const int64_t oldEnd = std::min<int64_t>(start + oldSize, size);
    rtl::TMemoryStream content;
    const int written = SaveTagToStream(content, 0);
    if (written) return written;
    // The total size follows what is really written; a total that was short of the tag's start
    // (a damaged header) is measured from that start.
    const int64_t delta = content.Size() - (oldEnd - start);
    // A file cut short ends with the new tag.
    const uint64_t total = d.dataCut || d.metadataCut ? uint64_t(start + content.Size())
                                                      : std::max<uint64_t>(d.total, uint64_t(oldEnd)) + uint64_t(delta);
    // The metadata is the last part of a DSF file: it grows where it stands.
    for (const TPatch& p : DSFPatches(total, metadata)) patches.push_back(p);
    return Splice(fileName, s, start, oldEnd, content.Memory(), content.Size(), patches, mayRebuild, 0,
                  size - oldEnd <= kMaxMovedTail);
  } catch (...) {
    return ID3V2LIBRARY_ERROR_UNKNOWN;
  }
}

int TID3v2Tag::SaveDFF(std::u16string_view fileName, rtl::TStream& s, uint32_t tagSize, bool mayRebuild) {
  try {
    return SaveIntoChunk(*this, fileName, s, TForm::DFF, tagSize, mayRebuild);
  } catch (...) {
    return ID3V2LIBRARY_ERROR_UNKNOWN;
  }
}

// ---------------------------------------------------------------------------------------------
// The hooks of the ID3v2 module.

TSourceFileType TID3v2Containers::LocateTag(TID3v2Tag& tag, rtl::TStream& s, bool& tagFound) {
  tagFound = false;
  const int64_t base = s.Position();
  const TKind kind = Recognise(s);
  uint32_t found = 0;
  TSourceFileType type = sftUnknown;
  switch (kind) {
    case TKind::RIFF:
    case TKind::RF64:
      type = kind == TKind::RIFF ? sftWAVE : sftRF64;
      tag.FSourceFileType = type;
      if (tag.ParseAudioAttributes) tag.LoadWAVEAttributes(s);
      found = SeekChunked(s, kind == TKind::RIFF ? TForm::RIFF : TForm::RF64, base);
      break;
    case TKind::AIFF:
      type = sftAIFF;
      tag.FSourceFileType = type;
      if (tag.ParseAudioAttributes) tag.GetAIFFInformation(s, tag.AIFFInfo);
      found = SeekChunked(s, TForm::AIFF, base);
      break;
    case TKind::DSF:
      type = sftDSF;
      tag.FSourceFileType = type;
      if (tag.ParseAudioAttributes) tag.LoadDSFInfo(s);
      found = SeekDSFAt(s, base);
      break;
    case TKind::DFF:
      type = sftDFF;
      tag.FSourceFileType = type;
      if (tag.ParseAudioAttributes) {
        tag.DFFInfo->LoadFromStream(s);
        s.Seek(base, rtl::soBeginning);
      }
      found = SeekChunked(s, TForm::DFF, base);
      break;
    case TKind::None:
      return sftUnknown;
  }
  tagFound = found != 0;
  return type;
}

bool TID3v2Containers::Save(TID3v2Tag& tag, std::u16string_view fileName, rtl::TStream& s, uint32_t newSize,
                            bool mayRebuild, int& result) {
  s.Seek(0, rtl::soBeginning);
  const TKind kind = Recognise(s);
  try {
    switch (kind) {
      case TKind::RIFF: result = SaveIntoChunk(tag, fileName, s, TForm::RIFF, newSize, mayRebuild); break;
      case TKind::RF64: result = SaveIntoChunk(tag, fileName, s, TForm::RF64, newSize, mayRebuild); break;
      case TKind::AIFF: result = SaveIntoChunk(tag, fileName, s, TForm::AIFF, newSize, mayRebuild); break;
      case TKind::DSF: result = tag.SaveDSF(fileName, s, newSize, mayRebuild); break;
      case TKind::DFF: result = tag.SaveDFF(fileName, s, newSize, mayRebuild); break;
      case TKind::None: return false;
    }
  } catch (...) {
    result = ID3V2LIBRARY_ERROR_UNKNOWN;
  }
  return true;
}

bool TID3v2Containers::RemoveFromFile(std::u16string_view fileName, int& result) {
  TKind kind = TKind::None;
  try {
    rtl::TFileStream probe(fileName, rtl::fmOpenRead | rtl::fmShareDenyWrite);
    kind = Recognise(probe);
  } catch (...) {
    return false;
  }
  if (kind == TKind::None) return false;
  result = RemoveFromNamedFile(fileName, kind);
  if (result == ID3V2LIBRARY_ERROR_NO_TAG_FOUND) result = ID3V2LIBRARY_ERROR_EMPTY_TAG;
  return true;
}

bool TID3v2Containers::RemoveFromStream(rtl::TStream& s, int& result) {
  s.Seek(0, rtl::soBeginning);
  const TKind kind = Recognise(s);
  if (kind == TKind::None) return false;
  result = RemoveFromMemory(s, kind);
  if (result == ID3V2LIBRARY_ERROR_NO_TAG_FOUND) result = ID3V2LIBRARY_ERROR_EMPTY_TAG;
  return true;
}

bool ID3v2SearchTag(rtl::TStream& stream, uint32_t searchLength) {
  const int64_t start = stream.Position();
  const int64_t left = stream.Size() - start;
  const int64_t count = std::min<int64_t>(searchLength, std::max<int64_t>(left, 0));
  if (count >= 3) {
    rtl::Bytes window(static_cast<size_t>(count));
    const int64_t got = Read2(stream, window.data(), count);
    for (int64_t k = 0; k + 3 <= got; ++k) {
      if (std::memcmp(window.data() + k, "ID3", 3) == 0) {
        stream.Seek(start + k, rtl::soBeginning);
        return true;
      }
    }
  }
  stream.Seek(start, rtl::soBeginning);
  return false;
}

}  // namespace tags::id3
