#include "mdns_session.h"

#include <gtest/gtest.h>

#include <string>

namespace pvf::mdns {
namespace {

using dns::Name;
using dns::Record;
using std::chrono::milliseconds;
using std::chrono::seconds;

const Name kService{"_http", "_tcp", "local"};
const Clock::time_point T0 = Clock::time_point{} + std::chrono::hours(1);

Name instanceName(const std::string& label) {
  return {label, "_http", "_tcp", "local"};
}
Name hostName(const std::string& label) {
  return {label, "local"};
}

Record ptr(const std::string& instance, std::uint32_t ttl = 4500) {
  return {kService, dns::kTypePTR, dns::kClassIN, false, ttl, dns::Ptr{instanceName(instance)}};
}
Record srv(const std::string& instance, const std::string& host, std::uint16_t port) {
  return {instanceName(instance),
          dns::kTypeSRV,
          dns::kClassIN,
          true,
          120,
          dns::Srv{0, 0, port, hostName(host)}};
}
Record txt(const std::string& instance) {
  return {instanceName(instance), dns::kTypeTXT, dns::kClassIN, true, 4500, dns::Txt{"\x06path=/"}};
}
Record a(const std::string& host, std::uint8_t last, std::uint32_t ttl = 120) {
  return {hostName(host), dns::kTypeA, dns::kClassIN, true, ttl, dns::A{10, 213, 0, last}};
}
Record aaaa(const std::string& host, std::uint8_t last) {
  dns::AAAA bytes{0xfd, 0x42};
  bytes[15] = last;
  return {hostName(host), dns::kTypeAAAA, dns::kClassIN, true, 120, bytes};
}
dns::Message response(std::vector<Record> records, std::uint16_t flags = 0x8400) {
  dns::Message message;
  message.flags = flags;
  message.records = std::move(records);
  return message;
}

// The questions of a query packet as "name/type" texts.
std::vector<std::string> questions(const std::vector<std::uint8_t>& packet) {
  std::vector<std::string> out;
  if (packet.empty()) return out;
  const auto message = dns::parse(packet);
  EXPECT_TRUE(message.has_value());
  for (const auto& q : message->questions) {
    out.push_back(dns::presentationName(q.name) + "/" + std::to_string(q.type));
  }
  return out;
}

class BrowseSessionTest : public ::testing::Test {
 protected:
  BrowseSession session_{kService, T0, T0 + seconds(10), milliseconds(20)};
};

TEST_F(BrowseSessionTest, AsksAfterTheFirstDelayThenAtDoublingIntervals) {
  EXPECT_TRUE(session_.query(T0).empty());
  EXPECT_EQ(session_.nextEvent(), T0 + milliseconds(20));
  Clock::time_point at = T0 + milliseconds(20);
  EXPECT_EQ(questions(session_.query(at)), std::vector<std::string>{"_http._tcp.local./12"});
  for (const int interval : {1, 2, 4, 8}) {
    EXPECT_TRUE(session_.query(at + seconds(interval) - milliseconds(1)).empty());
    at += seconds(interval);
    EXPECT_EQ(questions(session_.query(at)).size(), 1u) << interval;
  }
}

TEST_F(BrowseSessionTest, SplitAddressAnswersAreDeliveredTogetherOnce) {
  const auto t = T0 + milliseconds(200);
  session_.receive(
      response({ptr("Greenhouse (Portavo)"), srv("Greenhouse (Portavo)", "greenhouse", 8081),
                txt("Greenhouse (Portavo)"), a("greenhouse", 2)}),
      t);
  EXPECT_TRUE(session_.ready(t).empty()) << "held for the other address family";
  EXPECT_LE(session_.nextEvent(), t + BrowseSession::kAddressHold);
  session_.receive(response({aaaa("greenhouse", 2)}), t + milliseconds(30));
  const auto entries = session_.ready(t + milliseconds(30));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].instance, R"(Greenhouse\ \(Portavo\))");
  EXPECT_EQ(entries[0].hostName, "greenhouse.local.");
  EXPECT_EQ(entries[0].port, 8081);
  EXPECT_EQ(listText(entries[0].v4), "[10.213.0.2]");
  EXPECT_EQ(listText(entries[0].v6), "[fd42::2]");
  // Announced again: not delivered again.
  session_.receive(
      response({ptr("Greenhouse (Portavo)"), srv("Greenhouse (Portavo)", "greenhouse", 8081),
                a("greenhouse", 2), aaaa("greenhouse", 2)}),
      t + seconds(2));
  EXPECT_TRUE(session_.ready(t + seconds(3)).empty());
}

