#include "shell/FreeImageLoader.hpp"

#include <dlfcn.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace shell {

using namespace winshell;

std::atomic<bool> FreeImageLoaded{false};

namespace {
std::mutex gLock;
void* gModule = nullptr;
TFreeImageApi gApi;

// Frees FreeImage bitmaps and memory streams on every path.
struct TDibHolder {
  FIBITMAP* Dib = nullptr;
  ~TDibHolder() {
    if (Dib) gApi.Unload(Dib);
  }
};
struct TMemoryHolder {
  FIMEMORY* Memory = nullptr;
  ~TMemoryHolder() {
    if (Memory) gApi.CloseMemory(Memory);
  }
};

// Encodes `dib` into a new FreeImage memory stream; null on failure.
FIMEMORY* EncodeToMemory(FREE_IMAGE_FORMAT fif, FIBITMAP* dib) {
  FIMEMORY* memory = gApi.OpenMemory(nullptr, 0);
  if (memory && !gApi.SaveToMemory(fif, dib, memory, 0)) {
    gApi.CloseMemory(memory);
    memory = nullptr;
  }
  return memory;
}

// Encodes `dib` and replaces the stream's content; false (stream untouched) on failure.
bool Encode(FREE_IMAGE_FORMAT fif, FIBITMAP* dib, rtl::TMemoryStream* stream) {
  TMemoryHolder memory{EncodeToMemory(fif, dib)};
  TDibHolder converted;
  if (!memory.Memory && gApi.GetBPP(dib) == 32) {
    converted.Dib = gApi.ConvertTo24Bits(dib);  // writers such as JPEG take no alpha
    if (converted.Dib) memory.Memory = EncodeToMemory(fif, converted.Dib);
  }
  if (!memory.Memory) return false;
  uint8_t* data = nullptr;
  FIDWORD size = 0;
  if (!gApi.AcquireMemory(memory.Memory, &data, &size) || !data || size == 0) return false;
  stream->Clear();
  stream->WriteBuffer(data, size);
  return true;
}

// A FreeImage bitmap with the pixels of a bitmap handle.
FIBITMAP* DibOf(HBITMAP bitmap) {
  if (!bitmap || bitmap->Width <= 0 || bitmap->Height <= 0 ||
      bitmap->Pixels.size() != size_t(bitmap->Width) * size_t(bitmap->Height))
    return nullptr;
  FIBITMAP* dib = gApi.Allocate(bitmap->Width, bitmap->Height, 32, 0, 0, 0);
  if (!dib) return nullptr;
  const unsigned pitch = gApi.GetPitch(dib);
  uint8_t* bits = gApi.GetBits(dib);
  for (int y = 0; y < bitmap->Height; ++y)  // FreeImage keeps rows from the bottom
    std::memcpy(bits + size_t(bitmap->Height - 1 - y) * pitch, &bitmap->Pixels[size_t(y) * size_t(bitmap->Width)],
                size_t(bitmap->Width) * 4);
  return dib;
}

// Rescales to the size that fits a picture of pictureWidth x pictureHeight into the box (`dib` may
// hold it at a reduced scale) and encodes.
bool ScaleAndEncode(FIBITMAP* dib, int pictureWidth, int pictureHeight, FREE_IMAGE_FORMAT fif,
                    rtl::TMemoryStream* stream, int maxWidth, int maxHeight, bool keepAspect, int& width, int& height) {
  if (!FitSize(pictureWidth, pictureHeight, maxWidth, maxHeight, keepAspect, width, height) ||
      !SaneSize(uint64_t(width), uint64_t(height)))
    return false;
  TDibHolder scaled{gApi.Rescale(dib, width, height, FILTER_LANCZOS3)};
  return scaled.Dib && Encode(fif, scaled.Dib, stream);
}
bool ScaleAndEncode(FIBITMAP* dib, FREE_IMAGE_FORMAT fif, rtl::TMemoryStream* stream, int maxWidth, int maxHeight,
                    bool keepAspect, int& width, int& height) {
  return ScaleAndEncode(dib, int(gApi.GetWidth(dib)), int(gApi.GetHeight(dib)), fif, stream, maxWidth, maxHeight,
                        keepAspect, width, height);
}

struct TUnit {
  TUnit() { LoadFreeImageLibrary(); }
  ~TUnit() { UnloadFreeImageLibrary(); }
} gUnit;
}  // namespace

