// The drag object of the VCL list view: carries the picture of the dragged row.
#pragma once

#include <memory>

#include "platform/gr32/GR32.hpp"
#include "platform/vcl/Vcl.Controls.hpp"

namespace vcl_tolvex {

class TTolvexDragObject : public vcl::TDragControlObject {
public:
  // Without an Icon the drag shows no picture.
  TTolvexDragObject(vcl::TControl* Control, const gr32::TBitmap32* Icon, bool ColorDepth32bit);
  vcl::TDragImageList* GetDragImages() override;
  bool ColorDepth32bit() const { return FColorDepth32bit; }

private:
  vcl::TDragImageList FDragImages;
  vcl::TBitmap FIcon;
  bool FHasIcon = false;
  bool FColorDepth32bit = true;
};

}  // namespace vcl_tolvex
