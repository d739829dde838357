// Probes of loopback only.
#include "probe.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include "socket.h"

namespace pvf {
namespace {

// A TCP socket bound to 127.0.0.1 on a free port; listening when asked to.
struct LoopbackSocket {
  explicit LoopbackSocket(bool listening) : socket(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t size = sizeof address;
    ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &size);
    port = ntohs(address.sin_port);
    if (listening) {
      EXPECT_EQ(::listen(socket.get(), 8), 0);
    }
  }
  UniqueSocket socket;
  std::uint16_t port = 0;
};

const IPAddr kLoopback = *IPAddr::parse("127.0.0.1");

TEST(TcpDialer, ReportsWhetherTheConnectionWasAccepted) {
  auto dialer = makeTcpDialer();
  const std::chrono::seconds timeout(2);
  LoopbackSocket open(true);
  EXPECT_TRUE(dialer->probe(kLoopback, open.port, timeout));
  LoopbackSocket closed(false);  // bound, not listening: the connection is refused
  EXPECT_FALSE(dialer->probe(kLoopback, closed.port, timeout));
}

}  // namespace
}  // namespace pvf
