/* A C11 client of libArdune: loads the library with dlopen, binds every export by name and runs
 * tables of cases over the fixtures. Files it writes go into the output folder, where the C++ test
 * reads them back with mutagen and ffprobe.
 *
 * Usage: flat_c_client <path of libArdune.so> <fixtures folder> <output folder>
 * Exit status 0 when every check passed; each failure is printed. */
#include <dlfcn.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "capi/Ardune.h"
#include "tests/capi/flat_c_files.h"

/* Both CHECK and the hand-printed comparisons add to this count. A failure never ends a test
   early, so one run can report many of them, and main looks at the total only after the last test. */
static int failures = 0;
/* The condition is evaluated exactly once, and many conditions are the very calls that change the
   handle, so this macro must never be compiled out as assert can be. Execution goes on after a
   failure, which is why later code tests a pointer again before it uses it. The do/while form lets
   it stand as the single statement of an unbraced if or for. */
#define CHECK(cond)                                                       \
  do {                                                                    \
    if (!(cond)) {                                                        \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                         \
    }                                                                     \
  } while (0)

/* ---- the bound exports ------------------------------------------------------------------ */

static struct {
  /* These prototypes are written out by hand and filled from dlsym through a cast, so the compiler
     can't compare them with the header. A changed parameter list has to be changed here too, or
     the call goes out with the wrong arguments. */
  VarnelHandle (*Create)(void);
  int32_t (*Free)(VarnelHandle);
  int32_t (*Load)(VarnelHandle, const VarnelChar*, int32_t, int32_t);
  int32_t (*LoadFromMemory)(VarnelHandle, const void*, int64_t, int32_t, int32_t);
  int32_t (*LoadFromBASS)(VarnelHandle, uint32_t);
  int32_t (*Save)(VarnelHandle, const VarnelChar*, int32_t);
  int32_t (*SaveEx)(VarnelHandle, const VarnelChar*, int32_t);
  /* The three outputs are the address of the saved image, its size in bytes and the save handle.
     The client never frees the address itself; it passes the save handle to FreeSaveHandle once it
     has finished reading. */
  int32_t (*SaveToMemory)(VarnelHandle, const void*, int64_t, int32_t, void**, int64_t*, VarnelSaveHandle*);
  int32_t (*SaveToMemoryEx)(VarnelHandle, const void*, int64_t, int32_t, void**, int64_t*, VarnelSaveHandle*);
  int32_t (*FreeSaveHandle)(VarnelSaveHandle*);
  int32_t (*RemoveTag)(const VarnelChar*, int32_t);
  int32_t (*RemoveTagFromMemory)(const void*, int64_t, int32_t, void**, int64_t*, VarnelSaveHandle*);
  int32_t (*Loaded)(VarnelHandle, int32_t);
  const VarnelChar* (*GetTag)(VarnelHandle, const VarnelChar*, int32_t);
  /* The untyped record must have the shape that belongs to the tag type. The tests below pass
     VarnelExtTagFull for ID3v2 and the merged list, VarnelExtTagMP4 for MP4 and Xtra, and
     VarnelExtTag for the other formats. A smaller record than the type calls for would be written
     past its end. */
  int32_t (*GetTagEx)(VarnelHandle, const VarnelChar*, int32_t, void*);
  int32_t (*GetTagByIndexEx)(VarnelHandle, int32_t, int32_t, void*);
  int32_t (*TagCount)(VarnelHandle, int32_t);
  int32_t (*GetTagData)(VarnelHandle, int32_t, int32_t, VarnelTagData*);
  int32_t (*GetCARTPostTimer)(VarnelHandle, int32_t, VarnelCARTPostTimer*);
  int32_t (*SetTag)(VarnelHandle, const VarnelChar*, const VarnelChar*, int32_t);
  int32_t (*SetTagEx)(VarnelHandle, int32_t, const void*);
  int32_t (*AddTag)(VarnelHandle, const VarnelChar*, const VarnelChar*, int32_t);
  int32_t (*AddTagEx)(VarnelHandle, int32_t, const void*);
  int32_t (*DeleteTag)(VarnelHandle, const VarnelChar*, int32_t);
  int32_t (*DeleteTagByIndex)(VarnelHandle, int32_t, int32_t);
  /* The record travels by value here, while GetTagData takes a pointer to it. Its size and packing
     are therefore part of the calling convention, not just of the memory layout. */
  int32_t (*SetTagData)(VarnelHandle, int32_t, int32_t, VarnelTagData);
  int32_t (*SetCARTPostTimer)(VarnelHandle, int32_t, const VarnelChar*, uint32_t);
  int32_t (*ClearCARTPostTimer)(VarnelHandle, int32_t);
} V;

/* One token yields both the export's name and the slot: BIND(Load) becomes {"Varnel_Load",
   (void**)&V.Load}, so the two can't drift apart. The cast stores a dlsym address in a function
   pointer, which relies on both having the same size and form, as POSIX systems provide. */
#define BIND(name) {"Varnel_" #name, (void**)&V.name}
/* Each member of V needs a row here. V is static and starts zeroed, so a member without a row
   would stay null and crash at its first call instead of being reported by main as a missing
   export. */
static const struct {
  const char* Name;
  void** Slot;
} kExports[] = {
    BIND(Create),           BIND(Free),         BIND(Load),         BIND(LoadFromMemory), BIND(LoadFromBASS),
    BIND(Save),             BIND(SaveEx),       BIND(SaveToMemory), BIND(SaveToMemoryEx), BIND(FreeSaveHandle),
    BIND(RemoveTag),        BIND(RemoveTagFromMemory), BIND(Loaded), BIND(GetTag),        BIND(GetTagEx),
    BIND(GetTagByIndexEx),  BIND(TagCount),     BIND(GetTagData),   BIND(GetCARTPostTimer), BIND(SetTag),
    BIND(SetTagEx),         BIND(AddTag),       BIND(AddTagEx),     BIND(DeleteTag),      BIND(DeleteTagByIndex),
    BIND(SetTagData),       BIND(SetCARTPostTimer), BIND(ClearCARTPostTimer),
};

/* ---- helpers ---------------------------------------------------------------------------- */

static const char* fixtures;
static const char* outdir;

/* Counts 16-bit units without the terminator, so a character outside the basic plane counts as
   two. The size fields of the records are in bytes and include the terminator, hence the 2 *
   len16(s) + 2 used further down. */
