/*
 * Parses, prints and masks IPv4 and IPv6 addresses held as 4 or 16 bytes in network order.
 * IPAddr::parse picks the family by the presence of a colon, and the text helpers reverse the step
 * for toString. IPNet builds its arithmetic on maskByte, and parseCIDR joins both halves, giving
 * the address as written along with its masked network. Bad input comes back as an empty optional.
 */
#include "ip.h"

#include <charconv>
#include <cstring>

#include <fmt/format.h>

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

namespace {

// A decimal octet of a dotted IPv4 address: 1 to 3 digits, no leading zero, at most 255.
std::optional<std::uint8_t> parseOctet(std::string_view text) {
  if (text.empty() || text.size() > 3 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  unsigned value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 255) return std::nullopt;
  return static_cast<std::uint8_t>(value);
}

std::optional<std::array<std::uint8_t, 4>> parseV4(std::string_view text) {
  std::array<std::uint8_t, 4> bytes{};
  for (std::size_t i = 0; i < 4; ++i) {
    // The first three octets end at a dot and the fourth takes all that remains, so the extra part
    // of "1.2.3.4.5" reaches parseOctet as "4.5" and fails on its dot.
    const std::size_t dot = i < 3 ? text.find('.') : text.size();
    if (dot == std::string_view::npos) return std::nullopt;
    const auto octet = parseOctet(text.substr(0, dot));
    if (!octet) return std::nullopt;
    bytes[i] = *octet;
    text.remove_prefix(i < 3 ? dot + 1 : dot);
  }
  return bytes;
}

// One group of an IPv6 address: 1 to 4 hexadecimal digits.
std::optional<std::uint16_t> parseGroup(std::string_view text) {
  if (text.empty() || text.size() > 4) return std::nullopt;
  std::uint16_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  // from_chars stops quietly at the first character it cannot use, so the end must be checked too:
  // "12g" would otherwise pass as 0x12.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The groups of one side of "::" (or of an address without it); the last may be a dotted
// IPv4 address when `tailMayBeV4`, which counts as two groups.
std::optional<std::vector<std::uint16_t>> parseGroups(std::string_view text, bool tailMayBeV4) {
  std::vector<std::uint16_t> groups;
  // No text means no groups, which is what lets "::1" and "::" have empty sides. An empty part
  // later on, as in "1:" or ":1", fails in parseGroup instead.
  if (text.empty()) return groups;
  for (;;) {
    const std::size_t colon = text.find(':');
    const std::string_view part = text.substr(0, colon);
    if (colon == std::string_view::npos && tailMayBeV4 &&
        part.find('.') != std::string_view::npos) {
      const auto v4 = parseV4(part);
      if (!v4) return std::nullopt;
      groups.push_back(static_cast<std::uint16_t>((*v4)[0] << 8 | (*v4)[1]));
      groups.push_back(static_cast<std::uint16_t>((*v4)[2] << 8 | (*v4)[3]));
      return groups;
    }
    const auto group = parseGroup(part);
    if (!group) return std::nullopt;
    groups.push_back(*group);
    if (colon == std::string_view::npos) return groups;
    text.remove_prefix(colon + 1);
  }
}

std::optional<std::array<std::uint8_t, 16>> parseV6(std::string_view text) {
  std::vector<std::uint16_t> head, tail;
  const std::size_t gap = text.find("::");
  if (gap == std::string_view::npos) {
    auto all = parseGroups(text, true);
    if (!all || all->size() != 8) return std::nullopt;
    head = std::move(*all);
  } else {
    auto before = parseGroups(text.substr(0, gap), false);
    auto after = parseGroups(text.substr(gap + 2), true);
    // At most seven groups may be written, so "::" stands for at least one. A second "::" fails
    // earlier, as an empty group in the part after the first.
    if (!before || !after || before->size() + after->size() > 7) return std::nullopt;
    head = std::move(*before);
    tail = std::move(*after);
  }
  std::array<std::uint8_t, 16> bytes{};
  auto put = [&bytes](std::size_t index, std::uint16_t group) {
    bytes[2 * index] = static_cast<std::uint8_t>(group >> 8);
    bytes[2 * index + 1] = static_cast<std::uint8_t>(group & 0xFF);
  };
  for (std::size_t i = 0; i < head.size(); ++i)
    put(i, head[i]);
  // The tail is aligned to the end and the gap keeps its zeros: in "1::2:3" the tail has two
  // groups, which go to indexes 6 and 7.
  for (std::size_t i = 0; i < tail.size(); ++i)
    put(8 - tail.size() + i, tail[i]);
  return bytes;
}

std::string v4Text(const std::uint8_t* bytes) {
  return fmt::format("{}.{}.{}.{}", bytes[0], bytes[1], bytes[2], bytes[3]);
}

// RFC 5952: lowercase groups without leading zeros, the longest run of two or more zero groups
// (the first of equal runs) written "::"; an IPv4-mapped or IPv4-compatible address ends in
// its dotted IPv4 address.
std::string v6Text(const std::uint8_t* bytes) {
  std::array<std::uint16_t, 8> groups{};
  for (std::size_t i = 0; i < 8; ++i) {
    groups[i] = static_cast<std::uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
  }
  // A start of 8 lies past the last group and means that there is no run to shorten.
  std::size_t bestStart = 8, bestLength = 0;
  for (std::size_t i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < 8 && groups[end] == 0)
      ++end;
    // The strict comparison keeps the first of equal runs, so 2001:db8:0:0:1:0:0:1 is written
    // 2001:db8::1:0:0:1.
    if (end - i > bestLength) {
      bestStart = i;
      bestLength = end - i;
    }
    i = end;
  }
  if (bestLength < 2) bestStart = 8;
  // The run must be exactly this long: "::1" has seven zero groups and stays in hexadecimal form.
  const bool embeddedV4 =
      bestStart == 0 && (bestLength == 6 || (bestLength == 5 && groups[5] == 0xFFFF));
  std::string text;
  const std::size_t groupCount = embeddedV4 ? 6 : 8;
  for (std::size_t i = 0; i < groupCount; ++i) {
    if (i == bestStart) {
      text += "::";
      // Stops one short of the run's end because the loop's own increment adds the last step.
      i += bestLength - 1;
      continue;
    }
    // After "::" no further colon is needed, and the first group has none before it.
    if (!text.empty() && text.back() != ':') text += ':';
    text += fmt::format("{:x}", groups[i]);
  }
  if (embeddedV4) {
    if (text.back() != ':') text += ':';
    text += v4Text(bytes + 12);
  }
  return text;
}

}  // namespace

