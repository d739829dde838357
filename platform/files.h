// File access that differs per operating system: whole-file reads, safe replacement, the
// program's own folder and path syntax.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace migratus::platform {

// The characters that separate folders in a path on this system.
#ifdef _WIN32
inline constexpr std::string_view kPathSeparators = "\\:/";
#else
inline constexpr std::string_view kPathSeparators = "/";
#endif

enum class ReadStatus { Ok, NotFound, Failed };

struct ReadResult {
  ReadStatus status = ReadStatus::Failed;
  std::string bytes;
  std::string error;  // the system's description when status is not Ok
};

// Reads a whole regular file, opened read-only. A missing file gives NotFound; a folder, a
// special file or a read error gives Failed.
ReadResult ReadWholeFile(const std::string& path);

// Reads at most `limit` bytes from the start of a regular file, opened read-only. Raises
// ReadError with the file name and the system's description when it cannot be opened or read.
std::string ReadFilePrefix(const std::string& path, std::size_t limit);

// A regular file opened read-only for reading fixed-size records; closed when destroyed.
// Raises ReadError, with the file name and the system's description, when it cannot be opened
// (missing, a folder, no permission) or read.
class InputFile {
 public:
  explicit InputFile(const std::string& path);  // raises ReadError
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  std::uint64_t Size() const { return size_; }
  // Reads exactly `count` bytes at the current position; raises ReadError on a short read.
  void Read(void* buffer, std::size_t count);

 private:
  struct Handle;  // the system's own, closed when the file is destroyed

  std::string path_;
  std::unique_ptr<Handle> handle_;
  std::uint64_t size_ = 0;
};

// Replaces the content of the file at `path` with what `write` appends to the sink it is given,
// so that neither a failure nor an interruption leaves a half-written file:
//   - The new content goes to an unnamed file in the same folder (where the file system has
//     none, a short-named temporary file that SIGINT, SIGTERM and SIGHUP remove), is flushed to
//     disk and renamed over the old file. The result keeps the old file's owner, group and
//     permission bits, less the set-user-ID, set-group-ID and sticky bits.
//   - When the new file cannot be given the old one's owner or group (the user may not), or the
//     old file has further hard links, the file is updated through its own inode instead: a copy
//     of the old content is written and flushed beside it first (NAME~, or NAME.~N~ when that
//     exists), then the file is rewritten and flushed, then the copy is removed. A failure puts
//     the old content back from the copy. Only a kill in the middle leaves the copy behind.
//   - A new file gets `new_file_mode` less the umask.
//   - A symbolic link at `path` is followed when it belongs to the user running the program or
//     to the owner of the file it points to (the rule of the kernel's protected symlinks), and
//     refused otherwise.
// Returns nullopt on success, else why it failed; the file is then as it was.
using ByteSink = std::function<bool(std::string_view)>;
std::optional<std::string> ReplaceFile(const std::string& path,
                                       const std::function<bool(const ByteSink&)>& write,
                                       unsigned new_file_mode = 0666);

// For tests: makes ReplaceFile use named temporary files as on file systems without unnamed ones.
void UseNamedTemporaryFilesForTesting(bool named);

// The folder of the running program file, with a trailing separator.
std::string ProgramFolder();

}  // namespace migratus::platform
