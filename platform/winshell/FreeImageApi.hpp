// The FreeImage library's entry points, bound at run time from "libfreeimage.so.3" (the plain,
// non-wide names; file names are UTF-8 bytes). One table is filled per binding; the shell's item
// images keep one of their own and the FreeImage loader unit another.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

namespace winshell {

struct FIBITMAP;
struct FIMEMORY;
struct FITAG;
using FREE_IMAGE_FORMAT = int;
using FREE_IMAGE_FILTER = int;
using FIBOOL = int32_t;
using FIDWORD = uint32_t;
using fi_handle = void*;

// FreeImage's reading of a picture through callbacks (its FreeImageIO).
struct FreeImageIO {
  unsigned (*read_proc)(void* buffer, unsigned size, unsigned count, fi_handle handle);
  unsigned (*write_proc)(void* buffer, unsigned size, unsigned count, fi_handle handle);
  int (*seek_proc)(fi_handle handle, long offset, int origin);
  long (*tell_proc)(fi_handle handle);
};

constexpr FREE_IMAGE_FORMAT FIF_UNKNOWN = -1;
constexpr FREE_IMAGE_FORMAT FIF_BMP = 0;
constexpr FREE_IMAGE_FORMAT FIF_JPEG = 2;
constexpr FREE_IMAGE_FORMAT FIF_PNG = 13;
constexpr FREE_IMAGE_FORMAT FIF_GIF = 25;
constexpr FREE_IMAGE_FILTER FILTER_LANCZOS3 = 5;
constexpr int FIF_LOAD_NOPIXELS = 0x8000;
constexpr int JPEG_ACCURATE = 0x0002;
constexpr int FIMD_COMMENTS = 0;

// The most pixels a picture may have to be decoded (about 512 MB at 32 bits a pixel), and the
// longest side.
constexpr uint64_t MaxDecodePixels = 128ull * 1024 * 1024;
constexpr uint32_t MaxDecodeSide = 65535;

struct TFreeImageApi {
  FREE_IMAGE_FORMAT (*GetFileType)(const char* filename, int size) = nullptr;
  FREE_IMAGE_FORMAT (*GetFIFFromFilename)(const char* filename) = nullptr;
  FIBITMAP* (*Load)(FREE_IMAGE_FORMAT fif, const char* filename, int flags) = nullptr;
  void* (*GetInfoHeader)(FIBITMAP* dib) = nullptr;
  void* (*GetInfo)(FIBITMAP* dib) = nullptr;
  unsigned (*GetBPP)(FIBITMAP* dib) = nullptr;
  uint8_t* (*GetBits)(FIBITMAP* dib) = nullptr;
  void (*Unload)(FIBITMAP* dib) = nullptr;
  void (*Initialise)(FIBOOL loadLocalPluginsOnly) = nullptr;
  void (*DeInitialise)() = nullptr;
  FIBOOL (*Save)(FREE_IMAGE_FORMAT fif, FIBITMAP* dib, const char* filename, int flags) = nullptr;
  FIBITMAP* (*Allocate)(int width, int height, int bpp, unsigned redMask, unsigned greenMask,
                        unsigned blueMask) = nullptr;
  unsigned (*GetColorsUsed)(FIBITMAP* dib) = nullptr;
  unsigned (*GetHeight)(FIBITMAP* dib) = nullptr;
  unsigned (*GetWidth)(FIBITMAP* dib) = nullptr;
  FIBITMAP* (*Rescale)(FIBITMAP* dib, int width, int height, FREE_IMAGE_FILTER filter) = nullptr;
  FIMEMORY* (*OpenMemory)(uint8_t* data, FIDWORD size) = nullptr;
  void (*CloseMemory)(FIMEMORY* stream) = nullptr;
  FIBITMAP* (*LoadFromMemory)(FREE_IMAGE_FORMAT fif, FIMEMORY* stream, int flags) = nullptr;
  FREE_IMAGE_FORMAT (*GetFileTypeFromMemory)(FIMEMORY* stream, int size) = nullptr;
  FIBOOL (*SaveToMemory)(FREE_IMAGE_FORMAT fif, FIBITMAP* dib, FIMEMORY* stream, int flags) = nullptr;
  FIBOOL (*AcquireMemory)(FIMEMORY* stream, uint8_t** data, FIDWORD* size) = nullptr;
  FIBOOL (*GetMetadata)(int model, FIBITMAP* dib, const char* key, FITAG** tag) = nullptr;
  const void* (*GetTagValue)(FITAG* tag) = nullptr;
  // Beyond the system's 24: what reading a size before the pixels and 32-bit copies need.
  FIBOOL (*HasPixels)(FIBITMAP* dib) = nullptr;
  FIBOOL (*FIFSupportsNoPixels)(FREE_IMAGE_FORMAT fif) = nullptr;
  FIBITMAP* (*ConvertTo32Bits)(FIBITMAP* dib) = nullptr;
  FIBITMAP* (*ConvertTo24Bits)(FIBITMAP* dib) = nullptr;
  unsigned (*GetPitch)(FIBITMAP* dib) = nullptr;
  FIBOOL (*SeekMemory)(FIMEMORY* stream, long offset, int origin) = nullptr;
  FIBITMAP* (*LoadFromHandle)(FREE_IMAGE_FORMAT fif, FreeImageIO* io, fi_handle handle, int flags) = nullptr;

