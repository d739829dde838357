// What a new file takes over from the file it replaces besides its content: on POSIX (besides
// owner and group) permission bits, the access control list and extended attributes; on Windows
// the owner and access list, the attributes and the creation time.
#pragma once

#include <string>

#ifdef _WIN32
#include <vector>

#include "platform/windows_support.h"

namespace migratus::platform::windows {

// The security of an existing file, for the new file that replaces it: its owner (when asked
// for), its own access-list entries, and the folder's inherited ones unless the old list was
// protected from them (the system adds those when the file is created, as it did for the old one).
class CopiedSecurity {
 public:
  CopiedSecurity(const std::wstring& from, bool with_owner);
  ~CopiedSecurity() { ::LocalFree(old_); }
  CopiedSecurity(const CopiedSecurity&) = delete;
  CopiedSecurity& operator=(const CopiedSecurity&) = delete;

  // Null when the old security could not be read or copied; the caller then fails with Error().
  SECURITY_ATTRIBUTES* get() { return error_ == ERROR_SUCCESS ? &attributes_ : nullptr; }
  DWORD Error() const { return error_; }

 private:
  static ACE_HEADER* Ace(PACL acl, DWORD index);

  PSECURITY_DESCRIPTOR old_ = nullptr;
  std::vector<unsigned char> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
  DWORD error_ = ERROR_SUCCESS;
};

// What a replaced file keeps besides its content and security: its attributes (hidden, system,
// archive, not indexed) and its creation time. A new file (`old` null) is given the archive mark,
// as the system gives every new file.
FILE_BASIC_INFO KeptBasics(const BY_HANDLE_FILE_INFORMATION* old);

}  // namespace migratus::platform::windows
#else
#include <sys/stat.h>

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
#endif
