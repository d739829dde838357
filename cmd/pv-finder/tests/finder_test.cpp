/*
 * Exercises the device finder with fakes in place of the network, the page opener, the mDNS
 * browser and the clock. The fixture stores pointers to these fakes in the global `platform`; a
 * test sets their fields, calls run() or a single stage such as deepSearch() or handleEntries(),
 * then compares the log text, the probed addresses and the opened pages. Options and findings are
 * globals as well, so SetUp() resets them and tests that loop over cases forget the findings in
 * between. Probing, browsing and opening happen on other threads, which is why the fakes lock
 * their records and why tests that feed handleEntries() or openb() themselves call awaitLaunches()
 * before they read the opened pages.
 */
#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/ostream_sink.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "finder.h"
#include "log.h"

namespace pvf {
namespace {

// The three flags are told apart by position alone: up, loopback, multicast. Both IP versions get
// the same index.
NetInterface netInterface(std::string name, unsigned index, bool up, bool loopback,
                          bool multicast) {
  NetInterface result;
  result.name = std::move(name);
  result.v4Index = result.v6Index = index;
  result.up = up;
  result.loopback = loopback;
  result.multicast = multicast;
  return result;
}

// Answers from plain fields. The finder reaches this object through a pointer in `platform`, so a
// test can change the fields between two runs and the next run sees the change.
class FakeInterfaces : public InterfaceSource {
 public:
  // The interfaces go out even when listError is set. An empty error text means success, so a
  // caller has to look at the error first and ignore the interfaces beside it.
  OrError<std::vector<NetInterface>> list() override { return {interfaces, listError}; }
  OrError<std::vector<std::string>> addresses(const NetInterface& interface) override {
    const auto it = addressesOf.find(interface.name);
    // The fixture's "broken" interface relies on this: it is listed as up, but has no entry in
    // addressesOf, so asking for its addresses fails.
    if (it == addressesOf.end()) return {{}, "no such interface"};
    return it->second;
  }
  std::vector<NetInterface> interfaces;
  // Each value pairs the addresses in CIDR notation with an error text that is empty on success.
  std::map<std::string, OrError<std::vector<std::string>>> addressesOf;
  std::string listError;
};

// Accepts connections at the listed targets; records every probe.
class FakeDialer : public Dialer {
 public:
  // Called by several scan threads at once, hence the lock around the shared list.
  bool probe(const IPAddr& address, std::uint16_t port,
             std::chrono::milliseconds timeout) override {
    const std::string hostPort = address.toString() + ":" + std::to_string(port);
    std::lock_guard lock(mutex);
    probed.push_back(hostPort);
    // The trailing 2 in the scanNet() and deepSearch() calls below has to arrive here as two
    // seconds, and run() without an option for it has to use the same. Any other value fails the
    // test.
    EXPECT_EQ(timeout, std::chrono::seconds(2));
    return accepting.contains(hostPort);
  }
  // A multiset keeps an address that was probed twice as two elements, so repeated probes show up,
  // and its sorted order hides the order in which the threads happened to finish.
  std::multiset<std::string> probedSet() {
    std::lock_guard lock(mutex);
    return {probed.begin(), probed.end()};
  }
  std::mutex mutex;
  std::vector<std::string> probed;
  std::set<std::string> accepting;
};

// A link that is down for some addresses until the network has been tried `downFor` times
// more by the scan's short tries (those that wait for the link to come back); 0 keeps it down.
class FlappingDialer : public FakeDialer {
 public:
  // Answers kUnreachable for the addresses in `lost` while the link is down; other addresses of
  // the same network are probed as usual, so a scan sees a partly lost network.
  ProbeOutcome attempt(const IPAddr& address, std::uint16_t port,
                       std::chrono::milliseconds timeout) override {
    {
      std::lock_guard lock(mutex);
      // Ordinary probes have longer timeouts and do not count. With downFor 3, short tries 1 and 2
      // still find the link down and try 3 finds it up.
      if (timeout < std::chrono::seconds(1)) ++tries;
      const bool down = downFor == 0 || tries < downFor;
      if (down && lost.contains(address.toString())) return ProbeOutcome::kUnreachable;
    }
    // Called after the block above has released the mutex, because probe() locks the same one and
    // would otherwise deadlock. It gets two seconds whatever `timeout` was, as probe() accepts no
    // other value.
    return probe(address, port, std::chrono::seconds(2)) ? ProbeOutcome::kAccepted
                                                         : ProbeOutcome::kNothing;
  }
  std::set<std::string> lost;
  int downFor = 0;
  int tries = 0;
};

// Records pages instead of opening them. `started` counts the calls that have begun and `opened`
// holds those that finished without failure, so between hold() and release() a test can see pages
// that are under way but not open.
class FakeOpener : public UrlOpener {
 public:
  void open(const std::string& url) override {
    std::unique_lock lock(mutex);
    // Counted before the wait, so awaitStarted() also sees calls that are being held or that will
    // fail.
    ++started;
    // One condition variable serves both the test waiting for `started` and the opens waiting for
    // `held` to fall, so everyone is woken and checks its own condition.
    changed.notify_all();
    // Held at most 10 s: a test that fails before releasing it still ends.
    changed.wait_for(lock, std::chrono::seconds(10), [this] { return !held; });
    // Thrown before the page is recorded: a failed page does not appear in urls().
    if (!failure.empty()) throw std::runtime_error(failure);
    opened.push_back(url);
  }
  // Must be at least 2: one test below holds its pages and waits until two of them have started.
  int concurrentOpens() const override { return 4; }
  // Holds every open() until released, as a slow system would.
  void hold() {
    std::lock_guard lock(mutex);
    held = true;
  }
  void release() {
    {
      std::lock_guard lock(mutex);
      held = false;
    }
    changed.notify_all();
  }
  // Waits (at most 10 s) until open() has been called `calls` times in all.
  bool awaitStarted(int calls) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return started >= calls; });
  }
  // Sorted: pages are opened by several tasks, in no fixed order.
  std::vector<std::string> urls() {
    // The lock also covers the copy, since an open() may still be adding to the list.
    std::lock_guard lock(mutex);
    std::vector<std::string> sorted = opened;
    std::sort(sorted.begin(), sorted.end());
    return sorted;
  }
  std::mutex mutex;
  std::vector<std::string> opened;
  std::string failure;  // thrown by open when set
  std::condition_variable changed;
  bool held = false;
  int started = 0;
};

