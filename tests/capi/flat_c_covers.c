/* A C11 client of libArdune through the loader (capi/defs/VarnelDefs.h): pictures of every format
 * added, read, written to files, deleted and saved; the option matrix with and without a handle;
 * vendor strings; tag sizes; audio formats. Saved files go into the output folder, where the C++
 * test reads them back with mutagen.
 *
 * Usage: flat_c_covers <path of libArdune.so> <fixtures folder> <output folder>
 * Exit status 0 when every check passed; each failure is printed. */
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "capi/defs/VarnelDefs.h"
#include "tests/capi/flat_c_files.h"

/* Drives the library's bound entry points from plain C and counts each expectation that does not
   hold. main binds the library, reads the two reference pictures into file-scope buffers and runs
   three test functions, which create and free their own handles. Files to be changed are first
   copied into the output folder, so the fixtures stay as they are. The order matters: folders and
   picture buffers must be set before test_covers runs, and test_options changes library-wide
   defaults that it puts back before the last function creates its handles. */
static int failures = 0;
/* A failed check is counted and the run goes on. The condition is evaluated exactly once, so calls
   with side effects may stand inside it, and the do/while makes the macro one statement that can
   follow an if without braces. */
#define CHECK(cond)                                                            \
  do {                                                                         \
    if (!(cond)) {                                                             \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                              \
    }                                                                          \
  } while (0)

static const char* fixtures;
static const char* outdir;

/* Compares two zero-terminated UTF-16 strings unit by unit, with no folding of letter case. */
static int eq16(const VarnelChar* a, const VarnelChar* b) {
  /* Null equals only null; a null and an empty string count as different. */
  if (!a || !b) return a == b;
  while (*a && *a == *b) ++a, ++b;
  /* The loop stops at the first difference or at the end of a, so this last comparison settles
     prefixes: "ab" against "abc" compares 0 with 'c' and fails. */
  return *a == *b;
}

static void copy_fixture(const char* name, const char* target) { copy_file_to(fixtures, name, outdir, target); }

/* The null and size tests come first, so memcmp never reads past the end of the expected bytes. */
static int same_bytes(const void* data, int64_t size, const unsigned char* expected, int64_t expectedSize) {
  return data && size == expectedSize && memcmp(data, expected, (size_t)size) == 0;
}

/* The reference pictures are filled in by main and freed there after the last test; records made
   by picture() point straight into them. */
static unsigned char* png;
static int64_t png_size;
static unsigned char* jpg;
static int64_t jpg_size;

/* ---- pictures of every format ------------------------------------------------------------ */

static const struct {
  /* Several cases start from the same fixture, so each needs a target name of its own; otherwise a
     later case would overwrite a file saved by an earlier one. */
  const char* Fixture;
  const char* Target;
  int32_t TagType;
  const VarnelChar* Name; /* null: the format names its pictures itself */
} kCoverCases[] = {
    {"model/plain.mp3", "cover_id3v2.mp3", VARNEL_TT_ID3V2, NULL},
    {"model/plain.mp3", "cover_ape.mp3", VARNEL_TT_APEV2, u"Cover Art (Front)"},
    {"model/plain.flac", "cover.flac", VARNEL_TT_FLAC, NULL},
    {"model/plain.m4a", "cover.m4a", VARNEL_TT_MP4, NULL},
    {"model/plain.ogg", "cover.ogg", VARNEL_TT_OPUSVORBIS, u"METADATA_BLOCK_PICTURE"},
    {"model/plain.mp3", "cover_merged.mp3", VARNEL_TT_AUTOMATIC, u"Front"},
};

/* Builds a picture record by value. It only borrows the name, the bytes and the MIME type, so
   these must stay alive as long as the record is used. */
static VarnelCoverArt picture(const VarnelChar* name, const unsigned char* data, int64_t size,
                              const VarnelChar* mime) {
  VarnelCoverArt c;
  /* Clears the fields that are not assigned below, such as DescriptionEncoding. */
  memset(&c, 0, sizeof c);
  c.Name = name;
  c.Data = data;
  c.DataSize = size;
  c.Description = u"Flat cover";
  c.CoverType = 3;
  c.MIMEType = mime;
  /* JPEG gives 1, PNG 2, anything else 0; a null MIME type also gives 0, because eq16 finds null
     unequal to both literals. */
  c.PictureFormat = eq16(mime, u"image/jpeg") ? 1 : eq16(mime, u"image/png") ? 2 : 0;
  c.Width = 4;
  c.Height = 4;
  c.ColorDepth = 24;
  c.NoOfColors = 7;
  return c;
}

