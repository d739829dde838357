// The portable part of the interface listings: the address texts each system's listing gives
// (interfaces_posix.cpp, interfaces_windows.cpp).
#include "interfaces.h"

namespace pvf {

std::vector<std::string> addressTexts(const std::vector<InterfaceAddress>& addresses) {
  std::vector<std::string> v4, v6;
  for (const InterfaceAddress& entry : addresses) {
    if (entry.address.size() == 0) continue;
    (entry.address.isV4() ? v4 : v6)
        .push_back(entry.address.toString() + "/" + std::to_string(entry.prefix));
  }
  v4.insert(v4.end(), v6.begin(), v6.end());
  return v4;
}

}  // namespace pvf
