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
#include <map>
#include <mutex>
#include <optional>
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
#include "page_launcher.h"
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
// Before the verdict, the pages handed over are waited for: quietly for a second, then with a
// line saying so, up to this long in all.
constexpr auto kPageWaitQuiet = 1s;
constexpr auto kPageWait = 30s;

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
  std::unique_ptr<PageLauncher> launcher;  // made with the first page
};

Findings& findings() {
  static Findings state;
  return state;
}

bool contains(const std::vector<IPAddr>& addresses, const IPAddr& address) {
  return std::find(addresses.begin(), addresses.end(), address) != addresses.end();
}

// This computer's addresses and networks as pages are checked against them: listed again when
// the last listing is more than a second old, so that many pages take few listings and a new
// address is known soon.
struct LocalAddressCache {
  std::mutex mutex;
  LocalAddresses addresses;
  std::optional<std::chrono::steady_clock::time_point> listed;
};

LocalAddressCache& localAddressCache() {
  static LocalAddressCache cache;
  return cache;
}

LocalAddresses currentLocalAddresses() {
  LocalAddressCache& cache = localAddressCache();
  std::lock_guard lock(cache.mutex);
  const auto now = std::chrono::steady_clock::now();
  if (!cache.listed || now - *cache.listed > 1s) {
    cache.addresses = localAddresses(*platform.interfaces);
    cache.listed = now;
  }
  return cache.addresses;
}

// What became of a device's page.
struct PageOutcome {
  std::string page;      // "http://ADDRESS:PORT"
  std::string unusable;  // why no device can have the address or port; empty when one can
  bool opening = false;  // handed over to be opened
  bool again = false;    // handed over before in this run
};

// Opens a device's page by the open rule, never on an address that cannot be a device's (this
// computer's own among them) nor on port 0, and never twice in a run. The page is handed over
// to the launcher, which opens it on a task of its own and says so when the system cannot.
PageOutcome openPage(const std::string& device, const IPAddr& address, int port,
                     std::span<const IPNet> networks) {
  PageOutcome outcome;
  outcome.page = fmt::format("http://{}:{}", address.toString(), port);
  if (port == 0) {
    outcome.unusable = "port 0 is no port a page is served on";
  } else if (const std::string reason =
                 unusablePageAddress(address, networks, currentLocalAddresses().own);
             !reason.empty()) {
    outcome.unusable = fmt::format("{} is {}", address.toString(), reason);
  }
  if (!outcome.unusable.empty() || !shouldOpen(device)) return outcome;
  Findings& state = findings();
  std::lock_guard lock(state.mutex);
  if (!state.pages.insert(outcome.page).second) {
    outcome.again = true;
    return outcome;
  }
  if (!state.launcher)
    state.launcher =
        std::make_unique<PageLauncher>(*platform.opener, platform.opener->concurrentOpens());
  state.launcher->launch(outcome.page);
  outcome.opening = true;
  return outcome;
}

std::string notOpeningLine(const PageOutcome& outcome) {
  return fmt::format("Not opening {}: {}.", outcome.page, outcome.unusable);
}

// The line after a browse result's: the device's name as -open takes it, and its page.
std::string deviceLine(const std::string& device, const PageOutcome& outcome) {
  std::string line = fmt::format("Device '{}': ", device);
  if (outcome.opening) return line + "opening " + outcome.page;
  line += "not opening " + outcome.page;
  if (outcome.again) return line + " again";
  if (!outcome.unusable.empty()) return line + ", no device can have that address";
  if (openbrowser == "false") return line + ", -open is false";
  return line + fmt::format(", -open selects '{}'", openbrowser);
}

// The lines of a deep-scan hit's page, from its address text, as openb logs them.
std::vector<std::string> hitPageLines(const std::string& device, const std::string& address,
                                      int port) {
  std::vector<std::string> lines{fmt::format("http://{}:{}", address, port)};
  const auto parsed = IPAddr::parse(address);
  if (!parsed) return lines;
  {
    Findings& state = findings();
    std::lock_guard lock(state.mutex);
    if (!contains(state.hits, *parsed)) state.hits.push_back(*parsed);
  }
  // A deep-scan hit lies in one of this computer's networks: never on its network address or
  // its broadcast address.
  const PageOutcome outcome = openPage(device, *parsed, port, currentLocalAddresses().networks);
  if (!outcome.unusable.empty()) lines.push_back(notOpeningLine(outcome));
  return lines;
}

