// What a new file takes over from the file it replaces besides owner and group: permission
// bits, the access control list and extended attributes.
#pragma once

#include <sys/stat.h>

#include <string>

namespace migratus::platform::posix {

// Gives `file` the permission bits `mode`; `st` is its status now. Where the file system keeps
// no permissions (a FAT file system through FUSE answers ENOSYS, the kernel's EPERM even to the
// owner), there are none to keep, and that is no failure as long as the file grants nothing
// beyond `mode`. Returns errno on failure, 0 on success.
int SetMode(int file, mode_t mode, const struct stat& st);

// Gives `new_file` the access control list and the user.* and security.* extended attributes of
// `old_file` (a new file may have inherited a folder's default list: it is replaced by the old
// file's, so access is never widened). Returns false when the system refuses; the caller then
// keeps the old file (its inode) instead. `path` names the file in the libraries' messages.
bool CopyAccessAndAttributes(int old_file, int new_file, const std::string& path);

// For tests: makes SetMode's change of mode fail with `error` (0: as the system answers).
void FailChangesOfModeForTesting(int error);

}  // namespace migratus::platform::posix
