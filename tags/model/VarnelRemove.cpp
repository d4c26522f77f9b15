// Stripping tags from a file or a memory stream without loading them: each format module removes
// its own tag; the front end only dispatches and converts the codes.
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include "platform/rtl/SafeReplace.hpp"
#include "tags/formats/OggOpusTags.hpp"
#include "tags/model/Varnel.hpp"

namespace tags::model {

namespace {

struct TRemover {
  TTagType Type;
  // Rebuilds the file even when it finds nothing to remove: it then runs on a copy, which takes
  // the file's place only when it differs.
  bool RewritesAlways;
  int (*FromFile)(const String& fileName);
  int (*FromStream)(rtl::TMemoryStream& stream);
  VarnelResultCode (*Convert)(int32_t code);
};

// In the order the automatic removal runs them.
const TRemover kRemovers[] = {
    {ttAPEv2, false, [](const String& f) { return formats::RemoveAPEv2FromFile(f); },
     [](rtl::TMemoryStream& s) { return formats::RemoveAPEv2FromStream(s); }, APEv2ErrorCodeToVarnelErrorCode},
    {ttFlac, true, [](const String& f) { return formats::RemoveFlacTagFromFile(f, 0); },
     [](rtl::TMemoryStream& s) { return formats::RemoveFlacTagFromStream(s, 0); }, FlacErrorCodeToVarnelErrorCode},
    {ttID3v1, false, [](const String& f) { return id3::RemoveID3v1TagFromFile(f); },
     [](rtl::TMemoryStream& s) { return id3::RemoveID3v1TagFromStream(s); }, ID3v1ErrorCodeToVarnelErrorCode},
    {ttID3v2, false, [](const String& f) { return id3::RemoveID3v2TagFromFile(f); },
     [](rtl::TMemoryStream& s) { return id3::RemoveID3v2TagFromStream(s); }, ID3v2ErrorCodeToVarnelErrorCode},
    {ttMP4, true, [](const String& f) { return formats::RemoveMP4TagFromFile(f, false, 0); },
     [](rtl::TMemoryStream& s) { return formats::RemoveMP4TagFromStream(s, false, 0); },
     MP4ErrorCodeToVarnelErrorCode},
    {ttOpusVorbis, true, [](const String& f) { return formats::RemoveOpusTagFromFile(f, 0); },
     [](rtl::TMemoryStream& s) { return formats::RemoveOpusTagFromStream(s, 0); },
     OpusVorbisErrorCodeToVarnelErrorCode},
    {ttWAV, true, [](const String& f) { return formats::RemoveWAVTagFromFile(f); },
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

const VarnelResultCode kCannotOpenForWriting = 5;
const VarnelResultCode kWritingFailed = 7;

bool SameContent(const String& a, const String& b) {
  rtl::TFileStream x(a, rtl::fmOpenRead | rtl::fmShareDenyWrite);
  rtl::TFileStream y(b, rtl::fmOpenRead | rtl::fmShareDenyWrite);
  if (x.Size() != y.Size()) return false;
  std::vector<char> bx(1 << 16), by(1 << 16);
  for (int64_t left = x.Size(); left > 0;) {
    const int64_t n = std::min<int64_t>(left, int64_t(bx.size()));
    x.ReadBuffer(bx.data(), n);
    y.ReadBuffer(by.data(), n);
    if (std::memcmp(bx.data(), by.data(), size_t(n)) != 0) return false;
    left -= n;
  }
  return true;
}

// Runs `remove` on a complete copy of the file, which then takes the file's place (keeping the
// file's identity) only when `remove` answered success and the copy differs: a failure anywhere
// leaves the file as it was, and a removal that found nothing writes nothing.
VarnelResultCode RemoveThroughCopy(const String& fileName, const std::function<VarnelResultCode(const String&)>& remove) {
  try {
    rtl::TSafeFileReplace replacement(fileName, u".tmp");
    {
      rtl::TFileStream source(fileName, rtl::fmOpenRead | rtl::fmShareDenyWrite);
      replacement.Stream().CopyFrom(source, source.Size());
    }
    const VarnelResultCode code = remove(replacement.TempFileName());
    if (code != VARNEL_SUCCESS || SameContent(fileName, replacement.TempFileName())) return code;
    try {
      replacement.Commit();
    } catch (const rtl::EFOpenError&) {
      return kCannotOpenForWriting;
    }
    return VARNEL_SUCCESS;
  } catch (const rtl::EFOpenError&) {
    return kCannotOpenForWriting;
  } catch (const rtl::Exception&) {
    return kWritingFailed;
  } catch (const std::bad_alloc&) {
    return kWritingFailed;
  }
}

// The automatic removal on the file named: every remover in turn. A remover that finds nothing of
// its kind is no failure; one that could not open, write or replace the file is: the first such
// code is the answer. An exception is caught, the others still get their turn, and the answer is
// then 0xFFFF.
VarnelResultCode RemoveAll(const String& fileName) {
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

}  // namespace

VarnelResultCode RemoveTagsFromFile(const String& fileName, TTagType tagType) {
  if (!rtl::FileExists(fileName)) return 2;
  // A format without a writer is refused as its automatic save is, and stays as it was.
  if (tagType == ttAutomatic && DetectUnwritableFormat(fileName) != ufNone) return VARNEL_ERROR_FORMAT_NOT_WRITABLE;
  // A read-only file is refused by every remover before anything is written; there is no copy to
  // make.
  const bool readOnly = rtl::FileIsReadOnly(fileName);
  if (tagType == ttAutomatic) {
    // All or nothing: the removers run on a copy, which replaces the file only when all of them
    // could do their part and something was removed.
    return readOnly ? RemoveAll(fileName) : RemoveThroughCopy(fileName, RemoveAll);
  }
  const TRemover* r = RemoverOf(tagType);
  if (!r) return VARNEL_ERROR_UNKNOWN;
  auto removeOne = [r](const String& name) {
    try {
      return Converted(*r, r->FromFile(name));
    } catch (...) {
      return VARNEL_ERROR_UNKNOWN;
    }
  };
  return r->RewritesAlways && !readOnly ? RemoveThroughCopy(fileName, removeOne) : removeOne(fileName);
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
