// Walks, copies, renumbers and rewraps the pages of arbitrary bytes with both Ogg page walkers, and
// checks that wrapping a packet writes exactly the size the size calculation predicts.
#include <cstdint>
#include <cstdlib>

#include "tags/formats/OggPages.hpp"
#include "tags/id3/ReadMemoryStream.hpp"

using namespace rtl;
using namespace tags::formats;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tags::id3::TReadMemoryStream in(data, static_cast<int64_t>(size));
  {
    TOGGStream ogg(&in);
    TOggHeader h;
    TMemoryStream copy;
    // The loop body counts the pages, so the walk ends at the first header that cannot be read or
    // after 1000 pages, whichever comes first.
    for (int i = 0; i < 1000 && ogg.GetNextPageHeader(h, &copy);) ++i;
    TMemoryStream page;
    (void)ogg.GetPage(3, page);
    (void)ogg.GetPageData(2, page);
    // The reader is built on the same stream that is passed as the source below, so each walk
    // leaves it somewhere in the middle. Every check that needs the whole input must go back to 0
    // first, or the size comparisons would be made against a part of it.
    in.SetPosition(0);
    (void)ogg.GetNextPage(page);
    (void)ogg.GetNextPageData(page);
    in.SetPosition(0);
    TMemoryStream renumbered;
    if (!ogg.ReNumberPages(5, in, renumbered)) std::abort();
    // Renumbering never loses or adds a byte.
    if (renumbered.Size() != static_cast<int64_t>(size)) std::abort();
    in.SetPosition(0);
    TMemoryStream theora;
    if (!ogg.ReNumberPagesTheora(5, in, theora) || theora.Size() != static_cast<int64_t>(size)) std::abort();

    in.SetPosition(0);
    TMemoryStream wrapped;
    const int pages = ogg.CreateTagStream(in, wrapped, 1);
    if (wrapped.Size() != ogg.CalculateWrappedStreamSize(static_cast<int>(size))) std::abort();
    // Both sides are truth values: empty input must give no page and any other input at least one.
    if ((size > 0) != (pages > 0)) std::abort();
    // The remainder keeps the tag size within 0..size for any first byte: with 100 bytes and a
    // first byte of 10, 400 % 101 gives 97.
    const int tagSize = size ? static_cast<int>(data[0]) * 40 % static_cast<int>(size + 1) : 0;
    in.SetPosition(0);
    TMemoryStream vorbis;
    (void)ogg.CreateTagStreamVorbis(tagSize, in, vorbis);
    if (vorbis.Size() != ogg.CalculateWrappedStreamSizeVorbis(tagSize, static_cast<int>(size))) std::abort();
    int padding = 0;
    (void)ogg.CalculateWrappedStreamSizeEx(static_cast<int>(size), tagSize, padding);
  }
  {
    // This renumbering rewrites the stream in place, so it works on a writable copy of the input.
    TMemoryStream same;
    if (size) same.WriteBuffer(data, static_cast<int64_t>(size));
    same.SetPosition(0);
    TFlacOGGStream flac(&same);
    TOggHeader h;
    while (flac.GetNextPageHeader(h)) {
    }
    same.SetPosition(0);
    if (!flac.ReNumberPages(0, -1, same) || same.Size() != static_cast<int64_t>(size)) std::abort();
  }
  return 0;
}
