#include "platform/winshell/FreeImageApi.hpp"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/rtl/SysUtils.hpp"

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
// Reads the header (no pixels) with `load`, checks the size, takes the pixels' memory from the
// budget when there is a ticket, then decodes with `load` again. `head` gives the first bytes of
// the input, for the readers that cannot stop before the pixels.
template <class TLoad, class THead>
FIBITMAP* LoadChecked(const TFreeImageApi& api, FREE_IMAGE_FORMAT fif, int flags, TLoad load, THead head,
                      TDecodeTicket* ticket, TDecodeBox box, TPictureSize* whole) {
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
  if (ticket) ticket->Take(DecodeBudget(), DecodeBytes(w, h, bpp));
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
      ticket, box, whole);
}

namespace {
// Opens a regular file for reading without waiting on what it may be instead (a FIFO); -1 otherwise.
int OpenRegular(const std::string& name, struct stat& st) {
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return -1;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads up to `count` bytes at `position`; what it got.
size_t ReadFully(int fd, uint64_t position, char* buffer, size_t count) {
  size_t got = 0;
  while (got < count) {
    const ssize_t n = ::pread(fd, buffer + got, count - got, off_t(position + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += size_t(n);
  }
  return got;
}

struct TFd {
  int Fd = -1;
  ~TFd() {
    if (Fd >= 0) ::close(Fd);
  }
};
}  // namespace

bool TPictureFileReader::Open(const std::string& fileName) {
  FName = fileName;
  FFailed = true;
  struct stat st;
  TFd f{OpenRegular(fileName, st)};
  if (f.Fd < 0) return false;
  ++FOpens;
  FDevice = st.st_dev;
  FInode = st.st_ino;
  FSize = uint64_t(st.st_size);
  FModifiedSec = st.st_mtim.tv_sec;
  FModifiedNsec = st.st_mtim.tv_nsec;
  FFailed = false;
  // The first window comes with the open: a small picture is read at once and never opened again.
  FWindow.resize(size_t(std::min<uint64_t>(FSize, WindowBytes)));
  FWindowAt = 0;
  FWindow.resize(ReadFully(f.Fd, 0, FWindow.data(), FWindow.size()));
  return true;
}

bool TPictureFileReader::SameFile(const struct stat& st) const {
  return st.st_dev == FDevice && st.st_ino == FInode && uint64_t(st.st_size) == FSize &&
         st.st_mtim.tv_sec == FModifiedSec && st.st_mtim.tv_nsec == FModifiedNsec;
}

int TPictureFileReader::FindRenamed() {
  // Only the folder the file was in is looked at, by the inode its entries name.
  const size_t slash = FName.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : FName.substr(0, slash);
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return -1;
  int found = -1;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_ino != FInode) continue;
    const std::string name = (folder == "/" ? std::string() : folder) + "/" + entry->d_name;
    struct stat st;
    const int fd = OpenRegular(name, st);
    if (fd < 0) continue;
    if (SameFile(st)) {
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
  if (FFailed) return -1;
  struct stat st;
  int fd = OpenRegular(FName, st);
  if (fd >= 0 && !SameFile(st)) {
    ::close(fd);
    fd = -1;
  }
  if (fd < 0) fd = FindRenamed();
  if (fd < 0) {
    FFailed = true;
    FWindow.clear();
    FWindow.shrink_to_fit();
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
      const size_t n = ReadFully(f.Fd, at, out + done, count - done);
      done += n;
      if (n == 0) break;
      continue;
    }
    FWindow.resize(size_t(std::min<uint64_t>(WindowBytes, FSize - at)));
    FWindowAt = at;
    FWindow.resize(ReadFully(f.Fd, at, FWindow.data(), FWindow.size()));
    if (FWindow.empty()) break;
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
      ticket, box, whole);
  // A picture whose file was lost half-way holds what the decoder made of the missing bytes.
  if (dib && reader.Failed()) {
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
