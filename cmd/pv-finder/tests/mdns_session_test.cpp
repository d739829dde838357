/*
 * Drives the browse session and the record cache with hand-built DNS messages and explicit time
 * points, so a hold of seconds is tested without waiting. Small builders make records, response()
 * wraps them into a message, and the tests feed that to receive(), then call query() for the
 * packets due and ready() for the instances to hand on. The two calls share the session's state: a
 * question depends on what has arrived, and an instance handed on once is not handed on again.
 * Times passed to one session mostly move forward from T0. The last tests use the cache alone and
 * step its expiry by hand.
 */
#include "mdns_session.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>

#include "packet_bytes.h"

namespace pvf::mdns {
namespace {

using dns::Name;
using dns::Record;
using std::chrono::milliseconds;
using std::chrono::seconds;
using namespace std::chrono_literals;

const Name kService{"_http", "_tcp", "local"};
// An hour past the epoch, so T0 differs from a default-constructed time point.
const Clock::time_point T0 = Clock::time_point{} + std::chrono::hours(1);

Name instanceName(const std::string& label) {
  return {label, "_http", "_tcp", "local"};
}
Name hostName(const std::string& label) {
  return {label, "local"};
}

// A TTL of 0 turns the record into a goodbye. The cache-flush flag is false because many instances
// share this one name, and a flush from one would end the pointers of the others.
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
  // The hex escape is the length byte of the TXT string: "path=/" has 6 characters. It ends before
  // the "p", which is no hex digit.
  return {instanceName(instance), dns::kTypeTXT, dns::kClassIN, true, 4500, dns::Txt{"\x06path=/"}};
}
// The cache-flush flag is true, so a second address for the same host can end an older one; the
// cache tests below rely on this.
Record a(const std::string& host, std::uint8_t last, std::uint32_t ttl = 120) {
  return {hostName(host), dns::kTypeA, dns::kClassIN, true, ttl, dns::A{10, 213, 0, last}};
}
Record aaaa(const std::string& host, std::uint8_t last) {
  // The bytes not listed are zero, so a last byte of 2 gives fd42::2.
  dns::AAAA bytes{0xfd, 0x42};
  bytes[15] = last;
  return {hostName(host), dns::kTypeAAAA, dns::kClassIN, true, 120, bytes};
}
// The default flags 0x8400 are the response bit and the authoritative bit, with opcode and
// response code 0. Tests pass other flags to make messages the session must ignore.
dns::Message response(std::vector<Record> records, std::uint16_t flags = 0x8400) {
  dns::Message message;
  message.flags = flags;
  message.records = std::move(records);
  return message;
}

using Packets = std::vector<std::vector<std::uint8_t>>;

// The questions of query packets as "name/type" texts.
std::vector<std::string> questions(const Packets& packets) {
  std::vector<std::string> out;
  for (const auto& packet : packets) {
    const auto message = dns::parse(packet);
    EXPECT_TRUE(message.has_value());
    for (const auto& q : message->questions) {
      // The type is the plain number: 1 is A, 12 PTR, 16 TXT, 28 AAAA and 33 SRV. Packet and
      // question order are kept, so callers can compare whole lists.
      out.push_back(dns::presentationName(q.name) + "/" + std::to_string(q.type));
    }
  }
  return out;
}

// Whether each question of the packets asks for a unicast answer (QU).
std::vector<bool> unicastAsked(const Packets& packets) {
  std::vector<bool> out;
  for (const auto& packet : packets) {
    const auto message = dns::parse(packet);
    EXPECT_TRUE(message.has_value());
    if (!message) continue;
    for (const auto& q : message->questions) {
      // mDNS uses the top bit of the question's class for this request; the bits below it still
      // hold the class itself.
      out.push_back((q.qclass & dns::kUnicastResponseBit) != 0);
    }
  }
  return out;
}

// The leading colons matter: inside pvf, a plain testing:: finds the pvf::testing namespace of
// packet_bytes.h, not GoogleTest's.
class BrowseSessionTest : public ::testing::Test {
 protected:
  // Browse start, deadline and delay before the first question. GoogleTest builds a new fixture
  // for each test, so no records or schedule carry over.
  BrowseSession session_{kService, T0, T0 + seconds(10), milliseconds(20)};
};

TEST_F(BrowseSessionTest, AsksAfterTheFirstDelayThenAtDoublingIntervals) {
  EXPECT_TRUE(session_.query(T0).empty());
  EXPECT_EQ(session_.nextEvent(), T0 + milliseconds(20));
  Clock::time_point at = T0 + milliseconds(20);
  const auto first = session_.query(at);
  EXPECT_EQ(questions(first), std::vector<std::string>{"_http._tcp.local./12"});
  EXPECT_EQ(unicastAsked(first), std::vector<bool>{true}) << "the first asks for unicast answers";
  // The questions fall at 0.02, 1.02, 3.02, 7.02 and 15.02 s after T0. The last is past the
  // fixture's 10 s deadline and is still expected: the deadline limits holding, not asking.
  for (const int interval : {1, 2, 4, 8}) {
    // A millisecond early must give nothing, which pins the interval from below; the call at the
    // exact time pins it from above.
    EXPECT_TRUE(session_.query(at + seconds(interval) - milliseconds(1)).empty());
    at += seconds(interval);
    const auto later = session_.query(at);
    EXPECT_EQ(questions(later).size(), 1u) << interval;
    EXPECT_EQ(unicastAsked(later), std::vector<bool>{false}) << interval;
  }
}

TEST_F(BrowseSessionTest, AskingAgainRestartsTheScheduleForAnInterfaceJustJoined) {
  Clock::time_point at = T0 + milliseconds(20);
  // The step of 0 sends the first question at 20 ms, so the loop ends at T0 + 7.02 s with an
  // interval of 8 s pending.
  for (const int interval : {0, 1, 2, 4}) {
    at += seconds(interval);
    ASSERT_EQ(questions(session_.query(at)).size(), 1u);
  }
  // 7 s into the browse the next question is due 8 s later: a new interface would hear none.
  const auto joined = at + milliseconds(500);
  EXPECT_TRUE(session_.query(joined).empty());
  // Makes a question due at once and puts the interval back to its start. Without the reset, the
  // next one would come 8 s later instead of 1 s.
  session_.askAgain(joined);
  EXPECT_EQ(session_.nextEvent(), joined);
  const auto again = session_.query(joined);
  EXPECT_EQ(questions(again), std::vector<std::string>{"_http._tcp.local./12"});
  // The restarted schedule asks for unicast answers again, just as the first question of a browse
  // does.
  EXPECT_EQ(unicastAsked(again), std::vector<bool>{true});
  EXPECT_TRUE(session_.query(joined + milliseconds(999)).empty());
  EXPECT_EQ(questions(session_.query(joined + seconds(1))).size(), 1u);
  // Intervals of 1 s and then 2 s after the restart add up to 3 s.
  EXPECT_EQ(questions(session_.query(joined + seconds(3))).size(), 1u);
}

TEST_F(BrowseSessionTest, SplitAddressAnswersAreDeliveredTogetherOnce) {
  const auto t = T0 + milliseconds(200);
  session_.receive(
      response({ptr("Greenhouse (Portavo)"), srv("Greenhouse (Portavo)", "greenhouse", 8081),
                txt("Greenhouse (Portavo)"), a("greenhouse", 2)}),
      t);
  EXPECT_TRUE(session_.ready(t).empty()) << "held for the other address family";
  // Only an upper bound: the loop must wake by the end of the hold, but the first browse question,
  // not yet sent in this test, may be due sooner.
  EXPECT_LE(session_.nextEvent(), t + BrowseSession::kAddressHold);
  session_.receive(response({aaaa("greenhouse", 2)}), t + milliseconds(30));
  const auto entries = session_.ready(t + milliseconds(30));
  ASSERT_EQ(entries.size(), 1u);
  // Spaces and parentheses are escaped with a backslash in the instance's text; the raw string
  // shows them as delivered.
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

// When an instance whose address records arrive at the given times is handed on, and with
// which families. Responders often send the families in separate packets; the page needs IPv4.
TEST(BrowseSession, AnInstanceIsHeldForTheOtherAddressFamilyAndLongerForIPv4) {
  struct Case {
    const char* what;
    std::vector<std::pair<milliseconds, bool>> addresses;  // when, IPv4 (else IPv6)
    milliseconds deadline;                                 // after the first address
    milliseconds delivered;                                // after the first address
    bool v4, v6;
  };
  // The last case depends on this value: a deadline of 800 ms less the margin of 50 ms gives
  // delivery at 750 ms. A change of the margin should stop the build here, not fail a case with no
  // hint why.
  static_assert(BrowseSession::kHandOverMargin == 50ms);
  const milliseconds hold = BrowseSession::kAddressHold, v4Hold = BrowseSession::kIPv4Hold;
  const Case cases[] = {
      {"IPv4 then IPv6", {{0ms, true}, {30ms, false}}, 10s, 30ms, true, true},
      {"IPv4 alone", {{0ms, true}}, 10s, hold, true, false},
      {"IPv6 then IPv4 a second later", {{0ms, false}, {1200ms, true}}, 10s, 1200ms, true, true},
      {"IPv6 alone", {{0ms, false}}, 10s, v4Hold, false, true},
      {"IPv6 alone near the deadline", {{0ms, false}}, 800ms, 750ms, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto t = T0 + 200ms;
    BrowseSession session(kService, T0, t + c.deadline, 20ms);
    // The other records come 10 ms before the first address, so the times in the table count from
    // the address and not from the instance's discovery.
    session.receive(response({ptr("Lab 2 (Portavo)"), srv("Lab 2 (Portavo)", "lab2", 8082),
                              txt("Lab 2 (Portavo)")}),
                    t - 10ms);
    std::vector<ServiceEntry> entries;
    auto next = c.addresses.begin();
    milliseconds at = 0ms;
    // Time moves in steps of 10 ms, so the table's times and both holds must be multiples of 10 ms
    // and no later than 3 s to be met exactly.
    for (; at <= 3s && entries.empty(); at += 10ms) {
      // Feeds every address due by now before asking for results, so an address that arrives at 30
      // ms can be delivered in the 30 ms step.
      for (; next != c.addresses.end() && next->first <= at; ++next) {
        session.receive(response({next->second ? a("lab2", 2) : aaaa("lab2", 2)}), t + at);
      }
      (void)session.query(t + at);
      entries = session.ready(t + at);
      if (entries.empty()) {
        // Checked after both query() and ready() have run for this instant, because a question
        // still due would keep the next event at the present time and make a real loop spin.
        EXPECT_GT(session.nextEvent(), t + at) << "nothing due yet: the loop must sleep";
      }
    }
    ASSERT_EQ(entries.size(), 1u);
    // The loop adds 10 ms once more after the step that delivered, so that step is taken off
    // again.
    EXPECT_EQ(at - 10ms, c.delivered);
    EXPECT_EQ(entries[0].v4.empty(), !c.v4);
    EXPECT_EQ(entries[0].v6.empty(), !c.v6);
    EXPECT_TRUE(session.ready(t + 5s).empty()) << "handed on once";
  }
}

TEST_F(BrowseSessionTest, AHostWithoutIPv4IsAskedForItsARecordWhileItsInstanceIsHeld) {
  const auto t = T0 + 100ms;
  (void)session_.query(T0 + 20ms);  // the first browse question
  // As a responder answers a query that came over IPv6: SRV and AAAA, no A.
  session_.receive(
      response({ptr("Gewächshaus 3 (Portavo)"), srv("Gewächshaus 3 (Portavo)", "gh3", 8083),
                txt("Gewächshaus 3 (Portavo)"), aaaa("gh3", 3)}),
      t);
  EXPECT_TRUE(session_.ready(t).empty());
  // Just the A record is asked for: the AAAA record has come already, and the pointer, SRV and TXT
  // records are known.
  EXPECT_EQ(questions(session_.query(t + BrowseSession::kFollowUpDelay)),
            std::vector<std::string>{"gh3.local./1"});
  EXPECT_TRUE(session_.query(t + 500ms).empty());
  // An IPv6-only instance is still held after a full second, which shows the longer IPv4 hold at
  // work.
  EXPECT_TRUE(session_.ready(t + 1s).empty());
  // Asked again a second later, still within the hold; the browse question of this round
  // lists no known answer for the held instance, so its responder answers it again.
  const auto again = session_.query(T0 + 20ms + 1s);
  const auto asked = questions(again);
  // This round is 920 ms after t, less than a second since the A question, so the follow-up is not
  // repeated yet. The second browse question, due at T0 + 1.02 s, goes out alone.
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "gh3.local./1"), 0);
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "_http._tcp.local./12"), 1);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_TRUE(dns::parse(again[0])->records.empty());
  EXPECT_EQ(questions(session_.query(t + BrowseSession::kFollowUpDelay + 1s)),
            std::vector<std::string>{"gh3.local./1"});
  session_.receive(response({a("gh3", 3)}), t + 1100ms);
  const auto entries = session_.ready(t + 1100ms);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(listText(entries[0].v4), "[10.213.0.3]");
  EXPECT_EQ(listText(entries[0].v6), "[fd42::3]");
  // A browse question may be due by now, hence at most one; a follow-up for the delivered host
  // would add to the count.
  EXPECT_TRUE(questions(session_.query(t + 10s)).size() <= 1u) << "only the browse itself";
}

