// The TCP probe: does something accept connections at an address and port?
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "ip.h"

namespace pvf {

// What a probe learnt about an address.
enum class ProbeOutcome {
  kAccepted,     // something accepted the connection
  kNothing,      // refused, or no answer within the time-out
  kUnreachable,  // not probed: no way to the address's network (no route, the link or this
                 // computer's address in that network gone)
};

class Dialer {
 public:
  virtual ~Dialer() = default;
  // Connects to the address's TCP port (IPv4 or IPv6) within the time-out; a connection made
  // is closed at once. True when the connection was accepted.
  virtual bool probe(const IPAddr& address, std::uint16_t port,
                     std::chrono::milliseconds timeout) = 0;
  // The probe, telling an unreachable network from an address where nothing answers; a dialer
  // that cannot tell them apart reports both as nothing there.
  virtual ProbeOutcome attempt(const IPAddr& address, std::uint16_t port,
                               std::chrono::milliseconds timeout) {
    return probe(address, port, timeout) ? ProbeOutcome::kAccepted : ProbeOutcome::kNothing;
  }
};

std::unique_ptr<Dialer> makeTcpDialer();

}  // namespace pvf
