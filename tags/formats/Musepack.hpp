// Stream attributes of a Musepack file: the 32-byte header of stream versions 4 to 7.1, or the
// stream-header packet of version 8 ("MPCK" then "SH"), read right after a leading ID3v2 tag.
#pragma once

#include <cstdint>

#include "platform/rtl/Classes.hpp"

namespace tags::formats {

// The 32-byte header of stream versions 4 to 7.1 and what it holds.
struct TMPEGplusHeader {
  uint8_t Bytes[32] = {};
  int64_t FileSize = 0;
  uint32_t Integer(int k) const;  // the k-th little-endian 32-bit integer
};

// Reads the header at the stream's position; false when fewer than 32 bytes could be read.
bool ReadHeader(rtl::TStream& Stream, TMPEGplusHeader& Header);
// 4, 5, 6, 7, 71 (for 7.1) or 0 when unknown.
uint8_t GetStreamVersion(const TMPEGplusHeader& Header);
int32_t GetSampleRate(const TMPEGplusHeader& Header);
uint8_t GetChannelModeID(const TMPEGplusHeader& Header);
int32_t GetFrameCount(const TMPEGplusHeader& Header);
uint16_t GetBitRate(const TMPEGplusHeader& Header);
uint8_t GetProfileID(const TMPEGplusHeader& Header);
rtl::String GetEncoder(const TMPEGplusHeader& Header);

class TMPEGplus {
public:
  TMPEGplus();

  // Raises when the file cannot be opened.
  bool LoadFromFile(const rtl::String& FileName, int32_t ID3v2Size, int32_t RestTagsTotalSize);
  // `ID3v2Size`: the ID3v2 tag at the start (0 when none); `RestTagsTotalSize`: the other tags.
  // True when a header could be read; `Valid` tells whether the stream is Musepack.
  bool LoadFromStream(rtl::TStream& Stream, int32_t ID3v2Size, int32_t RestTagsTotalSize);

  bool Valid() const { return FValid; }
  uint8_t ChannelModeID() const { return FChannelModeID; }
  rtl::String ChannelMode() const { return FGetChannelMode(); }
  int64_t FileSize() const { return FFileSize; }
  int32_t FrameCount() const { return FFrameCount; }
  uint16_t BitRate() const { return FGetBitRate(); }
  uint8_t StreamVersion() const { return FStreamVersion; }
  rtl::String StreamStreamVersionString() const { return FGetStreamStreamVersionString(); }
  int32_t SampleRate() const { return FSampleRate; }
  uint8_t ProfileID() const { return FProfileID; }
  rtl::String Profile() const { return FGetProfile(); }
  double Duration() const { return FGetDuration(); }
  bool Corrupted() const { return FIsCorrupted(); }
  const rtl::String& Encoder() const { return FEncoder; }
  double Ratio() const { return FGetRatio(); }
  int64_t SampleCount() const { return FSampleCount; }
  uint8_t ChannelCount() const { return FChannelCount; }
  bool SV8() const { return FSV8; }

  rtl::String FGetChannelMode() const;
  uint16_t FGetBitRate() const;
  rtl::String FGetStreamStreamVersionString() const;
  rtl::String FGetProfile() const;
  double FGetDuration() const;
  bool FIsCorrupted() const;
  double FGetRatio() const;

private:
  void FResetData();

  bool FValid = false;
  uint8_t FChannelModeID = 0;
  int64_t FFileSize = 0;
  int32_t FFrameCount = 0;
  uint16_t FBitRate = 0;
  uint8_t FStreamVersion = 0;
  int32_t FSampleRate = 0;
  uint8_t FProfileID = 0;
  rtl::String FEncoder;
  int64_t FSampleCount = 0;
  uint8_t FChannelCount = 0;
  bool FSV8 = false;
  int64_t FTagsSize = 0;
};

}  // namespace tags::formats
