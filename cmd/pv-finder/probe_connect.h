// The TCP probe's system calls (probe_posix.cpp, probe_windows.cpp): a non-blocking connect and
// the wait for its outcome. The probe itself is portable (probe.cpp).
#pragma once

#include <chrono>

#include "socket.h"
#include "socket_address.h"

namespace pvf {

enum class ConnectStart { connected, pending, failed };

// Starts connecting the non-blocking socket: connected at once, pending (the connection is under
// way), or failed.
ConnectStart startConnect(const UniqueSocket& socket, const SocketAddress& target);

// Waits at most `timeout` for a pending connection to be made or refused; true when the socket
// became writable, whose pending error (SO_ERROR) then tells which. False when the time ran out,
// the wait failed, or the system reported the refusal itself.
bool awaitConnect(const UniqueSocket& socket, std::chrono::milliseconds timeout);

}  // namespace pvf
