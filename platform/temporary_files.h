// The temporary files that new content is written to before it gets its name: unnamed
// (O_TMPFILE) where the file system has them, else under a short name that a signal ending the
// program removes.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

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
