// The audio attributes an ID3v2 tag reports about the stream that carries it: the MPEG frame header
// with a Xing, Info or VBRI header, the WAVE/RF64 "fmt " and "data" chunks, the AIFF common and
// sound-data chunks, the DSF format chunk and the DFF properties; and the play time derived from them.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "tags/id3/ContainerChunks.hpp"
#include "tags/id3/Id3v1Tags.hpp"
#include "tags/id3/Id3v2AudioInfo.hpp"
#include "tags/id3/Id3v2Containers.hpp"
#include "tags/id3/Id3v2Tags.hpp"
#include "tags/id3/StreamHelpers.hpp"

namespace tags::id3 {

namespace {

using chunks::Is;

// Rounds (halves to even) into the 32-bit range; NaN and values out of range give 0.
int32_t RoundToInt32(double v) {
  // The test comes before the cast because converting a double outside the int32_t range is
  // undefined. Negative input gives 0 as well, even where int32_t could hold it. With the default
  // rounding mode 2.5 gives 2 and 3.5 gives 4.
  if (!std::isfinite(v) || v < 0 || v > double(std::numeric_limits<int32_t>::max())) return 0;
  return int32_t(std::nearbyint(v));
}

// A zero, negative, NaN or infinite divisor gives 0, so a stream without a sample rate ends up
// with play time 0 instead of infinity. The numerator is not tested.
double SafeDiv(double a, double b) { return b > 0 && std::isfinite(b) ? a / b : 0.0; }

// Samples per frame by version and layer; 0 when either is unknown.
int SamplesPerFrame(const TMPEGHeader& h) {
  if (h.Version == tmpegvUnknown) return 0;
  switch (h.Layer) {
    case tmpegl1: return 384;
    case tmpegl2: return 1152;
    // MPEG-2 and 2.5 halve the Layer III frame along with the sample rate, so the duration stays
    // the same: 576 / 22050 and 1152 / 44100 are both about 26 ms.
    case tmpegl3: return h.Version == tmpegv1 ? 1152 : 576;
    case tmpeglUnknown: break;
  }
  return 0;
}

// Bit rates in kbit/s. The row follows from version and layer, the column is the 4-bit index taken
// straight from the frame header; index 15 is not a valid rate and gives 0 like index 0.
constexpr uint16_t BitRates[5][16] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},  // MPEG-1 Layer I
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},     // MPEG-1 Layer II
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},      // MPEG-1 Layer III
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},     // MPEG-2/2.5 Layer I
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},          // MPEG-2/2.5 Layers II, III
};

