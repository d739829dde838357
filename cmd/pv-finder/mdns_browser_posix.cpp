#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "mdns_link.h"
#include "socket.h"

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

class PosixLink : public PacketLink {
 public:
  PosixLink(UniqueSocket v4, std::vector<unsigned> v4Interfaces, UniqueSocket v6,
            std::vector<unsigned> v6Interfaces)
      : v4_(std::move(v4)),
        v6_(std::move(v6)),
        v4Interfaces_(std::move(v4Interfaces)),
        v6Interfaces_(std::move(v6Interfaces)) {}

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

  void receive(std::chrono::milliseconds timeout,
               const std::function<void(std::span<const std::uint8_t>)>& received) override {
    std::array<pollfd, 2> fds{pollfd{v4_.get(), POLLIN, 0}, pollfd{v6_.get(), POLLIN, 0}};
    if (::poll(fds.data(), fds.size(), static_cast<int>(timeout.count())) <= 0) return;
    for (const pollfd& fd : fds) {
      if (fd.fd < 0 || (fd.revents & POLLIN) == 0) continue;
      for (int i = 0; i < kMaxPacketsPerWake; ++i) {
        const ssize_t size = ::recv(fd.fd, buffer_.data(), buffer_.size(), MSG_DONTWAIT);
        if (size < 0) break;
        received(std::span<const std::uint8_t>(buffer_.data(), static_cast<std::size_t>(size)));
      }
    }
  }

 private:
  UniqueSocket v4_, v6_;
  std::vector<unsigned> v4Interfaces_, v6Interfaces_;
  std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(kMaxPacket);
};

}  // namespace

std::unique_ptr<PacketLink> openLink(const std::vector<NetInterface>& usable, InterfaceSource&,
                                     std::string& error) {
  std::string v4Error, v6Error;
  UniqueSocket v4 = openSocket(AF_INET, v4Error);
  UniqueSocket v6 = openSocket(AF_INET6, v6Error);
  std::vector<unsigned> v4Joined, v6Joined;
  for (const NetInterface& interface : usable) {
    if (v4.valid()) {
      ip_mreqn request{};
      std::memcpy(&request.imr_multiaddr, kGroupV4.data(), kGroupV4.size());
      request.imr_ifindex = static_cast<int>(interface.v4Index);
      if (setOption(v4.get(), IPPROTO_IP, IP_ADD_MEMBERSHIP, request)) {
        v4Joined.push_back(interface.v4Index);
      }
    }
    if (v6.valid()) {
      ipv6_mreq request{};
      std::memcpy(&request.ipv6mr_multiaddr, kGroupV6.data(), kGroupV6.size());
      request.ipv6mr_interface = interface.v6Index;
      if (setOption(v6.get(), IPPROTO_IPV6, IPV6_JOIN_GROUP, request)) {
        v6Joined.push_back(interface.v6Index);
      }
    }
  }
  if (v4Joined.empty()) v4.reset();
  if (v6Joined.empty()) v6.reset();
  if (!v4.valid() && !v6.valid()) {
    error = !v4Error.empty() ? v4Error : !v6Error.empty() ? v6Error : kNoInterfaceError;
    return nullptr;
  }
  return std::make_unique<PosixLink>(std::move(v4), std::move(v4Joined), std::move(v6),
                                     std::move(v6Joined));
}

}  // namespace pvf::mdns
