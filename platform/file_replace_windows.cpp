// Replacing a file's content on Windows without ever leaving it half-written (see ReplaceFile in
// files.h).
#include <windows.h>

#include <fmt/format.h>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_attributes.h"
#include "platform/file_identity.h"
#include "platform/files.h"
#include "platform/resolve_path.h"
#include "platform/rollback_mark.h"
#include "platform/rollback_record.h"
#include "platform/temporary_files.h"
#include "platform/windows_support.h"

namespace migratus::platform {
namespace {

using windows::CopiedSecurity;
using windows::Handle;
using windows::KeptBasics;
using windows::OwnerOnlySecurity;
using windows::Place;
using windows::SystemMessage;
using windows::TemporaryFile;
using windows::WidePath;
using windows::WriteAll;

std::string FolderRefuses(const std::string& folder, DWORD error) {
  // Named in full, so that "." or "data" say which folder it was.
  std::string shown = folder;
  const std::wstring given = windows::WidePath(folder);
  std::wstring full(MAX_PATH, L'\0');
  DWORD length =
      ::GetFullPathNameW(given.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (length >= full.size()) {
    full.resize(length);
    length = ::GetFullPathNameW(given.c_str(), length, full.data(), nullptr);
  }
  if (length > 0 && length < full.size()) shown = windows::Utf8(full.substr(0, length));
  return fmt::format("cannot create files in the folder {}: {}", shown, SystemMessage(error));
}

// Updates the file through its own handle, so that every hard link sees the new content and it
// keeps all it had, guarded by a copy of its old content beside it (see files.h).
std::optional<std::string> UpdateInPlace(const std::wstring& target, const Place& place,
                                         const std::string& folder_name,
                                         const std::function<bool(const ByteSink&)>& write) {
  // The record is for the file's users: it gets the file's access list.
  CopiedSecurity security(target, false);
  if (security.get() == nullptr) return SystemMessage(security.Error());
  Handle file(::CreateFileW(target.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return SystemMessage(::GetLastError());
  TemporaryFile record;
  if (DWORD error = record.Create(place.folder, security.get()); error != ERROR_SUCCESS)
    return FolderRefuses(folder_name, error);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file.get(), &info)) return SystemMessage(::GetLastError());
  if (DWORD error = windows::CopyContent(file.get(), record.get()); error != ERROR_SUCCESS)
    return SystemMessage(error);
  const RollbackMark mark = windows::MarkOf(info, windows::SizeOf(record.get()));
  if (DWORD error = WriteAll(record.get(),
                             std::string_view(reinterpret_cast<const char*>(&mark), sizeof mark));
      error != ERROR_SUCCESS)
    return SystemMessage(error);
  // Flushed first, then given its name: a record under that name is always whole.
  std::wstring record_name;
  for (int number = 0;; ++number) {
    if (number == 100) return FolderRefuses(folder_name, ERROR_FILE_EXISTS);
    record_name = windows::BackupName(place.name, number);
    DWORD error = record.PutInPlace(place.folder + record_name, false, KeptBasics(nullptr));
    if (error == ERROR_SUCCESS) break;
    if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) return SystemMessage(error);
  }

  DWORD error = windows::Rewind(file.get());
  auto sink = [&](std::string_view data) {
    if (error == ERROR_SUCCESS) error = WriteAll(file.get(), data);
    return error == ERROR_SUCCESS;
  };
  // Puts the old content back; false when that failed too, and the record stays.
  auto restore = [&] {
    if (windows::CopyContent(record.get(), file.get(), mark.length) != ERROR_SUCCESS ||
        !::FlushFileBuffers(file.get()))
      return false;
    record.Remove();
    return true;
  };
  bool written = false;
  try {
    written = error == ERROR_SUCCESS && write(sink);
  } catch (...) {
    restore();
    throw;
  }
  if (written && error == ERROR_SUCCESS && !::SetEndOfFile(file.get())) error = ::GetLastError();
  if (written && error == ERROR_SUCCESS && !::FlushFileBuffers(file.get()))
    error = ::GetLastError();
  if (written && error == ERROR_SUCCESS) {
    record.Remove();
    return std::nullopt;
  }
  std::string reason = SystemMessage(error != ERROR_SUCCESS ? error : ERROR_WRITE_FAULT);
  if (restore()) return reason;
  return fmt::format("{}; its old content is kept in {}", reason,
                     windows::Utf8(place.folder + record_name));
}

}  // namespace

std::optional<std::string> ReplaceFile(const std::string& path,
                                       const std::function<bool(const ByteSink&)>& write,
                                       FileAccess access,
                                       const std::optional<FileIdentity>& expected) {
  std::wstring target = WidePath(path);
  std::string folder_name = windows::FolderOf(path);
  DWORD attributes = ::GetFileAttributesW(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    std::wstring linked = windows::LinkTarget(target);
    if (linked.empty()) return SystemMessage(::GetLastError());
    target = linked;
    folder_name = windows::Utf8(target.substr(0, target.find_last_of(L'\\')));
    attributes = ::GetFileAttributesW(target.c_str());
  }
  const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
  BY_HANDLE_FILE_INFORMATION old{};
  if (!exists) {
    DWORD error = ::GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) return SystemMessage(error);
  } else {
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return std::string("is a folder");
    // Replacing a read-only file would bypass its mark.
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) return SystemMessage(ERROR_ACCESS_DENIED);
    Handle file(::CreateFileW(target.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid() || !::GetFileInformationByHandle(file.get(), &old))
      return SystemMessage(::GetLastError());
  }
  const Place place = windows::PlaceOf(target);
  if (exists) {
    if (auto error = windows::UndoInterruptedUpdate(target, path)) return error;
  }

