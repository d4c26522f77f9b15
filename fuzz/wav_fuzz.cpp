// Feeds arbitrary bytes to the WAV tag reader, its chunk walkers and its rebuild: nothing may read
// outside the input, and a rebuild that reports success must load again with what was written.
#include <cstdint>
#include <cstdlib>

#include "tags/formats/WavTags.hpp"
#include "tags/id3/ReadMemoryStream.hpp"

using namespace tags::formats;

namespace {
void Check(bool ok) {
  if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tags::id3::TReadMemoryStream in(data, static_cast<int64_t>(size));
  TWAVTag tag;
  const int loaded = tag.LoadFromStream(in);
  Check(in.Position() == 0);
  for (auto walk : {&SeekRIFF, &SeekRIFFBEXT, &SeekRIFFCART}) {
    in.Seek(0, rtl::soBeginning);
    walk(in);
  }
  for (auto walk : {&SeekRF64, &SeekRF64BEXT, &SeekRF64CART}) {
    in.Seek(0, rtl::soBeginning);
    walk(in);
  }
  in.Seek(0, rtl::soBeginning);
  ValidRIFF(in);
  ValidRF64(in);
  if (loaded != WAVTAGLIBRARY_SUCCESS) return 0;
  for (const auto& f : tag.Frames) f->GetAsText();
  tag.BEXT->GetUMID();
  tag.BEXT->GetCodingHistory();
  tag.CART->GetTagText();

  rtl::TMemoryStream copy;
  copy.WriteBuffer(data, static_cast<int64_t>(size));
  tag.SetTextFrameText(u"INAM", u"fuzz");
  tag.BEXT->SetDescription(u"d");
  if (tag.SaveToStream(copy) == WAVTAGLIBRARY_SUCCESS) {
    TWAVTag back;
    Check(back.LoadFromStream(copy) == WAVTAGLIBRARY_SUCCESS);
    Check(back.ReadFrameByNameAsText(u"INAM") == u"fuzz");
    Check(back.BEXT->GetDescription() == u"d");
  }
  return 0;
}