// A clock whose time moves only when the flow sleeps: the pauses take no time.
class FakeClock : public FlowClock {
 public:
  mdns::Clock::time_point now() override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  void sleepUntil(mdns::Clock::time_point when) override {
    {
      std::lock_guard lock(mutex_);
      // Time does not run backwards: a sleep until a moment already past leaves the clock where it
      // is.
      now_ = std::max(now_, when);
    }
    moved_.notify_all();
  }
  // Blocks until the flow has slept past `when`.
  void waitFor(mdns::Clock::time_point when) {
    std::unique_lock lock(mutex_);
    // There is no time limit here. If the flow never sleeps up to `when`, the browser's thread
    // stays blocked, and so does the join in the browser's destructor.
    moved_.wait(lock, [&] { return now_ >= when; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable moved_;
  mdns::Clock::time_point now_ = mdns::Clock::now();
};

// Hands over its entries, then closes the queue at the deadline, as the real browser does.
class FakeBrowser : public mdns::ServiceBrowser {
 public:
  // Takes its own copy of the entries but keeps only a reference to the clock, which therefore has
  // to outlive the browser.
  FakeBrowser(std::vector<mdns::ServiceEntry> entries, std::string failure, FakeClock& clock)
      : entries_(std::move(entries)), failure_(std::move(failure)), clock_(clock) {}
  ~FakeBrowser() override {
    // The thread uses this object's members, so it has to end before they are destroyed. After a
    // failed browse() no thread was started and there is nothing to join.
    if (thread_.joinable()) thread_.join();
  }
  // The two unnamed strings are accepted unchecked. An empty return value means that browsing has
  // started; results then arrive from another thread.
  std::string browse(mdns::Clock::time_point deadline, const std::string&, const std::string&,
                     std::shared_ptr<mdns::ResultQueue> results) override {
    // On failure the queue is neither filled nor closed, so a caller that waited for its end would
    // hang.
    if (!failure_.empty()) return failure_;
    // `results` is captured by value: the thread holds its own share of the queue until it has
    // closed it.
    thread_ = std::thread([this, deadline, results] {
      // Handed over whatever the real time: the deadline is the fake clock's, and a slow deep
      // scan before the browse (a hundred threads under Wine, say) can put it in the real past.
      for (const auto& entry : entries_) {
        results->send(entry);
      }
      clock_.waitFor(deadline);
      // Closing is what ends the reader's loop. It must follow the last send().
      results->close();
    });
    return {};
  }

 private:
  std::vector<mdns::ServiceEntry> entries_;
  std::string failure_;
  FakeClock& clock_;
  std::thread thread_;
};

// A deadline for the pages handed over to be opened by.
std::chrono::steady_clock::time_point settleDeadline() {
  // Uses the real clock, not FakeClock: pages are opened by real threads, which take real time.
  return std::chrono::steady_clock::now() + std::chrono::seconds(10);
}

// The address texts must be valid, as the parse result is dereferenced without a check. All
// entries get the same host name, so a test that needs different devices at one address has to set
// hostName itself.
mdns::ServiceEntry entry(std::string instance, std::vector<std::string> v4,
                         std::vector<std::string> v6 = {}, int port = 8081) {
  mdns::ServiceEntry e;
  e.instance = std::move(instance);
  e.hostName = "greenhouse.local.";
  e.port = port;
  for (const auto& text : v4) {
    e.v4.push_back(*IPAddr::parse(text));
  }
  for (const auto& text : v6) {
    e.v6.push_back(*IPAddr::parse(text));
  }
  return e;
}

// Holds the fakes for one test and points the finder's globals at them. The members have to live
// until every run of the test has ended.
class FinderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // run() leaves a global as it is when its option is not given, so a value set by one test
    // would otherwise reach the next. One test below depends on that: it sets openbrowser to
    // "false" and then calls run() without -open.
    service = "_http._tcp";
    domain = "local.";
    waitTime = 10;
    openbrowser = "all";
    deep = false;
    devicesFound = 0;
    forgetFindings();
    // The log goes into a string stream, which logLines() reads and tests empty with log_.str("")
    // before a further run.
    logging::useSink(std::make_shared<spdlog::sinks::ostream_sink_mt>(log_));
    platform = {&interfaces_, &dialer_, &opener_,
                [this](std::string& error) {
                  std::unique_ptr<mdns::ServiceBrowser> browser;
                  if (!createError_.empty()) {
                    error = createError_;
                  } else {
                    browser = std::make_unique<FakeBrowser>(browseEntries_, browseFailure_, clock_);
                  }
                  return browser;
                },
                &clock_};
    // Only eth0 and eth1 yield networks to scan: lo is loopback, down0 is down, nomc lacks
    // multicast and broken cannot give its addresses. down0 and nomc have addresses below, so
    // scanning them by mistake would show up as extra probes.
    interfaces_.interfaces = {
        netInterface("lo", 1, true, true, true),      netInterface("eth0", 2, true, false, true),
        netInterface("down0", 3, false, false, true), netInterface("nomc", 4, true, false, false),
        netInterface("broken", 5, true, false, true), netInterface("eth1", 6, true, false, true),
    };
    interfaces_.addressesOf = {
        {"lo", {{"127.0.0.1/8", "::1/128"}, ""}},
        {"eth0", {{"10.1.2.1/30", "fe80::1/64", "garbage"}, ""}},
        {"down0", {{"10.9.9.9/32"}, ""}},
        {"nomc", {{"10.8.8.8/32"}, ""}},
        {"eth1", {{"192.168.7.9/31"}, ""}},
    };
    // One device answers in eth0's network, so an ordinary run gets one deep-scan hit even if the
    // browse finds nothing. The device counts expected below include it.
    dialer_.accepting = {"10.1.2.2:3333"};
  }

  // The log's lines without their time stamps.
  std::vector<std::string> logLines() {
    std::vector<std::string> lines;
    std::istringstream in(log_.str());
    for (std::string line; std::getline(in, line);) {
      // The time stamp and the space after it take 20 characters. substr() throws on a shorter
      // line, so the log's pattern and this number have to change together.
      lines.push_back(line.substr(20));
    }
    return lines;
  }
  // Counts lines equal to the whole of `line`; a line that merely contains the text does not
  // count.
  long count(const std::string& line) {
    const auto lines = logLines();
    return std::count(lines.begin(), lines.end(), line);
  }
  // Returns the exit status: 0 for a completed run or help, 1 when the browser fails, 2 for bad
  // arguments.
  int runWith(std::vector<std::string> args) { return run(args, "pv-finder"); }

  std::ostringstream log_;
  FakeInterfaces interfaces_;
  FakeDialer dialer_;
  FakeOpener opener_;
  FakeClock clock_;
  std::vector<mdns::ServiceEntry> browseEntries_;
  std::string browseFailure_, createError_;
};

TEST_F(FinderTest, IncAddsOneWithCarry) {
  const std::pair<const char*, const char*> cases[] = {
      {"10.0.0.1", "10.0.0.2"},    {"192.168.1.255", "192.168.2.0"},
      {"0.0.255.255", "0.1.0.0"},  {"255.255.255.255", "0.0.0.0"},
      {"fe80::ffff", "fe80::1:0"}, {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "::"},
  };
  for (const auto& [before, after] : cases) {
    IPAddr address = *IPAddr::parse(before);
    // The span covers the address's own bytes, 4 for IPv4 and 16 for IPv6, so one function serves
    // both.
    inc(std::span<std::uint8_t>(address.data(), address.size()));
    EXPECT_EQ(address.toString(), after) << before;
  }
}

TEST_F(FinderTest, WalkVisitsEveryAddressOfTheNetworkOnceAndEnds) {
  struct Case {
    const char* network;
    const char* start;  // nullptr: the network address
    std::size_t count;
    const char* first;
    const char* last;
  };
  const Case cases[] = {
      {"192.168.1.20/32", nullptr, 1, "192.168.1.20", "192.168.1.20"},
      {"192.168.1.20/24", nullptr, 256, "192.168.1.0", "192.168.1.255"},
      {"10.1.2.77/29", nullptr, 8, "10.1.2.72", "10.1.2.79"},
      {"255.255.255.255/32", nullptr, 1, "255.255.255.255", "255.255.255.255"},
      {"255.255.255.200/30", nullptr, 4, "255.255.255.200", "255.255.255.203"},
      {"255.255.255.0/24", nullptr, 256, "255.255.255.0", "255.255.255.255"},
      // A /0 network contains the address after its last one (0.0.0.0): the walk must end.
      {"1.2.3.4/0", "255.255.255.250", 6, "255.255.255.250", "255.255.255.255"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.network);
    const auto cidr = parseCIDR(c.network);
    ASSERT_TRUE(cidr.has_value());
    std::vector<std::string> visited;
    const IPAddr start = c.start ? *IPAddr::parse(c.start) : cidr->network.ip;
    walkFrom(cidr->network, start, [&](const IPAddr& address) {
      visited.push_back(address.toString());
      // Returning false ends the walk. An endless one is cut off after count + 1 addresses, so the
      // size check below fails instead of the test hanging.
      return visited.size() <= c.count;  // stops a walk that would not end by itself
    });
    ASSERT_EQ(visited.size(), c.count);
    EXPECT_EQ(visited.front(), c.first);
    EXPECT_EQ(visited.back(), c.last);
    // The right total alone could hide one address visited twice and another left out; the set
    // rules that out.
    EXPECT_EQ(std::set<std::string>(visited.begin(), visited.end()).size(), c.count);
  }
}

TEST_F(FinderTest, ScanProbesEveryAddressExactlyOnce) {
  scanNet("10.20.0.77/21", 3333, 100, 2);  // 2,048 addresses: several rounds through the queue
  const auto probed = dialer_.probedSet();
  // The multiset counts probes and the set below counts addresses. Both being 2,048 means that no
  // address was missed or probed twice.
  EXPECT_EQ(probed.size(), 2048u);
  std::set<std::string> distinct(probed.begin(), probed.end());
  EXPECT_EQ(distinct.size(), 2048u);
  EXPECT_TRUE(distinct.contains("10.20.0.0:3333"));
  EXPECT_TRUE(distinct.contains("10.20.7.255:3333"));
  EXPECT_EQ(logLines(), std::vector<std::string>{"Scanning network 10.20.0.0/21"});
}

TEST_F(FinderTest, DeepSearchProbesTheIPv4NetworksOfUsableInterfaces) {
  deepSearch(3333, 100, 2);
  // Four addresses come from eth0's /30 and two from eth1's /31. Nothing from fe80::1/64 is
  // probed, since IPv6 networks are named in the log but not walked.
  EXPECT_EQ(dialer_.probedSet(),
            (std::multiset<std::string>{"10.1.2.0:3333", "10.1.2.1:3333", "10.1.2.2:3333",
                                        "10.1.2.3:3333", "192.168.7.8:3333", "192.168.7.9:3333"}));
  // The hit stands before the next network's line, so a network has to be finished before the next
  // one is announced. An address that cannot be parsed is logged as it was given and does not stop
  // the search.
  EXPECT_EQ(logLines(), (std::vector<std::string>{
                            "Scanning network 10.1.2.0/30",
                            "Found 10.1.2.2",
                            "http://10.1.2.2:3333",
                            "Scanning network fe80::/64",
                            "Skipping IPV6 network fe80::1",
                            "Scanning network garbage",
                            "Scanning network 192.168.7.8/31",
                        }));
  EXPECT_EQ(opener_.urls(), std::vector<std::string>{"http://10.1.2.2:3333"});
}

TEST_F(FinderTest, InterfaceListingNamesUpMulticastInterfacesOrLogsTheError) {
  // Loopback counts here although the deep scan leaves it out, and so does broken, because its
  // addresses are not asked for. down0 and nomc are missing from the list.
  printMulticastInterfaces();
  // The interfaces are still set, so the two calls below also check that the error wins over a
  // filled list.
  interfaces_.listError = "getifaddrs: Permission denied";
  printMulticastInterfaces();
  deepSearch(3333, 100, 2);
  EXPECT_EQ(logLines(),
            (std::vector<std::string>{
                "Searching for Portavo devices on following interfaces: [lo eth0 broken eth1]",
                "getifaddrs: Permission denied",
                "getifaddrs: Permission denied",
            }));
  EXPECT_TRUE(dialer_.probedSet().empty());
}

TEST_F(FinderTest, OpenRuleForDeepScanAndBrowseHits) {
  struct Case {
    const char* open;
    bool deepHitOpens;
    bool browseHitOpens;
  };
  // A deep-scan hit has no device name, so it opens for "all" and for an empty option, which
  // equals its empty name. A device's own name opens just that device's browse result.
  const Case cases[] = {
      {"all", true, true},
      {"false", false, false},
      {"Greenhouse", false, true},
      {"", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.open);
    openbrowser = c.open;
    opener_.opened.clear();
    // Without this, a page opened in an earlier case would count as opened already and would not
    // open again.
    forgetFindings();
    log_.str("");
    openb("", "192.168.1.20", 3333);
    auto results = std::make_shared<mdns::ResultQueue>(0);
    std::thread handler(handleEntries, results);
    results->send(entry(R"(Greenhouse\ \(Portavo\))", {"192.168.1.30"}));
    // handleEntries() returns once the queue is closed and used up, so the close has to come
    // before the join.
    results->close();
    handler.join();
    ASSERT_TRUE(awaitLaunches(settleDeadline()));
    std::vector<std::string> expected;
    if (c.deepHitOpens) expected.push_back("http://192.168.1.20:3333");
    if (c.browseHitOpens) expected.push_back("http://192.168.1.30:8081");
    EXPECT_EQ(opener_.urls(), expected);
    EXPECT_EQ(count("http://192.168.1.20:3333"), 1) << "the deep-scan page is always logged";
  }
}

TEST_F(FinderTest, ThePatternCapturesTheDeviceNameFromTheEscapedInstanceName) {
  struct Case {
    const char* instance;
    const char* captured;  // nullptr: no match
  };
  // Names arrive escaped, with a backslash before spaces and brackets, and the marker is matched
  // in that form and in exact case. The capture reaches to the last marker in the name: where it
  // stands twice, the first one becomes part of the device name.
  const Case cases[] = {
      {R"(Greenhouse\ \(Portavo\))", "Greenhouse"},
      {R"(Lab\ 2\ \(Portavo\))", R"(Lab\ 2)"},
      {R"(\ \(Portavo\))", ""},
      {R"(A\ \(Portavo\)\ \(Portavo\))", R"(A\ \(Portavo\))"},
      {R"(x\ \(Portavo\)\ copy)", "x"},
      {R"(Other\ \(Portavo\)\ #2)", "Other"},  // the marker anywhere in the name, as documented
      {"Printer", nullptr},
      {"Greenhouse (Portavo)", nullptr},
      {R"(Greenhouse\ \(portavo\))", nullptr},
      {R"(Greenhouse\(Portavo\))", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.instance);
    // Only the captured name opens the page, so what opens shows what was captured.
    openbrowser = c.captured ? c.captured : "nothing matches this";
    opener_.opened.clear();
    forgetFindings();
    log_.str("");
    auto results = std::make_shared<mdns::ResultQueue>(0);
    std::thread handler(handleEntries, results);
    results->send(entry(c.instance, {"10.1.2.3"}));
    results->close();
    handler.join();
    ASSERT_TRUE(awaitLaunches(settleDeadline()));
    if (c.captured) {
      EXPECT_EQ(opener_.urls(), std::vector<std::string>{"http://10.1.2.3:8081"});
      // A matching entry gives a device line and a page line, and the end of the queue adds the
      // closing line. An entry without the marker leaves no trace except that closing line.
      EXPECT_EQ(logLines().size(), 3u);
    } else {
      EXPECT_TRUE(opener_.urls().empty());
      EXPECT_EQ(logLines(), std::vector<std::string>{"No more devices found."});
    }
  }
}

TEST_F(FinderTest, TheOpenOptionTakesTheDeviceNameAsShownOrInPresentationForm) {
  struct Case {
    const char* open;
    const char* instance;  // as the browser delivers it
    bool opens;
  };
  // Bytes outside ASCII are delivered as a backslash and three decimal digits: 195 and 164 are the
  // two UTF-8 bytes of the umlaut.
  const char* const kUmlaut = R"(Gew\195\164chshaus\ 3\ \(Portavo\))";
  // The option may be the name as shown or its escaped form. Lab\0322 reads as \032, which is a
  // space in decimal, followed by 2. C:\temp has to match as plain text, because read as an escape
  // it would lose its backslash and become C:temp, which must not match.
  const Case cases[] = {
      {"Gew\\195\\164chshaus\\ 3", kUmlaut, true},  // escaped, as the name is delivered
      {"Gewächshaus 3", kUmlaut, true},             // as the name is shown
      {"Gewächshaus\\ 3", kUmlaut, true},           // escaped, UTF-8 left as it is
      {"Gew\\195\\164chshaus 3", kUmlaut, true},
      {"Gewächshaus", kUmlaut, false},
      {"gewächshaus 3", kUmlaut, false},
      {"Gewächshaus 3 (Portavo)", kUmlaut, false},
      {"Gewächshaus  3", kUmlaut, false},
      {"Lab 2", R"(Lab\ 2\ \(Portavo\))", true},
      {"Lab\\ 2", R"(Lab\ 2\ \(Portavo\))", true},
      {"Lab\\0322", R"(Lab\ 2\ \(Portavo\))", true},
      {"Lab\\", R"(Lab\ 2\ \(Portavo\))", false},
      {"Lab\\ 2\\", R"(Lab\ 2\ \(Portavo\))", false},
      {"C:\\temp", R"(C:\\temp\ \(Portavo\))", true},  // a backslash in the name itself
      {"C:\\\\temp", R"(C:\\temp\ \(Portavo\))", true},
      {"C:temp", R"(C:\\temp\ \(Portavo\))", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.open) + " for " + c.instance);
    openbrowser = c.open;
    opener_.opened.clear();
    forgetFindings();
    auto results = std::make_shared<mdns::ResultQueue>(0);
    std::thread handler(handleEntries, results);
    results->send(entry(c.instance, {"10.1.2.3"}));
    results->close();
    handler.join();
    ASSERT_TRUE(awaitLaunches(settleDeadline()));
    // All cases share one address, so the number of pages is enough to tell whether the name
    // matched.
    EXPECT_EQ(opener_.urls().size(), c.opens ? 1u : 0u);
  }
}

