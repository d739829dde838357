// The Windows backend of files.h: reads, safe replacement, folders and the program's folder,
// through the W functions with UTF-16 paths.
#include <aclapi.h>
#include <windows.h>

#include <fmt/format.h>
#include <cctype>
#include <random>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/file_identity.h"
#include "platform/files.h"
#include "platform/windows_support.h"

namespace migratus::platform {
namespace {

using windows::Handle;
using windows::OwnerOnlySecurity;
using windows::SystemMessage;
using windows::WidePath;

// Both slashes separate folders; a bare name is in the current folder.
std::string FolderOf(const std::string& path) {
  auto separator = path.find_last_of("\\/");
  if (separator == std::string::npos) return ".";
  if (separator == 0 || (separator == 2 && path[1] == ':')) return path.substr(0, separator + 1);
  return path.substr(0, separator);
}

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
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    opened.error = "is a folder";
    return opened;
  }
  opened.file = Handle(::CreateFileW(wide.c_str(), GENERIC_READ,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!opened.file.valid()) {
    DWORD error = ::GetLastError();
    opened.not_found = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    opened.error = SystemMessage(error);
    return opened;
  }
  if (::GetFileType(opened.file.get()) != FILE_TYPE_DISK) {
    opened.file.Reset();
    opened.error = "not a regular file";
  }
  return opened;
}

std::uint64_t SizeOf(HANDLE file) {
  LARGE_INTEGER size{};
  return ::GetFileSizeEx(file, &size) ? static_cast<std::uint64_t>(size.QuadPart) : 0;
}

std::string FolderRefuses(const std::string& folder, DWORD error) {
  return fmt::format("cannot create files in the folder {}: {}", folder, SystemMessage(error));
}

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

// The access list of an existing file, for the new file that replaces it: its own entries, and
// the folder's inherited ones unless the old list was protected from them (the system adds those
// when the file is created, as it did for the old one).
class CopiedSecurity {
 public:
  explicit CopiedSecurity(const std::wstring& from) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR old = nullptr;
    error_ = ::GetNamedSecurityInfoW(from.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                     nullptr, nullptr, &dacl, nullptr, &old);
    if (error_ != ERROR_SUCCESS) return;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ::GetSecurityDescriptorControl(old, &control, &revision);
    PACL copy = nullptr;  // no list at all: everyone may use the file, as before
    if (dacl != nullptr) {
      DWORD size = sizeof(ACL);
      for (DWORD i = 0; i < dacl->AceCount; ++i)
        if (auto* ace = Ace(dacl, i); ace != nullptr && (ace->AceFlags & INHERITED_ACE) == 0)
          size += ace->AceSize;
      acl_.resize(size);
      copy = reinterpret_cast<PACL>(acl_.data());
      if (!::InitializeAcl(copy, size, dacl->AclRevision)) error_ = ::GetLastError();
      for (DWORD i = 0; i < dacl->AceCount && error_ == ERROR_SUCCESS; ++i)
        if (auto* ace = Ace(dacl, i); ace != nullptr && (ace->AceFlags & INHERITED_ACE) == 0)
          if (!::AddAce(copy, dacl->AclRevision, MAXDWORD, ace, ace->AceSize))
            error_ = ::GetLastError();
    }
    if (error_ == ERROR_SUCCESS &&
        (!::InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
         !::SetSecurityDescriptorDacl(&descriptor_, TRUE, copy, FALSE) ||
         ((control & SE_DACL_PROTECTED) != 0 &&
          !::SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED))))
      error_ = ::GetLastError();
    ::LocalFree(old);
    attributes_ = {sizeof attributes_, &descriptor_, FALSE};
  }
  CopiedSecurity(const CopiedSecurity&) = delete;
  CopiedSecurity& operator=(const CopiedSecurity&) = delete;

  // Null when the old list could not be read or copied; the caller then fails with Error().
  SECURITY_ATTRIBUTES* get() { return error_ == ERROR_SUCCESS ? &attributes_ : nullptr; }
  DWORD Error() const { return error_; }

 private:
  static ACE_HEADER* Ace(PACL acl, DWORD index) {
    void* ace = nullptr;
    return ::GetAce(acl, index, &ace) ? static_cast<ACE_HEADER*>(ace) : nullptr;
  }

  std::vector<unsigned char> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
  DWORD error_ = ERROR_SUCCESS;
};

