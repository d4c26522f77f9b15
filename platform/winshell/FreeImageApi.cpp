#include "platform/winshell/FreeImageApi.hpp"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/rtl/SysUtils.hpp"
#include "platform/winshell/FileIdentity.hpp"

namespace winshell {

const char* const FreeImageLibraryName = "libfreeimage.so.3";

namespace {
// Enough of a GIF to reach its first image (colour table and extension blocks).
constexpr size_t HeadBytes = 1 << 20;
}  // namespace

namespace {
template <class F>
bool BindOne(void* module, const char* name, F& slot) {
  slot = reinterpret_cast<F>(::dlsym(module, name));
  return slot != nullptr;
}
}  // namespace

bool TFreeImageApi::Bind(void* module) {
  Clear();
  if (!module) return false;
  bool all = true;
  all &= BindOne(module, "FreeImage_GetFileType", GetFileType);
  all &= BindOne(module, "FreeImage_GetFIFFromFilename", GetFIFFromFilename);
  all &= BindOne(module, "FreeImage_Load", Load);
  all &= BindOne(module, "FreeImage_GetInfoHeader", GetInfoHeader);
  all &= BindOne(module, "FreeImage_GetInfo", GetInfo);
  all &= BindOne(module, "FreeImage_GetBPP", GetBPP);
  all &= BindOne(module, "FreeImage_GetBits", GetBits);
  all &= BindOne(module, "FreeImage_Unload", Unload);
  all &= BindOne(module, "FreeImage_Initialise", Initialise);
  all &= BindOne(module, "FreeImage_DeInitialise", DeInitialise);
  all &= BindOne(module, "FreeImage_Save", Save);
  all &= BindOne(module, "FreeImage_Allocate", Allocate);
  all &= BindOne(module, "FreeImage_GetColorsUsed", GetColorsUsed);
  all &= BindOne(module, "FreeImage_GetHeight", GetHeight);
  all &= BindOne(module, "FreeImage_GetWidth", GetWidth);
  all &= BindOne(module, "FreeImage_Rescale", Rescale);
  all &= BindOne(module, "FreeImage_OpenMemory", OpenMemory);
  all &= BindOne(module, "FreeImage_CloseMemory", CloseMemory);
  all &= BindOne(module, "FreeImage_LoadFromMemory", LoadFromMemory);
  all &= BindOne(module, "FreeImage_GetFileTypeFromMemory", GetFileTypeFromMemory);
  all &= BindOne(module, "FreeImage_SaveToMemory", SaveToMemory);
  all &= BindOne(module, "FreeImage_AcquireMemory", AcquireMemory);
  all &= BindOne(module, "FreeImage_GetMetadata", GetMetadata);
  all &= BindOne(module, "FreeImage_GetTagValue", GetTagValue);
  all &= BindOne(module, "FreeImage_HasPixels", HasPixels);
  all &= BindOne(module, "FreeImage_FIFSupportsNoPixels", FIFSupportsNoPixels);
  all &= BindOne(module, "FreeImage_ConvertTo32Bits", ConvertTo32Bits);
  all &= BindOne(module, "FreeImage_ConvertTo24Bits", ConvertTo24Bits);
  all &= BindOne(module, "FreeImage_GetPitch", GetPitch);
  all &= BindOne(module, "FreeImage_SeekMemory", SeekMemory);
  all &= BindOne(module, "FreeImage_LoadFromHandle", LoadFromHandle);
  return all;
}

bool SaneSize(uint64_t width, uint64_t height) {
  return width > 0 && height > 0 && width <= MaxDecodeSide && height <= MaxDecodeSide &&
         width * height <= MaxDecodePixels;
}

bool GifSizeSane(const uint8_t* data, size_t size) {
  // Header (6), logical screen (7), then the global colour table, extensions, the first image.
  if (size < 13) return false;
  auto le16 = [&](size_t at) { return uint32_t(data[at]) | uint32_t(data[at + 1]) << 8; };
  if (!SaneSize(le16(6), le16(8))) return false;
  size_t pos = 13;
  if (data[10] & 0x80) pos += size_t(3) << ((data[10] & 7) + 1);
  while (pos < size) {
    const uint8_t block = data[pos];
    if (block == 0x2C) return pos + 9 <= size && SaneSize(le16(pos + 5), le16(pos + 7));
    if (block != 0x21 || pos + 2 > size) return false;
    pos += 2;  // introducer and label, then sub-blocks up to a zero length
    while (pos < size && data[pos] != 0) pos += size_t(data[pos]) + 1;
    ++pos;
  }
  return false;
}

void TDecodeBudget::Acquire(uint64_t bytes) {
  std::unique_lock<std::mutex> lock(FLock);
  const uint64_t turn = FNext++;
  FChanged.wait(lock, [&] { return turn == FServing && (FInUse == 0 || FInUse + bytes <= FLimit); });
  FInUse += bytes;
  ++FAdmitted;
  ++FServing;
  FChanged.notify_all();  // the next in line may fit as well
}

void TDecodeBudget::Release(uint64_t bytes) {
  {
    std::lock_guard<std::mutex> g(FLock);
    FInUse -= std::min(bytes, FInUse);
  }
  FChanged.notify_all();
}

uint64_t TDecodeBudget::InUse() const {
  std::lock_guard<std::mutex> g(FLock);
  return FInUse;
}

uint64_t TDecodeBudget::Admitted() const {
  std::lock_guard<std::mutex> g(FLock);
  return FAdmitted;
}

size_t TDecodeBudget::Waiting() const {
  std::lock_guard<std::mutex> g(FLock);
  return size_t(FNext - FServing);
}

void TDecodeTicket::Take(TDecodeBudget& budget, uint64_t bytes) {
  Release();
  budget.Acquire(bytes);
  FBudget = &budget;
  FBytes = bytes;
}

void TDecodeTicket::Release() {
  if (FBudget) FBudget->Release(FBytes);
  FBudget = nullptr;
  FBytes = 0;
}

TDecodeBudget& DecodeBudget() {
  static TDecodeBudget budget(DecodeBudgetBytes);
  return budget;
}

uint64_t DecodeBytes(uint64_t width, uint64_t height, unsigned bitsPerPixel) {
  const uint64_t bits = std::max(bitsPerPixel, 1u) + (bitsPerPixel < 24 ? 32 : 0);
  return (width * height * bits + 7) / 8;
}

namespace {
// What a JPEG decode holds beyond the pixels: libjpeg keeps the coefficients of the whole picture
// (two bytes for each of the 64 of every 8 x 8 block of every component, blocks counted at the
// component's sampling) until the last scan of a progressive JPEG, or of one whose components come
// in scans of their own, at any output scale; a single-scan sequential JPEG keeps a row of blocks.
// The marker segments are walked from the start to the first scan; where that walk cannot be made
// (the scan further in than a few megabytes, a damaged header), the whole picture's coefficients of
// three full components are counted. `width` and `height` are the header's, as FreeImage read it.
using TReadAt = std::function<size_t(uint64_t position, void* buffer, size_t count)>;
uint64_t JpegCoefficientBytes(const TReadAt& read, uint64_t width, uint64_t height) {
  struct TComponent {
    unsigned H = 1, V = 1;
  };
  TComponent components[4];
  unsigned count = 0, hMax = 1, vMax = 1;
  bool progressive = false, framed = false;
  const uint64_t whole = width * height * 2 * 3;
  auto total = [&] {
    uint64_t bytes = 0;
    for (unsigned i = 0; i < count; ++i) {
      const TComponent& c = components[i];
      uint64_t across = (width * c.H + 8 * hMax - 1) / (8 * hMax), down = (height * c.V + 8 * vMax - 1) / (8 * vMax);
      across = (across + c.H - 1) / c.H * c.H;  // rounded up to whole units, as libjpeg's arrays are
      down = (down + c.V - 1) / c.V * c.V;
      bytes += across * down * 64 * 2;
    }
    return bytes;
  };
  constexpr uint64_t Reach = 4u << 20;
  uint8_t b[2];
  uint64_t at = 0;
  if (read(0, b, 2) != 2 || b[0] != 0xFF || b[1] != 0xD8) return whole;
  at = 2;
  while (at < Reach) {
    // The next marker, past stray and fill bytes.
    uint8_t byte = 0;
    if (read(at++, &byte, 1) != 1) return whole;
    if (byte != 0xFF) continue;
    uint8_t marker = 0xFF;
    while (marker == 0xFF && at < Reach)
      if (read(at++, &marker, 1) != 1) return whole;
    if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
    if (marker == 0xD8 || marker == 0xD9) return whole;
    if (read(at, b, 2) != 2) return whole;
    const unsigned length = unsigned(b[0]) << 8 | b[1];
    if (length < 2) return whole;
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame && !framed) {
      uint8_t f[6 + 3 * 4];
      if (length < 8 || read(at + 2, f, 6) != 6) return whole;
      const unsigned n = f[5];
      if (n == 0 || n > 4 || length < 8 + 3 * n || read(at + 8, f + 6, 3 * n) != 3 * n) return whole;
      count = n;
      for (unsigned i = 0; i < n; ++i) {
        const unsigned h = f[6 + 3 * i + 1] >> 4, v = f[6 + 3 * i + 1] & 15;
        if (h < 1 || h > 4 || v < 1 || v > 4) return whole;
        components[i] = {h, v};
        hMax = std::max(hMax, h);
        vMax = std::max(vMax, v);
      }
      progressive = marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
      framed = true;
    } else if (marker == 0xDA) {
      uint8_t scanned = 0;
      if (!framed || read(at + 2, &scanned, 1) != 1) return whole;
      return progressive || scanned < count ? total() : 0;
    }
    at += length;
  }
  return whole;
}
}  // namespace

