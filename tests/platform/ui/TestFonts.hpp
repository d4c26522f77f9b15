// Points fontconfig at the tests' own configuration (DejaVu only) before any text is measured.
// Include it in a test program; the setting is made when the program starts.
#pragma once

#include <cstdlib>

namespace testsupport {

inline bool UseTestFonts() {
  static const bool done = [] {
    ::setenv("FONTCONFIG_FILE", ARDUNE_SOURCE_DIR "/tests/platform/ui/fonts/fonts.conf", 1);
    return true;
  }();
  return done;
}

inline const bool TestFontsInstalled = UseTestFonts();

}  // namespace testsupport
