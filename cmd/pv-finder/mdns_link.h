// The browser's sockets behind an interface: the portable browser (mdns_link.cpp) runs the
// session over a link, which is the system's sockets (mdns_browser.cpp, over the system calls of
// mdns_sockets.h) or a test's own.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "interfaces.h"
#include "ip.h"
#include "mdns_browser.h"

namespace pvf::mdns {

inline constexpr std::uint16_t kPort = 5353;
inline constexpr std::array<std::uint8_t, 4> kGroupV4{224, 0, 0, 251};
inline constexpr std::array<std::uint8_t, 16> kGroupV6{0xff, 0x02, 0, 0, 0, 0, 0, 0,
                                                       0,    0,    0, 0, 0, 0, 0, 0xfb};
// Packets read from one socket per wake, so that a flood cannot keep the loop from its deadline.
inline constexpr int kMaxPacketsPerWake = 64;
inline constexpr std::size_t kMaxPacket = 9000;
// How often the browser looks at the interfaces again: to join those that came up, and to know
// the networks each packet's sender must lie in.
inline constexpr std::chrono::seconds kInterfaceRefresh{1};

// Where a received packet came from: its sender, and the interface it arrived on (the
// system's index for the packet's address family: NetInterface::v4Index or v6Index).
struct Arrival {
  IPAddr source;
  std::uint16_t port = 0;
  unsigned interfaceIndex = 0;
};
using Receiver = std::function<void(std::span<const std::uint8_t>, const Arrival&)>;

class PacketLink {
 public:
  virtual ~PacketLink() = default;
  // Sends the packet to the multicast DNS group of each address family on the interface, when
  // joined there, naming the interface explicitly: a new network namespace has no route for
  // multicast, so the routing table cannot be relied on to pick one.
  virtual void send(std::span<const std::uint8_t> packet, const NetInterface& where) = 0;
  // Waits at most `timeout` for packets, then hands those waiting (at most kMaxPacketsPerWake
  // per socket) to `received`, each with where it came from.
  virtual void receive(std::chrono::milliseconds timeout, const Receiver& received) = 0;
  // Joins the groups on those of the interfaces (all up and multicast-capable) not joined yet;
  // one that cannot be joined now is tried again at the next call. True when one was joined.
  virtual bool join(const std::vector<NetInterface>& usable) = 0;
};

// The browser over a link: each browse runs on a thread of its own, with a session per interface
// (answers from different interfaces are kept apart), sends each session's queries over the
// link on its interface and feeds it the packets the link receives there that came from the
// local link: from port 5353 and from an address in a network of the interface they arrived on
// (or IPv6 link-local). Every second it has the link join the interfaces that came up since.
// A sender that reaches its share of a session (SenderShare) is logged once. No query is longer
// than maxQuerySize bytes.
std::unique_ptr<ServiceBrowser> makeLinkBrowser(std::unique_ptr<PacketLink> link,
                                                InterfaceSource& interfaces,
                                                std::size_t maxQuerySize);

// The longest query that fits one frame of every interface over either address family: the
// smallest known MTU less the IPv6 and UDP headers, at least 512 bytes (the classic DNS
// message limit) and at most BrowseSession::kMaxQuerySize.
std::size_t maxQuerySizeFor(const std::vector<NetInterface>& interfaces);

// Binds to port 5353 of IPv4 and IPv6 and joins the groups on each of the interfaces (all up
// and multicast-capable) that can be joined now; `interfaces` gives their addresses where the
// system needs them. Nothing, with the error text set, when neither socket can be opened or the
// system cannot receive a packet with the interface it arrived on.
std::unique_ptr<PacketLink> openLink(const std::vector<NetInterface>& usable,
                                     InterfaceSource& interfaces, std::string& error);

}  // namespace pvf::mdns
