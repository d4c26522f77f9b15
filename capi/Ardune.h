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
  VARNEL_TT_WMA = 9, /* the ASF attributes (WMA, WMV, ASF files); never read from or written to memory */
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
/* Removal answers 0 only when the tags asked for are gone. VARNEL_TT_WMA is not removed (0xFFFF), and
 * neither is any tag of an ASF file by VARNEL_TT_AUTOMATIC (0xFFFF, the file or block left as it was). */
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

/* Writing (the handle's model only; a save writes the file). A number the item cannot take (a
 * DataType outside the item kind's formats, a merged-list ExtTagType outside 0-2, an MP4 data type
 * beyond 24 bits) is refused with the empty answer and changes nothing. An MP4 freeform item ("----")
 * is only made or changed with a non-empty NameValue and MeanValue (Varnel_SetTagEx, Varnel_AddTagEx);
 * Varnel_SetTag and Varnel_AddTag refuse that name for VARNEL_TT_MP4. */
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

/* ==== Cover arts, options, vendor, audio attributes, sizes and audio formats ====================
 *
 * Pictures (VarnelCoverArt above). Index arguments count pictures only. A read picture's Data
 * points into the model (or, for VARNEL_TT_OPUSVORBIS, at a copy pinned on the handle) and stays
 * valid until that picture changes, the next automatic load or Varnel_Free, whatever happens to other
 * pictures meanwhile; reading an unchanged picture again hands back the same pointer. Description on read:
 * for VARNEL_TT_ID3V2 the frame's raw description bytes in DescriptionEncoding (0 Latin-1,
 * 1 UTF-16 with byte-order mark, 2 UTF-16 big-endian, 3 UTF-8); for VARNEL_TT_APEV2 the item's
 * zero-terminated UTF-8 bytes, DescriptionEncoding 3; for the other types UTF-16 text
 * (DescriptionEncoding untouched). Description on write is always UTF-16 text.
 * Varnel_GetCoverArt answers 0 and leaves the record untouched when the picture does not exist or
 * its bytes cannot be read. */
VARNEL_API int32_t Varnel_CoverArtCount(VarnelHandle Handle, int32_t TagType);
VARNEL_API int32_t Varnel_GetCoverArt(VarnelHandle Handle, int32_t TagType, int32_t Index, VarnelCoverArt* CoverArt);
VARNEL_API int32_t Varnel_GetCoverArtToFile(VarnelHandle Handle, int32_t TagType, int32_t Index,
                                            const VarnelChar* FileName);
VARNEL_API int32_t Varnel_DeleteCoverArt(VarnelHandle Handle, int32_t TagType, int32_t Index);
VARNEL_API int32_t Varnel_SetCoverArt(VarnelHandle Handle, int32_t TagType, int32_t Index, VarnelCoverArt CoverArt);
VARNEL_API int32_t Varnel_SetCoverArtFromFile(VarnelHandle Handle, int32_t TagType, int32_t Index,
                                              const VarnelChar* FileName, VarnelCoverArt CoverArt);
/* The new picture's cover index, -1 on failure. FLAC, ID3v2, MP4 and Ogg pictures are only added
 * together with their bytes. */
VARNEL_API int32_t Varnel_AddCoverArt(VarnelHandle Handle, int32_t TagType, VarnelCoverArt CoverArt);
VARNEL_API int32_t Varnel_AddCoverArtFromFile(VarnelHandle Handle, int32_t TagType, const VarnelChar* FileName,
                                              const VarnelCoverArt* CoverArt);
/* Adds the picture file with its format and MIME type told from its first bytes; Reserved is
 * ignored (pass 0). The new picture's cover index, -1 on failure. */
VARNEL_API int32_t Varnel_AddCoverArtFromFileAutomatic(VarnelHandle Handle, int32_t TagType,
                                                       const VarnelChar* FileName, const VarnelChar* Name,
                                                       const VarnelChar* Description, int32_t CoverType,
                                                       int32_t Reserved);
/* A picture as a platform bitmap handle: there is no such handle on this platform, so the answer is
 * always null. Exported so that loaders binding every entry point find it. */
VARNEL_API void* Varnel_GetCoverArtBitmapHandle(VarnelHandle Handle, int32_t TagType, int32_t Index);

/* Options of Varnel_SetConfig / Varnel_GetConfig. With a null handle the library-wide default is
 * meant (new handles copy it); with a handle the tag type picks the field. Option 1 is a 32-bit
 * size; the others are flags set from the low 8 bits of the value (read back as 1 or 0). */
