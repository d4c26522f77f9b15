/* libArdune: the flat C interface of the Ardune audio tag library.
 *
 * Usable from C11 and C++. Every function has the C calling convention and never lets an error
 * escape. Conventions:
 *   - Texts are zero-terminated UTF-16 (VarnelChar). Texts passed in are copied on entry; a null
 *     pointer is the empty text. Texts handed out belong to the library: never free them, copy what
 *     you keep. A pinned text stays valid until the next automatic load (Varnel_Load or
 *     Varnel_LoadFromMemory with VARNEL_TT_AUTOMATIC) on that handle or Varnel_Free; a text that
 *     points into the model (ID3v1 fields, fields of the merged list, vendor strings) until that
 *     value changes or Varnel_Free. An empty text is a pointer to a zero character, not null.
 *   - Booleans are 32-bit: -1 true, 0 false.
 *   - Memory sizes are 64-bit signed.
 *   - A null handle gives the function's empty result (0xFFFF, null, -1 or 0) and changes nothing.
 *   - Records are packed (no padding between fields).
 *   - A handle and everything it hands out belong to one thread at a time.
 */
#ifndef ARDUNE_H
#define ARDUNE_H

#include <stdint.h>

#ifdef __cplusplus
typedef char16_t VarnelChar;
extern "C" {
#else
#include <uchar.h>
typedef char16_t VarnelChar;
#endif

#if defined(__GNUC__)
#define VARNEL_API __attribute__((visibility("default")))
#else
#define VARNEL_API
#endif

/* One tag object (opaque). */
typedef struct VarnelTags* VarnelHandle;
/* The rewritten file image of a memory save (opaque); released with Varnel_FreeSaveHandle. */
typedef struct VarnelSaveStream* VarnelSaveHandle;

/* Tag types. */
enum {
  VARNEL_TT_NONE = 0,
  VARNEL_TT_AUTOMATIC = 1,
  VARNEL_TT_APEV2 = 2,
  VARNEL_TT_FLAC = 3,
  VARNEL_TT_ID3V1 = 4,
  VARNEL_TT_ID3V2 = 5,
  VARNEL_TT_MP4 = 6,
  VARNEL_TT_OPUSVORBIS = 7,
  VARNEL_TT_WAV = 8,
  VARNEL_TT_WMA = 9, /* not served by this build */
  VARNEL_TT_MP4XTRA = 10
};

/* Result codes beyond the front end's 0 (success). */
enum { VARNEL_RESULT_SUCCESS = 0, VARNEL_RESULT_COPY_FAILED = 21, VARNEL_RESULT_ERROR = 0xFFFF };

/* ID3v2 kinds (ExtTagType of VarnelExtTagFull for VARNEL_TT_ID3V2). */
enum {
  VARNEL_ID3V2_OTHER = 0,
  VARNEL_ID3V2_TEXT = 1,
  VARNEL_ID3V2_USER_TEXT = 2,
  VARNEL_ID3V2_TEXT_WITH_LANGUAGE = 3,
  VARNEL_ID3V2_URL = 4,
  VARNEL_ID3V2_USER_URL = 5,
  VARNEL_ID3V2_PLAY_COUNTER = 6,
  VARNEL_ID3V2_BINARY = 7
};

#pragma pack(push, 1)

/* The three shapes of a tag record. ValueSize counts bytes including the terminating zero
 * (2 * length + 2). On input a trailing zero counted in ValueSize is not stored.
 * Basic shape: APEv2, FLAC, ID3v1, Ogg, WAV. */
typedef struct VarnelExtTag {
  const VarnelChar* Name;
  const VarnelChar* Value;
  int32_t ValueSize;
  int32_t Index;
} VarnelExtTag;

/* Full shape: the merged list (automatic) and ID3v2. */
typedef struct VarnelExtTagFull {
  const VarnelChar* Name;
  const VarnelChar* Value;
  int32_t ValueSize;
  const VarnelChar* Language;
  const VarnelChar* Description;
  int32_t ExtTagType;
  int32_t Index;
} VarnelExtTagFull;

/* MP4 shape: MP4 items and MP4 Xtra items. */
typedef struct VarnelExtTagMP4 {
  const VarnelChar* Name;
  const VarnelChar* Value;
  int32_t ValueSize;
  const VarnelChar* NameValue;
  const VarnelChar* MeanValue;
  int32_t ExtTagType;
  int32_t DataType;
  int32_t Index;
} VarnelExtTagMP4;

/* An item's raw bytes. */
typedef struct VarnelTagData {
  const VarnelChar* Name;
  const void* Data;
  int64_t DataSize;
  int32_t DataType;
} VarnelTagData;

/* A post timer of the WAV "cart" chunk. */
typedef struct VarnelCARTPostTimer {
  const VarnelChar* Usage;
  uint32_t Value;
} VarnelCARTPostTimer;

/* One picture. */
typedef struct VarnelCoverArt {
  const VarnelChar* Name;
  const void* Data;
  int64_t DataSize;
  const void* Description;
  int32_t CoverType;
  const VarnelChar* MIMEType;
  int32_t PictureFormat;
  int32_t Width;
  int32_t Height;
  int32_t ColorDepth;
  int32_t NoOfColors;
  int32_t DescriptionEncoding;
  int32_t Index;
} VarnelCoverArt;

#pragma pack(pop)

/* Handles. */
VARNEL_API VarnelHandle Varnel_Create(void);
VARNEL_API int32_t Varnel_Free(VarnelHandle Handle);

/* Loading, saving, removing. */
VARNEL_API int32_t Varnel_Load(VarnelHandle Handle, const VarnelChar* FileName, int32_t TagType, int32_t ParseTags);
VARNEL_API int32_t Varnel_LoadFromMemory(VarnelHandle Handle, const void* Address, int64_t Size, int32_t TagType,
                                         int32_t ParseTags);
VARNEL_API int32_t Varnel_LoadFromBASS(VarnelHandle Handle, uint32_t Channel);
VARNEL_API int32_t Varnel_Save(VarnelHandle Handle, const VarnelChar* FileName, int32_t TagType);
VARNEL_API int32_t Varnel_SaveEx(VarnelHandle Handle, const VarnelChar* FileName, int32_t TagType);
VARNEL_API int32_t Varnel_SaveToMemory(VarnelHandle Handle, const void* Buffer, int64_t Size, int32_t TagType,
                                       void** Data, int64_t* DataSize, VarnelSaveHandle* SaveHandle);
VARNEL_API int32_t Varnel_SaveToMemoryEx(VarnelHandle Handle, const void* Buffer, int64_t Size, int32_t TagType,
                                         void** Data, int64_t* DataSize, VarnelSaveHandle* SaveHandle);
VARNEL_API int32_t Varnel_FreeSaveHandle(VarnelSaveHandle* SaveHandle);
VARNEL_API int32_t Varnel_RemoveTag(const VarnelChar* FileName, int32_t TagType);
VARNEL_API int32_t Varnel_RemoveTagFromMemory(const void* Buffer, int64_t Size, int32_t TagType, void** Data,
                                              int64_t* DataSize, VarnelSaveHandle* SaveHandle);
VARNEL_API int32_t Varnel_Loaded(VarnelHandle Handle, int32_t TagType);

/* Reading. The record passed to the Ex functions has the shape of the tag type:
 * VarnelExtTag (2, 3, 4, 7, 8), VarnelExtTagFull (1, 5), VarnelExtTagMP4 (6, 10). */
VARNEL_API const VarnelChar* Varnel_GetTag(VarnelHandle Handle, const VarnelChar* Name, int32_t TagType);
VARNEL_API int32_t Varnel_GetTagEx(VarnelHandle Handle, const VarnelChar* Name, int32_t TagType, void* ExtTag);
VARNEL_API int32_t Varnel_GetTagByIndexEx(VarnelHandle Handle, int32_t Index, int32_t TagType, void* ExtTag);
VARNEL_API int32_t Varnel_TagCount(VarnelHandle Handle, int32_t TagType);
VARNEL_API int32_t Varnel_GetTagData(VarnelHandle Handle, int32_t Index, int32_t TagType, VarnelTagData* TagData);
VARNEL_API int32_t Varnel_GetCARTPostTimer(VarnelHandle Handle, int32_t Index, VarnelCARTPostTimer* PostTimer);

/* Writing (the handle's model only; a save writes the file). */
VARNEL_API int32_t Varnel_SetTag(VarnelHandle Handle, const VarnelChar* Name, const VarnelChar* Value, int32_t TagType);
VARNEL_API int32_t Varnel_SetTagEx(VarnelHandle Handle, int32_t TagType, const void* ExtTag);
VARNEL_API int32_t Varnel_AddTag(VarnelHandle Handle, const VarnelChar* Name, const VarnelChar* Value, int32_t TagType);
VARNEL_API int32_t Varnel_AddTagEx(VarnelHandle Handle, int32_t TagType, const void* ExtTag);
VARNEL_API int32_t Varnel_DeleteTag(VarnelHandle Handle, const VarnelChar* Name, int32_t TagType);
VARNEL_API int32_t Varnel_DeleteTagByIndex(VarnelHandle Handle, int32_t Index, int32_t TagType);
VARNEL_API int32_t Varnel_SetTagData(VarnelHandle Handle, int32_t Index, int32_t TagType, VarnelTagData TagData);
VARNEL_API int32_t Varnel_SetCARTPostTimer(VarnelHandle Handle, int32_t Index, const VarnelChar* Usage,
                                           uint32_t Value);
VARNEL_API int32_t Varnel_ClearCARTPostTimer(VarnelHandle Handle, int32_t Index);

#ifdef __cplusplus
}
#endif

#endif /* ARDUNE_H */
