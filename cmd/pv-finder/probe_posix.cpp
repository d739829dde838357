#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "probe.h"
#include "socket.h"
#include "socket_address.h"

namespace pvf {
namespace {

class TcpDialer : public Dialer {
 public:
  bool probe(const IPAddr& address, std::uint16_t port,
             std::chrono::milliseconds timeout) override {
    const SocketAddress target = socketAddress(address, port);
    UniqueSocket socket(::socket(target.family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!socket.valid()) return false;
    if (::connect(socket.get(), target.get(), static_cast<socklen_t>(target.length)) == 0)
      return true;
    if (errno != EINPROGRESS) return false;

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd entry{socket.get(), POLLOUT, 0};
      const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return false;
      int status = 0;
      socklen_t size = sizeof status;
      if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &status, &size) != 0) return false;
      return status == 0;
    }
  }
};

}  // namespace

std::unique_ptr<Dialer> makeTcpDialer() {
  return std::make_unique<TcpDialer>();
}

}  // namespace pvf
