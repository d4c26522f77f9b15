#include "shell/LumrikShellChangeNotifier.hpp"

namespace shell {

PItemIDList GetShellFolderPIDL(const TLumrikShellFolder& folder) {
  try {
    if (auto special = SpecialFolderByName(folder)) return GetSpecialFolderPIDL(*special);
    return PathToShellPIDL(rtl::IncludeTrailingPathDelimiter(folder));
  } catch (...) {
    return nullptr;
  }
}

}  // namespace shell