/* Takes each format through add, read, export, delete, save and reload, then tests pictures from
   files on a FLAC copy, and last the refusals. The answers differ by call: load and save give 0 on
   success, get and delete give -1 on success and 0 on failure, and AddCoverArt gives the new index
   or -1. */
static void test_covers(void) {
  for (size_t i = 0; i < sizeof kCoverCases / sizeof kCoverCases[0]; ++i) {
    const int32_t type = kCoverCases[i].TagType;
    fprintf(stderr, "cover case %s\n", kCoverCases[i].Target);
    copy_fixture(kCoverCases[i].Fixture, kCoverCases[i].Target);
    VarnelHandle h = pVarnel_Create();
    /* path16 hands out four static buffers in turn, so a path is only good until the fourth call
       after it. */
    CHECK(pVarnel_Load(h, path16(outdir, kCoverCases[i].Target), VARNEL_TT_AUTOMATIC, 0) == 0);
    CHECK(pVarnel_CoverArtCount(h, type) == 0);

    /* Two pictures from memory: PNG then JPEG. */
    CHECK(pVarnel_AddCoverArt(h, type, picture(kCoverCases[i].Name, png, png_size, u"image/png")) == 0);
    /* The answer is the index of the new picture, so the second add gives 1. */
    CHECK(pVarnel_AddCoverArt(h, type, picture(kCoverCases[i].Name, jpg, jpg_size, u"image/jpeg")) == 1);
    CHECK(pVarnel_CoverArtCount(h, type) == 2);

    VarnelCoverArt got;
    memset(&got, 0, sizeof got);
    /* Index 1 is the JPEG, the second picture added. */
    CHECK(pVarnel_GetCoverArt(h, type, 1, &got) == -1);
    CHECK(same_bytes(got.Data, got.DataSize, jpg, jpg_size));
    CHECK(got.PictureFormat == 1);
    CHECK(got.Name != NULL);
    /* The APEv2 description comes back as a byte string marked with encoding 3, not as UTF-16,
       hence the cast to char. */
    if (type == VARNEL_TT_APEV2) CHECK(strcmp((const char*)got.Description, "Flat cover") == 0 && got.DescriptionEncoding == 3);
    if (type == VARNEL_TT_FLAC || type == VARNEL_TT_OPUSVORBIS || type == VARNEL_TT_AUTOMATIC) {
      CHECK(eq16((const VarnelChar*)got.Description, u"Flat cover"));
      CHECK(got.NoOfColors == 7 && got.Width == 4 && got.CoverType == 3);
    }
    /* The case passes no name for FLAC; the name read back is made from the position, so index 1
       gives "Cover art 2". */
    if (type == VARNEL_TT_FLAC) CHECK(eq16(got.Name, u"Cover art 2"));
    if (type == VARNEL_TT_MP4) CHECK(eq16(got.MIMEType, u"image/jpeg"));
    if (type == VARNEL_TT_ID3V2) CHECK(eq16(got.MIMEType, u"image/jpeg") && got.CoverType == 3);

    /* A missing picture leaves the record as it was. */
    VarnelCoverArt untouched = got;
    /* Only indexes 0 and 1 exist here, so 7 must answer 0. */
    CHECK(pVarnel_GetCoverArt(h, type, 7, &untouched) == 0);
    /* Compares the whole record, pointers included, so a field that was merely cleared would show
       as well. */
    CHECK(memcmp(&untouched, &got, sizeof got) == 0);

    /* The first picture to a file, byte for byte. */
    char name[256];
    /* The export name is the target plus an ending: cover.flac gives cover.flac.png. */
    snprintf(name, sizeof name, "%s.png", kCoverCases[i].Target);
    CHECK(pVarnel_GetCoverArtToFile(h, type, 0, path16(outdir, name)) == -1);
    int64_t written_size = 0;
    /* read_file ends the program with status 2 when the file cannot be opened, so an export that
       wrote nothing stops the run here. */
    unsigned char* written = read_file(outdir, name, &written_size);
    CHECK(same_bytes(written, written_size, png, png_size));
    free(written);
    CHECK(pVarnel_GetCoverArtToFile(h, type, 5, path16(outdir, "none.bin")) == 0);

    /* The PNG goes; the JPEG is left. */
    CHECK(pVarnel_DeleteCoverArt(h, type, 0) == -1);
    /* One picture is left at this point; the delete with a bad index must fail and leave the count
       at 1. */
    CHECK(pVarnel_DeleteCoverArt(h, type, 3) == 0);
    CHECK(pVarnel_CoverArtCount(h, type) == 1);
    const int32_t saveType = type == VARNEL_TT_AUTOMATIC ? VARNEL_TT_ID3V2 : type;
    /* The merged case is not saved, so its target stays a copy of the fixture. */
    if (type != VARNEL_TT_AUTOMATIC)
      CHECK(pVarnel_SaveEx(h, path16(outdir, kCoverCases[i].Target), saveType) == 0);
    pVarnel_Free(h);

    if (type == VARNEL_TT_AUTOMATIC) continue;
    /* A new handle makes sure that the picture now comes from the saved file and not from memory. */
    h = pVarnel_Create();
    CHECK(pVarnel_Load(h, path16(outdir, kCoverCases[i].Target), VARNEL_TT_AUTOMATIC, 0) == 0);
    CHECK(pVarnel_CoverArtCount(h, type) == 1);
    memset(&got, 0, sizeof got);
    CHECK(pVarnel_GetCoverArt(h, type, 0, &got) == -1);
    CHECK(same_bytes(got.Data, got.DataSize, jpg, jpg_size));
    /* The merged list holds the same picture. */
    memset(&got, 0, sizeof got);
    /* The format's only picture must also stand at index 0 of the merged list. */
    CHECK(pVarnel_GetCoverArt(h, VARNEL_TT_AUTOMATIC, 0, &got) == -1);
    CHECK(same_bytes(got.Data, got.DataSize, jpg, jpg_size));
    pVarnel_Free(h);
  }

  /* Pictures from files, and the automatic form that tells the format itself. */
  copy_fixture("model/plain.flac", "fromfile.flac");
  VarnelHandle h = pVarnel_Create();
  CHECK(pVarnel_Load(h, path16(outdir, "fromfile.flac"), VARNEL_TT_AUTOMATIC, 0) == 0);
  /* The record carries no bytes, since the calls below take them from the file they are given. */
  VarnelCoverArt record = picture(NULL, NULL, 0, u"image/png");
  CHECK(pVarnel_AddCoverArtFromFile(h, VARNEL_TT_FLAC, path16(fixtures, "model/cover.png"), &record) == -1);
  CHECK(pVarnel_AddCoverArtFromFileAutomatic(h, VARNEL_TT_FLAC, path16(fixtures, "pictures/full.jpg"), NULL,
                                             u"auto", 4, 0) == 1);
  CHECK(pVarnel_AddCoverArtFromFile(h, VARNEL_TT_FLAC, path16(fixtures, "no/such.png"), &record) == 0);
  /* Replaces the picture at index 0, so from here both pictures hold the bytes of full.jpg. */
  CHECK(pVarnel_SetCoverArtFromFile(h, VARNEL_TT_FLAC, 0, path16(fixtures, "pictures/full.jpg"), record) == -1);
  VarnelCoverArt got;
  memset(&got, 0, sizeof got);
  CHECK(pVarnel_GetCoverArt(h, VARNEL_TT_FLAC, 1, &got) == -1);
  CHECK(same_bytes(got.Data, got.DataSize, jpg, jpg_size) && eq16(got.MIMEType, u"image/jpeg"));
  /* The 4 is the value handed to the automatic call above. */
  CHECK(got.CoverType == 4);
  memset(&got, 0, sizeof got);
  CHECK(pVarnel_GetCoverArt(h, VARNEL_TT_FLAC, 0, &got) == -1);
  CHECK(same_bytes(got.Data, got.DataSize, jpg, jpg_size));
  /* Puts the PNG back at index 0, so the file saved next holds the PNG first and the JPEG second. */
  CHECK(pVarnel_SetCoverArt(h, VARNEL_TT_FLAC, 0, picture(NULL, png, png_size, u"image/png")) == -1);
  CHECK(pVarnel_SaveEx(h, path16(outdir, "fromfile.flac"), VARNEL_TT_FLAC) == 0);
  /* No bitmap handle is expected, even though a picture exists at this index. */
  CHECK(pVarnel_GetCoverArtBitmapHandle(h, VARNEL_TT_FLAC, 0) == NULL);
  pVarnel_Free(h);

  /* Formats without pictures, null handles. */
  h = pVarnel_Create();
  /* Full picture data does not help here: both tag types must refuse the add with -1. */
  CHECK(pVarnel_AddCoverArt(h, VARNEL_TT_ID3V1, picture(NULL, png, png_size, u"image/png")) == -1);
  CHECK(pVarnel_AddCoverArt(h, VARNEL_TT_WAV, picture(NULL, png, png_size, u"image/png")) == -1);
  /* ID3v2, FLAC, MP4 and Ogg pictures only come with their bytes. */
  CHECK(pVarnel_AddCoverArt(h, VARNEL_TT_ID3V2, picture(NULL, NULL, 0, u"image/png")) == -1);
  /* The refused add must not leave an empty entry behind. */
  CHECK(pVarnel_CoverArtCount(h, VARNEL_TT_ID3V2) == 0);
  pVarnel_Free(h);
  CHECK(pVarnel_CoverArtCount(NULL, VARNEL_TT_AUTOMATIC) == 0);
  CHECK(pVarnel_AddCoverArt(NULL, VARNEL_TT_AUTOMATIC, picture(NULL, png, png_size, u"image/png")) == -1);
  CHECK(pVarnel_GetCoverArt(NULL, VARNEL_TT_AUTOMATIC, 0, &got) == 0);
}

