// The parts of files.h that every system shares.
#include "platform/files.h"

#include <algorithm>
#include <functional>
#include <utility>

#include "platform/file_identity.h"

namespace migratus::platform {
namespace {

// The setter and ExpectIdentity share this one object through the returned reference; no lock
// guards it.
std::function<void()>& BeforeIdentityCheck() {
  static std::function<void()> hook;
  return hook;
}

FileNoticeHandler& CurrentFileNoticeHandler() {
  static FileNoticeHandler handler;
  return handler;
}

}  // namespace

std::string ReadFilePrefix(const std::string& path, std::size_t limit) {
  InputFile file(path);
  // The minimum is taken in 64 bits and never exceeds `limit`, so the cast loses nothing. A
  // 10-byte file with a limit of 64 asks Read for 10 bytes, as a short read would raise.
  std::string bytes(static_cast<std::size_t>(std::min<std::uint64_t>(file.Size(), limit)), '\0');
  file.Read(bytes.data(), bytes.size());
  return bytes;
}

// `current` is a function so that the lookup is made only when there is an identity to compare,
// and after the hook has run.
void ExpectIdentity(const std::function<std::optional<FileIdentity>()>& current,
                    const std::optional<FileIdentity>& expected) {
  if (!expected) return;
  if (BeforeIdentityCheck()) BeforeIdentityCheck()();
  // When the system cannot tell, the replacement goes ahead and meets the same obstacle.
  std::optional<FileIdentity> now = current();
  // A file deleted since the read differs in `exists`, so it raises too.
  if (now && *now != *expected) throw FileChangedError();
}

void ExpectSameFile(const NativePath& path, const std::optional<FileIdentity>& expected) {
  ExpectIdentity([&] { return CurrentIdentity(path); }, expected);
}

void SetBeforeIdentityCheckForTesting(std::function<void()> hook) {
  BeforeIdentityCheck() = std::move(hook);
}

void SetFileNoticeHandler(FileNoticeHandler handler) {
  CurrentFileNoticeHandler() = std::move(handler);
}

void ReportFileNotice(const std::string& message) {
  // An empty handler tests false, which drops the message.
  if (auto& handler = CurrentFileNoticeHandler()) handler(message);
}

}  // namespace migratus::platform