static size_t len16(const VarnelChar* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

/* Null equals only null, so a table can tell a null answer apart from an empty text. */
static int eq16(const VarnelChar* a, const VarnelChar* b) {
  if (!a || !b) return a == b;
  while (*a && *a == *b) ++a, ++b;
  /* The loop ends at the first difference or at the end of a. The texts are equal only if both
     stand on their terminator: "Tit" against "Title" stops with 0 against 'l' and yields 0. */
  return *a == *b;
}

static int starts16(const VarnelChar* a, const VarnelChar* prefix) {
  if (!a) return 0;
  /* A text shorter than the prefix can't be read past its end, because its terminator already
     differs from the next prefix character and returns at once. */
  while (*prefix)
    if (*a++ != *prefix++) return 0;
  return 1;
}

/* Writing tests work on such copies, so the fixtures that the other tests read stay as they were. */
static void copy_fixture(const char* name, const char* target) { copy_file_to(fixtures, name, outdir, target); }

/* The ParseTags argument is 0, yet an automatic load still fills the merged list, as the tests
   that read TITLE right afterwards show. The caller owns the handle and must free it. It is
   returned even when the load failed; the failure has only been counted. */
static VarnelHandle load_auto(const char* name) {
  VarnelHandle h = V.Create();
  CHECK(h != NULL);
  CHECK(V.Load(h, path16(fixtures, name), VARNEL_TT_AUTOMATIC, 0) == 0);
  return h;
}

/* ---- record layout ---------------------------------------------------------------------- */

static void test_layout(void) {
  /* The records are packed, with 8-byte pointers. Two pointers and two 32-bit fields make 24 here.
     In the full record Language sits at 20, directly behind the 32-bit ValueSize, where natural
     alignment would move it to 24 and break every caller that was built with the packed layout. */
  CHECK(sizeof(VarnelExtTag) == 24);
  CHECK(offsetof(VarnelExtTag, ValueSize) == 16 && offsetof(VarnelExtTag, Index) == 20);
  CHECK(sizeof(VarnelExtTagFull) == 44);
  CHECK(offsetof(VarnelExtTagFull, Language) == 20 && offsetof(VarnelExtTagFull, Description) == 28);
  CHECK(offsetof(VarnelExtTagFull, ExtTagType) == 36 && offsetof(VarnelExtTagFull, Index) == 40);
  CHECK(sizeof(VarnelExtTagMP4) == 48);
  CHECK(offsetof(VarnelExtTagMP4, NameValue) == 20 && offsetof(VarnelExtTagMP4, MeanValue) == 28);
  CHECK(offsetof(VarnelExtTagMP4, ExtTagType) == 36 && offsetof(VarnelExtTagMP4, DataType) == 40);
  CHECK(offsetof(VarnelExtTagMP4, Index) == 44);
  /* Two pointers, a 64-bit size and a 32-bit type add up to 28; natural alignment would pad this
     to 32. The size matters doubly because SetTagData passes the record by value. */
  CHECK(sizeof(VarnelTagData) == 28);
  CHECK(offsetof(VarnelTagData, DataSize) == 16 && offsetof(VarnelTagData, DataType) == 24);
  CHECK(sizeof(VarnelCARTPostTimer) == 12 && offsetof(VarnelCARTPostTimer, Value) == 8);
  CHECK(sizeof(VarnelCoverArt) == 72);
  CHECK(offsetof(VarnelCoverArt, CoverType) == 32 && offsetof(VarnelCoverArt, MIMEType) == 36);
  CHECK(offsetof(VarnelCoverArt, PictureFormat) == 44 && offsetof(VarnelCoverArt, Index) == 68);
}

/* ---- null handles ----------------------------------------------------------------------- */

static unsigned char some_bytes[16];

/* The n_ functions give every export one signature, so that a single table can call them all with
   a null handle. Integer answers are widened unchanged, while a pointer or a group of outputs is
   folded into one number. */
static int64_t n_free(void) { return V.Free(NULL); }
static int64_t n_load(void) { return V.Load(NULL, u"x.mp3", 1, 0); }
/* Both the handle and the block are null here. The table expects 2 and not the 0xFFFF of a null
   handle, which pins that the block is checked before the handle. */
static int64_t n_loadmem_nulladdr(void) { return V.LoadFromMemory(NULL, NULL, 10, 1, 0); }
static int64_t n_loadmem(void) { return V.LoadFromMemory(NULL, some_bytes, 16, 1, 0); }
static int64_t n_bass(void) { return V.LoadFromBASS(NULL, 1); }
static int64_t n_save(void) { return V.Save(NULL, u"x.mp3", 1); }
static int64_t n_saveex(void) { return V.SaveEx(NULL, u"x.mp3", 5); }
static int64_t n_loaded(void) { return V.Loaded(NULL, 1); }
static int64_t n_gettag(void) { return V.GetTag(NULL, u"TITLE", 1) != NULL; }
static int64_t n_gettagex(void) {
  VarnelExtTagFull r;
  memset(&r, 0, sizeof r);
  return V.GetTagEx(NULL, u"TITLE", 1, &r);
}
static int64_t n_bytindex(void) {
  VarnelExtTag r;
  return V.GetTagByIndexEx(NULL, 0, 2, &r);
}
static int64_t n_count(void) { return V.TagCount(NULL, 1); }
static int64_t n_tagdata(void) {
  VarnelTagData d;
  /* The record is filled with a pattern first, so the zeros tested below can only come from the
     library clearing it. Without the fill, a call that left the record alone could pass by chance. */
  memset(&d, 0xAB, sizeof d);
  int32_t r = V.GetTagData(NULL, 0, 2, &d);
  /* Folded the other way round from a library answer: 0 means that the call returned 0 and cleared
     the whole record, 1 means that something differed. */
  return r == 0 && d.Name == NULL && d.Data == NULL && d.DataSize == 0 && d.DataType == 0 ? 0 : 1;
}
static int64_t n_carttimer(void) {
  VarnelCARTPostTimer t;
  return V.GetCARTPostTimer(NULL, 0, &t);
}
static int64_t n_settag(void) { return V.SetTag(NULL, u"TITLE", u"x", 1); }
static int64_t n_settagex(void) {
  /* ValueSize is in bytes: one character of 2 bytes plus a terminator of 2 makes 4. */
  VarnelExtTag r = {u"TITLE", u"x", 4, 0};
  return V.SetTagEx(NULL, 2, &r);
}
static int64_t n_addtag(void) { return V.AddTag(NULL, u"TITLE", u"x", 1); }
static int64_t n_addtagex(void) {
  VarnelExtTag r = {u"TITLE", u"x", 4, 0};
  return V.AddTagEx(NULL, 2, &r);
}
static int64_t n_deletetag(void) { return V.DeleteTag(NULL, u"TITLE", 1); }
static int64_t n_deleteindex(void) { return V.DeleteTagByIndex(NULL, 0, 1); }
static int64_t n_settagdata(void) {
  VarnelTagData d = {u"TITLE", some_bytes, 4, 1};
  return V.SetTagData(NULL, 0, 2, d);
}
static int64_t n_setcart(void) { return V.SetCARTPostTimer(NULL, 0, u"SEC1", 5); }
static int64_t n_clearcart(void) { return V.ClearCARTPostTimer(NULL, 0); }
static int64_t n_savemem(void) {
  /* The outputs start as values that are neither null nor zero, so the test proves that a refused
     save overwrites all three. A caller may then pass the save handle on to FreeSaveHandle without
     looking at the result first. */
  void* data = (void*)1;
  int64_t size = 5;
  VarnelSaveHandle sh = (VarnelSaveHandle)1;
  int32_t r = V.SaveToMemory(NULL, some_bytes, 16, 1, &data, &size, &sh);
  return r == 0xFFFF && data == NULL && size == 0 && sh == NULL ? 0 : 1;
}
static int64_t n_savememex(void) {
  void* data = (void*)1;
  int64_t size = 5;
  VarnelSaveHandle sh = (VarnelSaveHandle)1;
  int32_t r = V.SaveToMemoryEx(NULL, some_bytes, 16, 5, &data, &size, &sh);
  return r == 0xFFFF && data == NULL && size == 0 && sh == NULL ? 0 : 1;
}
static int64_t n_freesave(void) {
  VarnelSaveHandle sh = NULL;
  return V.FreeSaveHandle(&sh);
}

static void test_null_handles(void) {
  static const struct {
    const char* Name;
    int64_t (*Call)(void);
    /* The failure value depends on the kind of answer. Loads and saves return a code, here 0xFFFF;
       the yes-or-no calls return 0, with -1 for success; AddTag and AddTagEx return a position,
       where 0 is valid, so for them -1 is the failure. */
    int64_t Expected;
  } cases[] = {
      {"Free", n_free, 0},
      {"Load", n_load, 0xFFFF},
      {"LoadFromMemory without block", n_loadmem_nulladdr, 2},
      {"LoadFromMemory", n_loadmem, 0xFFFF},
      {"LoadFromBASS", n_bass, 0xFFFF},
      {"Save", n_save, 0xFFFF},
      {"SaveEx", n_saveex, 0xFFFF},
      {"SaveToMemory", n_savemem, 0},
      {"SaveToMemoryEx", n_savememex, 0},
      {"FreeSaveHandle of null", n_freesave, 0},
      {"Loaded", n_loaded, 0},
      {"GetTag", n_gettag, 0},
      {"GetTagEx", n_gettagex, 0},
      {"GetTagByIndexEx", n_bytindex, 0},
      {"TagCount", n_count, 0},
      {"GetTagData", n_tagdata, 0},
      {"GetCARTPostTimer", n_carttimer, 0},
      {"SetTag", n_settag, 0},
      {"SetTagEx", n_settagex, 0},
      {"AddTag", n_addtag, -1},
      {"AddTagEx", n_addtagex, -1},
      {"DeleteTag", n_deletetag, 0},
      {"DeleteTagByIndex", n_deleteindex, 0},
      {"SetTagData", n_settagdata, 0},
      {"SetCARTPostTimer", n_setcart, 0},
      {"ClearCARTPostTimer", n_clearcart, 0},
  };
  /* Compared by hand because CHECK would print the same expression for every row; this message
     names the export and both numbers. */
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    int64_t got = cases[i].Call();
    if (got != cases[i].Expected) {
      fprintf(stderr, "null handle, %s: got %lld, expected %lld\n", cases[i].Name, (long long)got,
              (long long)cases[i].Expected);
      ++failures;
    }
  }
}

