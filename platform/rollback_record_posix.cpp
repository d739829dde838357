// The rollback record of an update in place on POSIX systems (see rollback_record.h): making,
// finding, applying and removing it.
#include "platform/rollback_record.h"

#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <unistd.h>

#include <fmt/format.h>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/file_access_posix.h"
#include "platform/file_attributes.h"
#include "platform/files.h"
#include "platform/quoted_name.h"
#include "platform/rollback_mark.h"
#include "platform/signal_shield_posix.h"
#include "platform/temporary_files.h"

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
// Records take the numbers 0 to 9 (NAME~, NAME.~1~ to NAME.~9~): the first free one when made,
// every one of them when looked for. A fixed set of names costs a search the same in a folder of
// thousands of files as in one of ten, and a name missing below a record (a backup the user
// deleted) does not hide it.
constexpr int kRecordNumbers = 10;

// A user's name for messages, or their number where the system knows no name.
std::string UserName(uid_t user) {
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
    return found->pw_name;
  return fmt::format("user {}", user);
}

// Whether this run may remove `name` from `folder` (`record` its status): it may write the
// folder, and in a folder with the sticky bit it owns the folder or the name's file, or is root.
bool MayRemove(int folder, const struct stat& record) {
  struct stat st {};
  if (::fstat(folder, &st) != 0 || ::faccessat(folder, ".", W_OK | X_OK, AT_EACCESS) != 0)
    return false;
  const uid_t self = ::geteuid();
  return (st.st_mode & S_ISVTX) == 0 || self == 0 || self == st.st_uid || self == record.st_uid;
}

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
  // The record is read by whoever applies it: the file's owner, root or another user who may
  // write the file. It gets the file's permission bits only with the file's group (they would
  // otherwise open it to another group), and then the file's access list.
  if (::fchown(temporary.fd(), st.st_uid, st.st_gid) == 0 ||
      ::fchown(temporary.fd(), static_cast<uid_t>(-1), st.st_gid) == 0) {
    ::fchmod(temporary.fd(), st.st_mode & 0777);
    CopyAccessAndAttributes(file, temporary.fd(), resolved.Path());
  }
  for (int number = 0;; ++number) {
    if (number == kRecordNumbers) return FolderRefuses(resolved.folder_name, EEXIST);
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

RollbackRecord::Search RollbackRecord::Find(const ResolvedPath& resolved, const struct stat& st) {
  const int folder = resolved.folder.get();
  Fd file(::openat(folder, resolved.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  std::vector<RollbackRecord> records;
  // Records (or what may be one) that this run may not apply: the name, its owner and why.
  struct Blocked {
    std::string name;
    uid_t owner;
    const char* cannot;
  };
  std::vector<Blocked> blocked;
  for (int number = 0; number < kRecordNumbers; ++number) {
    std::string name = RecordName(resolved.name, number);
    struct stat record {};
    RollbackMark mark{};
    // Only a file that someone who may write the file could have made can be its record.
    if (::fstatat(folder, name.c_str(), &record, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(record.st_mode) || record.st_nlink != 1 ||
        record.st_size < static_cast<off_t>(sizeof mark))
      continue;
    if (record.st_uid != 0 && record.st_uid != st.st_uid &&
        !(file.valid() && UserMayWrite(record.st_uid, file.get(), st)))
      continue;
    Fd fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
      if (errno == EACCES || errno == EPERM) blocked.push_back({name, record.st_uid, "read"});
      continue;
    }
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0 || opened.st_dev != record.st_dev ||
        opened.st_ino != record.st_ino || opened.st_nlink != 1 || opened.st_uid != record.st_uid ||
        ::pread(fd.get(), &mark, sizeof mark, opened.st_size - static_cast<off_t>(sizeof mark)) !=
            static_cast<ssize_t>(sizeof mark))
      continue;
    if (std::memcmp(mark.text, kRollbackMarkText, sizeof mark.text) != 0 ||
        mark.device != static_cast<std::uint64_t>(st.st_dev) ||
        mark.inode != static_cast<std::uint64_t>(st.st_ino) ||
        mark.length != static_cast<std::uint64_t>(opened.st_size) - sizeof mark)
      continue;
    // A record is applied once: only by a run that can also remove it.
    if (!MayRemove(folder, opened)) {
      blocked.push_back({name, opened.st_uid, "removed"});
      continue;
    }
    RollbackRecord found;
    found.folder_ = folder;
    found.fd_ = std::move(fd);
    found.name_ = std::move(name);
    found.length_ = static_cast<off_t>(mark.length);
    records.push_back(std::move(found));
  }
  const auto path = [&](const std::string& name) { return JoinPath(resolved.folder_name, name); };
  Search search;
  if (!blocked.empty()) {
    const Blocked& first = blocked.front();
    search.refusal = fmt::format(
        "an interrupted update may have left it part-written, and the record of its earlier "
        "content, {} (owned by {}), cannot be {} by this user; the file is left as it is until "
        "its owner or root converts it",
        QuotedFileName(path(first.name)), UserName(first.owner), first.cannot);
  } else if (records.size() > 1) {
    std::string names;
    for (const RollbackRecord& record : records)
      names += (names.empty() ? "" : ", ") + QuotedFileName(path(record.name_));
    search.refusal = fmt::format(
        "an interrupted update may have left it part-written, and more than one record of its "
        "earlier content is beside it ({}): put the right one back by hand and remove the others",
        names);
  } else if (!records.empty()) {
    search.record = std::move(records.front());
  }
  return search;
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
  auto search = RollbackRecord::Find(resolved, resolved.st);
  if (search.refusal) return search.refusal;
  auto& record = search.record;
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
        QuotedFileName(record_path), SystemMessage(error));
  }
  record->Remove();
  ReportFileNotice(fmt::format(
      "{} was left part-written by an interrupted run; its earlier content was put back from {}",
      QuotedFileName(resolved.Path()), QuotedFileName(record_path)));
  return std::nullopt;
}

}  // namespace migratus::platform::posix
