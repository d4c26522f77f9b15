// The short multi-line text that the picture view shows under each thumbnail: title, author,
// copyright, shooting time, camera and the main exposure settings, one "Caption: value" line each.
#pragma once

#include "pictures/Wrx.Exif.hpp"

namespace pictures {

// Lines are joined with CR LF; a missing value drops its line. The "Flash fired: " line is always
// there, so the text is never empty. Holds no state; safe on any thread for its own object.
void ExifSummaryText(TExifData& exifData, rtl::String& text);

// The date-time as the summary shows it: the long date, " at ", the long time.
rtl::String SummaryDateTimeText(rtl::TDateTime value);

}  // namespace pictures
