/*
 * Reads Ogg pages from a wrapped stream, wraps header packets into new pages with segment tables
 * and checksums, and renumbers the pages behind them. Sequential calls work from the current
 * position of the wrapped stream, so it has to stand at a page start. The first page header,
 * captured on construction, is the template for new pages, and its serial number decides which
 * pages the renumbering changes. Failures in the walking, wrapping and renumbering calls come back
 * as false or 0, and output already written stays where it is.
 */
#include "tags/formats/OggPages.hpp"

#include <array>
#include <cstring>
#include <new>

#include "tags/id3/StreamHelpers.hpp"

namespace tags::formats {

namespace {

// Entry i is what remains of byte i after eight shifts, top bit first, through the polynomial
// 0x04C11DB7. For i = 1 the bit reaches the top after seven shifts and the eighth folds the
// polynomial in, so t[1] is 0x04C11DB7 itself.
constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t r = i << 24;
    for (int b = 0; b < 8; ++b) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : (r << 1);
    t[i] = r;
  }
  return t;
}
constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

// Lacing values of a packet end of `bytes` bytes: bytes / 255 values of 255 and one of bytes % 255.
int LacePacketEnd(int64_t bytes, uint8_t* lacing) {
  // A value of 255 means the packet goes on, so an exact multiple needs a closing 0: 600 bytes
  // give 255, 255, 90 and 510 bytes give 255, 255, 0. The caller must have bytes / 255 + 1 entries
  // free, which limits a whole 255-entry table to 65024 bytes.
  const int full = static_cast<int>(bytes / 255);
  std::memset(lacing, 255, static_cast<size_t>(full));
  lacing[full] = static_cast<uint8_t>(bytes % 255);
  return full + 1;
}

}  // namespace

int64_t GetPageHeaderSize(const TOggHeader& header) { return kOggFixedHeaderSize + header.Segments; }

// The size comes from the segment table alone, at most 255 * 255 = 65025 bytes; whether the stream
// really holds that much is for the caller to check.
int64_t GetPageDataSize(const TOggHeader& header) {
  int64_t n = 0;
  for (int i = 0; i < header.Segments; ++i) n += header.LacingValues[i];
  return n;
}

int64_t GetPageSize(const TOggHeader& header) { return GetPageHeaderSize(header) + GetPageDataSize(header); }

bool HasOggCapturePattern(const TOggHeader& header) { return std::memcmp(header.ID, "OggS", 4) == 0; }

// Carries the checksum on from the value passed in, so header and data can be fed in separate
// calls. Ogg starts at 0 and inverts nothing at the end.
void CalculateCRC(uint32_t& crc, const void* data, int64_t length) {
  const auto* p = static_cast<const uint8_t*>(data);
  for (int64_t i = 0; i < length; ++i) crc = kCrcTable[((crc >> 24) ^ p[i]) & 0xFF] ^ (crc << 8);
}

// The header bytes are hashed from `header`, not from `page`, so its Checksum must be 0 on entry
// and its other fields must match what the page holds. The result goes into the page at offset 22
// only; `header` keeps its 0.
bool SetCRC(rtl::TMemoryStream& page, const TOggHeader& header) {
  uint32_t crc = 0;
  const int64_t headerSize = GetPageHeaderSize(header);
  CalculateCRC(crc, &header, headerSize);
  const int64_t available = page.Size() - headerSize;
  const int64_t dataSize = GetPageDataSize(header);
  const int64_t n = available < dataSize ? (available > 0 ? available : 0) : dataSize;
  if (n > 0) CalculateCRC(crc, page.Data() + headerSize, n);
  uint8_t le[4];
  id3::PutLE32(le, crc);
  page.SetPosition(22);
  page.WriteBuffer(le, 4);
  return true;
}

