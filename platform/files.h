// File access that differs per operating system: whole-file reads, safe replacement, folders,
// the program's own folder and path syntax.
//
// Paths are UTF-8 std::string in all shared code, on every system. Only the Windows backends
// convert them (to UTF-16, once, for the system's W functions); a std::filesystem::path is made
// from one with FileSystemPath, never from the std::string itself (on Windows that would take it
// as the ANSI code page).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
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

// Who may use a file or folder the program creates. Normal: what the system gives a new file
// (0666 or 0777 less the umask; on Windows the folder's inherited permissions). OwnerOnly: only
// the user running the program (0600 or 0700; on Windows an access list of that user alone).
enum class FileAccess { Normal, OwnerOnly };

// The path of a UTF-8 file name, for std::filesystem and the file streams.
inline std::filesystem::path FileSystemPath(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// The UTF-8 name of a std::filesystem path.
inline std::string Utf8Of(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// What tells one saved state of a file from another: the file itself (its device and inode on
// POSIX, its volume's serial number and its file index on Windows), its size and the time of its
// last modification. A program that saves the file, in place or by renaming a new file over it,
// changes at least one of them. `exists` is false for a file that did not exist.
struct FileIdentity {
  bool exists = false;
  std::uint64_t device = 0;
  std::uint64_t file = 0;
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // in the system's own unit
  bool operator==(const FileIdentity&) const = default;
};

enum class ReadStatus { Ok, NotFound, Failed };

struct ReadResult {
  ReadStatus status = ReadStatus::Failed;
  std::string bytes;
  std::string error;  // the system's description when status is not Ok
  // The file read, taken before its bytes were (so that a change while they are read counts as
  // a change after the read); `exists` false when status is NotFound.
  FileIdentity identity;
};

// Reads a whole regular file, opened read-only. A missing file gives NotFound; a folder, a
// special file or a read error gives Failed. On POSIX an update in place of the file that a kill
// cut short (see ReplaceFile) is undone first, and reported with ReportFileNotice; when it cannot
// be undone, the read fails with the reason.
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
//   - The path's folder is resolved once (every symbolic link on the way, in a folder's name or
//     the file's, must belong to the user running the program, to the owner of what it points
//     to or to root; others are refused), and every later step works in that folder.
//   - The new content goes to an unnamed file in that folder (where the file system has none, a
//     short-named temporary file that every signal ending the program removes), is flushed to
//     disk and renamed over the old file. The result keeps the old file's owner, group,
//     permission bits (less the set-user-ID, set-group-ID and sticky bits), access control list
//     and user.* and security.* extended attributes; a file system that keeps no permissions is
//     no failure.
//   - When the new file cannot be given those (the user may not), or the old file has further
//     hard links, the file is updated through its own inode instead: a rollback record of the old
//     content is written and flushed beside it first (NAME~, or NAME.~N~ when that exists), then
//     the file is rewritten and flushed, then the record is removed. A failure puts the old
//     content back from the record. SIGINT, SIGTERM and SIGHUP are held off meanwhile and act
//     when it is done; a kill that cannot be held off leaves the record, and the next
//     ReadWholeFile or ReplaceFile of the file puts the old content back (see ReadWholeFile).
//   - A new file gets `access` (see FileAccess).
// On Windows the new content goes to a hidden, short-named temporary file in the folder of the
// file's full path (also for a drive-relative C:Unit.fgs). It is marked for deletion while it is
// written, so that the system removes it on every failure and when the process is ended, even by
// TerminateProcess; it is flushed, given the old file's creation time, attributes (hidden, system,
// archive, not indexed), owner and access list, unmarked and renamed over the old file. A file
// with further hard links, or whose owner this user may not give a new file, is updated through
// its own handle with a rollback record as above (the file's volume serial number and file index
// in its mark); a kill leaves the record, and the next ReadWholeFile or ReplaceFile of the file
// puts the old content back and reports it with ReportFileNotice. A read-only file is refused; a
// symbolic link is followed to its file. Returns nullopt on success, else why it failed; the file
// is then as it was.
//
// With `expected` (the identity ReadWholeFile gave), the file at `path`, links followed, must
// still be the one read, or still be missing, right before the new content is put in place
// (before the rename, or before an update in place rewrites it): another program may have saved
// it since. Otherwise ReplaceFile raises FileChangedError and leaves that program's file as it is.
using ByteSink = std::function<bool(std::string_view)>;
std::optional<std::string> ReplaceFile(const std::string& path,
                                       const std::function<bool(const ByteSink&)>& write,
                                       FileAccess access = FileAccess::Normal,
                                       const std::optional<FileIdentity>& expected = std::nullopt);

// Raised by ReplaceFile when the file is no longer the one its caller read (see there).
class FileChangedError : public std::runtime_error {
 public:
  FileChangedError() : std::runtime_error("the file was changed by another program") {}
};

// For tests: `hook` runs each time ReplaceFile is about to compare a file with the identity it
// was read with (another program's save at the worst moment); an empty function removes it.
void SetBeforeIdentityCheckForTesting(std::function<void()> hook);

// Notices about files that are no failure: an update in place cut short by an earlier run's kill
// and undone. Without a handler they are dropped.
using FileNoticeHandler = std::function<void(const std::string&)>;
void SetFileNoticeHandler(FileNoticeHandler handler);
void ReportFileNotice(const std::string& message);

// Creates `folder` with `access` unless it exists (as a folder or otherwise). Returns nullopt on
// success, else the system's description of the failure.
std::optional<std::string> CreateFolder(const std::string& folder, FileAccess access);

// For tests: makes ReplaceFile use named temporary files as on file systems without unnamed ones
// (Windows uses them always).
void UseNamedTemporaryFilesForTesting(bool named);

// Whether a path is absolute here: on POSIX a path from "/"; on Windows a drive path (C:\Data)
// or a UNC path (\\server\share\Data), never one relative to a current folder or drive (Data,
// \Data, C:Data).
bool IsAbsolutePath(std::string_view path);

// Whether `folder` is an absolute path (IsAbsolutePath) of an existing folder.
bool IsExistingAbsoluteFolder(const std::string& folder);

// The folder of the running program file, with a trailing separator.
std::string ProgramFolder();

}  // namespace migratus::platform
