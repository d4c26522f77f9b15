// Stripping tags from a file or a memory stream without loading them: each format module removes
// its own tag; the front end only dispatches and converts the codes.
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include "platform/rtl/SafeReplace.hpp"
#include "tags/formats/OggOpusTags.hpp"
#include "tags/id3/StreamHelpers.hpp"
#include "tags/model/Varnel.hpp"
#include "tags/model/VarnelSaveEngine.hpp"

namespace tags::model {

namespace {

struct TRemover {
  TTagType Type;
  // Rebuilds the file even when it finds nothing to remove: it then runs on a copy, which takes
  // the file's place only when it differs.
  bool RewritesAlways;
  int (*FromFile)(const String& fileName);
  int (*FromStream)(rtl::TStream& stream);
  VarnelResultCode (*Convert)(int32_t code);
};

// In the order the automatic removal runs them.
const TRemover kRemovers[] = {
    {ttAPEv2, false, [](const String& f) { return formats::RemoveAPEv2FromFile(f); },
     [](rtl::TStream& s) { return formats::RemoveAPEv2FromStream(s); }, APEv2ErrorCodeToVarnelErrorCode},
    {ttFlac, true, [](const String& f) { return formats::RemoveFlacTagFromFile(f, 0); },
     [](rtl::TStream& s) { return formats::RemoveFlacTagFromStream(s, 0); }, FlacErrorCodeToVarnelErrorCode},
    {ttID3v1, false, [](const String& f) { return id3::RemoveID3v1TagFromFile(f); },
     [](rtl::TStream& s) { return id3::RemoveID3v1TagFromStream(s); }, ID3v1ErrorCodeToVarnelErrorCode},
    {ttID3v2, false, [](const String& f) { return id3::RemoveID3v2TagFromFile(f); },
     [](rtl::TStream& s) { return id3::RemoveID3v2TagFromStream(s); }, ID3v2ErrorCodeToVarnelErrorCode},
    {ttMP4, true, [](const String& f) { return formats::RemoveMP4TagFromFile(f, false, 0); },
     [](rtl::TStream& s) { return formats::RemoveMP4TagFromStream(s, false, 0); },
     MP4ErrorCodeToVarnelErrorCode},
    {ttOpusVorbis, true, [](const String& f) { return formats::RemoveOpusTagFromFile(f, 0); },
     [](rtl::TStream& s) { return formats::RemoveOpusTagFromStream(s, 0); },
     OpusVorbisErrorCodeToVarnelErrorCode},
    {ttWAV, true, [](const String& f) { return formats::RemoveWAVTagFromFile(f); },
     [](rtl::TStream& s) { return formats::RemoveWAVTagFromStream(s); }, WAVErrorCodeToVarnelErrorCode},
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

bool SameContent(rtl::TStream& x, const String& b) {
  x.Seek(0, rtl::soBeginning);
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
    // The original stays open, locked, until the copy took its place: no other saver gets in.
    rtl::TFileStream source(fileName, rtl::fmOpenRead | rtl::fmShareDenyWrite);
    rtl::TSafeFileReplace replacement(fileName, u".tmp", &source);
    replacement.Stream().CopyFrom(source, source.Size());
    const VarnelResultCode code = remove(replacement.TempFileName());
    if (code != VARNEL_SUCCESS || SameContent(source, replacement.TempFileName())) return code;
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

// Runs `remove` on a view of the file that keeps every change in memory (see
// SaveFileThroughOverlay): when it answers success, what it changed reaches the file, in place
// where only the end of the file changed or a few bytes were overwritten (tags at the end cut off,
// the sizes in front of them set), else through one rebuilt copy; when it answers a failure, the
// file is not touched. A removal that changed nothing writes nothing. Nothing when the view cannot
// serve (the file cannot be opened for writing, the removal moves more data than the view holds):
// the caller then takes the copy.
// With `refusalsByName`, a removal that answers a failure on the view gives no answer either: the
// caller runs the remover by name on a copy, whose answer for a file it cannot take (a damaged one)
// is the one the remover by name has always given.
std::optional<VarnelResultCode> RemoveThroughView(const String& fileName,
                                                  const std::function<VarnelResultCode(rtl::TStream&)>& remove,
                                                  bool readsUnlimited = false, bool refusalsByName = false) {
  VarnelResultCode code = VARNEL_ERROR_UNKNOWN;
  const TFileSaveOutcome outcome = SaveFileThroughOverlay(
      fileName,
      [&](rtl::TStream& view) {
        code = remove(view);
        return code == VARNEL_SUCCESS;
      },
      nullptr, readsUnlimited);
  switch (outcome) {
    case TFileSaveOutcome::Saved: return VARNEL_SUCCESS;
    case TFileSaveOutcome::Refused:
      if (refusalsByName) return std::nullopt;
      return code;
    case TFileSaveOutcome::WriteFailed: return kWritingFailed;
    case TFileSaveOutcome::Held: return kCannotOpenForWriting;
    case TFileSaveOutcome::OtherWay: break;
  }
  return std::nullopt;
}

// A removal that moves the audio of a file too large for the view (FLAC metadata at its start)
// goes straight to the copy: through the view it would read as much as the view may hold before
// giving up. An ID3v2 tag at the start is dropped by the view without reading the audio (a move).
bool MovesALargeFile(const String& fileName, TTagType tagType) {
  try {
    rtl::TFileStream file(fileName, rtl::fmOpenRead | rtl::fmShareDenyWrite);
    // An empty file is left to the removers by name, which answer for it as they always did.
    if (file.Size() == 0) return true;
    if (file.Size() <= std::min(OverlayLimits.Hold, OverlayLimits.Read)) return false;
    if (tagType != ttAutomatic) return false;
    uint8_t head[4] = {};
    file.Seek(id3::GetStackedID3v2SizeAtStart(file), rtl::soBeginning);  // FLAC behind ID3v2 tags
    file.Read(head, 4);
    return std::memcmp(head, "fLaC", 4) == 0;
  } catch (const rtl::Exception&) {
    return true;
  }
}

// An ASF file (WMA, WMV), behind an ID3v2 tag or not. No remover serves its attributes: its
// automatic removal is refused as the WMA type is, and the file stays as it was.
bool HoldsAsf(rtl::TStream& stream) {
  static constexpr uint8_t kAsfHeader[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                             0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
  try {
    stream.SetPosition(0);
    const int64_t at = id3::GetStackedID3v2SizeAtStart(stream);
    uint8_t head[16] = {};
    stream.SetPosition(at);
    const bool asf = stream.Read(head, 16) == 16 && std::memcmp(head, kAsfHeader, 16) == 0;
    stream.SetPosition(0);
    return asf;
  } catch (const rtl::Exception&) {
    return false;
  }
}

bool HoldsAsf(const String& fileName) {
  try {
    rtl::TFileStream file(fileName, rtl::fmOpenRead | rtl::fmShareDenyWrite);
    return HoldsAsf(file);
  } catch (const rtl::Exception&) {
    return false;
  }
}

// Whether the file's first bytes (behind an ID3v2 tag the readers skip) show a file that the FLAC,
// MP4 or Ogg remover takes for none of its own: no "fLaC" nor Ogg FLAC first page for FLAC, no ftyp
// atom first for MP4, no Ogg page of Opus, Vorbis or Theora for Ogg. Such a file is answered by the
// remover's refusal on the view, which reads its headers alone and writes nothing.
bool OfAnotherFormat(const String& fileName, TTagType tagType) {
  try {
    rtl::TFileStream file(fileName, rtl::fmOpenRead | rtl::fmShareDenyWrite);
    if (file.Size() == 0) return false;  // left to the removers by name, which answer as they always did
    uint8_t head[96] = {};
    if (tagType == ttMP4) {
      file.Read(head, 8);
      return std::memcmp(head + 4, "ftyp", 4) != 0;
    }
    file.SetPosition(id3::GetStackedID3v2SizeAtStart(file));
    const int64_t got = file.Read(head, int64_t(sizeof head));
    if (tagType == ttFlac && got >= 4 && std::memcmp(head, "fLaC", 4) == 0) return false;
    if (got < 27 || std::memcmp(head, "OggS", 4) != 0) return true;
    // The first packet of the first page, behind its segment table.
    const int64_t packet = 27 + int64_t(head[26]);
    if (packet + 8 > got) return false;
    const uint8_t* p = head + packet;
    if (tagType == ttFlac) return std::memcmp(p, "\x7F" "FLAC", 5) != 0;
    return std::memcmp(p, "OpusHead", 8) != 0 && std::memcmp(p, "\x01vorbis", 7) != 0 &&
           std::memcmp(p, "\x80theora", 7) != 0;
  } catch (const rtl::Exception&) {
    return false;
  }
}

// Whether the view can hold a rebuild of the whole file (see OverlayLimits).
bool FitsTheView(const String& fileName) {
  try {
    rtl::TFileStream file(fileName, rtl::fmOpenRead | rtl::fmShareDenyWrite);
    return file.Size() <= OverlayLimits.Hold;
  } catch (const rtl::Exception&) {
    return false;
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

// The same on a view of the file, each remover from the view's start. Once a remover left nothing
// (a file that was one tag), the others have nothing to look at: by name they find no tag in an
// empty file, while their stream forms would answer that they cannot read it.
VarnelResultCode RemoveAllFromView(rtl::TStream& view) {
  VarnelResultCode result = VARNEL_SUCCESS;
  for (const TRemover& r : kRemovers) {
    try {
      if (view.Size() == 0) break;
      view.SetPosition(0);
      const VarnelResultCode code = Converted(r, r.FromStream(view));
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
  // A write-back into the file that a killed save left is settled first: a file it leaves
  // half-written is not written over (7), nor one another process holds meanwhile (5).
  switch (rtl::FinishPendingWriteBack(fileName)) {
    case rtl::TPendingWriteBack::Unfinished: return 7;
    case rtl::TPendingWriteBack::Busy: return 5;
    default: break;
  }
  // A format without a writer is refused as its automatic save is, and stays as it was.
  if (tagType == ttAutomatic && DetectUnwritableFormat(fileName) != ufNone) return VARNEL_ERROR_FORMAT_NOT_WRITABLE;
  if (tagType == ttAutomatic && HoldsAsf(fileName)) return VARNEL_ERROR_UNKNOWN;
  // A read-only file is refused by every remover before anything is written; there is no copy to
  // make.
  const bool readOnly = rtl::FileIsReadOnly(fileName);
  if (tagType == ttAutomatic) {
    // All or nothing: the removers run on a view of the file (or else on a copy), whose changes
    // reach the file only when all of them could do their part and something was removed. Tags
    // at the end of the file are cut off in place.
    if (readOnly) return RemoveAll(fileName);
    if (!MovesALargeFile(fileName, tagType))
      if (const auto code = RemoveThroughView(fileName, RemoveAllFromView)) return *code;
    return RemoveThroughCopy(fileName, RemoveAll);
  }
  const TRemover* r = RemoverOf(tagType);
  if (!r) return VARNEL_ERROR_UNKNOWN;
  // The removers of WAV and AIFF tag chunks and of ID3v2 tags (at the start, or in RIFF and AIFF
  // chunks) run on a view of the file too, and so do FLAC, MP4 and Ogg: they rebuild the file behind
  // a shorter header, as a move of what stands behind it where they can (FLAC metadata, a moov in
  // front of the media, Ogg pages that keep their numbers), whatever the file's size. On a file the
  // view can hold whole their reads are not limited (they read it through about once); on a larger
  // one, pages to renumber that the view cannot hold stop it before they are read, and the removal
  // goes to the copy. A file they refuse on the view goes to the copy as well, for the answer their
  // forms by name give. The APEv2 remover works in place, and the ID3v1 remover cuts the file itself.
  const bool rebuilds = tagType == ttFlac || tagType == ttMP4 || tagType == ttOpusVorbis;
  auto removeOnView = [r](rtl::TStream& view) {
    try {
      view.SetPosition(0);
      return Converted(*r, r->FromStream(view));
    } catch (...) {
      return VARNEL_ERROR_UNKNOWN;
    }
  };
  // A file of another format is answered from its headers, whatever its size: no copy is made of
  // a file that holds nothing to remove (on a full volume it would fail, and fill it meanwhile).
  if (!readOnly && rebuilds && OfAnotherFormat(fileName, tagType))
    if (const auto code = RemoveThroughView(fileName, removeOnView)) return *code;
  if (!readOnly && (tagType == ttWAV || tagType == ttID3v2 || rebuilds) && !MovesALargeFile(fileName, tagType)) {
    const auto code = RemoveThroughView(fileName, removeOnView, rebuilds && FitsTheView(fileName), rebuilds);
    if (code) return *code;
  }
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
  if (tagType == ttAutomatic && HoldsAsf(stream)) return VARNEL_ERROR_UNKNOWN;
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
