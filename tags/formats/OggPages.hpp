// The Ogg page layer: page headers, the page checksum, walking the pages of a stream, wrapping packet
// bytes into new pages and renumbering the pages behind a rewritten header.
//
// Two page walkers live here. `TOGGStream` serves the Vorbis, Opus and Theora comment module.
// `TFlacOGGStream` is the FLAC-in-Ogg writer's variant: same reading and wrapping, but its
// `GetNextPageHeader`, `CreateTagStream` and `ReNumberPages` take other arguments and behave as that
// writer needs (header reads without a copy, packets numbered from page 1, renumbering up to a given
// page number and in place).
#pragma once

#include <bit>
#include <cstdint>

#include "platform/rtl/Classes.hpp"

namespace tags::formats {

static_assert(std::endian::native == std::endian::little, "TOggHeader is laid out little-endian");

// One page header exactly as it stands in the file (all numbers little-endian), followed by room for
// a full segment table.
#pragma pack(push, 1)
struct TOggHeader {
  char ID[4];                 // "OggS"
  uint8_t StreamVersion;      // 0
  uint8_t TypeFlag;           // 1 continued packet, 2 first page, 4 last page
  int64_t AbsolutePosition;   // granule position
  int32_t Serial;
  int32_t PageNumber;
  uint32_t Checksum;
  uint8_t Segments;           // entries of the segment table
  uint8_t LacingValues[255];  // only the first Segments belong to the page
};
#pragma pack(pop)
static_assert(sizeof(TOggHeader) == 282);

constexpr int kOggFixedHeaderSize = 27;
// A page that does not end its packet carries 17 segments of 255 bytes.
constexpr int kOggFullPageData = 17 * 255;  // 4335

// 27 + Segments.
int64_t GetPageHeaderSize(const TOggHeader& header);
// Sum of the lacing values that belong to the page.
int64_t GetPageDataSize(const TOggHeader& header);
int64_t GetPageSize(const TOggHeader& header);
// True when the header starts with the capture pattern "OggS".
bool HasOggCapturePattern(const TOggHeader& header);

// Folds `length` bytes into an Ogg CRC (polynomial 0x04C11DB7, MSB first, no reflection, no final
// inversion, start value 0).
void CalculateCRC(uint32_t& crc, const void* data, int64_t length);
// Computes the checksum of the page held in `page` from offset 0 (whose header `header` repeats, with
// its Checksum field 0) and stores it little-endian at offset 22. Always true.
bool SetCRC(rtl::TMemoryStream& page, const TOggHeader& header);

// Walks and writes the pages of a stream for the Vorbis/Opus/Theora comment module. Reading
// operations catch every stream exception and return false; writers return 0 pages.
class TOGGStream {
public:
  // Remembers `sourceStream` (not owned; may be null) and, when given, takes the 282 bytes at its
  // position as the template header (zero-filled where the stream is shorter); the position is put
  // back.
  explicit TOGGStream(rtl::TStream* sourceStream);
  virtual ~TOGGStream() = default;
  TOGGStream(const TOGGStream&) = delete;
  TOGGStream& operator=(const TOGGStream&) = delete;

  rtl::TStream* FStream;
  // Pages consumed: GetPage/GetPageData set it to the number asked for, the GetNext... reads add 1.
  int64_t LastPageQueried = 0;
  TOggHeader FirstOGGHeader{};

  // Walks from offset 0 counting pages from 1 (sequence numbers in the headers are not consulted);
  // appends page `pageNumber` whole (GetPage) or only its data (GetPageData) to `stream`.
  bool GetPage(int64_t pageNumber, rtl::TStream& stream);
  bool GetPageData(int64_t pageNumber, rtl::TStream& stream);
  // The page at FStream's position, appended whole or only its data; FStream ends behind the page.
  // A read at the end of the stream gives a zero-filled 27-byte header without data.
  bool GetNextPage(rtl::TStream& stream);
  bool GetNextPageData(rtl::TStream& stream);
  // Reads the page header at FStream's position into `header`. Bytes that do not start with "OggS":
  // FStream goes back, LastPageQueried is kept, false. Otherwise the page is appended to `stream` (or
  // only skipped when `stream` is null), FStream ends behind it, LastPageQueried grows by 1, true.
  bool GetNextPageHeader(TOggHeader& header, rtl::TStream* stream);

