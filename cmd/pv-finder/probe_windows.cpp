// The TCP probe on Winsock: a non-blocking connect awaited by select.
#include "probe.h"
#include "socket.h"
#include "socket_address.h"

#include <winsock2.h>

#include <ws2tcpip.h>

#include <cstring>

namespace pvf {
namespace {

class TcpDialer : public Dialer {
 public:
  bool probe(const IPAddr& address, std::uint16_t port,
             std::chrono::milliseconds timeout) override {
    const SocketAddress target = socketAddress(address, port);
    UniqueSocket socket(::socket(target.family(), SOCK_STREAM, IPPROTO_TCP));
    if (!socket.valid()) return false;
    const SOCKET handle = static_cast<SOCKET>(socket.get());
    u_long nonBlocking = 1;
    if (::ioctlsocket(handle, FIONBIO, &nonBlocking) != 0) return false;
    if (::connect(handle, target.get(), target.length) == 0) return true;
    if (::WSAGetLastError() != WSAEWOULDBLOCK) return false;

    // A refused connection shows in the except set, an accepted one in the write set.
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(timeout);
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(handle, &writable);
    FD_SET(handle, &failed);
    timeval wait{static_cast<long>(left.count() / 1'000'000),
                 static_cast<long>(left.count() % 1'000'000)};
    if (::select(0, nullptr, &writable, &failed, &wait) <= 0) return false;
    if (FD_ISSET(handle, &failed)) return false;
    int status = 0;
    int size = sizeof status;
    if (::getsockopt(handle, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&status), &size) != 0) {
      return false;
    }
    return status == 0;
  }
};

}  // namespace

std::unique_ptr<Dialer> makeTcpDialer() {
  return std::make_unique<TcpDialer>();
}

}  // namespace pvf
