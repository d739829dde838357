// The TCP probe's connect on Winsock, awaited by select.
#include <winsock2.h>

#include "probe_connect.h"

namespace pvf {

ConnectStart startConnect(const UniqueSocket& socket, const SocketAddress& target) {
  if (::connect(static_cast<SOCKET>(socket.get()), target.get(), target.length) == 0) {
    return ConnectStart::connected;
  }
  return ::WSAGetLastError() == WSAEWOULDBLOCK ? ConnectStart::pending : ConnectStart::failed;
}

bool awaitConnect(const UniqueSocket& socket, std::chrono::milliseconds timeout) {
  const SOCKET handle = static_cast<SOCKET>(socket.get());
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
  return !FD_ISSET(handle, &failed);
}

}  // namespace pvf