TEST_F(FinderTest, TheUsageShowsHowToNameADevice) {
  std::ostringstream err;
  // The usage goes to std::cerr, so its buffer is exchanged for the duration of the call.
  auto* old = std::cerr.rdbuf(err.rdbuf());
  // EXPECT rather than ASSERT, which would leave the test on failure before std::cerr has its
  // buffer back. That buffer must be restored before `err` is destroyed.
  EXPECT_EQ(runWith({"-h"}), 0);
  std::cerr.rdbuf(old);
  const std::string usage = err.str();
  for (const char* example : {"-open 'Lab 2'", "-open 'Lab\\ 2'", "-open 'Gewächshaus 3'",
                              "-open 'Gew\\195\\164chshaus\\ 3'"}) {
    EXPECT_NE(usage.find(example), std::string::npos) << example;
  }
}

TEST_F(FinderTest, TheUsageSaysThatLargeNetworksWaitForTheSecondScanUnlessDeep) {
  std::ostringstream err;
  auto* old = std::cerr.rdbuf(err.rdbuf());
  EXPECT_EQ(runWith({"-help"}), 0);
  std::cerr.rdbuf(old);
  std::string usage = err.str();
  // The usage is broken into lines. Turning each line feed into a space lets the sentence be found
  // wherever the breaks fall, as long as the continuation lines are not indented.
  std::replace(usage.begin(), usage.end(), '\n', ' ');
  EXPECT_NE(usage.find("Networks of more than 1,024 addresses (a direct cable's 169.254.0.0/16) "
                       "wait for that second scan unless -deep is given."),
            std::string::npos)
      << usage;
}