  // Looks every entry point up in an opened library; true when all were found (the table is
  // filled as far as it could be either way).
  bool Bind(void* module);
  void Clear() { *this = TFreeImageApi(); }
};

// The library's name as the dynamic loader knows it.
extern const char* const FreeImageLibraryName;

// The pixel memory that decodes may hold at one time, shared by every thread that decodes. A decode
// asks for what its header says the pixels will take and waits while the others hold too much;
// requests are served in the order they came, and one larger than the whole budget goes alone when
// nothing else is held. So the memory decoding takes is bounded by the budget, not by the number of
// loader threads.
class TDecodeBudget {
public:
  explicit TDecodeBudget(uint64_t limit) : FLimit(limit) {}
  TDecodeBudget(const TDecodeBudget&) = delete;
  TDecodeBudget& operator=(const TDecodeBudget&) = delete;

  void Acquire(uint64_t bytes);
  void Release(uint64_t bytes);
  uint64_t Limit() const { return FLimit; }
  uint64_t InUse() const;
  // How many requests were admitted so far, and how many wait now.
  uint64_t Admitted() const;
  size_t Waiting() const;

private:
  const uint64_t FLimit;
  mutable std::mutex FLock;
  std::condition_variable FChanged;
  uint64_t FInUse = 0;
  uint64_t FNext = 0;     // the number the next request draws
  uint64_t FServing = 0;  // the number whose turn it is
  uint64_t FAdmitted = 0;
};

// What a decode holds of a budget: given back when the ticket goes (after the pixels were freed, so
// a ticket is declared before the bitmap it covers).
class TDecodeTicket {
public:
  TDecodeTicket() = default;
  ~TDecodeTicket() { Release(); }
  TDecodeTicket(const TDecodeTicket&) = delete;
  TDecodeTicket& operator=(const TDecodeTicket&) = delete;

  void Take(TDecodeBudget& budget, uint64_t bytes);
  void Release();
  uint64_t Bytes() const { return FBytes; }

private:
  TDecodeBudget* FBudget = nullptr;
  uint64_t FBytes = 0;
};

// The budget every picture decode of the process shares: about two of the largest pictures the
// views meet (11000 x 11000 at 24 bits) at once.
constexpr uint64_t DecodeBudgetBytes = 768ull * 1024 * 1024;
TDecodeBudget& DecodeBudget();
// The memory a decode of this size takes: the pixels at the header's depth, and for fewer than 24
// bits a colour copy of them as well (rescaling converts such pictures).
uint64_t DecodeBytes(uint64_t width, uint64_t height, unsigned bitsPerPixel);

// A picture file read a window at a time, opened only while a window is read: a decode that takes
// seconds keeps no handle on the file's volume between its reads, so that the volume can be unmounted
// meanwhile, and holds no more of the file than one window whatever its size.
// The file opened first is watched (inotify, through the descriptor: exactly that inode) until the
// reader goes. The watch pins the inode, so that its number is handed to no other file while it
// stands, and it does not keep the volume from being unmounted. Before each read the watch's news
// are taken: the file written to, cut, removed, its volume unmounted, or news lost (the queue ran
// over) fail the reader for good; a file renamed is found again in its folder by its inode, on its
// device, with its size, times and birth time or generation as first seen. Where no watch can be
// had (the user's inotify limits reached, no /proc), each open checks the file's key alone (device,
// inode, size, modification and change times, birth time or generation); a file rewritten in place
// within the second it was written on a volume that keeps whole seconds then goes unnoticed.
// A read that fails (EIO) or ends short of the size first seen fails the reader as well. Once
// failed, the reader reads nothing more, and what was decoded from it is not used.
struct TFileIdentity;
class TPictureFileReader {
public:
  static constexpr size_t WindowBytes = 256u << 10;

