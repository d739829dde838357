// The TCP probe: does something accept connections at an address and port?
#pragma once

#include <chrono>
#include <memory>
#include <string>

namespace pvf {

class Dialer {
 public:
  virtual ~Dialer() = default;
  // Connects to "address:port" ("[v6]:port" for IPv6) within the time-out; a connection
  // made is closed at once. True when the connection was accepted.
  virtual bool probe(const std::string& hostPort, std::chrono::milliseconds timeout) = 0;
};

std::unique_ptr<Dialer> makeTcpDialer();

}  // namespace pvf
