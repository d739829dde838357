#include "ip.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>

namespace pvf {

IPAddr IPAddr::v4(const std::array<std::uint8_t, 4>& bytes) {
  IPAddr address;
  std::memcpy(address.bytes_.data(), bytes.data(), 4);
  address.size_ = 4;
  return address;
}

IPAddr IPAddr::v6(const std::array<std::uint8_t, 16>& bytes) {
  IPAddr address;
  address.bytes_ = bytes;
  address.size_ = 16;
  return address;
}

std::optional<IPAddr> IPAddr::parse(std::string_view text) {
  const std::string copy(text);
  std::array<std::uint8_t, 16> bytes{};
  if (copy.find(':') == std::string::npos) {
    std::array<std::uint8_t, 4> v4bytes{};
    if (inet_pton(AF_INET, copy.c_str(), v4bytes.data()) == 1) return v4(v4bytes);
    return std::nullopt;
  }
  if (inet_pton(AF_INET6, copy.c_str(), bytes.data()) == 1) return v6(bytes);
  return std::nullopt;
}

std::string IPAddr::toString() const {
  char text[INET6_ADDRSTRLEN] = {};
  if (size_ == 4) {
    inet_ntop(AF_INET, bytes_.data(), text, sizeof text);
  } else if (size_ == 16) {
    inet_ntop(AF_INET6, bytes_.data(), text, sizeof text);
  } else {
    return "<nil>";
  }
  return text;
}

namespace {

// The mask byte at index i for a prefix length.
std::uint8_t maskByte(int prefix, std::size_t i) {
  const int bits = prefix - static_cast<int>(i) * 8;
  if (bits >= 8) return 0xFF;
  if (bits <= 0) return 0;
  return static_cast<std::uint8_t>(0xFF << (8 - bits));
}

}  // namespace

bool IPNet::contains(const IPAddr& address) const {
  return address.size() == ip.size() && mask(address) == ip;
}

IPAddr IPNet::mask(const IPAddr& address) const {
  IPAddr result = address;
  for (std::size_t i = 0; i < result.size(); ++i) {
    result.data()[i] &= maskByte(prefix, i);
  }
  return result;
}

IPAddr IPNet::last() const {
  IPAddr result = ip;
  for (std::size_t i = 0; i < result.size(); ++i) {
    result.data()[i] |= static_cast<std::uint8_t>(~maskByte(prefix, i));
  }
  return result;
}

std::uint64_t IPNet::size() const {
  const int hostBits = static_cast<int>(ip.size()) * 8 - prefix;
  if (hostBits >= 63) return std::uint64_t{1} << 63;
  return std::uint64_t{1} << hostBits;
}

std::string IPNet::toString() const {
  return ip.toString() + "/" + std::to_string(prefix);
}

std::optional<CIDR> parseCIDR(std::string_view text) {
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const auto address = IPAddr::parse(text.substr(0, slash));
  if (!address) return std::nullopt;
  const std::string_view prefixText = text.substr(slash + 1);
  int prefix = -1;
  const auto [end, error] =
      std::from_chars(prefixText.data(), prefixText.data() + prefixText.size(), prefix);
  if (error != std::errc() || end != prefixText.data() + prefixText.size() || prefixText.empty() ||
      prefixText[0] == '+' || prefix < 0 || prefix > static_cast<int>(address->size()) * 8) {
    return std::nullopt;
  }
  CIDR cidr{*address, IPNet{{}, prefix}};
  cidr.network.ip = cidr.network.mask(*address);
  return cidr;
}

std::string listText(const std::vector<std::string>& items) {
  std::string text = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += ' ';
    text += items[i];
  }
  return text + "]";
}

std::string listText(const std::vector<IPAddr>& items) {
  std::vector<std::string> texts;
  texts.reserve(items.size());
  for (const IPAddr& item : items) {
    texts.push_back(item.toString());
  }
  return listText(texts);
}

}  // namespace pvf
