// The TCP probe, portable, over the system's non-blocking connect (probe_connect.h).
#include "probe.h"

#include <string>

#include "probe_connect.h"
#include "socket.h"
#include "socket_address.h"

namespace pvf {
namespace {

class TcpDialer : public Dialer {
 public:
  bool probe(const IPAddr& address, std::uint16_t port,
             std::chrono::milliseconds timeout) override {
    const SocketAddress target = socketAddress(address, port);
    std::string error;  // a socket that cannot be made is a probe that failed
    const UniqueSocket socket =
        openNonBlockingSocket(target.family(), SOCK_STREAM, IPPROTO_TCP, error);
    if (!socket.valid()) return false;
    switch (startConnect(socket, target)) {
      case ConnectStart::connected:
        return true;
      case ConnectStart::failed:
        return false;
      case ConnectStart::pending:
        break;
    }
    // Once the socket is writable, its pending error tells whether the connection was made.
    int status = 0;
    return awaitConnect(socket, timeout) && getOption(socket, SOL_SOCKET, SO_ERROR, status) &&
           status == 0;
  }
};

}  // namespace

std::unique_ptr<Dialer> makeTcpDialer() {
  return std::make_unique<TcpDialer>();
}

}  // namespace pvf
