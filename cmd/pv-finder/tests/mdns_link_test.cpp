// The browser's loop over a link of the test's own: no socket is opened.
#include "mdns_link.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>

#include "log.h"

namespace pvf::mdns {
namespace {

using namespace std::chrono_literals;

const dns::Name kService{"_http", "_tcp", "local"};

// One received packet: its bytes and where it came from.
struct Incoming {
  std::vector<std::uint8_t> packet;
  Arrival from;
};

Arrival from(const char* source, unsigned interfaceIndex, std::uint16_t port = kPort) {
  return Arrival{*IPAddr::parse(source), port, interfaceIndex};
}

// Records the queries sent and the interfaces joined; answers the first query with its packets.
class FakeLink : public PacketLink {
 public:
  explicit FakeLink(std::vector<Incoming> answers) : answers_(std::move(answers)) {}

  void send(std::span<const std::uint8_t> packet, const NetInterface& where) override {
    std::lock_guard lock(mutex_);
    sent_.emplace_back(packet.begin(), packet.end());
    sentOn_.push_back(where.name);
  }
  void receive(std::chrono::milliseconds timeout, const Receiver& received) override {
    bool answer = false;
    {
      std::lock_guard lock(mutex_);
      answer = !sent_.empty() && !answered_;
      answered_ = answered_ || answer;
    }
    if (answer) {
      received(std::span<const std::uint8_t>(garbage_), from("10.213.0.2", 2));  // ignored
      for (const Incoming& incoming : answers_) {
        received(incoming.packet, incoming.from);
      }
    } else {
      std::this_thread::sleep_for(std::min(timeout, std::chrono::milliseconds(10)));
    }
  }
  bool join(const std::vector<NetInterface>& usable) override {
    std::lock_guard lock(mutex_);
    const std::size_t before = joined_.size();
    for (const NetInterface& interface : usable) {
      joined_.insert(interface.name);
    }
    return joined_.size() > before;
  }
  std::vector<std::vector<std::uint8_t>> sent() {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  std::set<std::string> joined() {
    std::lock_guard lock(mutex_);
    return joined_;
  }
  // The interface of each packet sent, in the order of sent().
  std::vector<std::string> sentOn() {
    std::lock_guard lock(mutex_);
    return sentOn_;
  }

 private:
  std::vector<Incoming> answers_;
  std::vector<std::uint8_t> garbage_{0x01, 0x02, 0x03};
  std::mutex mutex_;
  std::vector<std::vector<std::uint8_t>> sent_;
  std::vector<std::string> sentOn_;
  std::set<std::string> joined_;
  bool answered_ = false;
};

// The lab's client: pvf0 (index 2) on 10.213.0.0/29 and fd42::/64, and lo; pvf9 comes up
// when told.
class FakeInterfaces : public InterfaceSource {
 public:
  OrError<std::vector<NetInterface>> list() override {
    std::vector<NetInterface> out;
    for (const auto& [name, index, loopback] :
         {std::tuple{"lo", 1u, true}, {"pvf0", 2u, false}, {"pvf9", 9u, false}}) {
      NetInterface interface;
      interface.name = name;
      interface.v4Index = interface.v6Index = index;
      interface.loopback = loopback;
      interface.up = index != 9 || lateUp.load();
      interface.multicast = !loopback;
      out.push_back(interface);
    }
    return {out, ""};
  }
  OrError<std::vector<std::string>> addresses(const NetInterface& interface) override {
    if (interface.name == "pvf0") return {{"10.213.0.1/29", "fd42::1/64", "fe80::1/64"}, ""};
    if (interface.name == "pvf9") return {{"169.254.3.3/16"}, ""};
    return {{"127.0.0.1/8"}, ""};
  }
  std::atomic<bool> lateUp{false};
};

dns::Name instanceName(const std::string& label) {
  return dns::Name{label, "_http", "_tcp", "local"};
}

// A device's answer: PTR, SRV, A and AAAA records of the instance LABEL on host HOST.
std::vector<std::uint8_t> deviceAnswer(const std::string& label = "Greenhouse (Portavo)",
                                       const std::string& host = "greenhouse",
                                       std::vector<dns::A> v4 = {dns::A{10, 213, 0, 2}}) {
  const dns::Name instance = instanceName(label);
  const dns::Name hostName{host, "local"};
  dns::Writer writer(0x8400);
  writer.addAnswer({kService, dns::kTypePTR, dns::kClassIN, false, 4500, dns::Ptr{instance}});
  writer.addAnswer(
      {instance, dns::kTypeSRV, dns::kClassIN, true, 120, dns::Srv{0, 0, 8081, hostName}});
  for (const dns::A& address : v4) {
    writer.addAnswer({hostName, dns::kTypeA, dns::kClassIN, true, 120, address});
  }
  dns::AAAA v6{0xfd, 0x42};
  v6[15] = 2;
  writer.addAnswer({hostName, dns::kTypeAAAA, dns::kClassIN, true, 120, v6});
  return writer.finish();
}

// Browses over the link until the deadline; what was handed over.
std::vector<ServiceEntry> browseOver(std::unique_ptr<PacketLink> link, InterfaceSource& interfaces,
                                     std::chrono::milliseconds wait) {
  auto browser = makeLinkBrowser(std::move(link), interfaces, 512);
  auto results = std::make_shared<ResultQueue>(0);
  const auto deadline = Clock::now() + wait;
  EXPECT_EQ(browser->browse(deadline, "_http._tcp", "local.", results), "");
  std::vector<ServiceEntry> entries;
  while (auto entry = results->receive()) {
    entries.push_back(std::move(*entry));
  }
  EXPECT_GE(Clock::now(), deadline) << "the queue closes at the deadline";
  return entries;
}

TEST(LinkBrowser, AsksOverTheLinkAndHandsOverWhatItAnswersUntilTheDeadline) {
  FakeInterfaces interfaces;
  auto owned =
      std::make_unique<FakeLink>(std::vector<Incoming>{{deviceAnswer(), from("10.213.0.2", 2)}});
  FakeLink& link = *owned;
  auto browser = makeLinkBrowser(std::move(owned), interfaces, 512);
  auto results = std::make_shared<ResultQueue>(0);
  const auto deadline = Clock::now() + 700ms;
  ASSERT_EQ(browser->browse(deadline, "_http._tcp", "local.", results), "");
  EXPECT_EQ(browser->browse(deadline, "_http._tcp", "local.", results),
            "a browse is already running");

  std::vector<ServiceEntry> entries;
  while (auto entry = results->receive()) {
    entries.push_back(std::move(*entry));
  }
  EXPECT_GE(Clock::now(), deadline) << "the queue closes at the deadline";
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].instance, "Greenhouse\\ \\(Portavo\\)");
  EXPECT_EQ(entries[0].hostName, "greenhouse.local.");
  EXPECT_EQ(entries[0].port, 8081);
  EXPECT_EQ(listText(entries[0].v4), "[10.213.0.2]");
  EXPECT_EQ(listText(entries[0].v6), "[fd42::2]");
  // The networks of the interface the answer came on, for the page's address.
  std::vector<std::string> networks;
  for (const IPNet& network : entries[0].localNetworks) {
    networks.push_back(network.toString());
  }
  EXPECT_EQ(listText(networks), "[10.213.0.0/29 fd42::/64 fe80::/64]");

