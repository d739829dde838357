#include "platform/rollback_record_posix.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/files.h"
#include "platform/rollback_mark.h"
#include "platform/signal_shield_posix.h"
#include "platform/temporary_files_posix.h"

namespace migratus::platform::posix {
namespace {

// The name of a record, NAME~ (NAME.~N~ for N > 0), shortened to fit a file name where it must
// be.
std::string RecordName(const std::string& name, int number) {
  std::string suffix = number == 0 ? "~" : fmt::format(".~{}~", number);
  std::string base = name;
  if (base.size() + suffix.size() > NAME_MAX) {
    base.resize(NAME_MAX - suffix.size());
    // Do not cut a UTF-8 sequence in two.
    while (!base.empty() && (static_cast<unsigned char>(base.back()) & 0xC0) == 0x80)
      base.pop_back();
    if (!base.empty() && (static_cast<unsigned char>(base.back()) & 0x80) != 0) base.pop_back();
  }
  return base + suffix;
}
constexpr int kMaxRecordNumber = 100;

// Copies the first `length` bytes of `from` (all of it when negative) to the start of `to` and
// cuts `to` there. Returns the length copied, or -1 with errno set.
off_t CopyContent(int from, int to, off_t length) {
  std::vector<char> buffer(1 << 16);
  off_t offset = 0;
  while (length < 0 || offset < length) {
    std::size_t want = buffer.size();
    if (length >= 0) want = static_cast<std::size_t>(std::min<off_t>(length - offset, want));
    ssize_t n = ::pread(from, buffer.data(), want, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) {
      if (length >= 0) {
        errno = EIO;  // the record is shorter than its mark says
        return -1;
      }
      break;
    }
    for (ssize_t done = 0; done < n;) {
      ssize_t w =
          ::pwrite(to, buffer.data() + done, static_cast<std::size_t>(n - done), offset + done);
      if (w < 0) {
        if (errno == EINTR) continue;
        return -1;
      }
      done += w;
    }
    offset += n;
  }
  if (::ftruncate(to, offset) != 0) return -1;
  return offset;
}

}  // namespace

std::optional<std::string> RollbackRecord::Create(const ResolvedPath& resolved, int file,
                                                  const struct stat& st) {
  folder_ = resolved.folder.get();
  TemporaryFile temporary(folder_);
  if (int error = temporary.Create(O_RDWR); error != 0)
    return FolderRefuses(resolved.folder_name, error);
  const off_t length = CopyContent(file, temporary.fd(), -1);
  RollbackMark mark{};
  std::memcpy(mark.text, kRollbackMarkText, sizeof mark.text);
  mark.device = st.st_dev;
  mark.inode = st.st_ino;
  mark.length = static_cast<std::uint64_t>(length);
  if (length < 0 ||
      ::pwrite(temporary.fd(), &mark, sizeof mark, length) != static_cast<ssize_t>(sizeof mark) ||
      ::fsync(temporary.fd()) != 0)
    return SystemMessage(errno);
  // The record is for the file's owner; it may be given the file's permissions only when it has
  // the file's owner and group.
  if (::fchown(temporary.fd(), st.st_uid, st.st_gid) == 0)
    ::fchmod(temporary.fd(), st.st_mode & 0777);
  for (int number = 0;; ++number) {
    if (number == kMaxRecordNumber) return FolderRefuses(resolved.folder_name, EEXIST);
    std::string name = RecordName(resolved.name, number);
    int error = temporary.LinkAs(name);
    if (error == 0) {
      name_ = std::move(name);
      break;
    }
    if (error != EEXIST) return FolderRefuses(resolved.folder_name, error);
  }
  ::fsync(folder_);
  fd_ = temporary.Release();
  length_ = length;
  return std::nullopt;
}

std::optional<RollbackRecord> RollbackRecord::Find(const ResolvedPath& resolved,
                                                   const struct stat& st) {
  const int folder = resolved.folder.get();
  for (int number = 0; number < kMaxRecordNumber; ++number) {
    std::string name = RecordName(resolved.name, number);
    Fd fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
      if (errno == ENOENT) break;  // records are made at the first free number
      continue;
    }
    struct stat record {};
    RollbackMark mark{};
    if (::fstat(fd.get(), &record) != 0 || !S_ISREG(record.st_mode) ||
        record.st_size < static_cast<off_t>(sizeof mark) ||
        ::pread(fd.get(), &mark, sizeof mark, record.st_size - static_cast<off_t>(sizeof mark)) !=
            static_cast<ssize_t>(sizeof mark))
      continue;
    if (std::memcmp(mark.text, kRollbackMarkText, sizeof mark.text) != 0 ||
        mark.device != static_cast<std::uint64_t>(st.st_dev) ||
        mark.inode != static_cast<std::uint64_t>(st.st_ino) ||
        mark.length != static_cast<std::uint64_t>(record.st_size) - sizeof mark)
      continue;
    RollbackRecord found;
    found.folder_ = folder;
    found.fd_ = std::move(fd);
    found.name_ = std::move(name);
    found.length_ = static_cast<off_t>(mark.length);
    return found;
  }
  return std::nullopt;
}

bool RollbackRecord::PutBack(int file) const {
  return CopyContent(fd_.get(), file, length_) >= 0 && ::fsync(file) == 0;
}

void RollbackRecord::Remove() {
  fd_.Reset();
  ::unlinkat(folder_, name_.c_str(), 0);
  ::fsync(folder_);
}

std::optional<std::string> UndoInterruptedUpdate(const ResolvedPath& resolved) {
  if (!resolved.exists || !S_ISREG(resolved.st.st_mode)) return std::nullopt;
  auto record = RollbackRecord::Find(resolved, resolved.st);
  if (!record) return std::nullopt;
  const std::string record_path = JoinPath(resolved.folder_name, record->Name());
  SignalShield hold;
  Fd file(::openat(resolved.folder.get(), resolved.name.c_str(),
                   O_RDWR | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
  if (!file.valid() || !record->PutBack(file.get())) {
    const int error = errno;
    return fmt::format(
        "an interrupted update left it part-written, and its earlier content cannot be put back "
        "from {}: {}",
        record_path, SystemMessage(error));
  }
  record->Remove();
  ReportFileNotice(fmt::format(
      "{} was left part-written by an interrupted run; its earlier content was put back from {}",
      resolved.Path(), record_path));
  return std::nullopt;
}

std::optional<std::string> UndoInterruptedUpdate(const std::string& path) {
  ResolvedPath resolved;
  if (ResolvePath(path, resolved)) return std::nullopt;
  return UndoInterruptedUpdate(resolved);
}

}  // namespace migratus::platform::posix
