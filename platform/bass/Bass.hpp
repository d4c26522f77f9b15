// The BASS audio library as a host process has loaded it. This layer never loads BASS: it only finds
// a copy that is already mapped into the process ("libbass.so") and its tag export.
#pragma once

#include <cstdint>

namespace platform::bass {

// BASS_ChannelGetTags(channel, kind): the tag data of that kind, or null.
using BASS_ChannelGetTagsProc = const char* (*)(uint32_t handle, uint32_t tags);

enum class TBassState { NotLoaded, NoExport, Ready };

struct TLoadedBass {
  TBassState State = TBassState::NotLoaded;
  BASS_ChannelGetTagsProc ChannelGetTags = nullptr;
};

// The module name the host's BASS is known by.
inline constexpr const char* BassModuleName = "libbass.so";

// Looks for the already loaded library and its "BASS_ChannelGetTags"; loads nothing.
TLoadedBass FindLoadedBass();

}  // namespace platform::bass
