// What a file or folder is, apart from where it is. Its device and inode alone do not tell: once it
// is gone another entry of the same file system may take its inode, and a volume attached again
// under another device gives its files another device number. Where the file system keeps one, a
// birth time (statx), a generation number (FS_IOC_GETVERSION) or the file system's own handle of the
// entry (name_to_handle_at: inode and generation on most file systems, asked by name, so that an
// entry the viewer may not open has one too) tells two holders of one inode apart; a file system
// that gives none of them leaves device and inode, which prove nothing on their own.
#pragma once

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <string>

namespace winshell {

struct TFileIdentity {
  uint64_t Device = 0, Inode = 0;
  bool IsDirectory = false;
  bool HasBirth = false;
  int64_t BirthSeconds = 0;
  uint32_t BirthNanoseconds = 0;
  bool HasGeneration = false;
  uint32_t Generation = 0;
  // The file system's handle of the entry (its type and bytes; none when longer than kept here).
  uint8_t HandleSize = 0;
  int32_t HandleType = 0;
  std::array<unsigned char, 32> Handle{};
};

// The identity of the entry at the OS path (a path of any length); links are followed when
// `followLinks`. False, with errno set, when there is none to be had. The handle and the generation
// number are asked only where the file system gives no birth time; the generation of folders alone
// (opened for the call: a folder of files listed costs no open of each file).
bool IdentityOfPath(const std::string& path, bool followLinks, TFileIdentity& identity);

// The identity of the file open at `fd` (its handle and generation asked where it has no birth time,
// whatever it is: the descriptor is there already); `sx`, when given, takes what statx told of it. False,
// with errno set, when there is none to be had.
bool IdentityOfDescriptor(int fd, TFileIdentity& identity, struct statx* sx = nullptr);

// The same entry: device and inode equal, and no birth time, generation or handle that both carry
// differs.
bool SameEntry(const TFileIdentity& a, const TFileIdentity& b);
// Proved to be the same file whatever device its volume is attached as: inode equal, a birth time,
// generation or handle that both carry equal, and none that both carry different.
bool ProvedSameFile(const TFileIdentity& a, const TFileIdentity& b);

// What the path of a folder known as `known` leads to now.
enum class TFolderAtPath {
  Same,       // that folder
  Remounted,  // that folder, its volume attached again under another device
  Replaced,   // another folder of the same file system (the folder was removed or moved away)
  Other,      // a folder of another file system (its volume went and left the mount point's folder)
  Nowhere,    // no folder (errno in `error`: it is not there, or a folder above may not be searched)
};
// Looks at `path` (links followed) for the folder `known`; `now` takes what it leads to.
TFolderAtPath LookAtFolder(const std::string& path, const TFileIdentity& known, TFileIdentity& now, int& error);

}  // namespace winshell