std::optional<IPAddr> IPAddr::parse(std::string_view text) {
  if (text.find(':') == std::string_view::npos) {
    if (const auto bytes = parseV4(text)) return v4(*bytes);
    return std::nullopt;
  }
  if (const auto bytes = parseV6(text)) return v6(*bytes);
  return std::nullopt;
}

std::string IPAddr::toString() const {
  if (size_ == 4) return v4Text(bytes_.data());
  if (size_ == 16) return v6Text(bytes_.data());
  return "<nil>";
}

namespace {

// The mask byte at index i for a prefix length.
std::uint8_t maskByte(int prefix, std::size_t i) {
  const int bits = prefix - static_cast<int>(i) * 8;
  if (bits >= 8) return 0xFF;
  if (bits <= 0) return 0;
  // For prefix 20 and index 2, 4 bits remain: 0xFF shifted left by 4 is 0xFF0, and the cast keeps
  // 0xF0. Indexes 0 and 1 give 0xFF and index 3 gives 0.
  return static_cast<std::uint8_t>(0xFF << (8 - bits));
}

}  // namespace

// Relies on ip having its host bits cleared, as parseCIDR leaves it; with a host bit set no
// address would match. Families never mix, since the sizes must agree.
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
  // Capped, as a shift by 64 or more would be undefined. IPv6 prefixes shorter than 65 therefore
  // report fewer addresses than they have. Below the cap the count includes the first and last
  // address, so a /24 gives 256.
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
  // The whole text after the slash must be a number within the address's width, at most 32 or 128.
  // This also keeps the host bit count in IPNet::size from going negative.
  if (error != std::errc() || end != prefixText.data() + prefixText.size() || prefixText.empty() ||
      prefixText[0] == '+' || prefix < 0 || prefix > static_cast<int>(address->size()) * 8) {
    return std::nullopt;
  }
  CIDR cidr{*address, IPNet{{}, prefix}};
  cidr.network.ip = cidr.network.mask(*address);
  return cidr;
}

// Items are separated by single spaces, and an empty list gives "[]".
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
