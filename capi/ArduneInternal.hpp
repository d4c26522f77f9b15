// What the export units of libArdune share: the handle's pin lists, the conventions for texts
// handed in and out, and the guard that keeps exceptions inside the library.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "capi/Ardune.h"
#include "capi/PinnedList.hpp"
#include "tags/model/Varnel.hpp"

namespace capi {

// The library-wide empty text handed out for an empty value.
extern const char16_t EmptyText[1];

TPinnedStringList& Pins(tags::model::TTags& tags);
TPinnedCoverArtList& PinnedCovers(tags::model::TTags& tags);
// The pinned copy of a built text, or EmptyText for an empty one.
const char16_t* Pin(tags::model::TTags& tags, const String& text);
// A text passed in; null is the empty text.
String In(const VarnelChar* text);
// The value of a tag record: valueSize / 2 code units, without the terminator a caller counted.
String RecordValue(const VarnelChar* value, int32_t valueSize);
// 2 * length + 2.
int32_t ValueSizeOf(const char16_t* text);
// Applies the loaded items of one format to the merged list (types 2-8 and 10).
void ApplyFormat(tags::model::TTags& tags, int32_t tagType);

// The bytes of the merged list's pictures, taken before a merge step of one format (ApplyFormat),
// which replaces them: those of a picture the step let go (read again with other bytes, or not read
// at all with picture parsing off) stay with the handle until the next automatic load or
// Varnel_Free, so that pointers handed out into them stay valid. Made before the step, Keep after.
class TRetiredCoverArts {
public:
  explicit TRetiredCoverArts(tags::model::TTags& tags);
  TRetiredCoverArts(const TRetiredCoverArts&) = delete;
  TRetiredCoverArts& operator=(const TRetiredCoverArts&) = delete;
  void Keep();

private:
  tags::model::TTags& FTags;
  std::vector<std::unique_ptr<rtl::TMemoryStream>> FFormer;
};

// The pictures of one format that a load of that format alone (types 2-10) replaces. Pointers the
// handle handed out into them stay valid until the next automatic load or Varnel_Free: a picture
// the load reads again with the same bytes shows the former bytes (so reading it hands back the same
// pointer), and the bytes of the others stay with the handle. Made before the load, TakeBack after.
class TRetiredPictures {
public:
  TRetiredPictures(tags::model::TTags& tags, int32_t tagType);
  TRetiredPictures(const TRetiredPictures&) = delete;
  TRetiredPictures& operator=(const TRetiredPictures&) = delete;
  void TakeBack();

private:
  tags::model::TTags& FTags;
  int32_t FType;
  std::vector<std::unique_ptr<rtl::TMemoryStream>> FFormer;
};

// Runs `body`; any exception gives `fallback`.
template <class R, class F>
R Guard(R fallback, F&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return fallback;
  }
}

}  // namespace capi