// ---------------------------------------------------------------------------------------------
TOGGStream::TOGGStream(rtl::TStream* sourceStream) : FStream(sourceStream) {
  std::memset(&FirstOGGHeader, 0, sizeof FirstOGGHeader);
  if (!FStream) return;
  try {
    const int64_t pos = FStream->Position();
    // Reads a full-size header whatever the segment count, so LacingValues can hold page data
    // behind the real table; WritePage clears it before use. The position is put back so that the
    // caller's next read still starts at this page.
    id3::Read2(*FStream, &FirstOGGHeader, sizeof FirstOGGHeader);
    FStream->SetPosition(pos);
  } catch (const rtl::Exception&) {
  }
}

// The segment count is known only after the fixed part, hence two reads. On success the stream
// stands at the page data, which the callers that copy data alone rely on.
void TOGGStream::ReadHeaderAt(TOggHeader& header) {
  std::memset(&header, 0, sizeof header);
  id3::Read2(*FStream, &header, kOggFixedHeaderSize);
  if (header.Segments) id3::Read2(*FStream, header.LacingValues, header.Segments);
}

bool TOGGStream::ReadWholePage(rtl::TMemoryStream& page, TOggHeader& header) {
  const int64_t start = FStream->Position();
  const int64_t size = FStream->Size();
  page.Clear();
  if (size - start < kOggFixedHeaderSize) return false;
  ReadHeaderAt(header);
  // The size is compared with the bytes left before copying, so a truncated page is refused like
  // foreign data, with the position back at its start for the caller to handle.
  if (!HasOggCapturePattern(header) || GetPageSize(header) > size - start) {
    FStream->SetPosition(start);
    return false;
  }
  FStream->SetPosition(start);
  page.CopyFrom(*FStream, GetPageSize(header));
  return true;
}

// `pageNumber` counts pages from 1 in file order, across all logical streams; it is not the
// sequence number in the headers. After a hit the stream stands behind that page, ready for the
// sequential calls.
bool TOGGStream::WalkToPage(int64_t pageNumber, rtl::TStream& stream, bool wholePage) {
  LastPageQueried = pageNumber;
  if (!FStream) return false;
  try {
    FStream->SetPosition(0);
    const int64_t size = FStream->Size();
    int64_t count = 0;
    while (FStream->Position() < size) {
      const int64_t start = FStream->Position();
      TOggHeader h;
      ReadHeaderAt(h);
      if (++count == pageNumber) {
        if (wholePage) FStream->SetPosition(start);
        stream.CopyFrom(*FStream, wholePage ? GetPageSize(h) : GetPageDataSize(h));
        return true;
      }
      FStream->SetPosition(start + GetPageSize(h));
    }
  } catch (const rtl::Exception&) {
  } catch (const std::bad_alloc&) {
  }
  return false;
}

bool TOGGStream::GetPage(int64_t pageNumber, rtl::TStream& stream) { return WalkToPage(pageNumber, stream, true); }

bool TOGGStream::GetPageData(int64_t pageNumber, rtl::TStream& stream) {
  return WalkToPage(pageNumber, stream, false);
}

bool TOGGStream::CopyNextPage(rtl::TStream& stream, bool wholePage) {
  if (!FStream) return false;
  try {
    TOggHeader h;
    ReadHeaderAt(h);
    if (wholePage) stream.WriteBuffer(&h, GetPageHeaderSize(h));
    stream.CopyFrom(*FStream, GetPageDataSize(h));
    ++LastPageQueried;
    return true;
  } catch (const rtl::Exception&) {
  } catch (const std::bad_alloc&) {
  }
  return false;
}

bool TOGGStream::GetNextPage(rtl::TStream& stream) { return CopyNextPage(stream, true); }

bool TOGGStream::GetNextPageData(rtl::TStream& stream) { return CopyNextPage(stream, false); }

