// The song and the save the write-back tests share: a save that outgrows the tag's room rewrites the
// whole file shifted, and a second name for the file makes that a write-back.
#pragma once

#include <string>

#include "tags/model/Varnel.hpp"
#include "tests/support/TestSupport.hpp"

namespace writebacksong {

// The save: a new title and a comment that outgrows the tag's room, so the whole file is rewritten
// shifted (a second name makes it a write-back). 90 when the file cannot be loaded.
inline int Save(const std::string& path) {
  tags::model::TTags t;
  if (t.LoadFromFile(testsupport::U(path)) != 0) return 90;
  t.SetTag(u"TITLE", u"Ours");
  t.SetTag(u"COMMENT", testsupport::U(std::string(3000, 'c')));
  return t.SaveToFile(testsupport::U(path));
}

// A 1.6 MB MP3 (the write-back writes it in two blocks): the tagged 3-second fixture with its
// audio frames repeated.
inline testsupport::Bytes LongSong() {
  const testsupport::Bytes small = testsupport::ReadFile(testsupport::Fixture("killpoint/small.mp3"));
  const size_t tag = 10 + (size_t(small[6]) << 21 | size_t(small[7]) << 14 | size_t(small[8]) << 7 | size_t(small[9]));
  testsupport::Bytes song = small;
  for (int i = 0; i < 33; ++i) song.insert(song.end(), small.begin() + long(tag), small.end());
  return song;
}

}  // namespace writebacksong
