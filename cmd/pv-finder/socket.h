// The system's sockets: an owner that closes a socket when it goes out of scope, and the
// start of the system's socket library for the life of the program.
#pragma once

#include <cstdint>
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

}  // namespace pvf
