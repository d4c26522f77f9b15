// The tag model's shared enumerations and its stateless helpers: the maps between format identifiers
// and common field names, the conversion of each format's result codes, the tag types a file name
// calls for, and picture recognition.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/rtl/Classes.hpp"

namespace tags::model {

using rtl::String;

// Every enumeration is stored as a 4-byte unsigned value: records crossing the flat interface rely
// on that width.
enum TTagType : uint32_t {
  ttNone = 0,
  ttAutomatic = 1,
  ttAPEv2 = 2,
  ttFlac = 3,
  ttID3v1 = 4,
  ttID3v2 = 5,
  ttMP4 = 6,
  ttOpusVorbis = 7,
  ttWAV = 8,
  ttWMA = 9,
  ttMP4Xtra = 10,
};

enum TTagPictureFormat : uint32_t { tpfUnknown = 0, tpfJPEG = 1, tpfPNG = 2, tpfBMP = 3, tpfGIF = 4, tpfTIFF = 5 };

enum TExtTagType : uint32_t { ettUnknown = 0, ettTXXX = 1, ettWXXX = 2 };

enum TAudioFileFormat : uint32_t {
  affUnknown = 0,
  affMonkeysAudio = 1,
  affFLAC = 2,
  affOggFLAC = 3,
  affMPEG = 4,
  affMP4 = 5,
  affOpus = 6,
  affVorbis = 7,
  affTheora = 8,
  affWAV = 9,
  affRF64 = 10,
  affAIFF = 11,
  affAIFC = 12,
  affDFF = 13,
  affDSF = 14,
  affOptimFROG = 15,
  affMusepack = 16,
  affWavPack = 17,
};

// The front end's result codes.
using VarnelResultCode = int32_t;
constexpr VarnelResultCode VARNEL_SUCCESS = 0;
constexpr VarnelResultCode VARNEL_ERROR_UNKNOWN = 0xFFFF;
// The data is not of a kind the library can write (the code an Ogg stream of an unknown codec gets).
constexpr VarnelResultCode VARNEL_ERROR_FORMAT_NOT_WRITABLE = 10;

// Field-name maps. Identifier to field name compares exactly (case included); field name to
// identifier upper-cases a-z first. "" when there is no entry.
String ID3v2FrameIDToFieldName(const String& frameID);
// The identifier as a number, lowest byte first; three-character (2.2) identifiers match nothing.
String ID3v2FrameIDToFieldName(uint32_t frameID);
String FieldNameToID3v2FrameID(const String& fieldName);
String MP4AtomNameToFieldName(const String& atomName);
// Four characters from the four bytes, lowest first, each byte the character of the same code.
String MP4AtomNameToFieldName(uint32_t atomName);
String FieldNameToMP4AtomName(const String& fieldName);
String WAVChunkIDToFieldName(const String& chunkID);
String FieldNameToWAVChunkID(const String& fieldName);

// Each format's result codes as the front end's; what a table does not list gives 0xFFFF.
VarnelResultCode ID3v1ErrorCodeToVarnelErrorCode(int32_t code);
VarnelResultCode ID3v2ErrorCodeToVarnelErrorCode(int32_t code);
VarnelResultCode WAVErrorCodeToVarnelErrorCode(int32_t code);
VarnelResultCode MP4ErrorCodeToVarnelErrorCode(int32_t code);
VarnelResultCode APEv2ErrorCodeToVarnelErrorCode(int32_t code);
VarnelResultCode OpusVorbisErrorCodeToVarnelErrorCode(int32_t code);
VarnelResultCode FlacErrorCodeToVarnelErrorCode(int32_t code);

// The tag types a file name's extension calls for: bit n stands for the TTagType of value n.
uint16_t TagTypeFromFileName(const String& fileName);
TTagPictureFormat PictureFormatFromMIMEType(const String& mimeType);
// "image/jpeg", "image/png", "image/bmp" or "image/gif"; empty for any other format.
String MIMETypeOfPictureFormat(TTagPictureFormat format);
// Picture formats from the first bytes. The stream form reads from position 0 and leaves the stream
// at 0; the memory form needs at least 3 bytes (4 for TIFF).
TTagPictureFormat PictureStreamType(rtl::TStream* pictureStream);
TTagPictureFormat PicturePointerType(const void* picture, uint64_t dataSize);
// The year of an ID3v2.4 time stamp ("2019", "2019-05-07T10:00"): its first four characters when they
// are digits, else empty.
String YearOfTimeStamp(const String& timeStamp);
// The values of an APEv2 text item of several values: the text cut at its zero characters, empty
// pieces left out.
std::vector<String> ValuesSeparatedByZeros(const String& text);

}  // namespace tags::model
