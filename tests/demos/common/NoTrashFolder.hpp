// What the tests of the demos over the shell views use to press Delete on a file that no trash can
// take: a folder on a file system of the test's own with no usable trash, and the click and key press
// as the backend hands them to the form.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/fmx/FMX.Forms.hpp"
#include "platform/ui/Clock.hpp"
#include "tests/platform/fmx/FormTestSupport.hpp"
#include "tests/support/Tmpfs.hpp"
#include "tests/support/TestSupport.hpp"

namespace demotest {

// A folder ("files") on a small tmpfs mounted on `dir`/vol, where a file takes the place of the
// user's trash folder on that volume (.Trash-$uid): a Delete there finds no trash to take the file.
// Without root Ok() is false and Why() tells the reason.
class TNoTrashFolder {
public:
  explicit TNoTrashFolder(const std::string& dir) : FVolume(dir + "/vol") {
    if (!FVolume.Ok()) return;
    testsupport::WriteFile(FVolume.Path() + "/.Trash-" + std::to_string(::geteuid()), "not a folder");
    FPath = FVolume.Path() + "/files";
    ::mkdir(FPath.c_str(), 0755);
  }
  bool Ok() const { return FVolume.Ok(); }
  const std::string& Why() const { return FVolume.Why(); }
  const std::string& Path() const { return FPath; }

private:
  testsupport::TScopedTmpfs FVolume;
  std::string FPath;
};

// A left click at a point of the window (a click of its own, not the second of a double click).
inline void ClickAt(fmx::TForm& form, ui::TScopedTestClock& clock, fmx::TPointF at) {
  clock.Advance(1000);
  fmxtest::Click(form, at.X, at.Y);
}

// The Delete key pressed in the form.
inline void PressDelete(fmx::TForm& form) {
  ui::TInputEvent ev;
  ev.Kind = ui::TEventKind::KeyDown;
  ev.Key = 46;  // VK_DELETE
  form.HandleEvent(ev);
}

}  // namespace demotest
