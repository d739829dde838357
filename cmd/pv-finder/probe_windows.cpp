// The TCP probe's connect on Winsock, awaited by select.
#include <winsock2.h>

#include "probe_connect.h"

namespace pvf {
namespace {

// Errors that say the address's network cannot be reached from here, at the call: no route
// (the link went down and took its routes), the network down, or this computer's address gone.
bool unreachableAtOnce(int error) {
  return error == WSAENETUNREACH || error == WSAEHOSTUNREACH || error == WSAENETDOWN ||
         error == WSAEADDRNOTAVAIL;
}

// The same of a pending connection. A host unreachable after the wait is the neighbour that never
// answered: nobody there, not a lost link.
bool unreachableLater(int error) {
  return error == WSAENETUNREACH || error == WSAENETDOWN;
}

}  // namespace

ConnectStart startConnect(const UniqueSocket& socket, const SocketAddress& target) {
  if (::connect(static_cast<SOCKET>(socket.get()), target.get(), target.length) == 0) {
    return ConnectStart::connected;
  }
  const int error = ::WSAGetLastError();
  if (error == WSAEWOULDBLOCK) return ConnectStart::pending;
  return unreachableAtOnce(error) ? ConnectStart::unreachable : ConnectStart::failed;
}

ConnectEnd awaitConnect(const UniqueSocket& socket, std::chrono::milliseconds timeout) {
  const SOCKET handle = static_cast<SOCKET>(socket.get());
  // A failed connection shows in the except set, an accepted one in the write set.
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(timeout);
  fd_set writable, failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(handle, &writable);
  FD_SET(handle, &failed);
  timeval wait{static_cast<long>(left.count() / 1'000'000),
               static_cast<long>(left.count() % 1'000'000)};
  const int ready = ::select(0, nullptr, &writable, &failed, &wait);
  if (ready == 0) return ConnectEnd::timedOut;
  if (ready < 0) return ConnectEnd::failed;
  int status = 0;
  if (!getOption(socket, SOL_SOCKET, SO_ERROR, status)) return ConnectEnd::failed;
  if (status == 0 && !FD_ISSET(handle, &failed)) return ConnectEnd::made;
  return unreachableLater(status) ? ConnectEnd::unreachable : ConnectEnd::failed;
}

}  // namespace pvf