TEST_F(FinderTest, BrowseResultsAreLoggedAndOnlyThoseWithIPv4GetAPage) {
  auto results = std::make_shared<mdns::ResultQueue>(0);
  std::thread handler(handleEntries, results);
  // With two usable IPv4 addresses and no local network known, the first one gets the page.
  results->send(entry(R"(Greenhouse\ \(Portavo\))", {"10.1.2.3", "10.1.2.4"}, {"fe80::1"}));
  results->send(entry(R"(Lab\ 2\ \(Portavo\))", {}, {"fd42::2", "fe80::2"}, 8082));
  results->send(entry("Printer", {"10.1.2.5"}));
  results->close();
  handler.join();
  ASSERT_TRUE(awaitLaunches(settleDeadline()));
  EXPECT_EQ(
      logLines(),
      (std::vector<std::string>{
          "Found Porttavo device greenhouse.local. with v4IPs [10.1.2.3 10.1.2.4] and v6IPs "
          "[fe80::1].",
          "Device 'Greenhouse': opening http://10.1.2.3:8081",
          "Found Porttavo device greenhouse.local. with v4IPs [] and v6IPs [fd42::2 fe80::2].",
          "Device 'Lab\\ 2': no page, it announced no IPv4 address",
          "No more devices found.",
      }));
  EXPECT_EQ(opener_.urls(), std::vector<std::string>{"http://10.1.2.3:8081"});
  // The device without a page counts, while the entry without the marker does not.
  EXPECT_EQ(devicesFound.load(), 2);
}

TEST_F(FinderTest, FlowWithADeviceFoundByTheBrowseScansOnce) {
  browseEntries_ = {entry(R"(Greenhouse\ \(Portavo\))", {"10.1.2.3"})};
  EXPECT_EQ(runWith({"-wait", "1"}), 0);
  const auto lines = logLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(),
            "Searching for Portavo devices on following interfaces: [lo eth0 broken eth1]");
  EXPECT_EQ(lines.back(), "Found 2 Portavo devices, opened 2 pages.");
  EXPECT_EQ(lines.end()[-2], "No more devices found.");
  // A device from the browse makes the second scan unnecessary, so the network is announced just
  // once.
  EXPECT_EQ(count("Scanning network 10.1.2.0/30"), 1);
  EXPECT_EQ(count("No devices found via zeroconf, performing deep search."), 0);
  EXPECT_EQ(opener_.urls(),
            (std::vector<std::string>{"http://10.1.2.2:3333", "http://10.1.2.3:8081"}));
}

TEST_F(FinderTest, FlowForcedDeepScanRunsTheSecondScanAfterDevicesWereFound) {
  browseEntries_ = {entry(R"(Greenhouse\ \(Portavo\))", {"10.1.2.3"})};
  // Also covers the option form with an equals sign; the other tests give the value as a separate
  // argument.
  EXPECT_EQ(runWith({"-wait=1", "-deep"}), 0);
  const auto lines = logLines();
  const auto done = std::find(lines.begin(), lines.end(), "No more devices found.");
  ASSERT_NE(done, lines.end());
  ASSERT_NE(done + 1, lines.end());
  // The scan was asked for, so the line must not claim that discovery found nothing.
  EXPECT_EQ(*(done + 1), "Performing deep search.");
  EXPECT_EQ(count("Scanning network 10.1.2.0/30"), 2);
  EXPECT_EQ(count("No devices found via zeroconf, performing deep search."), 0);
}

TEST_F(FinderTest, FlowWithoutDevicesScansAgainAfterTheBrowse) {
  EXPECT_EQ(runWith({"-wait", "0", "-open", "false"}), 0);
  const auto lines = logLines();
  const auto done = std::find(lines.begin(), lines.end(), "No more devices found.");
  ASSERT_NE(done, lines.end());
  ASSERT_LT(done + 2, lines.end());
  EXPECT_EQ(*(done + 1), "Discovery found no Portavo device in 0 s.");
  EXPECT_EQ(*(done + 2), "No devices found via zeroconf, performing deep search.");
  EXPECT_EQ(count("Scanning network 10.1.2.0/30"), 2);
  EXPECT_EQ(count("Found 10.1.2.2"), 2);
  EXPECT_TRUE(opener_.urls().empty());
}

TEST_F(FinderTest, FlowEndsWithStatusOneWhenTheBrowserFails) {
  createError_ = "no multicast interface";
  EXPECT_EQ(runWith({"-wait", "0"}), 1);
  EXPECT_EQ(logLines().back(), "Failed to initialize resolver: no multicast interface");
  // The first scan comes before the browser is created, so it has run even though the flow then
  // fails. There is no second one.
  EXPECT_EQ(count("Scanning network 10.1.2.0/30"), 1);

  // Cleared so that the browser can be created and the run gets as far as browse().
  createError_.clear();
  browseFailure_ = "invalid service name";
  log_.str("");
  EXPECT_EQ(runWith({"-wait", "0"}), 1);
  // The failure is the last line, so a run that ends with status 1 gives no verdict.
  EXPECT_EQ(logLines().back(), "Failed to browse: invalid service name");
  EXPECT_EQ(count("No more devices found."), 0);
}

TEST_F(FinderTest, FlowHelpAndBadOptionsEndBeforeAnythingIsLogged) {
  EXPECT_EQ(runWith({"-h"}), 0);
  // Help ends with status 0, and a bad value or an unknown option with status 2, in each case
  // before the first scan.
  EXPECT_EQ(runWith({"-wait", "soon"}), 2);
  EXPECT_EQ(runWith({"-bogus"}), 2);
  EXPECT_TRUE(logLines().empty());
  EXPECT_TRUE(dialer_.probedSet().empty());
}

TEST_F(FinderTest, FlowRefusesWordsAfterTheOptionsAndTakesWindowsHelpWordsOnWindows) {
#ifdef _WIN32
  const int slashHelp = 0;
#else
  const int slashHelp = 2;
#endif
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* firstLine;  // of the standard error
  };
  // A slash before the name of a known option gets the hint to use a dash, while any other stray
  // word gets the general message. On Windows /h and /help show the usage instead.
  const Case cases[] = {
      {{"-wait", "1", "-open", "false", "extra"},
       2,
       R"(unexpected argument "extra": only options are understood)"},
      {{"/open", "false"}, 2, R"(unexpected argument "/open": options start with "-" (-open))"},
      {{"/wait", "1"}, 2, R"(unexpected argument "/wait": options start with "-" (-wait))"},
      {{"-wait", "1", "--", "now"}, 2, R"(unexpected argument "now": only options are understood)"},
      {{"/h"},
       slashHelp,
       slashHelp == 0 ? "Usage of pv-finder:"
                      : R"(unexpected argument "/h": only options are understood)"},
      {{"/help"},
       slashHelp,
       slashHelp == 0 ? "Usage of pv-finder:"
                      : R"(unexpected argument "/help": only options are understood)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::ostringstream err;
    auto* old = std::cerr.rdbuf(err.rdbuf());
    const int status = runWith(c.args);
    std::cerr.rdbuf(old);
    EXPECT_EQ(status, c.status);
    const std::string text = err.str();
    // The usage follows the message, so only the first line is compared. Without a line feed,
    // find() gives npos and the whole text is taken.
    EXPECT_EQ(text.substr(0, text.find('\n')), c.firstLine);
    EXPECT_NE(text.find("Usage of pv-finder:"), std::string::npos) << "the usage follows";
  }
  // Nothing ran: no line logged, no address probed, no page opened.
  EXPECT_TRUE(logLines().empty());
  EXPECT_TRUE(dialer_.probedSet().empty());
  EXPECT_TRUE(opener_.urls().empty());
}