/* ---- options ------------------------------------------------------------------------------ */

static const struct {
  /* In Set, -1 means accepted and 0 refused. The rows share one handle and run in order, so a row
     can see what an earlier one stored. An accepted value need not read back: option 1 with type 1
     takes 100 but answers 0, and option 9 with type 1 takes 256 and answers 0. */
  int32_t Option, TagType, Value, Set, Get;
} kOptionCases[] = {
    /* option, tag type, value set, SetConfig answer, GetConfig answer */
    {1, 1, 100, -1, 0},  {1, 3, 111, -1, 111}, {1, 5, 222, -1, 222}, {1, 6, 333, -1, 333},
    {1, 7, 444, -1, 444}, {1, 2, 555, 0, 0},   {2, 7, 0, -1, 0},     {2, 1, 1, -1, 1},
    {2, 5, 0, 0, 0},     {3, 5, 0, -1, 0},     {3, 1, 1, -1, 1},     {3, 4, 1, 0, 0},
    {4, 6, 0, -1, 0},    {4, 1, 1, 0, 0},      {5, 1, 1, -1, 1},     {5, 7, 1, 0, 0},
    {6, 1, 1, -1, 1},    {6, 6, 1, 0, 0},      {7, 7, 1, -1, 1},     {7, 1, 0, -1, 0},
    {8, 5, 0, -1, 0},    {8, 6, 0, -1, 0},     {8, 1, 0, -1, 0},     {8, 3, 1, 0, 0},
    {9, 5, 0, -1, 0},    {9, 1, 0, -1, 0},     {9, 7, 1, 0, 0},      {9, 1, 256, -1, 0},
    {10, 1, 1, 0, 0},    {0, 1, 1, 0, 0},
};

