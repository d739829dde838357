// The finder's operations: it lists the usable interfaces, probes every IPv4 address of their
// networks for TCP port 3333 (the deep scan), browses by multicast DNS service discovery for
// instances whose names mark them as bridge devices, and deep-scans again when the browse found
// none.
#include "finder.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <iostream>
#include <mutex>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "device_tally.h"
#include "dns_packet.h"
#include "flags.h"
#include "local_link.h"
#include "log.h"
#include "task.h"

namespace pvf {

std::string service = "_http._tcp";
std::string domain = "local.";
std::int64_t waitTime = 10;
std::string openbrowser = "all";
bool deep = false;

Platform platform;
std::atomic<int> devicesFound{0};

namespace {

using namespace std::chrono_literals;
using logging::logf;

const flags::Option kOptions[] = {
    {"service", &service, "Set the service category to look for devices."},
    {"domain", &domain, "Set the search domain. For local networks, default is fine."},
    {"wait", &waitTime, "Duration in [s] to run discovery."},
    {"open", &openbrowser,
     "Open browser with configuration page for given device. [all] will open all devices. "
     "[false] will open none"},
    {"deep", &deep, "Force perform a deep scan"},
};

constexpr std::string_view kUsageEpilogue =
    "\nThe deep scan probes every IPv4 address of the networks of each up, multicast-capable,\n"
    "non-loopback interface for TCP port 3333. It runs before the discovery, and once more\n"
    "after it when the discovery found no Portavo device or when -deep is given. Networks of\n"
    "more than 1,024 addresses (a direct cable's 169.254.0.0/16) wait for that second scan\n"
    "unless -deep is given.\n"
    "\n"
    "-open NAME takes the device's name without \" (Portavo)\", as it is shown or in DNS\n"
    "presentation form: \"Lab 2 (Portavo)\" opens with -open 'Lab 2' or -open 'Lab\\ 2', and\n"
    "\"Gewächshaus 3 (Portavo)\" with -open 'Gewächshaus 3' or -open 'Gew\\195\\164chshaus\\ 3'.\n";

constexpr int kProbePort = 3333;
constexpr int kProbeWorkers = 100;
constexpr int kProbeTimeoutSeconds = 2;
constexpr std::size_t kJobQueueCapacity = 500;
constexpr auto kProgressInterval = 10s;
constexpr std::int64_t kMaxWaitSeconds = 10LL * 365 * 24 * 3600;

// Logs the walk's progress every ten seconds until stopped.
class ProgressReporter {
 public:
  ProgressReporter(const std::atomic<std::uint64_t>& probed, std::uint64_t total, std::string net)
      : thread_([this, &probed, total, net = std::move(net)] {
          const auto start = std::chrono::steady_clock::now();
          std::unique_lock lock(mutex_);
          while (!stopped_.wait_for(lock, kProgressInterval, [this] { return stop_; })) {
            logging::line(
                progressLine(probed.load(), total, net, std::chrono::steady_clock::now() - start));
          }
        }) {}
  ~ProgressReporter() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    stopped_.notify_all();
    thread_.join();
  }
  ProgressReporter(const ProgressReporter&) = delete;
  ProgressReporter& operator=(const ProgressReporter&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable stopped_;
  bool stop_ = false;
  std::thread thread_;  // last: starts after the members it uses
};

// A time left as the progress line shows it: "21 min 30 s", "45 s", "2 h 05 min".
std::string durationText(std::chrono::seconds left) {
  const long long total = left.count();
  if (total >= 3600) return fmt::format("{} h {:02} min", total / 3600, total % 3600 / 60);
  if (total >= 60) return fmt::format("{} min {:02} s", total / 60, total % 60);
  return fmt::format("{} s", total);
}

// What this run found and opened: the browse's devices and their addresses, the deep scan's
// hits, the pages.
struct Findings {
  std::mutex mutex;
  DeviceTally devices;
  std::vector<IPAddr> instanceAddresses;
  std::vector<IPAddr> hits;
  std::set<std::string> pages;
  int opened = 0;
};

Findings& findings() {
  static Findings state;
  return state;
}

bool contains(const std::vector<IPAddr>& addresses, const IPAddr& address) {
  return std::find(addresses.begin(), addresses.end(), address) != addresses.end();
}

// Opens a device's page by the open rule, never on an address that cannot be a device's, and
// never twice in a run; says so when the system cannot open it.
void openPage(const std::string& device, const IPAddr& address, int port,
              std::span<const IPNet> networks) {
  const std::string page = fmt::format("http://{}:{}", address.toString(), port);
  if (const std::string reason = unusablePageAddress(address, networks); !reason.empty()) {
    logf("Not opening {}: {} is {}.", page, address.toString(), reason);
    return;
  }
  if (!shouldOpen(device)) return;
  Findings& state = findings();
  {
    std::lock_guard lock(state.mutex);
    if (!state.pages.insert(page).second) return;
  }
  try {
    platform.opener->open(page);
  } catch (const std::exception& error) {
    logf("Cannot open {}: {}", page, error.what());
    return;
  }
  std::lock_guard lock(state.mutex);
  ++state.opened;
}

class SystemClock : public FlowClock {
 public:
  mdns::Clock::time_point now() override { return mdns::Clock::now(); }
  void sleepUntil(mdns::Clock::time_point when) override { std::this_thread::sleep_until(when); }
};

}  // namespace

FlowClock& systemClock() {
  static SystemClock clock;
  return clock;
}

void printMulticastInterfaces() {
  const auto listed = platform.interfaces->list();
  if (!listed.ok()) {
    logging::line(listed.error);
    return;
  }
  std::vector<std::string> names;
  for (const NetInterface& interface : listed.value) {
    if (interface.up && interface.multicast) names.push_back(interface.name);
  }
  logf("Searching for Portavo devices on following interfaces: {}", listText(names));
}

OrError<std::vector<ScanStep>> planDeepScan(InterfaceSource& interfaces, bool walkLarge) {
  OrError<std::vector<ScanStep>> plan;
  const auto listed = interfaces.list();
  if (!listed.ok()) {
    plan.error = listed.error;
    return plan;
  }
  std::set<std::string> seen;  // networks, or texts that do not parse
  for (const NetInterface& interface : listed.value) {
    if (!interface.up || interface.loopback || !interface.multicast) continue;
    const auto addresses = interfaces.addresses(interface);
    if (!addresses.ok()) continue;
    for (const std::string& text : addresses.value) {
      const auto cidr = parseCIDR(text);
      if (!seen.insert(cidr ? cidr->network.toString() : text).second) continue;
      ScanStep::Action action = ScanStep::Action::kWalk;
      if (!cidr) {
        action = ScanStep::Action::kUnparsable;
      } else if (!cidr->address.isV4()) {
        action = ScanStep::Action::kSkipIPv6;
      } else if (!walkLarge && cidr->network.size() > kLargeNetwork) {
        action = ScanStep::Action::kLeave;
      }
      plan.value.push_back(ScanStep{text, action});
    }
  }
  return plan;
}

void deepSearch(int port, int workers, int timeoutSeconds, bool walkLarge) {
  const auto plan = planDeepScan(*platform.interfaces, walkLarge);
  if (!plan.ok()) {
    logging::line(plan.error);
    return;
  }
  for (const ScanStep& step : plan.value) {
    if (step.action == ScanStep::Action::kLeave) {
      const IPNet network = parseCIDR(step.text)->network;
      logf("Scanning network {}", network.toString());
      logf("Leaving {} ({} addresses) for the second scan; -deep scans it first",
           network.toString(), network.size());
      continue;
    }
    scanNet(step.text, port, workers, timeoutSeconds);
  }
}

void inc(std::span<std::uint8_t> address) {
  for (auto byte = address.rbegin(); byte != address.rend(); ++byte) {
    if (++*byte != 0) return;
  }
}

void walkFrom(const IPNet& network, IPAddr start, const std::function<bool(const IPAddr&)>& visit) {
  const IPAddr last = network.last();
  IPAddr current = start;
  while (network.contains(current)) {
    if (!visit(current)) return;
    // After the last address inc wraps to the first of the address space, which a /0
    // network still contains: the walk ends here instead.
    if (current == last) return;
    inc(std::span<std::uint8_t>(current.data(), current.size()));
  }
}

void scanNet(const std::string& network, int port, int workers, int timeoutSeconds) {
  Chan<IPAddr> jobs(kJobQueueCapacity);
  Chan<int> finished(static_cast<std::size_t>(workers));
  std::atomic<std::uint64_t> probed{0};
  std::deque<Task> tasks;
  // Declared after the tasks, so that on every way out the job queue is closed before the
  // tasks are waited for (when starting a task fails, the others would wait for jobs forever).
  struct CloseJobs {
    Chan<IPAddr>& jobs;
    ~CloseJobs() { jobs.close(); }
  } closeJobs{jobs};
  for (int number = 1; number <= workers; ++number) {
    tasks.emplace_back([number, port, timeoutSeconds, &jobs, &finished, &probed] {
      pingworker(number, port, timeoutSeconds, jobs, finished, &probed);
    });
  }

  const auto cidr = parseCIDR(network);
  logf("Scanning network {}", cidr ? cidr->network.toString() : network);
  std::unique_ptr<ProgressReporter> progress;
  if (cidr && !cidr->address.isV4()) {
    logf("Skipping IPV6 network {}\n", cidr->address.toString());
  } else if (cidr) {
    if (cidr->network.size() > kLargeNetwork) {
      progress = std::make_unique<ProgressReporter>(probed, cidr->network.size(),
                                                    cidr->network.toString());
    }
    walkFrom(cidr->network, cidr->network.ip,
             [&](const IPAddr& address) { return jobs.send(address); });
  }
  jobs.close();

  for (int i = 0; i < workers; ++i) {
    finished.receive();
  }
  finished.close();
  for (Task& task : tasks) {
    task.join();
  }
}

void pingworker(int number, int port, int timeoutSeconds, Chan<IPAddr>& jobs, Chan<int>& finished,
                std::atomic<std::uint64_t>* probed) {
  while (const auto address = jobs.receive()) {
    const std::string text = address->toString();
    const bool accepted = platform.dialer->probe(*address, static_cast<std::uint16_t>(port),
                                                 std::chrono::seconds(timeoutSeconds));
    if (probed != nullptr) ++*probed;
    if (!accepted) continue;
    logf("Found {}\n", text);
    openb("", text, port);
  }
  finished.send(number);
}

bool shouldOpen(const std::string& device) {
  if (openbrowser == "all") return true;
  if (openbrowser == "false") return false;
  if (openbrowser == device) return true;
  // The name as users see it: the device name unescaped ("Gewächshaus 3"), and the option
  // read as a presentation form of it ("Gewächshaus\ 3" as well as "Gew\195\164chshaus\ 3").
  const auto plain = dns::unescapeLabel(device);
  if (!plain) return false;
  if (openbrowser == *plain) return true;
  const auto typed = dns::unescapeLabel(openbrowser);
  return typed && *typed == *plain;
}

void forgetFindings() {
  devicesFound = 0;
  Findings& state = findings();
  std::lock_guard lock(state.mutex);
  state.devices.clear();
  state.instanceAddresses.clear();
  state.hits.clear();
  state.pages.clear();
  state.opened = 0;
}

int devicesSeen() {
  Findings& state = findings();
  std::lock_guard lock(state.mutex);
  // A deep-scan hit at an address of a browse result is that device.
  const auto alone = std::count_if(state.hits.begin(), state.hits.end(), [&](const IPAddr& hit) {
    return !contains(state.instanceAddresses, hit);
  });
  return static_cast<int>(state.devices.size() + static_cast<std::size_t>(alone));
}

int pagesOpened() {
  Findings& state = findings();
  std::lock_guard lock(state.mutex);
  return state.opened;
}

std::string verdict() {
  const int devices = devicesSeen();
  if (devices == 0) return "No Portavo device found.";
  const int pages = pagesOpened();
  return fmt::format("Found {} Portavo device{}, opened {} page{}.", devices,
                     devices == 1 ? "" : "s", pages, pages == 1 ? "" : "s");
}

std::string progressLine(std::uint64_t probed, std::uint64_t total, const std::string& network,
                         std::chrono::steady_clock::duration elapsed) {
  std::string line = fmt::format("Scanned {} of {} addresses of {} ({}%", probed, total, network,
                                 total == 0 ? 100 : probed * 100 / total);
  if (probed > 0 && probed < total) {
    const auto left = std::chrono::duration_cast<std::chrono::seconds>(
        elapsed * static_cast<double>(total - probed) / static_cast<double>(probed));
    line += ", about " + durationText(left) + " left";
  }
  return line + ")";
}

void openb(const std::string& device, const std::string& address, int port) {
  logging::line(fmt::format("http://{}:{}", address, port));
  const auto parsed = IPAddr::parse(address);
  if (!parsed) return;
  {
    Findings& state = findings();
    std::lock_guard lock(state.mutex);
    if (!contains(state.hits, *parsed)) state.hits.push_back(*parsed);
  }
  openPage(device, *parsed, port, {});
}

void handleEntries(std::shared_ptr<mdns::ResultQueue> results) {
  // The instance name arrives in presentation form: "Greenhouse\ \(Portavo\)".
  static const std::regex kDevicePattern(R"((.*)\\\s\\\(Portavo\\\))");
  while (const auto entry = results->receive()) {
    std::smatch match;
    if (!std::regex_search(entry->instance, match, kDevicePattern)) continue;
    // "Porttavo" (double t) is the spelling of the output that users and scripts match: keep it.
    logf("Found Porttavo device {} with v4IPs {} and v6IPs {}.", entry->hostName,
         listText(entry->v4), listText(entry->v6));
    ++devicesFound;
    {
      Findings& state = findings();
      std::lock_guard lock(state.mutex);
      std::vector<IPAddr> addresses = entry->v4;
      addresses.insert(addresses.end(), entry->v6.begin(), entry->v6.end());
      state.devices.add(entry->interfaceName, entry->instance, entry->hostName, addresses);
      for (const auto* family : {&entry->v4, &entry->v6}) {
        state.instanceAddresses.insert(state.instanceAddresses.end(), family->begin(),
                                       family->end());
      }
    }
    // The page goes to an address the client reaches: one in a network of the interface the
    // answer came on, when the device has such an address.
    const auto address = pageAddress(entry->v4, entry->localNetworks);
    if (!address) continue;
    openPage(match[1].str(), *address, entry->port, entry->localNetworks);
  }
  logging::line("No more devices found.");
}

int run(std::span<const std::string> args, std::string_view program) {
  // Made before parsing, so that it shows the defaults, not what the arguments set.
  const std::string usage = flags::usage(program, kOptions, kUsageEpilogue);
  const auto parsed = flags::parse(kOptions, args);
  if (parsed.outcome != flags::Outcome::kParsed) {
    if (parsed.outcome == flags::Outcome::kError) std::cerr << parsed.message << '\n';
    std::cerr << usage << std::flush;
    return parsed.outcome == flags::Outcome::kHelp ? 0 : 2;
  }

  forgetFindings();
  printMulticastInterfaces();
  // A large network (a direct cable's 169.254.0.0/16 takes over 20 minutes) would hold back
  // the browse, which finds a device in a second: it waits for the second scan unless -deep.
  deepSearch(kProbePort, kProbeWorkers, kProbeTimeoutSeconds, deep);

  std::string error;
  std::unique_ptr<mdns::ServiceBrowser> browser = platform.makeBrowser(error);
  if (!browser) {
    logf("Failed to initialize resolver: {}", error);
    return 1;
  }
  auto results = std::make_shared<mdns::ResultQueue>(0);
  std::thread handler(handleEntries, results);

  const auto deadline = platform.clock->now() + std::chrono::seconds(std::clamp<std::int64_t>(
                                                    waitTime, -1, kMaxWaitSeconds));
  if (const std::string failure = browser->browse(deadline, service, domain, results);
      !failure.empty()) {
    logf("Failed to browse: {}", failure);
    handler.detach();  // the process ends now; the handler's queue is never closed
    return 1;
  }
  platform.clock->sleepUntil(deadline);
  platform.clock->sleepUntil(platform.clock->now() + 1s);
  handler.join();

  if (devicesFound.load() == 0) {
    logging::line("No devices found via zeroconf, performing deep search.");
    deepSearch(kProbePort, kProbeWorkers, kProbeTimeoutSeconds);
  } else if (deep) {
    logging::line("Performing deep search.");
    deepSearch(kProbePort, kProbeWorkers, kProbeTimeoutSeconds);
  }
  logging::line(verdict());
  return 0;
}

}  // namespace pvf