/* ---- handles, booleans, unknown types ---------------------------------------------------- */

static void test_booleans_and_types(void) {
  VarnelHandle h = load_auto("model/multi.mp3");
  static const struct {
    int32_t TagType;
    /* Yes is -1 and not 1 throughout this interface, so callers must compare with 0 or -1. The
       last two rows, types 0 and 11, are answered with a plain 0 instead of an error. */
    int32_t Loaded;
  } loaded[] = {{1, -1}, {2, -1}, {4, -1}, {5, -1}, {3, 0}, {6, 0}, {10, 0}, {9, 0}, {0, 0}, {11, 0}};
  for (size_t i = 0; i < sizeof loaded / sizeof loaded[0]; ++i) CHECK(V.Loaded(h, loaded[i].TagType) == loaded[i].Loaded);
  /* Single-format loads answer the reader's own code and fill the format object. */
  CHECK(V.Load(h, path16(fixtures, "model/multi.mp3"), VARNEL_TT_ID3V2, 0) == 0);
  CHECK(V.Loaded(h, VARNEL_TT_ID3V2) == -1);
  CHECK(V.Load(h, path16(fixtures, "model/multi.mp3"), VARNEL_TT_WMA, 0) == 5); /* not ASF: the WMA reader's own code */
  CHECK(V.Load(h, path16(fixtures, "model/multi.mp3"), 0, 0) == 0xFFFF);
  /* After the failed load the WMA title reads as empty text, not null. The missing-field answer
     differs by format: ID3v1 and ID3v2 give null in the table of test_reading. */
  CHECK(eq16(V.GetTag(h, u"Title", VARNEL_TT_WMA), u""));
  CHECK(V.TagCount(h, 12) == 0);
  /* The order inside the condition counts: && runs SetTag first, so GetTag sees the new value. The
     set succeeds although no WMA file was loaded, since items can be stored in a handle before any
     file supplies them. */
  CHECK(V.SetTag(h, u"Title", u"x", VARNEL_TT_WMA) == -1 && eq16(V.GetTag(h, u"Title", VARNEL_TT_WMA), u"x"));
  CHECK(V.AddTag(h, u"TITLE", u"x", 0) == -1);
  CHECK(V.Free(h) == -1);

  /* ParseTags: without it the merged list keeps what it had. */
  h = V.Create();
  CHECK(V.Load(h, path16(fixtures, "model/multi.mp3"), VARNEL_TT_ID3V2, 0) == 0);
  /* A new handle starts with an empty merged list, so a count of 0 proves that the single-format
     load did not touch it. The same load with -1 then fills it on the same handle. */
  CHECK(V.TagCount(h, VARNEL_TT_AUTOMATIC) == 0);
  CHECK(V.Load(h, path16(fixtures, "model/multi.mp3"), VARNEL_TT_ID3V2, -1) == 0);
  CHECK(eq16(V.GetTag(h, u"TITLE", VARNEL_TT_AUTOMATIC), u"Title B"));
  CHECK(V.Free(h) == -1);
}

/* ---- pinned texts ----------------------------------------------------------------------- */

static void test_pins(void) {
  VarnelHandle h = load_auto("model/multi.mp3");
  /* The library owns the text it returns, and the client never frees it. The rest of this test
     pins how long such a pointer stays good: across later reads, changes and a single-format load
     of the same handle. */
  const VarnelChar* title = V.GetTag(h, u"TITLE", VARNEL_TT_AUTOMATIC);
  CHECK(eq16(title, u"Title B"));
  const VarnelChar* built = V.GetTag(h, u"TIT2", VARNEL_TT_ID3V2);
  CHECK(eq16(built, u"Title B"));
  CHECK(V.GetTag(h, u"TIT2", VARNEL_TT_ID3V2) == built); /* the same text shares one pin */
  /* An absent APEv2 item gives a valid pointer to an empty text, so the first character may be
     read only after the null check in the next condition. */
  const VarnelChar* empty = V.GetTag(h, u"NO SUCH FIELD", VARNEL_TT_APEV2);
  CHECK(empty != NULL && empty[0] == 0);

  /* Many more pins of short texts: the early pin keeps its address and its characters. */
  VarnelChar name[8] = u"Tnnn";
  for (int i = 0; i < 600; ++i) {
    /* The first two letters count in base 26, which keeps all 600 names distinct because 26 * 26
       is 676. For i = 27 the name is "TBB7": 27 % 26 = 1, 27 / 26 = 1 and 27 % 10 = 7. Repeated
       texts would share a pin and would not make the store grow. */
    name[1] = (VarnelChar)('A' + i % 26);
    name[2] = (VarnelChar)('A' + i / 26 % 26);
    name[3] = (VarnelChar)('0' + i % 10);
    V.SetTag(h, u"TIT3", name, VARNEL_TT_ID3V2);
    CHECK(eq16(V.GetTag(h, u"TIT3", VARNEL_TT_ID3V2), name));
  }
  CHECK(eq16(built, u"Title B"));
  CHECK(V.GetTag(h, u"TIT2", VARNEL_TT_ID3V2) == built);
  /* A single-format load keeps the pins. */
  CHECK(V.Load(h, path16(fixtures, "model/multi.mp3"), VARNEL_TT_ID3V2, 0) == 0);
  CHECK(eq16(built, u"Title B"));
  /* A load that fails must still leave a handle that Free accepts with its normal answer of -1. */
  CHECK(V.Load(h, path16(fixtures, "model/missing.mp3"), VARNEL_TT_AUTOMATIC, 0) != 0);
  CHECK(V.Free(h) == -1);
}

/* ---- memory load, save, removal ----------------------------------------------------------- */

