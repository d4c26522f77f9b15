// Small helpers the benchmarks that make their own files share.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <string>

namespace benchsupport {

// `s` quoted for the shell.
inline std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// A scratch folder made once from `pattern` (mkdtemp, ending in XXXXXX) and removed with all in it
// when the program ends. Large sparse files go there, so it is not a memory-backed /tmp.
inline const std::string& ScratchFolder(const char* pattern) {
  static std::string made;
  static const std::string folder = [pattern] {
    made = pattern;
    if (!::mkdtemp(made.data())) std::abort();
    std::atexit([] { (void)std::system(("rm -rf " + Quote(made)).c_str()); });
    return made;
  }();
  return folder;
}

}  // namespace benchsupport
