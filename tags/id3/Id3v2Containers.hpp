// Where the ID3v2 loader, savers and removers meet container files and the audio stream.
//
// A tag does not always stand at the head of a file: RIFF/WAVE, RF64 and AIFF/AIFC files carry it in
// a chunk, DSF files at their metadata offset and DFF files in a top-level chunk. These hooks are
// the only places where the ID3v2 module asks about containers and stream attributes; the container
// module fills them in. Until then they recognise no container, so every file is handled as a file
// with its tag at the head.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/rtl/Classes.hpp"
#include "tags/id3/Id3v2Tags.hpp"

namespace tags::id3 {

struct TID3v2Containers {
  // Loading, with the stream at the start position P. When the data there is a container, sets the
  // tag's source type, reads its audio attributes (when the tag's ParseAudioAttributes is on) and
  // answers the container's type; `tagFound` tells whether the stream now stands at the data of its
  // ID3 chunk. sftUnknown when no container matches (the stream position is then unspecified).
  static TSourceFileType LocateTag(TID3v2Tag& tag, rtl::TStream& stream, bool& tagFound);

  // Loading, after the tag (or at P when there was none): the stream stands on an MPEG frame sync
  // found by the loader. Reads the frame header and a Xing, Info or VBRI header into the tag's
  // MPEGInfo and BitRate.
  static void ReadMPEGAttributes(TID3v2Tag& tag, rtl::TStream& stream);

  // Saving, with the stream at offset 0 and `newSize` the tag's size without padding. When the data
  // is a container, writes the tag into it (`fileName` empty: the stream is all there is) and
  // answers true with the saver's result code in `result`; false when no container matches.
  static bool Save(TID3v2Tag& tag, std::u16string_view fileName, rtl::TStream& stream, uint32_t newSize,
                   int& result);

  // Removal from a file (not open) and from a memory stream without a tag at the head: true with
  // the remover's result code when the data is a container; false when no container matches.
  static bool RemoveFromFile(std::u16string_view fileName, int& result);
  static bool RemoveFromStream(rtl::TMemoryStream& stream, int& result);

  // The play time in seconds of the audio the tag was loaded with (0 when unknown).
  static double PlayTime(TID3v2Tag& tag);

  // Field access for the container module.
  static void SetSourceFileType(TID3v2Tag& tag, TSourceFileType type) { tag.FSourceFileType = type; }
  static void SetPlayTime(TID3v2Tag& tag, double seconds) { tag.FPlayTime = seconds; }
  static int64_t FileSize(const TID3v2Tag& tag) { return tag.FFileSize; }
};

// Searches the next `searchLength` bytes (at most up to the end) for "ID3": true with the stream
// standing on it; false with the stream back where it was.
bool ID3v2SearchTag(rtl::TStream& stream, uint32_t searchLength);

}  // namespace tags::id3
