#include "platform/rtl/LoadGuard.hpp"

#include <algorithm>
#include <cstring>
#include <time.h>

#include "platform/rtl/CachedReadStream.hpp"
#include "platform/rtl/Classes.hpp"
#include "platform/rtl/Hash.hpp"
#include "platform/rtl/SafeReplace.hpp"

namespace rtl {

namespace {

// A change this close before the load may share its change time with a change after it (the
// kernel's clock moves in ticks, and some file systems keep whole seconds).
constexpr int64_t kRecentNs = int64_t(2) * 1000 * 1000 * 1000;
bool Same(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

}  // namespace

void TLoadGuard::Fail(const String& fileName, int code) {
  FLoading.reset();
  auto r = std::make_shared<TRecord>();
  r->FileName = fileName;
  struct stat st;
  if (::stat(FileNameToOS(fileName).c_str(), &st) == 0) {
    r->Identified = true;
    r->Device = st.st_dev;
    r->Inode = st.st_ino;
  }
  r->Failure = code;
  FRecord = std::move(r);
}

void TLoadGuard::BeginLoad(const String& fileName, const struct stat& st, TCachedReadStream& file) {
  FLoading = std::make_shared<TRecord>();
  TRecord& r = *FLoading;
  r.FileName = fileName;
  r.Identified = true;
  r.Device = st.st_dev;
  r.Inode = st.st_ino;
  r.Size = st.st_size;
  r.Changed = st.st_ctim;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  r.Recent = (int64_t(now.tv_sec) - r.Changed.tv_sec) * 1000000000 + (now.tv_nsec - r.Changed.tv_nsec) < kRecentNs;
  r.Stretches.reserve(16);
  TRecord* record = FLoading.get();
  // One stretch per read from the file (a block of the cache or more): the record grows with what
  // the load reads, and checking it reads that again, however many reads it took (a long Opus
  // stream read page by page).
  file.OnSourceRead = [record](int64_t offset, const uint8_t* data, int64_t count) {
    record->Stretches.push_back({offset, count, HashBytes(data, size_t(count))});
  };
}

void TLoadGuard::EndLoad(TCachedReadStream& file) {
  file.OnSourceRead = nullptr;
  if (!FLoading) return;
  if (file.ReadFailed()) {
    FLoading->Failure = 5;
    FLoading->Stretches.clear();
  }
  FRecord = std::move(FLoading);
  FLoading.reset();
}

void TLoadGuard::EndLoadKeepingEarlier(TCachedReadStream& file) {
  const std::shared_ptr<const TRecord> earlier = FRecord;
  struct stat st;
  // A block of memory the file's bytes were (a copy of it loaded from memory) is the same source
  // while the file still holds those bytes, which the check below tells.
  const bool same = earlier && FLoading && !file.ReadFailed() && ::fstat(file.Handle(), &st) == 0 &&
                    (SameFile(*earlier, st) || (!earlier->FileName.empty() && earlier->FileName == FLoading->FileName) ||
                     (IsBlock(*earlier) && earlier->Failure == 0 && int64_t(st.st_size) == earlier->Size));
  if (!same) {
    EndLoad(file);
    return;
  }
  // Still recording: what the check reads again is the file as it is now, as this load's reader saw it.
  const bool holds = Verdict(st, file) == lgAdmit;
  file.OnSourceRead = nullptr;
  if (holds) {
    if (!earlier->Spans) {
      FLoading->Spans = false;
    } else {
      // Both show the file as it is now: a stretch that others cover tells nothing more, so a
      // reload of the same format adds nothing however often it runs.
      FLoading->Stretches.insert(FLoading->Stretches.end(), earlier->Stretches.begin(), earlier->Stretches.end());
      DropCovered(FLoading->Stretches);
    }
    FRecord = std::move(FLoading);
  }
  FLoading.reset();
}

void TLoadGuard::DropCovered(std::vector<TSpan>& stretches) {
  std::sort(stretches.begin(), stretches.end(), [](const TSpan& a, const TSpan& b) {
    return a.Offset != b.Offset ? a.Offset < b.Offset : a.Count > b.Count;
  });
  // [runStart, reach): bytes the stretches kept so far cover without a gap.
  int64_t runStart = 0, reach = -1;
  size_t kept = 0;
  for (const TSpan& s : stretches) {
    const int64_t end = s.Offset + s.Count;
    if (s.Offset >= runStart && end <= reach) continue;
    if (s.Offset > reach) runStart = s.Offset;
    reach = std::max(reach, end);
    stretches[kept++] = s;
  }
  stretches.resize(kept);
}

void TLoadGuard::Failed(int code) {
  if (!FRecord) return;
  // The stretches stay: they still tell a copy of the file in memory (ShowsLoaded).
  auto r = std::make_shared<TRecord>(*FRecord);
  r->Failure = code;
  FRecord = std::move(r);
}

void TLoadGuard::LoadBlock(const void* data, int64_t size) {
  FLoading.reset();
  auto r = std::make_shared<TRecord>();
  r->Size = size;
  if (size > 0) r->Stretches.push_back({0, size, HashBytes(data, size_t(size))});
  FRecord = std::move(r);
}

bool TLoadGuard::ShowsLoaded(TStream& content) const {
  if (!FRecord || !FRecord->Spans || FRecord->Stretches.empty()) return false;
  const TRecord& r = *FRecord;
  auto* memory = dynamic_cast<TCustomMemoryStream*>(&content);
  if (!memory || memory->Size() != r.Size) return false;
  const uint8_t* bytes = static_cast<const uint8_t*>(memory->Memory());
  for (const TSpan& s : r.Stretches)
    if (s.Offset < 0 || s.Count < 0 || s.Offset + s.Count > r.Size ||
        HashBytes(bytes + s.Offset, size_t(s.Count)) != s.Hash)
      return false;
  return true;
}

bool TLoadGuard::SameFile(const TRecord& r, const struct stat& st) {
  return r.Identified && st.st_dev == r.Device && st.st_ino == r.Inode;
}

bool TLoadGuard::MatchesIdentity(const struct stat& st) const { return SameFile(*FRecord, st); }

bool TLoadGuard::IsBlock(const TRecord& r) { return !r.Identified && r.FileName.empty(); }

bool TLoadGuard::ShowsBlock(const struct stat& st, const String& target, TStream* content) const {
  const TRecord& r = *FRecord;
  if (!r.Spans || r.Stretches.empty() || int64_t(st.st_size) != r.Size) return false;
  TBlockCache& c = FBlockCache;
  if (c.Record == FRecord && c.Device == st.st_dev && c.Inode == st.st_ino && c.Size == st.st_size &&
      Same(c.Changed, st.st_ctim) && Same(c.Modified, st.st_mtim))
    return c.Shows;
  bool shows = false;
  try {
    std::unique_ptr<TFileStream> file;
    if (!content) {
      file = std::make_unique<TFileStream>(target, fmOpenRead | fmShareDenyNone);
      content = file.get();
    }
    const int64_t position = content->Position();
    shows = SameStretches(r, *content);
    content->SetPosition(position);
  } catch (const Exception&) {
    shows = false;
  }
  c = {FRecord, st.st_dev, st.st_ino, st.st_size, st.st_ctim, st.st_mtim, shows};
  return shows;
}

bool TLoadGuard::SameStretches(const TRecord& r, TStream& content) {
  std::vector<uint8_t> bytes;
  for (const TSpan& s : r.Stretches) {
    bytes.resize(size_t(s.Count));
    content.SetPosition(s.Offset);
    int64_t got = 0;
    while (got < s.Count) {
      const int64_t n = content.Read(bytes.data() + got, s.Count - got);
      if (n <= 0) break;
      got += n;
    }
    if (got != s.Count || HashBytes(bytes.data(), size_t(s.Count)) != s.Hash) return false;
  }
  return true;
}

bool TLoadGuard::NamesFile(const struct stat& st, const String& target, TStream* content) const {
  if (MatchesIdentity(st)) return true;
  // A block of memory names the file that holds its bytes: the file it was read from, or a copy.
  if (IsBlock(*FRecord)) return S_ISREG(st.st_mode) && ShowsBlock(st, target, content);
  struct stat loaded;
  if (::stat(FileNameToOS(FRecord->FileName).c_str(), &loaded) == 0)
    return loaded.st_dev == st.st_dev && loaded.st_ino == st.st_ino;
  return !target.empty() && target == FRecord->FileName;
}

bool TLoadGuard::Names(const String& target) const {
  if (!FRecord) return false;
  struct stat st;
  if (::stat(FileNameToOS(target).c_str(), &st) != 0) return target == FRecord->FileName;
  return NamesFile(st, target);
}

int TLoadGuard::FailureFor(const String& target) const {
  return FRecord && FRecord->Failure != 0 && Names(target) ? FRecord->Failure : 0;
}

TLoadGuard::TVerdict TLoadGuard::Verdict(const struct stat& st, TStream& content) const {
  const TRecord& r = *FRecord;
  if (r.Failure != 0) return lgNotReadWhole;
  const bool sameSize = int64_t(st.st_size) == r.Size;
  // The change time moves with every change of the file, content or not, and no program can set
  // it back: while it stands, the file is as loaded.
  if (MatchesIdentity(st) && sameSize && Same(st.st_ctim, r.Changed) && (!r.Recent || !r.Spans)) return lgAdmit;
  if (!r.Spans || !sameSize) return lgChanged;
  // Something moved it (a new time, mode, link or attribute, or a write), or it was too recent to
  // tell: the bytes decide. A file put in its place with the same bytes counts as the same.
  try {
    return SameStretches(r, content) ? lgAdmit : lgChanged;
  } catch (const Exception&) {
    return lgChanged;
  }
}

TLoadGuard::TVerdict TLoadGuard::Check(const String& target, const struct stat& st, TStream& content) const {
  if (!FRecord || !NamesFile(st, target, &content)) return lgAdmit;
  return Verdict(st, content);
}

TLoadGuard::TVerdict TLoadGuard::Check(const String& target) const {
  if (!FRecord || !Names(target)) return lgAdmit;
  if (FRecord->Failure != 0) return lgNotReadWhole;
  std::unique_ptr<TFileStream> file;
  try {
    // Alone for the moment of the check: a saver or loader of this library holding the file is
    // not waited for.
    file = std::make_unique<TFileStream>(target, fmOpenRead | fmShareExclusive);
  } catch (const EFileHeld&) {
    return lgHeld;
  } catch (const Exception&) {
    return lgAdmit;  // missing or unreadable: the saver answers for it
  }
  struct stat st;
  if (::fstat(file->Handle(), &st) != 0) return lgAdmit;
  return Check(target, st, *file);
}

int TLoadGuard::Code(TVerdict verdict, int cannotOpen, int changed) {
  switch (verdict) {
    case lgAdmit: return 0;
    case lgChanged: return changed;
    default: return cannotOpen;
  }
}

bool TLoadGuard::SettleBeforeSave(const String& target) {
  switch (FinishPendingWriteBack(target)) {
    case TPendingWriteBack::Unfinished:
    case TPendingWriteBack::Busy: return false;
    default: return true;
  }
}

int TLoadGuard::Refusal(const String& target, int cannotOpen, int changed) const {
  // Every saver by name passes here before it opens the file: none writes into a file a killed
  // write-back left half-written (an object that loaded nothing included), and an object that read
  // the file before the kill finds the settled file changed.
  if (!SettleBeforeSave(target)) return cannotOpen;
  if (!FRecord) return 0;
  return Code(Check(target), cannotOpen, changed);
}

int TLoadGuard::Refusal(TStream& stream, int cannotOpen, int changed) const {
  auto* handle = dynamic_cast<THandleStream*>(&stream);
  // A copy in memory of what a load could not read whole keeps its tags, as the file does.
  if (!handle) return FRecord && FRecord->Failure != 0 && ShowsLoaded(stream) ? cannotOpen : 0;
  struct stat st;
  if (::fstat(handle->Handle(), &st) != 0) return 0;
  if (S_ISREG(st.st_mode) && WriteBackPending(handle->Handle())) return cannotOpen;
  if (!FRecord || !NamesFile(st, String(), &stream)) return 0;
  const int64_t position = stream.Position();
  const TVerdict verdict = Verdict(st, stream);
  stream.SetPosition(position);
  return Code(verdict, cannotOpen, changed);
}

bool TLoadGuard::Held(const String& target) {
  try {
    TFileStream file(target, fmOpenRead | fmShareExclusive);
  } catch (const EFileHeld&) {
    return true;
  } catch (const Exception&) {
  }
  return false;
}

void TLoadGuard::Restamp(const String& target, const TLoadGuard* saved) {
  if (!FRecord || FRecord->Failure != 0) return;
  struct stat st;
  if (::stat(FileNameToOS(target).c_str(), &st) != 0) {
    FRecord.reset();
    return;
  }
  Restamp(target, st, saved);
}

void TLoadGuard::Restamp(TStream& stream, const TLoadGuard* saved) {
  if (!FRecord || FRecord->Failure != 0) return;
  auto* handle = dynamic_cast<THandleStream*>(&stream);
  struct stat st;
  if (!handle || ::fstat(handle->Handle(), &st) != 0 || !NamesFile(st, String())) return;
  Restamp(FRecord->FileName, st, saved);
}

bool TLoadGuard::IsOver(TStream& stream) const {
  auto* handle = dynamic_cast<THandleStream*>(&stream);
  struct stat st;
  return FRecord && handle && ::fstat(handle->Handle(), &st) == 0 && S_ISREG(st.st_mode) && NamesFile(st, String());
}

void TLoadGuard::Restamp(const String& name, const struct stat& st, const TLoadGuard* saved) {
  auto r = std::make_shared<TRecord>();
  r->FileName = name;
  r->Identified = true;
  r->Device = st.st_dev;
  r->Inode = st.st_ino;
  r->Changed = st.st_ctim;
  const TRecord* content = saved ? saved->FRecord.get() : nullptr;
  if (content && content->Failure == 0 && content->Spans) {
    // The size is the content's: a file found otherwise since was changed by someone else.
    r->Size = content->Size;
    r->Recent = true;
    r->Stretches = content->Stretches;
  } else {
    r->Size = st.st_size;
    r->Spans = false;
  }
  FRecord = std::move(r);
}

TGuardedFileLoad::TGuardedFileLoad(TLoadGuard& guard, const String& fileName, int64_t waitMs) : FGuard(guard) {
  TCachedReadStream::TOpenResult opened = TCachedReadStream::orCannotOpen;
  FFile = TCachedReadStream::OpenFile(fileName, opened, waitMs);
  if (!FFile) {
    // Not there: nothing was loaded. There but closed to this load (rights, another's lock): its
    // tags are not known, and a save would write over them.
    // 7: a killed save's write-back into it that cannot be finished (it stays half-written).
    if (opened != TCachedReadStream::orNoFile && FileExists(fileName))
      FGuard.Fail(fileName, opened == TCachedReadStream::orUnfinishedSave ? 7 : 5);
    return;
  }
  struct stat st;
  if (!FFile->OpenedStat(st)) {
    FGuard.Fail(fileName, 5);
    FFile.reset();
    return;
  }
  FGuard.BeginLoad(fileName, st, *FFile);
  FRecording = true;
}

TGuardedFileLoad::~TGuardedFileLoad() { End(); }

TStream* TGuardedFileLoad::Stream() { return FFile.get(); }

bool TGuardedFileLoad::End() {
  if (!FFile) return true;
  if (FRecording) {
    FRecording = false;
    FGuard.EndLoadKeepingEarlier(*FFile);
  }
  return !FFile->ReadFailed();
}

}  // namespace rtl
