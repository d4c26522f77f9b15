// What the shell view tests share: names between the view's paths and the file system's, and a file
// view on a headless form over a temporary folder, listing on the calling thread.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <string>

#include "platform/fmx/FMX.Forms.hpp"
#include "platform/ui/Clock.hpp"
#include "platform/ui/TextEngine.hpp"
#include "platform/winshell/FileOperations.hpp"
#include "shell/FMX.Windows.TolvexFilesystem.hpp"
#include "shell/FreeImageLoader.hpp"
#include "tests/platform/winshell/ShellTestEnv.hpp"

namespace shelltest {

inline rtl::String FromOS(const std::string& s) { return winshell::PathFromOS(s); }
inline std::string ToOS(const rtl::String& s) { return winshell::PathToOS(s); }

// A 900x600 file view filling a headless form, with a fixed-width text engine and a test clock; its
// folder ("folder" in the test's own temporary place) is made empty and not listed yet.
class THeadlessFilesystemView {
protected:
  THeadlessFilesystemView()
      : Clock(1000),
        Engine(8, 16),
        ScopedEngine(Engine),
        Form(std::make_unique<fmx::TForm>(nullptr, std::make_unique<ui::THeadlessBackend>(900, 600))) {
    shell::LoadFreeImageLibrary();
    Folder = Env.Dir.Path() + "/folder";
    ::mkdir(Folder.c_str(), 0755);
    View = new shell::TTolvexFilesystem(Form.get());
    View->SetParent(Form.get());
    View->SetBounds(0, 0, 900, 600);
    View->SetMultiThreadedFilesystem(false);
    View->AnimationOptions().DeleteAnimation = false;
  }
  ~THeadlessFilesystemView() { Form.reset(); }

  testsupport::TShellTestEnv Env;
  ui::TScopedTestClock Clock;
  ui::TFixedTextEngine Engine;
  ui::TScopedTextEngine ScopedEngine;
  std::unique_ptr<fmx::TForm> Form;
  shell::TTolvexFilesystem* View = nullptr;
  std::string Folder;
};

}  // namespace shelltest