static void test_memory(void) {
  int64_t size = 0;
  /* The block is the source for the loads as well as the image that the saves and the removal
     start from, so it has to live until the last of them. It is freed at the end of the test,
     apart from the library's own buffers. */
  unsigned char* block = read_file(fixtures, "model/multi.mp3", &size);
  VarnelHandle h = V.Create();
  CHECK(V.LoadFromMemory(h, block, -5, 1, 0) == 2);
  CHECK(V.LoadFromMemory(h, block, 0, 1, 0) == 2);
  CHECK(V.LoadFromMemory(h, block, size, VARNEL_TT_AUTOMATIC, 0) == 0);
  CHECK(eq16(V.GetTag(h, u"TITLE", 1), u"Title B"));
  /* Xtra items can't be loaded as a format of their own, so the type is refused with the general
     code even though the block is good. */
  CHECK(V.LoadFromMemory(h, block, size, VARNEL_TT_MP4XTRA, 0) == 0xFFFF);

  void* data = NULL;
  int64_t dataSize = 0;
  VarnelSaveHandle sh = NULL;
  /* A negative size or a missing buffer is no block to copy. */
  CHECK(V.SaveToMemory(h, block, -1, 1, &data, &dataSize, &sh) == 21 && !data && !dataSize && !sh);
  CHECK(V.SaveToMemory(h, NULL, 100, 1, &data, &dataSize, &sh) == 21 && !sh);
  CHECK(V.RemoveTagFromMemory(block, -1, 5, &data, &dataSize, &sh) == 0xFFFF && !sh);
  CHECK(V.RemoveTagFromMemory(NULL, 10, 5, &data, &dataSize, &sh) == 0xFFFF && !sh);
  /* The handle is loaded and the block is valid, but it is an MP3 and so can't take WMA tags. The
     save answers with a code of its own, distinct from the 21 for an unusable block, and hands out
     no buffer. */
  CHECK(V.SaveToMemoryEx(h, block, size, VARNEL_TT_WMA, &data, &dataSize, &sh) == 10 && !data && !sh);

  CHECK(V.SetTag(h, u"TITLE", u"Memory title", VARNEL_TT_AUTOMATIC) == -1);
  CHECK(V.SaveToMemory(h, block, size, VARNEL_TT_AUTOMATIC, &data, &dataSize, &sh) == 0);
  CHECK(data != NULL && dataSize > 0 && sh != NULL);
  if (data) {
    /* The image is loaded into a second handle, because h already holds the new title and would
       return it even if the save had written nothing. This has to happen before FreeSaveHandle,
       which gives up the buffer behind data. */
    VarnelHandle h2 = V.Create();
    CHECK(V.LoadFromMemory(h2, data, dataSize, VARNEL_TT_AUTOMATIC, 0) == 0);
    CHECK(eq16(V.GetTag(h2, u"TITLE", 1), u"Memory title"));
    V.Free(h2);
  }
  /* FreeSaveHandle takes the address of the variable and sets it to null, so a second call would
     meet a null handle, which is accepted. Success is 0 here, unlike Free, which answers -1. */
  CHECK(V.FreeSaveHandle(&sh) == 0 && sh == NULL);

  /* One format's own items into memory. */
  CHECK(V.LoadFromMemory(h, block, size, VARNEL_TT_ID3V2, 0) == 0);
  CHECK(V.SetTag(h, u"TIT2", u"Only ID3v2", VARNEL_TT_ID3V2) == -1);
  CHECK(V.SaveToMemoryEx(h, block, size, VARNEL_TT_ID3V2, &data, &dataSize, &sh) == 0 && sh != NULL);
  if (data) {
    VarnelHandle h2 = V.Create();
    CHECK(V.LoadFromMemory(h2, data, dataSize, VARNEL_TT_AUTOMATIC, 0) == 0);
    CHECK(eq16(V.GetTag(h2, u"TIT2", VARNEL_TT_ID3V2), u"Only ID3v2"));
    CHECK(V.Free(h2) == -1);
  }
  CHECK(V.FreeSaveHandle(&sh) == 0);

  /* Removal from memory; the save handle outlives the tag handle. */
  CHECK(V.Free(h) == -1);
  CHECK(V.RemoveTagFromMemory(block, size, VARNEL_TT_ID3V2, &data, &dataSize, &sh) == 0 && sh != NULL);
  /* The image must have shrunk and must no longer begin with "ID3", the mark that opens an ID3v2
     tag at the start of a file. The size is tested first, so memcmp is not reached with an empty
     result. */
  CHECK(dataSize > 0 && dataSize < size && memcmp(data, "ID3", 3) != 0);
  CHECK(V.FreeSaveHandle(&sh) == 0);
  free(block);
}

/* ---- reading every tag type --------------------------------------------------------------- */