enum {
  VARNEL_OPT_PADDING = 1,                     /* set: 1 (all), 3, 5, 6, 7; get: 3, 5, 6, 7 */
  VARNEL_OPT_OGG_PARSE_PLAY_TIME = 2,         /* 1, 7 */
  VARNEL_OPT_ID3V2_PARSE_AUDIO_ATTRIBUTES = 3, /* 1, 5 */
  VARNEL_OPT_MP4_KEEP_PADDING = 4,            /* 6 */
  VARNEL_OPT_PARSE_WAVPACK_ATTRIBUTES = 5,    /* 1 */
  VARNEL_OPT_PARSE_MUSEPACK_ATTRIBUTES = 6,   /* 1 */
  VARNEL_OPT_OGG_DEEP_OPUS_BITRATE_SCAN = 7,  /* 1, 7 */
  VARNEL_OPT_PARSE_COVER_ARTS = 8,            /* 1, 5, 6 */
  VARNEL_OPT_PARSE_AUDIO_ATTRIBUTES = 9       /* 1, 5 */
};

/* Attributes of Varnel_GetAudioAttribute. */
enum {
  VARNEL_ATTRIBUTE_CHANNELS = 0,
  VARNEL_ATTRIBUTE_SAMPLES_PER_SEC = 1,
  VARNEL_ATTRIBUTE_BITS_PER_SAMPLE = 2,
  VARNEL_ATTRIBUTE_PLAY_TIME = 3,
  VARNEL_ATTRIBUTE_SAMPLE_COUNT = 4,
  VARNEL_ATTRIBUTE_BIT_RATE = 5
};

/* Record kinds of Varnel_GetAudioAttributes. WavPack and Musepack records are written only after a
 * load with their parsing option (5, 6) on; an unknown kind leaves the record untouched. */
enum {
  VARNEL_ATTRIBUTES_GENERAL = 0,
  VARNEL_ATTRIBUTES_FLAC = 1,
  VARNEL_ATTRIBUTES_MPEG = 2,
  VARNEL_ATTRIBUTES_DSF = 3,
  VARNEL_ATTRIBUTES_WAV = 4,
  VARNEL_ATTRIBUTES_AIFF = 5,
  VARNEL_ATTRIBUTES_MP4 = 6,
  VARNEL_ATTRIBUTES_OPUS = 7,
  VARNEL_ATTRIBUTES_VORBIS = 8,
  VARNEL_ATTRIBUTES_WAVPACK = 10,
  VARNEL_ATTRIBUTES_MUSEPACK = 11,
  VARNEL_ATTRIBUTES_DFF = 12
};

#pragma pack(push, 1)
typedef struct VarnelAttributesGeneral {
  uint32_t Channels;
  uint32_t SamplesPerSec;
  uint32_t BitsPerSample;
  double PlayTime;
  int64_t SampleCount;
  uint32_t BitRate; /* kbit/s */
} VarnelAttributesGeneral;

typedef struct VarnelAttributesFlac {
  uint32_t Channels;
  uint32_t SampleRate;
  uint32_t BitsPerSample;
  int64_t Samples;
  double PlayTime;
  double Ratio;
  const VarnelChar* ChannelMode; /* pinned */
  int32_t Bitrate;
} VarnelAttributesFlac;

typedef struct VarnelAttributesMPEG {
  int64_t Position; /* byte position of the first frame */
  uint32_t Header;  /* the raw frame header */
  int32_t FrameSize;
  int32_t Version;
  int32_t Layer;
  int32_t CRC; /* booleans -1/0 */
  uint32_t BitRate;
  uint32_t SampleRate;
  int32_t Padding;
  int32_t Private;
  int32_t ChannelMode;
  int32_t ModeExtension;
  int32_t Copyrighted;
  int32_t Original;
  int32_t Emphasis;
  int32_t VBR;
  int64_t FrameCount;
  uint32_t Quality;
  int64_t Bytes;
} VarnelAttributesMPEG;

typedef struct VarnelAttributesDSF {
  uint32_t FormatVersion;
  uint32_t FormatID;
  uint32_t ChannelType;
  uint32_t ChannelNumber;
  uint32_t SamplingFrequency;
  uint32_t BitsPerSample;
  uint32_t BlockSizePerChannel;
  double PlayTime;
  uint64_t SampleCount;
  int32_t BitRate;
} VarnelAttributesDSF;

typedef struct VarnelAttributesAIFF {
  uint32_t Channels;
  uint32_t SampleFrames;
  uint32_t SampleSize;
  double SampleRate;
  uint8_t CompressionID[4];     /* the first four characters, 0 where shorter */
  const VarnelChar* Compression; /* pinned */
  double PlayTime;
  int32_t BitRate;
} VarnelAttributesAIFF;

