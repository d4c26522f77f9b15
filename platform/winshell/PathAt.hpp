// File-system calls on OS paths of any length. Paths shorter than the platform's limit go to the
// plain calls; longer ones are opened folder by folder and the last name is used relative to its
// folder, so no call ever sees more than one name of a long path.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <string>

namespace winshell {

// The folder (an open descriptor, or AT_FDCWD for a short path) and the name to use with it.
class TPathAt {
public:
  explicit TPathAt(const std::string& path);
  ~TPathAt();
  TPathAt(const TPathAt&) = delete;
  TPathAt& operator=(const TPathAt&) = delete;
  bool Ok() const { return FOk; }
  int Dir() const { return FDir; }
  const char* Name() const { return FName.c_str(); }

private:
  int FDir;
  std::string FName;
  bool FOk = true;
};

bool LStatPath(const std::string& path, struct stat& st);
bool StatPath(const std::string& path, struct stat& st);
bool WritablePath(const std::string& path);
// An open folder listing (closedir it), null on failure.
DIR* OpenDirPath(const std::string& path);
// A descriptor of the entry opened with `flags` (close it), -1 on failure.
int OpenPath(const std::string& path, int flags, unsigned mode = 0);
// The text of a symbolic link; false when it is none.
bool ReadLinkPath(const std::string& path, std::string& text);
// Renames without replacing an existing entry; 0 or an errno value.
int RenameNoReplacePath(const std::string& from, const std::string& to);
int MkDirPath(const std::string& path, unsigned mode);

}  // namespace winshell
