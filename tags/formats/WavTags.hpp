// RIFF/WAVE and RF64/WAVE tags: the "LIST" chunk of type "INFO", the broadcast "bext" chunk and the
// radio-automation "cart" chunk, with the "fmt " parameters, sample count, play time and bit rate.
//
// Saving rebuilds the whole file once: the new tag chunks go directly behind "WAVE" (behind "ds64"
// for RF64), every other chunk follows unchanged in its old order, and the file is replaced only
// when the new one is complete on disk.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/rtl/Classes.hpp"
#include "platform/rtl/LoadGuard.hpp"
#include "tags/id3/WaveFmt.hpp"

namespace tags::formats {

using tags::id3::TWaveFmt;

// Result codes of the WAV module.
enum : int {
  WAVTAGLIBRARY_SUCCESS = 0,
  WAVTAGLIBRARY_ERROR_OPENING_FILE = 4,
  WAVTAGLIBRARY_ERROR_WRITING_FILE = 6,
  WAVTAGLIBRARY_ERROR_NOT_SUPPORTED_FORMAT = 9,
  WAVTAGLIBRARY_ERROR_FILE_TOO_BIG = 10,
  WAVTAGLIBRARY_ERROR_FILE_LOCKED = 11,
  WAVTAGLIBRARY_ERROR = 0xFFFF,
};

// ---------------------------------------------------------------------------------------------
// Text conversions shared by the INFO items and the fixed-width fields of "bext" and "cart".
// "ANSI" is Windows-1252.

// The ANSI bytes of `text` when they read back as the same text (not shortened); otherwise the UTF-8
// bytes of the longest leading part of `text` (whole characters) whose UTF-8 length is at most
// `maxLength` (-1: no limit).
rtl::Bytes GetBytesTryANSI(std::u16string_view text, int maxLength);
// UTF-8 when the bytes are valid UTF-8, else ANSI.
rtl::String GetStringTryANSI(const uint8_t* data, size_t count);
inline rtl::String GetStringTryANSI(const rtl::Bytes& b) { return GetStringTryANSI(b.data(), b.size()); }
// The bytes before the first zero byte among the first `count` (all of them when there is none),
// decoded with GetStringTryANSI; empty for count <= 0.
rtl::String BytesToString(const uint8_t* data, int64_t count);
// Copies `bytes` into `dest` up to `length` bytes, the end of `bytes`, or a zero byte (which is
// copied), whichever comes first.
void TBytesToBytes(const rtl::Bytes& bytes, uint8_t* dest, int length);
// True when the first `count` bytes are all zero.
bool ZeroBytesMemory(const uint8_t* data, size_t count);
// A chunk id's four bytes (the first byte lowest) as characters, zero bytes left out.
rtl::String RIFFChunkIDToString(uint32_t id);
// The low 8 bits of the first four characters, completed with zero bytes.
void String2RIFFChunkID(std::u16string_view text, uint32_t& id);

// ---------------------------------------------------------------------------------------------
// "bext" (EBU Tech 3285 version 2) and "cart" (AES46). Numbers are stored little-endian in byte
// arrays so that the records keep the file's layout byte for byte on any host.

struct TAG_BEXT {
  uint8_t Description[256];
  uint8_t Originator[32];
  uint8_t OriginatorReference[32];
  uint8_t OriginationDate[10];
  uint8_t OriginationTime[8];
  uint8_t TimeReference[8];
  uint8_t Version[2];
  uint8_t UMID[64];
  uint8_t LoudnessValue[2];
  uint8_t LoudnessRange[2];
  uint8_t MaxTruePeakLevel[2];
  uint8_t MaxMomentaryLoudness[2];
  uint8_t MaxShortTermLoudness[2];
  uint8_t Reserved[180];
};
static_assert(sizeof(TAG_BEXT) == 602);

using TCART_TIMER_Usage = std::array<uint8_t, 4>;

struct TAG_CART_TIMER {
  TCART_TIMER_Usage Usage;  // four-character code
  uint8_t Value[4];         // unsigned 32, little-endian
};
static_assert(sizeof(TAG_CART_TIMER) == 8);
using TTAG_CART_TIMERS = std::array<TAG_CART_TIMER, 8>;

struct TAG_CART {
  uint8_t Version[4];
  uint8_t Title[64];
  uint8_t Artist[64];
  uint8_t CutID[64];
  uint8_t ClientID[64];
  uint8_t Category[64];
  uint8_t Classification[64];
  uint8_t OutCue[64];
  uint8_t StartDate[10];
  uint8_t StartTime[8];
  uint8_t EndDate[10];
  uint8_t EndTime[8];
  uint8_t ProducerAppID[64];
  uint8_t ProducerAppVersion[64];
  uint8_t UserDef[64];
  uint8_t dwLevelReference[4];
  TTAG_CART_TIMERS PostTimer;
  uint8_t Reserved[276];
  uint8_t URL[1024];
};
static_assert(sizeof(TAG_CART) == 2048);

// One post timer in text form.
struct TCART_TIMER {
  rtl::String Usage;
  uint32_t Value = 0;
};

// The usage bytes are the low 8 bits of the text's first four characters; missing ones are blanks.
void StringToCART_TIMER_Usage(std::u16string_view text, TCART_TIMER_Usage& usage);

// The "bext" chunk: its 602-byte fixed part as stored and the coding history behind it.
class TBEXT {
public:
  TAG_BEXT BEXTChunk{};
  rtl::Bytes CodingHistoryBytes;  // as stored, without the chunk's pad byte
  bool Loaded = false;

