// A Windows-Media-style metadata editor over the header objects of ASF files (WMA, WMV, ASF).
//
// It offers the calls a tag module makes of such an editor and nothing more: create an editor, open a
// file, list, read, add and delete the file-level attributes, read the codec list, and flush the
// changes back. The attributes come from the Content Description, Extended Content Description,
// Metadata and Metadata Library objects; a set of read-only attributes is derived from the File and
// Stream Properties objects (Duration in 100-ns units, Bitrate, Seekable, HasAudio, FileSize, ...).
// Flush rewrites the header in place when it fits the old header with its padding, and otherwise
// writes the file anew beside the original and renames it over; the data and index objects are
// copied unchanged.
#pragma once

#include <cstdint>

#include "platform/com/Unknwn.hpp"

namespace rtl {
class TStream;
}

namespace wmf {

using com::HRESULT;
using com::REFIID;

using WORD = uint16_t;
using DWORD = uint32_t;
using BYTE = uint8_t;
using WCHAR = char16_t;

enum WMT_ATTR_DATATYPE : uint8_t {
  WMT_TYPE_DWORD = 0,
  WMT_TYPE_STRING = 1,
  WMT_TYPE_BINARY = 2,
  WMT_TYPE_BOOL = 3,
  WMT_TYPE_QWORD = 4,
  WMT_TYPE_WORD = 5,
  WMT_TYPE_GUID = 6,
  WMT_TYPE_UNKNOWN = 7,
};

enum WMT_CODEC_INFO_TYPE : uint32_t {
  WMT_CODECINFO_AUDIO = 0,
  WMT_CODECINFO_VIDEO = 1,
  WMT_CODECINFO_UNKNOWN = 0xFFFFFFFFu,
};

// Result codes of the editor (failure codes in the Windows Media facility).
constexpr HRESULT NS_E_FILE_NOT_FOUND = static_cast<HRESULT>(0xC00D001Au);
constexpr HRESULT NS_E_FILE_OPEN_FAILED = static_cast<HRESULT>(0xC00D001Du);
constexpr HRESULT NS_E_INVALID_INPUT_FORMAT = static_cast<HRESULT>(0xC00D0BB8u);
constexpr HRESULT NS_E_INVALID_REQUEST = static_cast<HRESULT>(0xC00D002Bu);
constexpr HRESULT NS_E_ATTRIBUTE_READ_ONLY = static_cast<HRESULT>(0xC00D0BCAu);
constexpr HRESULT NS_E_FILE_WRITE = static_cast<HRESULT>(0xC00D001Cu);
constexpr HRESULT ASF_E_BUFFERTOOSMALL = static_cast<HRESULT>(0xC00D07F0u);
constexpr HRESULT ASF_E_NOTFOUND = static_cast<HRESULT>(0xC00D07F6u);

// The stream number that stands for every stream in GetAttributeIndices.
constexpr WORD WM_ANY_STREAM = 0xFFFF;

extern const com::IID IID_IWMMetadataEditor;
extern const com::IID IID_IWMHeaderInfo2;
extern const com::IID IID_IWMHeaderInfo3;
extern const com::IID IID_IWMMetadataEditorStream;
extern const com::IID IID_IWMAudioStreamFormat;

class IWMMetadataEditor : public com::IUnknown {
public:
  // Reads the file's header; NS_E_FILE_NOT_FOUND, NS_E_FILE_OPEN_FAILED or NS_E_INVALID_INPUT_FORMAT
  // (not an ASF file, or a damaged header) on failure.
  virtual HRESULT Open(const WCHAR* pwszFilename) = 0;
  // Forgets the file without writing.
  virtual HRESULT Close() = 0;
  // Writes the changed header back; the file stays open in the editor.
  virtual HRESULT Flush() = 0;

protected:
  ~IWMMetadataEditor() = default;
};

// The editor's second way in: the header read from a file the caller has already opened.
class IWMMetadataEditorStream : public com::IUnknown {
public:
  // As Open, but the header is read from `stream`, the named file open for reading (from its start;
  // the caller keeps the stream and may close it right after). Flush writes to the file of that name.
  virtual HRESULT OpenFromStream(const WCHAR* pwszFilename, rtl::TStream* stream) = 0;
  // As Flush, into `stream` in place of the named file: it shows the file opened, from its start (a
  // view of the file that the caller lands). The header is rewritten where it stands when it fits
  // the old one with its padding; else it grows, and what follows it moves (a view that is copied
  // out whole takes that as a move, without reading the data). The header is then read from
  // `stream` again. NS_E_FILE_WRITE when the stream's size is not the file's any more.
  virtual HRESULT FlushToStream(rtl::TStream* stream) = 0;

protected:
  ~IWMMetadataEditorStream() = default;
};

// The editor's answer about the audio the file holds (what a player would learn from the stream's
// media type): the first audio stream's WAVEFORMATEX as its Stream Properties object stores it.
class IWMAudioStreamFormat : public com::IUnknown {
public:
  // ASF_E_NOTFOUND when no file is open or it has no audio stream whose format could be read.
  virtual HRESULT GetAudioStreamFormat(WORD* pChannels, DWORD* pSamplesPerSec, WORD* pBitsPerSample) = 0;

protected:
  ~IWMAudioStreamFormat() = default;
};

class IWMHeaderInfo2 : public com::IUnknown {
public:
  // Sizes are in characters with the terminating NUL; with a null buffer only the size is reported.
  // pcbCodecInfo/pbCodecInfo: the codec's opaque data in bytes.
  virtual HRESULT GetCodecInfo(DWORD wIndex, WORD* pcchName, WCHAR* pwszName, WORD* pcchDescription,
                               WCHAR* pwszDescription, WMT_CODEC_INFO_TYPE* pCodecType, WORD* pcbCodecInfo,
                               BYTE* pbCodecInfo) = 0;

protected:
  ~IWMHeaderInfo2() = default;
};

class IWMHeaderInfo3 : public IWMHeaderInfo2 {
public:
  // Number of attributes of a stream (0: the file-level attributes).
  virtual HRESULT GetAttributeCountEx(WORD wStreamNum, WORD* pcAttributes) = 0;
  // Indices of the attributes named pwszName; a non-null pwLangIndex limits them to that language.
  // With a null pwIndices only the count is reported.
  virtual HRESULT GetAttributeIndices(WORD wStreamNum, const WCHAR* pwszName, WORD* pwLangIndex, WORD* pwIndices,
                                      WORD* pwCount) = 0;
  // Name (characters with NUL), type, language and value (bytes; strings with their NUL) of one
  // attribute. With null buffers only the sizes are reported; a buffer too small gives
  // ASF_E_BUFFERTOOSMALL.
  virtual HRESULT GetAttributeByIndexEx(WORD wStreamNum, WORD wIndex, WCHAR* pwszName, WORD* pwNameLen,
                                        WMT_ATTR_DATATYPE* pType, WORD* pwLangIndex, BYTE* pValue,
                                        DWORD* pdwDataLength) = 0;
  // Adds an attribute to the object that can hold it; the read-only attributes are refused.
  virtual HRESULT AddAttribute(WORD wStreamNum, const WCHAR* pszName, WORD* pwIndex, WMT_ATTR_DATATYPE Type,
                               WORD wLangIndex, const BYTE* pValue, DWORD dwLength) = 0;
  virtual HRESULT DeleteAttribute(WORD wStreamNum, WORD wIndex) = 0;

protected:
  ~IWMHeaderInfo3() = default;
};

// Creates an editor with one reference held by the caller.
HRESULT WMCreateEditor(IWMMetadataEditor** ppEditor);

}  // namespace wmf
