// The adapter records of the IP helper as the finder's interfaces, from records made here
// (the system's and Wine's shapes).
#include "interfaces_windows.h"

#include <gtest/gtest.h>

#include <cstring>

namespace pvf::windows {
namespace {

// A unicast address entry over a socket address of its own.
struct Unicast {
  Unicast(int family, const char* text, UINT8 prefix) {
    std::memset(&address, 0, sizeof address);
    address.ss_family = static_cast<ADDRESS_FAMILY>(family);
    void* bytes = family == AF_INET
                      ? static_cast<void*>(&reinterpret_cast<sockaddr_in*>(&address)->sin_addr)
                      : static_cast<void*>(&reinterpret_cast<sockaddr_in6*>(&address)->sin6_addr);
    EXPECT_EQ(::inet_pton(family, text, bytes), 1) << text;
    entry.Address.lpSockaddr = reinterpret_cast<sockaddr*>(&address);
    entry.Address.iSockaddrLength = sizeof address;
    entry.OnLinkPrefixLength = prefix;
  }
  sockaddr_storage address;
  IP_ADAPTER_UNICAST_ADDRESS entry{};
};

IP_ADAPTER_ADDRESSES adapter(const wchar_t* name, DWORD ipv4Index, DWORD ipv6Index,
                             IF_OPER_STATUS status, DWORD type, DWORD flags) {
  IP_ADAPTER_ADDRESSES record{};
  record.FriendlyName = const_cast<wchar_t*>(name);
  record.IfIndex = ipv4Index;
  record.Ipv6IfIndex = ipv6Index;
  record.OperStatus = status;
  record.IfType = type;
  record.Flags = flags;
  record.Mtu = 1500;
  return record;
}

TEST(Adapters, BecomeInterfacesWithTheirFriendlyNameFlagsAndIndexes) {
  Unicast v4(AF_INET, "192.168.1.20", 24), v6(AF_INET6, "fe80::1c2:3ff:fe04:506", 64);

  // Windows: two indexes; the name as the network settings show it.
  auto ethernet = adapter(L"Ethernet 2", 7, 12, IfOperStatusUp, IF_TYPE_ETHERNET_CSMACD, 0);
  NetInterface got = describeAdapter(ethernet);
  EXPECT_EQ(got.name, "Ethernet 2");
  EXPECT_EQ(got.v4Index, 7u);
  EXPECT_EQ(got.v6Index, 12u);
  EXPECT_EQ(got.mtu, 1500u);
  EXPECT_TRUE(got.up && got.multicast && !got.loopback);

  // A name beyond ASCII arrives in UTF-8.
  got = describeAdapter(adapter(L"WLAN-Verbindung \u00e4", 3, 3, IfOperStatusUp, 71, 0));
  EXPECT_EQ(got.name, "WLAN-Verbindung \xc3\xa4");

  // Down, without multicast, loopback.
  got = describeAdapter(adapter(L"Ethernet", 4, 4, IfOperStatusDown, IF_TYPE_ETHERNET_CSMACD,
                                IP_ADAPTER_NO_MULTICAST));
  EXPECT_FALSE(got.up || got.multicast);
  got = describeAdapter(
      adapter(L"Loopback Pseudo-Interface 1", 1, 1, IfOperStatusUp, IF_TYPE_SOFTWARE_LOOPBACK, 0));
  EXPECT_TRUE(got.loopback);

  // Wine: no IPv6 index; the IPv4 one serves when the adapter has IPv6 addresses.
  auto wine = adapter(L"pvf0", 5, 0, IfOperStatusUp, IF_TYPE_ETHERNET_CSMACD, 0);
  wine.FirstUnicastAddress = &v4.entry;
  v4.entry.Next = &v6.entry;
  EXPECT_EQ(describeAdapter(wine).v6Index, 5u);
  v4.entry.Next = nullptr;
  EXPECT_EQ(describeAdapter(wine).v6Index, 0u) << "no IPv6 address, no IPv6 index";
}

TEST(Adapters, ListTheirNetworksIPv4FirstWithTheOnLinkPrefix) {
  Unicast v6(AF_INET6, "fd42:213::1", 64), v4(AF_INET, "10.213.7.1", 29),
      link(AF_INET6, "fe80::1", 64), second(AF_INET, "192.168.1.20", 24);
  v6.entry.Next = &v4.entry;
  v4.entry.Next = &link.entry;
  link.entry.Next = &second.entry;
  auto record = adapter(L"Ethernet", 2, 2, IfOperStatusUp, IF_TYPE_ETHERNET_CSMACD, 0);
  record.FirstUnicastAddress = &v6.entry;
  EXPECT_EQ(adapterAddresses(record), (std::vector<std::string>{"10.213.7.1/29", "192.168.1.20/24",
                                                                "fd42:213::1/64", "fe80::1/64"}));
  record.FirstUnicastAddress = nullptr;
  EXPECT_TRUE(adapterAddresses(record).empty());
}

}  // namespace
}  // namespace pvf::windows
