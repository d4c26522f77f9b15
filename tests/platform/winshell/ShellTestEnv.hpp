// A home of its own for shell tests: HOME, XDG_CONFIG_HOME, XDG_DATA_HOME and XDG_CACHE_HOME point
// into a temporary folder for the life of the object, with the user directories written the way
// xdg-user-dirs writes them.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "tests/support/TestSupport.hpp"

namespace testsupport {

class TShellTestEnv {
public:
  TShellTestEnv() {
    Home = Dir.Path() + "/home";
    ::mkdir(Home.c_str(), 0755);
    ::mkdir((Home + "/.config").c_str(), 0755);
    Save("HOME", Home);
    Save("XDG_CONFIG_HOME", Home + "/.config");
    Save("XDG_DATA_HOME", Home + "/.local/share");
    Save("XDG_CACHE_HOME", Home + "/.cache");
    for (const char* name : {"XDG_MUSIC_DIR", "XDG_PICTURES_DIR", "XDG_DESKTOP_DIR", "XDG_DOCUMENTS_DIR"})
      Unset(name);
    WriteFile(Home + "/.config/user-dirs.dirs",
              "# written by the test\n"
              "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
              "XDG_MUSIC_DIR=\"$HOME/Musik\"\n"
              "XDG_PICTURES_DIR=\"$HOME/Bilder mit Leerzeichen\"\n"
              "XDG_DOCUMENTS_DIR=\"" + Home + "/Dokumente\"\n");
    for (const char* d : {"Schreibtisch", "Musik", "Bilder mit Leerzeichen", "Dokumente"})
      ::mkdir((Home + "/" + d).c_str(), 0755);
  }
  ~TShellTestEnv() {
    for (auto it = FSaved.rbegin(); it != FSaved.rend(); ++it) {
      if (it->second.Had) ::setenv(it->first.c_str(), it->second.Value.c_str(), 1);
      else ::unsetenv(it->first.c_str());
    }
  }
  TShellTestEnv(const TShellTestEnv&) = delete;
  TShellTestEnv& operator=(const TShellTestEnv&) = delete;

  // A command prefix that runs a tool in the same environment.
  std::string EnvPrefix() const {
    return "env HOME=" + Quote(Home) + " XDG_CONFIG_HOME=" + Quote(Home + "/.config") +
           " XDG_DATA_HOME=" + Quote(Home + "/.local/share") + " ";
  }

  TempDir Dir;
  std::string Home;

private:
  struct TSavedValue {
    bool Had = false;
    std::string Value;
  };
  void Save(const std::string& name, const std::string& value) {
    Remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void Unset(const std::string& name) {
    Remember(name);
    ::unsetenv(name.c_str());
  }
  void Remember(const std::string& name) {
    const char* old = std::getenv(name.c_str());
    FSaved.emplace_back(name, TSavedValue{old != nullptr, old ? old : ""});
  }
  std::vector<std::pair<std::string, TSavedValue>> FSaved;
};

}  // namespace testsupport
