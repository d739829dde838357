#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "mdns_link.h"
#include "socket.h"
#include "socket_address.h"

namespace pvf::mdns {
namespace {

std::string systemError(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

template <class T>
bool setOption(int fd, int level, int name, const T& value) {
  return ::setsockopt(fd, level, name, &value, sizeof value) == 0;
}

// Binds a socket of the family to the multicast DNS port on every address, sharing the
// port with other responders on the machine.
UniqueSocket openSocket(int family, std::string& error) {
  UniqueSocket fd(::socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.valid()) {
    error = systemError("socket");
    return {};
  }
  const int on = 1;
  if (!setOption(fd.get(), SOL_SOCKET, SO_REUSEADDR, on)) {
    error = systemError("setsockopt SO_REUSEADDR");
    return {};
  }
  int bound = -1;
  if (family == AF_INET) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kPort);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    setOption(fd.get(), IPPROTO_IP, IP_MULTICAST_TTL, 255);
    setOption(fd.get(), IPPROTO_IP, IP_MULTICAST_LOOP, 1);
    bound = ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  } else {
    setOption(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, on);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(kPort);
    address.sin6_addr = in6addr_any;
    setOption(fd.get(), IPPROTO_IPV6, IPV6_MULTICAST_HOPS, 255);
    setOption(fd.get(), IPPROTO_IPV6, IPV6_MULTICAST_LOOP, 1);
    bound = ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  if (bound != 0) {
    error = systemError("bind");
    return {};
  }
  return fd;
}

// Packets arrive with the interface they came on (IP_PKTINFO, IPV6_PKTINFO).
class PosixLink : public PacketLink {
 public:
  PosixLink(UniqueSocket v4, UniqueSocket v6) : v4_(std::move(v4)), v6_(std::move(v6)) {
    const int on = 1;
    if (v4_.valid()) setOption(v4_.get(), IPPROTO_IP, IP_PKTINFO, on);
    if (v6_.valid()) setOption(v6_.get(), IPPROTO_IPV6, IPV6_RECVPKTINFO, on);
  }

  bool join(const std::vector<NetInterface>& usable) override {
    bool joined = false;
    for (const NetInterface& interface : usable) {
      if (v4_.valid() && !contains(v4Interfaces_, interface.v4Index)) {
        ip_mreqn request{};
        std::memcpy(&request.imr_multiaddr, kGroupV4.data(), kGroupV4.size());
        request.imr_ifindex = static_cast<int>(interface.v4Index);
        // Already a member (joined before the interface went down and came back) is joined too.
        if (setOption(v4_.get(), IPPROTO_IP, IP_ADD_MEMBERSHIP, request) || errno == EADDRINUSE) {
          v4Interfaces_.push_back(interface.v4Index);
          joined = true;
        }
      }
      if (v6_.valid() && !contains(v6Interfaces_, interface.v6Index)) {
        ipv6_mreq request{};
        std::memcpy(&request.ipv6mr_multiaddr, kGroupV6.data(), kGroupV6.size());
        request.ipv6mr_interface = interface.v6Index;
        if (setOption(v6_.get(), IPPROTO_IPV6, IPV6_JOIN_GROUP, request) || errno == EADDRINUSE) {
          v6Interfaces_.push_back(interface.v6Index);
          joined = true;
        }
      }
    }
    return joined;
  }

  void send(std::span<const std::uint8_t> packet) override {
    if (v4_.valid()) {
      sockaddr_in group{};
      group.sin_family = AF_INET;
      group.sin_port = htons(kPort);
      std::memcpy(&group.sin_addr, kGroupV4.data(), kGroupV4.size());
      for (const unsigned index : v4Interfaces_) {
        ip_mreqn request{};
        request.imr_ifindex = static_cast<int>(index);
        if (!setOption(v4_.get(), IPPROTO_IP, IP_MULTICAST_IF, request)) continue;
        ::sendto(v4_.get(), packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&group),
                 sizeof group);
      }
    }
    if (v6_.valid()) {
      for (const unsigned index : v6Interfaces_) {
        sockaddr_in6 group{};
        group.sin6_family = AF_INET6;
        group.sin6_port = htons(kPort);
        group.sin6_scope_id = index;
        std::memcpy(&group.sin6_addr, kGroupV6.data(), kGroupV6.size());
        if (!setOption(v6_.get(), IPPROTO_IPV6, IPV6_MULTICAST_IF, index)) continue;
        ::sendto(v6_.get(), packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&group),
                 sizeof group);
      }
    }
  }

  void receive(std::chrono::milliseconds timeout, const Receiver& received) override {
    std::array<pollfd, 2> fds{pollfd{v4_.get(), POLLIN, 0}, pollfd{v6_.get(), POLLIN, 0}};
    if (::poll(fds.data(), fds.size(), static_cast<int>(timeout.count())) <= 0) return;
    for (const pollfd& fd : fds) {
      if (fd.fd < 0 || (fd.revents & POLLIN) == 0) continue;
      for (int i = 0; i < kMaxPacketsPerWake; ++i) {
        Arrival from;
        const ssize_t size = receiveOne(fd.fd, from);
        if (size < 0) break;
        received(std::span<const std::uint8_t>(buffer_.data(), static_cast<std::size_t>(size)),
                 from);
      }
    }
  }

 private:
  static bool contains(const std::vector<unsigned>& indexes, unsigned index) {
    return std::find(indexes.begin(), indexes.end(), index) != indexes.end();
  }

  // One datagram into buffer_, with its sender and arriving interface; -1 when none waits.
  ssize_t receiveOne(int fd, Arrival& from) {
    sockaddr_storage sender{};
    alignas(cmsghdr) std::array<char, 256> control{};
    iovec data{buffer_.data(), buffer_.size()};
    msghdr message{};
    message.msg_name = &sender;
    message.msg_namelen = sizeof sender;
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    const ssize_t size = ::recvmsg(fd, &message, MSG_DONTWAIT);
    if (size < 0) return size;
    const Endpoint endpoint = endpointOf(sender);
    from.source = endpoint.address;
    from.port = endpoint.port;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
         header = CMSG_NXTHDR(&message, header)) {
      if (header->cmsg_level == IPPROTO_IP && header->cmsg_type == IP_PKTINFO) {
        in_pktinfo info{};
        std::memcpy(&info, CMSG_DATA(header), sizeof info);
        from.interfaceIndex = static_cast<unsigned>(info.ipi_ifindex);
      } else if (header->cmsg_level == IPPROTO_IPV6 && header->cmsg_type == IPV6_PKTINFO) {
        in6_pktinfo info{};
        std::memcpy(&info, CMSG_DATA(header), sizeof info);
        from.interfaceIndex = info.ipi6_ifindex;
      }
    }
    return size;
  }

  UniqueSocket v4_, v6_;
  std::vector<unsigned> v4Interfaces_, v6Interfaces_;  // joined
  std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(kMaxPacket);
};

}  // namespace

std::unique_ptr<PacketLink> openLink(const std::vector<NetInterface>& usable, InterfaceSource&,
                                     std::string& error) {
  std::string v4Error, v6Error;
  UniqueSocket v4 = openSocket(AF_INET, v4Error);
  UniqueSocket v6 = openSocket(AF_INET6, v6Error);
  if (!v4.valid() && !v6.valid()) {
    error = v4Error;
    return nullptr;
  }
  auto link = std::make_unique<PosixLink>(std::move(v4), std::move(v6));
  link->join(usable);
  return link;
}

}  // namespace pvf::mdns
