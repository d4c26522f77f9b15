// What a route reads and writes of the files it works on: run in a child process (the journal of its
// write-back in a folder of the test's own), measured as the bytes the child read (rchar) and wrote
// (wchar) meanwhile; and the
// songs the read-cost tests measure it on.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "platform/rtl/SafeReplace.hpp"
#include "tests/support/TestSupport.hpp"

namespace testsupport {

// Makes `path`: `seconds` of stereo noise (ffmpeg) titled "Old" by "Artist", `options` being ffmpeg's
// output options (rate, codec, container). Answers ffmpeg's status, its messages in `out`.
inline int MakeNoiseSong(const std::string& path, const std::string& seconds, const std::string& options,
                         std::string& out) {
  return Run("ffmpeg -v error -y -f lavfi -i anoisesrc=d=" + seconds + ":a=0.5 -ac 2 " + options +
                 " -metadata title=Old -metadata artist=Artist " + Quote(path),
             &out, true);
}

struct TChildReads {
  int Exit = -1;        // the child's exit code (0: it ran and reported)
  int64_t Answer = -1;  // what the route answered
  int64_t Read = -1;    // the bytes the child read while the route ran
  int64_t Written = -1; // the bytes the child wrote while the route ran
};

// `prepare`, when given, runs in the child first, outside the measure; a nonzero answer is the
// child's exit code, and the route does not run.
inline TChildReads ReadsOfRouteInChild(const std::string& journal, const std::function<int64_t()>& route,
                                       const std::function<int()>& prepare = nullptr) {
  TChildReads result;
  int fds[2];
  if (::pipe(fds) != 0) return result;
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    rtl::SetJournalPlacesForTests(journal, journal + "/tmp", journal);
    if (prepare)
      if (const int code = prepare()) ::_exit(code);
    const int64_t before = BytesRead(), beforeWritten = BytesWritten();
    const int64_t answer = route();
    const int64_t values[3] = {answer, BytesRead() - before, BytesWritten() - beforeWritten};
    ::_exit(::write(fds[1], values, sizeof values) == sizeof values ? 0 : 2);
  }
  ::close(fds[1]);
  int64_t values[3] = {-1, -1, -1};
  const bool got = ::read(fds[0], values, sizeof values) == ssize_t(sizeof values);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.Exit = WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
  if (got) {
    result.Answer = values[0];
    result.Read = values[1];
    result.Written = values[2];
  }
  return result;
}

}  // namespace testsupport
