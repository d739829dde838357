// The Windows backend of name_order.h: Explorer's own order (StrCmpLogicalW), which folds the
// letter case of every script and keeps letters with their accents among their base letters.
#include "platform/name_order.h"

#include <shlwapi.h>

#include "platform/windows_support.h"

namespace migratus::platform {

bool NameBefore(std::string_view a, std::string_view b) {
  const int order = ::StrCmpLogicalW(windows::Wide(a).c_str(), windows::Wide(b).c_str());
  return order != 0 ? order < 0 : a < b;
}

}  // namespace migratus::platform
