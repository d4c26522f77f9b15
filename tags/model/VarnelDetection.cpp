// Audio format detection by content, and the comparison of file names as the file system sees them.
#include <sys/stat.h>

#include <cstring>

#include "tags/id3/StreamHelpers.hpp"
#include "tags/model/Varnel.hpp"

namespace tags::model {

namespace {

// `n` bytes at `offset` into `b` (zero-filled where the stream ends); the number read.
int64_t ReadAt(rtl::TStream& stream, int64_t offset, uint8_t* b, int64_t n) {
  std::memset(b, 0, size_t(n));
  stream.SetPosition(offset);
  int64_t got = 0;
  while (got < n) {
    const int64_t r = stream.Read(b + got, n - got);
    if (r <= 0) break;
    got += r;
  }
  return got;
}

void ReadAt(rtl::TStream& stream, int64_t offset, uint8_t (&b)[4]) { ReadAt(stream, offset, b, 4); }

bool Is(const uint8_t (&b)[4], const char* text, size_t n = 4) { return std::memcmp(b, text, n) == 0; }

// ---------------------------------------------------------------------------------------------
// Containers and streams without a writer here, known by their own headers (offsets count from the
// end of a leading ID3v2 tag, as for the formats above).

// An AC-3 (bsid up to 10) or E-AC-3 (bsid 11 to 16) sync frame at `at` whose header is sound and
// whose next frame, where the stream holds one, starts with the sync word too.
TUnwritableFormat DolbyAt(rtl::TStream& stream, int64_t at, int64_t size) {
  uint8_t h[6];
  if (ReadAt(stream, at, h, 6) < 6 || h[0] != 0x0B || h[1] != 0x77) return ufNone;
  const int bsid = h[5] >> 3;
  int64_t frameBytes = 0;
  TUnwritableFormat kind = ufNone;
  if (bsid <= 10) {
    static const int kBitRates[19] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                      192, 224, 256, 320, 384, 448, 512, 576, 640};
    const int fscod = h[4] >> 6, frmsizecod = h[4] & 0x3F;
    if (fscod == 3 || frmsizecod >= 38) return ufNone;
    const int rate = kBitRates[frmsizecod / 2];
    const int64_t words = fscod == 0 ? rate * 2 : fscod == 2 ? rate * 3 : rate * 320 / 147 + (frmsizecod & 1);
    frameBytes = words * 2;
    kind = ufAC3;
  } else if (bsid <= 16) {
    if ((h[4] >> 4) == 0xF) return ufNone;  // fscod 3 with fscod2 3 is reserved
    frameBytes = ((int64_t(h[2] & 0x07) << 8 | h[3]) + 1) * 2;
    kind = ufEAC3;
  } else {
    return ufNone;
  }
  uint8_t next[2];
  if (at + frameBytes + 2 <= size) {
    ReadAt(stream, at + frameBytes, next, 2);
    if (next[0] != 0x0B || next[1] != 0x77) return ufNone;
  }
  return kind;
}

// Raw GSM 06.10: nothing but 33-byte frames, each beginning with the signature nibble 0xD.
bool IsRawGSM(rtl::TStream& stream, int64_t at, int64_t size) {
  const int64_t length = size - at;
  if (length < 66 || length % 33 != 0) return false;
  for (int64_t frame = 0; frame < length / 33 && frame < 64; ++frame) {
    uint8_t b = 0;
    ReadAt(stream, at + frame * 33, &b, 1);
    if ((b >> 4) != 0xD) return false;
  }
  return true;
}

bool IsModSignature(const uint8_t (&m)[4]) {
  static const char* const kTags[] = {"M.K.", "M!K!", "M&K!", "FLT4", "FLT8", "CD81", "OKTA", "OCTA", "FA04",
                                      "FA06", "FA08", "NSMS", "LARD", "PATT"};
  for (const char* t : kTags)
    if (std::memcmp(m, t, 4) == 0) return true;
  const auto digit = [](uint8_t c) { return c >= '0' && c <= '9'; };
  if (digit(m[0]) && std::memcmp(m + 1, "CHN", 3) == 0) return true;                 // "6CHN"
  if (digit(m[0]) && digit(m[1]) && (std::memcmp(m + 2, "CH", 2) == 0 || std::memcmp(m + 2, "CN", 2) == 0))
    return true;                                                                       // "16CH", "10CN"
  return false;
}

// The Ogg codecs whose comments the Ogg writer knows; any other first packet (Speex, CELT, Skeleton,
// Kate, ...) is a stream it cannot write.
bool IsWritableOggCodec(const uint8_t* packet) {
  return std::memcmp(packet, "\x01vorbis", 7) == 0 || std::memcmp(packet, "OpusHead", 8) == 0 ||
         std::memcmp(packet, "\x80theora", 7) == 0 || std::memcmp(packet, "\x7F" "FLAC", 5) == 0;
}

TUnwritableFormat DetectUnwritable(rtl::TStream& stream, int64_t s) {
  const int64_t size = stream.Size();
  uint8_t head[20];
  ReadAt(stream, s, head, 20);
  const auto starts = [&](const char* text, size_t n) { return std::memcmp(head, text, n) == 0; };
  static const uint8_t kEBML[4] = {0x1A, 0x45, 0xDF, 0xA3};
  static const uint8_t kWave64[16] = {'r', 'i', 'f', 'f', 0x2E, 0x91, 0xCF, 0x11,
                                      0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
  if (std::memcmp(head, kEBML, 4) == 0) return ufMatroska;
  if (starts("caff", 4)) return ufCAF;
  if (starts(".snd", 4)) return ufAU;
  if (std::memcmp(head, kWave64, 16) == 0) return ufWave64;
  if (starts("Creative Voice File\x1A", 20)) return ufVOC;
  if (starts("ajkg", 4)) return ufShorten;
  if (starts("IMPM", 4)) return ufTracker;
  if (starts("Extended Module: ", 17)) return ufTracker;
  if (starts("OggS", 4)) {
    uint8_t segments = 0;
    ReadAt(stream, s + 26, &segments, 1);
    uint8_t packet[8];
    ReadAt(stream, s + 27 + segments, packet, 8);
    return IsWritableOggCodec(packet) ? ufNone : ufOgg;
  }
  uint8_t m[4];
  ReadAt(stream, s + 44, m);
  if (Is(m, "SCRM")) return ufTracker;
  ReadAt(stream, s + 1080, m);
  if (IsModSignature(m)) return ufTracker;
  if (const TUnwritableFormat dolby = DolbyAt(stream, s, size); dolby != ufNone) return dolby;
  if (IsRawGSM(stream, s, size)) return ufGSM;
  return ufNone;
}

// ---------------------------------------------------------------------------------------------
// MPEG audio frames

// The length in bytes of the MPEG audio frame whose 4-byte header is `h`; 0 for a header with a
// reserved version, layer, bit rate or sample rate, or a free-format bit rate.
int64_t MPEGFrameLength(uint32_t h) {
  if ((h & 0xFFE00000u) != 0xFFE00000u) return 0;
  const int version = int(h >> 19 & 3), layer = int(h >> 17 & 3), rateIndex = int(h >> 12 & 15),
            srIndex = int(h >> 10 & 3), padding = int(h >> 9 & 1);
  if (version == 1 || layer == 0 || rateIndex == 0 || rateIndex == 15 || srIndex == 3) return 0;
  static const int kRates[5][15] = {
      {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // 1, layer I
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // 1, layer II
      {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // 1, layer III
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},     // 2 and 2.5, layer I
      {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},          // 2 and 2.5, layers II, III
  };
  static const int kSampleRates[3] = {44100, 48000, 32000};
  const bool v1 = version == 3;
  const int table = v1 ? (3 - layer) : (layer == 3 ? 3 : 4);
  const int64_t bitRate = int64_t(kRates[table][rateIndex]) * 1000;
  const int64_t sampleRate = kSampleRates[srIndex] >> (v1 ? 0 : version == 2 ? 1 : 2);
  if (layer == 3) return (12 * bitRate / sampleRate + padding) * 4;
  if (layer == 1 && !v1) return 72 * bitRate / sampleRate + padding;
  return 144 * bitRate / sampleRate + padding;
}

// Whether the frame sync found at `at` starts MPEG audio. After an ID3v2 tag the sync alone does;
// without one the header must be sound and the frame after it must follow with the same version,
// layer and sample rate, as other readers ask, so that a sync word inside some other format's data
// is not taken for MPEG. A header or a frame that the end of the stream cuts off is taken as it
// stands: nothing in the stream speaks against it.
bool StartsMPEGAudio(rtl::TStream& stream, int64_t at, bool afterID3v2) {
  if (afterID3v2) return true;
  const int64_t size = stream.Size();
  uint8_t b[4];
  if (ReadAt(stream, at, b, 4) < 4) return true;
  const uint32_t header = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
  const int64_t length = MPEGFrameLength(header);
  if (length == 0) return false;
  if (at + length + 4 > size) return true;
  uint8_t n[4];
  ReadAt(stream, at + length, n, 4);
  const uint32_t next = uint32_t(n[0]) << 24 | uint32_t(n[1]) << 16 | uint32_t(n[2]) << 8 | n[3];
  return MPEGFrameLength(next) != 0 && (next & 0xFFFE0C00u) == (header & 0xFFFE0C00u);
}

bool IsMPEGSecondByte(uint8_t b) {
  switch (b) {
    case 0xF2: case 0xF3: case 0xF9: case 0xFA: case 0xFB: case 0xFC: case 0xFD: case 0xE3: return true;
    default: return false;
  }
}

struct TDetection {
  TDetection(TAudioFileFormat format = affUnknown, TUnwritableFormat unwritable = ufNone)
      : Format(format), Unwritable(unwritable) {}
  TAudioFileFormat Format;
  TUnwritableFormat Unwritable;
};

TDetection Detect(rtl::TStream& stream) {
  stream.SetPosition(0);
  const int64_t s = id3::GetID3v2Size(stream);
  uint8_t b[4];

  ReadAt(stream, s, b);
  if (Is(b, "RIFF")) return affWAV;
  if (Is(b, "RF64")) return affRF64;
  if (Is(b, "MAC", 3)) return affMonkeysAudio;
  if (Is(b, "OFR ")) return affOptimFROG;
  if (Is(b, "MP+", 3) || Is(b, "MPC", 3)) return affMusepack;
  if (Is(b, "fLaC")) return affFLAC;
  if (Is(b, "DSD ")) return affDSF;
  if (Is(b, "FRM8")) {
    uint8_t d[4];
    ReadAt(stream, s + 12, d);
    if (Is(d, "DSD ")) return affDFF;
  }

  ReadAt(stream, s, b);
  if (Is(b, "OggS")) {
    uint8_t f[4];
    ReadAt(stream, s + 29, f);
    if (Is(f, "FLAC")) return affOggFLAC;
    formats::TOpusTag ogg;
    ogg.LoadFromStream(stream);
    switch (ogg.Format) {
      case formats::ofVorbis: return affVorbis;
      case formats::ofOpus: return affOpus;
      case formats::ofTheora: return affTheora;
      default: break;
    }
  }

  ReadAt(stream, s, b);
  if (Is(b, "FORM")) {
    uint8_t f[4];
    ReadAt(stream, s + 8, f);
    if (Is(f, "AIFF")) return affAIFF;
    if (Is(f, "AIFC")) return affAIFC;
  }

  ReadAt(stream, s + 4, b);
  if (Is(b, "ftyp")) return affMP4;

  // Formats without a writer: known as such, and not taken for any of the formats below (a WavPack
  // or Musepack block or an MPEG sync inside their data).
  if (const TUnwritableFormat u = DetectUnwritable(stream, s); u != ufNone) return {affUnknown, u};

  {
    formats::TWAVPackfile wv;
    stream.SetPosition(0);
    if (wv.LoadFromStream(stream, 0) && wv.Valid()) return affWavPack;
  }
  {
    formats::TMPEGplus mpc;
    stream.SetPosition(0);
    if (mpc.LoadFromStream(stream, int32_t(s), 0) && mpc.Valid()) return affMusepack;
  }

  // An MPEG frame sync within 1025 attempts from the end of the ID3v2 tag; a byte read after 0xFF
  // is not tested again as a 0xFF of its own.
  stream.SetPosition(s);
  for (int attempt = 0; attempt < 1025; ++attempt) {
    uint8_t c = 0;
    if (stream.Read(&c, 1) != 1) break;
    if (c != 0xFF) continue;
    uint8_t d = 0;
    if (stream.Read(&d, 1) != 1) break;
    if (IsMPEGSecondByte(d)) {
      const int64_t at = stream.Position() - 2;
      if (StartsMPEGAudio(stream, at, s > 0)) {
        stream.SetPosition(at);
        return affMPEG;
      }
      stream.SetPosition(at + 2);
    }
  }
  return {};
}

TDetection DetectSafely(rtl::TStream& stream) {
  try {
    return Detect(stream);
  } catch (...) {
    return {};
  }
}

TDetection DetectSafely(const String& fileName) {
  try {
    rtl::TFileStream f(fileName, rtl::fmOpenRead | rtl::fmShareDenyWrite);
    return DetectSafely(f);
  } catch (...) {
    return {};
  }
}

}  // namespace

TAudioFileFormat DetectAudioFileFormat(rtl::TStream& stream) { return DetectSafely(stream).Format; }

TAudioFileFormat DetectAudioFileFormat(const String& fileName) { return DetectSafely(fileName).Format; }

TUnwritableFormat DetectUnwritableFormat(rtl::TStream& stream) { return DetectSafely(stream).Unwritable; }

TUnwritableFormat DetectUnwritableFormat(const String& fileName) { return DetectSafely(fileName).Unwritable; }

bool SameFileName(const String& a, const String& b) {
  struct stat sa {}, sb {};
  if (::stat(rtl::FileNameToOS(a).c_str(), &sa) == 0 && ::stat(rtl::FileNameToOS(b).c_str(), &sb) == 0)
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  return a == b;
}

bool VorbisGetCoverArtFromFrame(const String& text, rtl::TStream& pictureStream,
                                formats::TOpusVorbisCoverArtInfo& info) {
  const uint32_t sizeOfPictureData = info.SizeOfPictureData;
  info = formats::TOpusVorbisCoverArtInfo{};
  info.SizeOfPictureData = sizeOfPictureData;
  try {
    const std::string ansi = rtl::AnsiEncode(text);
    rtl::TMemoryStream input, decoded;
    if (!ansi.empty()) input.WriteBuffer(ansi.data(), int64_t(ansi.size()));
    input.SetPosition(0);
    formats::DecodeStream(input, decoded);
    const rtl::Bytes block = decoded.ToBytes();
    const uint8_t* picture = nullptr;
    if (!formats::ParsePictureBlock(block, info, &picture)) return false;
    if (info.SizeOfPictureData) pictureStream.WriteBuffer(picture, info.SizeOfPictureData);
    pictureStream.SetPosition(0);
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace tags::model