TEST(BrowseSession, TheHoldNeverReachesPastTheDeadline) {
  BrowseSession session(kService, T0, T0 + seconds(1), milliseconds(20));
  const auto t = T0 + milliseconds(950);
  session.receive(response({ptr("X (Portavo)"), srv("X (Portavo)", "x", 80), a("x", 9)}), t);
  // The deadline of 1 s less the margin of 50 ms is exactly t, so an instance with IPv4 alone is
  // handed on at once instead of waiting for IPv6. The TXT record is not needed for this either.
  EXPECT_EQ(session.ready(t).size(), 1u);
}

TEST_F(BrowseSessionTest, RecordsOnlyInTheAdditionalSectionOfAPlainReplyCount) {
  dns::Writer writer(0x8000);  // a response without the authoritative bit
  for (const Record& record :
       {ptr("Greenhouse (Portavo)"), srv("Greenhouse (Portavo)", "greenhouse", 8081),
        txt("Greenhouse (Portavo)"), a("greenhouse", 2), aaaa("greenhouse", 2)}) {
    writer.addAnswer(record);
  }
  // All five records move, leaving an answer count of 0 and an additional count of 5. A session
  // that read answers alone would find nothing.
  const auto message = dns::parse(testing::finishWithAdditional(writer, 5));
  ASSERT_TRUE(message.has_value());
  session_.receive(*message, T0 + milliseconds(100));
  EXPECT_EQ(session_.ready(T0 + milliseconds(100)).size(), 1u);
}

