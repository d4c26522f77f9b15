// Stripping tags from a file or a memory stream without loading them: each format module removes
// its own tag; the front end only dispatches and converts the codes.
#include "tags/formats/OggOpusTags.hpp"
#include "tags/model/Varnel.hpp"

namespace tags::model {

namespace {

struct TRemover {
  TTagType Type;
  int (*FromFile)(const String& fileName);
  int (*FromStream)(rtl::TMemoryStream& stream);
  VarnelResultCode (*Convert)(int32_t code);
};

// In the order the automatic removal runs them.
const TRemover kRemovers[] = {
    {ttAPEv2, [](const String& f) { return formats::RemoveAPEv2FromFile(f); },
     [](rtl::TMemoryStream& s) { return formats::RemoveAPEv2FromStream(s); }, APEv2ErrorCodeToVarnelErrorCode},
    {ttFlac, [](const String& f) { return formats::RemoveFlacTagFromFile(f, 0); },
     [](rtl::TMemoryStream& s) { return formats::RemoveFlacTagFromStream(s, 0); }, FlacErrorCodeToVarnelErrorCode},
    {ttID3v1, [](const String& f) { return id3::RemoveID3v1TagFromFile(f); },
     [](rtl::TMemoryStream& s) { return id3::RemoveID3v1TagFromStream(s); }, ID3v1ErrorCodeToVarnelErrorCode},
    {ttID3v2, [](const String& f) { return id3::RemoveID3v2TagFromFile(f); },
     [](rtl::TMemoryStream& s) { return id3::RemoveID3v2TagFromStream(s); }, ID3v2ErrorCodeToVarnelErrorCode},
    {ttMP4, [](const String& f) { return formats::RemoveMP4TagFromFile(f, false, 0); },
     [](rtl::TMemoryStream& s) { return formats::RemoveMP4TagFromStream(s, false, 0); },
     MP4ErrorCodeToVarnelErrorCode},
    {ttOpusVorbis, [](const String& f) { return formats::RemoveOpusTagFromFile(f, 0); },
     [](rtl::TMemoryStream& s) { return formats::RemoveOpusTagFromStream(s, 0); },
     OpusVorbisErrorCodeToVarnelErrorCode},
    {ttWAV, [](const String& f) { return formats::RemoveWAVTagFromFile(f); },
     [](rtl::TMemoryStream& s) { return formats::RemoveWAVTagFromStream(s); }, WAVErrorCodeToVarnelErrorCode},
};

const TRemover* RemoverOf(TTagType type) {
  for (const TRemover& r : kRemovers)
    if (r.Type == type) return &r;
  return nullptr;
}

VarnelResultCode Converted(const TRemover& r, int code) { return code == 0 ? VARNEL_SUCCESS : r.Convert(code); }

// The codes of a remover that found the file but could not open it for writing (5, 14) or could not
// write or replace it (7).
bool CouldNotWrite(VarnelResultCode code) { return code == 5 || code == 7 || code == 14; }

}  // namespace

VarnelResultCode RemoveTagsFromFile(const String& fileName, TTagType tagType) {
  if (!rtl::FileExists(fileName)) return 2;
  // A format without a writer is refused as its automatic save is, and stays as it was.
  if (tagType == ttAutomatic && DetectUnwritableFormat(fileName) != ufNone) return VARNEL_ERROR_FORMAT_NOT_WRITABLE;
  if (tagType == ttAutomatic) {
    // A remover that finds nothing of its kind is no failure; one that could not open, write or
    // replace the file (a read-only file, a file others hold, a full disk) is: the first such code
    // is the answer, so that success means every tag found was removed. An exception is caught,
    // the others still get their turn, and the answer is then 0xFFFF.
    VarnelResultCode result = VARNEL_SUCCESS;
    for (const TRemover& r : kRemovers) {
      try {
        const VarnelResultCode code = Converted(r, r.FromFile(fileName));
        if (result == VARNEL_SUCCESS && CouldNotWrite(code)) result = code;
      } catch (...) {
        result = VARNEL_ERROR_UNKNOWN;
      }
    }
    return result;
  }
  const TRemover* r = RemoverOf(tagType);
  if (!r) return VARNEL_ERROR_UNKNOWN;
  try {
    return Converted(*r, r->FromFile(fileName));
  } catch (...) {
    return VARNEL_ERROR_UNKNOWN;
  }
}

VarnelResultCode RemoveTagsFromStream(rtl::TMemoryStream& stream, TTagType tagType) {
  if (stream.Size() == 0) return 2;
  if (tagType == ttAutomatic && DetectUnwritableFormat(stream) != ufNone) {
    stream.SetPosition(0);
    return VARNEL_ERROR_FORMAT_NOT_WRITABLE;
  }
  if (tagType == ttAutomatic) {
    for (const TRemover& r : kRemovers) {
      try {
        stream.SetPosition(0);
        r.FromStream(stream);
      } catch (...) {
      }
    }
    stream.SetPosition(0);
    return VARNEL_SUCCESS;
  }
  const TRemover* r = RemoverOf(tagType);
  if (!r) return VARNEL_ERROR_UNKNOWN;
  try {
    stream.SetPosition(0);
    return Converted(*r, r->FromStream(stream));
  } catch (...) {
    return VARNEL_ERROR_UNKNOWN;
  }
}

}  // namespace tags::model
