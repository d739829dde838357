// The browser's sockets on Winsock. Port 5353 is shared (SO_REUSEADDR) with the system's own
// multicast DNS responder, which Windows 10 and 11 run. IPv4 groups are joined and sent to by
// the interface's address, IPv6 ones by its index.
#include "ip.h"
#include "mdns_link.h"
#include "socket.h"

#include <winsock2.h>

#include <ws2tcpip.h>

#include "platform/windows_support.h"
#undef interface  // objbase.h's keyword macro, a name in the finder's headers

#include <cstring>

namespace pvf::mdns {
namespace {

std::string systemError(const char* what) {
  return std::string(what) + ": " +
         migratus::platform::windows::SystemMessage(static_cast<DWORD>(::WSAGetLastError()));
}

template <class T>
bool setOption(SOCKET socket, int level, int name, const T& value) {
  return ::setsockopt(socket, level, name, reinterpret_cast<const char*>(&value), sizeof value) ==
         0;
}

SOCKET handleOf(const UniqueSocket& socket) {
  return static_cast<SOCKET>(socket.get());
}

// Binds a non-blocking socket of the family to the multicast DNS port on every address.
UniqueSocket openSocket(int family, std::string& error) {
  UniqueSocket socket(::socket(family, SOCK_DGRAM, IPPROTO_UDP));
  if (!socket.valid()) {
    error = systemError("socket");
    return {};
  }
  const SOCKET handle = handleOf(socket);
  u_long nonBlocking = 1;
  if (::ioctlsocket(handle, FIONBIO, &nonBlocking) != 0) {
    error = systemError("ioctlsocket FIONBIO");
    return {};
  }
  const BOOL on = TRUE;
  if (!setOption(handle, SOL_SOCKET, SO_REUSEADDR, on)) {
    error = systemError("setsockopt SO_REUSEADDR");
    return {};
  }
  const DWORD ttl = 255, loop = 1;
  int bound = SOCKET_ERROR;
  if (family == AF_INET) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kPort);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    setOption(handle, IPPROTO_IP, IP_MULTICAST_TTL, ttl);
    setOption(handle, IPPROTO_IP, IP_MULTICAST_LOOP, loop);
    bound = ::bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof address);
  } else {
    const DWORD v6Only = 1;
    setOption(handle, IPPROTO_IPV6, IPV6_V6ONLY, v6Only);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(kPort);
    address.sin6_addr = in6addr_any;
    setOption(handle, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, ttl);
    setOption(handle, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, loop);
    bound = ::bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  if (bound != 0) {
    error = systemError("bind");
    return {};
  }
  return socket;
}

// The interface's first IPv4 address, by which Winsock names it for IPv4 multicast.
std::optional<in_addr> v4AddressOf(const NetInterface& wanted, InterfaceSource& interfaces) {
  const auto addresses = interfaces.addresses(wanted);
  if (!addresses.ok()) return std::nullopt;
  for (const std::string& text : addresses.value) {
    const auto cidr = parseCIDR(text);
    if (!cidr || !cidr->address.isV4()) continue;
    in_addr address{};
    std::memcpy(&address, cidr->address.data(), 4);
    return address;
  }
  return std::nullopt;
}

class WinsockLink : public PacketLink {
 public:
  WinsockLink(UniqueSocket v4, std::vector<in_addr> v4Interfaces, UniqueSocket v6,
              std::vector<DWORD> v6Interfaces)
      : v4_(std::move(v4)),
        v6_(std::move(v6)),
        v4Interfaces_(std::move(v4Interfaces)),
        v6Interfaces_(std::move(v6Interfaces)) {}

