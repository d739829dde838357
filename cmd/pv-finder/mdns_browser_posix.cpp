#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <random>
#include <thread>

#include "mdns_browser.h"
#include "unique_fd.h"

namespace pvf::mdns {
namespace {

constexpr std::uint16_t kPort = 5353;
constexpr const char* kGroupV4 = "224.0.0.251";
constexpr const char* kGroupV6 = "ff02::fb";
constexpr std::size_t kMaxPacket = 9000;
constexpr int kMaxPacketsPerWake = 64;  // a flood cannot keep the loop from its deadline
constexpr int kIpv6UdpHeaders = 40 + 8;
constexpr std::size_t kMinQuerySize = 512;  // the classic DNS message limit

std::string systemError(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

template <class T>
bool setOption(int fd, int level, int name, const T& value) {
  return ::setsockopt(fd, level, name, &value, sizeof value) == 0;
}

// Binds a socket of the family to the multicast DNS port on every address, sharing the
// port with other responders on the machine.
UniqueFd openSocket(int family, std::string& error) {
  UniqueFd fd(::socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.valid()) {
    error = systemError("socket");
    return {};
  }
  const int on = 1;
  if (!setOption(fd.get(), SOL_SOCKET, SO_REUSEADDR, on)) {
    error = systemError("setsockopt SO_REUSEADDR");
    return {};
  }
  int bound = -1;
  if (family == AF_INET) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kPort);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    setOption(fd.get(), IPPROTO_IP, IP_MULTICAST_TTL, 255);
    setOption(fd.get(), IPPROTO_IP, IP_MULTICAST_LOOP, 1);
    bound = ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  } else {
    setOption(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, on);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(kPort);
    address.sin6_addr = in6addr_any;
    setOption(fd.get(), IPPROTO_IPV6, IPV6_MULTICAST_HOPS, 255);
    setOption(fd.get(), IPPROTO_IPV6, IPV6_MULTICAST_LOOP, 1);
    bound = ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  if (bound != 0) {
    error = systemError("bind");
    return {};
  }
  return fd;
}

class PosixBrowser : public ServiceBrowser {
 public:
  PosixBrowser(UniqueFd v4, std::vector<unsigned> v4Interfaces, UniqueFd v6,
               std::vector<unsigned> v6Interfaces, std::size_t maxQuerySize)
      : v4_(std::move(v4)),
        v6_(std::move(v6)),
        v4Interfaces_(std::move(v4Interfaces)),
        v6Interfaces_(std::move(v6Interfaces)),
        maxQuerySize_(maxQuerySize) {}

  ~PosixBrowser() override {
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
    std::vector<std::uint8_t> buffer(kMaxPacket);
    for (;;) {
      Clock::time_point now = Clock::now();
      if (now >= deadline) break;
      for (const auto& packet : session.query(now)) {
        send(packet);
      }
      for (ServiceEntry& entry : session.ready(now)) {
        if (!results.sendUntil(std::move(entry), deadline)) break;
      }
      now = Clock::now();
      if (now >= deadline) break;
      const auto wake = std::min(session.nextEvent(), deadline);
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(wake - now);
      std::array<pollfd, 2> fds{pollfd{v4_.get(), POLLIN, 0}, pollfd{v6_.get(), POLLIN, 0}};
      const int timeout = static_cast<int>(std::clamp<long long>(wait.count(), 0, 60'000));
      if (::poll(fds.data(), fds.size(), timeout) <= 0) continue;
      for (const pollfd& fd : fds) {
        if (fd.fd >= 0 && (fd.revents & POLLIN) != 0) drain(fd.fd, buffer, session);
      }
    }
    results.close();
  }

  void drain(int fd, std::vector<std::uint8_t>& buffer, BrowseSession& session) {
    for (int i = 0; i < kMaxPacketsPerWake; ++i) {
      const ssize_t size = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
      if (size < 0) return;
      const auto message =
          dns::parse(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(size)));
      if (message) session.receive(*message, Clock::now());
    }
  }

  // Sends on each joined interface explicitly: a new network namespace has no route for
  // multicast, so the routing table cannot be relied on to pick one.
  void send(const std::vector<std::uint8_t>& packet) {
    if (v4_.valid()) {
      sockaddr_in group{};
      group.sin_family = AF_INET;
      group.sin_port = htons(kPort);
      inet_pton(AF_INET, kGroupV4, &group.sin_addr);
      for (const unsigned index : v4Interfaces_) {
        ip_mreqn request{};
        request.imr_ifindex = static_cast<int>(index);
        if (!setOption(v4_.get(), IPPROTO_IP, IP_MULTICAST_IF, request)) continue;
        ::sendto(v4_.get(), packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&group),
                 sizeof group);
      }
    }
    if (v6_.valid()) {
      for (const unsigned index : v6Interfaces_) {
        sockaddr_in6 group{};
        group.sin6_family = AF_INET6;
        group.sin6_port = htons(kPort);
        group.sin6_scope_id = index;
        inet_pton(AF_INET6, kGroupV6, &group.sin6_addr);
        if (!setOption(v6_.get(), IPPROTO_IPV6, IPV6_MULTICAST_IF, index)) continue;
        ::sendto(v6_.get(), packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&group),
                 sizeof group);
      }
    }
  }

