// The entries of a folder, as a run over a whole folder reads them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace migratus::platform {

struct FolderEntry {
  enum class Type {
    File,          // a regular file, or a link to one
    Folder,        // a folder itself, not a link to one
    LinkToFolder,  // a symbolic link, junction or other reparse point that reaches a folder
    Other,         // a device, a pipe, a socket, a broken link
  };
  std::string name;
  Type type = Type::Other;
  // Left out of the system's own listings: a name that starts with "." (POSIX); the hidden or
  // system attribute (Windows).
  bool hidden = false;
  // A folder's device and file number, where the listing gives them (POSIX: a bind mount can
  // show a folder again inside itself); 0 and 0 otherwise (Windows: a folder can reappear only
  // through a reparse point, which is LinkToFolder).
  std::uint64_t device = 0;
  std::uint64_t file = 0;
};

// The entries of `folder` in the order the system gives them, without "." and "..". Raises
// ReadError ("Cannot read FOLDER: REASON") when the folder cannot be listed.
std::vector<FolderEntry> ListFolder(const std::string& folder);

// Whether `path` names a folder, links followed.
bool IsFolder(const std::string& path);

}  // namespace migratus::platform
