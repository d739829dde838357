// Replacing a file's content without ever leaving it half-written (see ReplaceFile in files.h).
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/file_identity.h"
#include "platform/files.h"
#include "platform/posix_io.h"

namespace migratus::platform {
namespace {

using posix::Fd;
using posix::FolderOf;
using posix::NameOf;
using posix::SystemMessage;

constexpr std::size_t kNameMax = NAME_MAX;
constexpr int kMaxLinkHops = 40;  // as the kernel's own limit

bool g_named_temporary_files = false;

// ---------------------------------------------------------------------------------------------
// A temporary name that exists only for a moment is removed when the program is ended by a
// signal meanwhile. The handler touches nothing but these two globals.

volatile sig_atomic_t g_temp_folder = -1;
char g_temp_name[kNameMax + 1];

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void RemoveTemporaryNameAndEnd(int signal_number) {
  int folder = g_temp_folder;
  if (folder >= 0) ::unlinkat(folder, g_temp_name, 0);
  // The handler was reset to the default on entry: the signal ends the program once this
  // handler returns.
  ::raise(signal_number);
}

// Marks `name` in `folder` for removal by an ending signal while the guard lives. Signals the
// program handles itself, or ignores, are left alone.
class TemporaryNameGuard {
 public:
  TemporaryNameGuard(int folder, const std::string& name) {
    std::memcpy(g_temp_name, name.c_str(), name.size() + 1);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    g_temp_folder = folder;
    for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
      struct sigaction current {};
      if (::sigaction(kEndingSignals[i], nullptr, &current) != 0) continue;
      if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) continue;
      struct sigaction ours {};
      ours.sa_handler = RemoveTemporaryNameAndEnd;
      ours.sa_flags = SA_RESETHAND;
      sigemptyset(&ours.sa_mask);
      installed_[i] = ::sigaction(kEndingSignals[i], &ours, nullptr) == 0;
    }
  }
  ~TemporaryNameGuard() {
    for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
      if (!installed_[i]) continue;
      struct sigaction restored {};
      restored.sa_handler = SIG_DFL;
      sigemptyset(&restored.sa_mask);
      ::sigaction(kEndingSignals[i], &restored, nullptr);
    }
    g_temp_folder = -1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
  }
  TemporaryNameGuard(const TemporaryNameGuard&) = delete;
  TemporaryNameGuard& operator=(const TemporaryNameGuard&) = delete;

 private:
  bool installed_[std::size(kEndingSignals)] = {};
};

// A short name for a temporary file, so that the longest legal file name can still be replaced.
std::string TemporaryName() {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char random[8] = {};
  if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    static unsigned counter = 0;
    auto seed = static_cast<unsigned>(::getpid()) * 2654435761u + ++counter;
    for (auto& byte : random)
      byte = static_cast<unsigned char>(seed >>= 3);
  }
  std::string name = ".migratus-";
  for (unsigned char byte : random)
    name += kAlphabet[byte % (sizeof kAlphabet - 1)];
  return name;
}

std::string FolderRefuses(const std::string& folder, int error) {
  return fmt::format("cannot create files in the folder {}: {}", folder, SystemMessage(error));
}

// Copies all of `from` to the start of `to` and cuts `to` there. False with errno set on failure.
bool CopyContent(int from, int to) {
  std::vector<char> buffer(1 << 16);
  off_t offset = 0;
  for (;;) {
    ssize_t n = ::pread(from, buffer.data(), buffer.size(), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      ssize_t w =
          ::pwrite(to, buffer.data() + done, static_cast<std::size_t>(n - done), offset + done);
      if (w < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      done += w;
    }
    offset += n;
  }
  return ::ftruncate(to, offset) == 0;
}

void SyncFolder(int folder) {
  ::fsync(folder);
}

// Follows symbolic links from `path` to the file they name. Each link must belong to the user
// running the program or to the owner of that file; otherwise a link planted by another user
// could make this program write wherever its user may. A missing file (not behind a link) is
// fine: it is created; a link to a missing file is refused, naming that file.
std::optional<std::string> ResolveLinks(const std::string& path, std::string& target) {
  target = path;
  std::vector<std::pair<std::string, uid_t>> links;
  for (;;) {
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0) {
      if (errno == ENOENT && links.empty()) return std::nullopt;
      // A link to nothing is not followed to create its file: say which file is missing.
      if (errno == ENOENT)
        return fmt::format("the symbolic link {} points to {}, which does not exist",
                           links.back().first, target);
      return SystemMessage(errno);
    }
    if (!S_ISLNK(st.st_mode)) break;
    if (links.size() == kMaxLinkHops) return SystemMessage(ELOOP);
    links.emplace_back(target, st.st_uid);
    std::vector<char> buffer(PATH_MAX);
    ssize_t n;
    while ((n = ::readlink(target.c_str(), buffer.data(), buffer.size())) >= 0 &&
           static_cast<std::size_t>(n) == buffer.size())
      buffer.resize(buffer.size() * 2);
    if (n < 0) return SystemMessage(errno);
    std::string next(buffer.data(), static_cast<std::size_t>(n));
    target = next.starts_with('/') ? next : FolderOf(target) + "/" + next;
  }
  if (links.empty()) return std::nullopt;
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) return SystemMessage(errno);
  for (const auto& [link, owner] : links) {
    if (owner != ::geteuid() && owner != st.st_uid) {
      return fmt::format(
          "the symbolic link {} belongs to neither this user nor the owner of the file it points "
          "to, so it is not followed",
          link);
    }
  }
  return std::nullopt;
}