typedef struct VarnelAttributesWavPack {
  int32_t FormatTag;
  int32_t Version;
  int32_t Channels;
  const VarnelChar* ChannelMode; /* pinned */
  int32_t SampleRate;
  int32_t Bits;
  double Bitrate;
  double Duration; /* seconds */
  int64_t Samples;
  int64_t BSamples;
  double Ratio;
  const VarnelChar* Encoder; /* pinned */
} VarnelAttributesWavPack;

typedef struct VarnelAttributesMusepack {
  uint8_t ChannelModeID;
  const VarnelChar* ChannelMode; /* pinned */
  int32_t FrameCount;
  uint16_t BitRate;
  uint8_t StreamVersion;
  const VarnelChar* StreamVersionString; /* pinned */
  int32_t SampleRate;
  uint8_t ProfileID;
  const VarnelChar* Profile; /* pinned */
  double Duration;
  const VarnelChar* Encoder; /* pinned */
  double Ratio;
} VarnelAttributesMusepack;

typedef struct VarnelAttributesDFF {
  const VarnelChar* FormatVersion; /* model */
  uint32_t SampleRate;
  uint32_t ChannelNumber;
  const VarnelChar* CompressionName; /* model */
  uint64_t SampleCount;
  double PlayTime;
  uint32_t BitRate;
  uint64_t SoundDataLength;
  uint32_t DSTFramesCount;
  uint32_t DSTFramesRate;
  double Ratio;
} VarnelAttributesDFF;

typedef struct VarnelAttributesWAV {
  uint32_t FormatTag;
  uint32_t Channels;
  uint32_t SamplesPerSec;
  uint32_t AvgBytesPerSec;
  uint32_t BlockAlign;
  uint32_t BitsPerSample;
  double PlayTime;
  int64_t SampleCount;
  uint32_t cbSize;
  uint32_t ValidBitsPerSample;
  uint32_t ChannelMask;
  uint8_t SubFormat[16]; /* the GUID as stored */
  uint32_t BitRate;
} VarnelAttributesWAV;

typedef struct VarnelAttributesMP4 {
  uint32_t Channels;
  uint32_t SampleRate;
  uint32_t BitsPerSample;
  double PlayTime;
  uint32_t BitRate; /* from the media data size and the play time; 0 without a play time */
} VarnelAttributesMP4;

typedef struct VarnelAttributesOpus {
  uint32_t BitstreamVersion;
  uint32_t ChannelCount;
  uint32_t PreSkip;
  uint32_t SampleRate; /* the input sample rate */
  uint32_t OutputGain;
  uint32_t MappingFamily;
  double PlayTime;
  int64_t SampleCount;
  uint32_t BitRate;
} VarnelAttributesOpus;

typedef struct VarnelAttributesVorbis {
  uint8_t BitstreamVersion[4];
  uint32_t ChannelMode; /* the channel count */
  uint32_t SampleRate;
  int32_t BitRateMaximal;
  int32_t BitRateNominal;
  int32_t BitRateMinimal;
  uint32_t BlockSize;
  double PlayTime;
  int64_t SampleCount;
  uint32_t BitRate;
} VarnelAttributesVorbis;
#pragma pack(pop)

/* Value 32-bit, answers -1 when a field or default was set. */
VARNEL_API int32_t Varnel_SetConfig(VarnelHandle Handle, int32_t Value, int32_t Option, int32_t TagType);
/* 0 where the option and tag type reach no field. */
VARNEL_API int32_t Varnel_GetConfig(VarnelHandle Handle, int32_t Option, int32_t TagType);
/* Nine tag types in merge order, copied as they are. */
VARNEL_API int32_t Varnel_SetTagLoadPriority(VarnelHandle Handle, const int32_t* Priority);
/* The vendor string of Vorbis comments (FLAC 3, Ogg 7, or for 1 the loaded one first in the load
 * priority); null when there is none. */
VARNEL_API const VarnelChar* Varnel_GetVendor(VarnelHandle Handle, int32_t TagType);
VARNEL_API int32_t Varnel_SetVendor(VarnelHandle Handle, const VarnelChar* Vendor, int32_t TagType);
VARNEL_API double Varnel_GetAudioAttribute(VarnelHandle Handle, int32_t Attribute);
/* Writes the record of that kind; always answers 0. */
VARNEL_API int32_t Varnel_GetAudioAttributes(VarnelHandle Handle, int32_t Kind, void* Attributes);
VARNEL_API int32_t Varnel_GetTagSize(VarnelHandle Handle, int32_t TagType);
VARNEL_API int32_t Varnel_GetAudioFormat(const VarnelChar* FileName);
VARNEL_API int32_t Varnel_GetAudioFormatMemory(const void* Address, int64_t Size);
/* ==== end of cover arts, options, vendor, audio attributes, sizes and audio formats ============ */

#ifdef __cplusplus
}
#endif

#endif /* ARDUNE_H */