TEST_F(BrowseSessionTest, OneAddressFamilyIsDeliveredWhenTheHoldEnds) {
  const auto t = T0 + milliseconds(200);
  session_.receive(response({ptr("Lab 2 (Portavo)"), srv("Lab 2 (Portavo)", "lab2", 8082),
                             txt("Lab 2 (Portavo)"), aaaa("lab2", 2)}),
                   t);
  EXPECT_TRUE(session_.ready(t).empty());
  EXPECT_TRUE(session_.ready(t + milliseconds(99)).empty());
  const auto entries = session_.ready(t + BrowseSession::kAddressHold);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].instance, R"(Lab\ 2\ \(Portavo\))");
  EXPECT_TRUE(entries[0].v4.empty());
  EXPECT_EQ(entries[0].v6.size(), 1u);
}

TEST(BrowseSession, TheHoldNeverReachesPastTheDeadline) {
  BrowseSession session(kService, T0, T0 + seconds(1), milliseconds(20));
  const auto t = T0 + milliseconds(950);
  session.receive(response({ptr("X (Portavo)"), srv("X (Portavo)", "x", 80), a("x", 9)}), t);
  EXPECT_EQ(session.ready(t).size(), 1u);
}

TEST_F(BrowseSessionTest, RecordsOnlyInTheAdditionalSectionOfAPlainReplyCount) {
  dns::Writer writer(0x8000);  // a response without the authoritative bit
  for (const Record& record :
       {ptr("Greenhouse (Portavo)"), srv("Greenhouse (Portavo)", "greenhouse", 8081),
        txt("Greenhouse (Portavo)"), a("greenhouse", 2), aaaa("greenhouse", 2)}) {
    writer.addAdditional(record);
  }
  const auto message = dns::parse(writer.finish());
  ASSERT_TRUE(message.has_value());
  session_.receive(*message, T0 + milliseconds(100));
  EXPECT_EQ(session_.ready(T0 + milliseconds(100)).size(), 1u);
}

TEST_F(BrowseSessionTest, QueriesAndFailedRepliesAreIgnored) {
  const std::vector<Record> records{ptr("A (Portavo)"), srv("A (Portavo)", "a", 80), a("a", 1),
                                    aaaa("a", 1)};
  for (const std::uint16_t flags : {0x0000, 0x8403, 0xA400}) {  // query, NXDOMAIN, opcode 4
    session_.receive(response(records, flags), T0 + milliseconds(100));
  }
  EXPECT_TRUE(session_.ready(T0 + seconds(1)).empty());
}

TEST_F(BrowseSessionTest, AGoodbyeBeforeTheAddressesEndsTheInstance) {
  const auto t = T0 + milliseconds(100);
  session_.receive(response({ptr("Gone (Portavo)"), srv("Gone (Portavo)", "gone", 80)}), t);
  session_.receive(response({ptr("Gone (Portavo)", 0)}), t + milliseconds(10));
  session_.receive(response({a("gone", 3), aaaa("gone", 3)}), t + milliseconds(20));
  EXPECT_TRUE(session_.ready(t + milliseconds(20)).empty());
  EXPECT_TRUE(session_.ready(t + seconds(2)).empty());
}

TEST_F(BrowseSessionTest, MissingRecordsAreAskedForAndAskedAgainNoSoonerThanASecond) {
  ASSERT_EQ(questions(session_.query(T0 + milliseconds(20))).size(), 1u);  // the browse
  const auto t = T0 + milliseconds(100);
  session_.receive(response({ptr("Greenhouse (Portavo)")}), t);
  EXPECT_TRUE(session_.query(t).empty()) << "a short wait for records still on their way";
  const auto asked = questions(session_.query(t + BrowseSession::kFollowUpDelay));
  EXPECT_EQ(asked, (std::vector<std::string>{R"(Greenhouse\ \(Portavo\)._http._tcp.local./16)",
                                             R"(Greenhouse\ \(Portavo\)._http._tcp.local./33)"}));
  EXPECT_TRUE(session_.query(t + milliseconds(500)).empty());

  const auto u = t + milliseconds(600);
  session_.receive(
      response({srv("Greenhouse (Portavo)", "greenhouse", 8081), txt("Greenhouse (Portavo)")}), u);
  const auto hostAsked = questions(session_.query(u + BrowseSession::kFollowUpDelay));
  EXPECT_EQ(hostAsked, (std::vector<std::string>{"greenhouse.local./1", "greenhouse.local./28"}));
  session_.receive(response({a("greenhouse", 2), aaaa("greenhouse", 2)}), u + milliseconds(50));
  EXPECT_EQ(session_.ready(u + milliseconds(50)).size(), 1u);
  EXPECT_TRUE(questions(session_.query(u + seconds(5))).size() <= 1u) << "only the browse itself";
}

