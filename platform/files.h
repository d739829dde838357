// File access that differs per operating system: whole-file reads, atomic replacement, the
// program's own folder and path syntax.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace migratus::platform {

// The characters that separate folders in a path on this system.
#ifdef _WIN32
inline constexpr std::string_view kPathSeparators = "\\:/";
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr std::string_view kPathSeparators = "/";
inline constexpr char kPathSeparator = '/';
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
  std::string path_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// Writes a file atomically: the content goes to a temporary file in the same folder, which is
// flushed to disk and renamed over `path`. An existing file's permission bits are kept; a new
// file gets `new_file_mode` (less the umask). `write` is called with a sink to append to. On any
// failure nothing at `path` changes and the system's description is returned; nullopt means
// success. A symbolic link at `path` is followed: its target is replaced.
using ByteSink = std::function<bool(std::string_view)>;
std::optional<std::string> ReplaceFileAtomically(const std::string& path,
                                                 const std::function<bool(const ByteSink&)>& write,
                                                 unsigned new_file_mode = 0666);

// The folder of the running program file, with a trailing separator.
std::string ProgramFolder();

}  // namespace migratus::platform
