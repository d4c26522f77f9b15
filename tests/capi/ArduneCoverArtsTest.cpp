// Pictures of every format through the C11 client (bound by the loader): the files it saved hold
// exactly the picture bytes, as mutagen reads them. A record read from the library and handed back
// keeps the picture it points into.
#include <gtest/gtest.h>

#include <string>

#include "capi/Ardune.h"
#include "tests/support/TestSupport.hpp"

namespace {

using namespace testsupport;

TEST(ArduneCoverArts, CClientPassesAndMutagenReadsThePictures) {
  TempDir dir;
  std::string out;
  const int rc = testsupport::Run(Quote(FLAT_C_COVERS) + " " + Quote(ARDUNE_SHARED_LIBRARY) + " " +
                                      Quote(ARDUNE_FIXTURES_DIR) + " " + Quote(dir.Path()),
                                  &out, true);
  ASSERT_EQ(rc, 0) << out;

  // Each saved file holds one picture, the JPEG; the FLAC built from files holds the PNG then the JPEG.
  const std::string script = R"PY(
import sys, base64
from mutagen.id3 import ID3
from mutagen.apev2 import APEv2
from mutagen.flac import FLAC, Picture
from mutagen.mp4 import MP4
from mutagen.oggvorbis import OggVorbis
d, fx = sys.argv[1].split("|")
jpg = open(fx + "/pictures/full.jpg", "rb").read()
png = open(fx + "/model/cover.png", "rb").read()
apic = ID3(d + "/cover_id3v2.mp3").getall("APIC")
print("ID3v2", len(apic), apic[0].data == jpg, apic[0].mime, int(apic[0].type), apic[0].desc)
ape = APEv2(d + "/cover_ape.mp3")
print("APEv2", [k.lower() for k in ape.keys()], ape["Cover Art (Front)"].value == b"Flat cover\0" + jpg)
f = FLAC(d + "/cover.flac").pictures
print("FLAC", len(f), f[0].data == jpg, f[0].mime, f[0].type, f[0].desc, f[0].colors)
m = MP4(d + "/cover.m4a")["covr"]
print("MP4", len(m), bytes(m[0]) == jpg, m[0].imageformat == m[0].FORMAT_JPEG)
o = [Picture(base64.b64decode(v)) for v in OggVorbis(d + "/cover.ogg")["metadata_block_picture"]]
print("OGG", len(o), o[0].data == jpg, o[0].mime, o[0].desc, o[0].colors)
f = FLAC(d + "/fromfile.flac").pictures
print("FILES", len(f), f[0].data == png, f[0].mime, f[1].data == jpg, f[1].mime, f[1].type, f[1].desc)
)PY";
  ASSERT_EQ(RunPython(script, dir.Path() + "|" + ARDUNE_FIXTURES_DIR, &out), 0) << out;
  EXPECT_EQ(out,
            "ID3v2 1 True image/jpeg 3 Flat cover\n"
            "APEv2 ['cover art (front)'] True\n"
            "FLAC 1 True image/jpeg 3 Flat cover 7\n"
            "MP4 1 True True\n"
            "OGG 1 True image/jpeg Flat cover 7\n"
            "FILES 2 True image/png True image/jpeg 4 auto\n");
}

// A record from Varnel_GetCoverArt points into the very picture that Varnel_SetCoverArt replaces
// when the record is handed back with a changed field.
struct TRoundTripCase {
  const char* Fixture;
  int32_t TagType;
};
const TRoundTripCase kRoundTripCases[] = {
    {"flac/picture.flac", VARNEL_TT_AUTOMATIC}, {"flac/picture.flac", VARNEL_TT_FLAC},
    {"mp4/mutagen.m4a", VARNEL_TT_AUTOMATIC},   {"mp4/mutagen.m4a", VARNEL_TT_MP4},
    {"opus/opus.opus", VARNEL_TT_OPUSVORBIS},   {"id3v2/ffmpeg_v24_apic.mp3", VARNEL_TT_ID3V2},
    {"ape/cover.ape", VARNEL_TT_APEV2},
};

TEST(ArduneCoverArts, RecordHandedBackKeepsItsPicture) {
  for (const TRoundTripCase& c : kRoundTripCases) {
    SCOPED_TRACE(std::string(c.Fixture) + " type " + std::to_string(c.TagType));
    TempDir d;
    const std::u16string file = U(CopyFixture(d, c.Fixture));
    VarnelHandle h = Varnel_Create();
    ASSERT_EQ(Varnel_Load(h, file.c_str(), VARNEL_TT_AUTOMATIC, 0), 0);
    VarnelCoverArt record{};
    ASSERT_EQ(Varnel_GetCoverArt(h, c.TagType, 0, &record), -1);
    ASSERT_GT(record.DataSize, 0);
    const std::string bytes(static_cast<const char*>(record.Data), size_t(record.DataSize));
    record.Description = u"Round trip";
    record.CoverType = 4;
    EXPECT_EQ(Varnel_SetCoverArt(h, c.TagType, 0, record), -1);
    VarnelCoverArt back{};
    ASSERT_EQ(Varnel_GetCoverArt(h, c.TagType, 0, &back), -1);
    EXPECT_EQ(std::string(static_cast<const char*>(back.Data), size_t(back.DataSize)), bytes);
    Varnel_Free(h);
  }
}

}  // namespace