TEST_F(BrowseSessionTest, QueriesAndFailedRepliesAreIgnored) {
  // Complete with both address families, so nothing would hold the instance back if one of these
  // messages were taken in.
  const std::vector<Record> records{ptr("A (Portavo)"), srv("A (Portavo)", "a", 80), a("a", 1),
                                    aaaa("a", 1)};
  // 0x0000 lacks the response bit, 0x8403 has response code 3, and 0xA400 carries 4 in the opcode
  // bits.
  for (const std::uint16_t flags : {0x0000, 0x8403, 0xA400}) {  // query, NXDOMAIN, opcode 4
    session_.receive(response(records, flags), T0 + milliseconds(100));
  }
  EXPECT_TRUE(session_.ready(T0 + seconds(1)).empty());
}

TEST_F(BrowseSessionTest, AGoodbyeBeforeTheAddressesEndsTheInstance) {
  const auto t = T0 + milliseconds(100);
  session_.receive(response({ptr("Gone (Portavo)"), srv("Gone (Portavo)", "gone", 80)}), t);
  // The TTL of 0 ends the pointer before an address has made the instance ready. The later
  // addresses must not bring it back, neither at once nor after a hold would have run out.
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
  // 600 ms after T0 neither a repeat of the follow-up nor the next browse question, due at T0 +
  // 1.02 s, has come up.
  EXPECT_TRUE(session_.query(t + milliseconds(500)).empty());

  const auto u = t + milliseconds(600);
  session_.receive(
      response({srv("Greenhouse (Portavo)", "greenhouse", 8081), txt("Greenhouse (Portavo)")}), u);
  // The host name is known only from the SRV record, so its addresses are a second stage of
  // questions with a short wait of their own.
  const auto hostAsked = questions(session_.query(u + BrowseSession::kFollowUpDelay));
  EXPECT_EQ(hostAsked, (std::vector<std::string>{"greenhouse.local./1", "greenhouse.local./28"}));
  session_.receive(response({a("greenhouse", 2), aaaa("greenhouse", 2)}), u + milliseconds(50));
  EXPECT_EQ(session_.ready(u + milliseconds(50)).size(), 1u);
  EXPECT_TRUE(questions(session_.query(u + seconds(5))).size() <= 1u) << "only the browse itself";
}

