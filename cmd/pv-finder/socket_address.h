// The system's socket address of an IP address and port, as connect takes it, and back, as a
// packet's sender comes. The structures are the same on POSIX systems and on Winsock, and so are
// the names of the socket options and their levels; only their headers differ.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#undef interface  // objbase.h's keyword macro, a name in the finder's headers
#else
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <array>
#include <cstdint>
#include <cstring>

#include "ip.h"

namespace pvf {

struct SocketAddress {
  sockaddr_storage storage{};
  int length = 0;

  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
  int family() const { return storage.ss_family; }
};

// The socket address of the address and port; an IPv6 one with the scope (the interface's index
// for a link-local or multicast address).
inline SocketAddress socketAddress(const IPAddr& address, std::uint16_t port,
                                   std::uint32_t scope = 0) {
  SocketAddress result;
  if (address.isV4()) {
    auto* in = reinterpret_cast<sockaddr_in*>(&result.storage);
    in->sin_family = AF_INET;
    in->sin_port = htons(port);
    std::memcpy(&in->sin_addr, address.data(), 4);
    result.length = sizeof(sockaddr_in);
  } else {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&result.storage);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    in6->sin6_scope_id = scope;
    std::memcpy(&in6->sin6_addr, address.data(), 16);
    result.length = sizeof(sockaddr_in6);
  }
  return result;
}

// The address and port of a socket address the system filled in (a packet's sender, an
// interface's address); the address stays empty for a family other than IPv4 and IPv6.
struct Endpoint {
  IPAddr address;
  std::uint16_t port = 0;
};

inline Endpoint endpointOf(const sockaddr& address) {
  Endpoint endpoint;
  if (address.sa_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(address);
    std::array<std::uint8_t, 4> bytes{};
    std::memcpy(bytes.data(), &in.sin_addr, 4);
    endpoint.address = IPAddr::v4(bytes);
    endpoint.port = ntohs(in.sin_port);
  } else if (address.sa_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
    std::array<std::uint8_t, 16> bytes{};
    std::memcpy(bytes.data(), &in6.sin6_addr, 16);
    endpoint.address = IPAddr::v6(bytes);
    endpoint.port = ntohs(in6.sin6_port);
  }
  return endpoint;
}

}  // namespace pvf
