// File names as shown on Windows (see quoted_name.h).
#include "platform/quoted_name.h"

namespace migratus::platform {

std::string QuotedFileName(std::string_view name) {
  return std::string(name);
}

}  // namespace migratus::platform
