// Resolving a file's path on Windows (see resolve_path.h): the folder for messages, the full
// path's folder and name, and the file a symbolic link names.
#include "platform/resolve_path.h"

#include <windows.h>

#include <string>

namespace migratus::platform::windows {

std::string FolderOf(const std::string& path) {
  auto separator = path.find_last_of("\\/");
  if (separator == std::string::npos)
    return path.size() >= 2 && path[1] == ':' ? path.substr(0, 2) : ".";
  // A root keeps its separator: "C:\a.reg" gives "C:\", since "C:" alone would mean the drive's
  // current folder.
  if (separator == 0 || (separator == 2 && path[1] == ':')) return path.substr(0, separator + 1);
  return path.substr(0, separator);
}

Place PlaceOf(const std::wstring& path) {
  std::wstring full = path;
  if (!path.starts_with(L"\\\\?\\")) {
    // Without a buffer the call returns the size including the terminating null; the second call
    // returns the length without it, so the resize drops the null. If the first call fails, the
    // path is split as given.
    DWORD size = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size != 0) {
      full.assign(size, L'\0');
      size = ::GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
      full.resize(size);
    }
  }
  const std::size_t separator = full.find_last_of(L'\\');
  if (separator == std::wstring::npos) return {L"", full};
  return {full.substr(0, separator + 1), full.substr(separator + 1)};
}

std::wstring LinkTarget(const std::wstring& path) {
  // Opened without FILE_FLAG_OPEN_REPARSE_POINT, so Windows follows the whole chain of links and
  // the handle is for its end.
  Handle file(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) return {};
  std::wstring target(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetFinalPathNameByHandleW(file.get(), target.data(),
                                          static_cast<DWORD>(target.size()), FILE_NAME_NORMALIZED);
    if (n == 0) return {};
    // A count below the buffer size is the finished name's length; otherwise it is the size
    // needed, and the loop asks again. The name starts with "\\?\", which PlaceOf leaves
    // unexpanded.
    if (n < target.size()) {
      target.resize(n);
      return target;
    }
    target.resize(n);
  }
}

}  // namespace migratus::platform::windows
