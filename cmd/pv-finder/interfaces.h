// Network interface enumeration behind an interface, so that tests and other systems can
// supply their own.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ip.h"

namespace pvf {

struct NetInterface {
  std::string name;  // as the user knows it: "eth0" on Linux, "Ethernet 2" on Windows
  // The interface's index for IPv4 and for IPv6: one number on POSIX systems, two on Windows,
  // where 0 means that the interface does not have that protocol.
  unsigned v4Index = 0;
  unsigned v6Index = 0;
  unsigned mtu = 0;  // 0 when unknown
  bool up = false;
  bool loopback = false;
  bool multicast = false;
};

// A value, or the text of the error that prevented it.
template <class T>
struct OrError {
  T value{};
  std::string error;
  bool ok() const { return error.empty(); }
};

class InterfaceSource {
 public:
  virtual ~InterfaceSource() = default;
  // The interfaces in the system's order.
  virtual OrError<std::vector<NetInterface>> list() = 0;
  // The interface's addresses as "address/prefix" texts, IPv4 before IPv6.
  virtual OrError<std::vector<std::string>> addresses(const NetInterface& interface) = 0;
};

// The running system's interfaces (getifaddrs on POSIX systems, GetAdaptersAddresses on
// Windows).
std::unique_ptr<InterfaceSource> makeSystemInterfaces();

// An address the system gives an interface, with the length of its network's prefix; the
// address is empty when it is of a family other than IPv4 and IPv6.
struct InterfaceAddress {
  IPAddr address;
  int prefix = 0;
};

// The addresses as InterfaceSource::addresses gives them: "address/prefix" texts, IPv4 before
// IPv6, each family in the system's order; empty addresses are left out.
std::vector<std::string> addressTexts(const std::vector<InterfaceAddress>& addresses);

}  // namespace pvf
