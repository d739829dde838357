/*
 * Turns a program folder /usr/bin/ into /usr/share/doc/migratus/manual.html by text alone, without
 * checking that the page exists.
 */
#include <filesystem>

#include "platform/files.h"
#include "platform/manual.h"

namespace migratus::platform {

std::string ManualFile() {
  const std::filesystem::path page =
      std::filesystem::path(ProgramFolder()) / "../share/doc/migratus/manual.html";
  return page.lexically_normal().string();
}

}  // namespace migratus::platform
