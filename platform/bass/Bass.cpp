#include "platform/bass/Bass.hpp"

#include <dlfcn.h>

namespace platform::bass {

TLoadedBass FindLoadedBass() {
  TLoadedBass result;
  // RTLD_NOLOAD answers a handle only for a module already in the process (matched by its name or
  // its SONAME); the reference it takes is dropped again below.
  void* module = dlopen(BassModuleName, RTLD_LAZY | RTLD_NOLOAD);
  if (!module) return result;
  void* proc = dlsym(module, "BASS_ChannelGetTags");
  dlclose(module);  // the host's own reference keeps the library mapped
  if (!proc) {
    result.State = TBassState::NoExport;
    return result;
  }
  result.State = TBassState::Ready;
  result.ChannelGetTags = reinterpret_cast<BASS_ChannelGetTagsProc>(proc);
  return result;
}

}  // namespace platform::bass