TEST_F(BrowseSessionTest, BrowseQueriesCarryKnownAnswersWithMoreThanHalfTheirTimeLeft) {
  const auto t = T0 + milliseconds(20);
  (void)session_.query(t);
  // After 1.1 s the short record has 0.9 s of its 2 s left, less than half, and is left out so
  // that its responder renews it. The long one has about 4499 of 4500 s left and is listed.
  session_.receive(response({ptr("Long (Portavo)", 4500), ptr("Short (Portavo)", 2)}), t);
  const auto packets = session_.query(t + seconds(1) + milliseconds(100));
  ASSERT_EQ(packets.size(), 1u);
  const auto message = dns::parse(packets[0]);
  ASSERT_TRUE(message.has_value());
  ASSERT_EQ(message->records.size(), 1u);
  EXPECT_EQ(std::get<dns::Ptr>(message->records[0].data).target, instanceName("Long (Portavo)"));
  // The TTL sent is the time left, not the original one; the range leaves room for rounding.
  EXPECT_LE(message->records[0].ttl, 4500u);
  EXPECT_GT(message->records[0].ttl, 4490u);
}

TEST_F(BrowseSessionTest, NamesMatchWithoutRegardToCaseAndForeignPointersAreIgnored) {
  const auto t = T0 + milliseconds(100);
  Record foreign = ptr("Other (Portavo)");
  // The pointer is at the browsed service's name but leads to an instance of another service. The
  // SRV and A records sent with it must not make an instance either, since no valid pointer names
  // it.
  std::get<dns::Ptr>(foreign.data).target = {"Other (Portavo)", "_ipp", "_tcp", "local"};
  Record upper = srv("Case (Portavo)", "CaseHost", 80);
  session_.receive(response({foreign, srv("Other (Portavo)", "other", 80), a("other", 4),
                             ptr("Case (Portavo)"), upper, a("casehost", 5)}),
                   t);
  // Held because IPv4 alone has come; that the instance appears later proves that "CaseHost" and
  // "casehost" were matched.
  EXPECT_TRUE(session_.ready(t).empty());
  const auto entries = session_.ready(t + seconds(1));
  ASSERT_EQ(entries.size(), 1u);
  // The spelling of the SRV record is kept for delivery; case is dropped just for matching.
  EXPECT_EQ(entries[0].hostName, "CaseHost.local.");
  EXPECT_EQ(listText(entries[0].v4), "[10.213.0.5]");
}

