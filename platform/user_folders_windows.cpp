#include <shlobj.h>

#include <string>

#include "platform/user_folders.h"
#include "platform/windows_support.h"

namespace migratus::platform {
namespace {

// A known folder of the current user (FOLDERID_Documents and the like); empty when the system
// has none.
std::string KnownFolder(const KNOWNFOLDERID& id) {
  wchar_t* path = nullptr;
  std::string folder;
  if (::SHGetKnownFolderPath(id, 0, nullptr, &path) == S_OK && path != nullptr)
    folder = windows::Utf8(path);
  ::CoTaskMemFree(path);
  return folder;
}

}  // namespace

std::string HomeFolder() {
  return KnownFolder(FOLDERID_Profile);
}

std::string ConfigFolder() {
  return KnownFolder(FOLDERID_RoamingAppData);
}

std::string DocumentsFolder() {
  std::string documents = KnownFolder(FOLDERID_Documents);
  return documents.empty() ? HomeFolder() : documents;
}

}  // namespace migratus::platform