  rtl::String GetDescription() const;
  void SetDescription(std::u16string_view v);
  rtl::String GetOriginator() const;
  void SetOriginator(std::u16string_view v);
  rtl::String GetOriginatorReference() const;
  void SetOriginatorReference(std::u16string_view v);
  rtl::String GetOriginationDate() const;
  void SetOriginationDate(std::u16string_view v);
  rtl::String GetOriginationTime() const;
  void SetOriginationTime(std::u16string_view v);
  uint64_t GetTimeReference() const;
  void SetTimeReference(uint64_t v);
  uint16_t GetVersion() const;
  void SetVersion(uint16_t v);
  // Two-digit upper-case hex numbers separated by blanks; empty while Version is 0.
  rtl::String GetUMID() const;
  // Each blank-separated part is one byte in hex (empty or invalid parts give 0).
  void SetUMID(std::u16string_view v);
  uint16_t GetLoudnessValue() const;
  void SetLoudnessValue(uint16_t v);
  uint16_t GetLoudnessRange() const;
  void SetLoudnessRange(uint16_t v);
  uint16_t GetMaxTruePeakLevel() const;
  void SetMaxTruePeakLevel(uint16_t v);
  uint16_t GetMaxMomentaryLoudness() const;
  void SetMaxMomentaryLoudness(uint16_t v);
  uint16_t GetMaxShortTermLoudness() const;
  void SetMaxShortTermLoudness(uint16_t v);
  rtl::String GetReserved() const;
  void SetReserved(std::u16string_view v);
  rtl::String GetCodingHistory() const;
  void SetCodingHistory(std::u16string_view v);

  // Zero-fills the fixed part and empties the coding history; Loaded stays.
  void Clear();
  bool Assign(const TBEXT& source);
};

// The "cart" chunk: its 2048-byte fixed part as stored and the tag text behind it.
class TCART {
public:
  TAG_CART CARTChunk{};
  rtl::Bytes TagTextBytes;  // as stored, without the chunk's pad byte
  bool Loaded = false;