TEST_F(FinderTest, ScanPlanTakesEachNetworkOnceAndLeavesLargeOnesUnlessTold) {
  interfaces_.interfaces = {
      netInterface("lo", 1, true, true, true),
      netInterface("eth0", 2, true, false, true),
      netInterface("eth1", 3, true, false, true),
  };
  interfaces_.addressesOf = {
      {"lo", {{"127.0.0.1/8"}, ""}},
      // Two client addresses in one network; a direct cable's link-local network.
      {"eth0", {{"10.1.2.3/24", "10.1.2.9/24", "169.254.7.1/16", "fe80::1/64", "x"}, ""}},
      // The same network once more on another interface, and networks at the size limit.
      {"eth1", {{"10.1.2.200/24", "10.4.0.1/22", "10.5.0.1/21", "fe80::2/64", "x"}, ""}},
  };
  using A = ScanStep::Action;
  // Reduces a step to its text and action, which print readably when a comparison fails.
  const auto describe = [](const std::vector<ScanStep>& steps) {
    std::vector<std::pair<std::string, A>> out;
    for (const ScanStep& step : steps) {
      out.emplace_back(step.text, step.action);
    }
    return out;
  };
  const auto first = planDeepScan(interfaces_, false);
  ASSERT_TRUE(first.ok());
  // A /22 has 2^10 = 1,024 addresses and is still walked; a /21 has 2,048 and is left, as is the
  // /16 with 65,536.
  EXPECT_EQ(describe(first.value), (std::vector<std::pair<std::string, A>>{
                                       {"10.1.2.3/24", A::kWalk},
                                       {"169.254.7.1/16", A::kLeave},
                                       {"fe80::1/64", A::kSkipIPv6},
                                       {"x", A::kUnparsable},
                                       {"10.4.0.1/22", A::kWalk},  // 1,024 addresses
                                       {"10.5.0.1/21", A::kLeave},
                                   }));
  const auto told = planDeepScan(interfaces_, true);
  ASSERT_TRUE(told.ok());
  ASSERT_EQ(told.value.size(), 6u);
  // Steps 1 and 5 are the two large networks left in the first plan. The number of steps is the
  // same; only their action changes.
  EXPECT_EQ(told.value[1].action, A::kWalk);
  EXPECT_EQ(told.value[5].action, A::kWalk);
  interfaces_.listError = "getifaddrs: Permission denied";
  EXPECT_EQ(planDeepScan(interfaces_, false).error, "getifaddrs: Permission denied");
}

TEST_F(FinderTest, FlowLeavesALargeNetworkForTheSecondScanUnlessDeepIsGiven) {
  interfaces_.interfaces = {netInterface("eth0", 2, true, false, true)};
  // A /21 is enough to pass the limit of 1,024 addresses, with 2,048 to probe instead of the
  // 65,536 of a real link-local /16.
  interfaces_.addressesOf = {{"eth0", {{"169.254.7.1/21", "10.1.2.3/30"}, ""}}};
  const std::string leaving =
      "Leaving 169.254.0.0/21 (2048 addresses) for the second scan; -deep scans it first";
  // Looks at one address inside the large network. The dialer keeps its record across the three
  // runs, so the counts add up: 0, then 1, then 1 + 2 = 3.
  const auto probes = [&] { return dialer_.probedSet().count("169.254.3.3:3333"); };

  // The browse finds a device: the large network is never walked.
  browseEntries_ = {entry(R"(Greenhouse\ \(Portavo\))", {"10.1.2.2"})};
  EXPECT_EQ(runWith({"-wait", "1"}), 0);
  EXPECT_EQ(count("Scanning network 169.254.0.0/21"), 1);
  EXPECT_EQ(count(leaving), 1);
  EXPECT_EQ(probes(), 0u);
  EXPECT_EQ(count("Scanning network 10.1.2.0/30"), 1) << "small networks are walked at once";

  // It finds none: the second scan walks it.
  browseEntries_.clear();
  log_.str("");
  EXPECT_EQ(runWith({"-wait", "1"}), 0);
  EXPECT_EQ(count(leaving), 1);
  // The network is announced by both scans although the first one leaves it, so this line alone
  // does not show that it was walked.
  EXPECT_EQ(count("Scanning network 169.254.0.0/21"), 2);
  EXPECT_EQ(probes(), 1u);

  // -deep walks it in both.
  log_.str("");
  EXPECT_EQ(runWith({"-wait", "1", "-deep"}), 0);
  EXPECT_EQ(count(leaving), 0);
  EXPECT_EQ(count("Scanning network 169.254.0.0/21"), 2);
  EXPECT_EQ(probes(), 3u);
}

TEST_F(FinderTest, FlowWithTwoAddressesInOneNetworkScansItOnceAndOpensOnePage) {
  interfaces_.interfaces = {netInterface("eth0", 2, true, false, true)};
  interfaces_.addressesOf = {{"eth0", {{"10.1.2.1/30", "10.1.2.3/30"}, ""}}};
  EXPECT_EQ(runWith({"-wait", "0"}), 0);
  // Two deep scans, each walking the network once; the page opens once in the run.
  EXPECT_EQ(count("Scanning network 10.1.2.0/30"), 2);
  EXPECT_EQ(dialer_.probedSet().count("10.1.2.2:3333"), 2u);
  EXPECT_EQ(count("Found 10.1.2.2"), 2);
  EXPECT_EQ(count("http://10.1.2.2:3333"), 2) << "the page is logged each time";
  EXPECT_EQ(opener_.urls(), std::vector<std::string>{"http://10.1.2.2:3333"});
  EXPECT_EQ(logLines().back(), "Found 1 Portavo device, opened 1 page.");
}

TEST_F(FinderTest, TheVerdictCountsDevicesOnceAndThePagesOpened) {
  EXPECT_EQ(verdict(), "No Portavo device found.");
  // Set directly rather than by an option; run() keeps it because -open is not given.
  openbrowser = "false";
  EXPECT_EQ(runWith({"-wait", "0"}), 0);
  EXPECT_EQ(logLines().back(), "Found 1 Portavo device, opened 0 pages.");

  // A deep-scan hit and a browse result with one of its addresses are one device.
  log_.str("");
  browseEntries_ = {entry(R"(Greenhouse\ \(Portavo\))", {"10.1.2.7", "10.1.2.2"}, {"fe80::7"}),
                    entry(R"(Lab\ 2\ \(Portavo\))", {}, {"fe80::8"}, 8082)};
  EXPECT_EQ(runWith({"-wait", "1", "-open", "all"}), 0);
  // The two pages are the deep-scan hit's on port 3333 and Greenhouse's on port 8081. Lab 2 has no
  // IPv4 address and gets none.
  EXPECT_EQ(logLines().back(), "Found 2 Portavo devices, opened 2 pages.");

  // With no interface and no browse result nothing can be found. The verdict below also shows that
  // a run starts its count afresh, since the run before found two devices.
  interfaces_.interfaces.clear();
  browseEntries_.clear();
  log_.str("");
  EXPECT_EQ(runWith({"-wait", "0"}), 0);
  // What to check follows the verdict of a run that found nothing.
  const auto lines = logLines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.end()[-2], "No Portavo device found.");
  EXPECT_EQ(lines.back(), nothingFoundHint());
  EXPECT_NE(lines.back().find("firewall"), std::string::npos);
  EXPECT_NE(lines.back().find("-wait (this run: 0 s)"), std::string::npos);
}