static void test_reading(void) {
  static const struct {
    const char* File;
    int32_t TagType;
    const VarnelChar* Name;
    /* The rows also pin how names match: ID3v1 finds "TITLE" but not "title", while the WAV
       broadcast fields are found in any mix of cases. */
    const VarnelChar* Expected; /* NULL: the answer is null */
  } cases[] = {
      {"model/multi.mp3", VARNEL_TT_AUTOMATIC, u"TITLE", u"Title B"},
      {"model/multi.mp3", VARNEL_TT_ID3V2, u"TIT2", u"Title B"},
      {"model/multi.mp3", VARNEL_TT_ID3V2, u"WOAR", u"http://artist.example/"},
      {"model/multi.mp3", VARNEL_TT_ID3V2, u"PCNT", u"42"},
      {"model/multi.mp3", VARNEL_TT_ID3V2, u"TYER", NULL},
      {"model/multi.mp3", VARNEL_TT_ID3V1, u"TITLE", u"Title A"},
      {"model/multi.mp3", VARNEL_TT_ID3V1, u"title", NULL},
      {"model/multi.mp3", VARNEL_TT_ID3V1, u"TRACKNUMBER", u"9"},
      {"model/multi.mp3", VARNEL_TT_APEV2, u"Publisher", u"Label APE"},
      {"model/pictures.flac", VARNEL_TT_FLAC, u"TITLE", u"Flac title"},
      {"model/tagged.m4a", VARNEL_TT_MP4, u"\u00A9nam", u"MP4 title"},
      {"model/tagged.ogg", VARNEL_TT_OPUSVORBIS, u"TITLE", u"Ogg title"},
      {"model/info.wav", VARNEL_TT_WAV, u"INAM", u"Wav title"},
      {"model/info.wav", VARNEL_TT_WAV, u"bExT DeScRiPtIoN", u"Bext description"},
      {"model/info.wav", VARNEL_TT_WAV, u"BEXT TimeReference", u"1234"},
      {"wav/cart.wav", VARNEL_TT_WAV, u"CART Title", u"Cart Title"},
      {"wav/cart.wav", VARNEL_TT_WAV, u"CART PostTimer1", u"EOD  7999"},
      {"wav/cart.wav", VARNEL_TT_WAV, u"CART LevelReference", u"32768"},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    VarnelHandle h = V.Create();
    int32_t type = cases[i].TagType;
    /* Types 4 and 5 are loaded on their own and every other type through the automatic load, so
       the table covers both ways of filling a format's items. */
    CHECK(V.Load(h, path16(fixtures, cases[i].File), type == 4 || type == 5 ? type : 1, 0) == 0);
    const VarnelChar* got = V.GetTag(h, cases[i].Name, type);
    if (!eq16(got, cases[i].Expected)) {
      fprintf(stderr, "reading case %zu (%s, type %d): unexpected value\n", i, cases[i].File, type);
      ++failures;
    }
    V.Free(h);
  }

  VarnelHandle h = V.Create();
  CHECK(V.Load(h, path16(fixtures, "model/multi.mp3"), VARNEL_TT_ID3V2, 0) == 0);
  CHECK(starts16(V.GetTag(h, u"APIC", VARNEL_TT_ID3V2), u"BINARY "));
  VarnelExtTagFull full;
  memset(&full, 0, sizeof full);
  /* ExtTagType is an input as well as an output: the value set before the call asks for a certain
     kind of frame record. That is why records are zeroed before each ID3v2 read; a leftover value
     would count as a request. */
  full.ExtTagType = VARNEL_ID3V2_TEXT_WITH_LANGUAGE;
  CHECK(V.GetTagEx(h, u"COMM", VARNEL_TT_ID3V2, &full) == -1);
  CHECK(eq16(full.Value, u"ein Kommentar") && eq16(full.Language, u"deu") && eq16(full.Description, u"note"));
  /* ValueSize is in bytes with the terminator: "ein Kommentar" has 13 characters, so 2 * 13 + 2 =
     28. */
  CHECK(full.ExtTagType == 3 && full.ValueSize == (int32_t)(2 * len16(full.Value) + 2));
  memset(&full, 0, sizeof full);
  /* With the kind left at 0 the library picks it from the frame and reports 2 for TXXX. */
  CHECK(V.GetTagEx(h, u"TXXX", VARNEL_TT_ID3V2, &full) == -1);
  CHECK(full.ExtTagType == 2 && full.Index >= 0);
  int found = 0; /* the two TXXX frames read by position */
  for (int32_t i = 0; i < V.TagCount(h, VARNEL_TT_ID3V2); ++i) {
    memset(&full, 0, sizeof full);
    /* GetTagEx by name returns just one of several frames with the same name, so the other one has
       to be sought by position and told apart by its description. The record is cleared on each
       pass because its kind field is read by the call. */
    if (V.GetTagByIndexEx(h, i, VARNEL_TT_ID3V2, &full) && eq16(full.Name, u"TXXX") &&
        eq16(full.Description, u"MOOD_NOTE")) {
      found = full.ExtTagType == 2 && eq16(full.Value, u"calm");
    }
  }
  CHECK(found);
  memset(&full, 0, sizeof full);
  CHECK(V.GetTagByIndexEx(h, 0, VARNEL_TT_ID3V2, &full) == -1 && eq16(full.Name, u"TIT2") && full.Index == 0);
  /* Positions run from 0 to the count less one, so the count itself is the first position that
     must be refused. */
  CHECK(V.GetTagByIndexEx(h, V.TagCount(h, VARNEL_TT_ID3V2), VARNEL_TT_ID3V2, &full) == 0);
  VarnelTagData data;
  CHECK(V.GetTagData(h, 0, VARNEL_TT_ID3V2, &data) == -1 && eq16(data.Name, u"TIT2") && data.DataSize > 0);
  CHECK(V.GetTagData(h, 10000, VARNEL_TT_ID3V2, &data) == 0 && data.Data == NULL && data.DataSize == 0);
  /* Raw data exists only for the items of a format; the merged list has none to give, even at a
     valid position. */
  CHECK(V.GetTagData(h, 0, VARNEL_TT_AUTOMATIC, &data) == 0);

  /* ID3v1: seven fields whatever the tag holds. */
  V.Load(h, path16(fixtures, "model/plain.mp3"), VARNEL_TT_ID3V1, 0);
  CHECK(V.TagCount(h, VARNEL_TT_ID3V1) == 7);
  VarnelExtTag basic;
  /* Position 1 is within the seven fields, yet it is refused because the artist is empty. Asked
     for by name, the same empty field is answered with -1 and a ValueSize of 2, the terminator
     alone. A loop over positions must therefore not stop at the first 0. */
  CHECK(V.GetTagByIndexEx(h, 1, VARNEL_TT_ID3V1, &basic) == 0);
  CHECK(V.GetTagByIndexEx(h, 7, VARNEL_TT_ID3V1, &basic) == 0);
  CHECK(V.GetTagEx(h, u"ARTIST", VARNEL_TT_ID3V1, &basic) == -1 && basic.ValueSize == 2 && basic.Index == 1);
  V.Free(h);

  /* APEv2, FLAC, Ogg and WAV items through the basic record. */
  static const struct {
    const char* File;
    int32_t TagType;
    const VarnelChar* Name;
    const VarnelChar* Value;
  } basics[] = {
      {"model/multi.mp3", VARNEL_TT_APEV2, u"Track", u"7/12"},
      {"model/pictures.flac", VARNEL_TT_FLAC, u"TRACK", u"4/9"},
      {"model/tagged.ogg", VARNEL_TT_OPUSVORBIS, u"TRACKNUMBER", u"2/5"},
      {"model/info.wav", VARNEL_TT_WAV, u"IART", u"Wav artist"},
  };
  for (size_t i = 0; i < sizeof basics / sizeof basics[0]; ++i) {
    h = load_auto(basics[i].File);
    memset(&basic, 0, sizeof basic);
    CHECK(V.GetTagEx(h, basics[i].Name, basics[i].TagType, &basic) == -1);
    CHECK(eq16(basic.Name, basics[i].Name) && eq16(basic.Value, basics[i].Value));
    CHECK(basic.ValueSize == (int32_t)(2 * len16(basics[i].Value) + 2));
    VarnelExtTag again;
    /* The two Value pointers are compared as addresses, not as texts: reading one item by name and
       by position must return the same pinned string. */
    CHECK(V.GetTagByIndexEx(h, basic.Index, basics[i].TagType, &again) == -1 && again.Value == basic.Value);
    CHECK(V.GetTagData(h, basic.Index, basics[i].TagType, &data) == -1 && data.DataSize > 0);
    V.Free(h);
  }

  /* MP4 items and the merged list. */
  h = load_auto("model/tagged.m4a");
  VarnelExtTagMP4 mp4;
  memset(&mp4, 0, sizeof mp4);
  CHECK(V.GetTagEx(h, u"\u00A9nam", VARNEL_TT_MP4, &mp4) == -1);
  CHECK(eq16(mp4.Value, u"MP4 title") && mp4.ExtTagType == 1 && mp4.DataType == 1);
  memset(&mp4, 0, sizeof mp4);
  CHECK(V.GetTagEx(h, u"----", VARNEL_TT_MP4, &mp4) == -1);
  CHECK(eq16(mp4.NameValue, u"MOOD_NOTE") && eq16(mp4.MeanValue, u"com.apple.iTunes"));
  CHECK(V.GetTagData(h, mp4.Index, VARNEL_TT_MP4, &data) == -1 && data.DataSize == 6);
  VarnelExtTagFull merged;
  CHECK(V.GetTagEx(h, u"TITLE", VARNEL_TT_AUTOMATIC, &merged) == -1 && eq16(merged.Value, u"MP4 title"));
  /* The record serves as input and output of one call. Its Index is read as an argument before the
     call starts, so overwriting the record afterwards does no harm. */
  CHECK(V.GetTagByIndexEx(h, merged.Index, VARNEL_TT_AUTOMATIC, &merged) == -1 && eq16(merged.Name, u"TITLE"));
  V.Free(h);

  /* MP4 Xtra items by data type; text that the type cannot take stores nothing. */
  static const struct {
    int32_t DataType;
    const VarnelChar* Value;
    /* The first four rows hold text that fits their data type. The next three give the same types
       text they can't parse, and the last uses a type that isn't supported; all four must be
       refused without storing anything. */
    int32_t Stored;
  } xtras[] = {
      {8, u"Xtra text", -1},
      {19, u"123456789012", -1},
      {21, u"2024-01-02 03:04:05", -1},
      {72, u"{01234567-89AB-CDEF-0123-456789ABCDEF}", -1},
      {19, u"not a number", 0},
      {21, u"not a date", 0},
      {72, u"{not a guid}", 0},
      {99, u"x", 0},
  };
  h = V.Create();
  for (size_t i = 0; i < sizeof xtras / sizeof xtras[0]; ++i) {
    VarnelChar name[] = u"WM/Flat0";
    /* Each row gets its own name, "WM/Flat0" to "WM/Flat7", so a refused row can't find the value
       of an earlier one. The single digit limits this scheme to ten rows. */
    name[7] = (VarnelChar)('0' + i);
    VarnelExtTagMP4 rec = {name, xtras[i].Value, (int32_t)(2 * len16(xtras[i].Value) + 2), NULL, NULL, 0,
                           xtras[i].DataType, 0};
    int32_t result = V.SetTagEx(h, VARNEL_TT_MP4XTRA, &rec);
    if (result != xtras[i].Stored) {
      fprintf(stderr, "Xtra case %zu: %d\n", i, result);
      ++failures;
    }
    /* The record is cleared before it is reused, so whatever is checked afterwards was filled in
       by the library and is not what the test itself supplied. */
    memset(&rec, 0, sizeof rec);
    int32_t found = V.GetTagEx(h, name, VARNEL_TT_MP4XTRA, &rec);
    CHECK(found == xtras[i].Stored);
    if (found) CHECK(rec.DataType == xtras[i].DataType && eq16(rec.Name, name) && rec.ExtTagType == 0);
  }
  /* Four of the eight rows were stored. Refused rows leave no gap, so position 1 below is the
     second accepted item, the one with data type 19. */
  CHECK(V.TagCount(h, VARNEL_TT_MP4XTRA) == 4);
  CHECK(eq16(V.GetTag(h, u"WM/Flat0", VARNEL_TT_MP4XTRA), u"Xtra text"));
  CHECK(V.GetTagData(h, 1, VARNEL_TT_MP4XTRA, &data) == -1 && data.DataType == 19);
  CHECK(V.DeleteTagByIndex(h, 0, VARNEL_TT_MP4XTRA) == -1 && V.TagCount(h, VARNEL_TT_MP4XTRA) == 3);
  CHECK(V.Loaded(h, VARNEL_TT_MP4XTRA) == V.Loaded(h, VARNEL_TT_MP4));
  V.Free(h);

  /* Post timers of the cart chunk. */
  h = load_auto("wav/cart.wav");
  VarnelCARTPostTimer timer;
  CHECK(V.GetCARTPostTimer(h, 0, &timer) == -1 && eq16(timer.Usage, u"SEC1") && timer.Value == 1000);
  /* The cart chunk has eight timers, at positions 0 to 7, so 8 is the first one out of range. */
  CHECK(V.GetCARTPostTimer(h, 8, &timer) == 0);
  V.Free(h);
}

