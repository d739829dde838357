// Small pieces shared by the Windows backends: the one conversion of UTF-8 paths and texts to
// the UTF-16 of the W functions and back, the system's error texts, owners of handles, and whole
// reads and writes through them.
#pragma once

#include <windows.h>
// The system's name for ReplaceFileW, taken back for files.h's ReplaceFile.
#undef ReplaceFile

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace migratus::platform::windows {

// UTF-8 to UTF-16 and back; an ill-formed byte becomes U+FFFD.
std::wstring Wide(std::string_view utf8);
std::string Utf8(std::wstring_view wide);

// The program's command-line arguments after its name, in UTF-8: read as UTF-16 from the system
// (GetCommandLineW), since the char arguments of main are in the ANSI code page, which cannot
// hold every file name; split by SplitCommandLine (command_line.h).
std::vector<std::string> CommandLineArguments();

// A UTF-8 path as the W functions take it: slashes become backslashes, and a path longer than
// the classic limit gets the "\\?\" form, so that no length limit applies.
std::wstring WidePath(const std::string& utf8);

// The system's description of an error code (FormatMessageW), without the line break after it.
std::string SystemMessage(DWORD error);

// Owns a search handle of FindFirstFileW or FindFirstFileExW.
class FindHandle {
 public:
  explicit FindHandle(HANDLE handle) : handle_(handle) {}
  ~FindHandle() {
    if (valid()) ::FindClose(handle_);
  }
  FindHandle(const FindHandle&) = delete;
  FindHandle& operator=(const FindHandle&) = delete;
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

// The string form (S-1-5-...) of the user that runs `process`, a handle with the right to query
// it; the error code, ERROR_SUCCESS on success.
DWORD ProcessUserSid(HANDLE process, std::wstring& sid);

// The access list that lets only the user running the program use a new file or folder; null
// attributes (the inherited permissions) for FileAccess::Normal.
class OwnerOnlySecurity {
 public:
  OwnerOnlySecurity();
  ~OwnerOnlySecurity();
  OwnerOnlySecurity(const OwnerOnlySecurity&) = delete;
  OwnerOnlySecurity& operator=(const OwnerOnlySecurity&) = delete;
  // Null when the access list could not be made; the caller then fails with Error().
  SECURITY_ATTRIBUTES* get() { return descriptor_ != nullptr ? &attributes_ : nullptr; }
  DWORD Error() const { return error_; }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  SECURITY_ATTRIBUTES attributes_{};
  DWORD error_ = ERROR_SUCCESS;
};

// Owns a file handle and closes it on every way out.
class Handle {
 public:
  explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
  Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      Reset();
      handle_ = std::exchange(other.handle_, INVALID_HANDLE_VALUE);
    }
    return *this;
  }
  ~Handle() { Reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  void Reset() {
    if (valid()) ::CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE handle_;
};

// Reads up to `count` bytes; returns false with the error code on failure. `done` is the number
// read, short only at the end of the file.
bool ReadFully(HANDLE file, char* buffer, std::size_t count, std::size_t& done, DWORD& error);

// Writes all of `data` at the file's position; the error code, ERROR_SUCCESS on success.
DWORD WriteAll(HANDLE file, std::string_view data);

// Moves the file's position to its start; the error code, ERROR_SUCCESS on success.
DWORD Rewind(HANDLE file);

// The file's size; 0 when the system cannot tell.
std::uint64_t SizeOf(HANDLE file);

}  // namespace migratus::platform::windows
