// The Windows backend of files.h: reads, safe replacement, folders and the program's folder,
// through the W functions with UTF-16 paths.
#include <aclapi.h>
#include <windows.h>

#include <fmt/format.h>
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/file_identity.h"
#include "platform/files.h"
#include "platform/rollback_mark.h"
#include "platform/windows_support.h"

namespace migratus::platform {
namespace {

using windows::Handle;
using windows::OwnerOnlySecurity;
using windows::SystemMessage;
using windows::WidePath;

// Both slashes separate folders; a bare name is in the current folder, C:NAME in the current
// folder of that drive.
std::string FolderOf(const std::string& path) {
  auto separator = path.find_last_of("\\/");
  if (separator == std::string::npos)
    return path.size() >= 2 && path[1] == ':' ? path.substr(0, 2) : ".";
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

// The security of an existing file, for the new file that replaces it: its owner (when asked
// for), its own access-list entries, and the folder's inherited ones unless the old list was
// protected from them (the system adds those when the file is created, as it did for the old one).
class CopiedSecurity {
 public:
  CopiedSecurity(const std::wstring& from, bool with_owner) {
    PACL dacl = nullptr;
    PSID owner = nullptr;
    error_ = ::GetNamedSecurityInfoW(
        from.c_str(), SE_FILE_OBJECT,
        DACL_SECURITY_INFORMATION | (with_owner ? OWNER_SECURITY_INFORMATION : 0), nullptr,
        with_owner ? &owner : nullptr, &dacl, nullptr, &old_);
    if (error_ != ERROR_SUCCESS) return;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ::GetSecurityDescriptorControl(old_, &control, &revision);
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
    // The owner points into the old descriptor, which lives as long as this one.
    if (error_ == ERROR_SUCCESS &&
        (!::InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
         !::SetSecurityDescriptorDacl(&descriptor_, TRUE, copy, FALSE) ||
         (owner != nullptr && !::SetSecurityDescriptorOwner(&descriptor_, owner, FALSE)) ||
         ((control & SE_DACL_PROTECTED) != 0 &&
          !::SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED))))
      error_ = ::GetLastError();
    attributes_ = {sizeof attributes_, &descriptor_, FALSE};
  }
  ~CopiedSecurity() { ::LocalFree(old_); }
  CopiedSecurity(const CopiedSecurity&) = delete;
  CopiedSecurity& operator=(const CopiedSecurity&) = delete;

  // Null when the old security could not be read or copied; the caller then fails with Error().
  SECURITY_ATTRIBUTES* get() { return error_ == ERROR_SUCCESS ? &attributes_ : nullptr; }
  DWORD Error() const { return error_; }

 private:
  static ACE_HEADER* Ace(PACL acl, DWORD index) {
    void* ace = nullptr;
    return ::GetAce(acl, index, &ace) ? static_cast<ACE_HEADER*>(ace) : nullptr;
  }

  PSECURITY_DESCRIPTOR old_ = nullptr;
  std::vector<unsigned char> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
  DWORD error_ = ERROR_SUCCESS;
};

// Writes all of `data` at the file's position; the error code, ERROR_SUCCESS on success.
DWORD WriteAll(HANDLE file, std::string_view data) {
  while (!data.empty()) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(file, data.data(), chunk, &written, nullptr)) return ::GetLastError();
    data.remove_prefix(written);
  }
  return ERROR_SUCCESS;
}

DWORD Rewind(HANDLE file) {
  LARGE_INTEGER start{};
  return ::SetFilePointerEx(file, start, nullptr, FILE_BEGIN) ? ERROR_SUCCESS : ::GetLastError();
}

constexpr std::uint64_t kAll = ~std::uint64_t{0};

// Copies the first `length` bytes of `from` (all of it by default) over `to` and cuts `to`
// there. The error code; ERROR_HANDLE_EOF when `from` is shorter.
DWORD CopyContent(HANDLE from, HANDLE to, std::uint64_t length = kAll) {
  if (DWORD error = Rewind(from); error != ERROR_SUCCESS) return error;
  if (DWORD error = Rewind(to); error != ERROR_SUCCESS) return error;
  std::vector<char> buffer(1 << 16);
  for (std::uint64_t done = 0; done < length;) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), length - done));
    std::size_t n = 0;
    DWORD error = ERROR_SUCCESS;
    if (!windows::ReadFully(from, buffer.data(), want, n, error)) return error;
    if (error = WriteAll(to, std::string_view(buffer.data(), n)); error != ERROR_SUCCESS)
      return error;
    done += n;
    if (n < want) {
      if (length != kAll) return ERROR_HANDLE_EOF;
      break;
    }
  }
  return ::SetEndOfFile(to) ? ERROR_SUCCESS : ::GetLastError();
}

