// The portable part of the browser: the query name it asks for, and its link over the system's
// sockets (mdns_link.h), whose system calls each backend makes (mdns_sockets.h).
#include "mdns_browser.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "mdns_link.h"
#include "mdns_sockets.h"
#include "socket.h"
#include "socket_address.h"

namespace pvf::mdns {

std::optional<dns::Name> browseName(const std::string& service, const std::string& domain) {
  auto trimmed = [](std::string text) {
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text;
  };
  std::string domainText = trimmed(domain);
  if (domainText.empty()) domainText = "local";
  return dns::nameFromDotted(trimmed(service) + "." + domainText);
}

namespace {

// Binds a non-blocking socket of the family to the multicast DNS port on every address, sharing
// the port (SO_REUSEADDR) with other responders on the machine: avahi-daemon, or the one Windows
// 10 and 11 run.
UniqueSocket openSocket(int family, std::string& error) {
  UniqueSocket socket = openNonBlockingSocket(family, SOCK_DGRAM, IPPROTO_UDP, error);
  if (!socket.valid()) return {};
  if (!setOption(socket, SOL_SOCKET, SO_REUSEADDR, 1)) {
    error = socketError("setsockopt SO_REUSEADDR");
    return {};
  }
  IPAddr any;
  if (family == AF_INET) {
    any = IPAddr::v4({});
    setOption(socket, IPPROTO_IP, IP_MULTICAST_TTL, 255);
    setOption(socket, IPPROTO_IP, IP_MULTICAST_LOOP, 1);
  } else {
    any = IPAddr::v6({});
    setOption(socket, IPPROTO_IPV6, IPV6_V6ONLY, 1);
    setOption(socket, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, 255);
    setOption(socket, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, 1);
  }
  if (!bindSocket(socket, socketAddress(any, kPort))) {
    error = socketError("bind");
    return {};
  }
  return socket;
}

template <class T>
bool contains(const std::vector<T>& items, const T& item) {
  return std::find(items.begin(), items.end(), item) != items.end();
}

// Packets arrive with the interface they came on (IP_PKTINFO, IPV6_PKTINFO). IPv4 groups are
// joined and sent to by the system's name for the interface, IPv6 ones by its index.
class SocketLink : public PacketLink {
 public:
  SocketLink(UniqueSocket v4, UniqueSocket v6, InterfaceSource& interfaces, ReceiveCall receive)
      : v4_(std::move(v4)),
        v6_(std::move(v6)),
        interfaces_(interfaces),
        receive_(std::move(receive)) {}

  bool join(const std::vector<NetInterface>& usable) override {
    bool joined = false;
    for (const NetInterface& candidate : usable) {
      Route& route = routes_[candidate.name];
      route = Route{};
      const auto v4 = v4_.valid() ? v4InterfaceOf(candidate, interfaces_) : std::nullopt;
      // Already a member (joined before the interface went down and came back) is joined too.
      if (v4 && !contains(v4Interfaces_, *v4) &&
          (joinV4Group(v4_, *v4) || lastErrorIsAddressInUse())) {
        v4Interfaces_.push_back(*v4);
        joined = true;
      }
      if (v4 && contains(v4Interfaces_, *v4)) route.v4 = v4;
      const auto v6 = v6_.valid() ? v6InterfaceOf(candidate) : std::nullopt;
      if (v6 && !contains(v6Interfaces_, *v6) && (joinV6Group(*v6) || lastErrorIsAddressInUse())) {
        v6Interfaces_.push_back(*v6);
        joined = true;
      }
      if (v6 && contains(v6Interfaces_, *v6)) route.v6 = v6;
    }
    return joined;
  }

  void send(std::span<const std::uint8_t> packet, const NetInterface& where) override {
    const auto route = routes_.find(where.name);
    if (route == routes_.end()) return;
    if (route->second.v4 && sendV4Through(v4_, *route->second.v4)) {
      sendTo(v4_, packet, socketAddress(IPAddr::v4(kGroupV4), kPort));
    }
    if (const auto index = route->second.v6) {
      const SocketAddress group = socketAddress(IPAddr::v6(kGroupV6), kPort, *index);
      if (setOption(v6_, IPPROTO_IPV6, IPV6_MULTICAST_IF, *index)) sendTo(v6_, packet, group);
    }
  }

  void receive(std::chrono::milliseconds timeout, const Receiver& received) override {
    const std::array<bool, 2> readable = waitReadable(v4_, v6_, timeout);
    const std::array<const UniqueSocket*, 2> sockets{&v4_, &v6_};
    for (std::size_t i = 0; i < sockets.size(); ++i) {
      if (!readable[i]) continue;
      for (int packet = 0; packet < kMaxPacketsPerWake; ++packet) {
        const Datagram datagram = receive_(*sockets[i], buffer_);
        if (datagram.outcome == Datagram::Outcome::none) break;
        if (datagram.outcome == Datagram::Outcome::dropped) continue;
        const Endpoint sender = endpointOf(*datagram.sender.get());
        received(std::span<const std::uint8_t>(buffer_.data(), datagram.size),
                 Arrival{sender.address, sender.port, datagram.interfaceIndex});
      }
    }
  }

 private:
  bool joinV6Group(unsigned index) {
    ipv6_mreq request{};
    std::memcpy(&request.ipv6mr_multiaddr, kGroupV6.data(), kGroupV6.size());
    request.ipv6mr_interface = index;
    return setOption(v6_, IPPROTO_IPV6, IPV6_JOIN_GROUP, request);
  }

  UniqueSocket v4_, v6_;
  InterfaceSource& interfaces_;
  ReceiveCall receive_;
  // How packets are sent to the groups on an interface, by its name: through what the
  // system joined there at the last listing.
  struct Route {
    std::optional<V4Interface> v4;
    std::optional<unsigned> v6;
  };
  std::vector<V4Interface> v4Interfaces_;  // joined
  std::vector<unsigned> v6Interfaces_;     // joined, by index
  std::map<std::string, Route> routes_;
  std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(kMaxPacket);
};

}  // namespace

std::unique_ptr<PacketLink> openLink(const std::vector<NetInterface>& usable,
                                     InterfaceSource& interfaces, std::string& error) {
  std::string v4Error, v6Error;
  UniqueSocket v4 = openSocket(AF_INET, v4Error);
  UniqueSocket v6 = openSocket(AF_INET6, v6Error);
  if (!v4.valid() && !v6.valid()) {
    error = v4Error;
    return nullptr;
  }
  ReceiveCall receive = packetReceiver(v4, v6, error);
  if (!receive) return nullptr;
  auto link =
      std::make_unique<SocketLink>(std::move(v4), std::move(v6), interfaces, std::move(receive));
  link->join(usable);
  return link;
}

}  // namespace pvf::mdns