// The new content of a file replaced as a whole: an unnamed file in the target's folder, or a
// named temporary one where the file system cannot make unnamed files.
class NewFile {
 public:
  explicit NewFile(int folder) : folder_(folder) {}
  ~NewFile() {
    if (!name_.empty()) ::unlinkat(folder_, name_.c_str(), 0);
  }
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  // Returns errno on failure, 0 on success.
  int Create() {
    // Naming an unnamed file goes through /proc/self/fd (linkat with AT_EMPTY_PATH would need
    // a capability ordinary users lack).
    if (!g_named_temporary_files && ::access("/proc/self/fd", X_OK) == 0) {
      int fd = ::openat(folder_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
      if (fd >= 0) {
        fd_ = Fd(fd);
        return 0;
      }
      if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string name = TemporaryName();
      int fd = ::openat(folder_, name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW,
                        0600);
      if (fd >= 0) {
        fd_ = Fd(fd);
        name_ = name;
        guard_.emplace(folder_, name_);
        return 0;
      }
      if (errno != EEXIST) return errno;
    }
    return EEXIST;
  }

  int fd() const { return fd_.get(); }

  // Gives the file the owner and group of `old`; false when this user may not.
  bool TakeOwnerAndGroupOf(const struct stat& old) {
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) return false;
    if (st.st_uid == old.st_uid && st.st_gid == old.st_gid) return true;
    return ::fchown(fd_.get(), st.st_uid == old.st_uid ? static_cast<uid_t>(-1) : old.st_uid,
                    st.st_gid == old.st_gid ? static_cast<gid_t>(-1) : old.st_gid) == 0;
  }

