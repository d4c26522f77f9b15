// ID3v2 frame coding: unsynchronisation in both directions, zlib compression and the tag CRC.
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "tags/id3/Id3v2Tags.hpp"

namespace tags::id3 {

// ---------------------------------------------------------------------------------------------
// Unsynchronisation.

namespace {

// Copies `count` bytes of `source` to `dest` in chunks of `Chunk` bytes, each byte through `step`,
// which writes what the byte becomes at `out` (at most `Growth` bytes), knowing whether the byte
// before it was 0xFF, and answers where the output goes on.
template <int64_t Chunk, size_t Growth, class Step>
void RewriteBytes(rtl::TStream& source, rtl::TStream& dest, int64_t count, Step step) {
  std::vector<uint8_t> in(static_cast<size_t>(std::min(count, Chunk)) + 1), out(in.size() * Growth);
  bool previousFF = false;
  while (count > 0) {
    const int64_t n = source.Read(in.data(), std::min(count, Chunk));
    if (n <= 0) break;
    count -= n;
    uint8_t* o = out.data();
    for (int64_t i = 0; i < n; ++i) {
      const uint8_t b = in[size_t(i)];
      o = step(b, previousFF, o);
      previousFF = b == 0xFF;
    }
    if (o != out.data()) dest.WriteBuffer(out.data(), o - out.data());
  }
}

}  // namespace

bool RemoveUnsynchronisationScheme(rtl::TStream& source, rtl::TStream& dest, int64_t count) {
  RewriteBytes<61440, 1>(source, dest, count, [](uint8_t b, bool previousFF, uint8_t* out) {
    // A 0x00 right after 0xFF was stuffed in; the dropped byte counts as the previous one.
    if (!(previousFF && b == 0x00)) *out++ = b;
    return out;
  });
  return true;
}

bool ApplyUnsynchronisationScheme(rtl::TStream& source, rtl::TStream& dest, int64_t count) {
  RewriteBytes<30720, 2>(source, dest, count, [](uint8_t b, bool previousFF, uint8_t* out) {
    if (previousFF && (b == 0x00 || b >= 0x20)) *out++ = 0x00;
    *out++ = b;
    return out;
  });
  return true;
}

namespace {
template <typename Scheme>
bool TransformStream(rtl::TMemoryStream& stream, Scheme scheme) {
  stream.SetPosition(0);
  rtl::TMemoryStream result;
  scheme(stream, result, stream.Size());
  stream.Clear();
  if (result.Size() > 0) stream.WriteBuffer(result.Memory(), result.Size());
  return true;
}
}  // namespace

bool RemoveUnsynchronisationOnStream(rtl::TMemoryStream& stream) {
  return TransformStream(stream, RemoveUnsynchronisationScheme);
}

bool ApplyUnsynchronisationOnStream(rtl::TMemoryStream& stream) {
  return TransformStream(stream, ApplyUnsynchronisationScheme);
}

bool TID3v2Frame::RemoveUnsynchronisation() {
  FWasUnsynchronised = Unsynchronised;
  if (!RemoveUnsynchronisationOnStream(*Stream)) return false;
  Stream->SetPosition(0);
  Unsynchronised = false;
  return true;
}

bool TID3v2Frame::ApplyUnsynchronisation() {
  if (!ApplyUnsynchronisationOnStream(*Stream)) return false;
  Stream->SetPosition(0);
  Unsynchronised = true;
  return true;
}

namespace {

// Brings every frame whose data is not yet in the state `unsynchronised` asks for into it and marks
// the tag; false when a frame fails.
bool UnsynchroniseAllFrames(TID3v2Tag& tag, bool unsynchronised) {
  try {
    for (auto& f : tag.Frames) {
      if (f->Unsynchronised == unsynchronised) continue;
      if (unsynchronised)
        f->ApplyUnsynchronisation();
      else
        f->RemoveUnsynchronisation();
    }
    tag.Unsynchronised = unsynchronised;
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

// The frames' own flags say whether their data is unsynchronised now; a version 2.2/2.3 tag read
// from a file has its body restored before its frames are parsed, so those frames hold plain data.
bool TID3v2Tag::RemoveUnsynchronisationOnAllFrames() { return UnsynchroniseAllFrames(*this, false); }

bool TID3v2Tag::ApplyUnsynchronisationOnAllFrames() { return UnsynchroniseAllFrames(*this, true); }

void TID3v2Tag::RemoveUnsynchronisationOnExtendedHeaderData() {
  RemoveUnsynchronisationOnStream(*ExtendedHeader3->Data);
  ExtendedHeader3->Data->SetPosition(0);
}

// ---------------------------------------------------------------------------------------------
// Compression.

bool TID3v2Frame::Compress() {
  const int64_t n = Stream->Size();
  if (n <= 0 || n > int64_t(UINT32_MAX)) return false;
  try {
    uLongf packedSize = compressBound(static_cast<uLong>(n));
    std::vector<uint8_t> packed(packedSize);
    if (compress2(packed.data(), &packedSize, static_cast<const Bytef*>(Stream->Memory()), static_cast<uLong>(n),
                  Z_BEST_COMPRESSION) != Z_OK ||
        packedSize == 0)
      return false;
    DataLengthIndicatorValue = static_cast<uint32_t>(n);
    Stream->Clear();
    Stream->WriteBuffer(packed.data(), int64_t(packedSize));
    Stream->SetPosition(0);
    Compressed = true;
    DataLengthIndicator = true;
    return true;
  } catch (...) {
    return false;
  }
}

bool TID3v2Frame::DeCompress() { return Inflate(ID3v2MaxDecompressedFrameSize); }

bool TID3v2Frame::Inflate(int64_t limit) {
  const int64_t n = Stream->Size();
  if (n <= 4) return false;
  try {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    auto out = std::make_unique<rtl::TMemoryStream>();
    std::vector<uint8_t> chunk(65536);
    const uint8_t* in = static_cast<const uint8_t*>(Stream->Memory());
    int64_t consumed = 0;
    int rc = Z_OK;
    bool ok = false;
    while (true) {
      if (z.avail_in == 0 && consumed < n) {
        const int64_t take = std::min<int64_t>(n - consumed, 1 << 30);
        z.next_in = const_cast<Bytef*>(in + consumed);
        z.avail_in = static_cast<uInt>(take);
        consumed += take;
      }
      z.next_out = chunk.data();
      z.avail_out = static_cast<uInt>(chunk.size());
      rc = inflate(&z, Z_NO_FLUSH);
      const int64_t produced = int64_t(chunk.size()) - z.avail_out;
      // A frame that would inflate beyond the cap is refused rather than allowed to exhaust memory.
      if (out->Size() + produced > limit) break;
      if (produced) out->WriteBuffer(chunk.data(), produced);
      if (rc == Z_STREAM_END) {
        ok = true;
        break;
      }
      if (rc != Z_OK && rc != Z_BUF_ERROR) break;
      if (rc == Z_BUF_ERROR && z.avail_in == 0 && consumed >= n) break;  // truncated data
    }
    inflateEnd(&z);
    if (!ok) return false;
    // The inflated data becomes the frame's stream as it is, without a second copy.
    out->SetPosition(0);
    Stream = std::move(out);
    Compressed = false;
    DataLengthIndicator = false;
    return true;
  } catch (...) {
    return false;
  }
}

bool TID3v2Tag::DeCompressAllFrames() {
  try {
    int64_t budget = ID3v2MaxDecompressedTagSize;
    for (auto& f : Frames) {
      if (!f->Compressed) continue;
      if (f->Inflate(std::min(budget, ID3v2MaxDecompressedFrameSize))) budget -= f->Stream->Size();
    }
    return true;
  } catch (...) {
    return false;
  }
}

// ---------------------------------------------------------------------------------------------
// CRC-32 (ISO 3309 / ITU-T V.42, reflected polynomial 0xEDB88320).

namespace {
struct TCRCTable {
  uint32_t v[256] = {};
  // Built by the compiler: the table costs nothing when a program starts.
  constexpr TCRCTable() {
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      v[n] = c;
    }
  }
};
constexpr TCRCTable CRCTable;
}  // namespace

void CalcCRC32(const void* buffer, uint32_t count, uint32_t& crc) {
  const auto* p = static_cast<const uint8_t*>(buffer);
  for (uint32_t i = 0; i < count; ++i) crc = CRCTable.v[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
}

bool CalculateStreamCRC32(rtl::TMemoryStream& stream, uint32_t& crc) {
  crc = 0xFFFFFFFF;
  bool result = false;
  try {
    const int64_t n = stream.Size();
    const auto* p = static_cast<const uint8_t*>(stream.Memory());
    for (int64_t done = 0; done < n;) {
      const uint32_t part = static_cast<uint32_t>(std::min<int64_t>(n - done, 1 << 30));
      CalcCRC32(p + done, part, crc);
      done += part;
    }
    result = n > 0;
  } catch (...) {
    result = false;
  }
  crc = ~crc;
  return result;
}

}  // namespace tags::id3