  rtl::String GetVersion() const;
  void SetVersion(std::u16string_view v);
  rtl::String GetTitle() const;
  void SetTitle(std::u16string_view v);
  rtl::String GetArtist() const;
  void SetArtist(std::u16string_view v);
  rtl::String GetCutID() const;
  void SetCutID(std::u16string_view v);
  rtl::String GetClientID() const;
  void SetClientID(std::u16string_view v);
  rtl::String GetCategory() const;
  void SetCategory(std::u16string_view v);
  rtl::String GetClassification() const;
  void SetClassification(std::u16string_view v);
  rtl::String GetOutCue() const;
  void SetOutCue(std::u16string_view v);
  rtl::String GetStartDate() const;
  void SetStartDate(std::u16string_view v);
  rtl::String GetStartTime() const;
  void SetStartTime(std::u16string_view v);
  rtl::String GetEndDate() const;
  void SetEndDate(std::u16string_view v);
  rtl::String GetEndTime() const;
  void SetEndTime(std::u16string_view v);
  rtl::String GetProducerAppID() const;
  void SetProducerAppID(std::u16string_view v);
  rtl::String GetProducerAppVersion() const;
  void SetProducerAppVersion(std::u16string_view v);
  rtl::String GetUserDef() const;
  void SetUserDef(std::u16string_view v);
  uint32_t GetLevelReference() const;
  void SetLevelReference(uint32_t v);
  rtl::String GetReserved() const;
  void SetReserved(std::u16string_view v);
  rtl::String GetURL() const;
  void SetURL(std::u16string_view v);
  rtl::String GetTagText() const;
  void SetTagText(std::u16string_view v);

  // All eight raw entries at once.
  TTAG_CART_TIMERS PostTimer() const { return CARTChunk.PostTimer; }
  void SetPostTimer(const TTAG_CART_TIMERS& timers) { CARTChunk.PostTimer = timers; }
  // One entry in text form; false unless index is 0..7 (nothing changes then).
  bool GetPostTimer(int index, TCART_TIMER& timer) const;
  bool SetPostTimer(int index, const TCART_TIMER& timer);
  bool ClearPostTimer(int index);

  // Zero-fills the fixed part and empties the tag text; Loaded stays.
  void Clear();
  bool Assign(const TCART& source);
};

// ---------------------------------------------------------------------------------------------
// LIST INFO items and the tag.

enum TWAVTagFrameFormat { ffUnknown = 0, ffText = 1, ffBinary = 2 };

class TWAVTag;

// One INFO sub-chunk; its value is held as stored (the pad byte left out).
class TWAVTagFrame {
public:
  explicit TWAVTagFrame(TWAVTag* parent);

  rtl::String Name;
  TWAVTagFrameFormat Format = ffUnknown;
  std::unique_ptr<rtl::TMemoryStream> Stream;
  TWAVTag* Parent = nullptr;  // not owned
  bool AlreadyParsed = false;

  int GetIndex() const;
  int Index() const { return GetIndex(); }

  // The text before the terminating zero byte (UTF-8 when valid, else ANSI); empty unless text.
  rtl::String GetAsText();
  // Stores the text (ANSI when it can, else UTF-8) and a zero byte; an empty text empties the value.
  bool SetAsText(std::u16string_view text);
  // name CR LF value CR LF for each name=value entry, then one zero byte.
  bool SetAsList(const rtl::TStrings& list);
  bool GetAsList(rtl::TStrings& list);
  void Clear();
  bool Assign(const TWAVTagFrame* source);
};

class TWAVTag {
public:
  TWAVTag();
  ~TWAVTag();
  TWAVTag(const TWAVTag&) = delete;
  TWAVTag& operator=(const TWAVTag&) = delete;

  int64_t FFileSize = 0;
  rtl::String FileName;
  bool Loaded = false;
  // What the load of the file saw (set by the tag model, copied by Assign): a save into that file
  // is refused when the load did not read it whole or another program changed it since.
  rtl::TLoadGuard LoadGuard;
  uint32_t Size = 0;
  std::vector<std::unique_ptr<TWAVTagFrame>> Frames;
  std::unique_ptr<TBEXT> BEXT;
  std::unique_ptr<TCART> CART;
  TWaveFmt Attributes;
  double PlayTime = 0;
  int64_t SampleCount = 0;
  int32_t BitRate = 0;
  int64_t SampleDataStartPosition = 0;
  int64_t SampleDataSize = 0;

  int64_t FileSize() const { return FFileSize; }

  void Clear();
  int LoadFromFile(std::u16string_view fileName);
  // The same from `file`, that file already open (read from its start; the caller keeps it).
  int LoadFromFile(std::u16string_view fileName, rtl::TStream& file);
  int LoadFromStream(rtl::TStream& tagStream);
  int SaveToFile(std::u16string_view fileName);
  int SaveToStream(rtl::TStream& stream);