PageLauncher::Counts launchCounts() {
  Findings& state = findings();
  std::lock_guard lock(state.mutex);
  return state.launcher ? state.launcher->counts() : PageLauncher::Counts{};
}

// The run's launcher, or nothing before the first page. It stays until the next run starts.
PageLauncher* currentLauncher() {
  Findings& state = findings();
  std::lock_guard lock(state.mutex);
  return state.launcher.get();
}

// Waits (bounded) for the pages handed over, so that the verdict counts what the system did.
void awaitPages() {
  PageLauncher* const launcher = currentLauncher();
  if (launcher == nullptr) return;
  const auto start = PageLauncher::Clock::now();
  if (launcher->settle(start + kPageWaitQuiet)) return;
  const int pending = launcher->counts().pending;
  logf("Waiting for {} page{} to open.", pending, pending == 1 ? "" : "s");
  launcher->settle(start + kPageWait);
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

namespace {

std::uint32_t v4Number(const IPAddr& address) {
  const std::uint8_t* b = address.data();
  return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
}

IPAddr v4Address(std::uint32_t number) {
  return IPAddr::v4({static_cast<std::uint8_t>(number >> 24),
                     static_cast<std::uint8_t>(number >> 16),
                     static_cast<std::uint8_t>(number >> 8), static_cast<std::uint8_t>(number)});
}

std::string addressCount(std::uint64_t count) {
  return fmt::format("{} address{}", count, count == 1 ? "" : "es");
}

// What the deep scans could not probe, by network: the count its latest scan left.
struct UnprobedState {
  std::mutex mutex;
  std::map<std::string, std::uint64_t> byNetwork;
};

UnprobedState& unprobedState() {
  static UnprobedState state;
  return state;
}

// Probes what `feed` puts on the job queue with `workers` tasks, each address once; returns the
// addresses whose network could not be reached, but for the ignored ones.
std::vector<AddressRun> probeAll(int port, int workers, int timeoutSeconds,
                                 std::atomic<std::uint64_t>& probed, std::vector<IPAddr> ignored,
                                 const std::function<void(Chan<IPAddr>&)>& feed) {
  Chan<IPAddr> jobs(kJobQueueCapacity);
  Chan<int> finished(static_cast<std::size_t>(workers));
  Unreached unreached(std::move(ignored));
  std::deque<Task> tasks;
  // Declared after the tasks, so that on every way out the job queue is closed before the
  // tasks are waited for (when starting a task fails, the others would wait for jobs forever).
  struct CloseJobs {
    Chan<IPAddr>& jobs;
    ~CloseJobs() { jobs.close(); }
  } closeJobs{jobs};
  for (int number = 1; number <= workers; ++number) {
    tasks.emplace_back([number, port, timeoutSeconds, &jobs, &finished, &probed, &unreached] {
      pingworker(number, port, timeoutSeconds, jobs, finished, &probed, &unreached);
    });
  }
  feed(jobs);
  jobs.close();

  for (int i = 0; i < workers; ++i) {
    finished.receive();
  }
  finished.close();
  for (Task& task : tasks) {
    task.join();
  }
  return unreached.take();
}

// Waits at most kLinkWait until the address's network can be reached again, trying it every
// fifth of a second; true when it can.
bool awaitReachable(const IPAddr& address, int port) {
  const auto deadline = platform.clock->now() + kLinkWait;
  for (;;) {
    if (platform.dialer->attempt(address, static_cast<std::uint16_t>(port), 250ms) !=
        ProbeOutcome::kUnreachable) {
      return true;
    }
    const auto now = platform.clock->now();
    if (now >= deadline) return false;
    platform.clock->sleepUntil(std::min(now + 200ms, deadline));
  }
}

// The addresses of a network that its scan could not probe: probed once more when the network
// can be reached again within kLinkWait; those still not probed are named in the log and kept
// for the verdict.
void settleUnreached(const IPNet& network, std::vector<AddressRun> missed, int port, int workers,
                     int timeoutSeconds) {
  if (!missed.empty()) {
    logf(
        "Lost the way to {}: {} not probed ({}); probing them again when it is back (waiting "
        "at most {} s)",
        network.toString(), addressCount(addressCount(missed)), runsText(missed),
        kLinkWait.count());
    if (awaitReachable(missed.front().first, port)) {
      logf("{} can be reached again: probing {}", network.toString(),
           addressCount(addressCount(missed)));
      const std::vector<AddressRun> again = std::move(missed);
      std::atomic<std::uint64_t> probed{0};
      missed = probeAll(port, workers, timeoutSeconds, probed, {}, [&](Chan<IPAddr>& jobs) {
        for (const AddressRun& run : again) {
          bool more = true;
          walkFrom(IPNet{IPAddr::v4({0, 0, 0, 0}), 0}, run.first, [&](const IPAddr& address) {
            more = jobs.send(address);
            return more && !(address == run.last);
          });
          if (!more) return;
        }
      });
    }
    if (!missed.empty()) {
      logf("Not probed, {} being unreachable: {} ({})", network.toString(), runsText(missed),
           addressCount(addressCount(missed)));
    }
  }
  UnprobedState& state = unprobedState();
  std::lock_guard lock(state.mutex);
  state.byNetwork[network.toString()] = addressCount(missed);
}

}  // namespace

void Unreached::add(const IPAddr& address) {
  if (!address.isV4()) return;
  if (std::find(ignored_.begin(), ignored_.end(), address) != ignored_.end()) return;
  const std::uint32_t number = v4Number(address);
  std::lock_guard lock(mutex_);
  // The run that starts after the address, and the one before it.
  auto next = runs_.upper_bound(number);
  if (next != runs_.begin()) {
    const auto previous = std::prev(next);
    if (previous->second >= number) return;  // held already
    if (previous->second + 1 == number) {
      previous->second = number;
      if (next != runs_.end() && next->first == number + 1) {
        previous->second = next->second;
        runs_.erase(next);
      }
      return;
    }
  }
  if (next != runs_.end() && next->first == number + 1) {
    const std::uint32_t last = next->second;
    runs_.erase(next);
    runs_.emplace(number, last);
    return;
  }
  runs_.emplace(number, number);
}

std::vector<AddressRun> Unreached::take() {
  std::lock_guard lock(mutex_);
  std::vector<AddressRun> runs;
  for (const auto& [first, last] : runs_) {
    runs.push_back(AddressRun{v4Address(first), v4Address(last)});
  }
  runs_.clear();
  return runs;
}

std::string runsText(const std::vector<AddressRun>& runs) {
  std::string text;
  for (const AddressRun& run : runs) {
    if (!text.empty()) text += ' ';
    text += run.first.toString();
    if (!(run.first == run.last)) {
      text += '-';
      text += run.last.toString();
    }
  }
  return text;
}

std::uint64_t addressCount(const std::vector<AddressRun>& runs) {
  std::uint64_t count = 0;
  for (const AddressRun& run : runs) {
    count += std::uint64_t{v4Number(run.last)} - v4Number(run.first) + 1;
  }
  return count;
}

std::uint64_t unprobedAddresses() {
  UnprobedState& state = unprobedState();
  std::lock_guard lock(state.mutex);
  std::uint64_t total = 0;
  for (const auto& [network, count] : state.byNetwork) {
    total += count;
  }
  return total;
}

void scanNet(const std::string& network, int port, int workers, int timeoutSeconds) {
  std::atomic<std::uint64_t> probed{0};
  std::unique_ptr<ProgressReporter> progress;
  const auto cidr = parseCIDR(network);
  // A network's own and its broadcast address are probed, but the system refuses a connection
  // to a broadcast address as unreachable however the link is: neither is a device's, nor a
  // lost probe.
  std::vector<IPAddr> ignored;
  if (cidr && cidr->network.prefix < 31) ignored = {cidr->network.ip, cidr->network.last()};
  std::vector<AddressRun> missed =
      probeAll(port, workers, timeoutSeconds, probed, ignored, [&](Chan<IPAddr>& jobs) {
        logf("Scanning network {}", cidr ? cidr->network.toString() : network);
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
      });
  progress.reset();
  if (cidr && cidr->address.isV4()) {
    settleUnreached(cidr->network, std::move(missed), port, workers, timeoutSeconds);
  }
}

void pingworker(int number, int port, int timeoutSeconds, Chan<IPAddr>& jobs, Chan<int>& finished,
                std::atomic<std::uint64_t>* probed, Unreached* unreached) {
  while (const auto address = jobs.receive()) {
    const std::string text = address->toString();
    const ProbeOutcome outcome = platform.dialer->attempt(
        *address, static_cast<std::uint16_t>(port), std::chrono::seconds(timeoutSeconds));
    if (probed != nullptr) ++*probed;
    if (outcome == ProbeOutcome::kUnreachable && unreached != nullptr) unreached->add(*address);
    if (outcome != ProbeOutcome::kAccepted) continue;
    // The hit's lines come as one block: another worker's hit never comes between them.
    std::vector<std::string> lines{fmt::format("Found {}\n", text)};
    for (std::string& line : hitPageLines("", text, port)) {
      lines.push_back(std::move(line));
    }
    logging::lines(std::move(lines));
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
  {
    UnprobedState& unprobed = unprobedState();
    std::lock_guard lock(unprobed.mutex);
    unprobed.byNetwork.clear();
  }
  {
    LocalAddressCache& cache = localAddressCache();
    std::lock_guard lock(cache.mutex);
    cache.listed.reset();
  }
  Findings& state = findings();
  std::lock_guard lock(state.mutex);
  state.devices.clear();
  state.instanceAddresses.clear();
  state.hits.clear();
  state.pages.clear();
  state.launcher.reset();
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
  return launchCounts().opened;
}

bool awaitLaunches(std::chrono::steady_clock::time_point deadline) {
  PageLauncher* const launcher = currentLauncher();
  return launcher == nullptr || launcher->settle(deadline);
}

std::string verdict() {
  const int devices = devicesSeen();
  if (devices == 0) return "No Portavo device found.";
  const PageLauncher::Counts pages = launchCounts();
  std::string line =
      fmt::format("Found {} Portavo device{}, opened {} page{}", devices, devices == 1 ? "" : "s",
                  pages.opened, pages.opened == 1 ? "" : "s");
  if (pages.failed > 0) line += fmt::format(", {} failed", pages.failed);
  if (pages.pending > 0) line += fmt::format(", {} not opened in time", pages.pending);
  line += '.';
  return line;
}

std::string nothingFoundHint() {
  return fmt::format(
      "Check that the device is switched on and cabled to a network of this computer, and that "
      "no firewall blocks UDP port 5353 (discovery) or TCP port 3333 (deep scan); a device that "
      "answers late needs a longer -wait (this run: {} s).",
      std::max<std::int64_t>(waitTime, 0));
}

void reportInterrupt() {
  logging::lines({"Interrupted.", verdict()});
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
  logging::lines(hitPageLines(device, address, port));
}

void handleEntries(std::shared_ptr<mdns::ResultQueue> results) {
  // The instance name arrives in presentation form: "Greenhouse\ \(Portavo\)".
  static const std::regex kDevicePattern(R"((.*)\\\s\\\(Portavo\\\))");
  while (const auto entry = results->receive()) {
    std::smatch match;
    if (!std::regex_search(entry->instance, match, kDevicePattern)) continue;
    // "Porttavo" (double t) is the spelling of the output that users and scripts match: keep it.
    std::vector<std::string> lines{
        fmt::format("Found Porttavo device {} with v4IPs {} and v6IPs {}.", entry->hostName,
                    listText(entry->v4), listText(entry->v6))};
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
    const std::string device = match[1].str();
    const auto address = pageAddress(entry->v4, entry->localNetworks);
    if (!address) {
      lines.push_back(fmt::format("Device '{}': no page, it announced no IPv4 address", device));
    } else {
      // Handed over to the launcher: a slow launch never holds up the browse.
      const PageOutcome outcome = openPage(device, *address, entry->port, entry->localNetworks);
      lines.push_back(deviceLine(device, outcome));
      if (!outcome.unusable.empty()) lines.push_back(notOpeningLine(outcome));
    }
    logging::lines(std::move(lines));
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
  // Words after the options are refused: "/open false" taken as the end of the options would
  // start a run that opens every page.
  if (const std::string leftover = flags::leftoverError(kOptions, parsed.remaining);
      !leftover.empty()) {
    std::cerr << leftover << '\n' << usage << std::flush;
    return 2;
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
    logf("Discovery found no Portavo device in {} s.", std::max<std::int64_t>(waitTime, 0));
  }

  if (devicesFound.load() == 0) {
    logging::line("No devices found via zeroconf, performing deep search.");
    deepSearch(kProbePort, kProbeWorkers, kProbeTimeoutSeconds);
  } else if (deep) {
    logging::line("Performing deep search.");
    deepSearch(kProbePort, kProbeWorkers, kProbeTimeoutSeconds);
  }
  awaitPages();
  if (const std::uint64_t unprobed = unprobedAddresses(); unprobed > 0) {
    logf(
        "{} could not be probed, their network being unreachable: a device there is not "
        "counted.",
        addressCount(unprobed));
  }
  logging::line(verdict());
  if (devicesSeen() == 0) logging::line(nothingFoundHint());
  return 0;
}

}  // namespace pvf
