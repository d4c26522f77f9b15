// What the FLAC and Ogg savers share: a failure that carries its result code, one guard that turns
// whatever a save raised into a result code, and rebuilding the caller's stream.
#pragma once

#include <functional>
#include <new>

#include "platform/rtl/Classes.hpp"
#include "platform/rtl/SafeReplace.hpp"

namespace tags::formats::savesteps {

// A save step that failed with a result code.
struct SaveFailure {
  int code;
};

// Runs one save and turns what it raised into a result code (`errorCode` for anything but a
// SaveFailure).
template <class F>
int Guarded(F&& step, int errorCode = 0xFFFF) {
  try {
    return step();
  } catch (const SaveFailure& failure) {
    return failure.code;
  } catch (const rtl::Exception&) {
  } catch (const std::bad_alloc&) {
  }
  return errorCode;
}

// Rebuilds the caller's stream with `write(source, output)`. A stream over a named file gets the new
// content through a copy beside it that is then written back into the same file (the caller's handle
// shows it): the file is whole, old or new, if the process is killed at any step, and none of it is
// held in memory. A memory stream takes the copy built in memory as its own block; another stream (a
// file without a name) takes its bytes.
inline void RebuildStream(rtl::TStream& stream, const std::function<void(rtl::TStream&, rtl::TStream&)>& write) {
  const auto* file = dynamic_cast<rtl::THandleStream*>(&stream);
  const rtl::String name = file ? rtl::NameOfOpenFile(*file) : rtl::String();
  if (!name.empty()) {
    rtl::TSafeFileReplace copy(name, u".tmp", const_cast<rtl::THandleStream*>(file), true);
    write(stream, copy.Stream());
    copy.Commit();
    stream.SetPosition(0);
    return;
  }
  rtl::TMemoryStream output;
  // About the source's size, and room for tags that grow: a block doubled on the way would hold the
  // bytes written so far twice while it moves.
  const int64_t size = stream.Size();
  output.Reserve(size + size / 16 + (64 << 10));
  write(stream, output);
  rtl::TakeRebuilt(stream, output);
}

}  // namespace tags::formats::savesteps