  // Flushes the content and puts it in place of `target_name`. Returns errno on failure, 0 on
  // success.
  int Replace(const std::string& target_name) {
    if (::fsync(fd_.get()) != 0) return errno;
    if (name_.empty()) {
      const std::string self = fmt::format("/proc/self/fd/{}", fd_.get());
      for (int attempt = 0;; ++attempt) {
        std::string name = TemporaryName();
        if (::linkat(AT_FDCWD, self.c_str(), folder_, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
          name_ = name;
          guard_.emplace(folder_, name_);
          break;
        }
        if (errno != EEXIST || attempt == 100) return errno;
      }
    }
    if (!fd_.Close()) return errno;
    if (::renameat(folder_, name_.c_str(), folder_, target_name.c_str()) != 0) return errno;
    guard_.reset();
    name_.clear();
    SyncFolder(folder_);
    return 0;
  }

 private:
  int folder_;
  Fd fd_;
  std::string name_;  // empty while the file has no name
  std::optional<TemporaryNameGuard> guard_;
};

// The name of the copy of the old content, NAME~ (NAME.~N~ when that exists), shortened to fit
// a file name where it must be.
std::string BackupName(const std::string& name, int number) {
  std::string suffix = number == 0 ? "~" : fmt::format(".~{}~", number);
  std::string base = name;
  if (base.size() + suffix.size() > kNameMax) {
    base.resize(kNameMax - suffix.size());
    // Do not cut a UTF-8 sequence in two.
    while (!base.empty() && (static_cast<unsigned char>(base.back()) & 0xC0) == 0x80)
      base.pop_back();
    if (!base.empty() && (static_cast<unsigned char>(base.back()) & 0x80) != 0) base.pop_back();
  }
  return base + suffix;
}

// Updates the file through its own inode, guarded by a copy of its old content beside it.
std::optional<std::string> UpdateInPlace(int folder, const std::string& folder_name,
                                         const std::string& target,
                                         const std::function<bool(const ByteSink&)>& write) {
  Fd file(::open(target.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY));
  if (!file.valid()) return SystemMessage(errno);
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return SystemMessage(errno);
  if (!S_ISREG(st.st_mode)) return std::string("not a regular file");

  std::string backup_name;
  Fd backup;
  for (int number = 0; !backup.valid(); ++number) {
    if (number == 100) return FolderRefuses(folder_name, EEXIST);
    backup_name = BackupName(NameOf(target), number);
    backup = Fd(::openat(folder, backup_name.c_str(),
                         O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!backup.valid() && errno != EEXIST) return FolderRefuses(folder_name, errno);
  }
  auto drop_backup = [&] {
    backup.Reset();
    ::unlinkat(folder, backup_name.c_str(), 0);
    SyncFolder(folder);
  };
  if (!CopyContent(file.get(), backup.get()) || ::fsync(backup.get()) != 0) {
    int error = errno;
    drop_backup();
    return SystemMessage(error);
  }
  // The copy is for the file's owner; it may be given the file's permissions only when it has
  // the file's owner and group.
  if (::fchown(backup.get(), st.st_uid, st.st_gid) == 0) ::fchmod(backup.get(), st.st_mode & 0777);
  SyncFolder(folder);

  int error = 0;
  off_t written = 0;
  auto sink = [&](std::string_view data) {
    if (error != 0) return false;
    if (!posix::WriteFully(file.get(), data)) {
      error = errno;
      return false;
    }
    written += static_cast<off_t>(data.size());
    return true;
  };
  bool ok = write(sink) && error == 0;
  if (ok && ::ftruncate(file.get(), written) != 0) error = errno, ok = false;
  if (ok && (st.st_mode & 07000) != 0) ::fchmod(file.get(), st.st_mode & 0777);
  if (ok && ::fsync(file.get()) != 0) error = errno, ok = false;
  if (ok) {
    drop_backup();
    return std::nullopt;
  }
  std::string reason = SystemMessage(error != 0 ? error : EIO);
  if (CopyContent(backup.get(), file.get()) && ::fsync(file.get()) == 0) {
    drop_backup();
    return reason;
  }
  return fmt::format("{}; its old content is kept in {}/{}", reason, folder_name, backup_name);
}

}  // namespace

std::optional<std::string> ReplaceFile(const std::string& path,
                                       const std::function<bool(const ByteSink&)>& write,
                                       FileAccess access,
                                       const std::optional<FileIdentity>& expected) {
  std::string target;
  if (auto refused = ResolveLinks(path, target)) return refused;

  struct stat st {};
  const bool exists = ::stat(target.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) return SystemMessage(errno);
  if (exists) {
    if (S_ISDIR(st.st_mode)) return SystemMessage(EISDIR);
    if (!S_ISREG(st.st_mode)) return std::string("not a regular file");
    // Replacing a file its user may not write would bypass the read-only mark.
    if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return SystemMessage(errno);
  }

  const std::string folder_name = FolderOf(target);
  Fd folder(::open(folder_name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) return FolderRefuses(folder_name, errno);

  // Before the in-place path rewrites the file (the path below checks again before its rename).
  ExpectSameFile(target, expected);
  if (exists && st.st_nlink > 1) return UpdateInPlace(folder.get(), folder_name, target, write);

  NewFile file(folder.get());
  if (int error = file.Create(); error != 0) {
    if (error == EACCES || error == EPERM || error == EROFS)
      return FolderRefuses(folder_name, error);
    return SystemMessage(error);
  }
  mode_t mode;
  if (exists) {
    if (!file.TakeOwnerAndGroupOf(st))
      return UpdateInPlace(folder.get(), folder_name, target, write);
    mode = st.st_mode & 0777;
  } else {
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode = (access == FileAccess::OwnerOnly ? 0600 : 0666) & ~mask;
  }

  int error = 0;
  auto sink = [&](std::string_view data) {
    if (error != 0) return false;
    if (!posix::WriteFully(file.fd(), data)) error = errno;
    return error == 0;
  };
  if (!write(sink) && error == 0) error = EIO;
  if (error == 0 && ::fchmod(file.fd(), mode) != 0) error = errno;
  if (error == 0) ExpectSameFile(target, expected);
  if (error == 0) error = file.Replace(NameOf(target));
  if (error != 0) return SystemMessage(error);
  return std::nullopt;
}

void UseNamedTemporaryFilesForTesting(bool named) {
  g_named_temporary_files = named;
}

}  // namespace migratus::platform
