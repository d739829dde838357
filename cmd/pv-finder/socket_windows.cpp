/*
 * Maps the portable socket functions onto Winsock, casting handles, buffers and lengths to the
 * types it takes. Winsock must be started first, so a SocketLibrary has to outlive the sockets.
 * Failures are read from WSAGetLastError, not errno, before another Winsock call can replace them.
 */
#include <winsock2.h>

#include <system_error>

#include "platform/windows_support.h"
#include "socket.h"
#include "socket_address.h"

namespace pvf {

namespace {

SOCKET handleOf(const UniqueSocket& socket) {
  return static_cast<SOCKET>(socket.get());
}

}  // namespace

void closeSocket(SocketHandle socket) {
  ::closesocket(static_cast<SOCKET>(socket));
}

SocketLibrary::SocketLibrary() {
  WSADATA data{};
  // WSAStartup returns its error directly. When the constructor throws, the destructor does not
  // run, so WSACleanup is paired only with a start that succeeded.
  const int error = ::WSAStartup(MAKEWORD(2, 2), &data);
  if (error != 0) throw std::system_error(error, std::system_category(), "WSAStartup");
}

SocketLibrary::~SocketLibrary() {
  ::WSACleanup();
}

UniqueSocket openNonBlockingSocket(int family, int type, int protocol, std::string& error) {
  UniqueSocket socket(::socket(family, type, protocol));
  if (!socket.valid()) {
    error = socketError("socket");
    return {};
  }
  // The socket type takes no non-blocking flag here, so a second call switches the mode; a
  // non-zero value turns it on.
  u_long nonBlocking = 1;
  if (::ioctlsocket(handleOf(socket), FIONBIO, &nonBlocking) != 0) {
    // The text is made before the return, which closes the socket: closesocket could replace the
    // error to be reported.
    error = socketError("ioctlsocket FIONBIO");
    return {};
  }
  return socket;
}

std::string socketError(const char* what) {
  return std::string(what) + ": " +
         migratus::platform::windows::SystemMessage(static_cast<DWORD>(::WSAGetLastError()));
}

bool lastErrorIsAddressInUse() {
  return ::WSAGetLastError() == WSAEADDRINUSE;
}

bool setSocketOption(const UniqueSocket& socket, int level, int name, const void* value,
                     std::size_t size) {
  return ::setsockopt(handleOf(socket), level, name, static_cast<const char*>(value),
                      static_cast<int>(size)) == 0;
}

bool getOption(const UniqueSocket& socket, int level, int name, int& value) {
  int size = sizeof value;
  return ::getsockopt(handleOf(socket), level, name, reinterpret_cast<char*>(&value), &size) == 0;
}

bool bindSocket(const UniqueSocket& socket, const SocketAddress& address) {
  return ::bind(handleOf(socket), address.get(), address.length) == 0;
}

void sendTo(const UniqueSocket& socket, std::span<const std::uint8_t> packet,
            const SocketAddress& address) {
  ::sendto(handleOf(socket), reinterpret_cast<const char*>(packet.data()),
           static_cast<int>(packet.size()), 0, address.get(), address.length);
}

}  // namespace pvf
