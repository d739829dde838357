// The parts of files.h that every system shares.
#include "platform/files.h"

#include <algorithm>
#include <utility>

namespace migratus::platform {

std::string ReadFilePrefix(const std::string& path, std::size_t limit) {
  InputFile file(path);
  std::string bytes(static_cast<std::size_t>(std::min<std::uint64_t>(file.Size(), limit)), '\0');
  file.Read(bytes.data(), bytes.size());
  return bytes;
}

namespace {

FileNoticeHandler& CurrentFileNoticeHandler() {
  static FileNoticeHandler handler;
  return handler;
}

}  // namespace

void SetFileNoticeHandler(FileNoticeHandler handler) {
  CurrentFileNoticeHandler() = std::move(handler);
}

void ReportFileNotice(const std::string& message) {
  if (auto& handler = CurrentFileNoticeHandler()) handler(message);
}

}  // namespace migratus::platform
