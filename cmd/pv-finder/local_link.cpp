#include "local_link.h"

namespace pvf {

std::vector<IPNet> networksOf(std::span<const std::string> addresses) {
  std::vector<IPNet> networks;
  for (const std::string& text : addresses) {
    if (const auto cidr = parseCIDR(text)) networks.push_back(cidr->network);
  }
  return networks;
}

bool onLink(const IPAddr& source, std::span<const IPNet> networks) {
  if (source.isV6() && source.data()[0] == 0xfe && (source.data()[1] & 0xc0) == 0x80) return true;
  for (const IPNet& network : networks) {
    if (network.contains(source)) return true;
  }
  return false;
}

std::optional<IPAddr> pageAddress(std::span<const IPAddr> v4, std::span<const IPNet> networks) {
  for (const IPAddr& address : v4) {
    for (const IPNet& network : networks) {
      if (network.contains(address)) return address;
    }
  }
  if (v4.empty()) return std::nullopt;
  return v4.front();
}

std::string unusablePageAddress(const IPAddr& address, std::span<const IPNet> networks) {
  const std::uint8_t* bytes = address.data();
  if (address.isV4()) {
    if (bytes[0] == 127) return "a loopback address";
    if (address == IPAddr::v4({0, 0, 0, 0})) return "the unspecified address";
    if (bytes[0] >= 224 && bytes[0] <= 239) return "a multicast address";
    if (address == IPAddr::v4({255, 255, 255, 255})) return "a broadcast address";
    for (const IPNet& network : networks) {
      // A /31 or /32 has no broadcast address: both of a /31's addresses are hosts.
      if (network.ip.isV4() && network.prefix < 31 && network.last() == address) {
        return "a broadcast address";
      }
    }
    return {};
  }
  if (address.isV6()) {
    if (address == IPAddr::v6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1})) {
      return "a loopback address";
    }
    if (address == IPAddr::v6({})) return "the unspecified address";
    if (bytes[0] == 0xff) return "a multicast address";
    return {};
  }
  return "the unspecified address";
}

}  // namespace pvf
