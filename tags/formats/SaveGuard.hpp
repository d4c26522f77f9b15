// What the FLAC and Ogg savers share: a failure that carries its result code, one guard that turns
// whatever a save raised into a result code, and handing rebuilt bytes to the caller's stream.
#pragma once

#include <new>

#include "platform/rtl/Classes.hpp"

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

// The caller's stream takes the rebuilt bytes.
inline void ReplaceStreamContents(rtl::TStream& stream, rtl::TMemoryStream& output) {
  stream.SetPosition(0);
  output.SetPosition(0);
  stream.CopyFrom(output, output.Size());
  if (stream.Size() != output.Size()) stream.SetSize(output.Size());
  stream.SetPosition(0);
}

}  // namespace tags::formats::savesteps
