// The TCP probe's system calls (probe_posix.cpp, probe_windows.cpp): a non-blocking connect and
// the wait for its outcome. The probe itself is portable (probe.cpp).
#pragma once

#include <chrono>

#include "socket.h"
#include "socket_address.h"

namespace pvf {

// How a connect ended, or did not: made; failed (refused, or nobody there); unreachable (no
// route to the address's network, the link down, this computer's address in that network
// gone: the address was not probed); timed out.
enum class ConnectEnd { made, failed, unreachable, timedOut };

enum class ConnectStart { connected, pending, failed, unreachable };

// Starts connecting the non-blocking socket: connected at once, pending (the connection is under
// way), failed, or unreachable.
ConnectStart startConnect(const UniqueSocket& socket, const SocketAddress& target);

// Waits at most `timeout` for a pending connection to be made or to fail, and tells which (by the
// socket's pending error once the system reports an outcome).
ConnectEnd awaitConnect(const UniqueSocket& socket, std::chrono::milliseconds timeout);

}  // namespace pvf