TEST_F(BrowseSessionTest, BrowseQueriesCarryKnownAnswersWithMoreThanHalfTheirTimeLeft) {
  const auto t = T0 + milliseconds(20);
  (void)session_.query(t);
  session_.receive(response({ptr("Long (Portavo)", 4500), ptr("Short (Portavo)", 2)}), t);
  const auto packet = session_.query(t + seconds(1) + milliseconds(100));
  const auto message = dns::parse(packet);
  ASSERT_TRUE(message.has_value());
  ASSERT_EQ(message->records.size(), 1u);
  EXPECT_EQ(std::get<dns::Ptr>(message->records[0].data).target, instanceName("Long (Portavo)"));
  EXPECT_LE(message->records[0].ttl, 4500u);
  EXPECT_GT(message->records[0].ttl, 4490u);
}

TEST_F(BrowseSessionTest, NamesMatchWithoutRegardToCaseAndForeignPointersAreIgnored) {
  const auto t = T0 + milliseconds(100);
  Record foreign = ptr("Other (Portavo)");
  std::get<dns::Ptr>(foreign.data).target = {"Other (Portavo)", "_ipp", "_tcp", "local"};
  Record upper = srv("Case (Portavo)", "CaseHost", 80);
  session_.receive(response({foreign, srv("Other (Portavo)", "other", 80), a("other", 4),
                             ptr("Case (Portavo)"), upper, a("casehost", 5)}),
                   t);
  EXPECT_TRUE(session_.ready(t).empty());
  const auto entries = session_.ready(t + seconds(1));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].hostName, "CaseHost.local.");
  EXPECT_EQ(listText(entries[0].v4), "[10.213.0.5]");
}

TEST(RecordCache, KeepsRecordsForTheirTimeToLive) {
  RecordCache cache;
  cache.add(a("h", 1, 120), T0);
  cache.expire(T0 + seconds(119));
  EXPECT_EQ(cache.live(hostName("h"), dns::kTypeA).size(), 1u);
  cache.expire(T0 + seconds(120));
  EXPECT_TRUE(cache.live(hostName("h"), dns::kTypeA).empty());
  EXPECT_EQ(cache.size(), 0u);
}

TEST(RecordCache, AGoodbyeEndsTheRecordAndDropsItAfterOneSecond) {
  RecordCache cache;
  cache.add(a("h", 1), T0);
  cache.add(a("h", 1, 0), T0 + seconds(5));
  EXPECT_TRUE(cache.live(hostName("h"), dns::kTypeA).empty());
  cache.expire(T0 + seconds(5) + milliseconds(999));
  EXPECT_EQ(cache.size(), 1u);
  cache.expire(T0 + seconds(6));
  EXPECT_EQ(cache.size(), 0u);
  cache.add(a("never", 1, 0), T0);  // a goodbye for an unknown record adds nothing
  EXPECT_EQ(cache.size(), 0u);
}

TEST(RecordCache, TheCacheFlushBitEndsOlderRecordsOfTheNameAfterOneSecond) {
  RecordCache cache;
  cache.add(a("h", 1), T0);
  cache.add(a("h", 2), T0 + milliseconds(500));  // same announcement: both stay
  cache.add(a("h", 3), T0 + seconds(5));         // a new address: the older ones go
  cache.expire(T0 + seconds(5) + milliseconds(999));
  EXPECT_EQ(cache.live(hostName("h"), dns::kTypeA).size(), 3u);
  cache.expire(T0 + seconds(6));
  const auto left = cache.live(hostName("h"), dns::kTypeA);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(std::get<dns::A>(left[0]->data)[3], 3);
  EXPECT_EQ(cache.live(hostName("h"), dns::kTypeA).size(), 1u);
}

TEST(RecordCache, HoldsABoundedNumberOfRecords) {
  RecordCache cache;
  for (std::uint32_t i = 0; i < RecordCache::kMaxEntries + 100; ++i) {
    cache.add(a(std::string("h").append(std::to_string(i)), 1), T0);
  }
  EXPECT_EQ(cache.size(), RecordCache::kMaxEntries);
}

}  // namespace
}  // namespace pvf::mdns
