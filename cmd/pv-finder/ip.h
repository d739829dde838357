// IP addresses and networks as the finder handles them: parsed from "address/prefix" texts,
// masked, tested for containment and printed (IPv4 dotted, IPv6 with colons).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pvf {

// An address of 4 (IPv4) or 16 (IPv6) bytes, most significant byte first.
class IPAddr {
 public:
  IPAddr() = default;
  static IPAddr v4(const std::array<std::uint8_t, 4>& bytes);
  static IPAddr v6(const std::array<std::uint8_t, 16>& bytes);
  static std::optional<IPAddr> parse(std::string_view text);

  bool isV4() const { return size_ == 4; }
  bool isV6() const { return size_ == 16; }
  std::size_t size() const { return size_; }
  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  std::string toString() const;

  friend bool operator==(const IPAddr&, const IPAddr&) = default;

 private:
  std::array<std::uint8_t, 16> bytes_{};
  std::size_t size_ = 0;
};

// A network: its address (host bits zero) and its prefix length.
struct IPNet {
  IPAddr ip;
  int prefix = 0;

  bool contains(const IPAddr& address) const;
  IPAddr mask(const IPAddr& address) const;  // the address with its host bits cleared
  IPAddr last() const;                       // the address with every host bit set
  std::uint64_t size() const;                // number of addresses, saturated at 2^63
  std::string toString() const;              // "192.168.1.0/24"
};

// An "address/prefix" text: the address as written and the network it lies in.
struct CIDR {
  IPAddr address;
  IPNet network;
};
std::optional<CIDR> parseCIDR(std::string_view text);

// "[a b c]": each element's text, separated by blanks.
std::string listText(const std::vector<std::string>& items);
std::string listText(const std::vector<IPAddr>& items);

}  // namespace pvf