// The new content: a temporary file in the target's folder, removed unless it was put in place.
class NewFile {
 public:
  ~NewFile() {
    file_.Reset();
    if (!path_.empty()) ::DeleteFileW(path_.c_str());
  }

  // Returns the error code, ERROR_SUCCESS on success.
  DWORD Create(const std::wstring& folder, SECURITY_ATTRIBUTES* security) {
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::wstring path = folder + L"\\" + TemporaryName();
      HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, 0, security, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
      if (file != INVALID_HANDLE_VALUE) {
        file_ = Handle(file);
        path_ = std::move(path);
        return ERROR_SUCCESS;
      }
      DWORD error = ::GetLastError();
      if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return error;
    }
    return ERROR_FILE_EXISTS;
  }

  // Appends `data`; the error code, ERROR_SUCCESS on success.
  DWORD Write(std::string_view data) {
    while (!data.empty()) {
      DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
      DWORD written = 0;
      if (!::WriteFile(file_.get(), data.data(), chunk, &written, nullptr)) return ::GetLastError();
      data.remove_prefix(written);
    }
    return ERROR_SUCCESS;
  }

  // Gives the new file the attributes (hidden, system, archive) of the old one at `target`. The
  // error code.
  DWORD TakeAttributes(const std::wstring& target) {
    DWORD old = ::GetFileAttributesW(target.c_str());
    if (old == INVALID_FILE_ATTRIBUTES) return ::GetLastError();
    constexpr DWORD kKept = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                            FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = (old & kKept) != 0 ? old & kKept : FILE_ATTRIBUTE_NORMAL;
    if (!::SetFileInformationByHandle(file_.get(), FileBasicInfo, &basic, sizeof basic))
      return ::GetLastError();
    return ERROR_SUCCESS;
  }

  // Flushes the content and moves it over `target`, giving it the old file's attributes when
  // `exists`. The error code.
  DWORD Replace(const std::wstring& target, bool exists) {
    if (!::FlushFileBuffers(file_.get())) return ::GetLastError();
    if (exists) {
      DWORD error = TakeAttributes(target);
      // Gone meanwhile: then it is a new file after all.
      if (error != ERROR_SUCCESS && error != ERROR_FILE_NOT_FOUND) return error;
    }
    file_.Reset();
    if (!::MoveFileExW(path_.c_str(), target.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return ::GetLastError();
    path_.clear();
    return ERROR_SUCCESS;
  }

 private:
  Handle file_;
  std::wstring path_;  // empty once put in place
};

// The file a symbolic link (or a chain of them) at `path` names, so that the file is replaced,
// not the link. Empty when `path` is not a link.
std::wstring LinkTarget(const std::wstring& path) {
  Handle file(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) return {};
  std::wstring target(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetFinalPathNameByHandleW(file.get(), target.data(),
                                          static_cast<DWORD>(target.size()), FILE_NAME_NORMALIZED);
    if (n == 0) return {};
    if (n < target.size()) {
      target.resize(n);
      return target;
    }
    target.resize(n);
  }
}

}  // namespace

ReadResult ReadWholeFile(const std::string& path) {
  ReadResult result;
  Opened opened = OpenForReading(path);
  if (!opened.file.valid()) {
    result.status = opened.not_found ? ReadStatus::NotFound : ReadStatus::Failed;
    result.error = std::move(opened.error);
    return result;
  }
  result.identity = IdentityOfOpenFile(opened.file.get());
  // Read to the end, whatever the size said: the file may have grown since.
  constexpr std::size_t kChunk = 1 << 16;
  std::string bytes;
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
    if (n < kChunk) break;
  }
  result.status = ReadStatus::Ok;
  result.bytes = std::move(bytes);
  return result;
}

struct InputFile::Handle {
  windows::Handle file;
};

InputFile::InputFile(const std::string& path) : path_(path) {
  Opened opened = OpenForReading(path);
  if (!opened.file.valid())
    throw ReadError(fmt::format("Cannot open {}: {}", path, opened.error), {}, path);
  size_ = SizeOf(opened.file.get());
  handle_ = std::make_unique<Handle>(Handle{std::move(opened.file)});
}

