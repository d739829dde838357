// The browser's loop, portable, over the link the system's backend opens (mdns_link.h).
#include "mdns_link.h"

#include <algorithm>
#include <random>
#include <thread>

#include "mdns_browser.h"

namespace pvf::mdns {

namespace {

constexpr unsigned kIpv6UdpHeaders = 40 + 8;
constexpr std::size_t kMinQuerySize = 512;  // the classic DNS message limit

class LinkBrowser : public ServiceBrowser {
 public:
  LinkBrowser(std::unique_ptr<PacketLink> link, std::size_t maxQuerySize)
      : link_(std::move(link)), maxQuerySize_(maxQuerySize) {}

  ~LinkBrowser() override {
    if (thread_.joinable()) thread_.join();
  }

  std::string browse(Clock::time_point deadline, const std::string& service,
                     const std::string& domain, std::shared_ptr<ResultQueue> results) override {
    if (thread_.joinable()) return "a browse is already running";
    auto name = browseName(service, domain);
    if (!name) return "invalid service name \"" + service + "." + domain + "\"";
    std::random_device seed;
    std::uniform_int_distribution<int> delay(20, 120);
    const std::chrono::milliseconds firstDelay(delay(seed));
    thread_ = std::thread(
        [this,
         session =
             BrowseSession(std::move(*name), Clock::now(), deadline, firstDelay, maxQuerySize_),
         deadline, results = std::move(results)]() mutable { run(session, deadline, *results); });
    return {};
  }

 private:
  void run(BrowseSession& session, Clock::time_point deadline, ResultQueue& results) {
    for (;;) {
      Clock::time_point now = Clock::now();
      if (now >= deadline) break;
      for (const auto& packet : session.query(now)) {
        link_->send(packet);
      }
      for (ServiceEntry& entry : session.ready(now)) {
        if (!results.sendUntil(std::move(entry), deadline)) break;
      }
      now = Clock::now();
      if (now >= deadline) break;
      const auto wake = std::min(session.nextEvent(), deadline);
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(wake - now);
      link_->receive(
          std::clamp(wait, std::chrono::milliseconds(0), std::chrono::milliseconds(60'000)),
          [&session](std::span<const std::uint8_t> packet) {
            if (const auto message = dns::parse(packet)) {
              session.receive(*message, Clock::now());
            }
          });
    }
    results.close();
  }

  std::unique_ptr<PacketLink> link_;
  std::size_t maxQuerySize_;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<ServiceBrowser> makeLinkBrowser(std::unique_ptr<PacketLink> link,
                                                std::size_t maxQuerySize) {
  return std::make_unique<LinkBrowser>(std::move(link), maxQuerySize);
}

std::size_t maxQuerySizeFor(const std::vector<NetInterface>& interfaces) {
  std::size_t size = BrowseSession::kMaxQuerySize;
  for (const NetInterface& candidate : interfaces) {
    if (candidate.mtu > kIpv6UdpHeaders) {
      size = std::clamp<std::size_t>(candidate.mtu - kIpv6UdpHeaders, kMinQuerySize, size);
    }
  }
  return size;
}

std::unique_ptr<ServiceBrowser> makeMdnsBrowser(InterfaceSource& interfaces, std::string& error) {
  const auto listed = interfaces.list();
  if (!listed.ok()) {
    error = listed.error;
    return nullptr;
  }
  std::vector<NetInterface> usable;
  for (const NetInterface& candidate : listed.value) {
    if (candidate.up && candidate.multicast) usable.push_back(candidate);
  }
  auto link = openLink(usable, interfaces, error);
  if (!link) return nullptr;
  return makeLinkBrowser(std::move(link), maxQuerySizeFor(usable));
}

}  // namespace pvf::mdns
