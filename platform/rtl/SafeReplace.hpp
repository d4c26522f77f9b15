// Rebuilding a file without ever putting the original at risk.
//
// The new content is written to a temporary file created exclusively beside the original (never
// following a link, never reusing an existing name, with the original's permission bits). Commit()
// flushes and syncs it and renames it over the original in one step; until then the original is
// untouched, and if anything fails or Commit() is never called the temporary file is removed.
#pragma once

#include <functional>
#include <memory>

#include "platform/rtl/Classes.hpp"

namespace rtl {

class TSafeFileReplace {
public:
  // `originalName` is the file to replace (it need not exist yet: then the new file is created with
  // mode 0666 less the umask). `nameHint` is appended to the temporary name, which is
  // "<original><nameHint>.<random>", so a format's habitual temporary suffix stays recognisable
  // while no existing file is ever opened or overwritten. Raises EFOpenError when the original exists
  // but is no regular file (a device, a FIFO, a socket, a folder) or may not be written
  // (`FileIsReadOnly`), EFCreateError when no temporary file can be created.
  explicit TSafeFileReplace(std::u16string_view originalName, std::u16string_view nameHint = u".tmp");
  ~TSafeFileReplace();
  TSafeFileReplace(const TSafeFileReplace&) = delete;
  TSafeFileReplace& operator=(const TSafeFileReplace&) = delete;

  // The temporary file, open for reading and writing, positioned at 0.
  THandleStream& Stream() { return *FStream; }
  const String& TempFileName() const { return FTempName; }
  const String& TargetFileName() const { return FTarget; }

  // Keep the original's modification time on the new file.
  bool PreserveModTime = false;

  // Flushes, syncs and renames the temporary file over the original, then syncs the folder.
  // Raises EWriteError (flush or sync failed) or EInOutError (rename failed); the original is then
  // unchanged and the temporary file is gone.
  void Commit();
  // Drops the temporary file; the original stays as it was.
  void Abandon();
  bool Committed() const { return FCommitted; }

  // For tests: called before each step ("create", "sync", "rename") with its name; a hook that throws
  // makes that step fail.
  static std::function<void(const char* step)> FaultHook;

private:
  String FTarget;
  String FTempName;
  std::unique_ptr<THandleStream> FStream;
  bool FCommitted = false;
  std::optional<TFileTime> FOriginalTime;
};

// Convenience: build the replacement with `writer` and commit it. Returns false (original intact) if
// the writer or the commit raised.
bool SafeReplaceFile(std::u16string_view originalName, const std::function<void(TStream&)>& writer,
                     std::u16string_view nameHint = u".tmp", bool preserveModTime = false);

}  // namespace rtl
