// Noise pictures of 600 x 600 (each file larger than a decode window), made with ImageMagick when
// first asked for, in each format the views decode from files, and a second JPEG with other pixels.
#pragma once

#include <string>

#include "tests/support/TestSupport.hpp"

namespace noisepictures {

class TPictures {
public:
  std::string Path(const std::string& name) const {
    const std::string out = FDir.File(name);
    if (testsupport::FileExistsOS(out)) return out;
    const std::string base = FDir.File("base.miff");
    if (!testsupport::FileExistsOS(base))
      testsupport::Run("convert -size 600x600 -seed 89 xc: -channel RGB +noise Random -depth 8 " +
                       testsupport::Quote(base));
    std::string options = "-strip ";
    if (name == "noise.jpg") options += "-quality 95 -sampling-factor 4:4:4";
    else if (name == "other.jpg") options += "-flop -quality 95 -sampling-factor 4:4:4";
    else if (name == "progressive.jpg") options += "-quality 95 -interlace JPEG";
    else if (name == "noise.tif") options += "-compress none";
    const std::string prefix = name == "noise.bmp" ? "BMP3:" : "";  // the header FreeImage reads
    testsupport::Run("convert " + testsupport::Quote(base) + " " + options + " " + prefix + testsupport::Quote(out));
    return out;
  }

private:
  testsupport::TempDir FDir;
};

// One set for the whole test program.
inline const TPictures& Pictures() {
  static const TPictures pictures;
  return pictures;
}

}  // namespace noisepictures
