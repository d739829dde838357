#include <winsock2.h>

#include <system_error>

#include "socket.h"

namespace pvf {

void closeSocket(SocketHandle socket) {
  ::closesocket(static_cast<SOCKET>(socket));
}

SocketLibrary::SocketLibrary() {
  WSADATA data{};
  const int error = ::WSAStartup(MAKEWORD(2, 2), &data);
  if (error != 0) throw std::system_error(error, std::system_category(), "WSAStartup");
}

SocketLibrary::~SocketLibrary() {
  ::WSACleanup();
}

}  // namespace pvf