// A burst as a stranger sends it: 20 responses of 256 records each, all of names made by
// `make` from a label that is new in every round.
std::vector<dns::Message> burst(int round, const std::function<Record(const std::string&)>& make) {
  std::vector<dns::Message> messages;
  for (int packet = 0; packet < 20; ++packet) {
    std::vector<Record> records;
    for (int i = 0; i < 256; ++i) {
      records.push_back(make(fmt::format("stranger-{}-{}-{}", round, packet, i)));
    }
    messages.push_back(response(std::move(records)));
  }
  return messages;
}

// A complete device with both address families, which is ready in the same instant it is received.
std::vector<Record> device(const std::string& instance, const std::string& host,
                           std::uint8_t last) {
  return {ptr(instance), srv(instance, host, 8080), txt(instance), a(host, last), aaaa(host, last)};
}

TEST(BrowseSession, RecordsTheBrowseCannotUseHideNoDevice) {
  struct Flood {
    const char* what;
    std::function<Record(const std::string&)> make;
  };
  // Each flood is useless to the browse for a different reason: no SRV record leads to the host,
  // the service is another one, or the name does not have the form of an instance.
  const Flood floods[] = {
      {"addresses of other hosts", [](const std::string& label) { return a(label, 1, 4500); }},
      {"IPv6 addresses of other hosts", [](const std::string& label) { return aaaa(label, 1); }},
      {"instances of another service",
       [](const std::string& label) {
         return Record{{"_ipp", "_tcp", "local"},
                       dns::kTypePTR,
                       dns::kClassIN,
                       false,
                       4500,
                       dns::Ptr{{label, "_ipp", "_tcp", "local"}}};
       }},
      {"service pointers to names that are no instances",
       [](const std::string& label) {
         return Record{kService, dns::kTypePTR, dns::kClassIN,
                       false,    4500,          dns::Ptr{{label, "elsewhere", "local"}}};
       }},
      {"SRV records of names that are no instances",
       [](const std::string& label) {
         return Record{hostName(label),
                       dns::kTypeSRV,
                       dns::kClassIN,
                       true,
                       4500,
                       dns::Srv{0, 0, 80, hostName(label)}};
       }},
  };
  for (const Flood& flood : floods) {
    SCOPED_TRACE(flood.what);
    BrowseSession session(kService, T0, T0 + 60s, 20ms);
    std::set<std::string> found;
    auto at = T0 + 100ms;
    const auto collect = [&] {
      // Reads `at` by reference, so each call collects for the current time of the loops below.
      for (const ServiceEntry& entry : session.ready(at)) {
        EXPECT_FALSE(entry.v4.empty()) << entry.instance;
        found.insert(entry.instance);
      }
    };
    // Devices that answer while the stranger repeats its burst every 0.2 s...
    for (int round = 0; round < 4; ++round) {
      const std::string n = std::to_string(round);
      session.receive(response(device("Device " + n + " (Portavo)", "device" + n,
                                      static_cast<std::uint8_t>(round + 1))),
                      at);
      // The burst follows the device in the same instant, before ready() runs, so it could push
      // the device's records out. No sender is given, so the unusable records have to be told
      // apart by their content.
      for (const dns::Message& message : burst(round, flood.make)) {
        session.receive(message, at);
      }
      collect();
      at += 200ms;
    }
    // ...and one that appears a second after the last burst.
    at += 1s;
    session.receive(response(device("Late (Portavo)", "late", 9)), at);
    collect();
    EXPECT_EQ(found,
              (std::set<std::string>{R"(Device\ 0\ \(Portavo\))", R"(Device\ 1\ \(Portavo\))",
                                     R"(Device\ 2\ \(Portavo\))", R"(Device\ 3\ \(Portavo\))",
                                     R"(Late\ \(Portavo\))"}));
  }
}

