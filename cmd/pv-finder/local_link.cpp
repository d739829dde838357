/*
 * Works out which senders and addresses belong to the local link, by testing them against networks
 * parsed from the interfaces' "address/prefix" texts. networksOf covers the texts of one
 * interface, while localAddresses gathers those of every listed interface together with the
 * computer's own addresses. Their results feed onLink, pageAddress and unusablePageAddress.
 * Nothing is kept between calls, so an answer is only as fresh as the lists passed in.
 */
#include "local_link.h"

#include <algorithm>

#include <fmt/format.h>

namespace pvf {

std::vector<IPNet> networksOf(std::span<const std::string> addresses) {
  std::vector<IPNet> networks;
  for (const std::string& text : addresses) {
    if (const auto cidr = parseCIDR(text)) networks.push_back(cidr->network);
  }
  return networks;
}

bool onLink(const IPAddr& source, std::span<const IPNet> networks) {
  // The mask keeps the top two bits of the second byte, so fe80 to febf match (0xbf & 0xc0 is
  // 0x80) and fec0 does not. This holds even with no networks given.
  if (source.isV6() && source.data()[0] == 0xfe && (source.data()[1] & 0xc0) == 0x80) return true;
  for (const IPNet& network : networks) {
    if (network.contains(source)) return true;
  }
  return false;
}

std::optional<IPAddr> pageAddress(std::span<const IPAddr> v4, std::span<const IPNet> networks) {
  // Addresses form the outer loop, so their order decides, not that of the networks.
  for (const IPAddr& address : v4) {
    for (const IPNet& network : networks) {
      if (network.contains(address)) return address;
    }
  }
  if (v4.empty()) return std::nullopt;
  return v4.front();
}

namespace {

std::string unusableV4(const IPAddr& address, std::span<const IPNet> networks) {
  const std::uint8_t* bytes = address.data();
  if (bytes[0] == 127) return "a loopback address";
  if (address == IPAddr::v4({0, 0, 0, 0})) return "the unspecified address";
  if (bytes[0] == 0) return "an address of \"this network\" (0.0.0.0/8)";
  if (bytes[0] >= 224 && bytes[0] <= 239) return "a multicast address";
  if (address == IPAddr::v4({255, 255, 255, 255})) return "a broadcast address";
  if (bytes[0] >= 240) return "a reserved address (240.0.0.0/4)";
  for (const IPNet& network : networks) {
    // A /31 or /32 has neither a broadcast nor a network address: both of a /31's addresses
    // are hosts.
    if (!network.ip.isV4() || network.prefix >= 31) continue;
    if (network.last() == address) return "a broadcast address";
    if (network.ip == address)
      return fmt::format("the address of the network {}", network.toString());
  }
  return {};
}

std::string unusableV6(const IPAddr& address) {
  if (address == IPAddr::v6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1})) {
    return "a loopback address";
  }
  if (address == IPAddr::v6({})) return "the unspecified address";
  if (address.data()[0] == 0xff) return "a multicast address";
  return {};
}

}  // namespace

std::string unusablePageAddress(const IPAddr& address, std::span<const IPNet> networks,
                                std::span<const IPAddr> own) {
  // A default-constructed address has size 0 and would otherwise be taken for IPv6.
  if (!address.isV4() && !address.isV6()) return "the unspecified address";
  std::string reason = address.isV4() ? unusableV4(address, networks) : unusableV6(address);
  if (reason.empty() && std::find(own.begin(), own.end(), address) != own.end()) {
    reason = "an address of this computer";
  }
  return reason;
}

LocalAddresses localAddresses(InterfaceSource& interfaces) {
  LocalAddresses local;
  const auto listed = interfaces.list();
  if (!listed.ok()) return local;
  for (const NetInterface& interface : listed.value) {
    const auto texts = interfaces.addresses(interface);
    // An interface whose addresses cannot be read is skipped; the others still count.
    if (!texts.ok()) continue;
    for (const std::string& text : texts.value) {
      if (const auto cidr = parseCIDR(text)) {
        local.own.push_back(cidr->address);
        local.networks.push_back(cidr->network);
      }
    }
  }
  return local;
}

}  // namespace pvf
