// The browse logic of the multicast DNS browser, free of sockets and clocks: packets and the
// current time go in; queries to send and service instances to deliver come out.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "dns_packet.h"
#include "ip.h"

namespace pvf::mdns {

using Clock = std::chrono::steady_clock;

// One discovered service instance as the browser delivers it.
struct ServiceEntry {
  std::string instance;  // the instance label in presentation form ("Lab\ 2\ \(Portavo\)")
  std::string hostName;  // the SRV target in presentation form, with its trailing dot
  int port = 0;
  std::vector<IPAddr> v4;
  std::vector<IPAddr> v6;
  // The networks of the interface the host's addresses last arrived on: the page goes to an
  // address in one of them.
  std::vector<IPNet> localNetworks;
  // The interface its answers came on (the browser's link sets it): the same instance name on
  // two interfaces is two instances (RFC 6762, section 14).
  std::string interfaceName;
};

// What one sender may hold of a browse, so that a host flooding the link cannot crowd out the
// others: a sender is a source address; records of no known sender (an empty one) count for
// nobody.
struct SenderShare {
  // Instances its pointers introduced in the browse, those that said goodbye since included.
  static constexpr std::size_t kMaxInstances = 512;
  static constexpr std::size_t kMaxRecords = 2048;  // records held in the cache
  // Instances of one sender asked about in one round of follow-up questions.
  static constexpr std::size_t kMaxInstancesPerRound = 12;
};

// A sender that reached its share of the browse, reported once per sender and kind.
struct SenderLimit {
  enum class Kind { kInstances, kRecords };
  IPAddr source;
  Kind kind = Kind::kInstances;
};

// Records received, each kept for its time to live. A goodbye (TTL 0) and a cache-flush
// announcement leave the records they end for one more second, as responders expect.
class RecordCache {
 public:
  static constexpr std::size_t kMaxEntries = 4096;

  // What an added record did to the records that are live.
  enum class Added {
    kNothing,     // a goodbye for a record not held, or data that is not understood
    kNew,         // a record not live before is now
    kRenewed,     // a live record's time to live starts again
    kEnded,       // a live record said goodbye
    kFull,        // not held: the cache is full
    kSenderFull,  // not held: its sender holds SenderShare::kMaxRecords already
  };
  // `sender` is the key of the source address it came from, empty when unknown.
  Added add(const dns::Record& record, Clock::time_point now, const std::string& sender = {});
  // Drops expired records; true when it dropped one.
  bool expire(Clock::time_point now);
  // Records of the name and type that are neither expired nor said goodbye to.
  std::vector<const dns::Record*> live(const dns::Name& name, std::uint16_t type) const;
  // Live records with more than half their time to live left, TTLs set to what is left.
  std::vector<dns::Record> knownAnswers(const dns::Name& name, std::uint16_t type,
                                        Clock::time_point now) const;
  // Live records of the type, whatever their name.
  std::vector<const dns::Record*> liveOfType(std::uint16_t type) const;
  // No record expires before this (an expiry may come later than it says).
  std::optional<Clock::time_point> nextExpiry() const { return nextExpiry_; }
  std::size_t size() const { return count_; }

 private:
  struct Entry {
    dns::Record record;
    Clock::time_point received;
    Clock::time_point expires;
    bool goodbye = false;
    std::string sender;
  };
  static std::string bucketKey(const dns::Name& name, std::uint16_t type);
  void noteExpiry(Clock::time_point expires);

  std::map<std::string, std::vector<Entry>> buckets_;
  std::size_t count_ = 0;
  std::map<std::string, std::size_t> perSender_;  // records held, by sender key
  std::optional<Clock::time_point> nextExpiry_;
};

// Address records of hosts that no SRV record of the browse names (yet), in the order they
// arrived. They move into the cache when an SRV record names their host; a flood of addresses
// of other hosts pushes out only the oldest of them.
class AddressHolding {
 public:
  static constexpr std::size_t kMaxRecords = 64;

  struct Held {
    dns::Record record;
    std::string nameKey;
    std::string dataKey;
    Clock::time_point received;
    std::vector<IPNet> networks;  // of the interface it arrived on
    std::string sender;
  };

  void add(const dns::Record& record, Clock::time_point now,
           const std::vector<IPNet>& networks = {}, const std::string& sender = {});
  // Takes out the records of hosts in `hosts` (name keys), oldest first.
  std::vector<Held> take(const std::set<std::string>& hosts);
  std::size_t size() const { return held_.size(); }

