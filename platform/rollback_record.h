// The rollback record of an update in place: a copy of the file's whole old content beside it,
// flushed to disk before the file is touched, so that an update cut short by a kill that cannot
// be held off (SIGKILL, a power cut) can be undone by the next run that touches the file.
//
// The record is the old content followed by a mark: a fixed text, the file's device and inode
// numbers and the old content's length. It is written under a temporary name (or none), flushed,
// and only then given its name, the first free one of NAME~ and NAME.~1~ to NAME.~9~, so a
// record under that name is always whole.
//
// A record is believed only when only someone who may write the file could have made it: its
// owner is root, the file's owner or a user whom the file's access list (or permission bits)
// lets write it; it is a regular file with one link, not reached through a link; its size is
// the mark's length plus the mark, and the mark names the file. Anything else of such a name (an
// editor's backup, a copy the user made, another user's file in a shared folder) is no record:
// it is never applied, overwritten or removed. Each of the ten names is looked at, whatever
// numbers are missing between them.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

#include "platform/posix_io.h"
#include "platform/resolve_path.h"

namespace migratus::platform::posix {

class RollbackRecord {
 public:
  // Writes a record of `file` (`st` its status) in the resolved file's folder, readable by those
  // who may apply it: with the file's owner where this user may give it, else the file's group
  // where this user is in it, and then the file's permission bits and access list. Returns the
  // reason on failure; nothing is left behind then.
  std::optional<std::string> Create(const ResolvedPath& resolved, int file, const struct stat& st);

  // What the resolved file's folder holds of the records of the file `st`: the record to apply,
  // or why this run may not go on with the file (a record it cannot read or remove, or more than
  // one), or neither.
  struct Search;
  static Search Find(const ResolvedPath& resolved, const struct stat& st);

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

struct RollbackRecord::Search {
  std::optional<RollbackRecord> record;
  std::optional<std::string> refusal;
};

// Undoes an update of the resolved file that a kill cut short, when its record is there: puts
// the old content back through the file's own inode (its links, owner and permissions stay),
// removes the record and reports it with ReportFileNotice. Returns the reason, naming the record
// and its owner, when a record is there but this run cannot apply and remove it; the file must
// not be used then.
std::optional<std::string> UndoInterruptedUpdate(const ResolvedPath& resolved);

}  // namespace migratus::platform::posix