// A host on the link that announces without end: 30 responses of 100 records each, every
// name new. It keeps its share; the device of another host is asked about in the first round
// of follow-up questions, found, and the host is reported once.
TEST(BrowseSession, AFloodingSenderKeepsToItsShareAndHidesNoOtherDevice) {
  const IPAddr flooder = *IPAddr::parse("10.213.0.3");
  const IPAddr bridgeHost = *IPAddr::parse("10.213.0.2");
  struct Flood {
    const char* what;
    std::function<std::vector<Record>(const std::string&)> make;
    // The limit this flood should reach first: bare pointers use up the instances, while floods
    // that bring several records for each name, or no pointer, use up the records.
    SenderLimit::Kind kind;
  };
  const Flood floods[] = {
      {"pointers to new instances that match the device pattern",
       [](const std::string& n) { return std::vector<Record>{ptr("Junk " + n + " (Portavo)")}; },
       SenderLimit::Kind::kInstances},
      {"instances that say goodbye as soon as they come (a storm of renames)",
       [](const std::string& n) {
         // The goodbye follows in the same message. The instance limit is still expected, so
         // leaving does not give the sender its place back at once.
         return std::vector<Record>{ptr("Junk " + n + " (Portavo)"),
                                    ptr("Junk " + n + " (Portavo)", 0)};
       },
       SenderLimit::Kind::kInstances},
      {"whole devices",
       [](const std::string& n) { return device("Junk " + n + " (Portavo)", "junk" + n, 7); },
       SenderLimit::Kind::kRecords},
      {"SRV and TXT records of instances never pointed to",
       [](const std::string& n) {
         return std::vector<Record>{srv("Junk " + n + " (Portavo)", "junk" + n, 80),
                                    txt("Junk " + n + " (Portavo)")};
       },
       SenderLimit::Kind::kRecords},
  };
  for (const Flood& flood : floods) {
    SCOPED_TRACE(flood.what);
    BrowseSession session(kService, T0, T0 + 60s, 20ms);
    (void)session.query(T0 + 20ms);
    auto at = T0 + 100ms;
    std::vector<SenderLimit> limits;
    std::set<std::string> askedAbout, delivered;
    const auto round = [&] {
      for (const std::string& question : questions(session.query(at))) {
        // Cuts off the type, so the SRV and TXT questions about one instance count as one name.
        askedAbout.insert(question.substr(0, question.find('/')));
      }
      for (const ServiceEntry& entry : session.ready(at)) {
        delivered.insert(entry.instance);
      }
      // Gathered in every round, so that a second report in a later round would show up in the
      // final count.
      for (const SenderLimit& limit : session.takeLimits()) {
        limits.push_back(limit);
      }
    };
    for (int packet = 0; packet < 30; ++packet) {
      std::vector<Record> records;
      // Counts records, not calls: a whole device adds 5 at a time, so 20 devices fill a packet,
      // while bare pointers need 100 calls.
      for (int i = 0; records.size() < 100; ++i) {
        for (Record& record : flood.make(fmt::format("{}-{}", packet, i))) {
          records.push_back(std::move(record));
        }
      }
      session.receive(response(std::move(records)), at, {}, flooder);
      // By now the flooder has sent 16 packets, 1600 records, so the other host's pointer arrives
      // while the flood is well under way.
      if (packet == 15) {
        // The device announces only its pointer: it needs the follow-up questions.
        session.receive(response({ptr("Bridge (Portavo)")}), at, {}, bridgeHost);
        const auto asked = at + BrowseSession::kFollowUpDelay;
        at = asked;
        // Runs exactly when the follow-up is due. The bridge must be in this very round and not
        // queued behind the flooder's instances.
        round();
        EXPECT_TRUE(askedAbout.contains(R"(Bridge\ \(Portavo\)._http._tcp.local.)"))
            << "asked in the first round after it was seen";
        session.receive(response({srv("Bridge (Portavo)", "bridge", 8090), txt("Bridge (Portavo)"),
                                  a("bridge", 2), aaaa("bridge", 2)}),
                        at, {}, bridgeHost);
      }
      at += 10ms;
      round();
    }
    EXPECT_TRUE(delivered.contains(R"(Bridge\ \(Portavo\))"));
    // One more than the flooder's share, for the bridge.
    EXPECT_LE(delivered.size(), SenderShare::kMaxInstances + 1);
    // The two extra places allow for the bridge's instance and for the browsed service, whose own
    // question would land in the same set.
    EXPECT_LE(askedAbout.size(), SenderShare::kMaxInstances + 2);
    ASSERT_EQ(limits.size(), 1u) << "reported once";
    EXPECT_EQ(limits[0].source, flooder);
    EXPECT_EQ(limits[0].kind, flood.kind);
  }
}

