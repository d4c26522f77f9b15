// The header of an ASF file: its objects, the file-level attributes they hold, and writing it back.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/rtl/Classes.hpp"
#include "platform/rtl/Guid.hpp"
#include "platform/wmf/WMMetadataEditor.hpp"

namespace wmf {

using rtl::Bytes;
using rtl::String;
using rtl::TGUID;

// Object identifiers of the ASF header.
namespace asfid {
extern const TGUID Header, Data, FileProperties, StreamProperties, CodecList, ContentDescription,
    ExtendedContentDescription, HeaderExtension, Metadata, MetadataLibrary, Padding, ContentEncryption,
    ExtendedContentEncryption, DigitalSignature, AudioMedia, VideoMedia, CommandMedia, ImageMedia,
    FileTransferMedia, BinaryMedia, HeaderExtensionReserved1;
}  // namespace asfid

// Raised for a header that cannot be read (not ASF, sizes that do not fit).
class EAsfFormatError : public rtl::Exception {
public:
  using rtl::Exception::Exception;
  const char* ClassName() const noexcept override { return "EAsfFormatError"; }
};

// One attribute as the editor reports it. Strings are held without their terminating NUL; BOOL values
// are 4 bytes whatever the object stores.
struct TAsfAttribute {
  enum TPlace : uint8_t { apDerived, apContentDescription, apExtendedContent, apMetadata, apMetadataLibrary };
  String Name;
  WMT_ATTR_DATATYPE Type = WMT_TYPE_UNKNOWN;
  Bytes Value;
  WORD Language = 0;
  WORD Stream = 0;
  TPlace Place = apExtendedContent;
  // The attribute's rank in the editor's list (the order a load reads, then the order of adding):
  // of the deleted values a value added back matches, the first in that order is taken.
  uint64_t Rank = 0;
};

struct TAsfCodec {
  WORD Type = 0;  // 1 video, 2 audio, 0xFFFF unknown
  String Name, Description;
  Bytes Info;
};

struct TAsfObject {
  TGUID Id;
  // The object without its 24-byte id and size: where it lies in the header's bytes, which are kept
  // once (a load does not copy each object).
  size_t Offset = 0;
  size_t Size = 0;
};

class TAsfHeader {
public:
  // Reads the header object at the start of `stream` (`fileSize` bytes in all). Raises
  // EAsfFormatError for anything that is not a well-formed ASF header.
  void Load(rtl::TStream& stream, int64_t fileSize);
  // False when Load would refuse the stream at once as no ASF file (too short, or no header object
  // at its start): the cheap test before a load, which raises for such files.
  static bool StartsWithHeader(rtl::TStream& stream, int64_t fileSize);

  // The header written anew: every object in its old order, the attribute objects rebuilt, and a
  // padding object of `paddingBody` bytes (none for -1). The File Properties' size field moves by what
  // `newFileSize` differs from the present size.
  Bytes Serialize(int64_t paddingBody, uint64_t newFileSize) const;

  int64_t HeaderSize() const { return FHeaderSize; }
  int64_t FileSize() const { return FFileSize; }

  // File-level attributes, derived ones first.
  std::vector<TAsfAttribute>& Attributes() { return FAttributes; }
  const std::vector<TAsfCodec>& Codecs() const { return FCodecs; }

  // Adds a file-level attribute to the object that can hold it; returns its index, or -1 when the
  // name is one of the read-only attributes or the value cannot be stored. An attribute deleted and
  // added back with the same type, language and value goes back into the object it came from, unless
  // an earlier value of its name lies in an object read after that one: the values of a name are
  // read back in the order they were added.
  int AddAttribute(const String& name, WMT_ATTR_DATATYPE type, WORD language, const BYTE* value, DWORD length);
  // False for the read-only attributes and indices out of range.
  bool DeleteAttribute(int index);
  static bool IsDerivedName(std::u16string_view name);

  // The format of the first audio stream (zeros when there is none or it cannot be read).
  struct TAudioFormat {
    WORD Channels = 0;
    DWORD SamplesPerSec = 0;
    WORD BitsPerSample = 0;
  };
  const TAudioFormat& AudioFormat() const { return FAudioFormat; }

private:
  void ParseObject(const TGUID& id, const uint8_t* body, size_t size, bool inExtension);
  const uint8_t* BodyData(const TAsfObject& o) const { return FBody.data() + o.Offset; }
  Bytes Body(const TAsfObject& o) const { return Bytes(BodyData(o), BodyData(o) + o.Size); }
  void ParseFileProperties(const uint8_t* body, size_t size);
  void ParseStreamProperties(const uint8_t* body, size_t size);
  void ParseCodecList(const uint8_t* body, size_t size);
  void ParseContentDescription(const uint8_t* body, size_t size);
  void ParseExtendedContent(const uint8_t* body, size_t size);
  void ParseMetadata(const uint8_t* body, size_t size, bool library);
  void AddDerivedAttributes();
  // AddAttribute's two steps: the object a new attribute goes to, then a later one when an earlier
  // value of its name is read after that object.
  int PlaceAttribute(const String& name, WMT_ATTR_DATATYPE type, WORD language, const BYTE* value, DWORD length);
  void KeepOrderOfValues(TAsfAttribute& a);

  Bytes BuildContentDescription() const;
  Bytes BuildExtendedContent() const;
  Bytes BuildMetadata(bool library) const;
  Bytes BuildHeaderExtension(bool& any) const;

  int64_t FHeaderSize = 0;
  int64_t FFileSize = 0;
  uint8_t FReserved[2] = {1, 2};
  Bytes FBody;                                // the header as read, behind its 30-byte start
  std::vector<TAsfObject> FObjects;           // top-level objects in file order
  std::vector<TAsfObject> FExtensionObjects;  // children of the Header Extension
  Bytes FExtensionPrefix;                     // the Header Extension's reserved GUID and word
  bool FHasExtension = false;
  std::vector<TAsfAttribute> FAttributes;
  std::vector<TAsfAttribute> FOtherStreamRecords;  // Metadata/Library records of streams other than 0
  std::vector<TAsfAttribute> FDeleted;             // deleted attributes, for AddAttribute
  uint64_t FNextRank = 0;
  std::vector<TAsfCodec> FCodecs;

  // From the File and Stream Properties.
  uint64_t FPlayDuration = 0, FPreroll = 0, FPackets = 0;
  uint32_t FFlags = 0, FMaxBitrate = 0;
  bool FHasAudio = false, FHasVideo = false, FHasImage = false, FHasScript = false, FHasFileTransfer = false,
       FHasBinary = false, FIsProtected = false, FIsSigned = false;
  TAudioFormat FAudioFormat;
};

}  // namespace wmf