  int Count() const { return static_cast<int>(Frames.size()); }
  TWAVTagFrame* AddFrame(std::u16string_view name);
  bool DeleteFrame(int frameIndex);
  bool DeleteFrame(std::u16string_view name);
  void DeleteAllFrames();
  bool DeleteFrameByName(std::u16string_view name);
  int FrameExists(std::u16string_view name) const;
  int FrameTypeCount(std::u16string_view name) const;
  int AddTextFrame(std::u16string_view name, std::u16string_view text);
  void SetTextFrameText(std::u16string_view name, std::u16string_view text);
  void SetListFrameText(std::u16string_view name, const rtl::TStrings& list);
  rtl::String ReadFrameByNameAsText(std::u16string_view name) const;
  bool ReadFrameByNameAsList(std::u16string_view name, rtl::TStrings& list) const;
  // `dataSize` bytes from the stream's position (which is put back); the frame is binary.
  void AddBinaryFrame(std::u16string_view name, rtl::TStream& binaryStream, int64_t dataSize);
  void RemoveEmptyFrames();
  void ReSetAlreadyParsedState();

  bool HaveBEXT() const;
  bool HaveCART() const;
  int CalculateBEXTSize() const;
  int CalculateCARTSize() const;
  int CalculateTotalFramesSize() const;
  int CalculateTagSize() const;
  // Appends the LIST INFO, bext and cart chunks (only those with content) to `stream`.
  void CreateTagChunks(rtl::TStream& stream);

  // INFO items only (text items with the same id collapse into the first); bext and cart are not
  // copied.
  bool Assign(const TWAVTag& source);

  // Reads the "fmt " record and the data size of the WAVE file whose header stands at `base`; fills
  // `fmt`, SampleCount, PlayTime, BitRate, SampleDataStartPosition and SampleDataSize. The stream's
  // position is put back.
  void GetWAVEInformation(rtl::TStream& stream, TWaveFmt& fmt, int64_t base = 0);

private:
  void LoadWAVEAttributes(rtl::TStream& stream, int64_t base);
};

int RemoveWAVTagFromFile(std::u16string_view fileName);
int RemoveWAVTagFromStream(rtl::TStream& stream);

// ---------------------------------------------------------------------------------------------
// Chunk walkers. Each reads from the stream's current position, where the file header ("RIFF" or
// "RF64") stands. CheckRIFF, CheckRF64, ValidRIFF and ValidRF64 put the position back; the Seek
// walkers leave the stream at what they found. Every size read from the stream is checked against
// what is left of it; they raise nothing.

bool CheckRIFF(rtl::TStream& stream);
bool CheckRF64(rtl::TStream& stream);
// The first top-level LIST chunk of type "INFO": its size + 8 (pad counted), the stream behind "INFO"; 0 when
// none.
uint32_t SeekRIFF(rtl::TStream& stream);
int64_t SeekRF64(rtl::TStream& stream);
// The first "bext" / "cart" chunk: its size + 8 (pad counted), the stream at its data; 0 when none.
uint32_t SeekRIFFBEXT(rtl::TStream& stream);
uint32_t SeekRIFFCART(rtl::TStream& stream);
int64_t SeekRF64BEXT(rtl::TStream& stream);
int64_t SeekRF64CART(rtl::TStream& stream);
// A WAVE file whose chunks all end inside the stream (a missing pad byte behind the last is allowed).
bool ValidRIFF(rtl::TStream& stream);
bool ValidRF64(rtl::TStream& stream);

// Copy the file from the source's position (its RIFF/RF64 header) to the destination's position,
// with `newChunks` directly behind "WAVE" (RF64: behind "ds64"), every LIST INFO, bext and cart
// chunk of the body dropped, every other chunk copied whole with a pad byte behind an odd size, and
// the bytes behind the body copied unchanged. The new RIFF (or ds64 RIFF) size is the size of the
// body as written. Result 0, 9 (not a WAVE file), 10 (RIFF size above 32 bits) or 0xFFFF.
int RIFFUpdateTagChunks(rtl::TStream& source, rtl::TStream& dest, rtl::TStream& newChunks);
int RF64UpdateTagChunks(rtl::TStream& source, rtl::TStream& dest, rtl::TStream& newChunks);

}  // namespace tags::formats
