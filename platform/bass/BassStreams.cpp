#include "platform/bass/BassStreams.hpp"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

namespace platform::bass {

namespace {

struct TStream {
  BASS_CHANNELINFO Info;
  QWORD Frames = 0;
};

std::mutex Lock;
std::map<HSTREAM, TStream> Streams;
HSTREAM NextHandle = 1;

std::string Utf16ToUtf8(const char16_t* s) {
  std::string out;
  for (; *s; ++s) {
    uint32_t c = *s;
    if (c >= 0xD800 && c < 0xDC00 && s[1] >= 0xDC00 && s[1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (uint32_t(s[1]) - 0xDC00);
      ++s;
    } else if (c >= 0xDC80 && c <= 0xDCFF) {  // a raw byte of a name that is not UTF-8
      out += char(c - 0xDC00);
      continue;
    }
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += char(0xE0 | (c >> 12));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xF0 | (c >> 18));
      out += char(0x80 | ((c >> 12) & 0x3F));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Where the audio of a file starts: past the ID3v2 tags at its front (several may follow each
// other). The decoder is never shown these tags: libmpg123 would read a whole tag into memory to
// parse it, covers included, only for the stand-in to throw it away. 0 when the file starts with
// no whole tag.
sf_count_t AudioStart(int fd, sf_count_t fileSize) {
  sf_count_t start = 0;
  for (;;) {
    unsigned char h[10];
    if (fileSize - start < sf_count_t(sizeof h) || ::pread(fd, h, sizeof h, start) != sf_count_t(sizeof h)) break;
    if (h[0] != 'I' || h[1] != 'D' || h[2] != '3' || h[3] == 0xFF || h[4] == 0xFF ||
        ((h[6] | h[7] | h[8] | h[9]) & 0x80))
      break;
    sf_count_t size = 10 + (sf_count_t(h[6]) << 21 | sf_count_t(h[7]) << 14 | sf_count_t(h[8]) << 7 | h[9]);
    if (h[3] >= 4 && (h[5] & 0x10)) size += 10;  // footer
    if (size > fileSize - start) break;
    start += size;
  }
  return start;
}

// The decoder's view of a file from `Base` on.
struct TFileView {
  int Fd = -1;
  sf_count_t Base = 0, Size = 0, Pos = 0;
};

SF_VIRTUAL_IO FileViewIO() {
  SF_VIRTUAL_IO io{};
  io.get_filelen = [](void* v) { return static_cast<TFileView*>(v)->Size; };
  io.seek = [](sf_count_t offset, int whence, void* v) -> sf_count_t {
    auto* f = static_cast<TFileView*>(v);
    const sf_count_t to = whence == SEEK_SET ? offset : whence == SEEK_CUR ? f->Pos + offset : f->Size + offset;
    if (to < 0) return -1;
    f->Pos = to;
    return to;
  };
  io.read = [](void* buffer, sf_count_t count, void* v) -> sf_count_t {
    auto* f = static_cast<TFileView*>(v);
    if (count <= 0 || f->Pos >= f->Size) return 0;
    const ssize_t n = ::pread(f->Fd, buffer, size_t(std::min(count, f->Size - f->Pos)), f->Base + f->Pos);
    if (n <= 0) return 0;
    f->Pos += n;
    return n;
  };
  io.write = [](const void*, sf_count_t, void*) -> sf_count_t { return 0; };
  io.tell = [](void* v) { return static_cast<TFileView*>(v)->Pos; };
  return io;
}

// Reads the format of a file's stream; false when it cannot be decoded. Only a regular file is
// read: a FIFO or a device would have the decoder wait or read without end. A file that starts with
// tags is shown to the decoder from its audio on; when what follows the tags is no stream the
// decoder knows, or the file starts with none, the decoder is given the whole file by its name.
bool ReadFormat(const std::string& path, SF_INFO& info) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  TFileView view{fd, 0, sf_count_t(st.st_size), 0};
  view.Base = AudioStart(fd, view.Size);
  view.Size -= view.Base;
  SF_VIRTUAL_IO io = FileViewIO();
  SNDFILE* f = view.Base > 0 ? sf_open_virtual(&io, SFM_READ, &info, &view) : nullptr;
  if (!f) {
    info = SF_INFO{};
    f = sf_open(path.c_str(), SFM_READ, &info);
  }
  if (f) sf_close(f);
  ::close(fd);
  return f != nullptr;
}

// Stream type and original resolution as BASS reports them for the container and encoding.
void Describe(int format, BASS_CHANNELINFO& info) {
  const int major = format & SF_FORMAT_TYPEMASK, sub = format & SF_FORMAT_SUBMASK;
  switch (sub) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8: info.origres = 8; break;
    case SF_FORMAT_PCM_16: info.origres = 16; break;
    case SF_FORMAT_PCM_24: info.origres = 24; break;
    case SF_FORMAT_PCM_32: info.origres = 32; break;
    case SF_FORMAT_FLOAT: info.origres = 32 | BASS_ORIGRES_FLOAT; break;
    case SF_FORMAT_DOUBLE: info.origres = 64 | BASS_ORIGRES_FLOAT; break;
    default: info.origres = 0; break;  // compressed: no original resolution
  }
  switch (major) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
    case SF_FORMAT_RF64:
      info.ctype = (sub == SF_FORMAT_FLOAT || sub == SF_FORMAT_DOUBLE) ? BASS_CTYPE_STREAM_WAV_FLOAT
                                                                         : BASS_CTYPE_STREAM_WAV_PCM;
      break;
    case SF_FORMAT_AIFF: info.ctype = BASS_CTYPE_STREAM_AIFF; break;
    case SF_FORMAT_FLAC: info.ctype = BASS_CTYPE_STREAM_FLAC; break;
    case SF_FORMAT_OGG: info.ctype = sub == SF_FORMAT_OPUS ? BASS_CTYPE_STREAM_OPUS : BASS_CTYPE_STREAM_VORBIS; break;
    case SF_FORMAT_MPEG:
      info.ctype = sub == SF_FORMAT_MPEG_LAYER_I    ? BASS_CTYPE_STREAM_MP1
                   : sub == SF_FORMAT_MPEG_LAYER_II ? BASS_CTYPE_STREAM_MP2
                                                    : BASS_CTYPE_STREAM_MP3;
      break;
    default: info.ctype = 0; break;
  }
}

}  // namespace

BOOL BASS_Init(int, DWORD, DWORD, void*, void*) { return 1; }

BOOL BASS_Free() {
  std::lock_guard<std::mutex> g(Lock);
  Streams.clear();
  return 1;
}

HSTREAM BASS_StreamCreateFile(BOOL mem, const void* file, QWORD offset, QWORD, DWORD flags) {
  if (mem || !file || offset != 0) return 0;
  const std::string path =
      (flags & BASS_UNICODE) ? Utf16ToUtf8(static_cast<const char16_t*>(file)) : std::string(static_cast<const char*>(file));
  SF_INFO sf{};
  if (!ReadFormat(path, sf)) return 0;
  if (sf.samplerate <= 0 || sf.channels <= 0 || sf.frames < 0) return 0;
  TStream s;
  s.Info.freq = DWORD(sf.samplerate);
  s.Info.chans = DWORD(sf.channels);
  s.Info.flags = flags & BASS_STREAM_DECODE;
  Describe(sf.format, s.Info);
  s.Frames = QWORD(sf.frames);
  std::lock_guard<std::mutex> g(Lock);
  const HSTREAM h = NextHandle++;
  if (NextHandle == 0) NextHandle = 1;
  Streams[h] = s;
  return h;
}

BOOL BASS_StreamFree(HSTREAM handle) {
  std::lock_guard<std::mutex> g(Lock);
  return Streams.erase(handle) ? 1 : 0;
}

QWORD BASS_ChannelGetLength(DWORD handle, DWORD) {
  std::lock_guard<std::mutex> g(Lock);
  auto it = Streams.find(handle);
  if (it == Streams.end()) return QWORD(-1);
  return it->second.Frames * it->second.Info.chans * 2;
}

double BASS_ChannelBytes2Seconds(DWORD handle, QWORD pos) {
  std::lock_guard<std::mutex> g(Lock);
  auto it = Streams.find(handle);
  if (it == Streams.end()) return -1;
  return double(pos) / (double(it->second.Info.chans) * 2 * double(it->second.Info.freq));
}

BOOL BASS_ChannelGetInfo(DWORD handle, BASS_CHANNELINFO* info) {
  std::lock_guard<std::mutex> g(Lock);
  auto it = Streams.find(handle);
  if (it == Streams.end() || !info) return 0;
  *info = it->second.Info;
  return 1;
}

}  // namespace platform::bass
