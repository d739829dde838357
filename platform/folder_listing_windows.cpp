// The Windows backend of folder_listing.h: FindFirstFileExW over "FOLDER\*", each entry's type
// and visibility from its attributes.
#include <fmt/format.h>

#include "platform/error.h"
#include "platform/folder_listing.h"
#include "platform/windows_support.h"

namespace migratus::platform {
namespace {

FolderEntry::Type TypeOf(DWORD attributes) {
  const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // Tested before the plain folder case, since a junction carries both attributes and would
  // otherwise pass for a folder of its own.
  if (folder && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    return FolderEntry::Type::LinkToFolder;
  if (folder) return FolderEntry::Type::Folder;
  if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return FolderEntry::Type::Other;
  return FolderEntry::Type::File;
}

}  // namespace

std::vector<FolderEntry> ListFolder(const std::string& folder) {
  auto refused = [&folder](DWORD error) {
    return ReadError(fmt::format("Cannot read {}: {}", folder, windows::SystemMessage(error)), {},
                     folder);
  };
  std::wstring pattern = windows::WidePath(folder);
  // "C:\Data" becomes "C:\Data\*" and "C:\" becomes "C:\*". An empty name gets no backslash, as
  // "\*" would list the root of the current drive.
  if (!pattern.empty() && pattern.back() != L'\\') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW found{};
  windows::FindHandle search(::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                                FindExSearchNameMatch, nullptr, 0));
  if (!search.valid()) throw refused(::GetLastError());
  std::vector<FolderEntry> entries;
  do {
    const std::wstring_view name = found.cFileName;
    // In a do-while loop, continue jumps to the condition, so the next entry is still fetched.
    if (name == L"." || name == L"..") continue;
    const DWORD attributes = found.dwFileAttributes;
    entries.push_back(
        {.name = windows::Utf8(name),
         .type = TypeOf(attributes),
         .hidden = (attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0});
  } while (::FindNextFileW(search.get(), &found));
  // FindNextFileW returns false both at the end and on failure; without this check a listing
  // broken off midway would pass for a whole one. Nothing may come between the loop and
  // GetLastError that could change the code.
  if (const DWORD error = ::GetLastError(); error != ERROR_NO_MORE_FILES) throw refused(error);
  return entries;
}

bool IsFolder(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(windows::WidePath(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace migratus::platform