  // Further hard links would keep the old content: the file is updated through its own handle.
  if (exists && old.nNumberOfLinks > 1) {
    ExpectSameFile(target, expected);
    return UpdateInPlace(target, place, folder_name, write);
  }

  // The new file gets the old one's owner and access list, or `access` when there is none.
  std::optional<CopiedSecurity> copied;
  std::optional<OwnerOnlySecurity> owner_only;
  SECURITY_ATTRIBUTES* security = nullptr;
  if (exists) {
    copied.emplace(target, true);
    if ((security = copied->get()) == nullptr) return SystemMessage(copied->Error());
  } else if (access == FileAccess::OwnerOnly) {
    owner_only.emplace();
    if ((security = owner_only->get()) == nullptr) return SystemMessage(owner_only->Error());
  }
  TemporaryFile file;
  if (DWORD error = file.Create(place.folder, security); error != ERROR_SUCCESS) {
    // A file of another owner, which this user may not give a new file, keeps its owner when it
    // is updated through its own handle.
    if (exists && error == ERROR_INVALID_OWNER) {
      ExpectSameFile(target, expected);
      return UpdateInPlace(target, place, folder_name, write);
    }
    if (error == ERROR_ACCESS_DENIED || error == ERROR_PATH_NOT_FOUND ||
        error == ERROR_WRITE_PROTECT)
      return FolderRefuses(folder_name, error);
    return SystemMessage(error);
  }
  DWORD error = ERROR_SUCCESS;
  auto sink = [&](std::string_view data) {
    if (error == ERROR_SUCCESS) error = WriteAll(file.get(), data);
    return error == ERROR_SUCCESS;
  };
  if (!write(sink) && error == ERROR_SUCCESS) error = ERROR_WRITE_FAULT;
  if (error == ERROR_SUCCESS) ExpectSameFile(target, expected);
  if (error == ERROR_SUCCESS)
    error = file.PutInPlace(place.folder + place.name, true, KeptBasics(exists ? &old : nullptr));
  if (error != ERROR_SUCCESS) return SystemMessage(error);
  return std::nullopt;
}

}  // namespace migratus::platform