TEST_F(FinderTest, TheVerdictCountsOneNameOnTwoInterfacesTwiceAndARenamedDeviceOnce) {
  // Gives all results the same host name, so that only interface, instance name and address
  // differ.
  const auto on = [](std::string interfaceName, std::string instance, const char* v4) {
    mdns::ServiceEntry result = entry(std::move(instance), {v4});
    result.hostName = "bridge.local.";
    result.interfaceName = std::move(interfaceName);
    return result;
  };
  // The same name on another interface with another address is a second device. The third result
  // has the interface, host and address of the first under a new name, so it is the first device
  // renamed.
  browseEntries_ = {on("eth0", R"(Bridge\ \(Portavo\))", "10.1.2.2"),
                    on("eth1", R"(Bridge\ \(Portavo\))", "192.168.7.8"),
                    on("eth0", R"(Bridge\ 2\ \(Portavo\))", "10.1.2.2")};
  // No deep-scan hit may add to the count, so nothing answers the probes.
  dialer_.accepting.clear();
  EXPECT_EQ(runWith({"-wait", "1"}), 0);
  EXPECT_EQ(count("Found Porttavo device bridge.local. with v4IPs [10.1.2.2] and v6IPs []."), 2);
  EXPECT_EQ(count("Found Porttavo device bridge.local. with v4IPs [192.168.7.8] and v6IPs []."), 1);
  // The renamed device leads to a page that was opened before, so two pages open for three
  // results.
  EXPECT_EQ(opener_.urls(),
            (std::vector<std::string>{"http://10.1.2.2:8081", "http://192.168.7.8:8081"}));
  EXPECT_EQ(logLines().back(), "Found 2 Portavo devices, opened 2 pages.");
}

TEST_F(FinderTest, BrowsePagesGoToAReachableAddressAndNeverToSpecialOnes) {
  struct Case {
    std::vector<std::string> v4;
    std::vector<std::string> networks;  // of the interface the answer came on
    const char* opened;                 // nullptr: none
    const char* logged;                 // the line after the device line, or nullptr
    int port = 8081;
  };
  const Case cases[] = {
      {{"169.254.7.2", "10.1.2.2"}, {"10.1.2.1/24"}, "http://10.1.2.2:8081", nullptr},
      {{"169.254.7.2", "10.1.2.2"}, {"169.254.1.1/16"}, "http://169.254.7.2:8081", nullptr},
      {{"169.254.7.2", "10.1.2.2"}, {}, "http://169.254.7.2:8081", nullptr},
      {{"127.0.0.1"},
       {"10.1.2.1/24"},
       nullptr,
       "Not opening http://127.0.0.1:8081: 127.0.0.1 is a loopback address."},
      {{"0.0.0.0"},
       {},
       nullptr,
       "Not opening http://0.0.0.0:8081: 0.0.0.0 is the unspecified address."},
      {{"224.0.0.251"},
       {},
       nullptr,
       "Not opening http://224.0.0.251:8081: 224.0.0.251 is a multicast address."},
      {{"10.1.2.255"},
       {"10.1.2.1/24"},
       nullptr,
       "Not opening http://10.1.2.255:8081: 10.1.2.255 is a broadcast address."},
      // A special address first, a usable one in the network after it.
      {{"127.0.0.1", "10.1.2.9"}, {"10.1.2.1/24"}, "http://10.1.2.9:8081", nullptr},
      {{"0.1.2.3"},
       {},
       nullptr,
       R"(Not opening http://0.1.2.3:8081: 0.1.2.3 is an address of "this network" (0.0.0.0/8).)"},
      {{"240.0.0.1"},
       {},
       nullptr,
       "Not opening http://240.0.0.1:8081: 240.0.0.1 is a reserved address (240.0.0.0/4)."},
      {{"10.1.2.0"},
       {"10.1.2.1/24"},
       nullptr,
       "Not opening http://10.1.2.0:8081: 10.1.2.0 is the address of the network 10.1.2.0/24."},
      // This computer's address (the fixture's eth0), whatever interface the answer came on.
      {{"10.1.2.1"},
       {},
       nullptr,
       "Not opening http://10.1.2.1:8081: 10.1.2.1 is an address of this computer."},
      {{"192.168.7.9"},
       {},
       nullptr,
       "Not opening http://192.168.7.9:8081: 192.168.7.9 is an address of this computer."},
      {{"192.168.7.8"}, {}, "http://192.168.7.8:8081", nullptr},  // the /31's other host
      {{"10.1.2.2"},
       {"10.1.2.1/24"},
       nullptr,
       "Not opening http://10.1.2.2:0: port 0 is no port a page is served on.",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(listText(c.v4));
    opener_.opened.clear();
    forgetFindings();
    log_.str("");
    auto results = std::make_shared<mdns::ResultQueue>(0);
    std::thread handler(handleEntries, results);
    mdns::ServiceEntry found = entry(R"(Greenhouse\ \(Portavo\))", c.v4, {}, c.port);
    for (const std::string& network : c.networks) {
      found.localNetworks.push_back(parseCIDR(network)->network);
    }
    results->send(found);
    results->close();
    handler.join();
    ASSERT_TRUE(awaitLaunches(settleDeadline()));
    EXPECT_EQ(opener_.urls(),
              c.opened ? std::vector<std::string>{c.opened} : std::vector<std::string>{});
    const auto lines = logLines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Found Porttavo device greenhouse.local. with v4IPs " + listText(found.v4) +
                            " and v6IPs [].")
        << "the device line keeps every address in the order delivered";
    if (c.logged) {
      const std::string page =
          std::string(c.logged).substr(12, std::string(c.logged).find(": ") - 12);
      EXPECT_EQ(lines[1],
                "Device 'Greenhouse': not opening " + page + ", no device can have that address");
      EXPECT_EQ(lines[2], c.logged);
    } else {
      EXPECT_EQ(lines[1], std::string("Device 'Greenhouse': opening ") + c.opened);
      EXPECT_EQ(lines[2], "No more devices found.");
    }
  }
}

TEST_F(FinderTest, DeepScanHitsAtThisComputersOrANetworksAddressGetNoPage) {
  // eth0 is 10.1.2.1/30: its network address, this computer's address, a device, the
  // broadcast address.
  dialer_.accepting = {"10.1.2.0:3333", "10.1.2.1:3333", "10.1.2.2:3333", "10.1.2.3:3333"};
  EXPECT_EQ(runWith({"-wait", "0"}), 0);
  EXPECT_EQ(opener_.urls(), std::vector<std::string>{"http://10.1.2.2:3333"});
  for (const char* line :
       {"Not opening http://10.1.2.0:3333: 10.1.2.0 is the address of the network 10.1.2.0/30.",
        "Not opening http://10.1.2.1:3333: 10.1.2.1 is an address of this computer.",
        "Not opening http://10.1.2.3:3333: 10.1.2.3 is a broadcast address."}) {
    EXPECT_EQ(count(line), 2) << line;  // both scans
  }
  // A new address, on an interface that is not scanned, is known in the next run.
  interfaces_.addressesOf["lo"] = {{"127.0.0.1/8", "10.1.2.2/32"}, ""};
  opener_.opened.clear();
  log_.str("");
  EXPECT_EQ(runWith({"-wait", "0"}), 0);
  EXPECT_TRUE(opener_.urls().empty());
  EXPECT_EQ(count("Not opening http://10.1.2.2:3333: 10.1.2.2 is an address of this computer."), 2);
}

