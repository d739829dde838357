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
    ASSERT_TRUE(cidr.has_value());
    EXPECT_EQ(cidr->address.toString(), c.address);
    EXPECT_EQ(cidr->network.toString(), c.network);
    EXPECT_TRUE(cidr->network.contains(cidr->address));
  }
}

TEST(IPNet, ContainsOnlyAddressesOfItsOwnFamilyAndRange) {
  const IPNet net = parseCIDR("10.1.2.77/29")->network;
  EXPECT_TRUE(net.contains(*IPAddr::parse("10.1.2.72")));
  EXPECT_TRUE(net.contains(*IPAddr::parse("10.1.2.79")));
  EXPECT_FALSE(net.contains(*IPAddr::parse("10.1.2.80")));
  EXPECT_FALSE(net.contains(*IPAddr::parse("10.1.2.71")));
  EXPECT_FALSE(net.contains(*IPAddr::parse("::ffff:10.1.2.72")));
  EXPECT_EQ(net.last().toString(), "10.1.2.79");
  EXPECT_EQ(net.size(), 8u);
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
