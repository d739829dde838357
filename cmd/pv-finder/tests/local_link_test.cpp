// Which senders lie on the local link, which address a page goes to, which never get one.
#include "local_link.h"

#include <gtest/gtest.h>

namespace pvf {
namespace {

// Texts go through networksOf, which leaves out those that do not parse.
std::vector<IPNet> nets(std::vector<std::string> texts) {
  return networksOf(texts);
}

// Unlike nets, this dereferences each parse result unchecked, so every text must be a valid
// address.
std::vector<IPAddr> addresses(std::initializer_list<const char*> texts) {
  std::vector<IPAddr> out;
  for (const char* text : texts) {
    out.push_back(*IPAddr::parse(text));
  }
  return out;
}

TEST(LocalLink, ASenderIsOnLinkInANetworkOfTheArrivingInterfaceOrIPv6LinkLocal) {
  const auto lan = nets({"10.213.7.1/29", "fd42:213::1/64", "fe80::1/64", "not an address"});
  // Four texts give three networks: the last one is skipped and does not spoil the others.
  EXPECT_EQ(lan.size(), 3u);
  struct Case {
    const char* source;
    bool onLink;
  };
  const Case cases[] = {
      {"10.213.7.2", true},   {"10.213.7.0", true},
      {"10.213.7.7", true},   {"10.213.7.8", false},
      {"10.213.8.2", false},  {"8.8.8.8", false},
      {"127.0.0.1", false},   {"fd42:213::99", true},
      {"fd42:214::2", false}, {"fe80::abcd", true},
      {"febf::1", true},      {"fec0::1", false},
      {"2001:db8::1", false}, {"::ffff:10.213.7.2", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(onLink(*IPAddr::parse(c.source), lan), c.onLink) << c.source;
  }
  // A link-local sender is on the link whatever networks the interface has; no other is.
  EXPECT_TRUE(onLink(*IPAddr::parse("fe80::2"), {}));
  EXPECT_FALSE(onLink(*IPAddr::parse("169.254.7.2"), {}));
  EXPECT_TRUE(onLink(*IPAddr::parse("169.254.7.2"), nets({"169.254.1.1/16"})));
}

TEST(LocalLink, ThePageGoesToTheFirstAddressInANetworkOfTheArrivingInterface) {
  struct Case {
    std::vector<IPAddr> v4;
    std::vector<std::string> networks;
    const char* page;  // nullptr: none
  };
  const Case cases[] = {
      // Whichever arrived first, the address the client reaches.
      {addresses({"169.254.7.2", "10.213.2.2"}), {"10.213.2.1/24", "fe80::1/64"}, "10.213.2.2"},
      {addresses({"10.213.2.2", "169.254.7.2"}), {"10.213.2.1/24"}, "10.213.2.2"},
      // Of several in the networks, the first delivered.
      {addresses({"10.1.0.9", "10.213.2.3", "10.213.2.2"}), {"10.213.2.1/24"}, "10.213.2.3"},
      {addresses({"10.213.2.3", "169.254.7.2"}), {"10.213.2.1/24", "169.254.1.1/16"}, "10.213.2.3"},
      // None in the networks: the first.
      {addresses({"192.168.5.5", "10.9.9.9"}), {"10.213.2.1/24"}, "192.168.5.5"},
      {addresses({"192.168.5.5"}), {}, "192.168.5.5"},
      {{}, {"10.213.2.1/24"}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(listText(c.v4));
    const auto page = pageAddress(c.v4, nets(c.networks));
    if (c.page == nullptr) {
      EXPECT_FALSE(page.has_value());
    } else {
      ASSERT_TRUE(page.has_value());
      EXPECT_EQ(page->toString(), c.page);
    }
  }
}

TEST(LocalLink, NoPageOnAddressesThatCannotBeADevicesWithTheReason) {
  const auto lan = nets({"10.213.2.1/24", "10.99.0.0/31", "192.168.5.7/32", "fd42::1/64"});
  // The computer's addresses are passed apart from the networks. fe80::1 lies in none of the
  // networks above, so it can be recognised only by comparing addresses.
  const auto own = addresses({"10.213.2.1", "192.168.5.7", "fd42::1", "fe80::1"});
  struct Case {
    const char* address;
    const char* reason;
  };
  const Case cases[] = {
      {"127.0.0.1", "a loopback address"},
      {"127.255.0.9", "a loopback address"},
      {"0.0.0.0", "the unspecified address"},
      {"0.1.2.3", "an address of \"this network\" (0.0.0.0/8)"},
      {"0.255.255.255", "an address of \"this network\" (0.0.0.0/8)"},
      {"224.0.0.251", "a multicast address"},
      {"239.255.255.250", "a multicast address"},
      {"240.0.0.1", "a reserved address (240.0.0.0/4)"},
      {"254.255.255.255", "a reserved address (240.0.0.0/4)"},
      {"255.255.255.254", "a reserved address (240.0.0.0/4)"},
      {"255.255.255.255", "a broadcast address"},
      {"10.213.2.255", "a broadcast address"},  // the interface's network's
      {"10.213.2.0", "the address of the network 10.213.2.0/24"},
      {"10.213.2.1", "an address of this computer"},
      {"192.168.5.7", "an address of this computer"},  // a /32's only address is no network's
      {"fd42::1", "an address of this computer"},
      {"fe80::1", "an address of this computer"},
      {"::1", "a loopback address"},
      {"::", "the unspecified address"},
      {"ff02::fb", "a multicast address"},
      {"10.213.2.2", ""},
      {"10.213.2.254", ""},
      {"10.99.0.0", ""},  // a /31 has neither a network nor a broadcast address
      {"10.99.0.1", ""},
      {"1.0.0.0", ""},
      {"223.255.255.255", ""},
      {"8.8.8.8", ""},
      {"10.213.3.255", ""},
      {"10.213.3.0", ""},  // a network's address only in one of the networks given
      {"fd42::", ""},
      {"fd42::2", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(unusablePageAddress(*IPAddr::parse(c.address), lan, own), c.reason) << c.address;
  }
  // Without the computer's addresses, its own ones are like any other.
  EXPECT_EQ(unusablePageAddress(*IPAddr::parse("10.213.2.1"), lan), "");
}

TEST(LocalLink, TheComputersAddressesAreThoseOfEveryInterfaceWhateverItsState) {
  // Three interfaces cover the cases that matter: a loopback one that is up, one that is down but
  // has addresses, and one whose address lookup fails.
  struct Interfaces : InterfaceSource {
    OrError<std::vector<NetInterface>> list() override {
      std::vector<NetInterface> all(3);
      all[0].name = "lo";
      all[0].up = all[0].loopback = true;
      all[1].name = "eth0";  // down
      all[2].name = "broken";
      return {all, ""};
    }
    // The second value is the error text, empty on success. The unparsable text stands between two
    // good ones, to show that the addresses after it are still read.
    OrError<std::vector<std::string>> addresses(const NetInterface& interface) override {
      if (interface.name == "lo") return {{"127.0.0.1/8", "::1/128"}, ""};
      if (interface.name == "eth0") return {{"10.1.2.3/24", "garbage", "fe80::7/64"}, ""};
      return {{}, "no addresses"};
    }
  } interfaces;
  const LocalAddresses local = localAddresses(interfaces);
  EXPECT_EQ(listText(local.own), "[127.0.0.1 ::1 10.1.2.3 fe80::7]");
  std::vector<std::string> networks;
  for (const IPNet& network : local.networks) {
    networks.push_back(network.toString());
  }
  EXPECT_EQ(listText(networks), "[127.0.0.0/8 ::1/128 10.1.2.0/24 fe80::/64]");
}

}  // namespace
}  // namespace pvf