 private:
  std::vector<Held> held_;  // oldest first
};

class BrowseSession {
 public:
  // How long an instance with addresses of one family waits for the other before it is handed
  // on: an IPv4 address waits for IPv6 ones...
  static constexpr std::chrono::milliseconds kAddressHold{100};
  // ...and IPv6 addresses wait for an IPv4 one, which the page needs, long enough for the A
  // question (asked after kFollowUpDelay) to be asked once more a second later and answered.
  static constexpr std::chrono::milliseconds kIPv4Hold{1500};
  // Nothing is held until the very deadline: the hand-over needs a moment before the result
  // queue closes.
  static constexpr std::chrono::milliseconds kHandOverMargin{50};
  static constexpr std::chrono::milliseconds kFollowUpDelay{20};
  // The browse question's first interval, doubled after each question.
  static constexpr std::chrono::milliseconds kFirstBrowseInterval{1000};
  // Instances asked about in one round of follow-up questions; the others wait a round.
  static constexpr std::size_t kMaxInstancesPerRound = 16;
  static constexpr std::chrono::milliseconds kFollowUpRound{1000};
  // Packets that carry the known answers of one browse question.
  static constexpr std::size_t kMaxKnownAnswerPackets = 8;
  // A query's DNS message on Ethernet: 1,500 bytes less the IPv6 (40) and UDP (8) headers, so
  // that it fits one frame over either address family (RFC 6762, section 17).
  static constexpr std::size_t kMaxQuerySize = 1452;

  // `service` is the full query name ("_http._tcp.local"); the first query goes out at
  // start + firstDelay; nothing is delivered past the deadline. No query packet is longer than
  // maxQuerySize bytes.
  BrowseSession(dns::Name service, Clock::time_point start, Clock::time_point deadline,
                std::chrono::milliseconds firstDelay, std::size_t maxQuerySize = kMaxQuerySize);

  // A response from `source` that arrived on an interface with these networks.
  void receive(const dns::Message& message, Clock::time_point now,
               const std::vector<IPNet>& networks = {}, const IPAddr& source = {});
  // The query packets due now, in sending order; none when no question is due.
  std::vector<std::vector<std::uint8_t>> query(Clock::time_point now);
  // The instances to deliver now; each instance is returned once.
  std::vector<ServiceEntry> ready(Clock::time_point now);
  // Starts the browse question's schedule again from now (after 1, 2, 4 ... seconds): for an
  // interface that has just been joined.
  void askAgain(Clock::time_point now);
  // When something is next due (a query, the end of an address hold, a cache expiry; at once
  // after a packet that changed what is held, so that query or ready works it out).
  Clock::time_point nextEvent() const;
  // The senders that reached their share since the last call, each sender and kind once.
  std::vector<SenderLimit> takeLimits();

 private:
  struct FollowUp {
    dns::Question question;
    std::string subject;  // the name key of the instance it is asked for
    std::string sender;   // the key of the sender that introduced that instance
    Clock::time_point next;
    std::chrono::milliseconds interval{1000};
    unsigned asked = 0;
  };
  struct Instance {
    dns::Name name;
    std::optional<Clock::time_point> firstAddress;
    Clock::time_point holdEnd;  // while firstAddress is set
  };

  bool isInstanceName(const dns::Name& name) const;
  bool keeps(const dns::Record& record) const;
  // Whether a pointer from the sender may introduce its instance, or it is known already.
  bool admits(const dns::Record& pointer, const std::string& sender, const IPAddr& source);
  // Counts the pointer's instance for the sender, unless it is known already.
  void own(const dns::Record& pointer, const std::string& sender);
  RecordCache::Added store(const dns::Record& record, Clock::time_point now,
                           const std::string& sender, const IPAddr& source);
  void limit(const std::string& sender, const IPAddr& source, SenderLimit::Kind kind);
  void refresh(Clock::time_point now);
  void markStale(Clock::time_point when);
  // Asks for the record from a moment after `seen` on, unless it is asked for already; adds
  // its question's key to `wanted`.
  void want(const dns::Name& name, std::uint16_t type, const std::string& subject,
            Clock::time_point seen, std::set<std::string>& wanted);
  std::vector<dns::Question> dueFollowUps(Clock::time_point now);
  std::vector<dns::Record> knownAnswers(Clock::time_point now) const;

  dns::Name service_;
  std::string serviceKey_;
  Clock::time_point deadline_;
  std::size_t maxQuerySize_;
  Clock::time_point nextBrowse_;
  std::chrono::milliseconds browseInterval_{kFirstBrowseInterval};
  RecordCache cache_;
  AddressHolding holding_;
  std::map<std::string, Instance> pending_;  // by name key: alive, not yet delivered
  std::set<std::string> delivered_;
  std::map<std::string, FollowUp> followUps_;  // by name key and type
  // By host name key: the networks of the interface its addresses last arrived on.
  std::map<std::string, std::vector<IPNet>> hostNetworks_;
  // By instance name key: the sender whose pointer introduced it, for the whole browse (an
  // instance that said goodbye still counts: a storm of renames is bounded too); and how many
  // each sender introduced.
  std::map<std::string, std::string> owners_;
  std::map<std::string, std::size_t> instancesOf_;
  std::set<std::pair<std::string, SenderLimit::Kind>> limited_;
  std::vector<SenderLimit> newLimits_;
  // Since when the cache holds what the instances were not worked out from; whether the
  // instances changed since they were last looked at for delivery; the earliest end of an
  // address hold.
  std::optional<Clock::time_point> staleSince_;
  bool changed_ = false;
  std::optional<Clock::time_point> holdDue_;
};

}  // namespace pvf::mdns
