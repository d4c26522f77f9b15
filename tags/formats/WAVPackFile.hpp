// Stream attributes of a WavPack file: format version 4 (a "wvpk" block at the start of the file)
// and version 3 (a RIFF/WAVE file whose "data" chunk holds the WavPack header). Read only.
#pragma once

#include <cstdint>

#include "platform/rtl/Classes.hpp"

namespace tags::formats {

class TWAVPackfile {
public:
  TWAVPackfile();

  // Raises when the file cannot be opened (readers share it, writers are kept away).
  bool LoadFromFile(const rtl::String& FileName, int32_t TagSize);
  // `TagSize`: bytes of the tags around the audio (the APE tag at the end), left out of the bit rate.
  bool LoadFromStream(rtl::TStream& Stream, int32_t TagSize);
  bool _ReadV3(rtl::TStream& f);
  bool _ReadV4(rtl::TStream& f);

  int64_t FileSize() const { return FFileSize; }
  bool Valid() const { return FValid; }
  int32_t FormatTag() const { return FFormatTag; }
  int32_t Version() const { return FVersion; }
  int32_t Channels() const { return FChannels; }
  rtl::String ChannelMode() const { return FGetChannelMode(); }
  int32_t SampleRate() const { return FSampleRate; }
  int32_t Bits() const { return FBits; }
  double Bitrate() const { return FBitrate; }
  double Duration() const { return FDuration; }
  int64_t Samples() const { return FSamples; }
  int64_t BSamples() const { return FBSamples; }
  double Ratio() const { return FGetRatio(); }
  const rtl::String& Encoder() const { return FEncoder; }

  // "Mono", "Stereo" or "Surround".
  rtl::String FGetChannelMode() const;
  // Compression ratio in percent; 0 when no header was read.
  double FGetRatio() const;

private:
  void FResetData();

  int64_t FFileSize = 0;
  bool FValid = false;
  int32_t FFormatTag = 0;
  int32_t FVersion = 0;
  int32_t FChannels = 0;
  int32_t FSampleRate = 0;
  int32_t FBits = 0;
  double FBitrate = 0;
  double FDuration = 0;
  int64_t FSamples = 0;
  int64_t FBSamples = 0;
  rtl::String FEncoder;
  int32_t FTagSize = 0;
};

}  // namespace tags::formats
