// What the flat interface keeps alive for its caller: pinned copies of texts and pictures, held in
// a handle's two user slots and freed with it.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "tags/formats/OggOpusTags.hpp"
#include "tags/model/Varnel.hpp"

namespace capi {

using rtl::String;

// Pinned texts. Each text is stored once, in its own allocation, so its characters keep their
// address until Clear, however many texts are added after it.
class TPinnedStringList : public tags::model::TTags::TUserObject {
public:
  std::vector<std::unique_ptr<String>> PinnedStrings;

  ~TPinnedStringList() override { Clear(); }
  void Clear();
  // Position of the first stored text equal to `text` (exact), or -1.
  int FindString(const String& text) const;
  // The characters of the stored text equal to `text`, which is copied in when new.
  const char16_t* PinString(const String& text);

private:
  std::unordered_map<String, size_t> FIndex;  // text -> position of its first copy
};

// One picture kept alive for the caller. Owner is the address of the comment the picture was
// decoded from (0 for none): a pin belongs to its picture, not to the picture's position, so
// deleting or adding other pictures never releases it. The address is only compared, never used.
class TPinnedCoverArt {
public:
  rtl::TMemoryStream PictureBytes;
  int32_t CoverIndex = 0;
  tags::formats::TOpusVorbisCoverArtInfo PictureInfo;
  uintptr_t Owner = 0;
  // The comment was replaced by a load of the Ogg tag alone: the pin stays (its picture did not
  // change), and a comment read again with the same picture takes it over.
  bool Retired = false;
};

class TPinnedCoverArtList : public tags::model::TTags::TUserObject {
public:
  std::vector<std::unique_ptr<TPinnedCoverArt>> PinnedCovers;

  ~TPinnedCoverArtList() override { Clear(); }
  // Copies the whole stream from its start; the position of the new entry.
  int PinCoverArt(rtl::TStream& stream, int32_t index, const tags::formats::TOpusVorbisCoverArtInfo& info,
                  uintptr_t owner = 0);
  int Find(int32_t index) const;
  // Position of the pin of the picture of `owner`, or -1.
  int FindOwner(uintptr_t owner) const;
  // Bytes held by all pins.
  int64_t PinnedBytes() const;
  bool Delete(int position);
  void Clear() {
    PinnedCovers.clear();
    Retired.clear();
  }
  // Picture bytes of format objects a load of one format replaced, and of merged pictures its merge
  // step let go, kept until the next automatic load or the handle's end, so that pointers into them
  // stay valid.
  std::vector<std::unique_ptr<rtl::TMemoryStream>> Retired;
};

// The process's byte-size text ("1023 Byte", "1.00 KB", ...).
String Bytes2MB(int64_t size);
// One character per byte up to the first zero byte; empty for a null pointer.
void PByte2String(const uint8_t* bytes, String& text);

}  // namespace capi
