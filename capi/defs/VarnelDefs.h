/* The client-side loader of libArdune: loads the library at run time and binds its 48 entry points
 * by name, all or nothing. Usable from C11 and C++.
 *
 * The library is loaded when the program starts (InitVarnel) and released when it ends
 * (FreeVarnel). After a failed load every entry point is null; never call a null entry point. */
#ifndef VARNEL_DEFS_H
#define VARNEL_DEFS_H

#include "capi/Ardune.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The file name the library is loaded by (found by the dynamic loader's usual search). */
#define VARNEL_LIBRARY_NAME "libArdune.so.1"

/* Loads VARNEL_LIBRARY_NAME and binds every entry point; nonzero when all 48 were bound. */
int InitVarnel(void);
/* The same with another file name or path; a library already loaded is released first. */
int InitVarnelFrom(const char* FileName);
/* Releases a loaded library; nonzero when one was released. */
int FreeVarnel(void);
/* Nonzero while the library is loaded with every entry point bound. */
int VarnelLoaded(void);
/* The number of entry points bound now (48 or 0). */
int VarnelBoundCount(void);

#define VARNEL_ENTRY_POINTS(X)                                                                      \
  X(Varnel_Create) X(Varnel_Free) X(Varnel_Load) X(Varnel_LoadFromMemory) X(Varnel_LoadFromBASS)   \
  X(Varnel_Save) X(Varnel_SaveEx) X(Varnel_SaveToMemory) X(Varnel_SaveToMemoryEx)                   \
  X(Varnel_FreeSaveHandle) X(Varnel_RemoveTag) X(Varnel_RemoveTagFromMemory) X(Varnel_Loaded)      \
  X(Varnel_GetTag) X(Varnel_GetTagEx) X(Varnel_GetTagByIndexEx) X(Varnel_SetTag) X(Varnel_SetTagEx) \
  X(Varnel_AddTag) X(Varnel_AddTagEx) X(Varnel_TagCount) X(Varnel_DeleteTag)                        \
  X(Varnel_DeleteTagByIndex) X(Varnel_CoverArtCount) X(Varnel_GetCoverArt)                          \
  X(Varnel_GetCoverArtToFile) X(Varnel_DeleteCoverArt) X(Varnel_SetCoverArt)                        \
  X(Varnel_SetCoverArtFromFile) X(Varnel_AddCoverArtFromFile) X(Varnel_AddCoverArt)                 \
  X(Varnel_SetTagLoadPriority) X(Varnel_GetTagData) X(Varnel_SetTagData)                            \
  X(Varnel_GetCARTPostTimer) X(Varnel_SetCARTPostTimer) X(Varnel_ClearCARTPostTimer)               \
  X(Varnel_GetConfig) X(Varnel_SetConfig) X(Varnel_GetVendor) X(Varnel_SetVendor)                   \
  X(Varnel_GetAudioAttributes) X(Varnel_GetAudioAttribute) X(Varnel_GetTagSize)                     \
  X(Varnel_GetAudioFormat) X(Varnel_GetAudioFormatMemory) X(Varnel_GetCoverArtBitmapHandle)         \
  X(Varnel_AddCoverArtFromFileAutomatic)

/* One variable per entry point, named after it with a leading "p", typed as the export. */
#define VARNEL_DECLARE_ENTRY(name) extern __typeof__(&name) p##name;
VARNEL_ENTRY_POINTS(VARNEL_DECLARE_ENTRY)
#undef VARNEL_DECLARE_ENTRY

#ifdef __cplusplus
}
#endif

#endif /* VARNEL_DEFS_H */
