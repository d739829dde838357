// What a replacement takes over from the file it replaces on POSIX systems (see
// file_attributes.h): permission bits, the access control list and extended attributes.
#include "platform/file_attributes.h"

#include <acl/libacl.h>
#include <attr/libattr.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstring>

namespace migratus::platform::posix {
namespace {

int g_mode_change_error = 0;

// Whether the file has any extended attribute (an access list is one).
bool HasAttributes(int file) {
  return ::flistxattr(file, nullptr, 0) > 0;
}

// The attributes that are copied: the user's own and the security modules' labels. The access
// list is copied by perm_copy_fd; system.* and trusted.* are the system's.
extern "C" int CopiedAttribute(const char* name, struct error_context*) {
  return std::strncmp(name, "user.", 5) == 0 || std::strncmp(name, "security.", 9) == 0;
}

}  // namespace

int SetMode(int file, mode_t mode, const struct stat& st) {
  if ((st.st_mode & 07777) == mode) return 0;
  int error = g_mode_change_error;
  if (error == 0) {
    if (::fchmod(file, mode) == 0) return 0;
    error = errno;
  }
  const bool no_permissions_kept = error == ENOSYS || error == EOPNOTSUPP || error == EPERM;
  if (no_permissions_kept && (st.st_mode & ~mode & 07777) == 0) return 0;
  return error;
}

bool CopyAccessAndAttributes(int old_file, int new_file, const std::string& path) {
  const bool old_has = HasAttributes(old_file);
  if (!old_has && !HasAttributes(new_file)) return true;
  if (::perm_copy_fd(path.c_str(), old_file, path.c_str(), new_file, nullptr) != 0) return false;
  return !old_has || ::attr_copy_fd(path.c_str(), old_file, path.c_str(), new_file, CopiedAttribute,
                                    nullptr) == 0;
}

void FailChangesOfModeForTesting(int error) {
  g_mode_change_error = error;
}

}  // namespace migratus::platform::posix
