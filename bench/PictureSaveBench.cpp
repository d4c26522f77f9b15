// The picture savers' own cost: the four saves a caller makes (EXIF unchanged, EXIF Artist, IPTC
// keywords, XMP rating), each a load and a save of a picture held in memory, over TIFF, JPEG and PSD
// files of the save sweep's fixtures: a plain TIFF, one whose maker note reaches a preview behind the
// pixels, one whose maker note goes back by its OffsetSchema, a JPEG and a PSD.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>

#include "pictures/Wrx.Exif.hpp"
#include "platform/rtl/Classes.hpp"

namespace {

using namespace pictures;

const char* const Files[] = {"exif.tif", "sweep-nikon3-far.tif", "sweep-canon-schema+200.tif", "exif-ii.jpg",
                             "exif.psd"};
const char* const Saves[] = {"ExifUnchanged", "ExifArtist", "IptcKeywords", "XmpRating"};

rtl::Bytes Fixture(const std::string& name) {
  std::ifstream in(std::string(ARDUNE_SOURCE_DIR) + "/tests/fixtures/pictures/" + name, std::ios::binary);
  return rtl::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Save(TBytesPersist& graphic, int save) {
  if (save < 2) {
    TExifData d;
    d.LoadFromGraphic(graphic);
    if (save == 1) d.Sections(esGeneral).SetStringValue(315, u"Bench artist");
    d.SaveToGraphic(graphic);
  } else if (save == 2) {
    TIPTCData i;
    i.LoadFromGraphic(graphic);
    rtl::TStringList words;
    words.Add(u"bench");
    words.Add(u"keyword");
    i.SetKeywords(words);
    i.SaveToGraphic(graphic);
  } else {
    TXMPPacket x;
    x.LoadFromGraphic(graphic);
    x.UpdateProperty(xsXMPBasic, u"Rating", xpSimple, u"3");
    x.SaveToGraphic(graphic);
  }
}

void BM_PictureSave(benchmark::State& state) {
  const rtl::Bytes original = Fixture(Files[state.range(0)]);
  if (original.empty()) {
    state.SkipWithError("fixture missing");
    return;
  }
  for (auto _ : state) {
    TBytesPersist graphic(original);
    Save(graphic, int(state.range(1)));
    benchmark::DoNotOptimize(graphic.Bytes.data());
  }
  state.SetLabel(std::string(Files[state.range(0)]) + " " + Saves[state.range(1)]);
}
BENCHMARK(BM_PictureSave)->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1, 2, 3}})->Unit(benchmark::kMicrosecond);

}  // namespace
