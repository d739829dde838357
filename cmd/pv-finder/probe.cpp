// The TCP probe, portable, over the system's non-blocking connect (probe_connect.h).
#include "probe.h"

#include <string>

#include "probe_connect.h"
#include "socket.h"
#include "socket_address.h"

namespace pvf {
namespace {

// Keeps no state between probes: the target, the socket and the error text are locals of each
// attempt.
class TcpDialer : public Dialer {
 public:
  bool probe(const IPAddr& address, std::uint16_t port,
             std::chrono::milliseconds timeout) override {
    // Both kUnreachable and kNothing become false here; a caller that must tell them apart uses
    // attempt.
    return attempt(address, port, timeout) == ProbeOutcome::kAccepted;
  }

  ProbeOutcome attempt(const IPAddr& address, std::uint16_t port,
                       std::chrono::milliseconds timeout) override {
    const SocketAddress target = socketAddress(address, port);
    std::string error;  // a socket that cannot be made is a probe that failed
    // The socket takes its family from the target, since a connect needs the two to match.
    const UniqueSocket socket =
        openNonBlockingSocket(target.family(), SOCK_STREAM, IPPROTO_TCP, error);
    if (!socket.valid()) return ProbeOutcome::kNothing;
    switch (startConnect(socket, target)) {
      case ConnectStart::connected:
        return ProbeOutcome::kAccepted;
      case ConnectStart::failed:
        return ProbeOutcome::kNothing;
      case ConnectStart::unreachable:
        return ProbeOutcome::kUnreachable;
      case ConnectStart::pending:
        break;
    }
    // Only a connect still in progress gets here, so the timeout bounds this wait alone; one
    // decided at once has already returned.
    switch (awaitConnect(socket, timeout)) {
      case ConnectEnd::made:
        return ProbeOutcome::kAccepted;
      case ConnectEnd::unreachable:
        return ProbeOutcome::kUnreachable;
      case ConnectEnd::failed:
      // Running out of time gives the same kNothing as a failed connect.
      case ConnectEnd::timedOut:
        break;
    }
    return ProbeOutcome::kNothing;
  }
};

}  // namespace

std::unique_ptr<Dialer> makeTcpDialer() {
  return std::make_unique<TcpDialer>();
}

}  // namespace pvf