const TFreeImageApi& FreeImage() { return gApi; }

bool LoadFreeImageLibrary() {
  std::lock_guard<std::mutex> g(gLock);
  void* module = ::dlopen(FreeImageLibraryName, RTLD_NOW | RTLD_LOCAL);
  if (!module) return false;
  if (gModule) ::dlclose(gModule);  // one reference held at a time
  gModule = module;
  const bool all = gApi.Bind(module);
  FreeImageLoaded = all;
  return all;
}

bool UnloadFreeImageLibrary() {
  std::lock_guard<std::mutex> g(gLock);
  if (!gModule) return false;
  FreeImageLoaded = false;
  if (::dlclose(gModule) != 0) return false;
  gModule = nullptr;
  gApi.Clear();
  return true;
}

bool HBitmapToImageStream(HBITMAP Bitmap, FREE_IMAGE_FORMAT OutputFormat, int, rtl::TMemoryStream* Stream) {
  if (!FreeImageLoaded || !Bitmap || !Stream) return false;
  try {
    TDibHolder dib{DibOf(Bitmap)};
    return dib.Dib && Encode(OutputFormat, dib.Dib, Stream);
  } catch (...) {
    return false;
  }
}

bool HBitmapToScaledImageStream(HBITMAP Bitmap, FREE_IMAGE_FORMAT OutputFormat, int, rtl::TMemoryStream* Stream,
                                int MaxWidth, int MaxHeight, bool KeepAspect, int& ScaledWidth, int& ScaledHeight) {
  if (!FreeImageLoaded || !Bitmap || !Stream) return false;
  try {
    TDibHolder dib{DibOf(Bitmap)};
    return dib.Dib &&
           ScaleAndEncode(dib.Dib, OutputFormat, Stream, MaxWidth, MaxHeight, KeepAspect, ScaledWidth, ScaledHeight);
  } catch (...) {
    return false;
  }
}

bool MemoryToScaledImageStream(const void* Data, FREE_IMAGE_FORMAT OutputFormat, int, int64_t Size,
                               rtl::TMemoryStream* Stream, int MaxWidth, int MaxHeight, bool KeepAspect) {
  if (!FreeImageLoaded || !Data || Size <= 0 || !Stream) return false;
  if (uint64_t(Size) > UINT32_MAX) return false;  // the memory wrapper takes 32-bit sizes
  try {
    TMemoryHolder memory{gApi.OpenMemory(static_cast<uint8_t*>(const_cast<void*>(Data)), FIDWORD(Size))};
    if (!memory.Memory) return false;
    const FREE_IMAGE_FORMAT fif = gApi.GetFileTypeFromMemory(memory.Memory, 0);
    TDecodeTicket ticket;  // goes after the pixels
    // A JPEG is decoded at the reader's smallest scale that still covers the box: a cover of tens of
    // megapixels for a box of a few hundred pixels takes a sixty-fourth of its pixels in memory.
    TDibHolder dib{LoadGuarded(gApi, fif, memory.Memory, fif == FIF_JPEG ? JPEG_ACCURATE : 0, &ticket,
                               TDecodeBox{MaxWidth, MaxHeight})};
    if (!dib.Dib) return false;
    int w = 0, h = 0;
    return ScaleAndEncode(dib.Dib, OutputFormat, Stream, MaxWidth, MaxHeight, KeepAspect, w, h);
  } catch (...) {
    return false;
  }
}

// Picture files.