  // Wraps the bytes of `tagStream` from its position to its end, as one packet, into pages laid out
  // like FirstOGGHeader, appended to `outputOGGStream`. Returns the number of pages written.
  int CreateTagStream(rtl::TStream& tagStream, rtl::TStream& outputOGGStream, uint32_t startPageNumber);
  // The same for a comment packet of `tagSize` bytes followed in `tagStream` by the rest of the
  // header packets, which start on the page where the comment packet ends (and go on over further
  // pages when they do not fit its segment table). The first page takes FirstOGGHeader's number.
  int CreateTagStreamVorbis(int tagSize, rtl::TStream& tagStream, rtl::TStream& outputOGGStream);
  // Bytes CreateTagStream writes for a packet of `inputDataSize` bytes.
  int CalculateWrappedStreamSize(int inputDataSize);
  // Bytes CreateTagStreamVorbis writes for `inputDataSize` bytes whose first `tagSize` are the
  // comment packet.
  int CalculateWrappedStreamSizeVorbis(int tagSize, int inputDataSize);
  // Page bytes for `inputDataSize` + `mustFitSize` bytes; sets `paddingNeeded` only when the part
  // that must fit would be split across pages.
  int CalculateWrappedStreamSizeEx(int inputDataSize, int mustFitSize, int& paddingNeeded);

  // Copies the pages from FStream's position to `destination` with sequence numbers from
  // `pageNumberStartsFrom` and new checksums. Only pages of FirstOGGHeader's logical stream are
  // renumbered; pages of other streams are copied unchanged. The walk stops at the first bytes that
  // are not a whole page (an ID3v1 or APE tag behind the audio): they are copied through unchanged.
  // `source` must be FStream. When `destination` is the same object, pages are rewritten in place.
  bool ReNumberPages(int64_t pageNumberStartsFrom, rtl::TStream& source, rtl::TStream& destination);
  // For a multiplexed Theora file: pages of FirstOGGHeader's stream get `pageNumberStartsFrom` added
  // to their own number; other pages are copied unchanged.
  bool ReNumberPagesTheora(int64_t pageNumberStartsFrom, rtl::TStream& source, rtl::TStream& destination);

protected:
  // Reads a header at FStream's position (27 bytes, then the segment table) into a zero-filled
  // record. Raises on a stream error.
  void ReadHeaderAt(TOggHeader& header);
  // The walks behind GetPage/GetPageData and GetNextPage/GetNextPageData: the whole page or its data.
  bool WalkToPage(int64_t pageNumber, rtl::TStream& stream, bool wholePage);
  bool CopyNextPage(rtl::TStream& stream, bool wholePage);
  // Reads the whole page at FStream's position into `page`, when it starts with "OggS" and lies
  // wholly inside FStream; otherwise FStream goes back and the result is false.
  bool ReadWholePage(rtl::TMemoryStream& page, TOggHeader& header);
  // Shared renumbering walk: pages of our stream get `counter` (counting up) or, with `addToOwn`,
  // their own number plus `counter`. Stops after the page numbered `lastNumber` (-1: no limit).
  void RenumberWalk(rtl::TStream& destination, int64_t counter, bool addToOwn, int64_t lastNumber);
  // Wraps the bytes of `tagStream` into pages starting with header `h`: first a packet of `tagSize`
  // bytes (0: none), then the rest as the following packet.
  int Wrap(TOggHeader h, int64_t tagSize, rtl::TStream& tagStream, rtl::TStream& outputOGGStream);
  // FirstOGGHeader as the first page of a new packet: no flags, granule position 0, no checksum.
  TOggHeader TemplateHeader() const;
  // Writes one page (header copy `h`, data from `data`) with a fresh checksum to `out`, then makes
  // `h` the header of the page that continues the packet.
  static void WritePage(TOggHeader& h, const uint8_t* lacing, int segments, rtl::TStream& data,
                        int64_t dataBytes, rtl::TStream& out);
};

// The FLAC-in-Ogg writer's page walker.
class TFlacOGGStream : public TOGGStream {
public:
  using TOGGStream::TOGGStream;

  // Reads the page header at FStream's position and moves FStream behind the whole page without
  // copying it; LastPageQueried grows by 1. False when the bytes there are not a whole Ogg page
  // (FStream then stays where it was).
  bool GetNextPageHeader(TOggHeader& header);
  // CreateTagStream with the first page numbered 1.
  int CreateTagStream(rtl::TStream& tagStream, rtl::TStream& outputOGGStream);
  // Walks the pages from FStream's position, giving them sequence numbers from `startPageNumber`
  // (low 32 bits) and new checksums, and writes each one to `destination` at the position it had
  // before the page was read (so the same stream is rewritten in place). Stops after the page that
  // got `endingPageNumber` (-1: until the end of FStream). Pages of other logical streams are copied
  // unchanged; bytes that are not a page end the walk and are copied through unchanged.
  bool ReNumberPages(int64_t startPageNumber, int64_t endingPageNumber, rtl::TStream& destination);
};

}  // namespace tags::formats