InputFile::~InputFile() = default;

void InputFile::Read(void* buffer, std::size_t count) {
  std::size_t n = 0;
  DWORD error = ERROR_SUCCESS;
  if (!windows::ReadFully(handle_->file.get(), static_cast<char*>(buffer), count, n, error))
    throw ReadError(fmt::format("Cannot read {}: {}", path_, SystemMessage(error)), {}, path_);
  if (n != count)
    throw ReadError(fmt::format("Cannot read {}: the file ended early", path_), {}, path_);
}

std::optional<std::string> ReplaceFile(const std::string& path,
                                       const std::function<bool(const ByteSink&)>& write,
                                       FileAccess access,
                                       const std::optional<FileIdentity>& expected) {
  std::wstring target = WidePath(path);
  std::string folder_name = FolderOf(path);
  DWORD attributes = ::GetFileAttributesW(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    std::wstring linked = LinkTarget(target);
    if (linked.empty()) return SystemMessage(::GetLastError());
    target = linked;
    folder_name = windows::Utf8(target.substr(0, target.find_last_of(L'\\')));
    attributes = ::GetFileAttributesW(target.c_str());
  }
  const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
  if (!exists) {
    DWORD error = ::GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) return SystemMessage(error);
  } else {
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return std::string("is a folder");
    // Replacing a read-only file would bypass its mark.
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) return SystemMessage(ERROR_ACCESS_DENIED);
  }
  const std::wstring folder = target.substr(0, target.find_last_of(L"\\"));

  // The new file gets the old one's access list, or `access` when there is none.
  std::optional<CopiedSecurity> copied;
  std::optional<OwnerOnlySecurity> owner_only;
  SECURITY_ATTRIBUTES* security = nullptr;
  if (exists) {
    copied.emplace(target);
    if ((security = copied->get()) == nullptr) return SystemMessage(copied->Error());
  } else if (access == FileAccess::OwnerOnly) {
    owner_only.emplace();
    if ((security = owner_only->get()) == nullptr) return SystemMessage(owner_only->Error());
  }
  NewFile file;
  if (DWORD error =
          file.Create(target.find_last_of(L"\\") == std::wstring::npos ? L"." : folder, security);
      error != ERROR_SUCCESS) {
    if (error == ERROR_ACCESS_DENIED || error == ERROR_PATH_NOT_FOUND ||
        error == ERROR_WRITE_PROTECT)
      return FolderRefuses(folder_name, error);
    return SystemMessage(error);
  }
  DWORD error = ERROR_SUCCESS;
  auto sink = [&](std::string_view data) {
    if (error == ERROR_SUCCESS) error = file.Write(data);
    return error == ERROR_SUCCESS;
  };
  if (!write(sink) && error == ERROR_SUCCESS) error = ERROR_WRITE_FAULT;
  if (error == ERROR_SUCCESS) ExpectSameFile(target, expected);
  if (error == ERROR_SUCCESS) error = file.Replace(target, exists);
  if (error != ERROR_SUCCESS) return SystemMessage(error);
  return std::nullopt;
}

std::optional<std::string> CreateFolder(const std::string& folder, FileAccess access) {
  const std::wstring wide = WidePath(folder);
  if (::GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES) return std::nullopt;
  std::optional<OwnerOnlySecurity> owner_only;
  if (access == FileAccess::OwnerOnly) {
    owner_only.emplace();
    if (owner_only->get() == nullptr) return SystemMessage(owner_only->Error());
  }
  if (!::CreateDirectoryW(wide.c_str(), owner_only ? owner_only->get() : nullptr)) {
    DWORD error = ::GetLastError();
    if (error != ERROR_ALREADY_EXISTS) return SystemMessage(error);
  }
  return std::nullopt;
}

void UseNamedTemporaryFilesForTesting(bool) {}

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
    if (n < buffer.size()) {
      buffer.resize(n);
      return windows::Utf8(buffer.substr(0, buffer.find_last_of(L'\\') + 1));
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace migratus::platform
