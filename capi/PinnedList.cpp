/*
 * Keeps copies of texts and pictures at stable addresses, so that pointers into them can be handed
 * to a caller. Texts are shared: a hash index finds an equal one before another copy is made.
 * Pictures are not; each call adds an entry, and callers look for an existing one by index or
 * owner first if they want to reuse it.
 */
#include "capi/PinnedList.hpp"

#include "platform/rtl/SysUtils.hpp"

namespace capi {

void TPinnedStringList::Clear() {
  // Both must be emptied together, as the index holds positions in the vector.
  FIndex.clear();
  PinnedStrings.clear();
}

int TPinnedStringList::FindString(const String& text) const {
  auto it = FIndex.find(text);
  return it == FIndex.end() ? -1 : static_cast<int>(it->second);
}

const char16_t* TPinnedStringList::PinString(const String& text) {
  auto it = FIndex.find(text);
  if (it != FIndex.end()) return PinnedStrings[it->second]->c_str();
  PinnedStrings.push_back(std::make_unique<String>(text));
  FIndex.emplace(text, PinnedStrings.size() - 1);
  return PinnedStrings.back()->c_str();
}

int TPinnedCoverArtList::PinCoverArt(rtl::TStream& stream, int32_t index,
                                     const tags::formats::TOpusVorbisCoverArtInfo& info, uintptr_t owner) {
  auto pin = std::make_unique<TPinnedCoverArt>();
  stream.Seek(0, rtl::soBeginning);
  pin->PictureBytes.CopyFrom(stream, stream.Size());
  // Copying leaves the position at the end, so the copy is rewound for its first reader.
  pin->PictureBytes.Seek(0, rtl::soBeginning);
  pin->CoverIndex = index;
  pin->PictureInfo = info;
  pin->Owner = owner;
  PinnedCovers.push_back(std::move(pin));
  return static_cast<int>(PinnedCovers.size()) - 1;
}

int TPinnedCoverArtList::Find(int32_t index) const {
  for (size_t i = 0; i < PinnedCovers.size(); ++i)
    if (PinnedCovers[i]->CoverIndex == index) return static_cast<int>(i);
  return -1;
}

int TPinnedCoverArtList::FindOwner(uintptr_t owner) const {
  for (size_t i = 0; i < PinnedCovers.size(); ++i)
    if (PinnedCovers[i]->Owner == owner) return static_cast<int>(i);
  return -1;
}

int64_t TPinnedCoverArtList::PinnedBytes() const {
  int64_t total = 0;
  for (const auto& pin : PinnedCovers) total += pin->PictureBytes.Size();
  return total;
}

bool TPinnedCoverArtList::Delete(int position) {
  if (position < 0 || position >= static_cast<int>(PinnedCovers.size())) return false;
  // Later entries move down by one, so positions found earlier are stale.
  PinnedCovers.erase(PinnedCovers.begin() + position);
  return true;
}

String Bytes2MB(int64_t size) { return rtl::ByteSizeToText(size); }

void PByte2String(const uint8_t* bytes, String& text) {
  text.clear();
  if (!bytes) return;
  // Each byte becomes the character of the same number, as in Latin-1: 0xE9 gives U+00E9.
  for (; *bytes; ++bytes) text += char16_t(*bytes);
}

}  // namespace capi
