// Resolving a file's path on POSIX systems (see resolve_path.h): one name at a time, every
// symbolic link on the way checked, to a descriptor of the file's folder.
#include "platform/resolve_path.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cerrno>
#include <deque>
#include <filesystem>
#include <string_view>
#include <vector>

#include "platform/quoted_name.h"

namespace migratus::platform::posix {
namespace {

constexpr int kMaxLinkHops = 40;  // as the kernel's own limit

// The names of a path, without empty ones.
void PushNames(std::string_view text, std::deque<std::string>& names) {
  std::vector<std::string> parts;
  while (!text.empty()) {
    std::size_t slash = text.find('/');
    std::string_view part = text.substr(0, slash);
    if (!part.empty()) parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    text.remove_prefix(slash + 1);
  }
  names.insert(names.begin(), parts.begin(), parts.end());
}

// A link followed on the way; checked once what it points to is known.
struct FollowedLink {
  std::string path;    // the link, for messages
  std::string target;  // what it points to, for messages
  uid_t owner;
  std::size_t names_left;  // how many names are left once it is resolved
};

std::optional<std::string> ReadLinkAt(int link, std::string& text) {
  std::vector<char> buffer(PATH_MAX);
  for (;;) {
    ssize_t n = ::readlinkat(link, "", buffer.data(), buffer.size());
    if (n < 0) return SystemMessage(errno);
    if (static_cast<std::size_t>(n) < buffer.size()) {
      text.assign(buffer.data(), static_cast<std::size_t>(n));
      return std::nullopt;
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  std::string path = folder;
  if (folder != "/") path += '/';
  path += name;
  return path;
}

std::string ResolvedPath::Path() const {
  return JoinPath(folder_name, name);
}

std::string FolderRefuses(const std::string& folder, int error) {
  // Named from the root, so that "." or "data" say which folder it was.
  std::string shown = folder;
  std::error_code failed;
  const std::filesystem::path here = std::filesystem::current_path(failed);
  if (!folder.empty() && folder.front() != '/' && !failed) {
    shown = (here / folder).lexically_normal().string();
    if (shown.size() > 1 && shown.back() == '/') shown.pop_back();
  }
  return fmt::format("cannot create files in the folder {}: {}", QuotedFileName(shown),
                     SystemMessage(error));
}

std::optional<std::string> ResolvePath(const std::string& path, ResolvedPath& resolved) {
  std::deque<std::string> names;
  Fd folder;
  std::string here;       // the folder reached, as a path ("" the current one)
  bool readable = false;  // whether `folder` is open for reading, not only as a place
  // The usual case, a folder path without links, takes one step.
  const auto slash = path.find_last_of('/');
  const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
  if (!last.empty() && last != "." && last != "..") {
    struct open_how how {};
    how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS;
    const std::string folder_path = FolderOf(path);
    const long fd = ::syscall(SYS_openat2, AT_FDCWD, folder_path.c_str(), &how, sizeof how);
    if (fd >= 0) {
      folder = Fd(static_cast<int>(fd));
      readable = true;
      if (slash != std::string::npos) here = folder_path;
      names.push_back(last);
    }
  }
  if (!folder.valid()) {
    PushNames(path, names);
    if (names.empty()) return SystemMessage(EISDIR);
    const bool absolute = path.starts_with('/');
    if (absolute) here.assign(1, '/');
    folder = Fd(::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) return SystemMessage(errno);
  }

  std::vector<FollowedLink> links;
  int hops = 0;
  for (;;) {
    std::string name = std::move(names.front());
    names.pop_front();
    const std::string text = JoinPath(here, name);
    struct stat st {};
    if (::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      const int error = errno;
      if (error != ENOENT) return SystemMessage(error);
      // A link to nothing is not followed to create its file: say which file is missing.
      if (!links.empty()) {
        return fmt::format("the symbolic link {} points to {}, which does not exist",
                           QuotedFileName(links.back().path), QuotedFileName(links.back().target));
      }
      if (!names.empty()) return FolderRefuses(FolderOf(path), ENOENT);
      resolved.exists = false;
      resolved.name = std::move(name);
      break;
    }
    // A link or a folder is opened, and what the descriptor shows is what counts: a name
    // swapped meanwhile is not followed.
    Fd next;
    if (S_ISLNK(st.st_mode) || S_ISDIR(st.st_mode) || !names.empty()) {
      next = Fd(::openat(folder.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
      if (!next.valid() || ::fstat(next.get(), &st) != 0) return SystemMessage(errno);
    }
    if (S_ISLNK(st.st_mode)) {
      if (++hops > kMaxLinkHops) return SystemMessage(ELOOP);
      std::string target;
      if (auto error = ReadLinkAt(next.get(), target)) return error;
      const bool from_root = target.starts_with('/');
      links.push_back({text, from_root ? target : JoinPath(here.empty() ? "." : here, target),
                       st.st_uid, names.size()});
      if (from_root) {
        folder = Fd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!folder.valid()) return SystemMessage(errno);
        readable = false;
        here.assign(1, '/');
      }
      PushNames(target, names);
      if (names.size() > links.back().names_left) continue;
      // A link to "/" or "." points to the folder reached.
      next = Fd(::openat(folder.get(), ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (!next.valid() || ::fstat(next.get(), &st) != 0) return SystemMessage(errno);
    }
    // Every link that ends here points to what was reached.
    while (!links.empty() && links.back().names_left == names.size()) {
      const uid_t owner = links.back().owner;
      if (owner != ::geteuid() && owner != st.st_uid && owner != 0) {
        return fmt::format(
            "the symbolic link {} belongs to neither this user nor the owner of the file it "
            "points to, so it is not followed",
            QuotedFileName(links.back().path));
      }
      links.pop_back();
    }
    if (names.empty() && !S_ISDIR(st.st_mode)) {
      resolved.exists = true;
      resolved.st = st;
      resolved.name = std::move(name);
      break;
    }
    if (!S_ISDIR(st.st_mode)) return SystemMessage(ENOTDIR);
    if (names.empty()) return SystemMessage(EISDIR);
    folder = std::move(next);
    readable = false;
    here = text;
  }
  resolved.folder_name = here.empty() ? "." : here;
  if (readable) {
    resolved.folder = std::move(folder);
  } else {
    resolved.folder = Fd(::openat(folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!resolved.folder.valid()) return FolderRefuses(resolved.folder_name, errno);
  }
  return std::nullopt;
}

}  // namespace migratus::platform::posix