// With `stream` the whole page is copied there, without it the data is skipped; either way the
// next call finds the following page. A missing capture pattern puts the position back.
bool TOGGStream::GetNextPageHeader(TOggHeader& header, rtl::TStream* stream) {
  std::memset(&header, 0, sizeof header);
  if (!FStream) return false;
  try {
    const int64_t start = FStream->Position();
    ReadHeaderAt(header);
    if (!HasOggCapturePattern(header)) {
      FStream->SetPosition(start);
      return false;
    }
    if (stream) {
      stream->WriteBuffer(&header, GetPageHeaderSize(header));
      stream->CopyFrom(*FStream, GetPageDataSize(header));
    } else {
      FStream->SetPosition(start + GetPageSize(header));
    }
    ++LastPageQueried;
    return true;
  } catch (const rtl::Exception&) {
  } catch (const std::bad_alloc&) {
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
void TOGGStream::WritePage(TOggHeader& h, const uint8_t* lacing, int segments, rtl::TStream& data,
                           int64_t dataBytes, rtl::TStream& out) {
  h.Segments = static_cast<uint8_t>(segments);
  std::memset(h.LacingValues, 0, sizeof h.LacingValues);
  std::memcpy(h.LacingValues, lacing, static_cast<size_t>(segments));
  // The checksum is computed with its own field as zero, so the value left by the template or an
  // earlier page must not get in.
  h.Checksum = 0;
  // A packet ends on the page at each lacing value below 255. Header packets have the granule
  // position 0; a page on which no packet ends has none, which the Ogg format writes as -1.
  bool packetEnds = false;
  for (int i = 0; i < segments; ++i) packetEnds = packetEnds || lacing[i] < 255;
  h.AbsolutePosition = packetEnds ? 0 : -1;
  rtl::TMemoryStream page;
  page.WriteBuffer(&h, GetPageHeaderSize(h));
  page.CopyFrom(data, dataBytes);
  SetCRC(page, h);
  page.SetPosition(0);
  out.CopyFrom(page, page.Size());
  // The next page continues the packet, with the next number.
  h.TypeFlag = 1;
  h.PageNumber = static_cast<int32_t>(static_cast<uint32_t>(h.PageNumber) + 1);
}

// Serial number and page number survive from the first header. The flags are cleared because a
// header packet starts afresh on the first new page.
TOggHeader TOGGStream::TemplateHeader() const {
  TOggHeader h = FirstOGGHeader;
  h.TypeFlag = 0;
  h.AbsolutePosition = 0;
  h.Checksum = 0;
  return h;
}

int TOGGStream::CreateTagStream(rtl::TStream& tagStream, rtl::TStream& outputOGGStream,
                                uint32_t startPageNumber) {
  TOggHeader h = TemplateHeader();
  h.PageNumber = static_cast<int32_t>(startPageNumber);
  return Wrap(h, 0, tagStream, outputOGGStream);
}

// Numbering starts at FirstOGGHeader.PageNumber, so that field must hold the wanted number before
// the call.
int TOGGStream::CreateTagStreamVorbis(int tagSize, rtl::TStream& tagStream, rtl::TStream& outputOGGStream) {
  return Wrap(TemplateHeader(), tagSize, tagStream, outputOGGStream);
}

// Lays out one packet when `tagSize` is 0, otherwise a comment packet of `tagSize` bytes with a
// second packet behind it. `t` is what remains of the first packet, and 0 means its end has been
// laid out. An empty input also returns 0.
int TOGGStream::Wrap(TOggHeader h, int64_t tagSize, rtl::TStream& tagStream, rtl::TStream& outputOGGStream) {
  int pages = 0;
  try {
    int64_t t = tagSize < 0 ? 0 : tagSize;
    uint8_t lacing[255];
    // WritePage consumes `take` bytes of `tagStream`, so the remaining length is taken from its
    // position again on each round.
    for (int64_t r = tagStream.Size() - tagStream.Position(); r > 0;
         r = tagStream.Size() - tagStream.Position()) {
      if (t > r) t = r;
      int segments;
      int64_t take;
      // Full pages carry 17 segments of 255, 4335 bytes. The comparison is strict so that `t`
      // stays at least 1 after the subtraction and the packet end still gets its closing lacing
      // value.
      if (t > kOggFullPageData || (t == 0 && r > kOggFullPageData)) {
        segments = 17;
        std::memset(lacing, 255, 17);
        take = kOggFullPageData;
        if (t > 0) t -= kOggFullPageData;
      } else if (t >= 1) {
        // The comment packet ends here; the following header bytes start on the same page.
        segments = LacePacketEnd(t, lacing);
        take = t;
        const int64_t rest = r - t;
        if (rest > 0) {
          // For example, `t` = 1000 and `rest` = 4000 need 4 + 16 = 20 entries and share one page.
          // With `rest` = 70000 it would be 4 + 275, so the page takes 251 whole segments, 65005
          // bytes in all, and 5995 bytes go to later pages.
          if (segments + rest / 255 + 1 <= 255) {
            segments += LacePacketEnd(rest, lacing + segments);
            take = r;
          } else {
            // Too long for this page's segment table: fill it with whole segments and go on.
            const int k = 255 - segments;
            std::memset(lacing + segments, 255, static_cast<size_t>(k));
            segments = 255;
            take = t + int64_t(k) * 255;
          }
        }
        t = 0;
      } else {
        segments = LacePacketEnd(r, lacing);
        take = r;
      }
      WritePage(h, lacing, segments, tagStream, take, outputOGGStream);
      ++pages;
    }
    return pages;
  } catch (const rtl::Exception&) {
  } catch (const std::bad_alloc&) {
  }
  return 0;
}

int TOGGStream::CalculateWrappedStreamSize(int inputDataSize) {
  return CalculateWrappedStreamSizeVorbis(0, inputDataSize);
}

// Follows the branches of Wrap without writing, so both must change together or the predicted size
// no longer matches the pages. A `tagSize` of 1000 in 5000 bytes gives 5000 data bytes, 20 lacing
// values and one fixed header.
int TOGGStream::CalculateWrappedStreamSizeVorbis(int tagSize, int inputDataSize) {
  int64_t n = inputDataSize, t = tagSize < 0 ? 0 : tagSize, total = 0;
  while (n > 0) {
    if (t > n) t = n;
    if (t > kOggFullPageData || (t == 0 && n > kOggFullPageData)) {
      total += kOggFullPageData + 17 + kOggFixedHeaderSize;
      n -= kOggFullPageData;
      if (t > 0) t -= kOggFullPageData;
    } else if (t >= 1) {
      const int64_t c = t / 255 + 1, rest = n - t;
      if (rest <= 0) {
        total += t + c + kOggFixedHeaderSize;
        n = 0;
      } else if (c + rest / 255 + 1 <= 255) {
        total += n + c + rest / 255 + 1 + kOggFixedHeaderSize;
        n = 0;
      } else {
        const int64_t k = 255 - c;
        total += t + k * 255 + 255 + kOggFixedHeaderSize;
        n -= t + k * 255;
      }
      t = 0;
    } else {
      total += n + n / 255 + 1 + kOggFixedHeaderSize;
      n = 0;
    }
  }
  return static_cast<int>(total);
}

int TOGGStream::CalculateWrappedStreamSizeEx(int inputDataSize, int mustFitSize, int& paddingNeeded) {
  int64_t x = int64_t(inputDataSize) + mustFitSize, total = 0;
  while (x > 0) {
    if (x > kOggFullPageData || x < mustFitSize) {
      total += kOggFullPageData + 17 + kOggFixedHeaderSize;
      if (x < mustFitSize) paddingNeeded = kOggFullPageData - mustFitSize;
      x -= kOggFullPageData;
    } else {
      total += x + (x + 254) / 255 + kOggFixedHeaderSize;
      x = 0;
    }
  }
  return static_cast<int>(total);
}

// ---------------------------------------------------------------------------------------------
void TOGGStream::RenumberWalk(rtl::TStream& destination, int64_t counter, bool addToOwn, int64_t lastNumber) {
  // Page sizes never change here, which is what allows source and destination to be the same
  // stream.
  rtl::TStream& src = *FStream;
  const bool same = &src == &destination;
  rtl::TMemoryStream page;
  for (;;) {
    const int64_t start = src.Position();
    const int64_t size = src.Size();
    if (start >= size) break;
    TOggHeader h;
    if (!ReadWholePage(page, h)) {
      // Not a page: whatever follows the pages (an appended tag) goes through unchanged.
      if (!same) destination.CopyFrom(src, size - start);
      break;
    }
    bool stop = false;
    // Pages of other logical streams keep their number and checksum and are copied as they are.
    // The unsigned addition lets a negative difference work: page 7 with `counter` -2 becomes 5.
    if (h.Serial == FirstOGGHeader.Serial) {
      const uint32_t number = addToOwn ? static_cast<uint32_t>(h.PageNumber) + static_cast<uint32_t>(counter)
                                       : static_cast<uint32_t>(counter);
      // The page that receives `lastNumber` is still written before the walk ends; a start of 2
      // and an end of 5 renumber four pages of the stream.
      stop = !addToOwn && counter == lastNumber;
      h.PageNumber = static_cast<int32_t>(number);
      h.Checksum = 0;
      page.SetPosition(0);
      page.WriteBuffer(&h, kOggFixedHeaderSize);
      SetCRC(page, h);
      if (!addToOwn) ++counter;
    }
    // Reading moved the shared position behind the page, so it goes back for the overwrite, which
    // ends exactly where the next page begins.
    if (same) destination.SetPosition(start);
    page.SetPosition(0);
    destination.CopyFrom(page, page.Size());
    if (stop) break;
  }
}

// Works from the current position of `source`, which must be the wrapped stream itself. Its own
// pages get consecutive numbers, whatever they had before.
bool TOGGStream::ReNumberPages(int64_t pageNumberStartsFrom, rtl::TStream& source, rtl::TStream& destination) {
  if (!FStream || FStream != &source) return false;
  try {
    RenumberWalk(destination, pageNumberStartsFrom, false, -1);
    return true;
  } catch (const rtl::Exception&) {
  } catch (const std::bad_alloc&) {
  }
  return false;
}

// Despite its name, `pageNumberStartsFrom` is a difference added to the existing numbers, so gaps
// between them are preserved.
bool TOGGStream::ReNumberPagesTheora(int64_t pageNumberStartsFrom, rtl::TStream& source,
                                     rtl::TStream& destination) {
  if (!FStream || FStream != &source) return false;
  try {
    RenumberWalk(destination, pageNumberStartsFrom, true, -1);
    return true;
  } catch (const rtl::Exception&) {
  } catch (const std::bad_alloc&) {
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
bool TFlacOGGStream::GetNextPageHeader(TOggHeader& header) {
  std::memset(&header, 0, sizeof header);
  if (!FStream) return false;
  try {
    const int64_t start = FStream->Position();
    const int64_t size = FStream->Size();
    if (size - start < kOggFixedHeaderSize) return false;
    ReadHeaderAt(header);
    // Unlike the base class version, this also refuses a page whose data runs past the end of the
    // stream.
    if (!HasOggCapturePattern(header) || GetPageSize(header) > size - start) {
      FStream->SetPosition(start);
      return false;
    }
    FStream->SetPosition(start + GetPageSize(header));
    ++LastPageQueried;
    return true;
  } catch (const rtl::Exception&) {
  }
  return false;
}

// New pages are numbered from 1, directly behind the stream's first page, which has number 0.
int TFlacOGGStream::CreateTagStream(rtl::TStream& tagStream, rtl::TStream& outputOGGStream) {
  return TOGGStream::CreateTagStream(tagStream, outputOGGStream, 1);
}

// Stops behind the page numbered `endingPageNumber`, and with a separate destination nothing after
// it is copied. An end below the start is never met, so the walk then runs to the end of the
// pages.
bool TFlacOGGStream::ReNumberPages(int64_t startPageNumber, int64_t endingPageNumber, rtl::TStream& destination) {
  if (!FStream) return false;
  try {
    RenumberWalk(destination, startPageNumber, false, endingPageNumber);
    return true;
  } catch (const rtl::Exception&) {
  } catch (const std::bad_alloc&) {
  }
  return false;
}

}  // namespace tags::formats
