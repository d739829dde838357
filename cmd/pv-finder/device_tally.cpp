/*
 * Folds browse results into a list of distinct devices by linear search: a match widens the stored
 * entry with the new instance name and addresses, so later results can match on either, and no
 * match appends an entry.
 */
#include "device_tally.h"

#include <algorithm>

namespace pvf {
namespace {

// Host names compare without regard to the case of ASCII letters, as DNS names do.
std::string hostKeyOf(const std::string& hostName) {
  std::string key = hostName;
  std::transform(key.begin(), key.end(), key.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return key;
}

template <class T>
bool contains(const std::vector<T>& items, const T& item) {
  return std::find(items.begin(), items.end(), item) != items.end();
}

}  // namespace

bool DeviceTally::add(const std::string& interfaceName, const std::string& instance,
                      const std::string& hostName, const std::vector<IPAddr>& addresses) {
  const std::string hostKey = hostKeyOf(hostName);
  for (Device& device : devices_) {
    if (device.interfaceName != interfaceName) continue;
    // Without addresses in the result this is false, so only an equal instance name can still
    // match.
    const bool sameHost =
        device.hostKey == hostKey &&
        std::any_of(addresses.begin(), addresses.end(),
                    [&](const IPAddr& address) { return contains(device.addresses, address); });
    if (!sameHost && !contains(device.instances, instance)) continue;
    if (!contains(device.instances, instance)) device.instances.push_back(instance);
    for (const IPAddr& address : addresses) {
      if (!contains(device.addresses, address)) device.addresses.push_back(address);
    }
    return false;
  }
  devices_.push_back(Device{interfaceName, {instance}, hostKey, addresses});
  return true;
}

}  // namespace pvf