  const auto sent = link.sent();
  ASSERT_FALSE(sent.empty());
  for (const auto& packet : sent) {
    EXPECT_LE(packet.size(), 512u);
  }
  const auto first = dns::parse(sent.front());
  ASSERT_TRUE(first.has_value());
  ASSERT_FALSE(first->questions.empty());
  EXPECT_EQ(dns::presentationName(first->questions.front().name), "_http._tcp.local.");
  EXPECT_EQ(first->questions.front().type, dns::kTypePTR);
}

TEST(LinkBrowser, BelievesOnlyAnswersFromPort5353OfTheLinkTheyArrivedOn) {
  FakeInterfaces interfaces;
  const std::vector<Incoming> answers = {
      // A host two hops away, another subnet behind a router.
      {deviceAnswer("Far (Portavo)", "far", {dns::A{10, 213, 9, 2}}), from("10.213.9.2", 2)},
      // A multicast answer from a source outside every local network.
      {deviceAnswer("Stranger (Portavo)", "stranger", {dns::A{127, 0, 0, 1}}),
       from("192.0.2.7", 2)},
      // From the link, but not from the multicast DNS port.
      {deviceAnswer("Port (Portavo)", "port"), from("10.213.0.3", 2, 5354)},
      // From an address of another interface's network, or of an interface not listed.
      {deviceAnswer("Late (Portavo)", "late"), from("169.254.3.4", 2)},
      {deviceAnswer("Nowhere (Portavo)", "nowhere"), from("10.213.0.4", 5)},
      {deviceAnswer("Loop (Portavo)", "loop"), from("127.0.0.1", 1)},
      // From the link: an address of its networks, and an IPv6 link-local one.
      {deviceAnswer("Near (Portavo)", "near"), from("10.213.0.2", 2)},
      {deviceAnswer("Local6 (Portavo)", "local6"), from("fe80::2", 2)},
      {deviceAnswer("Ula (Portavo)", "ula"), from("fd42::5", 2)},
  };
  const auto entries = browseOver(std::make_unique<FakeLink>(answers), interfaces, 700ms);
  std::set<std::string> hosts;
  for (const ServiceEntry& entry : entries) {
    hosts.insert(entry.hostName);
  }
  EXPECT_EQ(hosts, (std::set<std::string>{"near.local.", "local6.local.", "ula.local."}));
}

TEST(LinkBrowser, OneNameOnTwoInterfacesIsTwoInstancesEachWithItsOwnAddresses) {
  FakeInterfaces interfaces;
  interfaces.lateUp = true;
  const std::vector<Incoming> answers = {
      {deviceAnswer("Bridge (Portavo)", "bridge", {dns::A{10, 213, 0, 2}}), from("10.213.0.2", 2)},
      {deviceAnswer("Bridge (Portavo)", "bridge", {dns::A{169, 254, 3, 4}}),
       from("169.254.3.4", 9)},
  };
  const auto entries = browseOver(std::make_unique<FakeLink>(answers), interfaces, 700ms);
  std::set<std::string> found;
  for (const ServiceEntry& entry : entries) {
    EXPECT_EQ(entry.instance, "Bridge\\ \\(Portavo\\)");
    found.insert(entry.interfaceName + " " + listText(entry.v4));
  }
  EXPECT_EQ(found, (std::set<std::string>{"pvf0 [10.213.0.2]", "pvf9 [169.254.3.4]"}));
  EXPECT_EQ(entries.size(), 2u);
}

TEST(LinkBrowser, EachInterfaceIsAskedWithTheKnownAnswersHeardOnItAlone) {
  FakeInterfaces interfaces;
  interfaces.lateUp = true;
  auto owned = std::make_unique<FakeLink>(
      std::vector<Incoming>{{deviceAnswer("Bridge (Portavo)"), from("10.213.0.2", 2)}});
  FakeLink& link = *owned;
  auto browser = makeLinkBrowser(std::move(owned), interfaces, 512);
  auto results = std::make_shared<ResultQueue>(0);
  // The second browse question of each interface goes out a second after its first.
  ASSERT_EQ(browser->browse(Clock::now() + 1500ms, "_http._tcp", "local.", results), "");
  while (results->receive()) {
  }
  const auto sent = link.sent();
  const auto sentOn = link.sentOn();
  ASSERT_EQ(sent.size(), sentOn.size());
  std::map<std::string, std::vector<std::size_t>> knownAnswers;  // per browse question
  for (std::size_t i = 0; i < sent.size(); ++i) {
    const auto message = dns::parse(sent[i]);
    ASSERT_TRUE(message.has_value());
    const bool browse = std::any_of(message->questions.begin(), message->questions.end(),
                                    [](const dns::Question& q) { return q.type == dns::kTypePTR; });
    if (browse) knownAnswers[sentOn[i]].push_back(message->records.size());
  }
  ASSERT_GE(knownAnswers["pvf0"].size(), 2u);
  ASSERT_GE(knownAnswers["pvf9"].size(), 2u);
  EXPECT_EQ(knownAnswers["pvf0"][1], 1u) << "the instance heard on pvf0";
  EXPECT_EQ(knownAnswers["pvf9"][1], 0u) << "nothing was heard on pvf9";
  EXPECT_EQ(knownAnswers.count("lo"), 0u) << "not multicast-capable";
}

// Responses of a sender that floods the link: COUNT records made by `make` from a new number,
// 100 to a packet.
std::vector<Incoming> flood(const char* source, std::size_t count,
                            const std::function<std::vector<dns::Record>(std::size_t)>& make) {
  std::vector<Incoming> packets;
  dns::Writer writer(0x8400);
  std::size_t inPacket = 0;
  for (std::size_t number = 0; number < count;) {
    for (const dns::Record& record : make(number)) {
      writer.addAnswer(record);
      ++number;
      ++inPacket;
    }
    if (inPacket >= 100 || number >= count) {
      packets.push_back({writer.finish(), from(source, 2)});
      writer = dns::Writer(0x8400);
      inPacket = 0;
    }
  }
  return packets;
}

TEST(LinkBrowser, ASenderBeyondItsShareIsLoggedOnceWithItsAddressAndInterface) {
  std::ostringstream log;
  pvf::logging::useSink(std::make_shared<spdlog::sinks::ostream_sink_mt>(log));
  FakeInterfaces interfaces;
  const auto junk = [](std::size_t number) {
    return instanceName(fmt::format("Junk {} (Portavo)", number));
  };
  // Pointers to new instances from one sender, SRV and TXT records of instances from another.
  auto answers = flood("10.213.0.3", SenderShare::kMaxInstances + 200, [&](std::size_t number) {
    return std::vector<dns::Record>{
        {kService, dns::kTypePTR, dns::kClassIN, false, 4500, dns::Ptr{junk(number)}}};
  });
  const auto records = flood("10.213.0.4", SenderShare::kMaxRecords + 200, [&](std::size_t number) {
    return std::vector<dns::Record>{
        {junk(number), dns::kTypeSRV, dns::kClassIN, true, 120,
         dns::Srv{0, 0, 80, dns::Name{"junk", "local"}}},
        {junk(number), dns::kTypeTXT, dns::kClassIN, true, 4500, dns::Txt{"\x06path=/"}}};
  });
  answers.insert(answers.end(), records.begin(), records.end());
  // Said even when the last of it comes just before the browse's end.
  (void)browseOver(std::make_unique<FakeLink>(answers), interfaces, 700ms);
  std::vector<std::string> lines;
  std::istringstream in(log.str());
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line.substr(20));
  }
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "10.213.0.3 on pvf0 announced more than 512 services: further ones from "
                       "it are ignored.",
                       "10.213.0.4 on pvf0 sent more than 2048 records: further ones from it "
                       "are ignored.",
                   }));
  pvf::logging::useSink(std::make_shared<spdlog::sinks::ostream_sink_mt>(std::cerr));
}