TEST_F(BrowseSessionTest, AddressesThatComeBeforeTheirSRVRecordAreHeldAWhile) {
  (void)session_.query(T0 + 20ms);  // the first browse question
  const auto t = T0 + 100ms;
  // In a packet before the SRV record...
  session_.receive(response({a("early", 7), aaaa("early", 7)}), t);
  session_.receive(response({ptr("Early (Portavo)"), srv("Early (Portavo)", "early", 80),
                             txt("Early (Portavo)")}),
                   t + 10ms);
  auto entries = session_.ready(t + 10ms);
  // Ready at once, with no address question: the addresses were kept although no SRV record named
  // their host when they came.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(listText(entries[0].v4), "[10.213.0.7]");
  EXPECT_EQ(listText(entries[0].v6), "[fd42::7]");
  // ...or earlier in the same packet.
  session_.receive(response({a("same", 8), aaaa("same", 8), ptr("Same (Portavo)"),
                             srv("Same (Portavo)", "same", 80), txt("Same (Portavo)")}),
                   t + 20ms);
  EXPECT_EQ(session_.ready(t + 20ms).size(), 1u);
  // Held addresses are the first to go: addresses of other hosts push them out, and the host
  // is asked for instead.
  session_.receive(response({a("pushed", 9), aaaa("pushed", 9)}), t + 30ms);
  // Enough single addresses of other hosts to fill the whole holding, so the pair held before them
  // has to give way.
  for (std::size_t i = 0; i < AddressHolding::kMaxRecords; ++i) {
    session_.receive(response({a("other" + std::to_string(i), 1)}), t + 40ms);
  }
  session_.receive(response({ptr("Pushed (Portavo)"), srv("Pushed (Portavo)", "pushed", 80),
                             txt("Pushed (Portavo)")}),
                   t + 50ms);
  EXPECT_TRUE(session_.ready(t + 50ms).empty());
  // Both types are asked for, which shows that both held addresses were gone and that their loss
  // costs a question, not the device.
  EXPECT_EQ(questions(session_.query(t + 50ms + BrowseSession::kFollowUpDelay)),
            (std::vector<std::string>{"pushed.local./1", "pushed.local./28"}));
}

