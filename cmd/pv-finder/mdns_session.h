// The browse logic of the multicast DNS browser, free of sockets and clocks: packets and the
// current time go in; queries to send and service instances to deliver come out.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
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
};

// Records received, each kept for its time to live. A goodbye (TTL 0) and a cache-flush
// announcement leave the records they end for one more second, as responders expect.
class RecordCache {
 public:
  static constexpr std::size_t kMaxEntries = 4096;

  void add(const dns::Record& record, Clock::time_point now);
  void expire(Clock::time_point now);
  // Records of the name and type that are neither expired nor said goodbye to.
  std::vector<const dns::Record*> live(const dns::Name& name, std::uint16_t type) const;
  // Live records with more than half their time to live left, TTLs set to what is left.
  std::vector<dns::Record> knownAnswers(const dns::Name& name, std::uint16_t type,
                                        Clock::time_point now) const;
  std::optional<Clock::time_point> nextExpiry() const;
  std::size_t size() const { return count_; }

 private:
  struct Entry {
    dns::Record record;
    Clock::time_point received;
    Clock::time_point expires;
    bool goodbye = false;
  };
  static std::string bucketKey(const dns::Name& name, std::uint16_t type);

  std::map<std::string, std::vector<Entry>> buckets_;
  std::size_t count_ = 0;
};

class BrowseSession {
 public:
  static constexpr std::chrono::milliseconds kAddressHold{100};
  static constexpr std::chrono::milliseconds kFollowUpDelay{20};

  // `service` is the full query name ("_http._tcp.local"); the first query goes out at
  // start + firstDelay; nothing is delivered past the deadline.
  BrowseSession(dns::Name service, Clock::time_point start, Clock::time_point deadline,
                std::chrono::milliseconds firstDelay);

  void receive(const dns::Message& message, Clock::time_point now);
  // The query packet due now, or an empty one when no question is due.
  std::vector<std::uint8_t> query(Clock::time_point now);
  // The instances to deliver now; each instance is returned once.
  std::vector<ServiceEntry> ready(Clock::time_point now);
  // When something is next due (a query, the end of an address hold, a cache expiry).
  Clock::time_point nextEvent() const;

 private:
  struct FollowUp {
    dns::Question question;
    Clock::time_point next;
    std::chrono::milliseconds interval{1000};
  };
  struct Instance {
    dns::Name name;
    std::optional<Clock::time_point> firstAddress;
  };

  void refresh(Clock::time_point now);
  void want(const dns::Name& name, std::uint16_t type, Clock::time_point now,
            std::map<std::string, FollowUp>& next);

  dns::Name service_;
  std::string serviceKey_;
  Clock::time_point deadline_;
  Clock::time_point nextBrowse_;
  std::chrono::milliseconds browseInterval_{1000};
  RecordCache cache_;
  std::map<std::string, Instance> pending_;  // by name key: alive, not yet delivered
  std::set<std::string> delivered_;
  std::map<std::string, FollowUp> followUps_;  // by name key and type
};

}  // namespace pvf::mdns
