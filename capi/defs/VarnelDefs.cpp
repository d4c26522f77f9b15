// The loader: dlopen by name, dlsym of every entry point in order; any miss unbinds everything.
#include "capi/defs/VarnelDefs.h"

#include <dlfcn.h>

namespace {

void* LibraryHandle = nullptr;
bool Loaded = false;

struct TEntry {
  const char* Name;
  void** Address;
};

}  // namespace

extern "C" {

// Each pointer takes its type from the export's declaration, so the two cannot drift apart.
#define VARNEL_DEFINE_ENTRY(name) __typeof__(&name) p##name = nullptr;
VARNEL_ENTRY_POINTS(VARNEL_DEFINE_ENTRY)
#undef VARNEL_DEFINE_ENTRY

}  // extern "C"

namespace {

#define VARNEL_ENTRY(name) {#name, reinterpret_cast<void**>(&p##name)},
const TEntry Entries[] = {VARNEL_ENTRY_POINTS(VARNEL_ENTRY)};
#undef VARNEL_ENTRY
// Ties the table to the count the header promises; a new entry point must change both.
static_assert(sizeof Entries / sizeof Entries[0] == 48);

void UnbindAll() {
  for (const TEntry& e : Entries) *e.Address = nullptr;
}

}  // namespace

extern "C" {

int InitVarnel(void) { return InitVarnelFrom(VARNEL_LIBRARY_NAME); }

int InitVarnelFrom(const char* fileName) {
  FreeVarnel();
  if (!fileName) return 0;
  // RTLD_NOW resolves the library's undefined functions here, so a missing one fails the load and
  // not a later call. RTLD_LOCAL keeps its symbols from serving libraries loaded afterwards.
  LibraryHandle = dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
  bool all = LibraryHandle != nullptr;
  if (all)
    for (const TEntry& e : Entries) {
      *e.Address = dlsym(LibraryHandle, e.Name);
      all = all && *e.Address;
    }
  // Pointers bound before a miss would lead into the closed library, so they are cleared too.
  if (!all) {
    if (LibraryHandle) dlclose(LibraryHandle);
    LibraryHandle = nullptr;
    UnbindAll();
    return 0;
  }
  Loaded = true;
  return 1;
}

int FreeVarnel(void) {
  if (!LibraryHandle) return 0;
  // When closing fails, the handle and the bound pointers stay as they were.
  if (dlclose(LibraryHandle) != 0) return 0;
  LibraryHandle = nullptr;
  Loaded = false;
  UnbindAll();
  return 1;
}

int VarnelLoaded(void) { return Loaded ? 1 : 0; }

int VarnelBoundCount(void) {
  int count = 0;
  for (const TEntry& e : Entries) count += *e.Address ? 1 : 0;
  return count;
}

}  // extern "C"

// Loaded when the program starts, released when it ends.
__attribute__((constructor)) static void VarnelDefsStartUp() { InitVarnel(); }
__attribute__((destructor)) static void VarnelDefsShutDown() { FreeVarnel(); }
