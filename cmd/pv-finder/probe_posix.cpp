// The TCP probe's connect on POSIX systems, awaited by poll.
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "probe_connect.h"

namespace pvf {
namespace {

// Errors that say the address's network cannot be reached from here, at the call: no route
// (the link went down and took its routes, or an unreachable route), the network down, or this
// computer's address gone from under the socket.
bool unreachableAtOnce(int error) {
  return error == ENETUNREACH || error == EHOSTUNREACH || error == ENETDOWN ||
         error == EADDRNOTAVAIL;
}

// The same of a pending connection. A host unreachable after the wait is the neighbour that never
// answered: nobody there, not a lost link.
bool unreachableLater(int error) {
  return error == ENETUNREACH || error == ENETDOWN;
}

}  // namespace

ConnectStart startConnect(const UniqueSocket& socket, const SocketAddress& target) {
  if (::connect(socket.get(), target.get(), static_cast<socklen_t>(target.length)) == 0) {
    return ConnectStart::connected;
  }
  if (errno == EINPROGRESS) return ConnectStart::pending;
  return unreachableAtOnce(errno) ? ConnectStart::unreachable : ConnectStart::failed;
}

ConnectEnd awaitConnect(const UniqueSocket& socket, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return ConnectEnd::timedOut;
    pollfd entry{socket.get(), POLLOUT, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return ConnectEnd::timedOut;
    if (ready < 0) return ConnectEnd::failed;
    int status = 0;
    if (!getOption(socket, SOL_SOCKET, SO_ERROR, status)) return ConnectEnd::failed;
    if (status == 0) return ConnectEnd::made;
    return unreachableLater(status) ? ConnectEnd::unreachable : ConnectEnd::failed;
  }
}

}  // namespace pvf
