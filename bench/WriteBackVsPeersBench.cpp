// A save that writes the new content back into the file itself, ours beside TagLib's and mutagen's
// in one run: a 300 MB MP3 (a real one, no hole) with a second hard link, whose ID3v2 tag outgrows
// its 4 KB of room (a title of 6,000 characters), so that everything behind the tag moves. We make
// the new content in a copy and write it back into the file under a journal entry that proves every
// state a kill may leave (the file keeps its inode, so both names see it); TagLib and mutagen move
// the audio inside the file.
//
// Each side is a program of its own, started for each save (bench/tools: fresh_save_ardune through
// the flat library, fresh_save_taglib, mutagen_title.py under /usr/bin/python3), on the same file
// put back to the state it was made in before each save (not timed; in place, so the link stays).
// Reported per save: the time, the bytes the program read and wrote (rchar and wchar of
// /proc/<pid>/io, read once it has ended) over the file's size, and its fsync and fdatasync calls
// (counted by strace in one save of its own before the timed ones). Five repetitions: the median
// and the best of them.
#include <benchmark/benchmark.h>

#include "bench/BenchSupport.hpp"

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace {

using benchsupport::Quote;

constexpr int64_t kSize = int64_t(300) << 20;
const std::string kMakeFile = std::string(ARDUNE_SOURCE_DIR) + "/bench/tools/make_audio_file.py";
const std::string kMutagen = std::string(ARDUNE_SOURCE_DIR) + "/bench/tools/mutagen_title.py";

const std::string& Folder() { return benchsupport::ScratchFolder("/var/tmp/ardune-writebackbench-XXXXXX"); }

// The file as made (written out whole: no hole), and the path saved into (with a second link).
struct TFiles {
  std::string Made, Song;
};

const TFiles* Files() {
  static const TFiles files = [] {
    const std::string sparse = Folder() + "/sparse.mp3", made = Folder() + "/made.mp3", song = Folder() + "/song.mp3";
    const std::string make = "/usr/bin/python3 " + Quote(kMakeFile) + " mp3 " + Quote(sparse) + " " +
                             std::to_string(kSize) + " && cp --sparse=never " + Quote(sparse) + " " + Quote(made) +
                             " && rm " + Quote(sparse) + " && cp " + Quote(made) + " " + Quote(song) + " && ln " +
                             Quote(song) + " " + Quote(Folder() + "/song-link.mp3");
    if (std::system(make.c_str()) != 0) return TFiles{};
    return TFiles{made, song};
  }();
  return files.Song.empty() ? nullptr : &files;
}

// Puts the made content back into `song` (the same inode), then waits until the clock file times
// are taken from has moved past its change: a save that begins in the same tick as another
// program's change of the file cannot tell a later change from it, and takes its proof by reading
// the file again (which is not what this measures).
bool PutBack(const TFiles& f) {
  const int in = ::open(f.Made.c_str(), O_RDONLY | O_CLOEXEC);
  const int out = ::open(f.Song.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  bool ok = in >= 0 && out >= 0;
  for (off_t done = 0; ok && done < kSize;) {
    const ssize_t n = ::sendfile(out, in, nullptr, size_t(kSize - done));
    ok = n > 0;
    done += n;
  }
  struct stat st {};
  ok = ok && ::fstat(out, &st) == 0;
  if (in >= 0) ::close(in);
  if (out >= 0) ::close(out);
  for (int spin = 0; ok && spin < 1000000; ++spin) {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    if (now.tv_sec > st.st_ctim.tv_sec || (now.tv_sec == st.st_ctim.tv_sec && now.tv_nsec > st.st_ctim.tv_nsec)) break;
    ::sched_yield();
  }
  return ok;
}

struct TRun {
  int Status = -1;
  double ReadX = 0, WrittenX = 0;
};

// Runs `argv` and waits for it; what it read and wrote, from its /proc/<pid>/io before it is reaped.
TRun RunOnce(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  TRun run;
  pid_t pid = 0;
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return run;
  siginfo_t info{};
  if (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT) != 0) return run;
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  int64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") run.ReadX = double(value) / double(kSize);
    if (key == "wchar:") run.WrittenX = double(value) / double(kSize);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.Status = WEXITSTATUS(status);
  return run;
}

// The fsync and fdatasync calls of one run of `args`, as strace counts them (-1 without strace).
int SyncCalls(const std::vector<std::string>& args) {
  const std::string log = Folder() + "/strace.txt";
  std::string command = "strace -f -c -e trace=fsync,fdatasync -o ";
  command += Quote(log);
  for (const std::string& a : args) command += " " + Quote(a);
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) return -1;
  std::ifstream in(log);
  std::string line;
  int calls = 0;
  while (std::getline(in, line)) {
    char name[32] = {};
    double pct = 0, secs = 0;
    long usecs = 0, count = 0;
    if (std::sscanf(line.c_str(), "%lf %lf %ld %ld %*s %31s", &pct, &secs, &usecs, &count, name) == 5 ||
        std::sscanf(line.c_str(), "%lf %lf %ld %ld %31s", &pct, &secs, &usecs, &count, name) == 5)
      if (std::string(name) == "fsync" || std::string(name) == "fdatasync") calls += int(count);
  }
  return calls;
}

std::vector<std::string> Command(const std::string& side, const std::string& file, const std::string& title) {
  if (side == "ours") return {FRESH_SAVE_ARDUNE, file, title};
  if (side == "taglib") return {FRESH_SAVE_TAGLIB, file, title};
  return {"/usr/bin/python3", kMutagen, file, title};
}

void WriteBack(benchmark::State& state, const std::string& side) {
  const TFiles* files = Files();
  if (!files) {
    state.SkipWithError("could not make the file");
    return;
  }
  // A title that outgrows the tag's 4 KB of room (its characters alternate, so that each save
  // changes it).
  static int n = 0;
  auto title = [] { return std::string(6000, char('A' + n++ % 26)); };
  static std::map<std::string, int> syncs;
  if (!syncs.count(side)) {
    if (!PutBack(*files)) {
      state.SkipWithError("could not put the file back");
      return;
    }
    syncs[side] = SyncCalls(Command(side, files->Song, title()));
  }
  TRun last;
  for (auto _ : state) {
    state.PauseTiming();
    const bool back = PutBack(*files);
    state.ResumeTiming();
    if (!back) {
      state.SkipWithError("could not put the file back");
      return;
    }
    last = RunOnce(Command(side, files->Song, title()));
    if (last.Status != 0) {
      state.SkipWithError(("the save answered " + std::to_string(last.Status)).c_str());
      return;
    }
  }
  state.counters["read_x"] = last.ReadX;
  state.counters["written_x"] = last.WrittenX;
  state.counters["fsyncs"] = syncs[side];
}

void Register() {
  for (const char* side : {"ours", "taglib", "mutagen"})
    benchmark::RegisterBenchmark((std::string("WriteBack300MBHardLinkedMP3/") + side).c_str(),
                                 [side](benchmark::State& s) { WriteBack(s, side); })
        ->Iterations(1)
        ->Repetitions(5)
        ->ComputeStatistics("best", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
        ->ReportAggregatesOnly(true)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

const bool kRegistered = (Register(), true);

}  // namespace
