// Resolving the folder of a file once, so that every later step on the file works there: on
// POSIX through that folder's descriptor, so that a folder on the way swapped for a link meanwhile
// changes nothing; on Windows through the full path of the file a symbolic link names.
#pragma once

#include <optional>
#include <string>

#ifdef _WIN32
#include "platform/windows_support.h"

namespace migratus::platform::windows {

// The folder of a path, for messages. Both slashes separate folders; a bare name is in the
// current folder, C:NAME in the current folder of that drive.
std::string FolderOf(const std::string& path);

// A file split into its folder (ending in a separator) and its name.
struct Place {
  std::wstring folder;
  std::wstring name;
};

// The full path's folder and name: a path relative to the current folder, or to a drive's own
// current folder ("C:Unit.fgs"), names the same file as before.
Place PlaceOf(const std::wstring& path);

// The file a symbolic link (or a chain of them) at `path` names, so that the file is replaced,
// not the link. Empty when `path` is not a link.
std::wstring LinkTarget(const std::wstring& path);

}  // namespace migratus::platform::windows
#else
#include <sys/stat.h>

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
#endif
