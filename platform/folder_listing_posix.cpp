// The POSIX backend of folder_listing.h: readdir, and each entry's type by fstatat without
// following it (then, for a link, by what it reaches).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>

#include <fmt/format.h>

#include "platform/error.h"
#include "platform/folder_listing.h"
#include "platform/posix_io.h"
#include "platform/quoted_name.h"

namespace migratus::platform {
namespace {

struct FolderCloser {
  void operator()(DIR* folder) const { ::closedir(folder); }
};

// The entry `name` of the open folder `folder`: its type, and a folder's identity.
FolderEntry EntryOf(int folder, const char* name) {
  FolderEntry entry{.name = name, .hidden = name[0] == '.'};
  struct stat info {};
  if (::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return entry;
  if (S_ISLNK(info.st_mode)) {
    if (::fstatat(folder, name, &info, 0) != 0) return entry;
    if (S_ISDIR(info.st_mode)) {
      entry.type = FolderEntry::Type::LinkToFolder;
      return entry;
    }
  }
  if (S_ISREG(info.st_mode)) {
    entry.type = FolderEntry::Type::File;
  } else if (S_ISDIR(info.st_mode)) {
    entry.type = FolderEntry::Type::Folder;
    entry.device = static_cast<std::uint64_t>(info.st_dev);
    entry.file = static_cast<std::uint64_t>(info.st_ino);
  }
  return entry;
}

}  // namespace

std::vector<FolderEntry> ListFolder(const std::string& folder) {
  const std::unique_ptr<DIR, FolderCloser> listing(::opendir(folder.c_str()));
  auto refused = [&folder] {
    return ReadError(
        fmt::format("Cannot read {}: {}", QuotedFileName(folder), posix::SystemMessage(errno)), {},
        folder);
  };
  if (!listing) throw refused();
  std::vector<FolderEntry> entries;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing.get());
    if (entry == nullptr) {
      if (errno != 0) throw refused();
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    entries.push_back(EntryOf(::dirfd(listing.get()), entry->d_name));
  }
  return entries;
}

bool IsFolder(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace migratus::platform