TEST(BrowseSession, QueriesFitTheMessageSizeAndAskAboutAFewInstancesARound) {
  struct Case {
    std::size_t instances;
    std::size_t maxQuerySize;
  };
  // 3 and 40 instances test the full list of known answers; 300 are more than the packets of a
  // round need to carry, and 512 bytes force splitting much earlier.
  const Case cases[] = {{3, 1452}, {40, 1452}, {300, 1452}, {300, 512}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} instances, {} bytes", c.instances, c.maxQuerySize));
    BrowseSession session(kService, T0, T0 + 60s, 20ms, c.maxQuerySize);
    (void)session.query(T0 + 20ms);
    // Pointers to instances whose SRV and TXT records never come.
    std::vector<Record> pointers;
    for (std::size_t i = 0; i < c.instances; ++i) {
      pointers.push_back(ptr(fmt::format("Instance number {} (Portavo)", i)));
    }
    session.receive(response(pointers), T0 + 100ms);
    std::set<std::string> askedAbout;
    // Polls every 10 ms for 40 s, so questions that are due are taken close to their time and the
    // limits are checked for each single round.
    for (auto at = T0 + 100ms; at < T0 + 40s; at += 10ms) {
      const auto packets = session.query(at);
      std::set<std::string> round, roundQuestions;
      std::size_t knownAnswers = 0, truncated = 0;
      std::set<std::string> listed;
      bool browse = false;
      for (std::size_t i = 0; i < packets.size(); ++i) {
        ASSERT_LE(packets[i].size(), c.maxQuerySize);
        const auto message = dns::parse(packets[i]);
        ASSERT_TRUE(message.has_value());
        for (const dns::Question& q : message->questions) {
          const std::string text = dns::presentationName(q.name) + "/" + std::to_string(q.type);
          // The set spans all packets of the round, so a question repeated in a second packet is
          // caught too.
          EXPECT_TRUE(roundQuestions.insert(text).second) << "asked twice in a round: " << text;
          if (q.type == dns::kTypePTR) {
            browse = true;
          } else {
            // Keyed by name without the type, since the limit counts instances and each one takes
            // an SRV and a TXT question.
            round.insert(dns::nameKey(q.name));
          }
        }
        // Known answers follow the browse question; packets after it carry only known answers,
        // and each but the last has the TC bit.
        EXPECT_TRUE(!message->questions.empty() || !message->records.empty()) << "empty packet";
        if (!message->records.empty()) {
          // `browse` keeps its value across the packets of a round, so this also holds for packets
          // that carry known answers and no question.
          EXPECT_TRUE(browse);
          const bool last = i + 1 == packets.size();
          EXPECT_EQ((message->flags & dns::kTruncatedFlag) != 0, !last);
          knownAnswers += message->records.size();
          // Counts the packets with the TC bit. The last one has none, so a round of n such
          // packets gives n - 1, and the limit below is checked with "less than".
          truncated += last ? 0 : 1;
          for (const Record& record : message->records) {
            listed.insert(dns::nameKey(std::get<dns::Ptr>(record.data).target));
          }
        }
      }
      EXPECT_LE(round.size(), BrowseSession::kMaxInstancesPerRound);
      EXPECT_LT(truncated, BrowseSession::kMaxKnownAnswerPackets);
      // A record listed twice would raise the count but not the set.
      EXPECT_EQ(listed.size(), knownAnswers) << "each known answer once";
      // The pointers live for 4500 s, so after 40 s all still have more than half their time left
      // and none may be missing. With 300 instances the packet limit may cut the list, so they are
      // not checked.
      if (browse && at > T0 + 1s && c.instances <= 40) {
        EXPECT_EQ(knownAnswers, c.instances) << "all known answers when they fit";
      }
      askedAbout.insert(round.begin(), round.end());
    }
    // No instance ever answers, so those asked first stay incomplete; they must still let the
    // others have a turn. Only SRV and TXT names enter the set, so equality means each instance
    // was asked about.
    EXPECT_EQ(askedAbout.size(), c.instances) << "every instance gets its turn";
  }
}

TEST(RecordCache, KeepsRecordsForTheirTimeToLive) {
  RecordCache cache;
  cache.add(a("h", 1, 120), T0);
  cache.expire(T0 + seconds(119));
  EXPECT_EQ(cache.live(hostName("h"), dns::kTypeA).size(), 1u);
  // The end is inclusive: a record of 120 s is gone at exactly 120 s, not just after it.
  cache.expire(T0 + seconds(120));
  EXPECT_TRUE(cache.live(hostName("h"), dns::kTypeA).empty());
  EXPECT_EQ(cache.size(), 0u);
}

TEST(RecordCache, AGoodbyeEndsTheRecordAndDropsItAfterOneSecond) {
  RecordCache cache;
  cache.add(a("h", 1), T0);
  cache.add(a("h", 1, 0), T0 + seconds(5));
  // The record stops being live at once, though it stays in the cache for another second, as the
  // size of 1 below shows.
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
  // The first two are 5 s and 4.5 s old here, more than the second that still counts as the same
  // announcement, so they get one second more to live.
  cache.add(a("h", 3), T0 + seconds(5));         // a new address: the older ones go
  cache.expire(T0 + seconds(5) + milliseconds(999));
  // Unlike after a goodbye, the older addresses stay live during that last second, so a responder
  // that still has them can announce them again.
  EXPECT_EQ(cache.live(hostName("h"), dns::kTypeA).size(), 3u);
  cache.expire(T0 + seconds(6));
  const auto left = cache.live(hostName("h"), dns::kTypeA);
  ASSERT_EQ(left.size(), 1u);
  // Index 3 is the last byte of the address, the one a() sets.
  EXPECT_EQ(std::get<dns::A>(left[0]->data)[3], 3);
  EXPECT_EQ(cache.live(hostName("h"), dns::kTypeA).size(), 1u);
}

TEST(RecordCache, HoldsABoundedNumberOfRecords) {
  RecordCache cache;
  // Each record has its own host name, so none replaces another. The size must stop exactly at the
  // limit; which records are turned away or dropped is left open.
  for (std::uint32_t i = 0; i < RecordCache::kMaxEntries + 100; ++i) {
    cache.add(a(std::string("h").append(std::to_string(i)), 1), T0);
  }
  EXPECT_EQ(cache.size(), RecordCache::kMaxEntries);
}

}  // namespace
}  // namespace pvf::mdns
