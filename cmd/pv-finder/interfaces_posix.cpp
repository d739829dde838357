#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>

#include "interfaces.h"
#include "ip.h"
#include "socket.h"

namespace pvf {
namespace {

// Owns the list getifaddrs returns.
class IfAddrs {
 public:
  IfAddrs() {
    if (getifaddrs(&head_) != 0) {
      error_ = std::strerror(errno);
      head_ = nullptr;
    }
  }
  ~IfAddrs() {
    if (head_ != nullptr) freeifaddrs(head_);
  }
  IfAddrs(const IfAddrs&) = delete;
  IfAddrs& operator=(const IfAddrs&) = delete;

  const ifaddrs* head() const { return head_; }
  const std::string& error() const { return error_; }

 private:
  ifaddrs* head_ = nullptr;
  std::string error_;
};

int prefixLength(const std::uint8_t* mask, std::size_t size) {
  int bits = 0;
  for (std::size_t i = 0; i < size; ++i) {
    bits += std::popcount(mask[i]);
  }
  return bits;
}

std::string addressText(const ifaddrs& entry) {
  if (entry.ifa_addr == nullptr) return {};
  if (entry.ifa_addr->sa_family == AF_INET) {
    std::array<std::uint8_t, 4> address{}, mask{};
    std::memcpy(address.data(), &reinterpret_cast<const sockaddr_in*>(entry.ifa_addr)->sin_addr, 4);
    if (entry.ifa_netmask != nullptr) {
      std::memcpy(mask.data(), &reinterpret_cast<const sockaddr_in*>(entry.ifa_netmask)->sin_addr,
                  4);
    }
    return IPAddr::v4(address).toString() + "/" + std::to_string(prefixLength(mask.data(), 4));
  }
  if (entry.ifa_addr->sa_family == AF_INET6) {
    std::array<std::uint8_t, 16> address{}, mask{};
    std::memcpy(address.data(), &reinterpret_cast<const sockaddr_in6*>(entry.ifa_addr)->sin6_addr,
                16);
    if (entry.ifa_netmask != nullptr) {
      std::memcpy(mask.data(), &reinterpret_cast<const sockaddr_in6*>(entry.ifa_netmask)->sin6_addr,
                  16);
    }
    return IPAddr::v6(address).toString() + "/" + std::to_string(prefixLength(mask.data(), 16));
  }
  return {};
}

// The interface's MTU; 0 when it cannot be read.
unsigned mtuOf(const std::string& name) {
  ifreq request{};
  if (name.size() >= sizeof request.ifr_name) return 0;
  std::memcpy(request.ifr_name, name.c_str(), name.size() + 1);
  UniqueSocket probe(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!probe.valid() || ::ioctl(probe.get(), SIOCGIFMTU, &request) != 0 || request.ifr_mtu <= 0) {
    return 0;
  }
  return static_cast<unsigned>(request.ifr_mtu);
}

class SystemInterfaces : public InterfaceSource {
 public:
  OrError<std::vector<NetInterface>> list() override {
    OrError<std::vector<NetInterface>> result;
    IfAddrs all;
    if (!all.error().empty()) {
      result.error = "getifaddrs: " + all.error();
      return result;
    }
    for (const ifaddrs* entry = all.head(); entry != nullptr; entry = entry->ifa_next) {
      bool seen = false;
      for (const NetInterface& known : result.value) {
        seen = seen || known.name == entry->ifa_name;
      }
      if (seen) continue;
      NetInterface interface;
      interface.name = entry->ifa_name;
      interface.v4Index = if_nametoindex(entry->ifa_name);
      interface.v6Index = interface.v4Index;
      interface.mtu = mtuOf(entry->ifa_name);
      interface.up = (entry->ifa_flags & IFF_UP) != 0;
      interface.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
      interface.multicast = (entry->ifa_flags & IFF_MULTICAST) != 0;
      result.value.push_back(std::move(interface));
    }
    std::stable_sort(
        result.value.begin(), result.value.end(),
        [](const NetInterface& a, const NetInterface& b) { return a.v4Index < b.v4Index; });
    return result;
  }

  OrError<std::vector<std::string>> addresses(const NetInterface& interface) override {
    OrError<std::vector<std::string>> result;
    IfAddrs all;
    if (!all.error().empty()) {
      result.error = "getifaddrs: " + all.error();
      return result;
    }
    std::vector<std::string> v6;
    for (const ifaddrs* entry = all.head(); entry != nullptr; entry = entry->ifa_next) {
      if (interface.name != entry->ifa_name || entry->ifa_addr == nullptr) continue;
      std::string text = addressText(*entry);
      if (text.empty()) continue;
      (entry->ifa_addr->sa_family == AF_INET ? result.value : v6).push_back(std::move(text));
    }
    result.value.insert(result.value.end(), v6.begin(), v6.end());
    return result;
  }
};

}  // namespace

std::unique_ptr<InterfaceSource> makeSystemInterfaces() {
  return std::make_unique<SystemInterfaces>();
}

}  // namespace pvf
