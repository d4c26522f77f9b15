// Audio format detection by content, and the comparison of file names as the file system sees them.
#include <sys/stat.h>

#include <cstring>

#include "tags/id3/StreamHelpers.hpp"
#include "tags/model/Varnel.hpp"

namespace tags::model {

namespace {

// Four bytes at `offset` (zero-filled where the stream ends).
void ReadAt(rtl::TStream& stream, int64_t offset, uint8_t (&b)[4]) {
  std::memset(b, 0, 4);
  stream.SetPosition(offset);
  int64_t got = 0;
  while (got < 4) {
    const int64_t r = stream.Read(b + got, 4 - got);
    if (r <= 0) break;
    got += r;
  }
}

bool Is(const uint8_t (&b)[4], const char* text, size_t n = 4) { return std::memcmp(b, text, n) == 0; }

bool IsMPEGSecondByte(uint8_t b) {
  switch (b) {
    case 0xF2: case 0xF3: case 0xF9: case 0xFA: case 0xFB: case 0xFC: case 0xFD: case 0xE3: return true;
    default: return false;
  }
}

TAudioFileFormat Detect(rtl::TStream& stream) {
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
      stream.Seek(-2, rtl::soCurrent);
      return affMPEG;
    }
  }
  return affUnknown;
}

}  // namespace

TAudioFileFormat DetectAudioFileFormat(rtl::TStream& stream) {
  try {
    return Detect(stream);
  } catch (...) {
    return affUnknown;
  }
}

TAudioFileFormat DetectAudioFileFormat(const String& fileName) {
  try {
    rtl::TFileStream f(fileName, rtl::fmOpenRead | rtl::fmShareDenyWrite);
    return DetectAudioFileFormat(f);
  } catch (...) {
    return affUnknown;
  }
}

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
