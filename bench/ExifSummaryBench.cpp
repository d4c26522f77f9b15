// The picture view's per-picture work: load the metadata of a JPEG and build its summary text, over a
// generated set of 2,000 small JPEGs; the EXIF, the IPTC and the XMP are all read (EXIF with GPS and a thumbnail, an XMP packet, a Photoshop IPTC
// block), from memory and from files.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "pictures/EXIFParsing.hpp"
#include "pictures/Wrx.Exif.hpp"
#include "platform/rtl/Classes.hpp"

namespace {

using namespace pictures;
constexpr int PictureCount = 2000;

// Everything that varies is derived from `n`, so a picture has the same content in every run. The
// segments are appended to `out` in file order: the header, Exif, XMP, the Photoshop block, then
// the scan.
rtl::Bytes MakeJpeg(int n) {
  TExifData exif;
  // Odd pictures are big-endian and even ones little-endian, so both byte orders are parsed
  // equally often.
  exif.SetEndianness(n % 2 ? BigEndian : SmallEndian);
  exif.SetCameraMake(u"Ardune");
  exif.SetCameraModel(u"Bench " + rtl::IntToStr(n));
  exif.SetTitle(u"Picture " + rtl::IntToStr(n));
  exif.SetAuthor(u"Bencher");
  exif.SetCopyright(u"(c) Bencher");
  // The remainders keep each part in range, and a day of at most 28 exists in every month. Picture
  // 59 gets 4 December 2020, 11:59.
  exif.SetDateTime(rtl::EncodeDateTime(2020, 1 + n % 12, 1 + n % 28, n % 24, n % 60, 0, 0));
  exif.SetDateTimeOriginal(rtl::EncodeDateTime(2020, 1 + n % 12, 1 + n % 28, n % 24, n % 60, 0, 0));
  // A fraction in tenths: picture 10 gets 28/10, which is f/2.8.
  exif.SetFNumber({uint32_t(18 + n % 60), 10});
  exif.SetExposureTime({1, uint32_t(30 + n % 1000)});
  exif.ISOSpeedRatings().SetAsString(rtl::IntToStr(100 * (1 + n % 32)));
  // Cycles through 0/3, -1/3 and -2/3, so the signed fraction is covered as well.
  exif.SetExposureBiasValue({-(n % 3), 3});
  exif.SetFocalLength({uint32_t(24 + n % 100), 1});
  exif.SetMeteringMode(static_cast<TExifCode>(n % 7));
  exif.SetExposureProgram(static_cast<TExifCode>(n % 9));
  exif.Flash().SetBitSet(static_cast<uint16_t>(n % 2 ? 0x19 : 0x10));
  exif.GPSLatitude().Assign(uint32_t(n % 90), 30u, 15u, ltNorth);
  exif.GPSLongitude().Assign(uint32_t(n % 180), 7u, 39u, lnWest);
  TBytesPersist thumb(rtl::Bytes{0xFF, 0xD8, 0xFF, 0xC0, 0, 11, 8, 0, 12, 0, 16, 1, 1, 0x11, 0, 0xFF, 0xD9});
  exif.SetThumbnail(&thumb);

  rtl::TMemoryStream out, block;
  WriteJPEGFileHeader(out);
  // The Exif header and the saved tags form one segment's payload, so they are gathered in `block`
  // first and written with a single size.
  block.WriteBuffer(ExifSegmentHeader, 6);
  exif.SaveToStream(block);
  WriteJPEGSegment(out, jm::APP1, block.Memory(), block.Size());
  // The length is given explicitly, so a zero byte in the header does not cut the string short.
  std::string xmp(reinterpret_cast<const char*>(XMPSegmentHeader), sizeof XMPSegmentHeader);
  xmp += "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
         "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description rdf:about='' "
         "xmlns:dc='http://purl.org/dc/elements/1.1/'><dc:title><rdf:Alt><rdf:li xml:lang='x-default'>Picture " +
         std::to_string(n) + "</rdf:li></rdf:Alt></dc:title></rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end='w'?>";
  // Exif and XMP both travel in APP1 segments; a reader tells them apart by the header at the
  // start of the payload.
  WriteJPEGSegment(out, jm::APP1, xmp.data(), static_cast<int64_t>(xmp.size()));
  TBytesPersist iptc(rtl::Bytes{0x1C, 2, 0, 0, 2, 0, 4, 0x1C, 2, 25, 0, 5, 'b', 'e', 'n', 'c', 'h'});
  WriteJPEGSegment(out, *CreateAdobeApp13Segment({CreateAdobeBlock(1028, &iptc)}));
  const uint8_t scan[] = {0xFF, 0xDA, 0, 2, 0x12, 0x34, 0x56, 0xFF, 0xD9};
  out.WriteBuffer(scan, sizeof scan);
  return out.ToBytes();
}

// Built on the first call and then kept. The benchmarks reach it before their timed loops, so
// making the pictures is not measured.
const std::vector<rtl::Bytes>& Pictures() {
  static const std::vector<rtl::Bytes> all = [] {
    std::vector<rtl::Bytes> v;
    for (int i = 0; i < PictureCount; ++i) v.push_back(MakeJpeg(i));
    return v;
  }();
  return all;
}

// Writes the bytes of Pictures() to disk once, so both benchmarks work on the same pictures. File
// i holds picture i.
const std::vector<std::u16string>& PictureFiles() {
  static const std::vector<std::u16string> names = [] {
    // An array rather than a pointer to a literal, because mkdtemp writes the final name into it.
    char tmpl[] = "/tmp/ardune-exif-bench-XXXXXX";
    const std::string dir = ::mkdtemp(tmpl);
    std::vector<std::u16string> v;
    for (int i = 0; i < PictureCount; ++i) {
      const std::string name = dir + "/" + std::to_string(i) + ".jpg";
      const auto& b = Pictures()[static_cast<size_t>(i)];
      rtl::WriteAllBytes(rtl::FromUtf8(name), b.data(), b.size());
      v.push_back(rtl::FromUtf8(name));
    }
    return v;
  }();
  return names;
}

// What the view reads: the summary text, the XMP title and the IPTC keywords.
size_t Summarise(TExifData& exif, TIPTCData& iptc) {
  // The number returned adds up unlike things: schemas, keywords and characters. It only has to
  // depend on each result, so that the caller can hand the sum to DoNotOptimize and the work is
  // kept. A picture without Exif still counts its XMP and IPTC.
  size_t n = static_cast<size_t>(exif.XMPPacket().SchemaCount());
  rtl::TStringList words;
  iptc.GetKeywords(words);
  n += static_cast<size_t>(words.Count());
  if (exif.Empty()) return n;
  rtl::String text;
  ExifSummaryText(exif, text);
  return n + text.size();
}

// The pictures are fetched ahead of the loop. Inside it, each picture gets new metadata objects,
// so their construction and destruction are part of the measured time.
void FromMemory(benchmark::State& state) {
  const auto& pictures = Pictures();
  for (auto _ : state) {
    size_t total = 0;
    for (const auto& p : pictures) {
      TUserMemoryStream stream(p.data(), static_cast<int64_t>(p.size()));
      TExifData exif;
      exif.LoadFromGraphic(stream);
      // The Exif and IPTC loads share one stream, and the second must also start at the beginning
      // of the JPEG, wherever the first one stopped.
      stream.SetPosition(0);
      TIPTCData iptc;
      iptc.LoadFromGraphic(stream);
      total += Summarise(exif, iptc);
    }
    benchmark::DoNotOptimize(total);
  }
  // Each iteration covers the whole set, so the reported rate is pictures per second.
  state.SetItemsProcessed(state.iterations() * PictureCount);
}
BENCHMARK(FromMemory)->Unit(benchmark::kMillisecond);

// The same work as FromMemory, with opening, reading and closing each file added to the time.
void FromFiles(benchmark::State& state) {
  const auto& files = PictureFiles();
  for (auto _ : state) {
    size_t total = 0;
    for (const auto& f : files) {
      rtl::TFileStream stream(f, rtl::fmOpenRead | rtl::fmShareDenyWrite);
      TExifData exif;
      exif.LoadFromGraphic(stream);
      stream.SetPosition(0);
      TIPTCData iptc;
      iptc.LoadFromGraphic(stream);
      total += Summarise(exif, iptc);
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * PictureCount);
}
BENCHMARK(FromFiles)->Unit(benchmark::kMillisecond);

}  // namespace
