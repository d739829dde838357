// The POSIX backend of files.h: reads, folders and the program's folder; the replacement is in
// file_replace_posix.cpp.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cerrno>
#include <cstring>

#include "platform/error.h"
#include "platform/file_identity.h"
#include "platform/files.h"
#include "platform/posix_io.h"
#include "platform/quoted_name.h"
#include "platform/resolve_path.h"
#include "platform/rollback_record.h"

namespace migratus::platform {
namespace {

using posix::Fd;
using posix::SystemMessage;

struct Opened {
  Fd fd;
  std::string error;  // empty when fd is open
  bool not_found = false;
};

// Opens a regular file for reading: `path` in `folder` (AT_FDCWD for a path as it stands), with
// `flags` besides. A folder, a FIFO or a device is refused with a message that says so (a FIFO
// would otherwise block the open or the read).
Opened OpenForReading(const std::string& path, int folder = AT_FDCWD, int flags = 0) {
  Opened opened;
  int fd;
  do {
    fd = ::openat(folder, path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    opened.not_found = errno == ENOENT;
    opened.error = SystemMessage(errno);
    return opened;
  }
  opened.fd = Fd(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    opened.error = SystemMessage(errno);
  } else if (S_ISDIR(st.st_mode)) {
    opened.error = SystemMessage(EISDIR);
  } else if (!S_ISREG(st.st_mode)) {
    opened.error = "not a regular file";
  }
  if (!opened.error.empty()) {
    opened.fd.Reset();
    return opened;
  }
  // Regular files never block; the flag was set only to keep a FIFO from hanging the open.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return opened;
}

}  // namespace

ReadResult ReadWholeFile(const std::string& path) {
  ReadResult result;
  // The file is read in the folder that its path resolves to, as ReplaceFile replaces it there:
  // what is read is what a folder swapped meanwhile cannot change. A path that ReplaceFile
  // refuses (a link of another user's on the way, say) is read as it stands.
  posix::ResolvedPath resolved;
  const bool in_folder = !posix::ResolvePath(path, resolved);
  if (in_folder) {
    if (auto error = posix::UndoInterruptedUpdate(resolved)) {
      result.error = std::move(*error);
      return result;
    }
  }
  Opened opened = in_folder ? OpenForReading(resolved.name, resolved.folder.get(), O_NOFOLLOW)
                            : OpenForReading(path);
  if (!opened.fd.valid()) {
    result.status = opened.not_found ? ReadStatus::NotFound : ReadStatus::Failed;
    result.error = std::move(opened.error);
    return result;
  }
  struct stat st {};
  ::fstat(opened.fd.get(), &st);
  result.identity = IdentityOfStatus(st);
  // Read to the end, whatever the size said: the file may have grown since. Room for one chunk
  // more than the size keeps a file that did not grow in one allocation.
  constexpr std::size_t kChunk = 1 << 16;
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(st.st_size) + kChunk);
  for (;;) {
    std::size_t done = bytes.size();
    bytes.resize(done + kChunk);
    ssize_t n = posix::ReadFully(opened.fd.get(), bytes.data() + done, kChunk);
    if (n < 0) {
      result.error = SystemMessage(errno);
      return result;
    }
    bytes.resize(done + static_cast<std::size_t>(n));
    if (static_cast<std::size_t>(n) < kChunk) break;
  }
  result.status = ReadStatus::Ok;
  result.bytes = std::move(bytes);
  return result;
}

struct InputFile::Handle {
  Fd fd;
};

InputFile::InputFile(const std::string& path) : path_(path) {
  Opened opened = OpenForReading(path);
  if (!opened.fd.valid())
    throw ReadError(fmt::format("Cannot open {}: {}", QuotedFileName(path), opened.error), {},
                    path);
  handle_ = std::make_unique<Handle>(Handle{std::move(opened.fd)});
  struct stat st {};
  ::fstat(handle_->fd.get(), &st);
  size_ = static_cast<std::uint64_t>(st.st_size);
}

InputFile::~InputFile() = default;

void InputFile::Read(void* buffer, std::size_t count) {
  ssize_t n = posix::ReadFully(handle_->fd.get(), static_cast<char*>(buffer), count);
  if (n < 0)
    throw ReadError(fmt::format("Cannot read {}: {}", QuotedFileName(path_), SystemMessage(errno)),
                    {}, path_);
  if (static_cast<std::size_t>(n) != count)
    throw ReadError(fmt::format("Cannot read {}: the file ended early", QuotedFileName(path_)), {},
                    path_);
}

std::optional<std::string> CreateFolder(const std::string& folder, FileAccess access) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0 || errno != ENOENT) return std::nullopt;
  if (::mkdir(folder.c_str(), access == FileAccess::OwnerOnly ? 0700 : 0777) != 0 &&
      errno != EEXIST)
    return SystemMessage(errno);
  return std::nullopt;
}

bool IsAbsolutePath(std::string_view path) {
  return path.starts_with('/');
}

bool IsExistingAbsoluteFolder(const std::string& folder) {
  struct stat st {};
  return IsAbsolutePath(folder) && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ProgramFolder() {
  std::vector<char> buffer(PATH_MAX);
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return "./";
    if (static_cast<std::size_t>(n) < buffer.size()) {
      std::string exe(buffer.data(), static_cast<std::size_t>(n));
      return exe.substr(0, exe.find_last_of('/') + 1);
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace migratus::platform