namespace {

rtl::String UpperExtension(const rtl::String& fileName) {
  const size_t dot = fileName.find_last_of(u'.');
  const size_t slash = fileName.find_last_of(u'/');
  if (dot == rtl::String::npos || (slash != rtl::String::npos && slash > dot)) return rtl::String();
  rtl::String ext = fileName.substr(dot);
  for (auto& c : ext)
    if (c >= u'a' && c <= u'z') c = char16_t(c - u'a' + u'A');
  return ext;
}

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A whole decimal number, or -1.
int ParseInt(const char* text) {
  if (!text || !*text) return -1;
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || v < 0 || v > 0x7FFFFFFF) return -1;
  return int(v);
}

}  // namespace

FREE_IMAGE_FORMAT GetImageFileFormat(const rtl::String& FileName) {
  FREE_IMAGE_FORMAT result = FIF_UNKNOWN;
  if (!FreeImageLoaded) return result;
  const rtl::String ext = UpperExtension(FileName);
  if (ext == u".ANI" || ext == u".ICO") return result;
  try {
    const std::string name = winshell::PathToOS(FileName);
    const TFreeImageApi& api = FreeImage();
    result = api.GetFileType(name.c_str(), 16);
    if (result == FIF_UNKNOWN) result = api.GetFIFFromFilename(name.c_str());
    if (result == FIF_UNKNOWN) {
      if (ext == u".TGA" || ext == u".TARGA") result = 17;
      else if (ext == u".MNG") result = 6;
      else if (ext == u".PCD") result = 9;
      else if (ext == u".WBMP") result = 19;
      else if (ext == u".CUT") result = 21;
    }
  } catch (...) {
  }
  return result;
}

bool FileToScaledImageStream(const rtl::String& FileName, FREE_IMAGE_FORMAT OutputFormat, rtl::TMemoryStream* Stream,
                             int MaxWidth, int MaxHeight, bool KeepAspect, FREE_IMAGE_FORMAT& Format, int& Width,
                             int& Height, int& ScaledWidth, int& ScaledHeight, const TFileIdentity* Listed) {
  if (!FreeImageLoaded || !Stream) return false;
  try {
    const std::string name = winshell::PathToOS(FileName);
    if (!IsRegularFile(name)) return false;
    Format = GetImageFileFormat(FileName);
    if (Format == FIF_UNKNOWN) return false;
    TDecodeTicket ticket;  // goes after the pixels
    // A JPEG is decoded at the reader's smallest scale that still covers the box (a photo of a few
    // megapixels for a thumbnail box of a few hundred pixels at a quarter or an eighth), as covers
    // are; the size reported and fitted is the whole picture's, so the thumbnail has the size a
    // decode at full scale would give it.
    TPictureSize whole;
    TPictureFileReader reader;
    if (!reader.Open(name) || (Listed && !SameEntry(reader.Identity(), *Listed))) return false;
    TDibHolder dib{LoadGuarded(FreeImage(), Format, reader, Format == FIF_JPEG ? JPEG_ACCURATE : 0, &ticket,
                               TDecodeBox{MaxWidth, MaxHeight}, &whole)};
    if (!dib.Dib) return false;
    Width = int(whole.Width);
    Height = int(whole.Height);
    return ScaleAndEncode(dib.Dib, Width, Height, OutputFormat, Stream, MaxWidth, MaxHeight, KeepAspect, ScaledWidth,
                          ScaledHeight);
  } catch (...) {
    return false;
  }
}

bool GetJPEGDimensions(const rtl::String& FileName, int& Width, int& Height) {
  if (!FreeImageLoaded) return false;
  try {
    const std::string name = winshell::PathToOS(FileName);
    const TFreeImageApi& api = FreeImage();
    TDibHolder dib{LoadGuarded(api, FIF_JPEG, name, 0x200000)};  // reduced decode of at least 32 pixels
    if (!dib.Dib) return false;
    auto value = [&](const char* key) {
      FITAG* tag = nullptr;
      if (!api.GetMetadata(FIMD_COMMENTS, dib.Dib, key, &tag) || !tag) return -1;
      return ParseInt(static_cast<const char*>(api.GetTagValue(tag)));
    };
    Width = value("OriginalJPEGWidth");
    Height = value("OriginalJPEGHeight");
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace shell
