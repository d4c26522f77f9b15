// BeginUpdate/EndUpdate of an EXIF data object for one scope, for the units that change several
// tags at once and report them as one change.
#pragma once

#include "pictures/Wrx.Exif.hpp"

namespace pictures {

class TUpdateScope {
public:
  explicit TUpdateScope(TCustomExifData* d) : FData(d) { FData->BeginUpdate(); }
  ~TUpdateScope() { FData->EndUpdate(); }
  TUpdateScope(const TUpdateScope&) = delete;
  TUpdateScope& operator=(const TUpdateScope&) = delete;

private:
  TCustomExifData* FData;
};

}  // namespace pictures
