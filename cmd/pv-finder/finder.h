// The finder's operations (defined in operations.cpp) and the platform they run on, declared for
// main() and for the tests.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "chan.h"
#include "interfaces.h"
#include "ip.h"
#include "mdns_browser.h"
#include "opener.h"
#include "probe.h"

namespace pvf {

// Options: written once by the option parser, before any task starts; read-only afterwards.
extern std::string service;
extern std::string domain;
extern std::int64_t waitTime;
extern std::string openbrowser;
extern bool deep;

// The clock the flow pauses by: the browse's deadline and the pause after it.
class FlowClock {
 public:
  virtual ~FlowClock() = default;
  virtual mdns::Clock::time_point now() = 0;
  virtual void sleepUntil(mdns::Clock::time_point when) = 0;
};
// The system's steady clock, sleeping for real.
FlowClock& systemClock();

// The platform facilities the operations use; main() installs the system's, tests fakes.
struct Platform {
  InterfaceSource* interfaces = nullptr;
  Dialer* dialer = nullptr;
  UrlOpener* opener = nullptr;
  std::function<std::unique_ptr<mdns::ServiceBrowser>(std::string& error)> makeBrowser;
  FlowClock* clock = &systemClock();
};
extern Platform platform;

// Bridge devices the browse has reported so far.
extern std::atomic<int> devicesFound;

// Networks of more than this many addresses are walked by the first deep scan only with -deep.
inline constexpr std::uint64_t kLargeNetwork = 1024;

// One network of a deep scan, and what the scan does with it.
struct ScanStep {
  enum class Action {
    kWalk,        // probe every address
    kLeave,       // a large network, left for the second scan
    kSkipIPv6,    // logged, not probed
    kUnparsable,  // logged, not probed
  };
  std::string text;  // the interface's "address/prefix" text
  Action action = Action::kWalk;
};
// The networks of the up, multicast-capable, non-loopback interfaces in the order of the
// interfaces and their addresses, each network once. Large ones are left unless walkLarge.
OrError<std::vector<ScanStep>> planDeepScan(InterfaceSource& interfaces, bool walkLarge);

void printMulticastInterfaces();
// walkLarge false leaves networks of more than kLargeNetwork addresses for later.
void deepSearch(int port, int workers, int timeoutSeconds, bool walkLarge = true);
void scanNet(const std::string& network, int port, int workers, int timeoutSeconds);
// A run of consecutive IPv4 addresses, first to last.
struct AddressRun {
  IPAddr first;
  IPAddr last;
  friend bool operator==(const AddressRun&, const AddressRun&) = default;
};
// "10.0.0.100-10.0.0.199 10.0.0.201": the runs in order, one address alone without a dash.
std::string runsText(const std::vector<AddressRun>& runs);
// The number of addresses of the runs.
std::uint64_t addressCount(const std::vector<AddressRun>& runs);

// IPv4 addresses that probe workers could not probe because their network was unreachable, held
// as runs: a whole network lost takes a few runs, not an entry per address.
class Unreached {
 public:
  // The addresses never taken as lost (a network's own and broadcast addresses, say).
  explicit Unreached(std::vector<IPAddr> ignored = {}) : ignored_(std::move(ignored)) {}
  void add(const IPAddr& address);
  std::vector<AddressRun> take();  // in address order; none left afterwards

 private:
  std::vector<IPAddr> ignored_;
  std::mutex mutex_;
  std::map<std::uint32_t, std::uint32_t> runs_;  // first to last
};
// How long a scan waits for an unreachable network to come back before it probes the addresses
// it could not probe once more.
inline constexpr std::chrono::seconds kLinkWait{5};

void pingworker(int number, int port, int timeoutSeconds, Chan<IPAddr>& jobs, Chan<int>& finished,
                std::atomic<std::uint64_t>* probed = nullptr, Unreached* unreached = nullptr);
void inc(std::span<std::uint8_t> address);
void openb(const std::string& device, const std::string& address, int port);
void handleEntries(std::shared_ptr<mdns::ResultQueue> results);

// What this run has found and opened so far: devices (each browse result, and each deep-scan
// hit at no address of one) and pages. run() starts afresh.
void forgetFindings();
int devicesSeen();
int pagesOpened();
// Addresses the deep scans could not probe, their network being unreachable: of each network
// those of its latest scan.
std::uint64_t unprobedAddresses();
// Waits until every page handed over to be opened has been opened or has failed, or until the
// deadline; true when none is left.
bool awaitLaunches(std::chrono::steady_clock::time_point deadline);
// The run's last line: "No Portavo device found." or how many devices and pages (opened, and
// failed or not opened in time, when any).
std::string verdict();
// The line after "No Portavo device found.": what to check.
std::string nothingFoundHint();
// On Ctrl+C: "Interrupted." and the verdict so far.
void reportInterrupt();

// Whether a page is opened for a device of this name (deep-scan hits have the empty name).
bool shouldOpen(const std::string& device);
// The progress line of a long walk: "Scanned N of M addresses of NET (P%, about T left)".
std::string progressLine(std::uint64_t probed, std::uint64_t total, const std::string& network,
                         std::chrono::steady_clock::duration elapsed);
// Visits the network's addresses in order from `start` while `visit` returns true; ends after
// the network's last address.
void walkFrom(const IPNet& network, IPAddr start, const std::function<bool(const IPAddr&)>& visit);
// The whole program after the platform is installed; returns the exit status.
int run(std::span<const std::string> args, std::string_view program);

}  // namespace pvf
