// ID3v2 sizes, writing, placement (in place or by rebuilding) and removal.
#include <algorithm>
#include <cstring>

#include "platform/rtl/OverlayStream.hpp"
#include "platform/rtl/SafeReplace.hpp"
#include "tags/id3/BufferedStream.hpp"
#include "tags/id3/Id3v2Containers.hpp"
#include "tags/id3/Id3v2Tags.hpp"
#include "tags/id3/StreamHelpers.hpp"

namespace tags::id3 {

namespace {

// The largest body a tag header's 28-bit syncsafe size can announce.
constexpr int64_t MaxTagBody = 0x0FFFFFFF;

// What stands at the stream's position, for a tag to be put in front of it.
enum class TFollowing {
  Other,
  Refuses,     // a container whose readers expect it at the file's start: a tag in front hides it
  HasOffsets,  // MP4: also its chunk offsets count from the file's start
};

// Ogg (any codec), MP4, ASF, WavPack, Monkey's Audio, OptimFROG and Musepack. Their readers look for
// the container's own header at offset 0 (mutagen's, and TagLib's for MP4 and ASF, WavPack's length)
// and read nothing of a file with an ID3v2 tag in front; an MP4's chunk offsets would point into the
// tag. FLAC and MPEG audio carry one there, and RIFF, AIFF, DSF and DFF files take it in a chunk.
TFollowing FollowingContent(rtl::TStream& s) {
  const int64_t pos = s.Position();
  uint8_t b[16] = {};
  const int64_t got = Read2(s, b, 16);
  s.Seek(pos, rtl::soBeginning);
  const auto is = [&](int64_t at, const char* text) {
    const int64_t n = int64_t(std::strlen(text));
    return got >= at + n && std::memcmp(b + at, text, size_t(n)) == 0;
  };
  static constexpr uint8_t kAsfHeader[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                             0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
  if (is(4, "ftyp")) return TFollowing::HasOffsets;
  if (is(0, "OggS") || is(0, "wvpk") || is(0, "MAC ") || is(0, "OFR ") || is(0, "MP+") || is(0, "MPCK") ||
      (got == 16 && std::memcmp(b, kAsfHeader, 16) == 0))
    return TFollowing::Refuses;
  return TFollowing::Other;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Sizes.

bool TID3v2Tag::FrameWillBeWritten(const TID3v2Frame& f) const {
  return ValidID3v2FrameID(f.ID) && f.Stream->Size() > 0;
}

uint32_t TID3v2Tag::ExtraHeaderSize(const TID3v2Frame& f) const {
  if (MajorVersion == 3)
    // Version 2.3 knows the 4-byte decompressed size only together with the compression flag.
    return (f.Compressed ? 4 : 0) + (f.Encrypted ? 1 : 0) + (f.GroupingIdentity ? 1 : 0);
  if (MajorVersion == 4) return (f.GroupingIdentity ? 1 : 0) + (f.Encrypted ? 1 : 0) + (f.DataLengthIndicator ? 4 : 0);
  return 0;
}

bool TID3v2Tag::NeedsTagUnsynchronisation() const { return MajorVersion < 4 && Unsynchronised; }

int64_t TID3v2Tag::FramesBlockSize() {
  if (NeedsTagUnsynchronisation()) {
    rtl::TMemoryStream block;
    BuildUnsynchronisedFrames(block);
    return block.Size();
  }
  int64_t total = 0;
  for (const auto& f : Frames)
    if (FrameWillBeWritten(*f)) total += 10 + ExtraHeaderSize(*f) + f->Stream->Size();
  return total;
}

int TID3v2Tag::CalculateTagSize(int paddingSize) {
  if (MajorVersion == 2) return 10 + paddingSize;
  return static_cast<int>(std::min<int64_t>(10 + FramesBlockSize() + paddingSize, INT32_MAX));
}

int TID3v2Tag::CalculateTotalFramesSize() const {
  int64_t total = 0;
  for (const auto& f : Frames)
    if (ValidID3v2FrameID(f->ID)) total += f->Stream->Size();
  return static_cast<int>(std::min<int64_t>(total, INT32_MAX));
}

uint32_t TID3v2Tag::FullFrameSize(uint32_t frameIndex) const {
  const TID3v2Frame* f = FrameAt(static_cast<int>(frameIndex));
  if (!f) return 0;
  return static_cast<uint32_t>(f->Stream->Size()) + ExtraHeaderSize(*f);
}

// ---------------------------------------------------------------------------------------------
// Writing.

uint8_t TID3v2Tag::EncodeFlags(bool unsynchronise) const {
  return uint8_t((unsynchronise ? 0x80 : 0) | (Experimental ? 0x20 : 0));
}

int WritePadding(rtl::TStream& stream, int64_t size) {
  try {
    static const uint8_t zeros[4096] = {};
    while (size > 0) {
      const int64_t n = std::min<int64_t>(size, sizeof zeros);
      stream.WriteBuffer(zeros, n);
      size -= n;
    }
    return ID3V2LIBRARY_SUCCESS;
  } catch (...) {
    return ID3V2LIBRARY_ERROR_WRITING_FILE;
  }
}

void TID3v2Tag::WriteFrame(rtl::TStream& s, TID3v2Frame& f, const void* data, uint32_t dataSize) {
  uint8_t h[20];
  std::memcpy(h, f.ID.data(), 4);
  const uint32_t frameSize = dataSize + ExtraHeaderSize(f);
  if (MajorVersion == 3) {
    PutBE32(h + 4, frameSize);
    f.EncodeFlags3();
    // Flags holds the bytes in the order they are written.
    h[8] = uint8_t(f.Flags & 0xFF);
    h[9] = uint8_t(f.Flags >> 8);
  } else {
    SyncSafe(frameSize, h + 4, 4);
    f.EncodeFlags4();
    PutBE16(h + 8, f.Flags);
  }
  size_t n = 10;
  // A data-length indicator of plain data states the data's real size.
  const uint32_t dataLength =
      (f.Compressed || f.Unsynchronised || f.Encrypted) ? f.DataLengthIndicatorValue : dataSize;
  if (MajorVersion == 3) {
    if (f.Compressed) {
      PutBE32(h + n, f.DataLengthIndicatorValue);
      n += 4;
    }
    if (f.Encrypted) h[n++] = f.EncryptionMethod;
    if (f.GroupingIdentity) h[n++] = f.GroupIdentifier;
  } else {
    if (f.GroupingIdentity) h[n++] = f.GroupIdentifier;
    if (f.Encrypted) h[n++] = f.EncryptionMethod;
    if (f.DataLengthIndicator) {
      SyncSafe(dataLength, h + n, 4);
      n += 4;
    }
  }
  s.WriteBuffer(h, int64_t(n));
  if (dataSize) s.WriteBuffer(data, dataSize);
}

int TID3v2Tag::WriteAllFrames(rtl::TStream& s) {
  try {
    for (auto& f : Frames)
      if (FrameWillBeWritten(*f)) WriteFrame(s, *f, f->Stream->Memory(), static_cast<uint32_t>(f->Stream->Size()));
    return ID3V2LIBRARY_SUCCESS;
  } catch (...) {
    return ID3V2LIBRARY_ERROR_WRITING_FILE;
  }
}

void TID3v2Tag::WritePlainFrames(rtl::TStream& s) {
  for (auto& f : Frames) {
    if (!FrameWillBeWritten(*f)) continue;
    if (!f->Unsynchronised) {
      WriteFrame(s, *f, f->Stream->Memory(), static_cast<uint32_t>(f->Stream->Size()));
      continue;
    }
    rtl::TMemoryStream plain;
    f->Stream->SetPosition(0);
    RemoveUnsynchronisationScheme(*f->Stream, plain, f->Stream->Size());
    f->Stream->SetPosition(0);
    const bool was = f->Unsynchronised;
    f->Unsynchronised = false;
    WriteFrame(s, *f, plain.Memory(), static_cast<uint32_t>(plain.Size()));
    f->Unsynchronised = was;
  }
}

void TID3v2Tag::BuildUnsynchronisedFrames(rtl::TMemoryStream& out) {
  // Sizes are those of the plain frames; the scheme then runs over headers and data alike.
  rtl::TMemoryStream plain;
  WritePlainFrames(plain);
  plain.SetPosition(0);
  ApplyUnsynchronisationScheme(plain, out, plain.Size());
  // A final 0xFF would run into the next byte: close it with a 0x00 as the scheme does inside.
  if (out.Size() > 0 && static_cast<const uint8_t*>(out.Memory())[out.Size() - 1] == 0xFF) {
    const uint8_t zero = 0;
    out.WriteBuffer(&zero, 1);
  }
}

int TID3v2Tag::WriteAllHeaders(rtl::TStream& s, uint32_t framesSize, uint32_t paddingSize, bool unsynchronise) {
  try {
    uint8_t h[10] = {'I', 'D', '3', MajorVersion, MinorVersion, EncodeFlags(unsynchronise)};
    SyncSafe(framesSize + paddingSize, CodedSize, 4);
    std::memcpy(h + 6, CodedSize, 4);
    s.WriteBuffer(h, 10);
    return ID3V2LIBRARY_SUCCESS;
  } catch (...) {
    return ID3V2LIBRARY_ERROR_WRITING_FILE;
  }
}

int TID3v2Tag::SaveTagToStream(rtl::TStream& stream, int paddingSizeToWrite) {
  try {
    if (MajorVersion == 2) MajorVersion = 3;
    if (MajorVersion != 3 && MajorVersion != 4) return ID3V2LIBRARY_ERROR_NOT_SUPPORTED_VERSION;
    const uint32_t padding = static_cast<uint32_t>(std::max(paddingSizeToWrite, 0));
    PaddingSize = padding;
    int result;
    if (NeedsTagUnsynchronisation()) {
      rtl::TMemoryStream block;
      BuildUnsynchronisedFrames(block);
      if (block.Size() + padding > MaxTagBody) return ID3V2LIBRARY_ERROR_WRITING_FILE;
      result = WriteAllHeaders(stream, static_cast<uint32_t>(block.Size()), padding, true);
      if (result == 0) {
        try {
          if (block.Size()) stream.WriteBuffer(block.Memory(), block.Size());
        } catch (...) {
          result = ID3V2LIBRARY_ERROR_WRITING_FILE;
        }
      }
    } else {
      const int64_t framesSize = FramesBlockSize();
      if (framesSize + padding > MaxTagBody) return ID3V2LIBRARY_ERROR_WRITING_FILE;
      result = WriteAllHeaders(stream, static_cast<uint32_t>(framesSize), padding, MajorVersion == 4 && Unsynchronised);
      if (result == 0) result = WriteAllFrames(stream);
    }
    if (result == 0 && padding > 0) result = WritePadding(stream, padding);
    return result;
  } catch (...) {
    return ID3V2LIBRARY_ERROR_UNKNOWN;
  }
}

uint32_t TID3v2Tag::CalculateTagCRC32() {
  try {
    rtl::TMemoryStream block;
    WritePlainFrames(block);
    uint32_t crc = 0;
    CalculateStreamCRC32(block, crc);
    return crc;
  } catch (...) {
    return 0;
  }
}

// ---------------------------------------------------------------------------------------------
// Saving.

int TID3v2Tag::CheckBeforeSave() {
  if (PicturesSkipped()) return ID3V2LIBRARY_ERROR_UNKNOWN;  // the pictures not loaded would be lost
  if (Frames.empty()) return ID3V2LIBRARY_ERROR_EMPTY_TAG;
  if (MajorVersion == 2) MajorVersion = 3;
  if (CalculateTotalFramesSize() == 0) return ID3V2LIBRARY_ERROR_EMPTY_FRAMES;
  if (MajorVersion != 3 && MajorVersion != 4) return ID3V2LIBRARY_ERROR_NOT_SUPPORTED_VERSION;
  return ID3V2LIBRARY_SUCCESS;
}

// A tag given new room gets PaddingToWrite and a thousandth of the file (whole KB, up to 1 MB) to spare, so that
// the next edits of a large file still fit in place; a tag that fits its old room keeps what is left
// as padding unless that is more than 10 KB and a hundredth of the file (or the padding a new room
// would get), as tools that write in place do.
int64_t TID3v2Tag::PaddingForNewRoom(int64_t fileSize) const {
  const int64_t share = std::min<int64_t>(std::max<int64_t>(fileSize, 0) / 1000, 1 << 20);
  return int64_t(PaddingToWrite) + share / 1024 * 1024;  // in whole KB: small files get PaddingToWrite
}

int64_t TID3v2Tag::PaddingToKeep(int64_t fileSize) const {
  return std::max(PaddingForNewRoom(fileSize), 10240 + std::max<int64_t>(fileSize, 0) / 100);
}

int TID3v2Tag::PlaceTag(rtl::TStream& s, std::u16string_view fileName, int64_t& existingSize, bool& rebuild,
                        bool mayRebuild) {
  rebuild = false;
  existingSize = 0;
  try {
    s.Seek(0, rtl::soBeginning);
    const uint32_t newSize = static_cast<uint32_t>(CalculateTagSize(0));
    int result = 0;
    if (TID3v2Containers::Save(*this, fileName, s, newSize, mayRebuild, result)) return result;
    s.Seek(0, rtl::soBeginning);
    existingSize = GetID3v2TagRoom(s);
    // The room is what the file really holds: a header claiming more is a damaged file, and neither
    // writing over its audio nor cutting it off is acceptable.
    if (existingSize > s.Size()) return ID3V2LIBRARY_ERROR_INVALID_STRUCTURE;
    const bool fits = existingSize > 0 && existingSize >= newSize && existingSize - newSize <= PaddingToKeep(s.Size());
    // A container that takes no tag in front is not given one (a file that already carries one keeps
    // it rewritten in its room; an MP4 file's never moves its media data).
    s.Seek(existingSize, rtl::soBeginning);
    const TFollowing following = FollowingContent(s);
    if ((following == TFollowing::Refuses && existingSize == 0) || (following == TFollowing::HasOffsets && !fits))
      return ID3V2LIBRARY_ERROR_NOT_SUPPORTED_FORMAT;
    if (fits) {
      s.Seek(0, rtl::soBeginning);
      return SaveTagToStream(s, static_cast<int>(existingSize - newSize));
    }
    rebuild = true;
    return ID3V2LIBRARY_SUCCESS;
  } catch (...) {
    return ID3V2LIBRARY_ERROR_READING_FILE;
  }
}

int TID3v2Tag::SaveToFile(std::u16string_view fileName, bool buffered) {
  int result = CheckBeforeSave();
  if (result) return result;
  result = LoadGuard.Refusal(String(fileName), ID3V2LIBRARY_ERROR_OPENING_FILE, ID3V2LIBRARY_ERROR_NEED_EXCLUSIVE_ACCESS);
  if (result) return result;
  bool canRebuild = true;
  std::unique_ptr<rtl::TFileStream> file;
  try {
    if (rtl::FileExists(fileName)) {
      try {
        rtl::TFileStream probe(fileName, rtl::fmOpenReadWrite | rtl::fmShareExclusive);
      } catch (const rtl::Exception&) {
        canRebuild = false;
      }
      file = std::make_unique<rtl::TFileStream>(fileName, rtl::fmOpenReadWrite | rtl::fmShareDenyWrite);
    } else {
      file = std::make_unique<rtl::TFileStream>(fileName, rtl::fmCreate);
    }
  } catch (...) {
    return ID3V2LIBRARY_ERROR_OPENING_FILE;
  }

  int64_t existingSize = 0;
  bool rebuild = false;
  {
    std::unique_ptr<TBufferedStream> wrapper;
    if (buffered) wrapper = std::make_unique<TBufferedStream>(*file);
    rtl::TStream& s = wrapper ? static_cast<rtl::TStream&>(*wrapper) : *file;
    result = PlaceTag(s, fileName, existingSize, rebuild, canRebuild);
    if (wrapper) {
      try {
        wrapper->Flush();
      } catch (...) {
        if (result == 0) result = ID3V2LIBRARY_ERROR_WRITING_FILE;
      }
    }
  }
  if (result || !rebuild) return result;
  if (!canRebuild) return ID3V2LIBRARY_ERROR_NEED_EXCLUSIVE_ACCESS;

  // Rebuild beside the original; the original is replaced only once the new file is complete.
  try {
    rtl::TSafeFileReplace replace(fileName, u".tmp", file.get());
    {
      TBufferedStream out(replace.Stream());
      result = SaveTagToStream(out, static_cast<int>(PaddingForNewRoom(file->Size())));
      if (result) {
        replace.Abandon();
        return result;
      }
      out.Flush();
    }
    replace.Stream().Seek(0, rtl::soEnd);
    const int64_t fileSize = file->Size();
    file->Seek(existingSize, rtl::soBeginning);
    replace.Stream().CopyFrom(*file, fileSize - existingSize);
    replace.Commit();
    return ID3V2LIBRARY_SUCCESS;
  } catch (...) {
    return ID3V2LIBRARY_ERROR_WRITING_FILE;
  }
}

int TID3v2Tag::SaveToStream(rtl::TStream& stream, bool buffered) {
  int result = CheckBeforeSave();
  if (result) return result;
  result = LoadGuard.Refusal(stream, ID3V2LIBRARY_ERROR_OPENING_FILE, ID3V2LIBRARY_ERROR_NEED_EXCLUSIVE_ACCESS);
  if (result) return result;
  int64_t existingSize = 0;
  bool rebuild = false;
  {
    std::unique_ptr<TBufferedStream> wrapper;
    if (buffered) wrapper = std::make_unique<TBufferedStream>(stream);
    rtl::TStream& s = wrapper ? static_cast<rtl::TStream&>(*wrapper) : stream;
    result = PlaceTag(s, u"", existingSize, rebuild);
    if (wrapper) {
      try {
        wrapper->Flush();
      } catch (...) {
        if (result == 0) result = ID3V2LIBRARY_ERROR_WRITING_FILE;
      }
    }
  }
  if (result == 0 && rebuild) {
    // A view of a file that is to be copied out whole takes the move as such: the audio is then
    // neither read nor held here, and the file is written once, with every writer's changes.
    if (auto* view = dynamic_cast<rtl::TOverlayStream*>(&stream); view && !view->Shifted()) {
      try {
        rtl::TMemoryStream tag;
        result = SaveTagToStream(tag, static_cast<int>(PaddingForNewRoom(stream.Size())));
        if (result == 0 && tag.Size() > existingSize) {
          view->Shift(existingSize, tag.Size() - existingSize);
          stream.Seek(0, rtl::soBeginning);
          stream.WriteBuffer(tag.Memory(), tag.Size());
          stream.Seek(0, rtl::soBeginning);
          return result;
        }
      } catch (...) {
        result = ID3V2LIBRARY_ERROR_WRITING_FILE;
      }
      if (result) return result;
    }
    try {
      rtl::TMemoryStream rebuilt;
      result = SaveTagToStream(rebuilt, static_cast<int>(PaddingForNewRoom(stream.Size())));
      if (result == 0) {
        const int64_t size = stream.Size();
        rebuilt.Reserve(rebuilt.Size() + size - existingSize);  // the audio copied in without a move
        stream.Seek(existingSize, rtl::soBeginning);
        rebuilt.CopyFrom(stream, size - existingSize);
        rtl::TakeRebuilt(stream, rebuilt);
      }
    } catch (...) {
      result = ID3V2LIBRARY_ERROR_WRITING_FILE;
    }
  }
  try {
    stream.Seek(0, rtl::soBeginning);
  } catch (...) {
  }
  return result;
}

// ---------------------------------------------------------------------------------------------
// Removal.

int RemoveID3v2TagFromFile(std::u16string_view fileName) {
  try {
    if (!rtl::FileExists(fileName)) return ID3V2LIBRARY_ERROR_UNKNOWN;
    int64_t tagSize = 0;
    int64_t fileSize = 0;
    {
      std::unique_ptr<rtl::TFileStream> file = OpenFileOrNull(fileName, rtl::fmOpenRead | rtl::fmShareDenyWrite);
      if (!file) return ID3V2LIBRARY_ERROR_OPENING_FILE;
      fileSize = file->Size();
      tagSize = GetStackedID3v2SizeAtStart(*file);
    }
    if (tagSize == 0) {
      int result = ID3V2LIBRARY_ERROR_EMPTY_TAG;
      if (TID3v2Containers::RemoveFromFile(fileName, result)) return result;
      return ID3V2LIBRARY_ERROR_EMPTY_TAG;
    }
    if (tagSize > fileSize) return ID3V2LIBRARY_ERROR_INVALID_STRUCTURE;

    std::unique_ptr<rtl::TFileStream> file = OpenFileOrNull(fileName, rtl::fmOpenRead | rtl::fmShareDenyWrite);
    if (!file) return ID3V2LIBRARY_ERROR_OPENING_FILE;
    std::unique_ptr<rtl::TSafeFileReplace> replace;
    try {
      replace = std::make_unique<rtl::TSafeFileReplace>(fileName, u".tmp", file.get());
    } catch (const rtl::Exception&) {
      return ID3V2LIBRARY_ERROR_OPENING_FILE;
    }
    try {
      fileSize = file->Size();
      file->Seek(tagSize, rtl::soBeginning);
      replace->Stream().CopyFrom(*file, fileSize - tagSize);
      replace->Commit();
    } catch (...) {
      return ID3V2LIBRARY_ERROR_WRITING_FILE;
    }
    return ID3V2LIBRARY_SUCCESS;
  } catch (...) {
    return ID3V2LIBRARY_ERROR_UNKNOWN;
  }
}

int RemoveID3v2TagFromStream(rtl::TStream& stream) {
  try {
    if (stream.Size() == 0) return ID3V2LIBRARY_ERROR_UNKNOWN;
    const int64_t tagSize = GetStackedID3v2SizeAtStart(stream);
    if (tagSize == 0) {
      int result = ID3V2LIBRARY_ERROR_EMPTY_TAG;
      if (TID3v2Containers::RemoveFromStream(stream, result)) return result;
      return ID3V2LIBRARY_ERROR_EMPTY_TAG;
    }
    if (tagSize > stream.Size()) return ID3V2LIBRARY_ERROR_INVALID_STRUCTURE;
    // A view of a file that is to be copied out whole takes the removal as a move: the audio is
    // neither read nor held here, and the file is written once, with every remover's changes.
    if (auto* view = dynamic_cast<rtl::TOverlayStream*>(&stream); view && !view->Shifted()) {
      view->Shift(tagSize, -tagSize);
      stream.Seek(0, rtl::soBeginning);
      return ID3V2LIBRARY_SUCCESS;
    }
    rtl::TMemoryStream rest;
    try {
      stream.Seek(tagSize, rtl::soBeginning);
      rest.CopyFrom(stream, stream.Size() - tagSize);
    } catch (...) {
      stream.Seek(0, rtl::soBeginning);
      return ID3V2LIBRARY_ERROR_EMPTY_TAG;
    }
    stream.SetSize(0);
    stream.Seek(0, rtl::soBeginning);
    if (rest.Size()) stream.WriteBuffer(rest.Memory(), rest.Size());
    stream.Seek(0, rtl::soBeginning);
    return ID3V2LIBRARY_SUCCESS;
  } catch (...) {
    return ID3V2LIBRARY_ERROR_UNKNOWN;
  }
}

}  // namespace tags::id3
