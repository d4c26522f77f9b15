#include "tags/model/VarnelSaveEngine.hpp"

#include <cstdint>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/rtl/OverlayStream.hpp"
#include "platform/rtl/SafeReplace.hpp"

namespace tags::model {

TOverlayLimits OverlayLimits;

namespace {

// A rewrite of at most this many bytes that leaves the file's size as it was stays in place.
constexpr int64_t kSmallRewrite = 64 * 1024;

// Whether a copy of the file could not simply take its place: it has a second name, or its folder
// may not be written.
bool LikelyWrittenBack(rtl::TFileStream& file, const rtl::String& fileName) {
  struct stat st;
  if (::fstat(file.Handle(), &st) != 0) return false;
  if (st.st_nlink > 1) return true;
  const std::string name = rtl::FileNameToOS(fileName);
  const size_t slash = name.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
  return ::access(folder.c_str(), W_OK) != 0;
}

}  // namespace

TFileSaveOutcome SaveFileThroughOverlay(const rtl::String& fileName, const std::function<bool(rtl::TStream&)>& write,
                                        const std::function<void(rtl::TStream&)>& landing, bool readsUnlimited) {
  if (!rtl::FileExists(fileName) || rtl::FileIsReadOnly(fileName)) return TFileSaveOutcome::OtherWay;
  rtl::FinishPendingWriteBack(fileName);  // an interrupted write-back of the file is settled first
  std::unique_ptr<rtl::TFileStream> file;
  try {
    file = std::make_unique<rtl::TFileStream>(fileName, rtl::fmOpenReadWrite | rtl::fmShareDenyWrite);
  } catch (const rtl::EFileHeld&) {
    return TFileSaveOutcome::Held;
  } catch (const rtl::Exception&) {
    return TFileSaveOutcome::OtherWay;
  }
  // Under the lock: one that is still not settled leaves the file half-written.
  if (rtl::WriteBackPending(file->Handle())) return TFileSaveOutcome::WriteFailed;
  // A file that a rebuild would have to write back (a second name, a folder that may not be
  // written) has what the view reads of it watched from the start: the write-back's proof of the
  // original then costs no read of its own.
  std::unique_ptr<rtl::TWatchedOriginalReads> watched;
  if (LikelyWrittenBack(*file, fileName)) watched = std::make_unique<rtl::TWatchedOriginalReads>(*file);
  std::unique_ptr<rtl::TOverlayStream> view;
  try {
    view = std::make_unique<rtl::TOverlayStream>(*file, OverlayLimits.Hold, readsUnlimited ? INT64_MAX : OverlayLimits.Read);
  } catch (const rtl::Exception&) {
    return TFileSaveOutcome::OtherWay;
  }
  bool written = false;
  try {
    written = write(*view);
  } catch (...) {
    written = false;
  }
  if (view->Overflowed()) return TFileSaveOutcome::OtherWay;
  if (!written) return TFileSaveOutcome::Refused;
  if (landing) {
    view->EndReadLimit();
    try {
      landing(*view);
    } catch (...) {
    }
    view->SetPosition(0);
  }
  if (!view->Changed()) return TFileSaveOutcome::Saved;
  // Copies an earlier save of this file left behind when it was killed go now.
  rtl::RemoveLeftoverTemporaries(fileName);

  try {
    // Writers that rewrote what the file holds already (a removal that found nothing, a save of
    // the same values) leave the file untouched.
    if (view->MatchesFile()) return TFileSaveOutcome::Saved;
  } catch (const rtl::Exception&) {
    return TFileSaveOutcome::WriteFailed;
  }

  // Most of the file rewritten means its content moved: a copy that replaces it in one step keeps
  // the original whole even through a crash, and a reader holding the file mapped keeps its view.
  // So is a rewrite of most of the file whose size changes, however small the file: the stretch
  // written past the old end then carries what stood behind the tag (the audio), which one write
  // killed half-way would leave cut off. Only a rewrite that keeps the size and stays small (a tag
  // at the start rewritten inside its room) or a tag at the end of a larger file changes it in
  // place. A tag at the start that outgrew its room shows as a move of the view (always a copy). A
  // file that gets shorter behind rewritten bytes cannot be changed in one step either: a crash
  // between the writes and the cut would leave stale bytes where readers look for a tag or audio.
  const int64_t rewritten = view->OverwrittenBytes();
  const bool sizeChanged = view->Size() != view->FileSize();
  const bool moved = view->Shifted() || view->RewritesShorterEnd() ||
                     (rewritten * 2 > view->FileSize() && (rewritten > kSmallRewrite || sizeChanged));
  try {
    if (!moved) {
      view->ApplyInPlace();
      return TFileSaveOutcome::Saved;
    }
    // The file stays open, locked, until the copy took its place (or was written back into it).
    rtl::TSafeFileReplace replacement(fileName, u".tmp", file.get());
    view->CopyTo(replacement.Stream());
    view.reset();
    replacement.Commit();
    return TFileSaveOutcome::Saved;
  } catch (const rtl::Exception&) {
    return TFileSaveOutcome::WriteFailed;
  } catch (const std::bad_alloc&) {
    return TFileSaveOutcome::WriteFailed;
  }
}

}  // namespace tags::model
