#include "tags/id3/Id3v2Containers.hpp"

#include <cstring>

#include "tags/id3/StreamHelpers.hpp"

namespace tags::id3 {

TSourceFileType TID3v2Containers::LocateTag(TID3v2Tag&, rtl::TStream&, bool& tagFound) {
  tagFound = false;
  return sftUnknown;
}

void TID3v2Containers::ReadMPEGAttributes(TID3v2Tag&, rtl::TStream&) {}

bool TID3v2Containers::Save(TID3v2Tag&, std::u16string_view, rtl::TStream&, uint32_t, int& result) {
  result = ID3V2LIBRARY_SUCCESS;
  return false;
}

bool TID3v2Containers::RemoveFromFile(std::u16string_view, int& result) {
  result = ID3V2LIBRARY_ERROR_EMPTY_TAG;
  return false;
}

bool TID3v2Containers::RemoveFromStream(rtl::TMemoryStream&, int& result) {
  result = ID3V2LIBRARY_ERROR_EMPTY_TAG;
  return false;
}

double TID3v2Containers::PlayTime(TID3v2Tag& tag) { return tag.PlayTime(); }

bool ID3v2SearchTag(rtl::TStream& stream, uint32_t searchLength) {
  const int64_t start = stream.Position();
  const int64_t left = stream.Size() - start;
  const int64_t count = std::min<int64_t>(searchLength, std::max<int64_t>(left, 0));
  if (count >= 3) {
    rtl::Bytes window(static_cast<size_t>(count));
    const int64_t got = Read2(stream, window.data(), count);
    for (int64_t k = 0; k + 3 <= got; ++k) {
      if (std::memcmp(window.data() + k, "ID3", 3) == 0) {
        stream.Seek(start + k, rtl::soBeginning);
        return true;
      }
    }
  }
  stream.Seek(start, rtl::soBeginning);
  return false;
}

}  // namespace tags::id3
