// Resolving the folder of a file once, so that every later step on the file works through that
// folder's descriptor: a folder on the way swapped for a link meanwhile changes nothing.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

#include "platform/posix_io.h"

namespace migratus::platform::posix {

struct ResolvedPath {
  Fd folder;                // the file's folder, open for reading
  std::string folder_name;  // its path, for messages
  std::string name;         // the file's name in it
  bool exists = false;      // st holds the file's status (never a link's) when true
  struct stat st {};

  std::string Path() const;
};

// `name` in `folder` as a path ("" is the current folder).
std::string JoinPath(const std::string& folder, const std::string& name);

// "cannot create files in the folder FOLDER: REASON".
std::string FolderRefuses(const std::string& folder, int error);

// Resolves `path` one name at a time from "/" (or the current folder), never following a link
// by name later. Each symbolic link met on the way, in a folder's name or the file's, must
// belong to the user running the program, to the owner of what it points to, or to root (the
// system's own links, such as a home folder moved elsewhere); otherwise a link planted by another
// user, say in a shared folder, could make this program write wherever its user may. A missing file
// is fine (it is to be created); a link to something missing is refused, naming what is missing; a
// missing folder is "cannot create files in the folder". Returns the reason when the path is
// refused.
std::optional<std::string> ResolvePath(const std::string& path, ResolvedPath& resolved);

}  // namespace migratus::platform::posix
