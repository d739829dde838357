#include <unistd.h>

#include "socket.h"

namespace pvf {

void closeSocket(SocketHandle socket) {
  ::close(socket);
}

SocketLibrary::SocketLibrary() = default;
SocketLibrary::~SocketLibrary() = default;

}  // namespace pvf
