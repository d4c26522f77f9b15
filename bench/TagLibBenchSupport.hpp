// Helpers of the benchmarks that run TagLib beside the tag library.
#pragma once

#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>

#include <taglib/tdebuglistener.h>

namespace benchsupport {

// Bytes this process has written so far (write calls, whatever reached the disk).
inline int64_t BytesWritten() {
  std::ifstream io("/proc/self/io");
  std::string key;
  int64_t value = 0;
  while (io >> key >> value)
    if (key == "wchar:") return value;
  return 0;
}

// TagLib's warnings about the test files go nowhere, so they do not mix with the benchmark's table.
inline void QuietTagLib() {
  class TQuiet : public TagLib::DebugListener {
  public:
    void printMessage(const TagLib::String&) override {}
  };
  static TQuiet quiet;
  TagLib::setDebugListener(&quiet);
}

using TClock = std::chrono::steady_clock;
inline double Seconds(TClock::time_point a, TClock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

}  // namespace benchsupport