// A full path in the form the system's rename takes: \??\C:\Data\a.ini, \??\UNC\server\share\a.ini.
std::wstring SystemPath(const std::wstring& full) {
  if (full.starts_with(L"\\\\?\\")) return L"\\??\\" + full.substr(4);
  if (full.starts_with(L"\\\\")) return L"\\??\\UNC\\" + full.substr(2);
  return L"\\??\\" + full;
}

// A temporary file in a folder: hidden, and marked for deletion from the moment it exists until
// it is put in place, so that the system removes it with its handle, also when the process is
// ended (TerminateProcess, a closed console, the task manager) or fails. Only the moment between
// creating the file and marking it is unguarded.
class TemporaryFile {
 public:
  ~TemporaryFile() {
    if (!placed_ && file_.valid()) MarkForDeletion(true);
    file_.Reset();
    if (!placed_ && !path_.empty()) ::DeleteFileW(path_.c_str());
  }

  // Creates the file in `folder` (a path ending in a separator). The error code.
  DWORD Create(const std::wstring& folder, SECURITY_ATTRIBUTES* security) {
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

  HANDLE get() const { return file_.get(); }

  // Flushes the content, gives the file `basic` (attributes and creation time), takes the mark
  // off and renames it to `path` (a full path in the same folder), over a file there when
  // `replace`. The handle stays open. On failure the file is marked again, and the error code
  // returned.
  DWORD PutInPlace(const std::wstring& path, bool replace, const FILE_BASIC_INFO& basic) {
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

  // Removes the file put in place (as it is closed).
  void Remove() {
    placed_ = false;
    path_.clear();
  }

 private:
  DWORD MarkForDeletion(bool mark) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = mark ? TRUE : FALSE;
    return ::SetFileInformationByHandle(file_.get(), FileDispositionInfo, &disposition,
                                        sizeof disposition)
               ? ERROR_SUCCESS
               : ::GetLastError();
  }

  Handle file_;
  std::wstring path_;    // the temporary name
  bool placed_ = false;  // renamed to its own name
};

// What a replaced file keeps besides its content and security: its attributes (hidden, system,
// archive, not indexed) and its creation time. A new file is given the archive mark, as the
// system gives every new file.
FILE_BASIC_INFO KeptBasics(const BY_HANDLE_FILE_INFORMATION* old) {
  FILE_BASIC_INFO basic{};
  basic.FileAttributes = FILE_ATTRIBUTE_ARCHIVE;
  if (old != nullptr) {
    constexpr DWORD kKept = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                            FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    basic.FileAttributes = (old->dwFileAttributes & kKept) != 0 ? old->dwFileAttributes & kKept
                                                                : FILE_ATTRIBUTE_NORMAL;
    basic.CreationTime.LowPart = old->ftCreationTime.dwLowDateTime;
    basic.CreationTime.HighPart = static_cast<LONG>(old->ftCreationTime.dwHighDateTime);
  }
  return basic;
}

// The name of the copy of the old content, NAME~ (NAME.~N~ when that exists), shortened to fit
// a file name where it must be.
std::wstring BackupName(const std::wstring& name, int number) {
  constexpr std::size_t kNameMax = 255;
  std::wstring suffix = number == 0 ? L"~" : L".~" + windows::Wide(std::to_string(number)) + L"~";
  std::wstring base = name;
  if (base.size() + suffix.size() > kNameMax) {
    base.resize(kNameMax - suffix.size());
    // Do not cut a surrogate pair in two.
    if (!base.empty() && base.back() >= 0xD800 && base.back() <= 0xDBFF) base.pop_back();
  }
  return base + suffix;
}

// A file split into its folder (ending in a separator) and its name.
struct Place {
  std::wstring folder;
  std::wstring name;
};

// The full path's folder and name: a path relative to the current folder, or to a drive's own
// current folder ("C:Unit.fgs"), names the same file as before.
Place PlaceOf(const std::wstring& path) {
  std::wstring full = path;
  if (!path.starts_with(L"\\\\?\\")) {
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

RollbackMark MarkOf(const BY_HANDLE_FILE_INFORMATION& file, std::uint64_t length) {
  RollbackMark mark{};
  std::copy(std::begin(kRollbackMarkText), std::end(kRollbackMarkText), mark.text);
  mark.device = file.dwVolumeSerialNumber;
  mark.inode = (std::uint64_t{file.nFileIndexHigh} << 32) | file.nFileIndexLow;
  mark.length = length;
  return mark;
}

// A complete record of a file, found beside it.
struct FoundRecord {
  Handle file;
  std::wstring path;
  std::uint64_t length = 0;  // of the old content
};

// The record of the file `info` in `place`, when there is one. Records are made at the first
// free number, so the search ends at the first missing name.
std::optional<FoundRecord> FindRecord(const Place& place, const BY_HANDLE_FILE_INFORMATION& info) {
  for (int number = 0; number < 100; ++number) {
    FoundRecord found;
    found.path = place.folder + BackupName(place.name, number);
    found.file =
        Handle(::CreateFileW(found.path.c_str(), GENERIC_READ | DELETE, FILE_SHARE_READ, nullptr,
                             OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!found.file.valid()) {
      DWORD error = ::GetLastError();
      if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) break;
      continue;
    }
    BY_HANDLE_FILE_INFORMATION record{};
    const std::uint64_t size = SizeOf(found.file.get());
    RollbackMark mark{};
    std::size_t n = 0;
    DWORD error = ERROR_SUCCESS;
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(size - sizeof mark);
    if (::GetFileType(found.file.get()) != FILE_TYPE_DISK ||
        !::GetFileInformationByHandle(found.file.get(), &record) ||
        (record.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) !=
            0 ||
        size < sizeof mark || !::SetFilePointerEx(found.file.get(), at, nullptr, FILE_BEGIN) ||
        !windows::ReadFully(found.file.get(), reinterpret_cast<char*>(&mark), sizeof mark, n,
                            error) ||
        n != sizeof mark)
      continue;
    const RollbackMark expected = MarkOf(info, size - sizeof mark);
    if (std::memcmp(&mark, &expected, sizeof mark) != 0) continue;
    found.length = expected.length;
    return found;
  }
  return std::nullopt;
}

// Marks an open file for deletion when its handle is closed. The error code.
DWORD DeleteOnClose(HANDLE file) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  return ::SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition)
             ? ERROR_SUCCESS
             : ::GetLastError();
}

// Undoes an update in place of the file at `target` (`path` as given) that a kill cut short, when
// its record is there: puts the old content back through the file's own handle, removes the
// record and reports it with ReportFileNotice. Returns the reason when a record is there but
// cannot be applied; the file must not be used then.
std::optional<std::string> UndoInterruptedUpdate(const std::wstring& target,
                                                 const std::string& path) {
  BY_HANDLE_FILE_INFORMATION info{};
  {
    Handle file(::CreateFileW(target.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid() || !::GetFileInformationByHandle(file.get(), &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
      return std::nullopt;
  }
  auto record = FindRecord(PlaceOf(target), info);
  if (!record) return std::nullopt;
  const std::string record_path = windows::Utf8(record->path);
  Handle file(::CreateFileW(target.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  DWORD error = file.valid() ? ERROR_SUCCESS : ::GetLastError();
  if (error == ERROR_SUCCESS) error = CopyContent(record->file.get(), file.get(), record->length);
  if (error == ERROR_SUCCESS && !::FlushFileBuffers(file.get())) error = ::GetLastError();
  if (error != ERROR_SUCCESS)
    return fmt::format(
        "an interrupted update left it part-written, and its earlier content cannot be put back "
        "from {}: {}",
        record_path, SystemMessage(error));
  DeleteOnClose(record->file.get());
  record.reset();
  ReportFileNotice(fmt::format(
      "{} was left part-written by an interrupted run; its earlier content was put back from {}",
      path, record_path));
  return std::nullopt;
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
  if (DWORD error = CopyContent(file.get(), record.get()); error != ERROR_SUCCESS)
    return SystemMessage(error);
  const RollbackMark mark = MarkOf(info, SizeOf(record.get()));
  if (DWORD error = WriteAll(record.get(),
                             std::string_view(reinterpret_cast<const char*>(&mark), sizeof mark));
      error != ERROR_SUCCESS)
    return SystemMessage(error);
  // Flushed first, then given its name: a record under that name is always whole.
  std::wstring record_name;
  for (int number = 0;; ++number) {
    if (number == 100) return FolderRefuses(folder_name, ERROR_FILE_EXISTS);
    record_name = BackupName(place.name, number);
    DWORD error = record.PutInPlace(place.folder + record_name, false, KeptBasics(nullptr));
    if (error == ERROR_SUCCESS) break;
    if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) return SystemMessage(error);
  }

  DWORD error = Rewind(file.get());
  auto sink = [&](std::string_view data) {
    if (error == ERROR_SUCCESS) error = WriteAll(file.get(), data);
    return error == ERROR_SUCCESS;
  };
  // Puts the old content back; false when that failed too, and the record stays.
  auto restore = [&] {
    if (CopyContent(record.get(), file.get(), mark.length) != ERROR_SUCCESS ||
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
  // The record of an update is beside the file a symbolic link names.
  std::wstring target = WidePath(path);
  if (const DWORD attributes = ::GetFileAttributesW(target.c_str());
      attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    if (std::wstring linked = LinkTarget(target); !linked.empty()) target = linked;
  }
  if (auto error = UndoInterruptedUpdate(target, path)) {
    result.error = std::move(*error);
    return result;
  }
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
  const Place place = PlaceOf(target);
  if (exists) {
    if (auto error = UndoInterruptedUpdate(target, path)) return error;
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
