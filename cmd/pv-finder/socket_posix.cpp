/*
 * Maps the portable socket functions onto POSIX calls: a zero return becomes true, and the cause
 * of a failure stays in errno. socketError and lastErrorIsAddressInUse read it from there, so they
 * must run before another system call overwrites it.
 */
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "socket.h"
#include "socket_address.h"

namespace pvf {

void closeSocket(SocketHandle socket) {
  ::close(socket);
}

SocketLibrary::SocketLibrary() = default;
SocketLibrary::~SocketLibrary() = default;

UniqueSocket openNonBlockingSocket(int family, int type, int protocol, std::string& error) {
  // Both flags are set as the socket is created, so a program started from another thread at that
  // moment cannot inherit the descriptor.
  UniqueSocket socket(::socket(family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol));
  if (!socket.valid()) error = socketError("socket");
  return socket;
}

std::string socketError(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

bool lastErrorIsAddressInUse() {
  return errno == EADDRINUSE;
}

bool setSocketOption(const UniqueSocket& socket, int level, int name, const void* value,
                     std::size_t size) {
  return ::setsockopt(socket.get(), level, name, value, static_cast<socklen_t>(size)) == 0;
}

bool getOption(const UniqueSocket& socket, int level, int name, int& value) {
  // getsockopt reads the size as the room in value and overwrites it with the length it wrote.
  socklen_t size = sizeof value;
  return ::getsockopt(socket.get(), level, name, &value, &size) == 0;
}

bool bindSocket(const UniqueSocket& socket, const SocketAddress& address) {
  return ::bind(socket.get(), address.get(), static_cast<socklen_t>(address.length)) == 0;
}

void sendTo(const UniqueSocket& socket, std::span<const std::uint8_t> packet,
            const SocketAddress& address) {
  ::sendto(socket.get(), packet.data(), packet.size(), 0, address.get(),
           static_cast<socklen_t>(address.length));
}

}  // namespace pvf
