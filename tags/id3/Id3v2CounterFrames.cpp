// ID3v2 play counter (PCNT) and popularimeter (POPM) frames.
#include "tags/id3/Id3v2FrameContent.hpp"
#include "tags/id3/Id3v2Tags.hpp"

namespace tags::id3 {

using framecontent::TContent;

namespace {

// A big-endian counter of any length from the position to the end; a longer one than four bytes
// leaves its last four.
uint32_t ReadCounter(rtl::TMemoryStream& s) {
  // Bytes 00 00 01 2C give 300. With nothing left to read the loop does not run and the result is
  // 0, which GetPopularimeter relies on for frames that end after the rating.
  uint32_t value = 0;
  for (uint8_t b : framecontent::Remaining(s)) value = (value << 8) | b;
  return value;
}

}  // namespace

// A missing frame gives 0, an exception while reading gives 0xFFFFFFFF. The stream is rewound in
// both the good and the failed case.
uint32_t TID3v2Tag::GetPlayCount(int frameIndex) {
  rtl::TMemoryStream* s = FrameContent(frameIndex);
  if (!s) return 0;
  uint32_t count = 0;
  try {
    count = ReadCounter(*s);
  } catch (...) {
    count = 0xFFFFFFFF;
  }
  s->SetPosition(0);
  return count;
}

uint32_t TID3v2Tag::GetPlayCount(std::u16string_view frameID) {
  const int i = FrameExists(frameID);
  return i < 0 ? 0 : GetPlayCount(i);
}

bool TID3v2Tag::SetPlayCount(int frameIndex, uint32_t playCount) {
  // The counter is written as four bytes whatever its value, so 300 is stored as 00 00 01 2C.
  return SetFrameContent(frameIndex, TContent().BE32(playCount).Data);
}

bool TID3v2Tag::SetPlayCount(std::u16string_view frameID, uint32_t playCount) {
  return SetPlayCount(FindOrAddFrame(frameID), playCount);
}

bool TID3v2Tag::GetPopularimeter(int frameIndex, String& email, uint8_t& rating, uint32_t& playCounter) {
  email.clear();
  rating = 0;
  playCounter = 0;
  rtl::TMemoryStream* s = FrameContent(frameIndex);
  if (!s) return false;
  bool result = false;
  try {
    email = ReadText(*s, id3v2teISO88591);
    rating = framecontent::NextByte(*s);
    // The counter has its own try so that a failure there keeps the email and rating already read;
    // the result is still false.
    try {
      playCounter = ReadCounter(*s);
      result = true;
    } catch (...) {
      playCounter = 0xFFFFFFFF;
    }
  } catch (...) {
  }
  s->SetPosition(0);
  return result;
}

bool TID3v2Tag::SetPopularimeter(int frameIndex, const String& email, uint8_t rating, uint32_t playCounter) {
  TContent c;
  c.LowBytes(email).Byte(0).Byte(rating);
  // A zero counter is left out and the content ends with the rating; ReadCounter turns the absent
  // bytes back into 0.
  if (playCounter != 0) c.BE32(playCounter);
  return SetFrameContent(frameIndex, c.Data);
}

int TID3v2Tag::FindPopularimeter(const String& email, uint8_t& rating, uint32_t& playCounter) {
  for (int i : FrameIndexes(u"POPM")) {
    String frameEmail;
    uint8_t frameRating = 0;
    uint32_t frameCounter = 0;
    // The email must match exactly, including case, and the first match wins.
    if (GetPopularimeter(i, frameEmail, frameRating, frameCounter) && frameEmail == email) {
      rating = frameRating;
      playCounter = frameCounter;
      return i;
    }
    // Keeps the outputs at 0 when no frame matches; without a POPM frame the loop never runs and
    // the caller's values stay.
    rating = 0;
    playCounter = 0;
  }
  return -1;
}

bool TID3v2Tag::SetPopularimeterByEmail(const String& email, uint8_t rating, uint32_t playCounter) {
  uint8_t oldRating = 0;
  uint32_t oldCounter = 0;
  int i = FindPopularimeter(email, oldRating, oldCounter);
  if (i < 0) i = AddFrame(u"POPM");
  return SetPopularimeter(i, email, rating, playCounter);
}

}  // namespace tags::id3
