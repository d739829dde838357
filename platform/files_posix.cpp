#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cerrno>
#include <cstring>

#include "platform/error.h"
#include "platform/files.h"

namespace migratus::platform {
namespace {

std::string SystemMessage(int error) {
  return std::strerror(error);
}

// Closes a descriptor on every way out.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void Reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Closes now and reports whether the close succeeded (it can report a delayed write error).
  bool Close() {
    int fd = fd_;
    fd_ = -1;
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int fd_;
};

int OpenForReading(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return -1;
  }
  // Regular files never block; clear the flag set only to keep a FIFO from hanging the open.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// Reads up to count bytes; returns the number read, or -1 on error.
ssize_t ReadFully(int fd, char* buffer, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    ssize_t n = ::read(fd, buffer + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

bool WriteFully(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string FolderOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

ReadResult ReadWholeFile(const std::string& path) {
  ReadResult result;
  Fd fd(OpenForReading(path));
  if (fd.get() < 0) {
    result.status = errno == ENOENT ? ReadStatus::NotFound : ReadStatus::Failed;
    result.error = SystemMessage(errno);
    return result;
  }
  struct stat st {};
  ::fstat(fd.get(), &st);
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      result.error = SystemMessage(errno);
      return result;
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  result.status = ReadStatus::Ok;
  result.bytes = std::move(bytes);
  return result;
}

std::string ReadFilePrefix(const std::string& path, std::size_t limit) {
  InputFile file(path);
  std::string bytes(static_cast<std::size_t>(std::min<std::uint64_t>(file.Size(), limit)), '\0');
  file.Read(bytes.data(), bytes.size());
  return bytes;
}

InputFile::InputFile(const std::string& path) : path_(path) {
  fd_ = OpenForReading(path);
  if (fd_ < 0) throw ReadError(fmt::format("Cannot open {}: {}", path, SystemMessage(errno)));
  struct stat st {};
  ::fstat(fd_, &st);
  size_ = static_cast<std::uint64_t>(st.st_size);
}

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

void InputFile::Read(void* buffer, std::size_t count) {
  ssize_t n = ReadFully(fd_, static_cast<char*>(buffer), count);
  if (n < 0) throw ReadError(fmt::format("Cannot read {}: {}", path_, SystemMessage(errno)));
  if (static_cast<std::size_t>(n) != count)
    throw ReadError(fmt::format("Cannot read {}: the file ended early", path_));
}

std::optional<std::string> ReplaceFileAtomically(const std::string& path,
                                                 const std::function<bool(const ByteSink&)>& write,
                                                 unsigned new_file_mode) {
  // Follow a symbolic link so that the file it names is replaced, not the link.
  std::string target = path;
  struct stat lst {};
  if (::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) return SystemMessage(errno);
    target = resolved;
  }

  struct stat st {};
  mode_t mode = static_cast<mode_t>(new_file_mode);
  bool exists = ::stat(target.c_str(), &st) == 0;
  if (exists) {
    if (S_ISDIR(st.st_mode)) return SystemMessage(EISDIR);
    if (!S_ISREG(st.st_mode)) return std::string("not a regular file");
    // Replacing a file its owner may not write would bypass the read-only mark.
    if (::access(target.c_str(), W_OK) != 0) return SystemMessage(errno);
    mode = st.st_mode & 07777;
  } else {
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode &= ~mask;
  }

  std::string temp = target + ".XXXXXX";
  // mkstemp needs a writable buffer ending in XXXXXX.
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  Fd fd(::mkstemp(name.data()));
  if (fd.get() < 0) return SystemMessage(errno);
  temp.assign(name.data());
  ::fcntl(fd.get(), F_SETFD, FD_CLOEXEC);

  int error = 0;
  auto sink = [&](std::string_view data) {
    if (error != 0) return false;
    if (!WriteFully(fd.get(), data)) error = errno;
    return error == 0;
  };
  bool ok = write(sink) && error == 0;
  if (ok && ::fchmod(fd.get(), mode) != 0) error = errno, ok = false;
  if (ok && ::fsync(fd.get()) != 0) error = errno, ok = false;
  if (ok && !fd.Close()) error = errno, ok = false;
  if (ok && ::rename(temp.c_str(), target.c_str()) != 0) error = errno, ok = false;
  if (!ok) {
    fd.Reset();
    ::unlink(temp.c_str());
    return SystemMessage(error != 0 ? error : EIO);
  }
  // Make the rename itself durable.
  Fd folder(::open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() >= 0) ::fsync(folder.get());
  return std::nullopt;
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
