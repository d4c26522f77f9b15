#include "tags/formats/Musepack.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "tags/id3/StreamHelpers.hpp"

namespace tags::formats {

using rtl::String;
using tags::id3::LE32;
using tags::id3::Read2;

namespace {

const int32_t MPC_SAMPLE_RATES[4] = {44100, 48000, 37800, 32000};

const char16_t* const MPC_PROFILES[13] = {u"Unknown",      u"Thumb",        u"Radio",       u"Standard",
                                          u"Xtreme",       u"Insane",       u"BrainDead",   u"--quality 9",
                                          u"--quality 10", u"--quality 0",  u"--quality 1", u"Telephone",
                                          u"Experimental"};

// Bytes of a version 8 variable-length number: 7 bits each, most significant first, bit 7 set on
// every byte but the last. Longer numbers than this do not occur in a sound stream.
constexpr int SV8_MAX_NUMBER_BYTES = 9;

// Reads one variable-length number; false when it runs past the length cap.
bool ReadSV8Number(rtl::TStream& s, int64_t& value) {
  uint64_t v = 0;
  for (int i = 0; i < SV8_MAX_NUMBER_BYTES; ++i) {
    uint8_t b = 0;
    Read2(s, &b, 1);
    v = (v << 7) | (b & 0x7F);
    if (!(b & 0x80)) {
      value = int64_t(v);
      return true;
    }
  }
  return false;
}

// Round half to even into a 16-bit value as a Word result keeps it; out-of-range input gives 0.
uint16_t RoundToWord(double v) {
  if (!std::isfinite(v) || std::fabs(v) >= 9.0e18) return 0;
  return uint16_t(rtl::Round(v));
}

}  // namespace

uint32_t TMPEGplusHeader::Integer(int k) const { return LE32(Bytes + 4 * k); }

bool ReadHeader(rtl::TStream& Stream, TMPEGplusHeader& Header) {
  Header.FileSize = Stream.Size();
  return Read2(Stream, Header.Bytes, 32) == 32;
}

uint8_t GetStreamVersion(const TMPEGplusHeader& Header) {
  const uint32_t id = Header.Integer(0);
  if (id == 0x072B504D) return 7;
  if (id == 0x172B504D) return 71;
  switch ((Header.Bytes[1] & 31) >> 1) {
    case 3: return 4;
    case 7: return 5;
    case 11: return 6;
    default: return 0;
  }
}

// Only stream version 7 carries a sample-rate index; versions 4 to 6 are always 44.1 kHz (their byte 10
// belongs to other fields).
int32_t GetSampleRate(const TMPEGplusHeader& Header) {
  const uint8_t v = GetStreamVersion(Header);
  if (v == 7 || v == 71) return MPC_SAMPLE_RATES[Header.Bytes[10] & 3];
  return 44100;
}

uint8_t GetChannelModeID(const TMPEGplusHeader& Header) {
  const uint8_t v = GetStreamVersion(Header);
  if (v == 7 || v == 71) return (Header.Bytes[11] & 127) >= 64 ? 2 : 1;
  return (Header.Bytes[2] & 127) != 0 ? 2 : 1;
}

int32_t GetFrameCount(const TMPEGplusHeader& Header) {
  switch (GetStreamVersion(Header)) {
    case 4: return int32_t(Header.Integer(1) >> 16);
    case 5: case 6: case 7: case 71: return int32_t(Header.Integer(1));
    default: return 0;
  }
}

uint16_t GetBitRate(const TMPEGplusHeader& Header) {
  const uint8_t v = GetStreamVersion(Header);
  return (v == 4 || v == 5) ? uint16_t(Header.Integer(0) >> 23) : 0;
}

uint8_t GetProfileID(const TMPEGplusHeader& Header) {
  const uint8_t v = GetStreamVersion(Header);
  if (v != 7 && v != 71) return 0;
  switch (Header.Bytes[10] >> 4) {
    case 1: return 12;
    case 5: return 9;
    case 6: return 10;
    case 7: return 11;
    case 8: return 1;
    case 9: return 2;
    case 10: return 3;
    case 11: return 4;
    case 12: return 5;
    case 13: return 6;
    case 14: return 7;
    case 15: return 8;
    default: return 0;
  }
}

String GetEncoder(const TMPEGplusHeader& Header) {
  const unsigned e = Header.Bytes[27];
  if (e == 0) return String();
  char buf[32];
  if (e % 10 == 0)
    std::snprintf(buf, sizeof buf, "%u.%u Release", e / 100, (e / 10) % 10);
  else if (e % 2 == 0)
    std::snprintf(buf, sizeof buf, "%u.%.2u Beta", e / 100, e % 100);
  else
    std::snprintf(buf, sizeof buf, "%u.%.2u --Alpha--", e / 100, e % 100);
  return rtl::FromUtf8(buf);
}

// ---------------------------------------------------------------------------------------------

TMPEGplus::TMPEGplus() { FResetData(); }

void TMPEGplus::FResetData() {
  FValid = false;
  FChannelModeID = 0;
  FFileSize = 0;
  FFrameCount = 0;
  FBitRate = 0;
  FStreamVersion = 0;
  FSampleRate = 0;
  FProfileID = 0;
  FEncoder.clear();
  FSampleCount = 0;
  FChannelCount = 0;
  FSV8 = false;
}

bool TMPEGplus::LoadFromFile(const String& FileName, int32_t ID3v2Size, int32_t RestTagsTotalSize) {
  FResetData();
  rtl::TFileStream file(FileName, rtl::fmOpenRead | rtl::fmShareDenyWrite);
  return LoadFromStream(file, ID3v2Size, RestTagsTotalSize);
}

bool TMPEGplus::LoadFromStream(rtl::TStream& Stream, int32_t ID3v2Size, int32_t RestTagsTotalSize) {
  FResetData();
  FTagsSize = int64_t(ID3v2Size) + RestTagsTotalSize;
  if (ID3v2Size < 0) return false;
  Stream.SetPosition(ID3v2Size);
  char magic[6] = {};
  Read2(Stream, magic, 6);
  if (std::memcmp(magic, "MPCKSH", 6) == 0) {
    int64_t packetSize = 0, sampleCount = 0, silence = 0;
    if (!ReadSV8Number(Stream, packetSize)) return false;
    uint8_t crc[4];
    Read2(Stream, crc, 4);
    uint8_t version = 0;
    Read2(Stream, &version, 1);
    if (!ReadSV8Number(Stream, sampleCount) || !ReadSV8Number(Stream, silence)) return false;
    uint8_t rateAndBands = 0, channels = 0;
    Read2(Stream, &rateAndBands, 1);
    Read2(Stream, &channels, 1);
    FSV8 = true;
    FStreamVersion = version;
    FSampleCount = sampleCount;
    const int rateIndex = rateAndBands >> 5;
    FSampleRate = rateIndex <= 3 ? MPC_SAMPLE_RATES[rateIndex] : 0;
    FChannelCount = uint8_t(channels / 16 + 1);
    FFileSize = Stream.Size();
    FValid = true;
    return true;
  }
  Stream.SetPosition(ID3v2Size);
  TMPEGplusHeader header;
  const bool read = ReadHeader(Stream, header);
  if (read && header.FileSize > 0 && GetStreamVersion(header) != 0) {
    FValid = true;
    FSampleRate = GetSampleRate(header);
    FChannelModeID = GetChannelModeID(header);
    FFileSize = header.FileSize;
    FFrameCount = GetFrameCount(header);
    FBitRate = GetBitRate(header);
    FStreamVersion = GetStreamVersion(header);
    FProfileID = GetProfileID(header);
    FEncoder = GetEncoder(header);
    if (FProfileID == 0 && FEncoder.empty()) FValid = false;
  }
  return read;
}

String TMPEGplus::FGetChannelMode() const {
  if (FSV8) return String();
  switch (FChannelModeID) {
    case 1: return u"Stereo";
    case 2: return u"Joint Stereo";
    default: return u"Unknown";
  }
}

uint16_t TMPEGplus::FGetBitRate() const {
  if (FSV8) {
    const double duration = FGetDuration();
    if (duration == 0) return 0;
    return RoundToWord(double(FFileSize - FTagsSize) / (duration * 125) + 0.5);
  }
  if (FBitRate != 0 || FFrameCount <= 0) return FBitRate;
  return RoundToWord(double(FFileSize - FTagsSize) * 8 * (FSampleRate / 1000.0) / FFrameCount / 1152);
}

String TMPEGplus::FGetStreamStreamVersionString() const {
  switch (FStreamVersion) {
    case 4: return u"4.0";
    case 5: return u"5.0";
    case 6: return u"6.0";
    case 7: return u"7.0";
    case 71: return u"7.1";
    default: return rtl::IntToStr(FStreamVersion);
  }
}

String TMPEGplus::FGetProfile() const {
  if (FSV8 || FProfileID > 12) return String();
  return MPC_PROFILES[FProfileID];
}

double TMPEGplus::FGetDuration() const {
  if (FSV8) return FSampleRate == 0 ? 0 : double(FSampleCount) / FSampleRate;
  return FSampleRate <= 0 ? 0 : double(FFrameCount) * 1152 / FSampleRate;
}

bool TMPEGplus::FIsCorrupted() const {
  if (FSV8 || !FValid) return false;
  const uint16_t rate = FGetBitRate();
  return !(rate > 2 && rate <= 480);
}

double TMPEGplus::FGetRatio() const {
  if (!FValid || (FChannelModeID != 1 && FChannelModeID != 2)) return 0;
  const double raw = double(FFrameCount) * 1152 * 4 + 44;
  return raw != 0 ? double(FFileSize) / raw * 100 : 0;
}

}  // namespace tags::formats