TEST_F(FinderTest, AddressesOfAnUnreachableNetworkAreProbedAgainWhenItIsBack) {
  interfaces_.addressesOf["eth0"] = {{"10.1.2.1/29"}, ""};
  FlappingDialer dialer;
  dialer.accepting = {"10.1.2.2:3333"};
  dialer.lost = {"10.1.2.2", "10.1.2.3"};
  // The first two short tries fail and the third finds the network back, all within the first
  // scan.
  dialer.downFor = 3;
  // The local dialer has to live until run() returns. SetUp() puts the fixture's own dialer back
  // for the next test.
  platform.dialer = &dialer;
  EXPECT_EQ(runWith({"-wait", "0", "-open", "false"}), 0);
  const auto lines = logLines();
  // Gives the place of the line's first occurrence, or lines.size() if it is missing. A missing
  // line on the left of a comparison therefore makes it fail.
  const auto at = [&](const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) - lines.begin();
  };
  const std::string lost =
      "Lost the way to 10.1.2.0/29: 2 addresses not probed (10.1.2.2-10.1.2.3); probing them "
      "again when it is back (waiting at most 5 s)";
  const std::string back = "10.1.2.0/29 can be reached again: probing 2 addresses";
  EXPECT_LT(at(lost), at(back));
  EXPECT_LT(at(back), at("Found 10.1.2.2"));
  EXPECT_LT(at("Found 10.1.2.2"), at("No more devices found.")) << "found by the first scan";
  // Exactly the short tries that downFor asks for: probing the two lost addresses again, and the
  // whole second scan, use longer timeouts and do not add to the count.
  EXPECT_EQ(dialer.tries, 3);
  EXPECT_EQ(count(lost), 1) << "the second scan finds the network reachable";
  EXPECT_EQ(count("Found 10.1.2.2"), 2);
  EXPECT_EQ(logLines().back(), "Found 1 Portavo device, opened 0 pages.");
  for (const auto& line : lines) {
    // The comma matters: the expected "2 addresses not probed (" must not be caught, only the
    // final note about addresses given up.
    EXPECT_EQ(line.find("not probed,"), std::string::npos) << line;
    EXPECT_EQ(line.find("Not probed"), std::string::npos) << line;
  }
}

TEST_F(FinderTest, AddressesOfANetworkThatStaysUnreachableAreNamedAndLeftOutOfTheVerdict) {
  interfaces_.addressesOf["eth0"] = {{"10.1.2.1/29"}, ""};
  FlappingDialer dialer;
  dialer.accepting = {"10.1.2.2:3333"};
  // The network's own and broadcast addresses, which the system refuses as unreachable, are no
  // lost probes; a /31 has neither.
  dialer.lost = {"10.1.2.0", "10.1.2.2", "10.1.2.3", "10.1.2.5", "10.1.2.7", "192.168.7.9"};
  platform.dialer = &dialer;
  const auto started = clock_.now();
  EXPECT_EQ(runWith({"-wait", "0"}), 0);
  EXPECT_EQ(count("Lost the way to 10.1.2.0/29: 3 addresses not probed (10.1.2.2-10.1.2.3 "
                  "10.1.2.5); probing them again when it is back (waiting at most 5 s)"),
            2);
  EXPECT_EQ(count("Not probed, 10.1.2.0/29 being unreachable: 10.1.2.2-10.1.2.3 10.1.2.5 (3 "
                  "addresses)"),
            2);
  EXPECT_EQ(count("Not probed, 192.168.7.8/31 being unreachable: 192.168.7.9 (1 address)"), 2);
  EXPECT_EQ(count("10.1.2.0/29 can be reached again: probing 3 addresses"), 0);
  // Each network of each scan waited once, for the link wait and no longer.
  EXPECT_GE(clock_.now() - started, 4 * kLinkWait);
  EXPECT_LT(clock_.now() - started, 4 * kLinkWait + std::chrono::seconds(2));
  const auto lines = logLines();
  // The note, the verdict and what to check.
  ASSERT_GE(lines.size(), 3u);
  // Three addresses plus one: an address that both scans failed to probe is counted once.
  EXPECT_EQ(lines[lines.size() - 3],
            "4 addresses could not be probed, their network being unreachable: a device there is "
            "not counted.");
  EXPECT_EQ(lines[lines.size() - 2], "No Portavo device found.");
  EXPECT_TRUE(opener_.urls().empty());
}

