// What the demos over the shell views share.
#pragma once

#include "shell/FMX.Windows.TolvexFilesystem.hpp"

namespace demos {

// A row that stands for a file (not a folder) has its thumbnail or cover; other rows always answer true.
inline bool FilePictureArrived(listview::TTolvexItem& row) {
  auto* data = dynamic_cast<shell::TTolvexFileData*>(row.Data);
  return !data || data->IsFolder || row.PictureItems.Count() > 0;
}

}  // namespace demos
