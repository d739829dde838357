// The TCP probe's connect on POSIX systems, awaited by poll.
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "probe_connect.h"

namespace pvf {

ConnectStart startConnect(const UniqueSocket& socket, const SocketAddress& target) {
  if (::connect(socket.get(), target.get(), static_cast<socklen_t>(target.length)) == 0) {
    return ConnectStart::connected;
  }
  return errno == EINPROGRESS ? ConnectStart::pending : ConnectStart::failed;
}

bool awaitConnect(const UniqueSocket& socket, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd entry{socket.get(), POLLOUT, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0;
  }
}

}  // namespace pvf
