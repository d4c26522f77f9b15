// ID3v2 attached pictures (APIC), general encapsulated objects (GEOB) and the frame-list helpers
// the accessors share.
#include <memory>
#include <typeinfo>

#include "tags/id3/Id3v2FrameContent.hpp"
#include "tags/id3/Id3v2Tags.hpp"

namespace tags::id3 {

using framecontent::TContent;

// ---------------------------------------------------------------------------------------------
// Frame-list helpers.

rtl::TMemoryStream* TID3v2Tag::FrameContent(int frameIndex) const {
  // The pointer handed out belongs to the frame and goes stale when that frame is deleted. An
  // index without a frame and a frame without content both give null, so callers need only one
  // test and can rely on at least one byte being there.
  const TID3v2Frame* f = FrameAt(frameIndex);
  if (!f || f->Stream->Size() == 0) return nullptr;
  f->Stream->SetPosition(0);
  return f->Stream.get();
}

// Matches all four identifier bytes, and a shorter text is padded with zeros, so u"PIC" does not
// find APIC frames. The result is in list order and empty when nothing matches; deleting a frame
// shifts the indexes behind it.
std::vector<int> TID3v2Tag::FrameIndexes(std::u16string_view frameID) const {
  const TFrameID id = ConvertString2FrameID(frameID);
  std::vector<int> indexes;
  for (int i = 0; i < FrameCount(); ++i)
    if (Frames[size_t(i)]->ID == id) indexes.push_back(i);
  return indexes;
}

// Translates a position among the pictures into a position in the whole frame list. With frames
// TIT2, APIC, TALB, APIC the pictures are {1, 3}: cover 1 gives frame 3, cover 2 gives -1.
int TID3v2Tag::GetFrameIndexOfCoverArtIndex(int coverArtIndex) const {
  const std::vector<int> pictures = FrameIndexes(u"APIC");
  return coverArtIndex >= 0 && size_t(coverArtIndex) < pictures.size() ? pictures[size_t(coverArtIndex)] : -1;
}

void TID3v2Tag::GetBytes(int frameIndex, rtl::Bytes& bytes) const {
  const TID3v2Frame* f = FrameAt(frameIndex);
  // An index without a frame empties the caller's buffer, so earlier contents are not mistaken for
  // this frame's.
  bytes = f ? f->Stream->ToBytes() : rtl::Bytes();
}

// ---------------------------------------------------------------------------------------------
// Pictures.

namespace {

// Reads an APIC frame up to its picture bytes: encoding, MIME type, picture type, description (its
// own byte order: a description without a mark is little-endian).
void ReadPictureHead(rtl::TMemoryStream& s, String& mimeType, String& description, int32_t& coverType) {
  const uint8_t encoding = ReadEncoding(s);
  // The MIME type is 8-bit whatever the encoding byte says; that byte governs the description
  // only. The reads must stay in this order, since each one starts where the last stopped, and the
  // callers take the picture from the final position.
  mimeType = ReadText(s, id3v2teISO88591);
  coverType = framecontent::NextByte(s);
  description = ReadText(s, encoding);
}

}  // namespace

bool TID3v2Tag::GetUnicodeCoverPictureStream(int frameIndex, rtl::TStream& pictureStream, String& mimeType,
                                             String& description, int32_t& coverType) {
  mimeType.clear();
  description.clear();
  coverType = 0;
  rtl::TMemoryStream* s = FrameContent(frameIndex);
  if (!s) return false;
  bool result = false;
  try {
    ReadPictureHead(*s, mimeType, description, coverType);
    pictureStream.Seek(0, rtl::soBeginning);
    // What follows the head is the picture. In a 1000-byte frame with an encoding byte,
    // "image/jpeg" and its 00, a type byte and an empty 8-bit description, the head takes 1 + 11 +
    // 1 + 1 = 14 bytes and 986 are left.
    const int64_t left = s->Size() - s->Position();
    // An empty memory stream shows the frame's picture bytes instead of a copy of them.
    auto* memory = dynamic_cast<rtl::TMemoryStream*>(&pictureStream);
    // The cast alone would also accept classes derived from TMemoryStream; the typeid test limits
    // sharing to the plain class, and every other target gets a copy.
    if (memory && typeid(*memory) == typeid(rtl::TMemoryStream) && memory->Size() == 0)
      memory->ShareBytes(*s, s->Position(), left);
    else if (left > 0)
      pictureStream.CopyFrom(*s, left);
    pictureStream.Seek(0, rtl::soBeginning);
    result = true;
  } catch (...) {
  }
  // Reading moved the frame's own stream, so it is rewound even after a swallowed exception.
  s->SetPosition(0);
  return result;
}

bool TID3v2Tag::GetUnicodeCoverPictureStream(std::u16string_view frameID, rtl::TStream& pictureStream,
                                             String& mimeType, String& description, int32_t& coverType) {
  // Only the first frame with this identifier is considered. Without one the text outputs are
  // reset as in the index overload, and pictureStream is left untouched.
  const int i = FrameExists(frameID);
  if (i >= 0) return GetUnicodeCoverPictureStream(i, pictureStream, mimeType, description, coverType);
  mimeType.clear();
  description.clear();
  coverType = 0;
  return false;
}

bool TID3v2Tag::GetUnicodeCoverPictureInfo(int frameIndex, String& mimeType, String& description, int32_t& coverType,
                                           rtl::Bytes* bytes) {
  mimeType.clear();
  description.clear();
  coverType = 0;
  // The picture bytes are optional: a null pointer reads the head alone and saves copying the
  // image.
  if (bytes) bytes->clear();
  rtl::TMemoryStream* s = FrameContent(frameIndex);
  if (!s) return false;
  bool result = false;
  try {
    ReadPictureHead(*s, mimeType, description, coverType);
    if (bytes) *bytes = framecontent::Remaining(*s);
    result = true;
  } catch (...) {
  }
  s->SetPosition(0);
  return result;
}

bool TID3v2Tag::GetUnicodeCoverPictureInfo(std::u16string_view frameID, String& mimeType, String& description,
                                           int32_t& coverType, rtl::Bytes* bytes) {
  const int i = FrameExists(frameID);
  if (i >= 0) return GetUnicodeCoverPictureInfo(i, mimeType, description, coverType, bytes);
  mimeType.clear();
  description.clear();
  coverType = 0;
  if (bytes) bytes->clear();
  return false;
}

namespace {

// What a field without its terminator in the frame is handed out as: an empty text in any encoding.
const uint8_t EmptyText[2] = {0, 0};

// The end of a text field of `unit` bytes per character that starts at `from`: the offset just past
// its terminator, or -1 when the content ends first.
int64_t FieldEnd(const uint8_t* p, int64_t size, int64_t from, int64_t unit) {
  // Stepping by whole characters keeps a zero pair that straddles two of them from ending the
  // text: in 41 00 00 42 the middle zeros belong to different characters. With 41 00 00 00 and
  // unit 2 the match is at 2 and the result is 4.
  for (int64_t i = from; i + unit <= size; i += unit)
    if (p[i] == 0 && (unit == 1 || p[i + 1] == 0)) return i + unit;
  return -1;
}

}  // namespace

// Hands out pointers into the frame's own memory, so they hold only while the frame and its
// content stay unchanged. When it returns false, coverType is the only output that has been
// written.
bool TID3v2Tag::GetCoverPictureInfoPointer(int frameIndex, const uint8_t*& data, int64_t& dataSize,
                                           const uint8_t*& mimeType, const uint8_t*& description, int32_t& encoding,
                                           int32_t& coverType) {
  coverType = 0;
  rtl::TMemoryStream* s = FrameContent(frameIndex);
  if (!s) return false;
  const auto* p = static_cast<const uint8_t*>(s->Memory());
  const int64_t size = s->Size();
  int64_t pos = 0;
  // A first byte above id3v2teUTF8 is no encoding; it is not consumed and counts as the start of
  // the MIME type.
  encoding = p[0] <= id3v2teUTF8 ? int32_t(p[pos++]) : int32_t(id3v2teISO88591);
  // The MIME type, 8-bit up to its 00.
  int64_t end = FieldEnd(p, size, pos, 1);
  mimeType = end < 0 ? EmptyText : p + pos;
  // An unterminated MIME type uses up the content: the type stays 0, the description is empty and
  // dataSize ends as 0.
  pos = end < 0 ? size : end;
  if (pos < size) coverType = p[pos++];
  // The description, behind a byte-order mark; big-endian UTF-16 is reported as such.
  int64_t unit = 1;
  if (encoding == id3v2teUTF16 || encoding == id3v2teUTF16BE) {
    unit = 2;
    // The mark is skipped in either order, so description points at the first character and
    // encoding alone tells the byte order. Without a mark, encoding stays id3v2teUTF16.
    if (encoding == id3v2teUTF16 && pos + 2 <= size) {
      if (p[pos] == 0xFE && p[pos + 1] == 0xFF) {
        encoding = id3v2teUTF16BE;
        pos += 2;
      } else if (p[pos] == 0xFF && p[pos + 1] == 0xFE) {
        pos += 2;
      }
    }
  }
  end = FieldEnd(p, size, pos, unit);
  description = end < 0 ? EmptyText : p + pos;
  pos = end < 0 ? size : end;
  // For 00, "image/png", 00, 03, 00 the MIME type ends at 11, the type byte is at 11 and the
  // description ends at 13, where the picture starts. With dataSize 0, data points just past the
  // content and must not be read.
  data = p + pos;
  dataSize = size - pos;
  return true;
}

bool TID3v2Tag::SetUnicodeCoverPictureFromStream(std::u16string_view frameID, const String& description,
                                                 rtl::TStream& pictureStream, const String& mimeType,
                                                 int32_t coverType) {
  // An existing frame with this identifier is overwritten, the first one if there are several; a
  // new frame is added only when there is none.
  return SetUnicodeCoverPictureFromStream(FindOrAddFrame(frameID), description, pictureStream, mimeType, coverType);
}

bool TID3v2Tag::SetUnicodeCoverPictureFromFile(int frameIndex, const String& description,
                                               std::u16string_view pictureFileName, const String& mimeType,
                                               int32_t coverType) {
  // Checked first so that a bad index does not open the file at all.
  if (!ValidIndex(frameIndex)) return false;
  try {
    rtl::TFileStream file(pictureFileName, rtl::fmOpenRead | rtl::fmShareDenyWrite);
    return SetUnicodeCoverPictureFromStream(frameIndex, description, file, mimeType, coverType);
  } catch (...) {
    return false;
  }
}

bool TID3v2Tag::SetUnicodeCoverPictureFromFile(std::u16string_view frameID, const String& description,
                                               std::u16string_view pictureFileName, const String& mimeType,
                                               int32_t coverType) {
  return SetUnicodeCoverPictureFromFile(FindOrAddFrame(frameID), description, pictureFileName, mimeType, coverType);
}

// ---------------------------------------------------------------------------------------------
// General encapsulated objects.

void TID3v2Tag::GetGEOB(int frameIndex, String& mimeType, String& fileName, String& description, rtl::Bytes& data) {
  // There is no result value, so a missing frame shows only as four empty outputs. A read that
  // throws midway keeps the fields already read.
  mimeType.clear();
  fileName.clear();
  description.clear();
  data.clear();
  rtl::TMemoryStream* s = FrameContent(frameIndex);
  if (!s) return;
  try {
    // Shared by both text reads, so the byte order met in the file name carries over to the
    // description.
    bool bigEndian = false;
    const uint8_t encoding = ReadEncoding(*s);
    mimeType = ReadText(*s, id3v2teISO88591);
    fileName = ReadText(*s, encoding, &bigEndian);
    description = ReadText(*s, encoding, &bigEndian);
    data = framecontent::Remaining(*s);
  } catch (...) {
  }
  s->SetPosition(0);
}

void TID3v2Tag::GetGEOB(std::u16string_view frameID, String& mimeType, String& fileName, String& description,
                        rtl::Bytes& data) {
  const int i = FrameExists(frameID);
  // With -1 the index overload finds no frame and just clears the outputs.
  GetGEOB(i >= 0 ? i : -1, mimeType, fileName, description, data);
}

bool TID3v2Tag::SetGEOB(int frameIndex, const String& mimeType, const String& fileName, const String& description,
                        const rtl::Bytes& data) {
  TContent c;
  // Must mirror the order in which GetGEOB reads. The encoding byte covers the file name and
  // description, which therefore end in two zeros; the 8-bit MIME type ends in one.
  c.Byte(id3v2teUTF16).Ansi(mimeType).Byte(0).MarkedUtf16(fileName).Zeros(2).MarkedUtf16(description).Zeros(2).Raw(data);
  return SetFrameContent(frameIndex, c.Data);
}

bool TID3v2Tag::SetGEOB(std::u16string_view frameID, const String& mimeType, const String& fileName,
                        const String& description, const rtl::Bytes& data) {
  return SetGEOB(FindOrAddFrame(frameID), mimeType, fileName, description, data);
}

}  // namespace tags::id3
