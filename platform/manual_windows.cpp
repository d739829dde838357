/*
 * Appends the page's name directly, relying on ProgramFolder's closing backslash.
 */
#include "platform/files.h"
#include "platform/manual.h"

namespace migratus::platform {

std::string ManualFile() {
  return ProgramFolder() + "manual.html";
}

}  // namespace migratus::platform
