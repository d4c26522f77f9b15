// Landing a save in a file: every format's writer runs against a copy-on-write view of the file, and
// what they wrote reaches the file only once all of them succeeded, in place where the changes allow.
#pragma once

#include <functional>

#include "platform/rtl/Classes.hpp"

namespace tags::model {

enum class TFileSaveOutcome {
  Saved,        // every change is in the file (or nothing changed)
  Refused,      // `write` answered false; the file was not touched
  WriteFailed,  // the changes could not be written; the file is as it was
  Held,         // another program holds the file (its lock): nothing was written; try again later
  OtherWay,     // not decided here (the file cannot be opened so, or the writers move too much data):
                // nothing was written, and the caller saves the file its own way
};

// Runs `write` on a stream that shows the file `fileName` and keeps what is written in memory, then
// lands it. Changes that overwrite bytes of the file or change its end are written in place (only the
// bytes that changed; the old ones are put back if a write fails), in an order that leaves every tag
// whole at every step. A rewrite of most of the file (a tag that outgrew its room at the start, moved
// audio whatever the file's size) or a file that gets shorter behind rewritten bytes goes through one
// rebuilt copy that replaces the file, written once. The file stays open and locked throughout.
// Writers that would read or hold too much data for memory (a large file being moved) are stopped
// and OtherWay is answered. `landing`, when given, is shown the view once the writers succeeded and
// before anything reaches the file: what it shows is what the file will hold. `readsUnlimited` is for
// a caller that knows the file fits what the view may hold and that its writers read it through about
// once (a rebuild): their reads are then not counted, so that reading some bytes twice (headers, a
// picture in them) does not make a file near the limit take another way after it was read.
TFileSaveOutcome SaveFileThroughOverlay(const rtl::String& fileName, const std::function<bool(rtl::TStream&)>& write,
                                        const std::function<void(rtl::TStream&)>& landing = nullptr,
                                        bool readsUnlimited = false);

// The limits of the above, for tests: bytes held in memory and bytes read from the file.
struct TOverlayLimits {
  int64_t Hold = int64_t(64) << 20;
  int64_t Read = int64_t(64) << 20;
};
extern TOverlayLimits OverlayLimits;

}  // namespace tags::model