TEST(Unreached, HoldsTheLostAddressesAsRunsInOrder) {
  struct Case {
    std::vector<const char*> added;  // in the order the workers report them
    const char* text;
    std::uint64_t count;
  };
  const Case cases[] = {
      {{}, "", 0},
      {{"10.0.0.5"}, "10.0.0.5", 1},
      {{"10.0.0.6", "10.0.0.5"}, "10.0.0.5-10.0.0.6", 2},
      {{"10.0.0.5", "10.0.0.5", "10.0.0.6", "10.0.0.6"}, "10.0.0.5-10.0.0.6", 2},
      {{"10.0.0.102", "10.0.0.100", "10.0.0.104", "10.0.0.101"},
       "10.0.0.100-10.0.0.102 10.0.0.104",
       4},
      // A gap filled last joins the runs on both sides.
      {{"10.0.0.1", "10.0.0.3", "10.0.0.2"}, "10.0.0.1-10.0.0.3", 3},
      {{"10.0.1.0", "10.0.0.254", "10.0.1.3", "10.0.1.2"},
       "10.0.0.254 10.0.1.0 10.0.1.2-10.0.1.3",
       4},
      {{"10.0.1.0", "10.0.1.1", "10.0.0.253", "10.0.0.254"},
       "10.0.0.253-10.0.0.254 10.0.1.0-10.0.1.1",
       4},
      {{"255.255.255.255", "255.255.255.254"}, "255.255.255.254-255.255.255.255", 2},
      {{"255.255.255.255", "0.0.0.0"}, "0.0.0.0 255.255.255.255", 2},
      {{"9.255.255.255", "10.0.0.10", "10.0.0.9", "10.0.1.0"},
       "9.255.255.255 10.0.0.9-10.0.0.10 10.0.1.0",
       4},
      // The ignored addresses and IPv6 ones are never lost.
      {{"10.0.0.0", "10.0.0.1", "10.0.0.255", "fe80::1"}, "10.0.0.1", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Unreached unreached({*IPAddr::parse("10.0.0.0"), *IPAddr::parse("10.0.0.255")});
    for (const char* text : c.added) {
      unreached.add(*IPAddr::parse(text));
    }
    const std::vector<AddressRun> runs = unreached.take();
    EXPECT_EQ(runsText(runs), c.text);
    EXPECT_EQ(addressCount(runs), c.count);
    // take() hands over the runs and empties the collection, so a second call yields nothing.
    EXPECT_TRUE(unreached.take().empty()) << "taken once";
  }
  // A whole /16 lost, reported out of order by the workers, is one run.
  Unreached unreached;
  // Consecutive reports lie far apart, so the addresses first form many separate runs that have to
  // join later.
  for (int low = 0; low < 256; ++low) {
    for (int high = 255; high >= 0; --high) {
      // For odd `low` the exclusive or shuffles the third byte: 255 becomes 240. It maps 0 to 255
      // onto itself without repeats, so each of the 256 * 256 = 65,536 addresses is reported
      // exactly once.
      unreached.add(IPAddr::v4({10, 7, static_cast<std::uint8_t>(high ^ (low & 1 ? 0x0f : 0)),
                                static_cast<std::uint8_t>(low)}));
    }
  }
  const std::vector<AddressRun> runs = unreached.take();
  EXPECT_EQ(runsText(runs), "10.7.0.0-10.7.255.255");
  EXPECT_EQ(addressCount(runs), 65536u);
}

TEST_F(FinderTest, APageTheSystemCannotOpenIsLoggedWithTheReason) {
  opener_.failure = "xdg-open: No such file or directory";
  EXPECT_EQ(runWith({"-wait", "0"}), 0);
  EXPECT_EQ(count("Cannot open http://10.1.2.2:3333: xdg-open: No such file or directory"), 1)
      << "said once: the second scan does not try the page again";
  // The device still counts as found; only its page is listed as failed.
  EXPECT_EQ(logLines().back(), "Found 1 Portavo device, opened 0 pages, 1 failed.");
}

TEST_F(FinderTest, ASlowOpenerNeverHoldsUpTheBrowseAndEveryPageOpensBeforeTheVerdict) {
  constexpr int kDevices = 40;
  opener_.hold();
  auto results = std::make_shared<mdns::ResultQueue>(0);
  // Runs as a future so that its end can be awaited with a time limit. The future's destructor
  // waits for the task, so a blocked handler would also hold up the end of the test.
  auto handled = std::async(std::launch::async, handleEntries, results);
  for (int i = 0; i < kDevices; ++i) {
    // Each device gets its own port and so its own page; equal pages would be opened just once.
    mdns::ServiceEntry device =
        entry(fmt::format(R"(Device\ {}\ \(Portavo\))", i), {"10.1.2.3"}, {}, 9000 + i);
    device.hostName = fmt::format("device{}.local.", i);  // forty devices, not one renamed
    results->send(std::move(device));
  }
  results->close();
  // Every result is taken and logged while no page has been opened yet.
  const bool browseEnded = handled.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  // Taken before the release, so these are the lines logged while the opener was still blocked.
  const auto lines = logLines();
  const bool launching = opener_.awaitStarted(1);
  // All forty pages are unfinished here, including those whose open() has already begun.
  EXPECT_EQ(verdict(),
            fmt::format("Found {} Portavo devices, opened 0 pages, {} not opened in time.",
                        kDevices, kDevices));
  // Released before the first ASSERT below, which could otherwise leave the test while pages are
  // still held.
  opener_.release();
  ASSERT_TRUE(browseEnded) << "the browse waited for the opener";
  EXPECT_TRUE(launching);
  // Each device has a device line and a page line, and the closing line makes 81.
  ASSERT_EQ(lines.size(), 2u * kDevices + 1);
  // Index 79 is the page line of the last device, number 39 on port 9039, so the results were
  // handled in the order sent.
  EXPECT_EQ(lines[2 * kDevices - 1], fmt::format("Device 'Device\\ {}': opening http://10.1.2.3:{}",
                                                 kDevices - 1, 9000 + kDevices - 1));
  ASSERT_TRUE(awaitLaunches(settleDeadline()));
  EXPECT_EQ(opener_.urls().size(), static_cast<std::size_t>(kDevices));
  EXPECT_EQ(verdict(),
            fmt::format("Found {} Portavo devices, opened {} pages.", kDevices, kDevices));
}

TEST_F(FinderTest, FlowWaitsForThePagesHandedOverBeforeItsVerdict) {
  browseEntries_ = {entry(R"(Greenhouse\ \(Portavo\))", {"10.1.2.3"})};
  opener_.hold();
  std::thread releaser([this] {
    // Held until the browse has handed over its page: the run must still count it.
    opener_.awaitStarted(2);
    opener_.release();
  });
  EXPECT_EQ(runWith({"-wait", "1"}), 0);
  releaser.join();
  EXPECT_EQ(logLines().back(), "Found 2 Portavo devices, opened 2 pages.");
}

// Keeps the log's lines and lets a test wait for one.
class WatchedSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Waits (at most 10 s) for a line ending in `text`.
  bool awaitLine(const std::string& text) {
    std::unique_lock lock(mutex_);
    return logged_.wait_for(lock, std::chrono::seconds(10), [&] {
      return std::any_of(lines_.begin(), lines_.end(),
                         [&](const std::string& line) { return line.ends_with(text); });
    });
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 protected:
  // The base class holds mutex_ while it calls this, so the lines can be changed without locking
  // here; a second lock would deadlock.
  void sink_it_(const spdlog::details::log_msg& message) override {
    spdlog::memory_buf_t formatted;
    formatter_->format(message, formatted);
    lines_.emplace_back(formatted.data(), formatted.size() - 1);  // without the line feed
    logged_.notify_all();
  }
  void flush_() override {}

 private:
  std::condition_variable_any logged_;
  std::vector<std::string> lines_;
};

TEST_F(FinderTest, ARunWaitingForItsPagesSaysSoAndCountsThemWhenTheyOpen) {
  auto sink = std::make_shared<WatchedSink>();
  // Takes the place of the fixture's sink, whose stream offers no way to wait for a line. log_
  // stays empty in this test.
  logging::useSink(sink);
  opener_.hold();
  std::thread releaser([&] {
    // Released only once the run has said what it waits for.
    sink->awaitLine("Waiting for 1 page to open.");
    opener_.release();
  });
  EXPECT_EQ(runWith({"-wait", "0"}), 0);
  releaser.join();
  const auto lines = sink->lines();
  ASSERT_GE(lines.size(), 2u);
  // The waiting note comes directly before the verdict, so nothing else is logged while the page
  // is pending.
  EXPECT_TRUE(lines.end()[-2].ends_with(" Waiting for 1 page to open."));
  EXPECT_TRUE(lines.back().ends_with(" Found 1 Portavo device, opened 1 page."));
}

TEST_F(FinderTest, TheDeviceLineNamesTheDeviceAsOpenTakesItAndSaysWhatBecameOfItsPage) {
  struct Case {
    const char* open;
    const char* instance;
    std::vector<std::string> v4;
    const char* line;
  };
  const Case cases[] = {
      {"all",
       R"(Lab\ 2\ \(Portavo\))",
       {"10.1.2.3"},
       R"(Device 'Lab\ 2': opening http://10.1.2.3:8081)"},
      {"Lab 2",
       R"(Lab\ 2\ \(Portavo\))",
       {"10.1.2.3"},
       R"(Device 'Lab\ 2': opening http://10.1.2.3:8081)"},
      {"false",
       R"(Lab\ 2\ \(Portavo\))",
       {"10.1.2.3"},
       R"(Device 'Lab\ 2': not opening http://10.1.2.3:8081, -open is false)"},
      {"Greenhouse",
       R"(Lab\ 2\ \(Portavo\))",
       {"10.1.2.3"},
       R"(Device 'Lab\ 2': not opening http://10.1.2.3:8081, -open selects 'Greenhouse')"},
      {"", R"(\ \(Portavo\))", {"10.1.2.3"}, R"(Device '': opening http://10.1.2.3:8081)"},
      {"all",
       R"(Lab\ 2\ \(Portavo\))",
       {},
       R"(Device 'Lab\ 2': no page, it announced no IPv4 address)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.open) + " " + c.instance);
    openbrowser = c.open;
    forgetFindings();
    log_.str("");
    auto results = std::make_shared<mdns::ResultQueue>(0);
    std::thread handler(handleEntries, results);
    results->send(entry(c.instance, c.v4, {"fe80::1"}));
    // The same page a second time in the run is not opened again.
    results->send(entry(c.instance, c.v4, {"fe80::1"}));
    results->close();
    handler.join();
    const auto lines = logLines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[1], c.line);
    const std::string line = c.line;
    // Found only where the page was opened: in "not opening" the colon is followed by "not", so
    // those lines do not match.
    const auto opening = line.find(": opening ");
    if (opening != std::string::npos) {
      EXPECT_EQ(lines[3],
                line.substr(0, opening) + ": not opening " + line.substr(opening + 10) + " again");
    } else {
      EXPECT_EQ(lines[3], c.line);
    }
  }
}

TEST_F(FinderTest, CtrlCSaysSoAndGivesTheVerdictSoFar) {
  // The first call comes before anything is found. The second, after a hit, shows that the verdict
  // reflects the moment of the interrupt.
  reportInterrupt();
  openb("", "10.1.2.2", 3333);
  // Needed for a fixed result: until the page is open, the verdict would list it as not opened in
  // time.
  ASSERT_TRUE(awaitLaunches(settleDeadline()));
  reportInterrupt();
  EXPECT_EQ(logLines(), (std::vector<std::string>{"Interrupted.", "No Portavo device found.",
                                                  "http://10.1.2.2:3333", "Interrupted.",
                                                  "Found 1 Portavo device, opened 1 page."}));
}

TEST(Progress, TheProgressLineShowsThePercentageAndTheTimeLeft) {
  using std::chrono::seconds;
  struct Case {
    std::uint64_t probed, total;
    seconds elapsed;
    const char* line;
  };
  // The time left follows from the rate so far, rounded down: 500 addresses in 10 s are 50 a
  // second, so the other 65,036 take about 1,300 s, or 21 min 40 s. From an hour on, hours and
  // minutes are shown: 16,777,116 at 10 a second give 466 h 01 min. With nothing probed there is
  // no rate, and at the end nothing is left, so both omit the estimate.
  const Case cases[] = {
      {0, 65536, seconds(10), "Scanned 0 of 65536 addresses of NET (0%)"},
      {500, 65536, seconds(10),
       "Scanned 500 of 65536 addresses of NET (0%, about 21 min 40 s left)"},
      {32768, 65536, seconds(600),
       "Scanned 32768 of 65536 addresses of NET (50%, about 10 min 00 s left)"},
      {65000, 65536, seconds(1300),
       "Scanned 65000 of 65536 addresses of NET (99%, about 10 s left)"},
      {100, 16777216, seconds(10),
       "Scanned 100 of 16777216 addresses of NET (0%, about 466 h 01 min left)"},
      {65536, 65536, seconds(1310), "Scanned 65536 of 65536 addresses of NET (100%)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(progressLine(c.probed, c.total, "NET", c.elapsed), c.line);
  }
}

}  // namespace
}  // namespace pvf
