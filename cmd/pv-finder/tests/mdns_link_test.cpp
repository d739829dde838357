// The browser's loop over a link of the test's own: no socket is opened.
#include "mdns_link.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace pvf::mdns {
namespace {

using namespace std::chrono_literals;

const dns::Name kService{"_http", "_tcp", "local"};

// Records the queries sent; answers the first one with a device's records.
class FakeLink : public PacketLink {
 public:
  explicit FakeLink(std::vector<std::uint8_t> answer) : answer_(std::move(answer)) {}

  void send(std::span<const std::uint8_t> packet) override {
    std::lock_guard lock(mutex_);
    sent_.emplace_back(packet.begin(), packet.end());
  }
  void receive(std::chrono::milliseconds timeout,
               const std::function<void(std::span<const std::uint8_t>)>& received) override {
    bool answer = false;
    {
      std::lock_guard lock(mutex_);
      answer = !sent_.empty() && !answered_;
      answered_ = answered_ || answer;
    }
    if (answer) {
      received(std::span<const std::uint8_t>(garbage_));  // not a DNS message: ignored
      received(answer_);
    } else {
      std::this_thread::sleep_for(std::min(timeout, std::chrono::milliseconds(10)));
    }
  }
  std::vector<std::vector<std::uint8_t>> sent() {
    std::lock_guard lock(mutex_);
    return sent_;
  }

 private:
  std::vector<std::uint8_t> answer_;
  std::vector<std::uint8_t> garbage_{0x01, 0x02, 0x03};
  std::mutex mutex_;
  std::vector<std::vector<std::uint8_t>> sent_;
  bool answered_ = false;
};

std::vector<std::uint8_t> deviceAnswer() {
  const dns::Name instance{"Greenhouse (Portavo)", "_http", "_tcp", "local"};
  const dns::Name host{"greenhouse", "local"};
  dns::Writer writer(0x8400);
  writer.addAnswer({kService, dns::kTypePTR, dns::kClassIN, false, 4500, dns::Ptr{instance}});
  writer.addAnswer({instance, dns::kTypeSRV, dns::kClassIN, true, 120, dns::Srv{0, 0, 8081, host}});
  writer.addAnswer({host, dns::kTypeA, dns::kClassIN, true, 120, dns::A{10, 213, 0, 2}});
  dns::AAAA v6{0xfd, 0x42};
  v6[15] = 2;
  writer.addAnswer({host, dns::kTypeAAAA, dns::kClassIN, true, 120, v6});
  return writer.finish();
}

TEST(LinkBrowser, AsksOverTheLinkAndHandsOverWhatItAnswersUntilTheDeadline) {
  auto owned = std::make_unique<FakeLink>(deviceAnswer());
  FakeLink& link = *owned;
  auto browser = makeLinkBrowser(std::move(owned), 512);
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
