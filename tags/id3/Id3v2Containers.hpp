// Where the ID3v2 loader, savers and removers meet container files and the audio stream.
//
// A tag does not always stand at the head of a file: RIFF/WAVE, RF64 and AIFF/AIFC files carry it in
// a chunk, DSF files at their metadata offset and DFF files in a top-level chunk. TID3v2Containers
// holds the hooks through which the ID3v2 module reaches them (Id3v2Containers.cpp); the audio
// attributes read from the same containers are in Id3v2AudioInfo.cpp.
//
// Every change of a container follows one rule: when nothing follows the changed bytes (or their
// length stays the same), the file is changed in place and its size fields are written last; when
// bytes follow, the whole file is written anew beside the original (rtl::TSafeFileReplace), so the
// audio is never held only in a temporary place. Size fields are computed from the extents actually
// written (pad bytes included).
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
  // `mayRebuild` false: a change that needs the file written anew gives 11 instead.
  static bool Save(TID3v2Tag& tag, std::u16string_view fileName, rtl::TStream& stream, uint32_t newSize,
                   bool mayRebuild, int& result);

  // Removal from a file (not open) and from a memory stream without a tag at the head: true with
  // the remover's result code (2 when the container has no ID3 chunk) when the data is a container;
  // false when no container matches.
  static bool RemoveFromFile(std::u16string_view fileName, int& result);
  static bool RemoveFromStream(rtl::TStream& stream, int& result);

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

// Recognising: each reads at the current position and leaves the stream behind what it read.
bool ID3v2ValidTag(rtl::TStream& stream);  // "ID3"
bool CheckRIFF(rtl::TStream& stream);      // "RIFF"
bool CheckRF64(rtl::TStream& stream);      // "RF64"
bool CheckAIFF(rtl::TStream& stream);      // "FORM"
bool CheckDSF(rtl::TStream& stream);       // "DSD "
bool CheckDFF(rtl::TStream& stream);       // "FRM8", an 8-byte size, "DSD "

// Locating, with the stream just behind the 4-byte magic that the check read (SeekDFF: anywhere in
// a DFF file that starts at 0): the data size of the first ID3 chunk (WAVE: "id3 ", "ID32" or
// "ID3 "; AIFF and DFF: "ID3 "; DSF: the size of the tag at the metadata offset) with the stream at
// its data; 0 when there is none. Never raises.
uint32_t SeekRIFF(rtl::TStream& stream);
uint32_t SeekRF64(rtl::TStream& stream);
uint32_t SeekAIFF(rtl::TStream& stream);
uint32_t SeekDSF(rtl::TStream& stream);
uint32_t SeekDFF(rtl::TStream& stream);

// Whether a container starting at offset 0 is sound enough to be rewritten: its header is right
// and no chunk runs past the end of the stream (a missing pad byte after the last chunk is
// tolerated). The stream position is kept. Never raises.
bool ValidRIFF(rtl::TStream& stream);
bool ValidRF64(rtl::TStream& stream);
bool ValidAIFF(rtl::TStream& stream);
bool ValidDSF(rtl::TStream& stream);
bool ValidDFF(rtl::TStream& stream);

// Removing the ID3 chunk (DSF: the metadata). 0 removed; 1 no tag in the container; 4 the file
// cannot be opened; 6 the file cannot be rewritten; 7 the container is damaged; 9 not the expected
// container; 0xFFFF an empty stream or an exception.
int RemoveRIFFID3v2FromFile(std::u16string_view fileName);
int RemoveRF64ID3v2FromFile(std::u16string_view fileName);
int RemoveAIFFID3v2FromFile(std::u16string_view fileName);
int RemoveDSFID3v2FromFile(std::u16string_view fileName);
int RemoveDFFID3v2FromFile(std::u16string_view fileName);
int RemoveRIFFID3v2FromStream(rtl::TMemoryStream& stream);
int RemoveRF64ID3v2FromStream(rtl::TMemoryStream& stream);
int RemoveAIFFID3v2FromStream(rtl::TMemoryStream& stream);
int RemoveDSFID3v2FromStream(rtl::TMemoryStream& stream);
int RemoveDFFID3v2FromStream(rtl::TStream& stream);

}  // namespace tags::id3
