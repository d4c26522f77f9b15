#include "platform/winshell/FreeImageApi.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <optional>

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
// Picture files up to this size are read whole before they are decoded, and let go: a decode that
// takes seconds (a picture of tens of megapixels) never keeps the volume of the file busy, so that it
// can be unmounted whenever the user wants. Larger ones are decoded from the file.
constexpr uint64_t kReadWholeBytes = 64u << 20;

// The whole file at `fileName` when it is a regular file of at most kReadWholeBytes.
std::optional<std::string> ReadWholePicture(const std::string& fileName) {
  const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st;
  std::optional<std::string> bytes;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && uint64_t(st.st_size) <= kReadWholeBytes) {
    std::string data(size_t(st.st_size), '\0');
    size_t got = 0;
    while (got < data.size()) {
      const ssize_t n = ::read(fd, data.data() + got, data.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += size_t(n);
    }
    // (A file that shrank meanwhile is decoded as it is now.)
    data.resize(got);
    bytes = std::move(data);
  }
  ::close(fd);
  return bytes;
}
}  // namespace

FIBITMAP* LoadGuarded(const TFreeImageApi& api, FREE_IMAGE_FORMAT fif, const std::string& fileName, int flags,
                      TDecodeTicket* ticket, TDecodeBox box, TPictureSize* whole) {
  if (auto bytes = ReadWholePicture(fileName); bytes && !bytes->empty() && api.OpenMemory && api.CloseMemory) {
    FIMEMORY* memory = api.OpenMemory(reinterpret_cast<uint8_t*>(bytes->data()), FIDWORD(bytes->size()));
    if (!memory) return nullptr;
    FIBITMAP* dib = nullptr;
    try {
      dib = LoadGuarded(api, fif, memory, flags, ticket, box, whole);
    } catch (...) {
      api.CloseMemory(memory);
      throw;
    }
    api.CloseMemory(memory);
    return dib;
  }
  return LoadChecked(
      api, fif, flags, [&](int f) { return api.Load(fif, fileName.c_str(), f); },
      [&] {
        std::ifstream in(fileName, std::ios::binary);
        std::string bytes(HeadBytes, '\0');
        in.read(bytes.data(), std::streamsize(bytes.size()));
        bytes.resize(size_t(in.gcount()));
        return bytes;
      },
      ticket, box, whole);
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
