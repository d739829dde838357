// The identity of a file on POSIX systems: device, inode, size and modification time.
#include <sys/stat.h>

#include <cerrno>

#include "platform/file_identity.h"

namespace migratus::platform {

FileIdentity IdentityOfStatus(const struct stat& status) {
  return FileIdentity{
      .exists = true,
      .device = static_cast<std::uint64_t>(status.st_dev),
      .file = static_cast<std::uint64_t>(status.st_ino),
      .size = static_cast<std::uint64_t>(status.st_size),
      .modified =
          static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec,
  };
}

std::optional<FileIdentity> CurrentIdentity(const NativePath& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0) return IdentityOfStatus(status);
  if (errno == ENOENT) return FileIdentity{};
  return std::nullopt;
}

}  // namespace migratus::platform
