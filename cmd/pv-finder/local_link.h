// What the finder believes of the local link: which senders lie on it, which of a device's
// addresses its page is opened on, and which addresses never get a page.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "interfaces.h"
#include "ip.h"

namespace pvf {

// The networks of an interface from its "address/prefix" texts; texts that do not parse are
// passed over.
std::vector<IPNet> networksOf(std::span<const std::string> addresses);

// Whether a packet from `source` that arrived on an interface with these networks came from
// the local link: the source lies in one of them, or is an IPv6 link-local address (fe80::/10).
bool onLink(const IPAddr& source, std::span<const IPNet> networks);

// The address a device's page is opened on: the first IPv4 address, in the order given, that
// lies in one of the networks of the interface its answer arrived on; when none does, the
// first one. Nothing without an IPv4 address.
std::optional<IPAddr> pageAddress(std::span<const IPAddr> v4, std::span<const IPNet> networks);

// Why no page is opened on an address: "a loopback address", "the unspecified address", "a
// multicast address", "a broadcast address" (255.255.255.255, or that of one of the networks),
// "an address of \"this network\" (0.0.0.0/8)", "a reserved address (240.0.0.0/4)", "the
// address of the network N" (one of the networks larger than /31), "an address of this
// computer" (one of `own`); empty when a page may be opened there.
std::string unusablePageAddress(const IPAddr& address, std::span<const IPNet> networks,
                                std::span<const IPAddr> own = {});

// This computer's addresses and their networks, of every interface whatever its state.
struct LocalAddresses {
  std::vector<IPAddr> own;
  std::vector<IPNet> networks;
};
LocalAddresses localAddresses(InterfaceSource& interfaces);

}  // namespace pvf
