// Replacing a file's content on POSIX systems without ever leaving it half-written (see
// ReplaceFile in files.h).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cerrno>
#include <optional>
#include <string>

#include "platform/file_attributes.h"
#include "platform/file_identity.h"
#include "platform/files.h"
#include "platform/posix_io.h"
#include "platform/quoted_name.h"
#include "platform/resolve_path.h"
#include "platform/rollback_record.h"
#include "platform/signal_shield_posix.h"
#include "platform/temporary_files.h"

namespace migratus::platform {
namespace {

using posix::Fd;
using posix::FolderRefuses;
using posix::ResolvedPath;
using posix::SystemMessage;

// Gives `file` the owner and group of `old`; false when this user may not. `st` is its status.
bool TakeOwnerAndGroup(int file, const struct stat& st, const struct stat& old) {
  if (st.st_uid == old.st_uid && st.st_gid == old.st_gid) return true;
  return ::fchown(file, st.st_uid == old.st_uid ? static_cast<uid_t>(-1) : old.st_uid,
                  st.st_gid == old.st_gid ? static_cast<gid_t>(-1) : old.st_gid) == 0;
}

// Raises FileChangedError unless the resolved file, as its folder holds it now (never through
// a link), has the identity `expected`.
void ExpectSameFileIn(const ResolvedPath& resolved, const std::optional<FileIdentity>& expected) {
  ExpectIdentity(
      [&]() -> std::optional<FileIdentity> {
        struct stat now {};
        if (::fstatat(resolved.folder.get(), resolved.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0)
          return IdentityOfStatus(now);
        if (errno == ENOENT) return FileIdentity{};
        return std::nullopt;
      },
      expected);
}

// Updates the file through its own inode, guarded by a rollback record of its old content
// beside it. SIGINT, SIGTERM and SIGHUP are held off from the record's making to its removal.
// Another program's save while the record is written wins (see `expected` in ReplaceFile): the
// record goes, and FileChangedError has the caller redo its update on what was saved.
std::optional<std::string> UpdateInPlace(const ResolvedPath& resolved,
                                         const std::function<bool(const ByteSink&)>& write,
                                         const std::optional<FileIdentity>& expected) {
  posix::SignalShield hold;
  Fd file(::openat(resolved.folder.get(), resolved.name.c_str(),
                   O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY));
  if (!file.valid()) return SystemMessage(errno);
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return SystemMessage(errno);
  if (!S_ISREG(st.st_mode)) return std::string("not a regular file");

  posix::RollbackRecord record;
  if (auto error = record.Create(resolved, file.get(), st)) return error;
  if (expected) {
    struct stat now {};
    const bool same = ::fstat(file.get(), &now) == 0 && IdentityOfStatus(now) == *expected;
    try {
      if (!same) throw FileChangedError();
      ExpectSameFileIn(resolved, expected);
    } catch (const FileChangedError&) {
      record.Remove();
      throw;
    }
  }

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
  // Dropped where this user may change the mode (the owner, root).
  if (ok && (st.st_mode & 07000) != 0) ::fchmod(file.get(), st.st_mode & 0777);
  if (ok && ::fsync(file.get()) != 0) error = errno, ok = false;
  if (ok) {
    record.Remove();
    return std::nullopt;
  }
  std::string reason = SystemMessage(error != 0 ? error : EIO);
  if (record.PutBack(file.get())) {
    record.Remove();
    return reason;
  }
  return fmt::format("{}; its old content is kept in {}", reason,
                     QuotedFileName(posix::JoinPath(resolved.folder_name, record.Name())));
}

}  // namespace

std::optional<std::string> ReplaceFile(const std::string& path,
                                       const std::function<bool(const ByteSink&)>& write,
                                       FileAccess access,
                                       const std::optional<FileIdentity>& expected) {
  ResolvedPath resolved;
  if (auto refused = posix::ResolvePath(path, resolved)) return refused;
  const int folder = resolved.folder.get();
  const struct stat& st = resolved.st;
  if (resolved.exists) {
    if (S_ISDIR(st.st_mode)) return SystemMessage(EISDIR);
    if (!S_ISREG(st.st_mode)) return std::string("not a regular file");
    // A record of an interrupted update first: a user who may not write the file is told of it.
    if (auto error = posix::UndoInterruptedUpdate(resolved)) return error;
    // Replacing a file its user may not write would bypass the read-only mark.
    if (::faccessat(folder, resolved.name.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0)
      return SystemMessage(errno);
    // Before the update in place rewrites the file (the path below checks again before its
    // rename).
    ExpectSameFileIn(resolved, expected);
    if (st.st_nlink > 1) return UpdateInPlace(resolved, write, expected);
  }

  // A new file is made with what the folder gives a file created in it (its default access
  // list, or the mode less the umask); one that replaces a file is its owner's alone until it
  // has been given the old file's owner, mode and access list.
  std::optional<posix::TemporaryFile> file(std::in_place, folder);
  const mode_t creation_mode =
      resolved.exists || access == FileAccess::OwnerOnly ? mode_t{0600} : mode_t{0666};
  if (int error = file->Create(O_WRONLY, creation_mode); error != 0) {
    if (error == EACCES || error == EPERM || error == EROFS)
      return FolderRefuses(resolved.folder_name, error);
    return SystemMessage(error);
  }
  struct stat now {};
  if (::fstat(file->fd(), &now) != 0) return SystemMessage(errno);
  if (resolved.exists) {
    // Owner, group, access list and extended attributes go with the content; where this user
    // may not give them to a new file, the old file's inode keeps them.
    Fd old(::openat(folder, resolved.name.c_str(),
                    O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!old.valid() || !TakeOwnerAndGroup(file->fd(), now, st) ||
        posix::SetMode(file->fd(), st.st_mode & 0777, now) != 0 ||
        !posix::CopyAccessAndAttributes(old.get(), file->fd(), resolved.Path())) {
      file.reset();
      return UpdateInPlace(resolved, write, expected);
    }
  }

  int error = 0;
  auto sink = [&](std::string_view data) {
    if (error != 0) return false;
    if (!posix::WriteFully(file->fd(), data)) error = errno;
    return error == 0;
  };
  if (!write(sink) && error == 0) error = EIO;
  if (error == 0 && ::fsync(file->fd()) != 0) error = errno;
  if (error == 0) ExpectSameFileIn(resolved, expected);
  if (error == 0) error = file->RenameOver(resolved.name);
  if (error != 0) return SystemMessage(error);
  ::fsync(folder);
  return std::nullopt;
}

}  // namespace migratus::platform
