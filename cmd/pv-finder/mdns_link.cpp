// The browser's loop, portable, over the link the system's backend opens (mdns_link.h).
#include "mdns_link.h"

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <thread>
#include <utility>

#include "local_link.h"
#include "log.h"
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

  // The position in usable() of the interface with this index for the address's family;
  // nothing when no usable interface has it.
  std::optional<std::size_t> find(const IPAddr& address, unsigned index) const {
    for (std::size_t i = 0; i < usable_.size(); ++i) {
      if ((address.isV4() ? usable_[i].v4Index : usable_[i].v6Index) == index) return i;
    }
    return std::nullopt;
  }
  const std::vector<IPNet>& networks(std::size_t position) const { return networks_[position]; }

 private:
  InterfaceSource& source_;
  std::optional<Clock::time_point> listed_;
  std::vector<NetInterface> usable_;
  std::vector<std::vector<IPNet>> networks_;  // of usable_[i]
};

constexpr unsigned kIpv6UdpHeaders = 40 + 8;
constexpr std::size_t kMinQuerySize = 512;  // the classic DNS message limit

// Lines about senders that reached their share, per browse; after them one line says that
// further ones are limited without a line each.
constexpr int kMaxLimitLines = 8;

// The browse on one interface: answers from different interfaces are kept apart (RFC 6762,
// section 14), each interface's questions carry the known answers heard on it alone.
struct InterfaceBrowse {
  BrowseSession session;
  bool usable = true;  // in the last listing
};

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
    thread_ = std::thread([this, name = std::move(*name), deadline, results = std::move(results)] {
      run(name, deadline, *results);
    });
    return {};
  }

 private:
  // Lists the interfaces again when due: a browse starts on each interface that is new, and
  // the question is asked again at once on one that came back or when the link joined one.
  void refreshInterfaces(const dns::Name& service, Clock::time_point now,
                         Clock::time_point deadline) {
    if (!view_.refresh(now)) return;
    const bool joined = link_->join(view_.usable());
    for (auto& [name, browse] : browses_) {
      const bool wasUsable = std::exchange(browse.usable, false);
      for (const NetInterface& candidate : view_.usable()) {
        browse.usable = browse.usable || candidate.name == name;
      }
      if (browse.usable && (joined || !wasUsable)) browse.session.askAgain(now);
    }
    for (const NetInterface& candidate : view_.usable()) {
      if (browses_.contains(candidate.name)) continue;
      browses_.emplace(
          candidate.name,
          InterfaceBrowse{BrowseSession(
              service, now, deadline, std::chrono::milliseconds(delay_(random_)), maxQuerySize_)});
    }
  }

  // Logs each sender that reached its share, up to kMaxLimitLines lines in a browse.
  void reportLimits(const std::string& interface, BrowseSession& session) {
    for (const SenderLimit& limit : session.takeLimits()) {
      if (limitLines_ > kMaxLimitLines) return;
      if (limitLines_++ == kMaxLimitLines) {
        logging::line("More senders exceeded their share; they are limited without a line each.");
      } else if (limit.kind == SenderLimit::Kind::kInstances) {
        logging::logf("{} on {} announced more than {} services: further ones from it are ignored.",
                      limit.source.toString(), interface, SenderShare::kMaxInstances);
      } else {
        logging::logf("{} on {} sent more than {} records: further ones from it are ignored.",
                      limit.source.toString(), interface, SenderShare::kMaxRecords);
      }
    }
  }

  void run(const dns::Name& service, Clock::time_point deadline, ResultQueue& results) {
    for (;;) {
      Clock::time_point now = Clock::now();
      if (now >= deadline) break;
      refreshInterfaces(service, now, deadline);
      for (const NetInterface& candidate : view_.usable()) {
        for (const auto& packet : browses_.at(candidate.name).session.query(now)) {
          link_->send(packet, candidate);
        }
      }
      bool open = true;
      for (auto& [name, browse] : browses_) {
        reportLimits(name, browse.session);
        for (ServiceEntry& entry : browse.session.ready(now)) {
          entry.interfaceName = name;
          if (!(open = results.sendUntil(std::move(entry), deadline))) break;
        }
        if (!open) break;
      }
      now = Clock::now();
      if (now >= deadline) break;
      Clock::time_point wake = std::min(view_.nextRefresh(), deadline);
      for (const auto& [name, browse] : browses_) {
        wake = std::min(wake, browse.session.nextEvent());
      }
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(wake - now);
      link_->receive(
          std::clamp(wait, std::chrono::milliseconds(0), std::chrono::milliseconds(60'000)),
          [this](std::span<const std::uint8_t> packet, const Arrival& from) {
            // Only the local link is believed (RFC 6762, sections 6 and 11).
            if (from.port != kPort) return;
            const auto position = view_.find(from.source, from.interfaceIndex);
            if (!position) return;
            const std::vector<IPNet>& networks = view_.networks(*position);
            if (!onLink(from.source, networks)) return;
            const auto browse = browses_.find(view_.usable()[*position].name);
            if (browse == browses_.end()) return;
            if (const auto message = dns::parse(packet)) {
              browse->second.session.receive(*message, Clock::now(), networks, from.source);
            }
          });
    }
    // Senders limited in the last moments are said too.
    for (auto& [name, browse] : browses_) {
      reportLimits(name, browse.session);
    }
    results.close();
  }

  std::unique_ptr<PacketLink> link_;
  // Used by the browse's thread alone.
  InterfaceView view_;
  std::map<std::string, InterfaceBrowse> browses_;  // by interface name
  int limitLines_ = 0;
  std::minstd_rand random_{std::random_device{}()};
  std::uniform_int_distribution<int> delay_{20, 120};  // ms before an interface's first question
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