static void test_options(void) {
  VarnelHandle h = pVarnel_Create();
  for (size_t i = 0; i < sizeof kOptionCases / sizeof kOptionCases[0]; ++i) {
    /* The argument orders differ: SetConfig takes the value first, then option and tag type, while
       GetConfig begins with the option. */
    const int32_t set = pVarnel_SetConfig(h, kOptionCases[i].Value, kOptionCases[i].Option, kOptionCases[i].TagType);
    const int32_t got = pVarnel_GetConfig(h, kOptionCases[i].Option, kOptionCases[i].TagType);
    /* Counts by hand rather than through CHECK, so that the message can name the row and both
       answers. */
    if (set != kOptionCases[i].Set || got != kOptionCases[i].Get) {
      fprintf(stderr, "option case %zu: set %d get %d\n", i, set, got);
      ++failures;
    }
  }
  /* Option 1 for all formats at once; option 3 and 9 are one field for ID3v2. */
  CHECK(pVarnel_SetConfig(h, 777, 1, 1) == -1);
  /* The one call with tag type 1 must reach types 3, 5, 6 and 7 alike. */
  CHECK(pVarnel_GetConfig(h, 1, 3) == 777 && pVarnel_GetConfig(h, 1, 5) == 777);
  CHECK(pVarnel_GetConfig(h, 1, 6) == 777 && pVarnel_GetConfig(h, 1, 7) == 777);
  CHECK(pVarnel_SetConfig(h, 1, 3, 5) == -1 && pVarnel_GetConfig(h, 9, 5) == 1 && pVarnel_GetConfig(h, 3, 4) == 0);

  /* Defaults: a handle created later copies them, one created before keeps its own. */
  VarnelHandle before = pVarnel_Create();
  /* A null handle addresses the defaults. These values must be read before the changes below. */
  CHECK(pVarnel_GetConfig(NULL, 1, 0) == 4096);
  CHECK(pVarnel_GetConfig(NULL, 2, 0) == 1 && pVarnel_GetConfig(NULL, 3, 0) == 1);
  CHECK(pVarnel_GetConfig(NULL, 4, 0) == 1 && pVarnel_GetConfig(NULL, 5, 0) == 0);
  CHECK(pVarnel_GetConfig(NULL, 6, 0) == 0 && pVarnel_GetConfig(NULL, 7, 0) == 0);
  CHECK(pVarnel_GetConfig(NULL, 8, 0) == 1 && pVarnel_GetConfig(NULL, 9, 0) == 1);
  CHECK(pVarnel_SetConfig(NULL, 8192, 1, 0) == -1);
  /* The odd tag type 99 is accepted with a null handle, and the new default still shows under type
     7 of the next handle. */
  CHECK(pVarnel_SetConfig(NULL, 1, 7, 99) == -1);
  CHECK(pVarnel_SetConfig(NULL, 0, 8, 0) == -1);
  CHECK(pVarnel_SetConfig(NULL, 1, 11, 0) == 0);
  VarnelHandle after = pVarnel_Create();
  CHECK(pVarnel_GetConfig(after, 1, 5) == 8192 && pVarnel_GetConfig(before, 1, 5) == 4096);
  CHECK(pVarnel_GetConfig(after, 7, 7) == 1 && pVarnel_GetConfig(before, 7, 7) == 0);
  CHECK(pVarnel_GetConfig(after, 8, 1) == 0 && pVarnel_GetConfig(before, 8, 1) == 1);
  /* Without cover parsing a load brings no pictures into the merged list. */
  CHECK(pVarnel_Load(after, path16(fixtures, "model/pictures.flac"), VARNEL_TT_AUTOMATIC, 0) == 0);
  /* This handle copied option 8 as 0, while the older one below still has it as 1 and does find
     pictures in the same file. */
  CHECK(pVarnel_CoverArtCount(after, VARNEL_TT_AUTOMATIC) == 0);
  CHECK(pVarnel_Load(before, path16(fixtures, "model/pictures.flac"), VARNEL_TT_AUTOMATIC, 0) == 0);
  CHECK(pVarnel_CoverArtCount(before, VARNEL_TT_AUTOMATIC) > 0);
  /* Undoes the three changes, 8192 back to 4096, option 7 back to 0 and option 8 back to 1; later
     handles would otherwise start with them. */
  CHECK(pVarnel_SetConfig(NULL, 4096, 1, 0) == -1 && pVarnel_SetConfig(NULL, 0, 7, 0) == -1);
  CHECK(pVarnel_SetConfig(NULL, 1, 8, 0) == -1);
  pVarnel_Free(after);
  pVarnel_Free(before);

  /* The load priority of a handle decides which vendor string answers for the merged list. */
  const int32_t flacFirst[9] = {3, 7, 6, 9, 5, 2, 8, 4, 0};
  /* Only the acceptance of the order is checked, as no load follows on this handle. */
  CHECK(pVarnel_SetTagLoadPriority(h, flacFirst) == -1);
  pVarnel_Free(h);
}

