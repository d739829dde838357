// The TCP probe: does something accept connections at an address and port?
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "ip.h"

namespace pvf {

class Dialer {
 public:
  virtual ~Dialer() = default;
  // Connects to the address's TCP port (IPv4 or IPv6) within the time-out; a connection made
  // is closed at once. True when the connection was accepted.
  virtual bool probe(const IPAddr& address, std::uint16_t port,
                     std::chrono::milliseconds timeout) = 0;
};

std::unique_ptr<Dialer> makeTcpDialer();

}  // namespace pvf