/* ---- writing ---------------------------------------------------------------------------- */

static void test_writing_model(void) {
  VarnelHandle h = load_auto("model/multi.mp3");
  /* ID3v1 track numbers keep their low 8 bits; other text is 0. */
  static const struct {
    const VarnelChar* Value;
    const VarnelChar* Stored;
  } tracks[] = {{u"260", u"4"}, {u"12", u"12"}, {u"abc", u""}};
  /* For "260" the low 8 bits are 260 - 256 = 4. The 0 stored for "abc" reads back as an empty
     text, not as "0", yet SetTag still reports success. */
  for (size_t i = 0; i < sizeof tracks / sizeof tracks[0]; ++i) {
    CHECK(V.SetTag(h, u"TRACKNUMBER", tracks[i].Value, VARNEL_TT_ID3V1) == -1);
    CHECK(eq16(V.GetTag(h, u"TRACKNUMBER", VARNEL_TT_ID3V1), tracks[i].Stored));
  }
  CHECK(V.SetTag(h, u"Title", u"x", VARNEL_TT_ID3V1) == 0);
  CHECK(V.DeleteTagByIndex(h, 6, VARNEL_TT_ID3V1) == -1 && eq16(V.GetTag(h, u"GENRE", VARNEL_TT_ID3V1), u""));
  CHECK(V.DeleteTagByIndex(h, 7, VARNEL_TT_ID3V1) == 0);
  /* ID3v1 has fixed fields, so AddTag can't append one; it fills the field and returns its fixed
     position, 2 for the album. */
  CHECK(V.AddTag(h, u"ALBUM", u"Added album", VARNEL_TT_ID3V1) == 2);

  /* The merged list: AddTag adds a second field of a name. */
  int32_t count = V.TagCount(h, 1);
  int32_t added = V.AddTag(h, u"TITLE", u"Second title", VARNEL_TT_AUTOMATIC);
  /* The new field goes to the end, so its position equals the count taken before the call.
     Deleting by that position further down removes the second title only, where a deletion by name
     could reach the first. */
  CHECK(added == count && V.TagCount(h, 1) == count + 1);
  VarnelExtTagFull full;
  CHECK(V.GetTagByIndexEx(h, added, 1, &full) == -1 && eq16(full.Value, u"Second title"));
  CHECK(V.DeleteTagByIndex(h, added, 1) == -1 && V.TagCount(h, 1) == count);
  CHECK(V.DeleteTag(h, u"ALBUM", 1) == -1 && V.TagCount(h, 1) < count);

  /* A ValueSize that counts the terminator stores no U+0000. */
  VarnelExtTagFull rec = {u"COMMENT", u"with zero", 20, u"", u"", 0, 0};
  CHECK(V.SetTagEx(h, VARNEL_TT_AUTOMATIC, &rec) == -1);
  const VarnelChar* stored = V.GetTag(h, u"COMMENT", 1);
  CHECK(eq16(stored, u"with zero"));
  VarnelExtTagFull back;
  /* The size read back is worked out from the stored text: 9 characters give 2 * 9 + 2 = 20. */
  CHECK(V.GetTagEx(h, u"COMMENT", 1, &back) == -1 && back.ValueSize == 20);
  /* 18 is the same text without its terminator. Both ways of counting must store the same nine
     characters, and the 8 further down cuts the text after four. */
  rec.ValueSize = 18;
  CHECK(V.SetTagEx(h, 1, &rec) == -1 && eq16(V.GetTag(h, u"COMMENT", 1), u"with zero"));
  rec.ValueSize = 8; /* four characters */
  CHECK(V.SetTagEx(h, 1, &rec) == -1 && eq16(V.GetTag(h, u"COMMENT", 1), u"with"));
  rec.Value = NULL;
  rec.ValueSize = 40; /* no value at all, whatever the size says */
  CHECK(V.SetTagEx(h, 1, &rec) == -1 && eq16(V.GetTag(h, u"COMMENT", 1), u""));

  /* Raw data replaced. */
  VarnelTagData d = {u"Subtitle", "abc", 4, 0};
  /* The item at position 0 takes the name of the record as well as its data, so this is a
     replacement and not an edit. The data is 4 bytes: three letters and the zero that ends the C
     string, all kept because raw data is not treated as text. */
  CHECK(V.SetTagData(h, 0, VARNEL_TT_APEV2, d) == -1);
  VarnelTagData got;
  CHECK(V.GetTagData(h, 0, VARNEL_TT_APEV2, &got) == -1 && eq16(got.Name, u"Subtitle") && got.DataSize == 4);
  CHECK(V.SetTagData(h, 0, VARNEL_TT_AUTOMATIC, d) == 0);
  CHECK(V.SetTagData(h, 999, VARNEL_TT_APEV2, d) == 0);
  d.DataSize = -4;
  CHECK(V.SetTagData(h, 0, VARNEL_TT_APEV2, d) == 0);
  V.Free(h);

  /* WAV post timers and broadcast fields. */
  h = load_auto("wav/cart.wav");
  /* The text form is a four-character usage, a space and the number. A shorter usage is padded, so
     "MRK " with 77 further down reads as "MRK  77" with two spaces. */
  CHECK(V.SetTag(h, u"CART PostTimer2", u"SEC2 44100", VARNEL_TT_WAV) == -1);
  VarnelCARTPostTimer timer;
  CHECK(V.GetCARTPostTimer(h, 2, &timer) == -1 && eq16(timer.Usage, u"SEC2") && timer.Value == 44100);
  CHECK(V.SetCARTPostTimer(h, 3, u"MRK ", 77) == -1);
  CHECK(eq16(V.GetTag(h, u"CART PostTimer3", VARNEL_TT_WAV), u"MRK  77"));
  CHECK(V.ClearCARTPostTimer(h, 3) == -1 && V.SetCARTPostTimer(h, 9, u"X", 1) == 0);
  CHECK(V.DeleteTag(h, u"CART PostTimer2", VARNEL_TT_WAV) == -1);
  /* Deleting a timer resets it but does not remove its position: the read still answers -1, now
     with a value of 0. Only positions outside the range answer 0. */
  CHECK(V.GetCARTPostTimer(h, 2, &timer) == -1 && timer.Value == 0);
  /* 6000000000 is above the 32-bit limit of 4294967295, so it survives only if the whole value is
     kept in more than 32 bits. */
  CHECK(V.SetTag(h, u"BEXT TimeReference", u"6000000000", VARNEL_TT_WAV) == -1);
  CHECK(eq16(V.GetTag(h, u"BEXT TimeReference", VARNEL_TT_WAV), u"6000000000"));
  V.Free(h);
}

