// The browser's sockets behind an interface: the portable browser (mdns_link.cpp) runs the
// session over a link that each system's backend opens (mdns_browser_posix.cpp,
// mdns_browser_windows.cpp).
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
#include "mdns_browser.h"

namespace pvf::mdns {

inline constexpr std::uint16_t kPort = 5353;
inline constexpr std::array<std::uint8_t, 4> kGroupV4{224, 0, 0, 251};
inline constexpr std::array<std::uint8_t, 16> kGroupV6{0xff, 0x02, 0, 0, 0, 0, 0, 0,
                                                       0,    0,    0, 0, 0, 0, 0, 0xfb};
// Packets read from one socket per wake, so that a flood cannot keep the loop from its deadline.
inline constexpr int kMaxPacketsPerWake = 64;
inline constexpr std::size_t kMaxPacket = 9000;
inline constexpr const char* kNoInterfaceError =
    "no up, multicast-capable interface could join the multicast DNS groups";

class PacketLink {
 public:
  virtual ~PacketLink() = default;
  // Sends the packet to the multicast DNS group of each address family on every joined
  // interface, naming the interface explicitly: a new network namespace has no route for
  // multicast, so the routing table cannot be relied on to pick one.
  virtual void send(std::span<const std::uint8_t> packet) = 0;
  // Waits at most `timeout` for packets, then hands those waiting (at most kMaxPacketsPerWake
  // per socket) to `received`.
  virtual void receive(std::chrono::milliseconds timeout,
                       const std::function<void(std::span<const std::uint8_t>)>& received) = 0;
};

// The browser over a link: each browse runs on a thread of its own, sends the session's queries
// over the link and feeds it the packets the link receives. No query is longer than
// maxQuerySize bytes.
std::unique_ptr<ServiceBrowser> makeLinkBrowser(std::unique_ptr<PacketLink> link,
                                                std::size_t maxQuerySize);

// The longest query that fits one frame of every interface over either address family: the
// smallest known MTU less the IPv6 and UDP headers, at least 512 bytes (the classic DNS
// message limit) and at most BrowseSession::kMaxQuerySize.
std::size_t maxQuerySizeFor(const std::vector<NetInterface>& interfaces);

// Binds to port 5353 of IPv4 and IPv6 and joins the groups on each of the interfaces (all up
// and multicast-capable); `interfaces` gives their addresses where the system needs them.
// Nothing, with the error text set, when no interface could join.
std::unique_ptr<PacketLink> openLink(const std::vector<NetInterface>& usable,
                                     InterfaceSource& interfaces, std::string& error);

}  // namespace pvf::mdns
