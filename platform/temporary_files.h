// The temporary files that new content is written to before it gets its name: on POSIX unnamed
// (O_TMPFILE) where the file system has them, else under a short name that a signal ending the
// program removes; on Windows hidden, short-named and marked for deletion until put in place.
#pragma once

#include <optional>
#include <string>

#ifdef _WIN32
#include "platform/windows_support.h"

namespace migratus::platform::windows {

// A temporary file in a folder: hidden, and marked for deletion from the moment it exists until
// it is put in place, so that the system removes it with its handle, also when the process is
// ended (TerminateProcess, a closed console, the task manager) or fails. Only the moment between
// creating the file and marking it is unguarded.
class TemporaryFile {
 public:
  ~TemporaryFile();

  // Creates the file in `folder` (a path ending in a separator). The error code.
  DWORD Create(const std::wstring& folder, SECURITY_ATTRIBUTES* security);

  HANDLE get() const { return file_.get(); }

  // Flushes the content, gives the file `basic` (attributes and creation time), takes the mark
  // off and renames it to `path` (a full path in the same folder), over a file there when
  // `replace`. The handle stays open. On failure the file is marked again, and the error code
  // returned.
  DWORD PutInPlace(const std::wstring& path, bool replace, const FILE_BASIC_INFO& basic);

  // Removes the file put in place (as it is closed).
  void Remove() {
    placed_ = false;
    path_.clear();
  }

 private:
  DWORD MarkForDeletion(bool mark);

  Handle file_;
  std::wstring path_;    // the temporary name
  bool placed_ = false;  // renamed to its own name
};

}  // namespace migratus::platform::windows
#else
#include <sys/types.h>

#include "platform/posix_io.h"
#include "platform/signal_shield_posix.h"

namespace migratus::platform::posix {

// A short name for a temporary file (".migratus-" and 8 letters or digits), so that the longest
// legal file name can still be replaced.
std::string TemporaryName();

class TemporaryFile {
 public:
  explicit TemporaryFile(int folder) : folder_(folder) {}
  ~TemporaryFile();  // removes the temporary name, if any
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  // Creates the file with `mode` (less the umask, or as the folder's default access list
  // says), open with `access` (O_WRONLY or O_RDWR). Returns errno on failure, 0 on success.
  int Create(int access, mode_t mode = 0600);
  int fd() const { return fd_.get(); }

  // Gives the file `name` in the folder, unless that exists (EEXIST); a temporary name goes.
  // Returns errno on failure, 0 on success.
  int LinkAs(const std::string& name);

  // Closes the file and renames it over `name`, with the signals held off while it has a
  // temporary name. Returns errno on failure, 0 on success.
  int RenameOver(const std::string& name);

  // The descriptor, once the file has its name.
  Fd Release() { return std::move(fd_); }

 private:
  int NameUnnamed();

  int folder_;
  Fd fd_;
  std::string name_;  // the temporary name; empty while the file has none
  std::optional<SignalShield> guard_;
};

}  // namespace migratus::platform::posix
#endif
