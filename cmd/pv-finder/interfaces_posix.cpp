/*
 * Lists the system's interfaces and their addresses from getifaddrs, taking a new snapshot for
 * each call. That list has an entry per address rather than per interface, so list folds entries
 * with the same name into one, while addresses gathers the entries of one name and passes them to
 * addressTexts. An interface is identified by its name between the two calls.
 */
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

#include "interfaces.h"
#include "ip.h"
#include "socket.h"
#include "socket_address.h"

namespace pvf {
namespace {

// Owns the list getifaddrs returns.
class IfAddrs {
 public:
  IfAddrs() {
    if (getifaddrs(&head_) != 0) {
      // errno must be read at once, before another call can change it.
      error_ = std::string("getifaddrs: ") + std::strerror(errno);
      head_ = nullptr;
    }
  }
  ~IfAddrs() {
    if (head_ != nullptr) freeifaddrs(head_);
  }
  // A copy would free the same list twice.
  IfAddrs(const IfAddrs&) = delete;
  IfAddrs& operator=(const IfAddrs&) = delete;

  const ifaddrs* head() const { return head_; }
  const std::string& error() const { return error_; }

 private:
  ifaddrs* head_ = nullptr;
  std::string error_;
};

// The entry's address, and the length of its netmask (a socket address of the same family).
InterfaceAddress addressOf(const ifaddrs& entry) {
  InterfaceAddress result;
  result.address = endpointOf(*entry.ifa_addr).address;
  if (entry.ifa_netmask != nullptr && result.address.size() != 0) {
    const IPAddr mask = endpointOf(*entry.ifa_netmask).address;
    for (std::size_t i = 0; i < mask.size(); ++i) {
      result.prefix += std::popcount(mask.data()[i]);
    }
  }
  return result;
}

// The interface's MTU; 0 when it cannot be read.
unsigned mtuOf(const std::string& name) {
  ifreq request{};
  // The name must leave room for its terminating zero, which the copy below includes.
  if (name.size() >= sizeof request.ifr_name) return 0;
  std::memcpy(request.ifr_name, name.c_str(), name.size() + 1);
  // The socket carries no traffic; the ioctl just needs a descriptor to ask through.
  UniqueSocket probe(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!probe.valid() || ::ioctl(probe.get(), SIOCGIFMTU, &request) != 0 || request.ifr_mtu <= 0) {
    return 0;
  }
  return static_cast<unsigned>(request.ifr_mtu);
}

class SystemInterfaces : public InterfaceSource {
 public:
  OrError<std::vector<NetInterface>> list() override {
    IfAddrs all;
    if (!all.error().empty()) return {{}, all.error()};
    OrError<std::vector<NetInterface>> result;
    for (const ifaddrs* entry = all.head(); entry != nullptr; entry = entry->ifa_next) {
      bool seen = false;
      for (const NetInterface& known : result.value) {
        seen = seen || known.name == entry->ifa_name;
      }
      // The first entry of a name supplies its flags; later ones add only addresses, which list
      // does not report.
      if (seen) continue;
      NetInterface interface;
      interface.name = entry->ifa_name;
      // Gives 0 when the name is no longer known, for instance after the interface vanished, and
      // such an entry sorts first.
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
    IfAddrs all;
    if (!all.error().empty()) return {{}, all.error()};
    std::vector<InterfaceAddress> found;
    for (const ifaddrs* entry = all.head(); entry != nullptr; entry = entry->ifa_next) {
      // An interface can have an entry without an address, and addressOf dereferences the pointer.
      // A name that matches nothing gives an empty list, not an error.
      if (interface.name != entry->ifa_name || entry->ifa_addr == nullptr) continue;
      found.push_back(addressOf(*entry));
    }
    return {addressTexts(found), {}};
  }
};

}  // namespace

std::unique_ptr<InterfaceSource> makeSystemInterfaces() {
  return std::make_unique<SystemInterfaces>();
}

}  // namespace pvf
