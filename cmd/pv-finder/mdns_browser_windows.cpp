// The browser's sockets on Winsock. Port 5353 is shared (SO_REUSEADDR) with the system's own
// multicast DNS responder, which Windows 10 and 11 run. IPv4 groups are joined and sent to by
// the interface's address, IPv6 ones by its index.
#include "ip.h"
#include "mdns_link.h"
#include "socket.h"
#include "socket_address.h"

#include <winsock2.h>

#include <ws2tcpip.h>

#include <mswsock.h>

#include "platform/windows_support.h"
#undef interface  // objbase.h's keyword macro, a name in the finder's headers

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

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

// Packets arrive with the interface they came on (IP_PKTINFO, IPV6_PKTINFO through
// WSARecvMsg).
class WinsockLink : public PacketLink {
 public:
  WinsockLink(UniqueSocket v4, UniqueSocket v6, InterfaceSource& interfaces)
      : v4_(std::move(v4)), v6_(std::move(v6)), interfaces_(interfaces) {
    const DWORD on = 1;
    if (v4_.valid()) setOption(handleOf(v4_), IPPROTO_IP, IP_PKTINFO, on);
    if (v6_.valid()) setOption(handleOf(v6_), IPPROTO_IPV6, IPV6_PKTINFO, on);
    GUID id = WSAID_WSARECVMSG;
    DWORD bytes = 0;
    const SOCKET any = handleOf(v4_.valid() ? v4_ : v6_);
    if (::WSAIoctl(any, SIO_GET_EXTENSION_FUNCTION_POINTER, &id, sizeof id, &receiveMessage_,
                   sizeof receiveMessage_, &bytes, nullptr, nullptr) != 0) {
      receiveMessage_ = nullptr;
    }
  }

  bool canReceive() const { return receiveMessage_ != nullptr; }

  bool join(const std::vector<NetInterface>& usable) override {
    bool joined = false;
    for (const NetInterface& candidate : usable) {
      const auto address = candidate.v4Index != 0 && v4_.valid()
                               ? v4AddressOf(candidate, interfaces_)
                               : std::nullopt;
      if (address && !joinedV4(*address)) {
        ip_mreq request{};
        std::memcpy(&request.imr_multiaddr, kGroupV4.data(), kGroupV4.size());
        request.imr_interface = *address;
        // Already a member (joined before the interface went down and came back) is joined too.
        if (setOption(handleOf(v4_), IPPROTO_IP, IP_ADD_MEMBERSHIP, request) ||
            ::WSAGetLastError() == WSAEADDRINUSE) {
          v4Interfaces_.push_back(*address);
          joined = true;
        }
      }
      if (candidate.v6Index != 0 && v6_.valid() &&
          std::find(v6Interfaces_.begin(), v6Interfaces_.end(), candidate.v6Index) ==
              v6Interfaces_.end()) {
        ipv6_mreq request{};
        std::memcpy(&request.ipv6mr_multiaddr, kGroupV6.data(), kGroupV6.size());
        request.ipv6mr_interface = candidate.v6Index;
        if (setOption(handleOf(v6_), IPPROTO_IPV6, IPV6_JOIN_GROUP, request) ||
            ::WSAGetLastError() == WSAEADDRINUSE) {
          v6Interfaces_.push_back(candidate.v6Index);
          joined = true;
        }
      }
    }
    return joined;
  }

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

  void receive(std::chrono::milliseconds timeout, const Receiver& received) override {
    WSAPOLLFD fds[2]{};
    ULONG count = 0;
    for (const UniqueSocket* socket : {&v4_, &v6_}) {
      if (socket->valid()) fds[count++] = WSAPOLLFD{handleOf(*socket), POLLRDNORM, 0};
    }
    if (::WSAPoll(fds, count, static_cast<INT>(timeout.count())) <= 0) return;
    for (ULONG i = 0; i < count; ++i) {
      if ((fds[i].revents & (POLLRDNORM | POLLERR | POLLHUP)) == 0) continue;
      for (int packet = 0; packet < kMaxPacketsPerWake; ++packet) {
        Arrival from;
        const int size = receiveOne(fds[i].fd, from);
        if (size >= 0) {
          received(std::span<const std::uint8_t>(buffer_.data(), static_cast<std::size_t>(size)),
                   from);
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
  bool joinedV4(const in_addr& address) const {
    for (const in_addr& joined : v4Interfaces_) {
      if (joined.s_addr == address.s_addr) return true;
    }
    return false;
  }

  // One datagram into buffer_, with its sender and arriving interface; -1 when none waits.
  int receiveOne(SOCKET socket, Arrival& from) {
    sockaddr_storage sender{};
    alignas(WSACMSGHDR) std::array<char, 256> control{};
    WSABUF data{static_cast<ULONG>(buffer_.size()), reinterpret_cast<char*>(buffer_.data())};
    WSAMSG message{};
    message.name = reinterpret_cast<sockaddr*>(&sender);
    message.namelen = sizeof sender;
    message.lpBuffers = &data;
    message.dwBufferCount = 1;
    message.Control = WSABUF{static_cast<ULONG>(control.size()), control.data()};
    DWORD size = 0;
    if (receiveMessage_(socket, &message, &size, nullptr, nullptr) != 0) return -1;
    const Endpoint endpoint = endpointOf(sender);
    from.source = endpoint.address;
    from.port = endpoint.port;
    for (WSACMSGHDR* header = WSA_CMSG_FIRSTHDR(&message); header != nullptr;
         header = WSA_CMSG_NXTHDR(&message, header)) {
      if (header->cmsg_level == IPPROTO_IP && header->cmsg_type == IP_PKTINFO) {
        IN_PKTINFO info{};
        std::memcpy(&info, WSA_CMSG_DATA(header), sizeof info);
        from.interfaceIndex = info.ipi_ifindex;
      } else if (header->cmsg_level == IPPROTO_IPV6 && header->cmsg_type == IPV6_PKTINFO) {
        IN6_PKTINFO info{};
        std::memcpy(&info, WSA_CMSG_DATA(header), sizeof info);
        from.interfaceIndex = info.ipi6_ifindex;
      }
    }
    return static_cast<int>(size);
  }

  UniqueSocket v4_, v6_;
  InterfaceSource& interfaces_;
  LPFN_WSARECVMSG receiveMessage_ = nullptr;
  std::vector<in_addr> v4Interfaces_;  // joined, by address
  std::vector<DWORD> v6Interfaces_;    // joined, by index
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
  auto link = std::make_unique<WinsockLink>(std::move(v4), std::move(v6), interfaces);
  if (!link->canReceive()) {
    error = systemError("WSAIoctl WSARecvMsg");
    return nullptr;
  }
  link->join(usable);
  return link;
}

}  // namespace pvf::mdns
