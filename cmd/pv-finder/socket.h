// The system's sockets: an owner that closes a socket when it goes out of scope, the start of
// the system's socket library for the life of the program, and the socket calls whose arguments
// differ between POSIX systems and Winsock only in their types.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>

namespace pvf {

// A socket as the system hands it out: a file descriptor on POSIX systems, a SOCKET (an
// unsigned number of pointer size) on Windows.
#ifdef _WIN32
using SocketHandle = std::uintptr_t;
inline constexpr SocketHandle kNoSocket = ~SocketHandle{0};  // INVALID_SOCKET
#else
using SocketHandle = int;
inline constexpr SocketHandle kNoSocket = -1;
#endif

// close on POSIX systems, closesocket on Windows.
void closeSocket(SocketHandle socket);

class UniqueSocket {
 public:
  UniqueSocket() = default;
  explicit UniqueSocket(SocketHandle socket) : socket_(socket) {}
  UniqueSocket(UniqueSocket&& other) noexcept : socket_(std::exchange(other.socket_, kNoSocket)) {}
  UniqueSocket& operator=(UniqueSocket&& other) noexcept {
    if (this != &other) {
      reset();
      socket_ = std::exchange(other.socket_, kNoSocket);
    }
    return *this;
  }
  UniqueSocket(const UniqueSocket&) = delete;
  UniqueSocket& operator=(const UniqueSocket&) = delete;
  ~UniqueSocket() { reset(); }

  SocketHandle get() const { return socket_; }
  bool valid() const { return socket_ != kNoSocket; }
  void reset() {
    if (valid()) closeSocket(socket_);
    socket_ = kNoSocket;
  }

 private:
  SocketHandle socket_ = kNoSocket;
};

// Makes sockets usable while it lives: Winsock is started (WSAStartup) on Windows; nothing is
// needed elsewhere. The program's entry and the tests' make one before anything else.
class SocketLibrary {
 public:
  SocketLibrary();
  ~SocketLibrary();
  SocketLibrary(const SocketLibrary&) = delete;
  SocketLibrary& operator=(const SocketLibrary&) = delete;
};

struct SocketAddress;  // socket_address.h

// A non-blocking socket (on POSIX systems also closed on exec); an invalid one, with the error
// text set ("socket: ...", or on Windows "ioctlsocket FIONBIO: ..."), when none can be made.
UniqueSocket openNonBlockingSocket(int family, int type, int protocol, std::string& error);

// "what: " and the system's message for the last failed socket call (errno, WSAGetLastError).
std::string socketError(const char* what);

// Whether the last failed socket call found the address in use (EADDRINUSE, WSAEADDRINUSE).
bool lastErrorIsAddressInUse();

// setsockopt with the value's bytes; true when the system took it.
bool setSocketOption(const UniqueSocket& socket, int level, int name, const void* value,
                     std::size_t size);
// The option's value as the system takes it: an int, or the structure the option names.
template <class T>
bool setOption(const UniqueSocket& socket, int level, int name, const T& value) {
  return setSocketOption(socket, level, name, &value, sizeof value);
}

// getsockopt of an option whose value is an int; true when the system gave it.
bool getOption(const UniqueSocket& socket, int level, int name, int& value);

// bind and sendto; true when bound, whether sent is not reported.
bool bindSocket(const UniqueSocket& socket, const SocketAddress& address);
void sendTo(const UniqueSocket& socket, std::span<const std::uint8_t> packet,
            const SocketAddress& address);

}  // namespace pvf
