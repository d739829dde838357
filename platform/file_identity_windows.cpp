// The identity of a file on Windows: volume serial number, file index, size and last write time.
#include <windows.h>

#include "platform/file_identity.h"
#include "platform/windows_support.h"

namespace migratus::platform {

FileIdentity IdentityOfOpenFile(void* handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(static_cast<HANDLE>(handle), &info)) return FileIdentity{};
  auto join = [](DWORD high, DWORD low) { return (static_cast<std::uint64_t>(high) << 32) | low; };
  return FileIdentity{
      .exists = true,
      .device = info.dwVolumeSerialNumber,
      .file = join(info.nFileIndexHigh, info.nFileIndexLow),
      .size = join(info.nFileSizeHigh, info.nFileSizeLow),
      .modified = static_cast<std::int64_t>(
          join(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime)),
  };
}

std::optional<FileIdentity> CurrentIdentity(const NativePath& path) {
  // No access to the content is asked for, so that a file others hold open can still be looked
  // at; a symbolic link is followed to its file.
  windows::Handle file(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return FileIdentity{};
    return std::nullopt;
  }
  FileIdentity identity = IdentityOfOpenFile(file.get());
  if (!identity.exists) return std::nullopt;
  return identity;
}

}  // namespace migratus::platform
