// The rollback record of an update in place: a copy of the file's whole old content beside it,
// flushed to disk before the file is touched, so that an update cut short by a kill that cannot
// be held off (SIGKILL, TerminateProcess, a power cut) can be undone by the next run that touches
// the file.
//
// The record is the old content followed by a mark (see rollback_mark.h): a fixed text, the
// file's identity on its volume and the old content's length. It is written under a temporary
// name (or none), flushed, and only then given its name, the first free one of NAME~ and
// NAME.~N~, so a record under that name is always whole.
#pragma once

#include <optional>
#include <string>

#ifdef _WIN32
#include <cstdint>

#include "platform/rollback_mark.h"
#include "platform/windows_support.h"

namespace migratus::platform::windows {

// On Windows the mark names the file by its volume serial number and file index, and N is 1 to
// 99. A record is believed when it is a regular file, not a folder or a link, whose size is the
// mark's length plus the mark and whose mark names the file.

// The name of the copy of the old content, NAME~ (NAME.~N~ when that exists), shortened to fit
// a file name where it must be.
std::wstring BackupName(const std::wstring& name, int number);

// The mark of a record of the file `file` whose old content is `length` bytes long.
RollbackMark MarkOf(const BY_HANDLE_FILE_INFORMATION& file, std::uint64_t length);

// A length that stands for all of a file, for CopyContent.
inline constexpr std::uint64_t kAll = ~std::uint64_t{0};

// Copies the first `length` bytes of `from` (all of it by default) over `to` and cuts `to`
// there. The error code; ERROR_HANDLE_EOF when `from` is shorter.
DWORD CopyContent(HANDLE from, HANDLE to, std::uint64_t length = kAll);

// Undoes an update in place of the file at `target` (`path` as given) that a kill cut short, when
// its record is there: puts the old content back through the file's own handle, removes the
// record and reports it with ReportFileNotice. Returns the reason when a record is there but
// cannot be applied; the file must not be used then.
std::optional<std::string> UndoInterruptedUpdate(const std::wstring& target,
                                                 const std::string& path);

}  // namespace migratus::platform::windows
#else
#include <sys/stat.h>

#include "platform/posix_io.h"
#include "platform/resolve_path.h"

namespace migratus::platform::posix {

// On POSIX the mark names the file by its device and inode numbers, and N is 1 to 9.
//
// A record is believed only when only someone who may write the file could have made it: its
// owner is root, the file's owner or a user whom the file's access list (or permission bits)
// lets write it; it is a regular file with one link, not reached through a link; its size is
// the mark's length plus the mark, and the mark names the file. Anything else of such a name (an
// editor's backup, a copy the user made, another user's file in a shared folder) is no record:
// it is never applied, overwritten or removed. Each of the ten names is looked at, whatever
// numbers are missing between them.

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
#endif
