// The WAVE "fmt " record, as the RIFF/RF64 readers of the ID3v2 and WAV tag modules hold it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/rtl/Guid.hpp"
#include "tags/id3/StreamHelpers.hpp"

namespace tags::id3 {

// The "fmt " chunk from its size field on (44 bytes: the size field and 40 bytes of format). The
// last five fields belong to WAVE_FORMAT_EXTENSIBLE and are zero for every other format tag.
struct TWaveFmt {
  static constexpr int RecordSize = 44;
  static constexpr uint16_t WAVE_FORMAT_EXTENSIBLE = 0xFFFE;

  uint32_t fmtSize = 0;  // the chunk's size field
  uint16_t FormatTag = 0;
  uint16_t Channels = 0;
  uint32_t SamplesPerSec = 0;
  uint32_t AvgBytesPerSec = 0;
  uint16_t BlockAlign = 0;
  uint16_t BitsPerSample = 0;
  uint16_t cbSize = 0;
  uint16_t ValidBitsPerSample = 0;
  uint32_t ChannelMask = 0;
  rtl::TGUID SubFormat{};  // Data1..Data3 little-endian as stored, then the 8 bytes

  bool operator==(const TWaveFmt&) const = default;

  // The 16 bytes of SubFormat as they stand in the file.
  void SubFormatBytes(uint8_t out[16]) const {
    PutLE32(out, SubFormat.D1);
    PutLE16(out + 4, SubFormat.D2);
    PutLE16(out + 6, SubFormat.D3);
    std::memcpy(out + 8, SubFormat.D4.data(), 8);
  }

  // Reads the record from a stream that stands at the chunk's size field. Only the bytes the chunk
  // declares are taken (at most 40 format bytes): a short chunk leaves the fields behind it zero
  // instead of picking up the next chunk's header. The stream ends behind the bytes read.
  static TWaveFmt ReadFrom(rtl::TStream& stream) {
    uint8_t b[RecordSize] = {};
    Read2(stream, b, 4);
    const uint32_t size = LE32(b);
    Read2(stream, b + 4, std::min<uint32_t>(size, RecordSize - 4));
    return FromBytes(b);
  }

  // The record from its 44 stored bytes; the extensible part is zeroed unless FormatTag is 0xFFFE.
  static TWaveFmt FromBytes(const uint8_t* b) {
    TWaveFmt f;
    f.fmtSize = LE32(b);
    f.FormatTag = LE16(b + 4);
    f.Channels = LE16(b + 6);
    f.SamplesPerSec = LE32(b + 8);
    f.AvgBytesPerSec = LE32(b + 12);
    f.BlockAlign = LE16(b + 16);
    f.BitsPerSample = LE16(b + 18);
    if (f.FormatTag == WAVE_FORMAT_EXTENSIBLE) {
      f.cbSize = LE16(b + 20);
      f.ValidBitsPerSample = LE16(b + 22);
      f.ChannelMask = LE32(b + 24);
      f.SubFormat.D1 = LE32(b + 28);
      f.SubFormat.D2 = LE16(b + 32);
      f.SubFormat.D3 = LE16(b + 34);
      std::memcpy(f.SubFormat.D4.data(), b + 36, 8);
    }
    return f;
  }
};

}  // namespace tags::id3