  void send(std::span<const std::uint8_t> packet) override {
    const char* data = reinterpret_cast<const char*>(packet.data());
    const int size = static_cast<int>(packet.size());
    if (v4_.valid()) {
      sockaddr_in group{};
      group.sin_family = AF_INET;
      group.sin_port = htons(kPort);
      std::memcpy(&group.sin_addr, kGroupV4.data(), kGroupV4.size());
      for (const in_addr& address : v4Interfaces_) {
        if (!setOption(handleOf(v4_), IPPROTO_IP, IP_MULTICAST_IF, address)) continue;
        ::sendto(handleOf(v4_), data, size, 0, reinterpret_cast<sockaddr*>(&group), sizeof group);
      }
    }
    if (v6_.valid()) {
      for (const DWORD index : v6Interfaces_) {
        sockaddr_in6 group{};
        group.sin6_family = AF_INET6;
        group.sin6_port = htons(kPort);
        group.sin6_scope_id = index;
        std::memcpy(&group.sin6_addr, kGroupV6.data(), kGroupV6.size());
        if (!setOption(handleOf(v6_), IPPROTO_IPV6, IPV6_MULTICAST_IF, index)) continue;
        ::sendto(handleOf(v6_), data, size, 0, reinterpret_cast<sockaddr*>(&group), sizeof group);
      }
    }
  }

  void receive(std::chrono::milliseconds timeout,
               const std::function<void(std::span<const std::uint8_t>)>& received) override {
    WSAPOLLFD fds[2]{};
    ULONG count = 0;
    for (const UniqueSocket* socket : {&v4_, &v6_}) {
      if (socket->valid()) fds[count++] = WSAPOLLFD{handleOf(*socket), POLLRDNORM, 0};
    }
    if (::WSAPoll(fds, count, static_cast<INT>(timeout.count())) <= 0) return;
    for (ULONG i = 0; i < count; ++i) {
      if ((fds[i].revents & (POLLRDNORM | POLLERR | POLLHUP)) == 0) continue;
      for (int packet = 0; packet < kMaxPacketsPerWake; ++packet) {
        const int size = ::recv(fds[i].fd, reinterpret_cast<char*>(buffer_.data()),
                                static_cast<int>(buffer_.size()), 0);
        if (size >= 0) {
          received(std::span<const std::uint8_t>(buffer_.data(), static_cast<std::size_t>(size)));
          continue;
        }
        // A datagram socket reports an earlier send's ICMP error, or a datagram too long for
        // the buffer, on the next receive: the packets behind it are still there.
        const int error = ::WSAGetLastError();
        if (error != WSAECONNRESET && error != WSAEMSGSIZE) break;
      }
    }
  }

 private:
  UniqueSocket v4_, v6_;
  std::vector<in_addr> v4Interfaces_;
  std::vector<DWORD> v6Interfaces_;
  std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(kMaxPacket);
};

}  // namespace

std::unique_ptr<PacketLink> openLink(const std::vector<NetInterface>& usable,
                                     InterfaceSource& interfaces, std::string& error) {
  std::string v4Error, v6Error;
  UniqueSocket v4 = openSocket(AF_INET, v4Error);
  UniqueSocket v6 = openSocket(AF_INET6, v6Error);
  std::vector<in_addr> v4Joined;
  std::vector<DWORD> v6Joined;
  for (const NetInterface& candidate : usable) {
    const auto address =
        candidate.v4Index != 0 && v4.valid() ? v4AddressOf(candidate, interfaces) : std::nullopt;
    if (address) {
      ip_mreq request{};
      std::memcpy(&request.imr_multiaddr, kGroupV4.data(), kGroupV4.size());
      request.imr_interface = *address;
      if (setOption(handleOf(v4), IPPROTO_IP, IP_ADD_MEMBERSHIP, request)) {
        v4Joined.push_back(*address);
      }
    }
    if (candidate.v6Index != 0 && v6.valid()) {
      ipv6_mreq request{};
      std::memcpy(&request.ipv6mr_multiaddr, kGroupV6.data(), kGroupV6.size());
      request.ipv6mr_interface = candidate.v6Index;
      if (setOption(handleOf(v6), IPPROTO_IPV6, IPV6_JOIN_GROUP, request)) {
        v6Joined.push_back(candidate.v6Index);
      }
    }
  }
  if (v4Joined.empty()) v4.reset();
  if (v6Joined.empty()) v6.reset();
  if (!v4.valid() && !v6.valid()) {
    error = !v4Error.empty() ? v4Error : !v6Error.empty() ? v6Error : kNoInterfaceError;
    return nullptr;
  }
  return std::make_unique<WinsockLink>(std::move(v4), std::move(v4Joined), std::move(v6),
                                       std::move(v6Joined));
}

}  // namespace pvf::mdns
