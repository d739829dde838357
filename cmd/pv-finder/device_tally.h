// Which browse results are the same device, for the run's verdict.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "ip.h"

namespace pvf {

// The devices the browse found. Results from different interfaces are different devices
// (RFC 6762, section 14). On one interface a result is a device already counted when it has
// the same instance name, or the same host name and one of the same addresses: a device that
// said goodbye and came back under a new name is still one device.
class DeviceTally {
 public:
  // Counts a browse result; true when it is a device not counted before.
  bool add(const std::string& interfaceName, const std::string& instance,
           const std::string& hostName, const std::vector<IPAddr>& addresses);
  std::size_t size() const { return devices_.size(); }
  void clear() { devices_.clear(); }

 private:
  struct Device {
    std::string interfaceName;
    std::vector<std::string> instances;
    std::string hostKey;  // the host name in lower case
    std::vector<IPAddr> addresses;
  };
  std::vector<Device> devices_;
};

}  // namespace pvf