  UniqueFd v4_, v6_;
  std::vector<unsigned> v4Interfaces_, v6Interfaces_;
  std::size_t maxQuerySize_;
  std::thread thread_;
};

// The longest query that fits one frame of the interface over either address family: its MTU
// less the IPv6 and UDP headers; nothing when the MTU cannot be read.
std::optional<std::size_t> querySizeFor(int fd, const std::string& interface) {
  ifreq request{};
  if (interface.size() >= sizeof request.ifr_name) return std::nullopt;
  std::memcpy(request.ifr_name, interface.c_str(), interface.size() + 1);
  if (::ioctl(fd, SIOCGIFMTU, &request) != 0 || request.ifr_mtu <= kIpv6UdpHeaders) {
    return std::nullopt;
  }
  return static_cast<std::size_t>(request.ifr_mtu - kIpv6UdpHeaders);
}

}  // namespace

std::unique_ptr<ServiceBrowser> makeMdnsBrowser(InterfaceSource& interfaces, std::string& error) {
  const auto listed = interfaces.list();
  if (!listed.ok()) {
    error = listed.error;
    return nullptr;
  }
  std::string v4Error, v6Error;
  UniqueFd v4 = openSocket(AF_INET, v4Error);
  UniqueFd v6 = openSocket(AF_INET6, v6Error);
  std::vector<unsigned> v4Joined, v6Joined;
  std::size_t maxQuerySize = BrowseSession::kMaxQuerySize;
  for (const NetInterface& interface : listed.value) {
    if (!interface.up || !interface.multicast) continue;
    const int probe = v4.valid() ? v4.get() : v6.get();
    if (const auto size = probe >= 0 ? querySizeFor(probe, interface.name) : std::nullopt) {
      maxQuerySize = std::clamp(*size, kMinQuerySize, maxQuerySize);
    }
    if (v4.valid()) {
      ip_mreqn request{};
      inet_pton(AF_INET, kGroupV4, &request.imr_multiaddr);
      request.imr_ifindex = static_cast<int>(interface.index);
      if (setOption(v4.get(), IPPROTO_IP, IP_ADD_MEMBERSHIP, request)) {
        v4Joined.push_back(interface.index);
      }
    }
    if (v6.valid()) {
      ipv6_mreq request{};
      inet_pton(AF_INET6, kGroupV6, &request.ipv6mr_multiaddr);
      request.ipv6mr_interface = interface.index;
      if (setOption(v6.get(), IPPROTO_IPV6, IPV6_JOIN_GROUP, request)) {
        v6Joined.push_back(interface.index);
      }
    }
  }
  if (v4Joined.empty()) v4.reset();
  if (v6Joined.empty()) v6.reset();
  if (!v4.valid() && !v6.valid()) {
    if (!v4Error.empty()) {
      error = v4Error;
    } else if (!v6Error.empty()) {
      error = v6Error;
    } else {
      error = "no up, multicast-capable interface could join the multicast DNS groups";
    }
    return nullptr;
  }
  return std::make_unique<PosixBrowser>(std::move(v4), std::move(v4Joined), std::move(v6),
                                        std::move(v6Joined), maxQuerySize);
}

}  // namespace pvf::mdns
