// Change notification of shell folders.
#pragma once

#include "shell/LumrikShellGlobal.hpp"

namespace shell {

// The list of a folder text: the special folder of that name (sfDrives, ...), otherwise the path
// (a trailing delimiter is added before parsing); null when neither resolves.
PItemIDList GetShellFolderPIDL(const TLumrikShellFolder& folder);

}  // namespace shell
