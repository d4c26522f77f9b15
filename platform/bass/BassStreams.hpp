// The stream calls of BASS that a host makes to measure a file: play time, channel count, sample
// rate, stream type and original resolution. BASS itself is not on this platform; these calls
// answer from libsndfile for the formats it decodes (WAVE, AIFF, FLAC, Ogg Vorbis, Opus, MPEG
// audio) and refuse the others. Streams are decoding-only; nothing is played.
#pragma once

#include <cstdint>

namespace platform::bass {

using DWORD = uint32_t;
using QWORD = uint64_t;
using BOOL = int32_t;
using HSTREAM = DWORD;

struct BASS_CHANNELINFO {
  DWORD freq = 0;
  DWORD chans = 0;
  DWORD flags = 0;
  DWORD ctype = 0;
  DWORD origres = 0;  // bits; BASS_ORIGRES_FLOAT set for floating point
  DWORD plugin = 0;
  DWORD sample = 0;
  const char* filename = nullptr;
};

inline constexpr DWORD BASS_STREAM_DECODE = 0x200000;
inline constexpr DWORD BASS_UNICODE = 0x80000000;
inline constexpr DWORD BASS_POS_BYTE = 0;
inline constexpr DWORD BASS_ORIGRES_FLOAT = 0x10000;
inline constexpr DWORD BASS_CTYPE_STREAM_VORBIS = 0x10002;
inline constexpr DWORD BASS_CTYPE_STREAM_MP1 = 0x10003;
inline constexpr DWORD BASS_CTYPE_STREAM_MP2 = 0x10004;
inline constexpr DWORD BASS_CTYPE_STREAM_MP3 = 0x10005;
inline constexpr DWORD BASS_CTYPE_STREAM_AIFF = 0x10006;
inline constexpr DWORD BASS_CTYPE_STREAM_WAV = 0x40000;  // a flag: the WAVE types carry it
inline constexpr DWORD BASS_CTYPE_STREAM_WAV_PCM = 0x50001;
inline constexpr DWORD BASS_CTYPE_STREAM_WAV_FLOAT = 0x50003;
inline constexpr DWORD BASS_CTYPE_STREAM_FLAC = 0x10900;
inline constexpr DWORD BASS_CTYPE_STREAM_OPUS = 0x11200;

// Device set-up; every device index is accepted (nothing is played).
BOOL BASS_Init(int device, DWORD freq, DWORD flags, void* win, void* dsguid);
BOOL BASS_Free();
// Opens a file (mem must be false; with BASS_UNICODE `file` is UTF-16, else UTF-8); 0 when the
// file cannot be decoded. Decoded data is 16-bit.
HSTREAM BASS_StreamCreateFile(BOOL mem, const void* file, QWORD offset, QWORD length, DWORD flags);
BOOL BASS_StreamFree(HSTREAM handle);
// The length in decoded bytes; (QWORD)-1 for an unknown handle and for a stream whose length is
// not known (its header does not say).
QWORD BASS_ChannelGetLength(DWORD handle, DWORD mode);
// Seconds for a byte count; negative for an unknown handle.
double BASS_ChannelBytes2Seconds(DWORD handle, QWORD pos);
// False (info untouched) for an unknown handle.
BOOL BASS_ChannelGetInfo(DWORD handle, BASS_CHANNELINFO* info);

}  // namespace platform::bass
