// The browser's system calls on POSIX systems: interfaces named by their index, poll, and
// recvmsg with IP_PKTINFO and IPV6_PKTINFO.
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstring>

#include "mdns_link.h"
#include "mdns_sockets.h"

namespace pvf::mdns {
namespace {

// One datagram into the buffer, with its sender and arriving interface.
Datagram receiveDatagram(const UniqueSocket& socket, std::span<std::uint8_t> buffer) {
  Datagram datagram;
  // The kernel writes cmsghdr records into this buffer, so it needs their alignment.
  alignas(cmsghdr) std::array<char, 256> control{};
  iovec data{buffer.data(), buffer.size()};
  msghdr message{};
  message.msg_name = &datagram.sender.storage;
  // Goes in as the room available and comes back as the length of the sender's address, which is
  // stored below.
  message.msg_namelen = sizeof datagram.sender.storage;
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control.data();
  message.msg_controllen = control.size();
  const ssize_t size = ::recvmsg(socket.get(), &message, MSG_DONTWAIT);
  // With nothing waiting, MSG_DONTWAIT makes recvmsg fail at once instead of blocking, and the
  // outcome stays as constructed. A datagram of 0 bytes is not a failure and counts as a packet.
  if (size < 0) return datagram;
  datagram.outcome = Datagram::Outcome::packet;
  datagram.size = static_cast<std::size_t>(size);
  datagram.sender.length = static_cast<int>(message.msg_namelen);
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
       header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level == IPPROTO_IP && header->cmsg_type == IP_PKTINFO) {
      in_pktinfo info{};
      // Copied out, because CMSG_DATA is not guaranteed to be aligned for the struct.
      std::memcpy(&info, CMSG_DATA(header), sizeof info);
      datagram.interfaceIndex = static_cast<unsigned>(info.ipi_ifindex);
    } else if (header->cmsg_level == IPPROTO_IPV6 && header->cmsg_type == IPV6_PKTINFO) {
      in6_pktinfo info{};
      std::memcpy(&info, CMSG_DATA(header), sizeof info);
      datagram.interfaceIndex = info.ipi6_ifindex;
    }
  }
  return datagram;
}

}  // namespace

// The index alone names an interface here, so the source is not asked and there is always a
// result.
std::optional<V4Interface> v4InterfaceOf(const NetInterface& candidate, InterfaceSource&) {
  return V4Interface{candidate.v4Index, {}};
}

std::optional<unsigned> v6InterfaceOf(const NetInterface& candidate) {
  return candidate.v6Index;
}

bool joinV4Group(const UniqueSocket& socket, const V4Interface& where) {
  ip_mreqn request{};
  std::memcpy(&request.imr_multiaddr, kGroupV4.data(), kGroupV4.size());
  request.imr_ifindex = static_cast<int>(where.index);
  // On failure errno must reach the caller untouched: SocketLink::join reads it to count an
  // existing membership as joined.
  return setOption(socket, IPPROTO_IP, IP_ADD_MEMBERSHIP, request);
}

// Sets the outgoing interface for the whole socket, so it has to precede each send that changes
// interface; SocketLink::send calls it every time. The group address stays zero, since only the
// interface is chosen.
bool sendV4Through(const UniqueSocket& socket, const V4Interface& where) {
  ip_mreqn request{};
  request.imr_ifindex = static_cast<int>(where.index);
  return setOption(socket, IPPROTO_IP, IP_MULTICAST_IF, request);
}

std::array<bool, 2> waitReadable(const UniqueSocket& v4, const UniqueSocket& v6,
                                 std::chrono::milliseconds timeout) {
  // poll passes over the socket that is not open (-1).
  std::array<pollfd, 2> fds{pollfd{v4.get(), POLLIN, 0}, pollfd{v6.get(), POLLIN, 0}};
  // A timeout (0) and an error (-1) both report neither socket as readable.
  if (::poll(fds.data(), fds.size(), static_cast<int>(timeout.count())) <= 0) return {};
  return {(fds[0].revents & POLLIN) != 0, (fds[1].revents & POLLIN) != 0};
}

// Turns on the control messages that receiveDatagram takes the interface index from; without them
// a packet arrives with no index. The error text is left alone, as a receiver is always returned.
ReceiveCall packetReceiver(const UniqueSocket& v4, const UniqueSocket& v6, std::string&) {
  const int on = 1;
  if (v4.valid()) setOption(v4, IPPROTO_IP, IP_PKTINFO, on);
  if (v6.valid()) setOption(v6, IPPROTO_IPV6, IPV6_RECVPKTINFO, on);
  return receiveDatagram;
}

}  // namespace pvf::mdns