namespace {
// Reads the header (no pixels) with `load`, checks the size, takes the pixels' memory from the
// budget when there is a ticket, then decodes with `load` again. `head` gives the first bytes of
// the input, for the readers that cannot stop before the pixels; `read` reads the input anywhere.
template <class TLoad, class THead>
FIBITMAP* LoadChecked(const TFreeImageApi& api, FREE_IMAGE_FORMAT fif, int flags, TLoad load, THead head,
                      const TReadAt& read, TDecodeTicket* ticket, TDecodeBox box, TPictureSize* whole) {
  if (fif == FIF_UNKNOWN) return nullptr;
  if (!api.FIFSupportsNoPixels(fif)) {
    // Such a reader would decode a huge picture to tell its size: only GIF, whose sizes are read
    // here first, is taken.
    if (fif != FIF_GIF) return nullptr;
    const std::string bytes = head();
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    if (!GifSizeSane(data, bytes.size())) return nullptr;
    // The logical screen, 32 bits a pixel: the frame is composed on it.
    if (ticket) ticket->Take(DecodeBudget(), DecodeBytes(uint32_t(data[6]) | uint32_t(data[7]) << 8,
                                                         uint32_t(data[8]) | uint32_t(data[9]) << 8, 32));
    FIBITMAP* dib = load(flags);
    if (dib && whole) *whole = {api.GetWidth(dib), api.GetHeight(dib)};
    return dib;
  }
  FIBITMAP* header = load(flags | FIF_LOAD_NOPIXELS);
  if (!header) return nullptr;
  const uint64_t w = api.GetWidth(header), h = api.GetHeight(header);
  const unsigned bpp = api.GetBPP(header);
  api.Unload(header);
  if (!SaneSize(w, h)) return nullptr;
  if (ticket)
    ticket->Take(DecodeBudget(), DecodeBytes(w, h, bpp) + (fif == FIF_JPEG ? JpegCoefficientBytes(read, w, h) : 0));
  // The JPEG reader scales by 1/2, 1/4 or 1/8 while it decodes: the smallest of these scales that
  // still covers the box in both directions is asked for, by the longer side it gives. The check
  // and the ticket above stay those of the whole picture: a progressive JPEG holds all its
  // coefficients while it decodes, at any scale.
  if (fif == FIF_JPEG && box.Width > 0 && box.Height > 0) {
    uint64_t d = 8;
    while (d > 1 && (w / d < uint64_t(box.Width) || h / d < uint64_t(box.Height))) d /= 2;
    if (d > 1) flags |= int(std::max(w, h) / d) << 16;
  }
  FIBITMAP* dib = load(flags);
  if (dib && (api.GetWidth(dib) != w || api.GetHeight(dib) != h) && !SaneSize(api.GetWidth(dib), api.GetHeight(dib))) {
    api.Unload(dib);
    return nullptr;
  }
  if (dib && whole) *whole = {unsigned(w), unsigned(h)};
  return dib;
}
}  // namespace

