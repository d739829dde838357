// The browser's loop, portable, over the link the system's backend opens (mdns_link.h).
#include "mdns_link.h"

#include <algorithm>
#include <optional>
#include <random>
#include <thread>

#include "local_link.h"
#include "mdns_browser.h"

namespace pvf::mdns {

namespace {

// The usable interfaces and the networks of each, as last listed.
class InterfaceView {
 public:
  explicit InterfaceView(InterfaceSource& source) : source_(source) {}

  // Lists the interfaces again when the last listing is kInterfaceRefresh old; true then.
  bool refresh(Clock::time_point now) {
    if (listed_ && now < listed_.value() + kInterfaceRefresh) return false;
    listed_ = now;
    const auto listed = source_.list();
    if (!listed.ok()) return false;  // the last listing stays
    usable_.clear();
    networks_.clear();
    for (const NetInterface& candidate : listed.value) {
      if (!candidate.up || !candidate.multicast) continue;
      usable_.push_back(candidate);
      const auto addresses = source_.addresses(candidate);
      networks_.push_back(addresses.ok() ? networksOf(addresses.value) : std::vector<IPNet>{});
    }
    return true;
  }

  const std::vector<NetInterface>& usable() const { return usable_; }
  // When the next listing is due.
  Clock::time_point nextRefresh() const {
    return listed_ ? listed_.value() + kInterfaceRefresh : Clock::time_point::min();
  }

  // The networks of the usable interface with this index for the address's family; nullptr
  // when no usable interface has it.
  const std::vector<IPNet>* networks(const IPAddr& address, unsigned index) const {
    for (std::size_t i = 0; i < usable_.size(); ++i) {
      if ((address.isV4() ? usable_[i].v4Index : usable_[i].v6Index) == index) {
        return &networks_[i];
      }
    }
    return nullptr;
  }

 private:
  InterfaceSource& source_;
  std::optional<Clock::time_point> listed_;
  std::vector<NetInterface> usable_;
  std::vector<std::vector<IPNet>> networks_;  // of usable_[i]
};

constexpr unsigned kIpv6UdpHeaders = 40 + 8;
constexpr std::size_t kMinQuerySize = 512;  // the classic DNS message limit

class LinkBrowser : public ServiceBrowser {
 public:
  LinkBrowser(std::unique_ptr<PacketLink> link, InterfaceSource& interfaces,
              std::size_t maxQuerySize)
      : link_(std::move(link)), view_(interfaces), maxQuerySize_(maxQuerySize) {}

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
      // An interface joined during the browse is asked at once, and then as a new browse is.
      if (view_.refresh(now) && link_->join(view_.usable())) session.askAgain(now);
      for (const auto& packet : session.query(now)) {
        link_->send(packet);
      }
      for (ServiceEntry& entry : session.ready(now)) {
        if (!results.sendUntil(std::move(entry), deadline)) break;
      }
      now = Clock::now();
      if (now >= deadline) break;
      const auto wake = std::min({session.nextEvent(), view_.nextRefresh(), deadline});
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(wake - now);
      link_->receive(
          std::clamp(wait, std::chrono::milliseconds(0), std::chrono::milliseconds(60'000)),
          [this, &session](std::span<const std::uint8_t> packet, const Arrival& from) {
            // Only the local link is believed (RFC 6762, sections 6 and 11).
            if (from.port != kPort) return;
            const std::vector<IPNet>* networks = view_.networks(from.source, from.interfaceIndex);
            if (networks == nullptr || !onLink(from.source, *networks)) return;
            if (const auto message = dns::parse(packet)) {
              session.receive(*message, Clock::now(), *networks);
            }
          });
    }
    results.close();
  }

  std::unique_ptr<PacketLink> link_;
  InterfaceView view_;  // used by the browse's thread alone
  std::size_t maxQuerySize_;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<ServiceBrowser> makeLinkBrowser(std::unique_ptr<PacketLink> link,
                                                InterfaceSource& interfaces,
                                                std::size_t maxQuerySize) {
  return std::make_unique<LinkBrowser>(std::move(link), interfaces, maxQuerySize);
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
  return makeLinkBrowser(std::move(link), interfaces, maxQuerySizeFor(usable));
}

}  // namespace pvf::mdns