// Columns stand in the order of the header's 2-bit index. Index 3 is reserved and has no column,
// so it must be ruled out before the lookup.
constexpr uint32_t SampleRates[3][3] = {
    {44100, 48000, 32000},  // MPEG-1
    {22050, 24000, 16000},  // MPEG-2
    {11025, 12000, 8000},   // MPEG-2.5
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// MPEG.

void TID3v2Tag::MPEGProcessHeader(rtl::TStream& stream, TMPEGHeader& h) {
  // The reset also clears HasXing and HasInfo, which GetMPEGHeaderInformation sets but does not
  // clear.
  h = TMPEGHeader();
  const int64_t keep = stream.Position();
  h.Position = keep;
  uint8_t b[4] = {};
  // The sync bits are not tested: whatever four bytes stand at the position are decoded, and the
  // stream goes back to where it was. A caller unsure of being on a frame has to look at Header
  // itself.
  Read2(stream, b, 4);
  stream.Seek(keep, rtl::soBeginning);
  const uint32_t v = BE32(b);
  h.Header = v;
  // Both tables are indexed by the raw bits, so their order is the format's and not that of the
  // enums. For header FFFB9064 the version bits are 3 (MPEG-1), the layer bits 1 (Layer III), the
  // rate index 9 (128 kbit/s) and the sample rate index 0 (44100 Hz).
  static constexpr TMPEGVersion versions[4] = {tmpegv25, tmpegvUnknown, tmpegv2, tmpegv1};
  static constexpr TMPEGLayer layers[4] = {tmpeglUnknown, tmpegl3, tmpegl2, tmpegl1};
  h.Version = versions[(v >> 19) & 3];
  h.Layer = layers[(v >> 17) & 3];
  // The bit is inverted in the format: 0 means that a checksum follows the header.
  h.CRC = ((v >> 16) & 1) == 0;
  const unsigned rateIndex = (v >> 12) & 0xF;
  // Index 0 is the free format: the bit rate is not in the header and stays unknown (0).
  if (h.Version != tmpegvUnknown && h.Layer != tmpeglUnknown) {
    int table;
    if (h.Version == tmpegv1) table = h.Layer == tmpegl1 ? 0 : h.Layer == tmpegl2 ? 1 : 2;
    else table = h.Layer == tmpegl1 ? 3 : 4;
    h.BitRate = BitRates[table][rateIndex];
  }
  const unsigned srIndex = (v >> 10) & 3;
  if (h.Version != tmpegvUnknown && srIndex < 3)
    h.SampleRate = SampleRates[h.Version == tmpegv1 ? 0 : h.Version == tmpegv2 ? 1 : 2][srIndex];
  h.Padding = (v >> 9) & 1;
  h._Private = (v >> 8) & 1;
  static constexpr TMPEGChannelMode modes[4] = {tmpegcmStereo, tmpegcmJointStereo, tmpegcmDualChannel, tmpegcmMono};
  h.ChannelMode = modes[(v >> 6) & 3];
  static constexpr TMPEGModeExtension extensions[4] = {tmpegmeNone, tmpegmeIntensity, tmpegmeMS, tmpegmeIntensityMS};
  // The extension bits count only in joint stereo; in the other modes they are ignored and the
  // result is tmpegmeNone.
  h.ModeExtension = h.ChannelMode == tmpegcmJointStereo ? extensions[(v >> 4) & 3] : tmpegmeNone;
  h.Copyrighted = (v >> 3) & 1;
  h.Original = (v >> 2) & 1;
  static constexpr TMPEGEmphasis emphases[4] = {tmpegeNo, tmpege5015, tmpegeUnknown, tmpegeCCITJ17};
  h.Emphasis = emphases[v & 3];
  // FrameSize stays 0 when one of these values is unknown, as in the free format, and
  // ReadMPEGAttributes then does not try to step to the next frame.
  if (h.SampleRate && h.BitRate && h.Version != tmpegvUnknown && h.Layer != tmpeglUnknown) {
    const uint32_t pad = h.Padding ? 1 : 0;
    if (h.Layer == tmpegl1) h.FrameSize = int32_t((12000 * h.BitRate / h.SampleRate + pad) * 4);
    else if (h.Layer == tmpegl2 || h.Version == tmpegv1) h.FrameSize = int32_t(144000 * h.BitRate / h.SampleRate + pad);
    else h.FrameSize = int32_t(72000 * h.BitRate / h.SampleRate + pad);
  }
}

// MPEGProcessHeader must have filled MPEGInfo from the same position first, because version and
// channel mode decide where the Xing or Info header lies. The result tells whether a header was
// found; the stream returns to the frame start either way.
bool TID3v2Tag::GetMPEGHeaderInformation(rtl::TStream& stream) {
  MPEGInfo.VBR = false;
  MPEGInfo.FrameCount = 0;
  MPEGInfo.Quality = 0;
  MPEGInfo.Bytes = 0;
  const int64_t start = stream.Position();
  try {
    const bool mono = MPEGInfo.ChannelMode == tmpegcmMono;
    int sideInfo = 0;
    // Xing and Info headers follow the 4 header bytes and the Layer III side information, whose
    // length depends on version and channels. They begin at byte 36 of an MPEG-1 stereo frame and
    // at byte 21 of a mono one.
    if (MPEGInfo.Version == tmpegv1) sideInfo = mono ? 17 : 32;
    else if (MPEGInfo.Version == tmpegv2 || MPEGInfo.Version == tmpegv25) sideInfo = mono ? 9 : 17;
    bool found = false;
    uint8_t b[120] = {};
    stream.Seek(start + 4 + sideInfo, rtl::soBeginning);
    Read2(stream, b, 120);
    const bool xing = Is(b, "Xing");
    if (xing || Is(b, "Info")) {
      // Set for Info too, although that marks a constant bit rate. VBR therefore means that a
      // header with counts was found; HasInfo tells the two cases apart.
      MPEGInfo.VBR = true;
      const uint32_t flags = BE32(b + 4);
      const uint8_t* p = b + 8;
      // Fields whose flag is clear take no room, so the pointer moves only past those present.
      // With flags 0xF the quality is at 8 + 4 + 4 + 100 = 116 and ends exactly at the 120 bytes
      // read; with flags 9 it is at 12.
      if (flags & 1) {
        MPEGInfo.FrameCount = BE32(p);
        p += 4;
      }
      if (flags & 2) {
        MPEGInfo.Bytes = BE32(p);
        p += 4;
      }
      if (flags & 4) p += 100;
      if (flags & 8) MPEGInfo.Quality = BE32(p);
      (xing ? MPEGInfo.HasXing : MPEGInfo.HasInfo) = true;
      found = true;
    } else {
      // Unlike Xing, a VBRI header is always 32 bytes behind the 4-byte frame header, whatever the
      // version and channel mode.
      stream.Seek(start + 36, rtl::soBeginning);
      Read2(stream, b, 18);
      if (Is(b, "VBRI")) {
        MPEGInfo.VBR = true;
        MPEGInfo.Quality = BE16(b + 8);
        MPEGInfo.Bytes = BE32(b + 10);
        MPEGInfo.FrameCount = BE32(b + 14);
        found = true;
      }
    }
    stream.Seek(start, rtl::soBeginning);
    return found;
  } catch (...) {
    // The seek back can throw as well; that is swallowed so that a failing stream gives false and
    // no exception.
    try {
      stream.Seek(start, rtl::soBeginning);
    } catch (...) {
    }
    return false;
  }
}

double TID3v2Tag::GetFramePlayTime() const {
  if (FSourceFileType != sftMPEG) return 0;
  const int samples = SamplesPerFrame(MPEGInfo);
  // Without a usable header the result is a typical frame time in seconds, close to 1152 / 44100 =
  // 0.0261.
  if (samples == 0 || MPEGInfo.SampleRate == 0) return 0.026;
  return double(samples) / MPEGInfo.SampleRate;
}

void TID3v2Containers::ReadMPEGAttributes(TID3v2Tag& tag, rtl::TStream& stream) {
  // The order matters: this call resets MPEGInfo, and GetMPEGHeaderInformation then adds the
  // counts to it. The first frame's own bit rate is stored in between and stays wherever nothing
  // better is found below.
  tag.MPEGProcessHeader(stream, tag.MPEGInfo);
  tag.BitRate = int32_t(tag.MPEGInfo.BitRate);
  tag.GetMPEGHeaderInformation(stream);
  // The frame that holds a Xing, Info or VBRI header is not audio and may have its own bit rate.
  // A CBR stream (Info) takes the bit rate of the frame behind it; a VBR stream the average from
  // the header's byte and frame counts.
  const TMPEGHeader h = tag.MPEGInfo;
  const int samples = SamplesPerFrame(h);
  if (h.HasInfo && h.FrameSize > 0) {
    const int64_t keep = stream.Position();
    stream.Seek(h.Position + h.FrameSize, rtl::soBeginning);
    TMPEGHeader next;
    tag.MPEGProcessHeader(stream, next);
    stream.Seek(keep, rtl::soBeginning);
    // The eleven sync bits, version and layer must all agree before the second frame is believed,
    // since the computed position may hold something other than a frame.
    if ((next.Header >> 21) == 0x7FF && next.Version == h.Version && next.Layer == h.Layer && next.BitRate > 0)
      tag.BitRate = int32_t(next.BitRate);
  } else if (h.VBR) {
    const double seconds = SafeDiv(double(h.FrameCount) * samples, h.SampleRate);
    // Bytes / 125 gives kbit. For 10000 frames of 1152 samples at 44100 Hz the time is 261.22 s,
    // and 6000000 bytes are 48000 kbit, so the average is 183.75, rounded to 184. Missing counts
    // give 0 and leave the bit rate alone.
    const int32_t average = RoundToInt32(SafeDiv(double(h.Bytes) / 125.0, seconds));
    if (average > 0) tag.BitRate = average;
  }
}

double TID3v2Containers::PlayTime(TID3v2Tag& tag) {
  // FPlayTime doubles as a cache in which 0 means not known. The WAVE, AIFF and DSF readers store
  // their result there, so a TLEN frame is consulted only when they found none.
  if (tag.FPlayTime != 0) return tag.FPlayTime;
  const int tlen = tag.FrameExists(u"TLEN");
  if (tlen >= 0) {
    // A length frame that holds no positive number does not hide the computed play time.
    const int64_t ms = rtl::StrToInt64Def(rtl::Trim(tag.GetUnicodeText(tlen)), 0);
    if (ms > 0) {
      tag.FPlayTime = double(ms) / 1000.0;
      return tag.FPlayTime;
    }
  }
  if (tag.FSourceFileType != sftMPEG) return tag.FPlayTime;
  const TMPEGHeader& h = tag.MPEGInfo;
  // Also taken for Info headers. The frame count gives an exact time, where the estimate below
  // depends on file size and one constant bit rate.
  if (h.VBR) {
    tag.FPlayTime = SafeDiv(double(h.FrameCount) * SamplesPerFrame(h), h.SampleRate);
    return tag.FPlayTime;
  }
  if (tag.BitRate <= 0 || h.SampleRate == 0) return 0;
  int64_t trailer = 0;
  if (!tag.SourceFileName.empty()) {
    TID3v1Tag v1;
    if (v1.LoadFromFile(tag.SourceFileName) == 0) trailer = ID3V1TagSize + v1.LyricsSize();
  }
  // The audio runs from the first frame to the ID3v1 and Lyrics3 blocks.
  const int64_t audio = tag.FFileSize - std::max<int64_t>(h.Position, tag.Size) - trailer;
  // Bytes over kbit/s, times 8 / 1000, gives seconds: 4800000 bytes at 128 kbit/s last 300 s. When
  // tag and trailer leave no audio bytes, the play time stays 0.
  if (audio > 0) tag.FPlayTime = double(audio) / tag.BitRate * 8 / 1000;
  return tag.FPlayTime;
}

// ---------------------------------------------------------------------------------------------
// WAVE and RF64.

void TID3v2Tag::GetWAVEInformation(rtl::TStream& stream, TWaveFmt& fmt) {
  const int64_t keep = stream.Position();
  chunks::TLayout l;
  uint8_t magic[4] = {};
  Read2(stream, magic, 4);
  const chunks::TForm form = Is(magic, "RF64") ? chunks::TForm::RF64 : chunks::TForm::RIFF;
  if (chunks::ReadLayout(stream, keep, form, l) == 0) {
    bool haveFmt = false;
    bool haveData = false;
    uint64_t dataSize = 0;
    // The first chunk of each kind counts and later duplicates are ignored. All results are
    // computed after the walk, so the two chunks may come in either order.
    chunks::Walk(stream, l, [&](const chunks::TChunk& c) {
      if (!haveFmt && Is(c.id, "fmt ")) {
        // TWaveFmt::ReadFrom is handed the stream at the chunk's 32-bit size field, which lies 4
        // bytes before the data.
        stream.Seek(c.dataPos - 4, rtl::soBeginning);
        fmt = TWaveFmt::ReadFrom(stream);
        haveFmt = true;
      } else if (!haveData && Is(c.id, "data")) {
        // A data chunk that claims more than the file holds counts what is there.
        dataSize = std::min<uint64_t>(c.size, uint64_t(std::max<int64_t>(l.streamSize - c.dataPos, 0)));
        haveData = true;
      }
      return haveFmt && haveData;
    });
    SampleCount = 0;
    // RF64 states its sample count in the ds64 chunk, and a nonzero one wins. Otherwise each block
    // holds one sample of every channel in PCM: 176400 bytes in blocks of 4 make 44100 samples.
    if (form == chunks::TForm::RF64 && l.ds64SampleCount) SampleCount = int64_t(std::min<uint64_t>(l.ds64SampleCount, uint64_t(std::numeric_limits<int64_t>::max())));
    else if (fmt.BlockAlign) SampleCount = int64_t(dataSize / fmt.BlockAlign);
    FPlayTime = SafeDiv(double(SampleCount), fmt.SamplesPerSec);
    // 125 bytes/s are 1 kbit/s; the integer division drops the fraction, so 176400 bytes/s give
    // 1411.
    BitRate = int32_t(fmt.AvgBytesPerSec / 125);
  }
  stream.Seek(keep, rtl::soBeginning);
}

void TID3v2Tag::LoadWAVEAttributes(rtl::TStream& stream) {
  // Cleared first so that a stream without a "fmt " chunk does not keep the record of the one
  // loaded before.
  WAVInfo = TWaveFmt();
  GetWAVEInformation(stream, WAVInfo);
}

// ---------------------------------------------------------------------------------------------
// AIFF and AIFC.

void TID3v2Tag::GetAIFFInformation(rtl::TStream& stream, TAIFFInformation& info) {
  const int64_t keep = stream.Position();
  chunks::TLayout l;
  if (chunks::ReadLayout(stream, keep, chunks::TForm::AIFF, l) == 0) {
    uint8_t type[4] = {};
    // The form type follows the 4-byte id and 4-byte size. Only AIFC has the compression fields at
    // the end of its common chunk.
    stream.Seek(keep + 8, rtl::soBeginning);
    Read2(stream, type, 4);
    const bool aifc = Is(type, "AIFC");
    bool haveComm = false;
    bool haveSound = false;
    uint64_t sound = 0;
    chunks::Walk(stream, l, [&](const chunks::TChunk& c) {
      if (!haveComm && Is(c.id, "COMM")) {
        // 18 bytes of common fields, a 4-byte compression id and the length byte of the
        // compression name. A shorter chunk leaves the rest at zero.
        uint8_t b[23] = {};
        stream.Seek(c.dataPos, rtl::soBeginning);
        const int64_t avail = int64_t(std::min<uint64_t>(c.size, sizeof b));
        Read2(stream, b, avail);
        info.Channels = BE16(b);
        info.SampleFrames = BE32(b + 2);
        info.SampleSize = BE16(b + 6);
        uint8_t le[10];
        // The file stores the 80-bit sample rate with the high byte first, while ExtendedToDouble
        // takes it with the low byte first.
        ReverseExtended(b + 8, le);
        const double rate = ExtendedToDouble(le);
        info.SampleRate = std::isfinite(rate) && rate > 0 ? rate : 0;
        if (aifc && c.size >= 22) {
          info.CompressionID = rtl::AnsiDecode(b + 18, 4);
          uint8_t name[256] = {};
          stream.Seek(c.dataPos + 22, rtl::soBeginning);
          const uint8_t n = c.size > 22 ? b[22] : 0;
          // The name is a length byte and its text, limited here to what the chunk declares. A
          // chunk of exactly 22 bytes has no length byte and gives -1, which skips the read. The
          // length is at most 255, so it fits the buffer.
          const int64_t take = std::min<int64_t>(n, int64_t(c.size) - 23);
          if (take > 0) {
            stream.Seek(c.dataPos + 23, rtl::soBeginning);
            const int64_t got = Read2(stream, name, take);
            info.Compression = rtl::AnsiDecode(name, size_t(got));
          }
        }
        haveComm = true;
      } else if (!haveSound && Is(c.id, "SSND")) {
        // The inner max keeps a data position behind the end of the stream from turning into a
        // huge unsigned size.
        sound = std::min<uint64_t>(c.size, uint64_t(std::max<int64_t>(l.streamSize - c.dataPos, 0)));
        haveSound = true;
      }
      return haveComm && haveSound;
    });
    FPlayTime = SafeDiv(info.SampleFrames, info.SampleRate);
    SampleCount = info.SampleFrames;
    // Adding 0.5 and truncating rounds halves up, so RoundToInt32 receives a whole number and its
    // own rule for halves does not apply. 352800 bytes in 2 s are 1411.2, stored as 1411.
    BitRate = FPlayTime > 0 ? RoundToInt32(std::trunc(double(sound) / (FPlayTime * 125) + 0.5)) : 0;
  }
  stream.Seek(keep, rtl::soBeginning);
}

// ---------------------------------------------------------------------------------------------
// DSF.

int32_t TDSFInfo::GetBitRate() const {
  if (PlayTime <= 0) return 0;
  // SampleCount is per channel, hence the factor ChannelNumber. One second of 2822400 one-bit
  // samples in 2 channels gives 5644.8, rounded to 5645 kbit/s. Working in double avoids integer
  // overflow.
  return RoundToInt32(double(SampleCount) * ChannelNumber * BitsPerSample / 8 / PlayTime / 125);
}

bool TID3v2Tag::LoadDSFInfo(rtl::TStream& stream) {
  const int64_t keep = stream.Position();
  bool result = false;
  uint8_t b[12] = {};
  stream.Seek(keep + 4, rtl::soBeginning);
  Read2(stream, b, 8);
  const uint64_t chunkSize = LE64(b);
  const int64_t size = stream.Size();
  // The format chunk starts where the first chunk ends. A size below 12 would not even cover that
  // chunk's id and size, and one reaching the end of the file leaves nothing to read.
  if (chunkSize >= 12 && chunkSize < uint64_t(size - keep)) {
    stream.Seek(keep + int64_t(chunkSize), rtl::soBeginning);
    uint8_t f[48] = {};
    if (Read2(stream, f, 48) >= 12 && Is(f, "fmt ")) {
      TDSFInfo& d = *DSFInfo;
      d.FormatVersion = LE32(f + 12);
      d.FormatID = LE32(f + 16);
      const uint32_t type = LE32(f + 20);
      d.ChannelType = type >= 1 && type <= 7 ? TDSFChannelType(type) : dsfctUnknown;
      d.ChannelNumber = LE32(f + 24);
      d.SamplingFrequency = LE32(f + 28);
      d.BitsPerSample = LE32(f + 32);
      d.SampleCount = LE64(f + 36);
      d.BlockSizePerChannel = LE32(f + 44);
      d.PlayTime = SafeDiv(double(d.SampleCount), d.SamplingFrequency);
      FPlayTime = d.PlayTime;
      SampleCount = int64_t(std::min<uint64_t>(d.SampleCount, uint64_t(std::numeric_limits<int64_t>::max())));
      // GetBitRate divides by d.PlayTime, so this must come after that field is set.
      BitRate = d.GetBitRate();
      result = true;
    }
  }
  stream.Seek(keep, rtl::soBeginning);
  return result;
}

// ---------------------------------------------------------------------------------------------
// DFF.

bool TDFFInfo::LoadFromFile(std::u16string_view fileName) {
  std::unique_ptr<rtl::TFileStream> file = OpenFileOrNull(fileName, rtl::fmOpenRead | rtl::fmShareDenyWrite);
  if (!file) return false;
  return LoadFromStream(*file);
}

namespace {

// The property chunk's "FS  ", "CHNL" and "CMPR" entries, from a copy of its data.
void ReadDFFProperties(TDFFInfo& info, const rtl::Bytes& prop) {
  if (prop.size() < 4 || !Is(prop.data(), "SND ")) return;
  size_t pos = 4;
  // At most five entries are looked at. The subtraction cannot wrap because pos never exceeds the
  // size here; the last check of the loop body sees to that.
  for (int i = 0; i < 5 && prop.size() - pos >= 12; ++i) {
    const uint8_t* h = prop.data() + pos;
    const uint64_t n = BE64(h + 4);
    const size_t left = prop.size() - pos - 12;
    const uint8_t* data = h + 12;
    if (Is(h, "FS  ")) {
      // Both tests are needed: n is what the entry claims to hold, left what the copy really has
      // behind the entry header.
      if (n >= 4 && left >= 4) info.SampleRate = BE32(data);
    } else if (Is(h, "CHNL")) {
      if (n >= 2 && left >= 2) info.ChannelNumber = BE16(data);
    } else if (Is(h, "CMPR")) {
      if (n >= 4 && left >= 4) {
        if (Is(data, "DSD ")) info.CompressionName = u"Not Compressed";
        else if (Is(data, "DST ")) info.CompressionName = u"DST Encoded";
      }
    } else if (!Is(h, "ABSS")) {
      break;
    }
    // Tested before the addition so that a huge n cannot overflow pos. Entries are padded to an
    // even length: 21 data bytes advance by 12 + 21 + 1 = 34, and that pad byte alone can still
    // pass the end.
    if (n > left) break;
    pos += 12 + size_t(n) + size_t(n & 1);
    if (pos > prop.size()) break;
  }
}

}  // namespace

bool TDFFInfo::LoadFromStream(rtl::TStream& stream) {
  int64_t pos = stream.Position();
  const uint32_t skip = GetID3v2Size(stream);
  pos += skip;
  const int64_t size = stream.Size();
  uint8_t h[16] = {};
  stream.Seek(pos, rtl::soBeginning);
  if (Read2(stream, h, 16) < 16 || !Is(h, "FRM8") || !Is(h + 12, "DSD ")) return false;
  const uint64_t formSize = BE64(h + 4);
  // The form size does not count its own 12-byte header. Adding that can put end up to 11 bytes
  // behind the stream, which is why the loop also compares with size.
  const int64_t end = formSize < uint64_t(size - pos) ? pos + 12 + int64_t(formSize) : size;
  // The property chunk is copied only up to this size; real ones hold a few dozen bytes.
  constexpr uint64_t MaxPropertySize = 1 << 20;
  pos += 16;
  for (int i = 0; i < 8 && pos + 12 <= std::min(end, size); ++i) {
    uint8_t c[12] = {};
    stream.Seek(pos, rtl::soBeginning);
    Read2(stream, c, 12);
    const uint64_t n = BE64(c + 4);
    const int64_t dataPos = pos + 12;
    const uint64_t left = uint64_t(size - dataPos);
    if (Is(c, "FVER")) {
      uint8_t v[4] = {};
      Read2(stream, v, std::min<int64_t>(4, int64_t(std::min<uint64_t>(n, 4))));
      FormatVersion.clear();
      if (v[0] == 1 && (v[1] == 0 || v[1] == 3 || v[1] == 4 || v[1] == 5)) FormatVersion = u"1." + rtl::String(1, char16_t(u'0' + v[1]));
    } else if (Is(c, "PROP")) {
      // The size is checked before the allocation, so a corrupt one cannot demand a huge buffer. A
      // chunk that fails is skipped and its properties keep their previous values.
      if (n <= left && n <= MaxPropertySize) {
        rtl::Bytes prop(static_cast<size_t>(n));
        Read2(stream, prop.data(), int64_t(n));
        ReadDFFProperties(*this, prop);
      }
    } else if (Is(c, "DSD ")) {
      SoundDataLength = n;
      Ratio = 1;
      // DSD has one bit per sample, so 705600 bytes in 2 channels are 2822400 samples each. The
      // cap on n keeps the multiplication by 8 from overflowing. Channel count and sample rate
      // come from PROP, which has to precede the sound data.
      if (ChannelNumber) SampleCount = std::min<uint64_t>(n, std::numeric_limits<uint64_t>::max() / 8) * 8 / ChannelNumber;
      PlayTime = SafeDiv(double(SampleCount), SampleRate);
      BitRate = uint32_t(PlayTime > 0 ? RoundToInt32(double(SampleCount) * ChannelNumber / 8 / PlayTime / 125) : 0);
    } else if (Is(c, "DST ")) {
      SoundDataLength = n;
      uint8_t f[18] = {};
      Read2(stream, f, 18);
      // DST sound data opens with a FRTE chunk: 12 bytes of header, the frame count and the frames
      // per second. 22500 frames at 75 per second last 300 s.
      if (n >= 18 && Is(f, "FRTE")) {
        DSTFramesCount = BE32(f + 12);
        DSTFramesRate = BE16(f + 16);
        PlayTime = SafeDiv(DSTFramesCount, DSTFramesRate);
        const double samples = std::nearbyint(SampleRate * PlayTime);
        // The upper limit lies just below the largest uint64_t, so the cast stays defined.
        SampleCount = samples > 0 && samples < 1.8e19 ? uint64_t(samples) : 0;
        BitRate = uint32_t(PlayTime > 0 ? RoundToInt32(double(SampleCount) * ChannelNumber / 8 / PlayTime / 125) : 0);
        const double raw = double(SampleCount) * ChannelNumber / 8;
        // Stored size over unpacked size, so 0.5 means that the data was halved. The bit rate
        // above is likewise that of the unpacked signal.
        Ratio = SafeDiv(double(SoundDataLength), raw);
      }
    } else if (!Is(c, "DSTI") && !Is(c, "COMT") && !Is(c, "DIIN") && !Is(c, "MANF") && !Is(c, "ID3 ")) {
      break;
    }
    // Ends the scan at a last or overlong chunk, and keeps a huge n from reaching the signed cast
    // below.
    if (n >= left) break;
    pos = dataPos + int64_t(n) + int64_t(n & 1);
  }
  // Unlike the other readers this one does not return to the start: the stream is left at the
  // header of the chunk where the scan stopped.
  stream.Seek(std::min(pos, size), rtl::soBeginning);
  return true;
}

}  // namespace tags::id3
