// The attributes of Windows Media files (WMA, WMV, ASF), read and written through the metadata
// editor: one TWMATag per file, one TWMATagFrame per attribute.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/rtl/Classes.hpp"
#include "platform/rtl/LoadGuard.hpp"
#include "platform/rtl/DateUtils.hpp"
#include "platform/rtl/Guid.hpp"
#include "platform/wmf/WMMetadataEditor.hpp"

namespace tags::wma {

using rtl::String;
using wmf::WMT_ATTR_DATATYPE;
using wmf::WMT_TYPE_BINARY;
using wmf::WMT_TYPE_BOOL;
using wmf::WMT_TYPE_DWORD;
using wmf::WMT_TYPE_GUID;
using wmf::WMT_TYPE_QWORD;
using wmf::WMT_TYPE_STRING;
using wmf::WMT_TYPE_UNKNOWN;
using wmf::WMT_TYPE_WORD;

// Result codes of loading and saving.
enum : int32_t {
  WMATAGLIBRARY_SUCCESS = 0,
  WMATAGLIBRARY_ERROR_FILENOTFOUND = 1,  // also: no editor entry point
  WMATAGLIBRARY_ERROR_COULDNOTLOADDLL = 2,
  WMATAGLIBRARY_ERROR_COULDNOTCREATEMETADATAEDITOR = 3,
  WMATAGLIBRARY_ERROR_COULDNOTQIFORIWMHEADERINFO3 = 4,
  WMATAGLIBRARY_ERROR_COULDNOTREADATTRIBUTECOUNT = 5,
  WMATAGLIBRARY_ERROR_UNKNOWN = 0xFFFF,
};

// The module-wide default copied into each new tag; other threads may create tags while it is set.
extern std::atomic<bool> WMATagLibraryDefaultNormalizeRatingTo255;

class TWMATag;

class TWMATagFrame {
public:
  explicit TWMATagFrame(TWMATag* parent = nullptr);

  String Name;
  WMT_ATTR_DATATYPE Format = WMT_TYPE_UNKNOWN;
  rtl::TMemoryStream Stream;  // the value bytes
  uint16_t Language = 0;      // the language index the attribute was stored with (0 for new frames)
  TWMATag* Parent = nullptr;
  bool AlreadyParsed = false;

  // STRING: every UTF-16 unit but NULs; GUID: the braced form; other types: GetAsInteger as text.
  String GetAsText();
  // The text's UTF-16 units plus a NUL; the frame becomes STRING.
  bool SetAsText(const String& text);
  // DWORD and BOOL 4 bytes, QWORD 8, WORD 2, unsigned little-endian; other types 0.
  int64_t GetAsInteger();
  // Stores the low bytes of the value for DWORD, BOOL, QWORD or WORD; false (value left empty) for
  // any other type.
  bool SetAsInteger(int64_t value, WMT_ATTR_DATATYPE format);
  bool GetAsGUID(rtl::TGUID& value);
  bool SetAsGUID(const rtl::TGUID& value);
  // Name/value pairs separated by CR LF units, as "name=value" entries; true when one pair was read.
  bool GetAsList(rtl::TStringList& list);
  bool SetAsList(const rtl::TStringList& list);
  bool IsCoverArt() const { return Name == u"WM/Picture"; }
  void Clear();
  void Delete();
  bool Assign(const TWMATagFrame& frame);
  // Sets the text keeping a number type the frame had (DWORD, WORD, QWORD, BOOL) when the text is a
  // number; otherwise the frame becomes STRING.
  bool SetTextKeepingType(const String& text);
};

class TWMATag {
public:
  TWMATag();
  ~TWMATag();
  TWMATag(const TWMATag&) = delete;
  TWMATag& operator=(const TWMATag&) = delete;

  String FileName;
  bool Loaded = false;
  // What the load of the file saw (set by the tag model, copied by Assign): a save into that file
  // is refused when the load did not read it whole or another program changed it since.
  rtl::TLoadGuard LoadGuard;
  std::vector<std::unique_ptr<TWMATagFrame>> Frames;
  int64_t FileSize = 0;
  String CodecInfo;
  String CodecDescription;
  bool NormalizeRatingTo255 = false;

  int Count() const { return static_cast<int>(Frames.size()); }
  TWMATagFrame* AddFrame(const String& name);
  bool DeleteFrame(int index);
  // A file may store one value of an attribute in several places (ffmpeg writes "Author" into the
  // Content Description and the Extended Content Description objects): deleting or setting the
  // attribute acts on every copy of the value, while other values of the same name stay.
  void DeleteFrameByName(const String& name);
  // Deletes the frames behind `index` that hold the same name (letters folded), type and value.
  void DeleteCopiesOf(int index);
  void DeleteAllFrames();
  void Clear();
  bool Assign(const TWMATag& source);
  int64_t CalculateTagSize() const;
  void ReSetAlreadyParsedState();

  int FrameExists(const String& name) const;
  String ReadFrameByNameAsText(const String& name);
  bool ReadFrameByNameAsList(const String& name, rtl::TStringList& list);
  int64_t ReadAsInteger(const String& name);
  bool SetTextFrameText(const String& name, const String& text);
  bool SetListFrameText(const String& name, const rtl::TStringList& list);
  bool SetAsInteger(const String& name, int64_t value, WMT_ATTR_DATATYPE format);

