/*
 * Checks address and network parsing with tables of texts, each paired with the form expected in
 * print or with nullptr where parsing must fail. Accepted texts are printed and compared, so
 * parser and printer are tested together. The CIDR cases also require a network to contain the
 * address it came from. Separate tests cover a network's bounds and size, the distinction between
 * IPv4 and IPv4-mapped IPv6, and the printing of lists.
 */
#include "ip.h"

#include <gtest/gtest.h>

namespace pvf {
namespace {

TEST(ParseCIDR, GivesTheAddressAndItsNetwork) {
  struct Case {
    const char* text;
    const char* address;  // nullptr: not parsed
    const char* network;
  };
  // The network is the address with its host bits cleared: a /29 leaves three of them, so 77
  // becomes 72, the start of a block of eight. The prefix must be plain digits within the family's
  // range, at most 32 or 128; a sign, an empty prefix or a missing one is refused.
  const Case cases[] = {
      {"192.168.1.20/24", "192.168.1.20", "192.168.1.0/24"},
      {"10.0.0.5/8", "10.0.0.5", "10.0.0.0/8"},
      {"10.1.2.77/29", "10.1.2.77", "10.1.2.72/29"},
      {"255.255.255.255/32", "255.255.255.255", "255.255.255.255/32"},
      {"1.2.3.4/0", "1.2.3.4", "0.0.0.0/0"},
      {"fe80::1c2:3ff:fe04:506/64", "fe80::1c2:3ff:fe04:506", "fe80::/64"},
      {"fd42:213::1/48", "fd42:213::1", "fd42:213::/48"},
      {"::1/128", "::1", "::1/128"},
      {"192.168.1.20", nullptr, nullptr},
      {"192.168.1.20/33", nullptr, nullptr},
      {"192.168.1.20/-1", nullptr, nullptr},
      {"192.168.1.20/+8", nullptr, nullptr},
      {"192.168.1.20/", nullptr, nullptr},
      {"192.168.1/24", nullptr, nullptr},
      {"fe80::1/129", nullptr, nullptr},
      {"bogus", nullptr, nullptr},
      {"", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto cidr = parseCIDR(c.text);
    if (c.address == nullptr) {
      EXPECT_FALSE(cidr.has_value());
      continue;
    }
    // Ends the test on failure, because the lines below dereference the optional.
    ASSERT_TRUE(cidr.has_value());
    EXPECT_EQ(cidr->address.toString(), c.address);
    EXPECT_EQ(cidr->network.toString(), c.network);
    EXPECT_TRUE(cidr->network.contains(cidr->address));
  }
}

TEST(IPAddr, ParsesAndPrintsAddressesInTheirUsualForm) {
  struct Case {
    const char* text;
    const char* printed;  // nullptr: not an address
  };
  const Case cases[] = {
      {"0.0.0.0", "0.0.0.0"},
      {"10.213.7.2", "10.213.7.2"},
      {"255.255.255.255", "255.255.255.255"},
      {"256.1.1.1", nullptr},
      {"1.2.3", nullptr},
      {"1.2.3.4.5", nullptr},
      {"01.2.3.4", nullptr},
      {"1.2.3.4 ", nullptr},
      {"1..3.4", nullptr},
      {"::", "::"},
      {"::1", "::1"},
      {"1::", "1::"},
      {"FE80:0000:0000:0000:01C2:03FF:FE04:0506", "fe80::1c2:3ff:fe04:506"},
      {"fd42:213:0:0:0:0:0:2", "fd42:213::2"},
      {"1:0:0:2:0:0:0:3", "1:0:0:2::3"},       // the longest run of zeros
      {"1:0:0:2:0:0:3:4", "1::2:0:0:3:4"},     // the first of equal runs
      {"1:0:2:3:4:5:6:7", "1:0:2:3:4:5:6:7"},  // one zero group stays
      {"ff02::fb", "ff02::fb"},
      {"::ffff:10.1.2.72", "::ffff:10.1.2.72"},
      {"::ffff:a01:248", "::ffff:10.1.2.72"},
      {"::10.1.2.72", "::10.1.2.72"},
      {"1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0"},
      {"1:2:3:4:5:6:1.2.3.4", "1:2:3:4:5:6:102:304"},
      {"1:2:3:4:5:6:7:8:9", nullptr},
      {"1:2:3:4:5:6:7", nullptr},
      {"1::2::3", nullptr},
      {":::", nullptr},
      {"1:2:3:4:5:6:7:", nullptr},
      {"12345::", nullptr},
      {"g::", nullptr},
      {"1.2.3.4::", nullptr},
      {"::1.2.3", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto address = IPAddr::parse(c.text);
    if (c.printed == nullptr) {
      EXPECT_FALSE(address.has_value());
      continue;
    }
    ASSERT_TRUE(address.has_value());
    EXPECT_EQ(address->toString(), c.printed);
    // Both sides are optionals and the right one holds a value here, so this also fails if the
    // printed form does not parse.
    EXPECT_EQ(IPAddr::parse(c.printed), address);
  }
}

TEST(IPNet, ContainsOnlyAddressesOfItsOwnFamilyAndRange) {
  const IPNet net = parseCIDR("10.1.2.77/29")->network;
  EXPECT_TRUE(net.contains(*IPAddr::parse("10.1.2.72")));
  EXPECT_TRUE(net.contains(*IPAddr::parse("10.1.2.79")));
  EXPECT_FALSE(net.contains(*IPAddr::parse("10.1.2.80")));
  EXPECT_FALSE(net.contains(*IPAddr::parse("10.1.2.71")));
  // The last four bytes lie in the range, but the address is an IPv6 one, so the family decides.
  EXPECT_FALSE(net.contains(*IPAddr::parse("::ffff:10.1.2.72")));
  EXPECT_EQ(net.last().toString(), "10.1.2.79");
  EXPECT_EQ(net.size(), 8u);
  // 2^32 needs more than 32 bits, so a narrower result would wrap to 0.
  EXPECT_EQ(parseCIDR("0.0.0.0/0")->network.size(), 1ull << 32);
}

TEST(ListText, PrintsElementsBetweenBracketsSeparatedByBlanks) {
  EXPECT_EQ(listText(std::vector<std::string>{}), "[]");
  EXPECT_EQ(listText(std::vector<std::string>{"Ethernet", "Wi-Fi"}), "[Ethernet Wi-Fi]");
  EXPECT_EQ(listText({*IPAddr::parse("192.168.1.20"), *IPAddr::parse("fe80::1")}),
            "[192.168.1.20 fe80::1]");
}

}  // namespace
}  // namespace pvf
