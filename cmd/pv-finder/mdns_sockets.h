// The system's calls under the browser's link (mdns_browser.cpp), as each system's backend makes
// them (mdns_browser_posix.cpp, mdns_browser_windows.cpp): naming an interface to the multicast
// DNS groups, joining the IPv4 group and sending through an interface, waiting for packets, and
// receiving one with the interface it arrived on.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "interfaces.h"
#include "ip.h"
#include "socket.h"
#include "socket_address.h"

namespace pvf::mdns {

// How the system names an interface to IPv4 multicast: by its index on POSIX systems, by its
// first IPv4 address on Winsock; the other member stays empty.
struct V4Interface {
  unsigned index = 0;
  IPAddr address;
  friend bool operator==(const V4Interface&, const V4Interface&) = default;
};

// The interface's name for IPv4 multicast, and its index for IPv6; nothing when the system
// cannot use the interface for that family (Windows: it lacks the protocol, or an IPv4 address).
std::optional<V4Interface> v4InterfaceOf(const NetInterface& candidate,
                                         InterfaceSource& interfaces);
std::optional<unsigned> v6InterfaceOf(const NetInterface& candidate);

// Joins the IPv4 group on the interface (IP_ADD_MEMBERSHIP); true when the system did.
bool joinV4Group(const UniqueSocket& socket, const V4Interface& where);
// Has the IPv4 socket send its multicast packets through the interface (IP_MULTICAST_IF).
bool sendV4Through(const UniqueSocket& socket, const V4Interface& where);

// Waits at most `timeout` until an open socket has something to read; which of the two (IPv4,
// IPv6) have.
std::array<bool, 2> waitReadable(const UniqueSocket& v4, const UniqueSocket& v6,
                                 std::chrono::milliseconds timeout);

// What one receive call brought: a packet in the caller's buffer, with its sender and the
// interface it arrived on (from IP_PKTINFO or IPV6_PKTINFO; 0 when the system did not say);
// a datagram that was dropped while those behind it still wait; or nothing, as nothing waits.
struct Datagram {
  enum class Outcome { packet, dropped, none };
  Outcome outcome = Outcome::none;
  std::size_t size = 0;
  SocketAddress sender;
  unsigned interfaceIndex = 0;
};
using ReceiveCall = std::function<Datagram(const UniqueSocket&, std::span<std::uint8_t> buffer)>;

// Has the open sockets report each packet's arriving interface, and gives the system's call that
// receives a packet with it; an empty one, with the error text set, when the system has none.
ReceiveCall packetReceiver(const UniqueSocket& v4, const UniqueSocket& v6, std::string& error);

}  // namespace pvf::mdns
