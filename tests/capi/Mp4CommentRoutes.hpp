// The routes by which the MP4 tests save a comment into a file (the MP4 object, the tag model, the
// flat library), and a look at the atoms of the file they wrote.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "capi/Ardune.h"
#include "tags/formats/Mp4Tags.hpp"
#include "tags/model/Varnel.hpp"
#include "tests/support/TestSupport.hpp"

namespace capitest {

// Each answers the route's result (0 for success, -1 when the comment could not be set).
inline int64_t Mp4ObjectCommentSave(const std::string& path, const char16_t* comment) {
  tags::formats::TMP4Tag tag;
  if (const int r = tag.LoadFromFile(testsupport::U(path))) return r;
  if (!tag.SetText(u"\u00A9cmt", comment)) return -1;
  return tag.SaveToFile(testsupport::U(path));
}

inline int64_t TagModelCommentSave(const std::string& path, const char16_t* comment) {
  tags::model::TTags t;
  if (const int r = t.LoadFromFile(testsupport::U(path))) return r;
  t.SetTag(u"COMMENT", comment);
  return t.SaveToFile(testsupport::U(path), tags::model::ttAutomatic);
}

// A load of `loadType` (with the MP4 pictures left unread when `picturesOff`), `comment` set under
// `name`, and Varnel_SaveEx when `ex`, else Varnel_Save.
inline int32_t FlatCommentSave(const std::string& path, int32_t loadType, const char16_t* name, const char16_t* comment,
                               bool picturesOff, bool ex) {
  const std::u16string file = testsupport::U(path);
  VarnelHandle h = Varnel_Create();
  if (picturesOff) Varnel_SetConfig(h, 0, VARNEL_OPT_PARSE_COVER_ARTS, VARNEL_TT_MP4);
  int32_t result = Varnel_Load(h, file.c_str(), loadType, 1);
  if (result == 0 && !Varnel_SetTag(h, name, comment, loadType)) result = -1;
  if (result == 0) result = ex ? Varnel_SaveEx(h, file.c_str(), loadType) : Varnel_Save(h, file.c_str(), loadType);
  Varnel_Free(h);
  return result;
}

// The bytes of the first atom of that name in the file: the first place the name stands behind a
// size that fits the file; empty when there is none.
inline testsupport::Bytes FirstAtomBytes(const testsupport::Bytes& file, const std::string& text) {
  const testsupport::Bytes name = testsupport::BytesOf(text);
  for (auto at = file.begin(); (at = std::search(at, file.end(), name.begin(), name.end())) != file.end(); ++at) {
    if (at - file.begin() < 4) continue;
    const size_t start = size_t(at - file.begin()) - 4;
    const size_t size = size_t(file[start]) << 24 | size_t(file[start + 1]) << 16 | size_t(file[start + 2]) << 8 |
                        file[start + 3];
    if (size >= 12 && size <= file.size() - start)
      return testsupport::Bytes(file.begin() + long(start), file.begin() + long(start + size));
  }
  return {};
}

}  // namespace capitest
