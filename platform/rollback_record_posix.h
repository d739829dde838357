// The rollback record of an update in place: a copy of the file's whole old content beside it,
// flushed to disk before the file is touched, so that an update cut short by a kill that cannot
// be held off (SIGKILL, a power cut) can be undone by the next run that touches the file.
//
// The record is the old content followed by a mark: a fixed text, the file's device and inode
// numbers and the old content's length. It is written under a temporary name (or none), flushed,
// and only then given its name, NAME~ (NAME.~N~ when that name is taken), so a record under that
// name is always whole. A NAME~ without the mark, or with the mark of another file (an editor's
// backup, a copy the user made), is never taken for one.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

#include "platform/posix_io.h"
#include "platform/resolve_path_posix.h"

namespace migratus::platform::posix {

class RollbackRecord {
 public:
  // Writes a record of `file` (`st` its status) in the resolved file's folder. Returns the
  // reason on failure; nothing is left behind then.
  std::optional<std::string> Create(const ResolvedPath& resolved, int file, const struct stat& st);

  // The complete record of the file `st` in the resolved file's folder, when there is one.
  static std::optional<RollbackRecord> Find(const ResolvedPath& resolved, const struct stat& st);

  const std::string& Name() const { return name_; }

  // Writes the old content back into `file`, cuts it there and flushes it. False with errno.
  bool PutBack(int file) const;

  // Removes the record and flushes the folder.
  void Remove();

 private:
  int folder_ = -1;
  Fd fd_;
  std::string name_;
  off_t length_ = 0;  // of the old content
};

// Undoes an update of the resolved file that a kill cut short, when its record is there: puts
// the old content back through the file's own inode (its links, owner and permissions stay),
// removes the record and reports it with ReportFileNotice. Returns the reason when a record is
// there but cannot be applied; the file must not be used then.
std::optional<std::string> UndoInterruptedUpdate(const ResolvedPath& resolved);

// The same for a path, resolved as ReplaceFile does; nothing when it cannot be resolved.
std::optional<std::string> UndoInterruptedUpdate(const std::string& path);

}  // namespace migratus::platform::posix