  int CoverArtCount() const;
  int GetFrameIndexOfCoverArtIndex(int coverArtIndex) const;
  void DeleteAllCoverArts();
  bool GetCoverArtFromFrame(int index, rtl::TStream& pictureStream, String& mimeType, uint8_t& pictureType,
                            String& description);
  bool GetCoverArtInfo(int index, String& mimeType, uint8_t& pictureType, String& description,
                       uint32_t& coverArtSize);
  // Addresses inside the frame's own value; MIME type and description are NUL-terminated UTF-16LE
  // that may lie at odd addresses, so they are handed out as bytes.
  bool GetCoverArtInfoPointer(int index, uint8_t& pictureType, const uint8_t*& data, uint32_t& dataSize,
                              const uint8_t*& description, const uint8_t*& mimeType);
  int AddCoverArtFrame(rtl::TStream* pictureStream, const String& mimeType, uint8_t pictureType,
                       const String& description);
  bool SetCoverArtFrame(int index, rtl::TStream* pictureStream, const String& mimeType, uint8_t pictureType,
                        const String& description);
  bool ValidatePictureFrame(int index);

  int GetAttribIndex(const String& attrib);

  int32_t LoadFromFile(const String& fileName);
  // The same from `file`, that file already open (read from its start; the caller keeps it).
  int32_t LoadFromFile(const String& fileName, rtl::TStream& file);
  // The header is read from `file` when one is given, else the editor opens the named file.
  int32_t LoadTags(const String& fileName, rtl::TStream* file = nullptr);
  int32_t SaveToFile(const String& fileName);
  // The same into `stream`, which shows the whole file from its start (a view of it that the caller
  // holds and lands): the editor reads the header from it and writes the new one into it.
  int32_t SaveToStream(rtl::TStream& stream);

  int64_t GetReportedFileSize() { return ReadAsInteger(u"FileSize"); }

  // Derived properties, read from the loaded attributes.
  int64_t Duration() { return ReadAsInteger(u"Duration"); }  // 100-ns units
  double DurationSeconds() { return static_cast<double>(Duration()) / 1e7; }
  uint32_t BitRate();  // kbit/s: bits per second / 1000, rounded half to even
  // The first audio stream's format as the header's stream properties give it (0 when unknown).
  uint16_t Channels() const { return FChannels; }
  uint32_t SampleRate() const { return FSampleRate; }
  uint16_t BitsPerSample() const { return FBitsPerSample; }
  uint32_t CurrentBitrate() { return static_cast<uint32_t>(ReadAsInteger(u"CurrentBitrate")); }
  uint32_t OptimalBitrate() { return static_cast<uint32_t>(ReadAsInteger(u"OptimalBitrate")); }
  int64_t NumberOfFrames() { return ReadAsInteger(u"NumberOfFrames"); }
  String SignatureName() { return ReadFrameByNameAsText(u"Signature_Name"); }
  bool Seekable() { return ReadAsInteger(u"Seekable") > 0; }
  bool Stridable() { return ReadAsInteger(u"Stridable") > 0; }
  bool Broadcast() { return ReadAsInteger(u"Broadcast") > 0; }
  bool IsProtected() { return ReadAsInteger(u"Is_Protected") > 0; }
  bool IsTrusted() { return ReadAsInteger(u"Is_Trusted") > 0; }
  bool HasAudio() { return ReadAsInteger(u"HasAudio") > 0; }
  bool HasImage() { return ReadAsInteger(u"HasImage") > 0; }
  bool HasScript() { return ReadAsInteger(u"HasScript") > 0; }
  bool HasVideo() { return ReadAsInteger(u"HasVideo") > 0; }
  bool HasAttachedImages() { return ReadAsInteger(u"HasAttachedImages") > 0; }
  bool CanSkipBackward() { return ReadAsInteger(u"Can_Skip_Backward") > 0; }
  bool CanSkipForward() { return ReadAsInteger(u"Can_Skip_Forward") > 0; }
  bool HasArbitraryDataStream() { return ReadAsInteger(u"HasArbitraryDataStream") > 0; }
  bool HasFileTransferStream() { return ReadAsInteger(u"HasFileTransferStream") > 0; }
  bool ContainerFormat() { return ReadAsInteger(u"WM/ContainerFormat") > 0; }

private:
  TWMATagFrame* SoleFrame(const String& name);
  // Writes the frames through the editor: into `stream` when given, else into the named file.
  int32_t SaveThroughEditor(const String& fileName, rtl::TStream* stream);
  // The header-information interface of the editor while a load or save runs.
  wmf::IWMHeaderInfo3* FHeaderInfo = nullptr;
  uint16_t FChannels = 0;
  uint32_t FSampleRate = 0;
  uint16_t FBitsPerSample = 0;
};

// The map between WMA attribute names and the common field names ("" when there is none).
String WMAAttributeNameToFieldName(const String& name);
String FieldNameToWMAAttributeName(const String& fieldName);
// WMA result codes as the tag model's codes.
int32_t WMAErrorCodeToVarnelErrorCode(int32_t code);
// Sets a file's modification time; the TDateTime form takes local time.
bool SetFileDateByName(const String& fileName, const rtl::TFileTime& time);
bool SetFileDateByName(const String& fileName, rtl::TDateTime localTime);

}  // namespace tags::wma