  TPictureFileReader();
  ~TPictureFileReader();
  TPictureFileReader(const TPictureFileReader&) = delete;
  TPictureFileReader& operator=(const TPictureFileReader&) = delete;

  // Opens a regular file (a FIFO, device or folder is refused without waiting); false when it cannot.
  bool Open(const std::string& fileName);
  // Up to `count` bytes at `position`; fewer at the end of the file or once the reader failed.
  size_t ReadAt(uint64_t position, void* buffer, size_t count);
  bool Failed() const { return FFailed; }
  // Takes the watch's news once more: true when nothing befell the file since it was opened (no
  // byte read so far may have changed), false (and failed from then on) otherwise.
  bool StillWhole();
  uint64_t Size() const { return FSize; }
  // The identity of the file opened (device, inode, birth time or generation).
  const TFileIdentity& Identity() const;
  // Whether the file is watched (false: its key alone is checked at each open).
  bool Watched() const;
  // The name the file was last reached by (another after a rename within its folder).
  const std::string& FileName() const { return FName; }
  // How many times the file was opened so far, and the bytes of it held now (one window at most).
  unsigned Opens() const { return FOpens; }
  size_t Held() const { return FWindow.capacity(); }

  // FreeImage's callbacks over a reader and its position.
  struct TCursor {
    TPictureFileReader* Reader = nullptr;
    uint64_t Position = 0;
  };
  static FreeImageIO IO();

  struct TState;  // the key, the identity and the watch

private:
  int Reopen();
  int FindRenamed();
  void Fail();

  std::string FName;
  uint64_t FSize = 0;
  bool FFailed = false;
  unsigned FOpens = 0;
  std::string FWindow;  // the bytes at FWindowAt
  uint64_t FWindowAt = 0;
  TState* FState;
};

// Decoding guarded by the picture's size: the header is read first (where the format's reader can
// do so without the pixels) and a picture beyond MaxDecodePixels or MaxDecodeSide is refused before
// any pixel memory is taken. Null when it cannot be read or is too large. With a ticket, the pixel
// memory is taken from the decode budget before decoding and stays held by the ticket, which the
// caller keeps until the bitmap is freed. With a box, a JPEG is decoded at the smallest of the
// reader's scales (1/2, 1/4, 1/8) that still covers the box in both directions; the size check and
// the ticket remain those of the whole picture. `whole`, when given, receives the size of the whole
// picture (the header's), whatever scale it was decoded at. A file is read through a
// TPictureFileReader: null when the reader lost the file during the decode.
struct TDecodeBox {
  int Width = 0, Height = 0;
};
struct TPictureSize {
  unsigned Width = 0, Height = 0;
};
FIBITMAP* LoadGuarded(const TFreeImageApi& api, FREE_IMAGE_FORMAT fif, FIMEMORY* memory, int flags,
                      TDecodeTicket* ticket = nullptr, TDecodeBox box = {}, TPictureSize* whole = nullptr);
FIBITMAP* LoadGuarded(const TFreeImageApi& api, FREE_IMAGE_FORMAT fif, const std::string& fileName, int flags,
                      TDecodeTicket* ticket = nullptr, TDecodeBox box = {}, TPictureSize* whole = nullptr);
// The same through a reader already opened (its first window read).
FIBITMAP* LoadGuarded(const TFreeImageApi& api, FREE_IMAGE_FORMAT fif, TPictureFileReader& reader, int flags,
                      TDecodeTicket* ticket = nullptr, TDecodeBox box = {}, TPictureSize* whole = nullptr);
// True when a GIF's logical screen and first image have sane sizes.
bool GifSizeSane(const uint8_t* data, size_t size);
// True when a picture of this size may be decoded.
bool SaneSize(uint64_t width, uint64_t height);

// The size that fits (width, height) into (maxWidth, maxHeight): with `keepAspect` scaled by the
// smaller ratio, never enlarged when the picture is smaller than the box in both directions; without
// it the box itself. Each side is at least 1; false when the inputs are not positive.
bool FitSize(int width, int height, int maxWidth, int maxHeight, bool keepAspect, int& outWidth, int& outHeight);

}  // namespace winshell
