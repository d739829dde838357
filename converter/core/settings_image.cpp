/*
 * Reads a fixed-size image from the start of a file and turns a short read into an error, so that
 * LoadSettingsImage can copy a whole block from any result it gets.
 */
#include "converter/core/settings_image.h"

#include <fmt/format.h>

#include "platform/error.h"
#include "platform/files.h"
#include "platform/quoted_name.h"

namespace migratus {

std::string ReadSettingsImage(const std::string& file_name, std::size_t size,
                              std::string_view kind) {
  std::string bytes = platform::ReadFilePrefix(file_name, size);
  if (bytes.size() < size) {
    throw ReadError(
        fmt::format("Cannot read {}: the file ended early (it holds {} bytes; a {} file holds {})",
                    platform::QuotedFileName(file_name), bytes.size(), kind, size),
        {}, file_name);
  }
  return bytes;
}

}  // namespace migratus
