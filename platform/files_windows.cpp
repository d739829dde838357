// The Windows backend of files.h: reads, folders and the program's folder, through the W
// functions with UTF-16 paths; the replacement is in file_replace_windows.cpp.
#include <windows.h>

#include <fmt/format.h>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/error.h"
#include "platform/file_identity.h"
#include "platform/files.h"
#include "platform/resolve_path.h"
#include "platform/rollback_record.h"
#include "platform/windows_support.h"

namespace migratus::platform {
namespace {

using windows::Handle;
using windows::OwnerOnlySecurity;
using windows::SizeOf;
using windows::SystemMessage;
using windows::WidePath;

// Callers test only whether the file is valid, so a refused open leaves it invalid and gives the
// reason in error.
struct Opened {
  Handle file;
  std::string error;  // empty when the file is open
  bool not_found = false;
};

// Opens a regular file for reading. Others may go on reading, writing and even deleting it (the
// desktop suite may hold its files open); a folder or a device is refused.
Opened OpenForReading(const std::string& path) {
  Opened opened;
  const std::wstring wide = WidePath(path);
  DWORD attributes = ::GetFileAttributesW(wide.c_str());
  // Asked before the open, since CreateFileW without backup semantics fails on a folder with a
  // mere "access denied". A name without attributes goes on, so that CreateFileW supplies the
  // error.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    opened.error = "is a folder";
    return opened;
  }
  opened.file = Handle(::CreateFileW(wide.c_str(), GENERIC_READ,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!opened.file.valid()) {
    DWORD error = ::GetLastError();
    // A missing folder on the way counts as a missing file too.
    opened.not_found = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    opened.error = SystemMessage(error);
    return opened;
  }
  // Device names such as NUL open successfully, so the type can be checked only on the handle. The
  // reset makes the result invalid for the callers.
  if (::GetFileType(opened.file.get()) != FILE_TYPE_DISK) {
    opened.file.Reset();
    opened.error = "not a regular file";
  }
  return opened;
}

}  // namespace

ReadResult ReadWholeFile(const std::string& path) {
  ReadResult result;
  // The record of an update is beside the file a symbolic link names.
  std::wstring target = WidePath(path);
  if (const DWORD attributes = ::GetFileAttributesW(target.c_str());
      attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    if (std::wstring linked = windows::LinkTarget(target); !linked.empty()) target = linked;
  }
  // Must come before the open, so that the bytes and identity read below are those of the file
  // after any undoing.
  if (auto error = windows::UndoInterruptedUpdate(target, path)) {
    result.error = std::move(*error);
    return result;
  }
  Opened opened = OpenForReading(path);
  if (!opened.file.valid()) {
    result.status = opened.not_found ? ReadStatus::NotFound : ReadStatus::Failed;
    result.error = std::move(opened.error);
    return result;
  }
  // Taken from the open handle, not the path, so it belongs to the very file whose bytes are read.
  result.identity = IdentityOfOpenFile(opened.file.get());
  // Read to the end, whatever the size said: the file may have grown since.
  constexpr std::size_t kChunk = 1 << 16;
  std::string bytes;
  // The extra chunk spares a reallocation: 100,000 bytes reserve 165,536, and the two rounds grow
  // the string to 131,072 at most before it is cut back.
  bytes.reserve(static_cast<std::size_t>(SizeOf(opened.file.get())) + kChunk);
  for (;;) {
    std::size_t done = bytes.size();
    bytes.resize(done + kChunk);
    std::size_t n = 0;
    DWORD error = ERROR_SUCCESS;
    if (!windows::ReadFully(opened.file.get(), bytes.data() + done, kChunk, n, error)) {
      result.error = SystemMessage(error);
      return result;
    }
    bytes.resize(done + n);
    // Only a short chunk ends the loop, so a file of exactly 65,536 bytes takes a second round
    // that reads 0.
    if (n < kChunk) break;
  }
  result.status = ReadStatus::Ok;
  result.bytes = std::move(bytes);
  return result;
}

// Within InputFile the plain name Handle means this struct, hence the qualified windows::Handle.
struct InputFile::Handle {
  windows::Handle file;
};

InputFile::InputFile(const std::string& path) : path_(path) {
  Opened opened = OpenForReading(path);
  if (!opened.file.valid())
    throw ReadError(fmt::format("Cannot open {}: {}", path, opened.error), {}, path);
  // The size must be asked before the next line moves the handle away.
  size_ = SizeOf(opened.file.get());
  handle_ = std::make_unique<Handle>(Handle{std::move(opened.file)});
}

InputFile::~InputFile() = default;

// Gives exactly count bytes or throws: with 60 bytes left, a request for 100 fails, though the
// buffer may already be partly written.
void InputFile::Read(void* buffer, std::size_t count) {
  std::size_t n = 0;
  DWORD error = ERROR_SUCCESS;
  if (!windows::ReadFully(handle_->file.get(), static_cast<char*>(buffer), count, n, error))
    throw ReadError(fmt::format("Cannot read {}: {}", path_, SystemMessage(error)), {}, path_);
  if (n != count)
    throw ReadError(fmt::format("Cannot read {}: the file ended early", path_), {}, path_);
}

std::optional<std::string> CreateFolder(const std::string& folder, FileAccess access) {
  const std::wstring wide = WidePath(folder);
  // Whatever already has this name, even a file, counts as success, and its permissions stay as
  // they are.
  if (::GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES) return std::nullopt;
  // Declared outside the branch because CreateDirectoryW uses the pointer it hands out. Without
  // it, a null pointer gives the folder default security.
  std::optional<OwnerOnlySecurity> owner_only;
  if (access == FileAccess::OwnerOnly) {
    owner_only.emplace();
    if (owner_only->get() == nullptr) return SystemMessage(owner_only->Error());
  }
  if (!::CreateDirectoryW(wide.c_str(), owner_only ? owner_only->get() : nullptr)) {
    DWORD error = ::GetLastError();
    // Another process may have created the folder since the check above.
    if (error != ERROR_ALREADY_EXISTS) return SystemMessage(error);
  }
  return std::nullopt;
}

// Accepts "C:\x", "C:/x" and "\\server\share"; refuses "C:x" and "\x", which depend on the current
// folder or drive.
bool IsAbsolutePath(std::string_view path) {
  const auto separator = [&](std::size_t i) {
    return i < path.size() && (path[i] == '\\' || path[i] == '/');
  };
  const bool drive = path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) &&
                     path[1] == ':' && separator(2);
  return drive || (separator(0) && separator(1));
}

bool IsExistingAbsoluteFolder(const std::string& folder) {
  if (!IsAbsolutePath(folder)) return false;
  const DWORD attributes = ::GetFileAttributesW(WidePath(folder).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::string ProgramFolder() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return ".\\";
    // A path that does not fit is cut and n equals the buffer's size, so the loop retries with
    // double the room: 260, 520 and so on.
    if (n < buffer.size()) {
      buffer.resize(n);
      // The last backslash is kept, so callers can append a file name directly.
      return windows::Utf8(buffer.substr(0, buffer.find_last_of(L'\\') + 1));
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace migratus::platform
