#include "tags/formats/WAVPackFile.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "tags/id3/StreamHelpers.hpp"

namespace tags::formats {

using rtl::String;
using tags::id3::LE16;
using tags::id3::LE32;
using tags::id3::Read2;

namespace {

constexpr uint32_t WV4_MONO_FLAG = 0x4;
constexpr uint32_t WV4_HYBRID_FLAG = 0x8;
constexpr uint32_t WV4_UNKNOWN_SAMPLES = 0xFFFFFFFFu;
constexpr uint8_t WV_ID_LARGE = 0x80;
constexpr uint8_t WV_ID_ODD_SIZE = 0x40;
constexpr uint8_t WV_ID_UNIQUE = 0x3F;
constexpr uint8_t WV_ID_CHANNEL_INFO = 0x0D;
constexpr uint8_t WV_ID_DSD_BLOCK = 0x0E;
constexpr uint8_t WV_ID_SAMPLE_RATE = 0x27;
constexpr uint32_t WV4_DSD_FLAG = 0x80000000u;
constexpr int WV_SCAN_SIZE = 4096;

const int32_t WV4_SAMPLE_RATES[15] = {6000,  8000,  9600,  11025, 12000, 16000, 22050, 24000,
                                      32000, 44100, 48000, 64000, 88200, 96000, 192000};

// What a version 4 block's metadata sub-blocks say about the stream: the channel count of the
// channel-info sub-block, the rate of the sample-rate sub-block (for a rate the header's index
// cannot give) and, for DSD audio, the power of two that the header's rate is multiplied by (the
// first byte of the DSD sub-block). Zero where the block holds no such sub-block.
struct TWV4Metadata {
  int32_t Channels = 0;
  int32_t SampleRate = 0;
  int32_t DSDRateShift = -1;
};

// Walks the sub-blocks of a block body of `bodySize` bytes of which the first `avail` are in
// `body`. Sub-block: id, size in 16-bit words (3 bytes with ID_LARGE), the data (one byte less
// with ID_ODD_SIZE). A sub-block that runs past the block ends the walk, and so does one whose
// data the read bytes do not hold, except that the DSD sub-block (the audio itself, often longer
// than what is read) only needs its first byte.
TWV4Metadata ReadV4Metadata(const uint8_t* body, size_t bodySize, size_t avail) {
  TWV4Metadata meta;
  const size_t limit = std::min(bodySize, avail);
  size_t pos = 0;
  while (limit - pos >= 2) {
    const uint8_t id = body[pos];
    size_t words;
    size_t head;
    if (id & WV_ID_LARGE) {
      if (limit - pos < 4) break;
      words = size_t(body[pos + 1]) | (size_t(body[pos + 2]) << 8) | (size_t(body[pos + 3]) << 16);
      head = 4;
    } else {
      words = body[pos + 1];
      head = 2;
    }
    const size_t bytes = words * 2;
    const size_t length = (id & WV_ID_ODD_SIZE) && bytes ? bytes - 1 : bytes;
    const size_t data = pos + head;
    if (bytes > bodySize - data) break;
    const uint8_t* p = body + data;
    const uint8_t unique = id & WV_ID_UNIQUE;
    if (unique == WV_ID_DSD_BLOCK) {
      // Two bytes at least; a shift above 31 is not a rate.
      if (length >= 2 && data < limit && p[0] <= 31) meta.DSDRateShift = p[0];
      if (bytes > limit - data) break;
    } else {
      if (bytes > limit - data) break;
      if (unique == WV_ID_CHANNEL_INFO && meta.Channels == 0 && length > 0 && length <= 7) {
        // Six or seven bytes: twelve bits of channel count less one.
        meta.Channels = length >= 6 ? int32_t((p[0] | ((p[2] & 0xF) << 8)) + 1) : int32_t(p[0]);
      } else if (unique == WV_ID_SAMPLE_RATE && meta.SampleRate == 0 && (length == 3 || length == 4)) {
        // 24 bits, or 31 with a fourth byte.
        meta.SampleRate = int32_t(p[0] | (p[1] << 8) | (p[2] << 16) | (length == 4 ? (p[3] & 0x7F) << 24 : 0));
      }
    }
    pos = data + bytes;
  }
  return meta;
}

String V3Encoder(int bits, uint32_t flags) {
  if (bits > 0) {
    if (flags & 0x400) {
      String s = u"hybrid";
      s += (flags & 0x80) ? u" lossless" : u" lossy";
      if (flags & 0x8000) s += u" (high)";
      return s;
    }
    String s = rtl::IntToStr(bits + 3) + u"-bit lossy";
    if (flags & (0x02 | 0x10)) s += (flags & 0x10) ? u" high" : u" fast";
    return s;
  }
  if (!(flags & 0x10)) return u"lossless (fast mode)";
  return (flags & 0x8000) ? u"lossless (high mode)" : u"lossless";
}

}  // namespace

TWAVPackfile::TWAVPackfile() { FResetData(); }

void TWAVPackfile::FResetData() {
  FFileSize = 0;
  FValid = false;
  FFormatTag = 0;
  FVersion = 0;
  FChannels = 0;
  FSampleRate = 0;
  FBits = 0;
  FBitrate = 0;
  FDuration = 0;
  FSamples = 0;
  FBSamples = 0;
  FEncoder.clear();
  FTagSize = 0;
}

bool TWAVPackfile::LoadFromFile(const String& FileName, int32_t TagSize) {
  FResetData();
  rtl::TFileStream file(FileName, rtl::fmOpenRead | rtl::fmShareDenyWrite);
  return LoadFromStream(file, TagSize);
}

bool TWAVPackfile::LoadFromStream(rtl::TStream& Stream, int32_t TagSize) {
  FResetData();
  FTagSize = TagSize;
  FFileSize = Stream.Size();
  char id[4] = {};
  Read2(Stream, id, 4);
  Stream.SetPosition(0);
  if (std::memcmp(id, "RIFF", 4) == 0) return _ReadV3(Stream);
  if (std::memcmp(id, "wvpk", 4) == 0) return _ReadV4(Stream);
  return false;
}

bool TWAVPackfile::_ReadV4(rtl::TStream& f) {
  uint8_t h[32];
  Read2(f, h, 32);
  if (std::memcmp(h, "wvpk", 4) != 0) return false;
  const uint32_t blockSize = LE32(h + 4);
  const uint16_t version = LE16(h + 8);
  const uint32_t totalSamples = LE32(h + 12);
  const uint32_t blockSamples = LE32(h + 20);
  const uint32_t flags = LE32(h + 24);

  FValid = true;
  FVersion = version / 256;
  // All ones: the encoder did not know the length (a piped stream); there is no duration then.
  const uint32_t samples = totalSamples == WV4_UNKNOWN_SAMPLES ? 0 : totalSamples;
  FChannels = (flags & WV4_MONO_FLAG) ? 1 : 2;
  FBits = int32_t(((flags & 3) + 1) * 8);
  FSamples = samples;
  FBSamples = blockSamples;
  const uint32_t rateIndex = (flags >> 23) & 31;
  FSampleRate = rateIndex < 15 ? WV4_SAMPLE_RATES[rateIndex] : 44100;
  FEncoder = (flags & WV4_HYBRID_FLAG) ? u"hybrid lossy" : u"lossless";

  // The scan window behaves as if zero-filled past the end of the stream. Only what the stream has
  // is read, and only as much of the zeros behind it as is ever looked at is written: the block's
  // metadata as far as the block claims, and one byte behind the data (zeros match no marker).
  uint8_t body[WV_SCAN_SIZE];
  const int64_t left = std::max<int64_t>(f.Size() - f.Position(), 0);
  const size_t got = size_t(Read2(f, body, std::min<int64_t>(WV_SCAN_SIZE, left)));
  // Files of more than two channels carry their count in the channel-info metadata of the first
  // block; the mono flag only describes that block's own one or two channels.
  const size_t bodySize = blockSize >= 24 ? std::min<size_t>(WV_SCAN_SIZE, size_t(blockSize) - 24) : 0;
  const size_t valid = std::min<size_t>(WV_SCAN_SIZE, std::max(got + 1, bodySize));
  std::memset(body + got, 0, valid - got);
  const TWV4Metadata meta = ReadV4Metadata(body, blockSize >= 24 ? size_t(blockSize) - 24 : 0, got);
  if (meta.Channels > 0) FChannels = meta.Channels;
  // A rate the index cannot give is in its own sub-block; DSD audio counts bytes of eight 1-bit
  // samples per channel at the header's rate times a power of two.
  if (meta.SampleRate > 0) FSampleRate = meta.SampleRate;
  if ((flags & WV4_DSD_FLAG) && meta.DSDRateShift >= 0) {
    const int64_t rate = int64_t(FSampleRate) << meta.DSDRateShift;
    if (rate <= INT32_MAX) FSampleRate = int32_t(rate);
  }
  FDuration = double(samples) / FSampleRate;
  if (FDuration > 0) FBitrate = double(FFileSize - FTagSize) * 8 / (double(FSamples) / FSampleRate) / 1000;
  for (size_t i = 0; i + 3 <= valid; ++i) {
    if (body[i] == 0x65 && body[i + 1] == 0x02) {
      switch (body[i + 2]) {
        case 0: FEncoder += u" (normal)"; break;
        case 2: FEncoder += u" (fast)"; break;
        case 6: FEncoder += u" (very fast)"; break;
        case 8: FEncoder += u" (high)"; break;
        default: break;
      }
      break;
    }
  }
  return true;
}

bool TWAVPackfile::_ReadV3(rtl::TStream& f) {
  uint8_t riff[12];
  Read2(f, riff, 12);
  if (std::memcmp(riff + 8, "WAVE", 4) != 0) return false;
  bool result = false;
  bool haveFmt = false;
  const int64_t size = f.Size();
  while (f.Position() < size) {
    uint8_t ch[8];
    if (Read2(f, ch, 8) != 8) break;
    const uint32_t chunkSize = LE32(ch + 4);
    if (chunkSize == 0) break;
    const int64_t dataStart = f.Position();
    if (std::memcmp(ch, "fmt ", 4) == 0) {
      if (chunkSize < 16) break;
      uint8_t fmt[16];
      if (Read2(f, fmt, 16) != 16) break;
      FValid = true;
      result = true;
      haveFmt = true;
      FFormatTag = LE16(fmt);
      FChannels = LE16(fmt + 2);
      FSampleRate = int32_t(LE32(fmt + 4));
      FBits = LE16(fmt + 14);
      FBitrate = double(LE32(fmt + 8)) / 125;
      f.SetPosition(dataStart + chunkSize);
    } else if (std::memcmp(ch, "data", 4) == 0 && haveFmt) {
      uint8_t w[36];
      Read2(f, w, 36);
      if (std::memcmp(w, "wvpk", 4) != 0) break;
      const uint32_t blockSize = LE32(w + 4);
      const int16_t version = int16_t(LE16(w + 8));
      const int16_t bits = int16_t(LE16(w + 10));
      const uint16_t flags = LE16(w + 12);
      const uint32_t totalSamples = LE32(w + 16);
      FValid = true;
      FVersion = version;
      FChannels = 2 - (flags & 1);
      FSamples = totalSamples;
      FEncoder = V3Encoder(bits, flags);
      if (FSampleRate < 1) FSampleRate = 44100;
      FDuration = double(totalSamples) / FSampleRate;
      if (FDuration > 0) FBitrate = double(FFileSize - FTagSize - int64_t(blockSize)) * 8 / (FDuration * 1000);
      break;
    } else {
      break;
    }
  }
  return result;
}

String TWAVPackfile::FGetChannelMode() const {
  if (FChannels == 1) return u"Mono";
  if (FChannels == 2) return u"Stereo";
  return u"Surround";
}

double TWAVPackfile::FGetRatio() const {
  if (!FValid) return 0;
  const double raw = double(FSamples) * (double(FChannels) * FBits / 8) + 44;
  return raw != 0 ? double(FFileSize) / raw * 100 : 0;
}

}  // namespace tags::formats
