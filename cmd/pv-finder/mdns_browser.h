// The multicast DNS service browser (DNS-SD over IPv4 and IPv6).
#pragma once

#include <memory>
#include <string>

#include "chan.h"
#include "interfaces.h"
#include "mdns_session.h"

namespace pvf::mdns {

using ResultQueue = Chan<ServiceEntry>;

class ServiceBrowser {
 public:
  virtual ~ServiceBrowser() = default;
  // Starts browsing for instances of `service` in `domain` and returns at once; the error
  // text when browsing cannot start. Each instance is handed over to `results` once, when
  // it first has an address; the queue is closed at the deadline and gets nothing after.
  virtual std::string browse(Clock::time_point deadline, const std::string& service,
                             const std::string& domain, std::shared_ptr<ResultQueue> results) = 0;
};

// The query name for a service type in a domain: each without its trailing dot, joined by a
// dot; an empty domain means "local". Nothing when the result is no valid name.
std::optional<dns::Name> browseName(const std::string& service, const std::string& domain);

// A browser on sockets bound to port 5353 of every up, multicast-capable interface. Nothing,
// with the error text set, when no interface can be used.
std::unique_ptr<ServiceBrowser> makeMdnsBrowser(InterfaceSource& interfaces, std::string& error);

}  // namespace pvf::mdns
