// The POSIX backend of system_facts.h.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/testing/system_facts.h"

namespace migratus::platform::testing {

std::string MissingFileText() {
  return std::strerror(ENOENT);
}

bool IsOwnerOnly(const std::string& path) {
  struct stat st {};
  // The mask keeps the setuid, setgid and sticky bits, so 04600 fails like 0644. A link is
  // followed; a missing file gives false.
  return ::stat(path.c_str(), &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 07777) == 0600;
}

}  // namespace migratus::platform::testing
