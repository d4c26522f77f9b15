#include "platform/bass/BassStreams.hpp"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace platform::bass {

namespace {

struct TStream {
  BASS_CHANNELINFO Info;
  QWORD Frames = 0;
  bool LengthKnown = true;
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

// The decoder's view of a file: runs of the file's bytes (or of bytes made here), one after the
// other. A read finds its first run by a binary search: the decoder reads a kept block at a time.
struct TRun {
  sf_count_t Start = 0;  // in the view
  sf_count_t Length = 0;
  sf_count_t From = 0;  // in the file, when Bytes is empty
  std::string Bytes;
};

struct TFileView {
  int Fd = -1;
  std::vector<TRun> Runs;
  sf_count_t Size = 0, Pos = 0;

  void Add(sf_count_t from, sf_count_t length, std::string bytes = {}) {
    Runs.push_back(TRun{Size, length, from, std::move(bytes)});
    Size += length;
  }
  sf_count_t Read(void* buffer, sf_count_t count) {
    auto* out = static_cast<char*>(buffer);
    sf_count_t done = 0;
    auto run = std::upper_bound(Runs.begin(), Runs.end(), Pos,
                                [](sf_count_t pos, const TRun& r) { return pos < r.Start + r.Length; });
    for (; done < count && run != Runs.end(); ++run) {
      const sf_count_t at = Pos + done - run->Start, n = std::min(count - done, run->Length - at);
      sf_count_t got = n;
      if (!run->Bytes.empty()) std::memcpy(out + done, run->Bytes.data() + at, size_t(n));
      else got = std::max<sf_count_t>(::pread(Fd, out + done, size_t(n), run->From + at), 0);
      done += got;
      if (got != n) break;  // the file ended early
    }
    Pos += done;
    return done;
  }
};

// The block headers of a FLAC stream, read through a buffer: the headers of small blocks lie
// together, and one read brings many of them.
class TFlacHeaders {
public:
  TFlacHeaders(int fd, sf_count_t fileSize) : FFd(fd), FFileSize(fileSize) {}
  // The four header bytes at `at`; false when the file ends before them.
  bool Read(sf_count_t at, unsigned char h[4]) {
    if (at < FAt || at + 4 > FAt + FLength) {
      const sf_count_t n = std::min<sf_count_t>(sizeof FBuffer, FFileSize - at);
      FAt = at;
      FLength = n < 4 ? 0 : std::max<sf_count_t>(::pread(FFd, FBuffer, size_t(n), at), 0);
      if (FLength < 4) return false;
    }
    std::memcpy(h, FBuffer + (at - FAt), 4);
    return true;
  }

private:
  int FFd;
  sf_count_t FFileSize, FAt = 0, FLength = 0;
  unsigned char FBuffer[8192];
};

// At most this many metadata blocks are walked (real files hold a few, a booklet of scans a few
// hundred): the walk runs on the caller's thread, often a user interface's, and a crafted stream
// of millions of empty blocks must not hold it. Such a stream goes to the decoder by name.
constexpr int kMaxFlacBlocks = 4096;

// A FLAC stream at `start` without its picture and padding blocks: libFLAC, asked by libsndfile for
// every metadata block, would read each picture into memory. False (the view untouched) when the
// stream is no FLAC, holds no such block, has more than kMaxFlacBlocks blocks, or its blocks run
// past the file.
bool FlacWithoutPictures(int fd, sf_count_t start, sf_count_t fileSize, TFileView& view) {
  char magic[4];
  if (fileSize - start < 8 || ::pread(fd, magic, 4, start) != 4 || std::memcmp(magic, "fLaC", 4) != 0) return false;
  struct TBlock {
    sf_count_t At, Length;
    unsigned char Type;
  };
  std::vector<TBlock> kept;
  bool left = false;
  sf_count_t at = start + 4;
  TFlacHeaders headers(fd, fileSize);
  int blocks = 0;
  for (bool last = false; !last;) {
    unsigned char h[4];
    if (++blocks > kMaxFlacBlocks || fileSize - at < 4 || !headers.Read(at, h)) return false;
    last = (h[0] & 0x80) != 0;
    const unsigned char type = h[0] & 0x7F;
    const sf_count_t length = sf_count_t(h[1]) << 16 | sf_count_t(h[2]) << 8 | h[3];
    if (length > fileSize - at - 4) return false;
    if (type == 6 || type == 1) left = true;
    else kept.push_back(TBlock{at, length, type});
    at += 4 + length;
  }
  if (!left || kept.empty() || kept.front().Type != 0) return false;
  view.Add(start, 4);
  for (size_t i = 0; i < kept.size(); ++i) {
    const TBlock& b = kept[i];
    std::string header(4, '\0');
    header[0] = char(b.Type | (i + 1 == kept.size() ? 0x80 : 0));
    header[1] = char(b.Length >> 16);
    header[2] = char(b.Length >> 8);
    header[3] = char(b.Length);
    view.Add(0, 4, std::move(header));
    view.Add(b.At + 4, b.Length);
  }
  view.Add(at, fileSize - at);
  return true;
}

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
    return count > 0 ? static_cast<TFileView*>(v)->Read(buffer, count) : 0;
  };
  io.write = [](const void*, sf_count_t, void*) -> sf_count_t { return 0; };
  io.tell = [](void* v) { return static_cast<TFileView*>(v)->Pos; };
  return io;
}

// Reads the format of a file's stream; false when it cannot be decoded. Only a regular file is
// read: a FIFO or a device would have the decoder wait or read without end. The decoder is shown
// the file without what it would read into memory only to throw away: ID3v2 tags in front, and a
// FLAC stream's pictures and padding. When the file has none of these, or what is left is no
// stream the decoder knows, the decoder is given the whole file by its name.
bool ReadFormat(const std::string& path, SF_INFO& info) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  const sf_count_t size = st.st_size, start = AudioStart(fd, size);
  TFileView view;
  view.Fd = fd;
  if (!FlacWithoutPictures(fd, start, size, view) && start > 0) view.Add(start, size - start);
  SF_VIRTUAL_IO io = FileViewIO();
  SNDFILE* f = view.Runs.empty() ? nullptr : sf_open_virtual(&io, SFM_READ, &info, &view);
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
  // libsndfile gives SF_COUNT_MAX frames for a stream that does not say how long it is (a FLAC
  // stream written to a pipe holds 0 total samples); like BASS, the length is then not available.
  s.LengthKnown = sf.frames != SF_COUNT_MAX && s.Frames <= QWORD(-2) / (QWORD(s.Info.chans) * 2);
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
  if (it == Streams.end() || !it->second.LengthKnown) return QWORD(-1);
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