/* A copy of a fixture in the output folder, loaded into a new handle as one format. */
static VarnelHandle open_copy(const char* fixture, const char* target, int32_t tagType) {
  /* The copy has to be made before the load. The answer of Load is dropped, so a failure shows
     only in the caller's later checks. Callers that pass VARNEL_TT_NONE build their items from
     nothing instead of from the tags in the file. */
  copy_fixture(fixture, target);
  VarnelHandle h = V.Create();
  V.Load(h, path16(outdir, target), tagType, 0);
  return h;
}

/* Saves one format of the handle into the copy and frees the handle. */
static void save_copy(VarnelHandle h, const char* target, int32_t tagType) {
  /* The handle is freed whether or not the save worked, so the caller must not use it afterwards;
     the tests assign it anew from open_copy. */
  int32_t result = V.SaveEx(h, path16(outdir, target), tagType);
  if (result != 0) {
    fprintf(stderr, "saving %s as type %d: %d\n", target, tagType, result);
    ++failures;
  }
  V.Free(h);
}

/* Changes saved into copies of the fixtures, read back by the C++ test with mutagen and ffprobe. */
static void test_writing_files(void) {
  VarnelHandle h;

  h = open_copy("model/plain.mp3", "id3v2.mp3", VARNEL_TT_ID3V2);
  CHECK(V.SetTag(h, u"TIT2", u"Flat title", VARNEL_TT_ID3V2) == -1);
  /* The kind in the record makes the library take the language and the description along with the
     text. The size is 2 * 7 + 2 = 16 for "bonjour". */
  VarnelExtTagFull comm = {u"COMM", u"bonjour", 16, u"fra", u"d", VARNEL_ID3V2_TEXT_WITH_LANGUAGE, 0};
  CHECK(V.SetTagEx(h, VARNEL_TT_ID3V2, &comm) == -1);
  VarnelExtTagFull txxx = {u"TXXX", u"calm", 8, NULL, u"MOOD", VARNEL_ID3V2_USER_TEXT, 0};
  int32_t index = V.AddTagEx(h, VARNEL_TT_ID3V2, &txxx);
  /* AddTagEx returns the position of the new frame, which must be the last one. */
  CHECK(index >= 0 && index == V.TagCount(h, VARNEL_TT_ID3V2) - 1);
  VarnelExtTagFull wxxx = {u"WXXX", u"http://flat.example/", 42, NULL, u"site", 0, 0};
  CHECK(V.SetTagEx(h, VARNEL_TT_ID3V2, &wxxx) == -1);
  save_copy(h, "id3v2.mp3", VARNEL_TT_ID3V2);

  h = open_copy("model/plain.mp3", "id3v1.mp3", VARNEL_TT_NONE);
  CHECK(V.SetTag(h, u"TITLE", u"V1 title", VARNEL_TT_ID3V1) == -1);
  CHECK(V.SetTag(h, u"TRACKNUMBER", u"260", VARNEL_TT_ID3V1) == -1);
  save_copy(h, "id3v1.mp3", VARNEL_TT_ID3V1);

  h = open_copy("model/plain.mp3", "ape.mp3", VARNEL_TT_NONE);
  CHECK(V.SetTag(h, u"Artist", u"Ape artist", VARNEL_TT_APEV2) == -1);
  VarnelExtTag ape = {u"Album", u"Ape album", 20, 0};
  CHECK(V.AddTagEx(h, VARNEL_TT_APEV2, &ape) >= 0);
  save_copy(h, "ape.mp3", VARNEL_TT_APEV2);

  h = open_copy("model/plain.flac", "plain.flac", VARNEL_TT_FLAC);
  CHECK(V.SetTag(h, u"TITLE", u"Flac flat", VARNEL_TT_FLAC) == -1);
  /* AddTag is used for both artists because it keeps an existing field of the same name, so the
     file has to end up with two ARTIST entries. */
  CHECK(V.AddTag(h, u"ARTIST", u"One", VARNEL_TT_FLAC) >= 0);
  CHECK(V.AddTag(h, u"ARTIST", u"Two", VARNEL_TT_FLAC) >= 0);
  save_copy(h, "plain.flac", VARNEL_TT_FLAC);

  h = open_copy("model/plain.m4a", "plain.m4a", VARNEL_TT_MP4);
  CHECK(V.SetTag(h, u"\u00A9nam", u"M title", VARNEL_TT_MP4) == -1);
  VarnelExtTagMP4 tmpo = {u"tmpo", u"120", 6, NULL, NULL, 3, 21, 0};
  CHECK(V.SetTagEx(h, VARNEL_TT_MP4, &tmpo) == -1);
  VarnelExtTagMP4 free_form = {u"----", u"flat", 10, u"FLAT_NOTE", u"com.apple.iTunes", 1, 1, 0};
  CHECK(V.AddTagEx(h, VARNEL_TT_MP4, &free_form) >= 0);
  /* The kind 9 is not a valid one, so the item is refused. The save that follows must still
     succeed, which shows that a rejected record leaves the handle usable. */
  VarnelExtTagMP4 no_kind = {u"\u00A9cmt", u"x", 4, NULL, NULL, 9, 1, 0};
  CHECK(V.SetTagEx(h, VARNEL_TT_MP4, &no_kind) == 0);
  save_copy(h, "plain.m4a", VARNEL_TT_MP4);

  h = open_copy("model/plain.ogg", "plain.ogg", VARNEL_TT_OPUSVORBIS);
  CHECK(V.SetTag(h, u"TITLE", u"Ogg flat", VARNEL_TT_OPUSVORBIS) == -1);
  save_copy(h, "plain.ogg", VARNEL_TT_OPUSVORBIS);

  h = open_copy("model/plain.wav", "plain.wav", VARNEL_TT_WAV);
  CHECK(V.SetTag(h, u"INAM", u"Wav flat", VARNEL_TT_WAV) == -1);
  CHECK(V.SetTag(h, u"BEXT Description", u"Flat bext", VARNEL_TT_WAV) == -1);
  CHECK(V.SetTag(h, u"BEXT TimeReference", u"6000000000", VARNEL_TT_WAV) == -1);
  CHECK(V.SetTag(h, u"CART Title", u"Cart flat", VARNEL_TT_WAV) == -1);
  CHECK(V.SetTag(h, u"CART PostTimer2", u"SEC2 44100", VARNEL_TT_WAV) == -1);
  CHECK(V.SaveEx(h, path16(outdir, "plain.wav"), VARNEL_TT_WAV) == 0);
  /* The reload puts the contents of the file in place of the items in the handle, so the two reads
     below test what was written. This is why the save is done here directly: save_copy would have
     freed the handle. */
  CHECK(V.Load(h, path16(outdir, "plain.wav"), VARNEL_TT_AUTOMATIC, 0) == 0);
  CHECK(eq16(V.GetTag(h, u"BEXT TimeReference", VARNEL_TT_WAV), u"6000000000"));
  CHECK(eq16(V.GetTag(h, u"CART PostTimer2", VARNEL_TT_WAV), u"SEC2 44100"));
  V.Free(h);

  h = open_copy("model/multi.mp3", "multi.mp3", VARNEL_TT_AUTOMATIC);
  CHECK(V.SetTag(h, u"TITLE", u"Automatic title", VARNEL_TT_AUTOMATIC) == -1);
  CHECK(V.Save(h, path16(outdir, "multi.mp3"), VARNEL_TT_AUTOMATIC) == 0);
  V.Free(h);

  copy_fixture("model/multi.mp3", "removed.mp3");
  /* Removal works on the path alone and needs no tag handle. */
  CHECK(V.RemoveTag(path16(outdir, "removed.mp3"), VARNEL_TT_APEV2) == 0);
}

