#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "probe.h"
#include "socket.h"

namespace pvf {
namespace {

class TcpDialer : public Dialer {
 public:
  bool probe(const IPAddr& address, std::uint16_t port,
             std::chrono::milliseconds timeout) override {
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (address.isV4()) {
      auto* in = reinterpret_cast<sockaddr_in*>(&storage);
      in->sin_family = AF_INET;
      in->sin_port = htons(port);
      std::memcpy(&in->sin_addr, address.data(), 4);
      length = sizeof(sockaddr_in);
    } else {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
      in6->sin6_family = AF_INET6;
      in6->sin6_port = htons(port);
      std::memcpy(&in6->sin6_addr, address.data(), 16);
      length = sizeof(sockaddr_in6);
    }

    UniqueSocket socket(::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!socket.valid()) return false;
    if (::connect(socket.get(), reinterpret_cast<sockaddr*>(&storage), length) == 0) return true;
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
