// The browser's system calls on Winsock: IPv4 interfaces named by their address, WSAPoll, and
// WSARecvMsg with IP_PKTINFO and IPV6_PKTINFO.
#include "mdns_link.h"
#include "mdns_sockets.h"

#include <winsock2.h>

#include <ws2tcpip.h>

#include <mswsock.h>

#include "platform/windows_support.h"
#undef interface  // objbase.h's keyword macro, a name in the finder's headers

#include <cstring>

namespace pvf::mdns {
namespace {

SOCKET handleOf(const UniqueSocket& socket) {
  return static_cast<SOCKET>(socket.get());
}

// The interface's first IPv4 address, by which Winsock names it for IPv4 multicast.
std::optional<IPAddr> v4AddressOf(const NetInterface& wanted, InterfaceSource& interfaces) {
  const auto addresses = interfaces.addresses(wanted);
  if (!addresses.ok()) return std::nullopt;
  for (const std::string& text : addresses.value) {
    const auto cidr = parseCIDR(text);
    if (cidr && cidr->address.isV4()) return cidr->address;
  }
  return std::nullopt;
}

in_addr inAddrOf(const IPAddr& address) {
  in_addr result{};
  std::memcpy(&result, address.data(), 4);
  return result;
}

// One datagram into the buffer through WSARecvMsg, with its sender and arriving interface.
Datagram receiveDatagram(LPFN_WSARECVMSG receiveMessage, const UniqueSocket& socket,
                         std::span<std::uint8_t> buffer) {
  Datagram datagram;
  alignas(WSACMSGHDR) std::array<char, 256> control{};
  WSABUF data{static_cast<ULONG>(buffer.size()), reinterpret_cast<char*>(buffer.data())};
  WSAMSG message{};
  message.name = reinterpret_cast<sockaddr*>(&datagram.sender.storage);
  message.namelen = sizeof datagram.sender.storage;
  message.lpBuffers = &data;
  message.dwBufferCount = 1;
  message.Control = WSABUF{static_cast<ULONG>(control.size()), control.data()};
  DWORD size = 0;
  if (receiveMessage(handleOf(socket), &message, &size, nullptr, nullptr) != 0) {
    // A datagram socket reports an earlier send's ICMP error, or a datagram too long for the
    // buffer, on the next receive: the packets behind it are still there.
    const int error = ::WSAGetLastError();
    if (error == WSAECONNRESET || error == WSAEMSGSIZE) {
      datagram.outcome = Datagram::Outcome::dropped;
    }
    return datagram;
  }
  datagram.outcome = Datagram::Outcome::packet;
  datagram.size = size;
  datagram.sender.length = message.namelen;
  for (WSACMSGHDR* header = WSA_CMSG_FIRSTHDR(&message); header != nullptr;
       header = WSA_CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level == IPPROTO_IP && header->cmsg_type == IP_PKTINFO) {
      IN_PKTINFO info{};
      std::memcpy(&info, WSA_CMSG_DATA(header), sizeof info);
      datagram.interfaceIndex = info.ipi_ifindex;
    } else if (header->cmsg_level == IPPROTO_IPV6 && header->cmsg_type == IPV6_PKTINFO) {
      IN6_PKTINFO info{};
      std::memcpy(&info, WSA_CMSG_DATA(header), sizeof info);
      datagram.interfaceIndex = info.ipi6_ifindex;
    }
  }
  return datagram;
}

}  // namespace

std::optional<V4Interface> v4InterfaceOf(const NetInterface& candidate,
                                         InterfaceSource& interfaces) {
  if (candidate.v4Index == 0) return std::nullopt;  // no IPv4 on the adapter
  const auto address = v4AddressOf(candidate, interfaces);
  if (!address) return std::nullopt;
  return V4Interface{0, *address};
}

std::optional<unsigned> v6InterfaceOf(const NetInterface& candidate) {
  if (candidate.v6Index == 0) return std::nullopt;  // no IPv6 on the adapter
  return candidate.v6Index;
}

bool joinV4Group(const UniqueSocket& socket, const V4Interface& where) {
  ip_mreq request{};
  std::memcpy(&request.imr_multiaddr, kGroupV4.data(), kGroupV4.size());
  request.imr_interface = inAddrOf(where.address);
  return setOption(socket, IPPROTO_IP, IP_ADD_MEMBERSHIP, request);
}

bool sendV4Through(const UniqueSocket& socket, const V4Interface& where) {
  return setOption(socket, IPPROTO_IP, IP_MULTICAST_IF, inAddrOf(where.address));
}

std::array<bool, 2> waitReadable(const UniqueSocket& v4, const UniqueSocket& v6,
                                 std::chrono::milliseconds timeout) {
  // WSAPoll takes the open sockets only.
  WSAPOLLFD fds[2]{};
  std::size_t which[2]{};
  ULONG count = 0;
  for (std::size_t i = 0; i < 2; ++i) {
    const UniqueSocket& socket = i == 0 ? v4 : v6;
    if (!socket.valid()) continue;
    which[count] = i;
    fds[count++] = WSAPOLLFD{handleOf(socket), POLLRDNORM, 0};
  }
  std::array<bool, 2> readable{};
  if (::WSAPoll(fds, count, static_cast<INT>(timeout.count())) <= 0) return readable;
  for (ULONG i = 0; i < count; ++i) {
    readable[which[i]] = (fds[i].revents & (POLLRDNORM | POLLERR | POLLHUP)) != 0;
  }
  return readable;
}

ReceiveCall packetReceiver(const UniqueSocket& v4, const UniqueSocket& v6, std::string& error) {
  const DWORD on = 1;
  if (v4.valid()) setOption(v4, IPPROTO_IP, IP_PKTINFO, on);
  if (v6.valid()) setOption(v6, IPPROTO_IPV6, IPV6_PKTINFO, on);
  // WSARecvMsg is an extension function, asked of a socket.
  GUID id = WSAID_WSARECVMSG;
  LPFN_WSARECVMSG receiveMessage = nullptr;
  DWORD bytes = 0;
  if (::WSAIoctl(handleOf(v4.valid() ? v4 : v6), SIO_GET_EXTENSION_FUNCTION_POINTER, &id, sizeof id,
                 &receiveMessage, sizeof receiveMessage, &bytes, nullptr, nullptr) != 0) {
    error = socketError("WSAIoctl WSARecvMsg");
    return {};
  }
  return [receiveMessage](const UniqueSocket& socket, std::span<std::uint8_t> buffer) {
    return receiveDatagram(receiveMessage, socket, buffer);
  };
}

}  // namespace pvf::mdns