/* Every reading export over every tag type and odd positions, every ID3v2 kind forced on every
 * frame: answers only, never a fault (the sanitizers watch). */
static void test_sweep(void) {
  static const char* files[] = {"model/multi.mp3", "model/tagged.m4a", "wav/cart.wav", "model/pictures.flac"};
  /* Below the range, its first two positions, one that may or may not exist, and one far beyond
     it. */
  static const int32_t positions[] = {-1, 0, 1, 5, 1000};
  for (size_t f = 0; f < sizeof files / sizeof files[0]; ++f) {
    VarnelHandle h = load_auto(files[f]);
    for (int32_t type = -1; type <= 12; ++type) {
      /* The answer is ignored, since most types don't match the file and their loads are expected
         to fail. Each reading call then runs on whatever state such a load leaves behind, also for
         types outside the known range such as -1 and 12. */
      V.Load(h, path16(fixtures, files[f]), type == 1 ? 2 : type, -1);
      (void)V.GetTag(h, u"TITLE", type);
      (void)V.TagCount(h, type);
      for (size_t p = 0; p < sizeof positions / sizeof positions[0]; ++p) {
        VarnelExtTagMP4 rec; /* the largest shape */
        /* Zeroing matters for every shape: the kind field lies at offset 36 in both the full and
           the MP4 record, so neither reading of this memory starts with a stray request. */
        memset(&rec, 0, sizeof rec);
        V.GetTagByIndexEx(h, positions[p], type, &rec);
        VarnelTagData data;
        V.GetTagData(h, positions[p], type, &data);
        VarnelCARTPostTimer timer;
        V.GetCARTPostTimer(h, positions[p], &timer);
      }
    }
    for (int32_t i = 0; i < V.TagCount(h, VARNEL_TT_ID3V2); ++i)
      for (int32_t kind = -1; kind <= 9; ++kind) {
        VarnelExtTagFull rec;
        memset(&rec, 0, sizeof rec);
        rec.ExtTagType = kind;
        /* A forced kind that doesn't fit the frame, even one out of range, must not make the read
           fail as long as the position is valid. For a file without ID3v2 frames the count is 0
           and the loop does not run. */
        CHECK(V.GetTagByIndexEx(h, i, VARNEL_TT_ID3V2, &rec) == -1);
      }
    V.Free(h);
  }
}

/* One format's own items saved into memory and read back from the saved image. */
static void test_memory_formats(void) {
  static const struct {
    const char* File;
    int32_t TagType;
    const VarnelChar* Name;
  } cases[] = {
      {"model/multi.mp3", VARNEL_TT_APEV2, u"Title"},        {"model/pictures.flac", VARNEL_TT_FLAC, u"TITLE"},
      {"model/multi.mp3", VARNEL_TT_ID3V1, u"TITLE"},        {"model/multi.mp3", VARNEL_TT_ID3V2, u"TIT2"},
      {"model/tagged.m4a", VARNEL_TT_MP4, u"\u00A9nam"},     {"model/tagged.ogg", VARNEL_TT_OPUSVORBIS, u"TITLE"},
      {"model/info.wav", VARNEL_TT_WAV, u"INAM"},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    int64_t size = 0;
    unsigned char* block = read_file(fixtures, cases[i].File, &size);
    VarnelHandle h = V.Create();
    CHECK(V.LoadFromMemory(h, block, size, cases[i].TagType, 0) == 0);
    CHECK(V.SetTag(h, cases[i].Name, u"In memory", cases[i].TagType) == -1);
    void* data = NULL;
    int64_t dataSize = 0;
    VarnelSaveHandle sh = NULL;
    int32_t result = V.SaveToMemoryEx(h, block, size, cases[i].TagType, &data, &dataSize, &sh);
    /* Handled by hand so that the message names the file and the code, and so that a failed save
       skips the read-back instead of passing a null image on. */
    if (result != 0 || !data) {
      fprintf(stderr, "memory save of %s as type %d: %d\n", cases[i].File, cases[i].TagType, result);
      ++failures;
    } else {
      VarnelHandle h2 = V.Create();
      CHECK(V.LoadFromMemory(h2, data, dataSize, cases[i].TagType, 0) == 0);
      CHECK(eq16(V.GetTag(h2, cases[i].Name, cases[i].TagType), u"In memory"));
      V.Free(h2);
    }
    /* This runs after a failed save as well: the save handle is then null, which FreeSaveHandle
       accepts with 0. */
    CHECK(V.FreeSaveHandle(&sh) == 0 && sh == NULL);
    V.Free(h);
    free(block);
  }
}

int main(int argc, char** argv) {
  /* Status 2 means that the run could not start: wrong arguments, no library or an export that
     isn't there. Status 1 is kept for failed checks. */
  if (argc != 4) {
    fprintf(stderr, "usage: %s <libArdune.so> <fixtures> <output folder>\n", argv[0]);
    return 2;
  }
  fixtures = argv[2];
  outdir = argv[3];
  /* RTLD_NOW resolves the library's own function references here, so an unmet one fails with a
     message instead of in the middle of a test. RTLD_LOCAL keeps its symbols out of the global
     scope, so this client reaches them only through the table. */
  void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    fprintf(stderr, "dlopen: %s\n", dlerror());
    return 2;
  }
  for (size_t i = 0; i < sizeof kExports / sizeof kExports[0]; ++i) {
    *kExports[i].Slot = dlsym(lib, kExports[i].Name);
    /* Stopping at the first unbound name guarantees that no test calls through a null slot. */
    if (!*kExports[i].Slot) {
      fprintf(stderr, "missing export %s\n", kExports[i].Name);
      return 2;
    }
  }
  test_layout();
  test_null_handles();
  test_booleans_and_types();
  test_pins();
  test_memory();
  test_reading();
  test_writing_model();
  test_writing_files();
  test_sweep();
  test_memory_formats();
  /* From here on every pointer in V and every text the library returned is invalid, so nothing may
     be called or read through them after this line. */
  dlclose(lib);
  if (failures) fprintf(stderr, "%d checks failed\n", failures);
  /* The count itself is not used as the exit status, because only its low 8 bits would reach the
     parent process: 256 failures would look like success. */
  return failures ? 1 : 0;
}
