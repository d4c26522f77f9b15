// The audio-stream records that an ID3v2 tag object keeps about the file that carries it: the first
// MPEG frame header, the WAVE "fmt " record, the AIFF common chunk and the DSF and DFF attributes.
// The tag object owns them and empties them on Clear; the container module fills them.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/rtl/Classes.hpp"
#include "platform/rtl/SysUtils.hpp"
#include "tags/id3/WaveFmt.hpp"

namespace tags::id3 {

enum TMPEGVersion { tmpegvUnknown, tmpegv1, tmpegv2, tmpegv25 };
enum TMPEGLayer { tmpeglUnknown, tmpegl1, tmpegl2, tmpegl3 };
enum TMPEGChannelMode { tmpegcmUnknown, tmpegcmMono, tmpegcmDualChannel, tmpegcmJointStereo, tmpegcmStereo };
enum TMPEGModeExtension { tmpegmeUnknown, tmpegmeNone, tmpegmeIntensity, tmpegmeMS, tmpegmeIntensityMS };
enum TMPEGEmphasis { tmpegeUnknown, tmpegeNo, tmpege5015, tmpegeCCITJ17 };

struct TMPEGHeader {
  int64_t Position = 0;
  uint32_t Header = 0;
  int32_t FrameSize = 0;
  TMPEGVersion Version = tmpegvUnknown;
  TMPEGLayer Layer = tmpeglUnknown;
  bool CRC = false;
  uint32_t BitRate = 0;
  uint32_t SampleRate = 0;
  bool Padding = false;
  bool _Private = false;
  TMPEGChannelMode ChannelMode = tmpegcmUnknown;
  TMPEGModeExtension ModeExtension = tmpegmeUnknown;
  bool Copyrighted = false;
  bool Original = false;
  TMPEGEmphasis Emphasis = tmpegeUnknown;
  bool VBR = false;
  int64_t FrameCount = 0;
  uint32_t Quality = 0;
  int64_t Bytes = 0;
  bool HasInfo = false;
  bool HasXing = false;
};

struct TAIFFInformation {
  uint16_t Channels = 0;
  uint32_t SampleFrames = 0;
  uint16_t SampleSize = 0;
  double SampleRate = 0;
  rtl::String CompressionID;
  rtl::String Compression;
};

enum TDSFChannelType {
  dsfctUnknown = 0, dsfctMono, dsfctStereo, dsfct3Channels, dsfctQuad, dsfct4Channels, dsfct5Channels,
  dsfct51Channels
};

class TDSFInfo {
public:
  uint32_t FormatVersion = 0;
  uint32_t FormatID = 0;
  TDSFChannelType ChannelType = dsfctUnknown;
  uint32_t ChannelNumber = 0;
  uint32_t SamplingFrequency = 0;
  uint32_t BitsPerSample = 0;
  uint64_t SampleCount = 0;
  uint32_t BlockSizePerChannel = 0;
  double PlayTime = 0;

  void Clear() { *this = TDSFInfo(); }
  void Assign(const TDSFInfo& source) { *this = source; }
  // kbit/s from the sample count, channels and sample width over the play time; 0 without a play time.
  int32_t GetBitRate() const;
  int32_t BitRate() const { return GetBitRate(); }
};

class TDFFInfo {
public:
  rtl::String FormatVersion;
  uint32_t SampleRate = 0;
  uint16_t ChannelNumber = 0;
  rtl::String CompressionName;
  uint64_t SampleCount = 0;
  double PlayTime = 0;
  uint32_t BitRate = 0;
  uint64_t SoundDataLength = 0;
  uint32_t DSTFramesCount = 0;
  uint16_t DSTFramesRate = 0;
  double Ratio = 0;

  void ResetData() { *this = TDFFInfo(); }
  // Reads the FRM8 form's version, properties and sound-data chunk; false when the data is not a
  // DFF file (or the file cannot be opened).
  bool LoadFromFile(std::u16string_view fileName);
  bool LoadFromStream(rtl::TStream& stream);
};

}  // namespace tags::id3
