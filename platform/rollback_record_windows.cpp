// The rollback record of an update in place on Windows (see rollback_record.h): its name, its
// mark, copying content to and from it, and undoing an update that a kill cut short.
#include "platform/rollback_record.h"

#include <windows.h>

#include <fmt/format.h>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/resolve_path.h"

namespace migratus::platform::windows {
namespace {

// A complete record of a file, found beside it.
struct FoundRecord {
  // Opened with delete access and sharing reads only: this one handle serves to check the mark,
  // copy the content out and remove the record, and while it is held no other program can open the
  // record for writing.
  Handle file;
  std::wstring path;
  std::uint64_t length = 0;  // of the old content
};

// The record of the file `info` in `place`, when there is one. Records are made at the first
// free number, so the search ends at the first missing name.
std::optional<FoundRecord> FindRecord(const Place& place, const BY_HANDLE_FILE_INFORMATION& info) {
  // A name that exists but cannot be opened, or holds something else, is stepped over; stopping
  // there would hide a record at a later number, as when NAME~ is an editor's backup and the
  // record is NAME.~1~.
  for (int number = 0; number < 100; ++number) {
    FoundRecord found;
    found.path = place.folder + BackupName(place.name, number);
    // The reparse flag opens a link itself, not its target, so the attribute test below can turn
    // it down.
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
    // Wraps round when the file is shorter than a mark; the size test below then fails before the
    // offset is used.
    at.QuadPart = static_cast<LONGLONG>(size - sizeof mark);
    if (::GetFileType(found.file.get()) != FILE_TYPE_DISK ||
        !::GetFileInformationByHandle(found.file.get(), &record) ||
        (record.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) !=
            0 ||
        size < sizeof mark || !::SetFilePointerEx(found.file.get(), at, nullptr, FILE_BEGIN) ||
        !ReadFully(found.file.get(), reinterpret_cast<char*>(&mark), sizeof mark, n, error) ||
        n != sizeof mark)
      continue;
    // The mark must agree with the record's own size: with 5,000 bytes before it, it matches only
    // if it says 5,000.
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

}  // namespace

std::wstring BackupName(const std::wstring& name, int number) {
  constexpr std::size_t kNameMax = 255;
  std::wstring suffix = number == 0 ? L"~" : L".~" + Wide(std::to_string(number)) + L"~";
  std::wstring base = name;
  // The suffix stays whole and the name gives way: 255 units with number 12 lose 5 to ".~12~",
  // leaving 250.
  if (base.size() + suffix.size() > kNameMax) {
    base.resize(kNameMax - suffix.size());
    // Do not cut a surrogate pair in two.
    if (!base.empty() && base.back() >= 0xD800 && base.back() <= 0xDBFF) base.pop_back();
  }
  return base + suffix;
}

RollbackMark MarkOf(const BY_HANDLE_FILE_INFORMATION& file, std::uint64_t length) {
  RollbackMark mark{};
  std::copy(std::begin(kRollbackMarkText), std::end(kRollbackMarkText), mark.text);
  mark.device = file.dwVolumeSerialNumber;
  // High 1 and low 2 give 0x100000002. The widening must come before the shift, as a 32-bit value
  // cannot be shifted by 32.
  mark.inode = (std::uint64_t{file.nFileIndexHigh} << 32) | file.nFileIndexLow;
  mark.length = length;
  return mark;
}

// Overwrites `to` from its start with `length` bytes of `from`, or with all of it for kAll. A
// restore passes the record's content length, which keeps the mark out of the file; 0 skips the
// loop and leaves `to` empty. After an error `to` may be partly overwritten.
DWORD CopyContent(HANDLE from, HANDLE to, std::uint64_t length) {
  if (DWORD error = Rewind(from); error != ERROR_SUCCESS) return error;
  if (DWORD error = Rewind(to); error != ERROR_SUCCESS) return error;
  std::vector<char> buffer(1 << 16);
  for (std::uint64_t done = 0; done < length;) {
    // 150,000 bytes go as 65,536, 65,536 and 18,928.
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), length - done));
    std::size_t n = 0;
    DWORD error = ERROR_SUCCESS;
    if (!ReadFully(from, buffer.data(), want, n, error)) return error;
    if (error = WriteAll(to, std::string_view(buffer.data(), n)); error != ERROR_SUCCESS)
      return error;
    done += n;
    // A short read means the source has ended: the normal finish for kAll, a failure when a set
    // length was asked for.
    if (n < want) {
      if (length != kAll) return ERROR_HANDLE_EOF;
      break;
    }
  }
  // The position now stands after the last byte written, so a longer part-written file loses its
  // stale tail.
  return ::SetEndOfFile(to) ? ERROR_SUCCESS : ::GetLastError();
}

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
  const std::string record_path = Utf8(record->path);
  // From here on a failure is returned as a reason, since a record exists; the record then stays
  // for a later run.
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
  // Must follow the flush: until the restored content is on disk, the record is its only whole
  // copy. The reset below closes the handle, which carries out the deletion.
  DeleteOnClose(record->file.get());
  record.reset();
  ReportFileNotice(fmt::format(
      "{} was left part-written by an interrupted run; its earlier content was put back from {}",
      path, record_path));
  return std::nullopt;
}

}  // namespace migratus::platform::windows
