// The temporary files of the Windows backend (see temporary_files.h): hidden, short-named, and
// marked for deletion until they are put in place.
#include "platform/temporary_files.h"

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"

namespace migratus::platform {

void UseNamedTemporaryFilesForTesting(bool) {}

namespace windows {
namespace {

// A short name for the temporary file, so that the longest legal file name can still be replaced.
std::wstring TemporaryName() {
  static constexpr wchar_t kAlphabet[] =
      L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static std::mt19937_64 random(std::random_device{}() ^ ::GetTickCount64() ^
                                ::GetCurrentProcessId());
  std::wstring name = L".migratus-";
  for (int i = 0; i < 8; ++i)
    name += kAlphabet[random() % (std::size(kAlphabet) - 1)];
  return name;
}

// A full path in the form the system's rename takes: \??\C:\Data\a.ini, \??\UNC\server\share\a.ini.
std::wstring SystemPath(const std::wstring& full) {
  if (full.starts_with(L"\\\\?\\")) return L"\\??\\" + full.substr(4);
  if (full.starts_with(L"\\\\")) return L"\\??\\UNC\\" + full.substr(2);
  return L"\\??\\" + full;
}

}  // namespace

TemporaryFile::~TemporaryFile() {
  if (!placed_ && file_.valid()) MarkForDeletion(true);
  file_.Reset();
  if (!placed_ && !path_.empty()) ::DeleteFileW(path_.c_str());
}

DWORD TemporaryFile::Create(const std::wstring& folder, SECURITY_ATTRIBUTES* security) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::wstring path = folder + TemporaryName();
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, security,
                                CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      file_ = Handle(file);
      path_ = std::move(path);
      return MarkForDeletion(true);
    }
    DWORD error = ::GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return error;
  }
  return ERROR_FILE_EXISTS;
}

DWORD TemporaryFile::PutInPlace(const std::wstring& path, bool replace,
                                const FILE_BASIC_INFO& basic) {
  if (!::FlushFileBuffers(file_.get())) return ::GetLastError();
  FILE_BASIC_INFO info = basic;
  if (!::SetFileInformationByHandle(file_.get(), FileBasicInfo, &info, sizeof info))
    return ::GetLastError();
  if (DWORD error = MarkForDeletion(false); error != ERROR_SUCCESS) return error;
  // The system's own form of the path: Wine takes a bare name from the current folder.
  const std::wstring name = SystemPath(path);
  std::vector<unsigned char> buffer(offsetof(FILE_RENAME_INFO, FileName) +
                                    (name.size() + 1) * sizeof(wchar_t));
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->ReplaceIfExists = replace ? TRUE : FALSE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
  std::copy(name.begin(), name.end(), rename->FileName);
  if (!::SetFileInformationByHandle(file_.get(), FileRenameInfo, rename,
                                    static_cast<DWORD>(buffer.size()))) {
    DWORD error = ::GetLastError();
    MarkForDeletion(true);
    return error;
  }
  placed_ = true;
  return ERROR_SUCCESS;
}

DWORD TemporaryFile::MarkForDeletion(bool mark) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = mark ? TRUE : FALSE;
  return ::SetFileInformationByHandle(file_.get(), FileDispositionInfo, &disposition,
                                      sizeof disposition)
             ? ERROR_SUCCESS
             : ::GetLastError();
}

}  // namespace windows
}  // namespace migratus::platform
