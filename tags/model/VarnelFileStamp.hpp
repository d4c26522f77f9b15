// What a load saw of a file, so that a later save into it can tell whether another saver changed
// it in between: a save made from a stale load would write the other saver's fields back to what
// they were.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/rtl/CachedReadStream.hpp"

namespace tags::model {

class TFileStamp {
public:
  // The file as `st` (an fstat of the open file) shows it. When it changed so shortly before that
  // a later change could leave its times as they are (file times move in steps of the kernel's
  // clock), the stretches `file` reads from now on are checksummed too.
  TFileStamp(const struct stat& st, rtl::TCachedReadStream* file);

  // Whether the file is still as stamped: `st` is a stat of it taken under the saver's lock and
  // `content` reads it from its start (a view of it with nothing written yet). Identity, size and
  // times must be the same; after a recent change, every stretch the load read must be too.
  bool StillHolds(const struct stat& st, rtl::TStream& content) const;

private:
  struct TSpan {
    int64_t Offset;
    int64_t Count;
    uint32_t Crc;
  };
  dev_t FDevice;
  ino_t FInode;
  int64_t FSize;
  timespec FModified;
  timespec FChanged;
  bool FRecent = false;
  bool FTooMany = false;  // more stretches than are kept; the times then decide alone
  std::vector<TSpan> FSpans;
};

}  // namespace tags::model