/* ---- vendor, sizes, audio formats --------------------------------------------------------- */

static void test_vendor_sizes_formats(void) {
  VarnelHandle h = pVarnel_Create();
  CHECK(pVarnel_Load(h, path16(fixtures, "model/tagged.ogg"), VARNEL_TT_AUTOMATIC, 0) == 0);
  const VarnelChar* vendor = pVarnel_GetVendor(h, VARNEL_TT_OPUSVORBIS);
  CHECK(vendor != NULL && vendor[0] != 0);
  CHECK(eq16(pVarnel_GetVendor(h, VARNEL_TT_AUTOMATIC), vendor));
  /* A format without a vendor string answers null, not an empty string. */
  CHECK(pVarnel_GetVendor(h, VARNEL_TT_ID3V2) == NULL);
  /* Set through the automatic type, the string must show up under both Vorbis and FLAC, although
     the loaded file is an Ogg. */
  CHECK(pVarnel_SetVendor(h, u"Flat vendor", VARNEL_TT_AUTOMATIC) == -1);
  CHECK(eq16(pVarnel_GetVendor(h, VARNEL_TT_OPUSVORBIS), u"Flat vendor"));
  CHECK(eq16(pVarnel_GetVendor(h, VARNEL_TT_FLAC), u"Flat vendor"));
  CHECK(pVarnel_SetVendor(h, u"x", VARNEL_TT_ID3V2) == 0);
  /* An ID3v1 tag has a fixed length of 128 bytes, and that is the answer even for this Ogg file. */
  CHECK(pVarnel_GetTagSize(h, VARNEL_TT_ID3V1) == 128);
  CHECK(pVarnel_GetTagSize(h, VARNEL_TT_OPUSVORBIS) > 0);
  CHECK(pVarnel_GetTagSize(h, VARNEL_TT_ID3V2) == 0);
  CHECK(pVarnel_GetTagSize(h, VARNEL_TT_WMA) == 0);
  pVarnel_Free(h);

  h = pVarnel_Create();
  CHECK(pVarnel_Load(h, path16(fixtures, "model/plain.mp3"), VARNEL_TT_AUTOMATIC, 0) == 0);
  CHECK(pVarnel_GetVendor(h, VARNEL_TT_AUTOMATIC) == NULL);
  pVarnel_Free(h);

  h = pVarnel_Create();
  CHECK(pVarnel_Load(h, path16(fixtures, "model/multi.mp3"), VARNEL_TT_AUTOMATIC, 0) == 0);
  const int32_t id3v2 = pVarnel_GetTagSize(h, VARNEL_TT_ID3V2);
  /* An ID3v2 header alone takes 10 bytes, so a larger size means that there is something behind
     it. */
  CHECK(id3v2 > 10);
  CHECK(pVarnel_GetTagSize(h, VARNEL_TT_AUTOMATIC) > 0);
  pVarnel_Free(h);
  CHECK(pVarnel_GetTagSize(NULL, VARNEL_TT_AUTOMATIC) == 0);

  int64_t size = 0;
  unsigned char* flac = read_file(fixtures, "model/plain.flac", &size);
  CHECK(pVarnel_GetAudioFormatMemory(flac, size) == pVarnel_GetAudioFormat(path16(fixtures, "model/plain.flac")));
  /* Needed beside the comparison above, which would also hold if both calls answered 0. */
  CHECK(pVarnel_GetAudioFormat(path16(fixtures, "model/plain.flac")) != 0);
  free(flac);
  CHECK(pVarnel_GetAudioFormat(NULL) == 0 && pVarnel_GetAudioFormatMemory(NULL, 10) == 0);
}

/* Status 2 stands for a run that could not be set up, 1 for failed checks and 0 for success. */
int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s <libArdune.so> <fixtures> <output folder>\n", argv[0]);
    return 2;
  }
  fixtures = argv[2];
  outdir = argv[3];
  /* All 48 entry points must be bound before the first call, because the tests call through the
     function pointers without testing them. */
  if (!InitVarnelFrom(argv[1]) || VarnelBoundCount() != 48) {
    fprintf(stderr, "the loader did not bind libArdune\n");
    return 2;
  }
  png = read_file(fixtures, "model/cover.png", &png_size);
  jpg = read_file(fixtures, "pictures/full.jpg", &jpg_size);
  test_covers();
  test_options();
  test_vendor_sizes_formats();
  free(png);
  free(jpg);
  /* Unloading also resets the pointers to null, so no library call may follow; handles must be
     freed before this. */
  CHECK(FreeVarnel() == 1 && !VarnelLoaded() && pVarnel_Create == NULL);
  /* With nothing loaded any more, a second unload answers 0. */
  CHECK(FreeVarnel() == 0);
  if (failures) fprintf(stderr, "%d checks failed\n", failures);
  return failures ? 1 : 0;
}