TEST(LinkBrowser, JoinsInterfacesThatComeUpDuringTheBrowse) {
  FakeInterfaces interfaces;
  auto owned = std::make_unique<FakeLink>(std::vector<Incoming>{});
  FakeLink& link = *owned;
  auto browser = makeLinkBrowser(std::move(owned), interfaces, 512);
  auto results = std::make_shared<ResultQueue>(0);
  // The browse looks at the interfaces again every second; its end leaves a loaded machine
  // many such looks before the late interface must have been joined.
  const auto deadline = Clock::now() + 8s;
  ASSERT_EQ(browser->browse(deadline, "_http._tcp", "local.", results), "");
  // Waits for the state expected, as long as the browse runs: the first join, then the late one.
  while (link.joined().empty() && Clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(link.joined(), std::set<std::string>{"pvf0"});
  interfaces.lateUp = true;
  while (!link.joined().contains("pvf9") && Clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(link.joined(), (std::set<std::string>{"pvf0", "pvf9"}));
  while (results->receive()) {
  }
}

TEST(LinkBrowser, QueriesFitTheSmallestKnownMtu) {
  auto withMtus = [](std::initializer_list<unsigned> mtus) {
    std::vector<NetInterface> interfaces;
    for (const unsigned mtu : mtus) {
      interfaces.push_back(NetInterface{});
      interfaces.back().mtu = mtu;
    }
    return maxQuerySizeFor(interfaces);
  };
  EXPECT_EQ(withMtus({}), BrowseSession::kMaxQuerySize);
  EXPECT_EQ(withMtus({1500}), 1452u);
  EXPECT_EQ(withMtus({9000}), BrowseSession::kMaxQuerySize);
  EXPECT_EQ(withMtus({9000, 1280}), 1232u);
  EXPECT_EQ(withMtus({1500, 300}), 512u);
  EXPECT_EQ(withMtus({0, 1400}), 1352u) << "an unknown MTU does not count";
}

}  // namespace
}  // namespace pvf::mdns