FIBITMAP* LoadGuarded(const TFreeImageApi& api, FREE_IMAGE_FORMAT fif, FIMEMORY* memory, int flags,
                      TDecodeTicket* ticket, TDecodeBox box, TPictureSize* whole) {
  return LoadChecked(
      api, fif, flags,
      [&](int f) {
        api.SeekMemory(memory, 0, 0);
        return api.LoadFromMemory(fif, memory, f);
      },
      [&] {
        uint8_t* data = nullptr;
        FIDWORD size = 0;
        if (!api.AcquireMemory(memory, &data, &size) || !data) return std::string();
        return std::string(reinterpret_cast<const char*>(data), std::min<size_t>(size, HeadBytes));
      },
      [&](uint64_t position, void* buffer, size_t count) -> size_t {
        uint8_t* data = nullptr;
        FIDWORD size = 0;
        if (!api.AcquireMemory(memory, &data, &size) || !data || position >= size) return 0;
        count = size_t(std::min<uint64_t>(count, size - position));
        std::memcpy(buffer, data + position, count);
        return count;
      },
      ticket, box, whole);
}

namespace {
// Opens a regular file for reading without waiting on what it may be instead (a FIFO); -1 otherwise.
// `identity` and `sx` take what it is.
int OpenRegular(const std::string& name, TFileIdentity& identity, struct statx& sx) {
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return -1;
  if (!IdentityOfDescriptor(fd, identity, &sx) || !S_ISREG(sx.stx_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads `count` bytes at `position`; false when a read failed or the file ended before them.
bool ReadFully(int fd, uint64_t position, char* buffer, size_t count) {
  size_t got = 0;
  while (got < count) {
    const ssize_t n = ::pread(fd, buffer + got, count - got, off_t(position + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += size_t(n);
  }
  return true;
}

struct TFd {
  int Fd = -1;
  ~TFd() {
    if (Fd >= 0) ::close(Fd);
  }
};

// What befell a watched file, as the watch told.
struct TWatchNews {
  int Wd = -1;
  bool Lost = false;  // written to, cut, removed, its volume gone, or news lost
};

// The watches of every picture reader of the process, on one inotify instance (the user's instances
// are few, and the shell view takes its own). Readers of the same file share its watch number; the
// watch goes with the last of them. News are taken by whichever reader asks first and handed to
// every reader of the watch they concern.
class TPictureWatches {
public:
  static TPictureWatches& Get() {
    static TPictureWatches watches;
    return watches;
  }

  // Watches the file open at `fd` for `news`; false when no watch can be had.
  bool Add(int fd, TWatchNews& news) {
    std::lock_guard<std::mutex> g(FLock);
    if (!Ready()) return false;
    TakeNewsLocked();  // what came before concerns the readers that were there
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    const int wd = ::inotify_add_watch(FFd, path.c_str(),
                                       IN_MODIFY | IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF | IN_UNMOUNT);
    if (wd < 0) return false;
    news = TWatchNews();
    news.Wd = wd;
    FReaders[wd].push_back(&news);
    return true;
  }

  void Remove(TWatchNews& news) {
    std::lock_guard<std::mutex> g(FLock);
    if (news.Wd < 0) return;
    const auto it = FReaders.find(news.Wd);
    if (it != FReaders.end()) {
      auto& list = it->second;
      list.erase(std::remove(list.begin(), list.end(), &news), list.end());
      if (list.empty()) {
        if (FPid == ::getpid()) ::inotify_rm_watch(FFd, news.Wd);
        FReaders.erase(it);
      }
    }
    news.Wd = -1;
  }

  // Takes what waits and tells whether `news`'s file was lost (read under the lock: another reader's
  // thread may be handing news to it).
  bool TakeNewsLost(const TWatchNews& news) {
    std::lock_guard<std::mutex> g(FLock);
    TakeNewsLocked();
    return news.Lost;
  }

private:
  // The instance, made at the first watch and again in a child process (which must not take the
  // parent's news, nor share its watches). False while none can be had (the user's limit reached):
  // it is asked for again at the next watch.
  bool Ready() {
    if (FFd >= 0 && FPid == ::getpid()) return true;
    if (FFd >= 0) {
      ::close(FFd);  // the parent's, inherited
      for (auto& [wd, list] : FReaders)
        for (TWatchNews* n : list) {
          n->Lost = true;
          n->Wd = -1;
        }
      FReaders.clear();
    }
    FFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    FPid = ::getpid();
    return FFd >= 0;
  }

  void TakeNewsLocked() {
    if (FFd < 0 || FPid != ::getpid()) return;
    alignas(inotify_event) char buffer[16 * 1024];
    for (;;) {
      const ssize_t n = ::read(FFd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // none waits (EAGAIN)
      for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
        at += ssize_t(sizeof(inotify_event) + e->len);
        if (e->mask & IN_Q_OVERFLOW) {
          for (auto& [wd, list] : FReaders)
            for (TWatchNews* r : list) r->Lost = true;
          continue;
        }
        const auto it = FReaders.find(e->wd);
        if (it == FReaders.end()) continue;  // a watch given up already
        const bool lost = e->mask & (IN_MODIFY | IN_DELETE_SELF | IN_UNMOUNT | IN_IGNORED);
        for (TWatchNews* r : it->second) {
          if (lost) r->Lost = true;
          if (e->mask & IN_IGNORED) r->Wd = -1;
        }
        if (e->mask & IN_IGNORED) FReaders.erase(it);
      }
    }
  }

  std::mutex FLock;
  int FFd = -1;
  pid_t FPid = 0;
  std::unordered_map<int, std::vector<TWatchNews*>> FReaders;
};
}  // namespace

struct TPictureFileReader::TState {
  TFileIdentity Identity;
  uint64_t Size = 0;
  int64_t ModifiedSec = 0;
  uint32_t ModifiedNsec = 0;
  int64_t ChangedSec = 0;
  uint32_t ChangedNsec = 0;
  bool Watched = false;
  TWatchNews News;

  void Key(const TFileIdentity& identity, const struct statx& sx) {
    Identity = identity;
    Size = sx.stx_size;
    ModifiedSec = sx.stx_mtime.tv_sec;
    ModifiedNsec = sx.stx_mtime.tv_nsec;
    ChangedSec = sx.stx_ctime.tv_sec;
    ChangedNsec = sx.stx_ctime.tv_nsec;
  }
  // Whether what an open found is the file first opened. A watched file cannot have given its inode
  // to another (the watch pins it) and any write to it was told; its change time moves with a
  // rename, which is followed. Unwatched, the change time is part of the key.
  bool Same(const TFileIdentity& identity, const struct statx& sx) const {
    return SameEntry(identity, Identity) && sx.stx_size == Size && sx.stx_mtime.tv_sec == ModifiedSec &&
           sx.stx_mtime.tv_nsec == ModifiedNsec &&
           (Watched || (sx.stx_ctime.tv_sec == ChangedSec && sx.stx_ctime.tv_nsec == ChangedNsec));
  }
};

TPictureFileReader::TPictureFileReader() : FState(new TState) {}

TPictureFileReader::~TPictureFileReader() {
  if (FState->Watched) TPictureWatches::Get().Remove(FState->News);
  delete FState;
}

const TFileIdentity& TPictureFileReader::Identity() const { return FState->Identity; }
bool TPictureFileReader::Watched() const { return FState->Watched; }

void TPictureFileReader::Fail() {
  FFailed = true;
  FWindow.clear();
  FWindow.shrink_to_fit();
  if (FState->Watched) TPictureWatches::Get().Remove(FState->News);
  FState->Watched = false;
}

bool TPictureFileReader::Open(const std::string& fileName) {
  if (FState->Watched) TPictureWatches::Get().Remove(FState->News);
  *FState = TState();
  FName = fileName;
  FFailed = true;
  TFileIdentity identity;
  struct statx sx;
  TFd f{OpenRegular(fileName, identity, sx)};
  if (f.Fd < 0) return false;
  ++FOpens;
  // Watched before its key is taken and its first bytes read: what befalls it from here on is told.
  FState->Watched = TPictureWatches::Get().Add(f.Fd, FState->News);
  if (FState->Watched && !IdentityOfDescriptor(f.Fd, identity, &sx)) return false;
  FState->Key(identity, sx);
  FSize = FState->Size;
  FFailed = false;
  // The first window comes with the open: a small picture is read at once and never opened again.
  FWindow.resize(size_t(std::min<uint64_t>(FSize, WindowBytes)));
  FWindowAt = 0;
  if (!ReadFully(f.Fd, 0, FWindow.data(), FWindow.size())) {
    Fail();
    return false;
  }
  return true;
}

bool TPictureFileReader::StillWhole() {
  if (FFailed) return false;
  if (FState->Watched && TPictureWatches::Get().TakeNewsLost(FState->News)) Fail();
  return !FFailed;
}

int TPictureFileReader::FindRenamed() {
  // Only the folder the file was in is looked at, by the inode its entries name.
  const size_t slash = FName.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : FName.substr(0, slash);
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return -1;
  int found = -1;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_ino != FState->Identity.Inode) continue;
    const std::string name = (folder == "/" ? std::string() : folder) + "/" + entry->d_name;
    TFileIdentity identity;
    struct statx sx;
    const int fd = OpenRegular(name, identity, sx);
    if (fd < 0) continue;
    if (FState->Same(identity, sx)) {
      FName = name;
      found = fd;
      break;
    }
    ::close(fd);
  }
  ::closedir(dir);
  return found;
}

int TPictureFileReader::Reopen() {
  if (!StillWhole()) return -1;
  TFileIdentity identity;
  struct statx sx;
  int fd = OpenRegular(FName, identity, sx);
  if (fd >= 0 && !FState->Same(identity, sx)) {
    ::close(fd);
    fd = -1;
  }
  if (fd < 0) fd = FindRenamed();
  // Told of nothing that changes bytes while it was found again: it is the file watched.
  if (fd >= 0 && !StillWhole()) {
    ::close(fd);
    return -1;
  }
  if (fd < 0) {
    Fail();
    return -1;
  }
  ++FOpens;
  return fd;
}

size_t TPictureFileReader::ReadAt(uint64_t position, void* buffer, size_t count) {
  if (FFailed || position >= FSize) return 0;
  count = size_t(std::min<uint64_t>(count, FSize - position));
  char* out = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < count && !FFailed) {
    const uint64_t at = position + done;
    if (at >= FWindowAt && at < FWindowAt + FWindow.size()) {
      const size_t n = std::min(count - done, size_t(FWindowAt + FWindow.size() - at));
      std::memcpy(out + done, FWindow.data() + (at - FWindowAt), n);
      done += n;
      continue;
    }
    TFd f{Reopen()};
    if (f.Fd < 0) break;
    if (count - done >= WindowBytes) {
      // A large read (a TIFF strip) goes straight to the caller.
      if (!ReadFully(f.Fd, at, out + done, count - done)) {
        Fail();
        break;
      }
      done = count;
      continue;
    }
    FWindow.resize(size_t(std::min<uint64_t>(WindowBytes, FSize - at)));
    FWindowAt = at;
    if (!ReadFully(f.Fd, at, FWindow.data(), FWindow.size())) Fail();
  }
  return done;
}

FreeImageIO TPictureFileReader::IO() {
  FreeImageIO io{};
  io.read_proc = [](void* buffer, unsigned size, unsigned count, fi_handle handle) -> unsigned {
    auto* c = static_cast<TCursor*>(handle);
    if (size == 0 || count == 0) return 0;
    const size_t want = size_t(size) * count;
    const size_t got = c->Reader->ReadAt(c->Position, buffer, want);
    c->Position += got;
    return unsigned(got / size);
  };
  io.write_proc = [](void*, unsigned, unsigned, fi_handle) -> unsigned { return 0; };
  io.seek_proc = [](fi_handle handle, long offset, int origin) -> int {
    auto* c = static_cast<TCursor*>(handle);
    int64_t base = 0;
    if (origin == SEEK_CUR) base = int64_t(c->Position);
    else if (origin == SEEK_END) base = int64_t(c->Reader->Size());
    else if (origin != SEEK_SET) return -1;
    if (base + offset < 0) return -1;
    c->Position = uint64_t(base + offset);
    return 0;
  };
  io.tell_proc = [](fi_handle handle) -> long { return long(static_cast<TCursor*>(handle)->Position); };
  return io;
}

FIBITMAP* LoadGuarded(const TFreeImageApi& api, FREE_IMAGE_FORMAT fif, TPictureFileReader& reader, int flags,
                      TDecodeTicket* ticket, TDecodeBox box, TPictureSize* whole) {
  if (!api.LoadFromHandle || reader.Failed()) return nullptr;
  FreeImageIO io = TPictureFileReader::IO();
  TPictureFileReader::TCursor cursor{&reader, 0};
  FIBITMAP* dib = LoadChecked(
      api, fif, flags,
      [&](int f) {
        cursor.Position = 0;
        return api.LoadFromHandle(fif, &io, &cursor, f);
      },
      [&] {
        std::string bytes(size_t(std::min<uint64_t>(reader.Size(), HeadBytes)), '\0');
        bytes.resize(reader.ReadAt(0, bytes.data(), bytes.size()));
        return bytes;
      },
      [&](uint64_t position, void* buffer, size_t count) { return reader.ReadAt(position, buffer, count); },
      ticket, box, whole);
  // A picture whose file was lost or changed half-way holds what the decoder made of the missing or
  // other bytes.
  if (dib && !reader.StillWhole()) {
    api.Unload(dib);
    return nullptr;
  }
  return dib;
}

FIBITMAP* LoadGuarded(const TFreeImageApi& api, FREE_IMAGE_FORMAT fif, const std::string& fileName, int flags,
                      TDecodeTicket* ticket, TDecodeBox box, TPictureSize* whole) {
  TPictureFileReader reader;
  if (!reader.Open(fileName)) return nullptr;
  return LoadGuarded(api, fif, reader, flags, ticket, box, whole);
}

bool FitSize(int width, int height, int maxWidth, int maxHeight, bool keepAspect, int& outWidth, int& outHeight) {
  outWidth = outHeight = 0;
  if (width <= 0 || height <= 0 || maxWidth <= 0 || maxHeight <= 0) return false;
  if (!keepAspect) {
    outWidth = maxWidth;
    outHeight = maxHeight;
    return true;
  }
  double scale = std::min(double(maxWidth) / width, double(maxHeight) / height);
  if (width < maxWidth && height < maxHeight) scale = 1.0;
  outWidth = int(std::max<int64_t>(1, rtl::Round(width * scale)));
  outHeight = int(std::max<int64_t>(1, rtl::Round(height * scale)));
  return true;
}

}  // namespace winshell
