// The temporary files of the POSIX backend (see temporary_files.h): unnamed where the file
// system has them, else short-named and guarded against ending signals.
#include "platform/temporary_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cerrno>

#include "platform/files.h"

namespace migratus::platform {
namespace {
bool g_named_temporary_files = false;
}  // namespace

void UseNamedTemporaryFilesForTesting(bool named) {
  g_named_temporary_files = named;
}

namespace posix {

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

TemporaryFile::~TemporaryFile() {
  if (!name_.empty()) ::unlinkat(folder_, name_.c_str(), 0);
}

int TemporaryFile::Create(int access, mode_t mode) {
  // Naming an unnamed file goes through /proc/self/fd (linkat with AT_EMPTY_PATH would need a
  // capability ordinary users lack).
  if (!g_named_temporary_files && ::access("/proc/self/fd", X_OK) == 0) {
    int fd = ::openat(folder_, ".", O_TMPFILE | access | O_CLOEXEC, mode);
    if (fd >= 0) {
      fd_ = Fd(fd);
      return 0;
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = TemporaryName();
    // The signals are held off before the name exists, so that none can leave it behind.
    guard_.emplace();
    int fd =
        ::openat(folder_, name.c_str(), O_CREAT | O_EXCL | access | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd >= 0) {
      fd_ = Fd(fd);
      name_ = std::move(name);
      guard_->GuardName(folder_, name_);
      return 0;
    }
    guard_.reset();
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

int TemporaryFile::LinkAs(const std::string& name) {
  if (name_.empty()) {
    const std::string self = fmt::format("/proc/self/fd/{}", fd_.get());
    if (::linkat(AT_FDCWD, self.c_str(), folder_, name.c_str(), AT_SYMLINK_FOLLOW) != 0)
      return errno;
    return 0;
  }
  if (::linkat(folder_, name_.c_str(), folder_, name.c_str(), 0) != 0) return errno;
  ::unlinkat(folder_, name_.c_str(), 0);
  name_.clear();
  guard_.reset();
  return 0;
}

int TemporaryFile::NameUnnamed() {
  for (int attempt = 0;; ++attempt) {
    std::string name = TemporaryName();
    if (int error = LinkAs(name); error != 0) {
      if (error != EEXIST || attempt == 100) return error;
      continue;
    }
    name_ = std::move(name);
    return 0;
  }
}

int TemporaryFile::RenameOver(const std::string& name) {
  // An unnamed file is given a temporary name for the rename: the signals are held off from
  // then until it is gone (the destructor removes the name on failure before they act).
  if (name_.empty()) {
    guard_.emplace();
    if (int error = NameUnnamed(); error != 0) return error;
  }
  if (!fd_.Close()) return errno;
  if (::renameat(folder_, name_.c_str(), folder_, name.c_str()) != 0) return errno;
  name_.clear();
  guard_.reset();
  return 0;
}

}  // namespace posix
}  // namespace migratus::platform
