#include "mdns_session.h"

#include <algorithm>
#include <utility>

namespace pvf::mdns {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr seconds kGoodbyeGrace{1};
constexpr milliseconds kMaxBrowseInterval{3'600'000};
constexpr milliseconds kMaxFollowUpInterval{60'000};

std::string questionKey(const dns::Name& name, std::uint16_t type) {
  return dns::nameKey(name) + '\0' + std::to_string(type);
}

template <class T>
std::vector<IPAddr> addressesOf(const std::vector<const dns::Record*>& records) {
  std::vector<IPAddr> out;
  for (const dns::Record* record : records) {
    if (const auto* bytes = std::get_if<T>(&record->data)) {
      if constexpr (std::is_same_v<T, dns::A>) {
        out.push_back(IPAddr::v4(*bytes));
      } else {
        out.push_back(IPAddr::v6(*bytes));
      }
    }
  }
  return out;
}

}  // namespace

std::string RecordCache::bucketKey(const dns::Name& name, std::uint16_t type) {
  return questionKey(name, type);
}

void RecordCache::add(const dns::Record& record, Clock::time_point now) {
  if (std::holds_alternative<std::monostate>(record.data)) return;
  auto& bucket = buckets_[bucketKey(record.name, record.type)];
  const std::string dataKey = record.dataKey();
  if (record.cacheFlush && record.ttl > 0) {
    // The sender owns this name and type: what it did not just repeat is out of date, except
    // records received within the last second, which may be parts of the same announcement.
    for (Entry& entry : bucket) {
      if (entry.received + kGoodbyeGrace < now && entry.record.dataKey() != dataKey) {
        entry.expires = std::min(entry.expires, now + kGoodbyeGrace);
      }
    }
  }
  auto existing = std::find_if(bucket.begin(), bucket.end(), [&](const Entry& entry) {
    return entry.record.dataKey() == dataKey;
  });
  if (record.ttl == 0) {
    if (existing != bucket.end()) {
      existing->goodbye = true;
      existing->expires = std::min(existing->expires, now + kGoodbyeGrace);
    }
    if (bucket.empty()) buckets_.erase(bucketKey(record.name, record.type));
    return;
  }
  const Clock::time_point expires = now + seconds(record.ttl);
  if (existing != bucket.end()) {
    existing->record = record;
    existing->received = now;
    existing->expires = expires;
    existing->goodbye = false;
    return;
  }
  if (count_ >= kMaxEntries) {
    if (bucket.empty()) buckets_.erase(bucketKey(record.name, record.type));
    return;
  }
  bucket.push_back(Entry{record, now, expires, false});
  ++count_;
}

void RecordCache::expire(Clock::time_point now) {
  for (auto it = buckets_.begin(); it != buckets_.end();) {
    auto& bucket = it->second;
    const std::size_t before = bucket.size();
    std::erase_if(bucket, [&](const Entry& entry) { return entry.expires <= now; });
    count_ -= before - bucket.size();
    it = bucket.empty() ? buckets_.erase(it) : std::next(it);
  }
}

std::vector<const dns::Record*> RecordCache::live(const dns::Name& name, std::uint16_t type) const {
  std::vector<const dns::Record*> out;
  const auto it = buckets_.find(bucketKey(name, type));
  if (it == buckets_.end()) return out;
  for (const Entry& entry : it->second) {
    if (!entry.goodbye) out.push_back(&entry.record);
  }
  return out;
}

std::vector<dns::Record> RecordCache::knownAnswers(const dns::Name& name, std::uint16_t type,
                                                   Clock::time_point now) const {
  std::vector<dns::Record> out;
  const auto it = buckets_.find(bucketKey(name, type));
  if (it == buckets_.end()) return out;
  for (const Entry& entry : it->second) {
    const auto left = std::chrono::duration_cast<seconds>(entry.expires - now);
    if (entry.goodbye || left.count() * 2 <= static_cast<long long>(entry.record.ttl)) continue;
    dns::Record record = entry.record;
    record.ttl = static_cast<std::uint32_t>(left.count());
    record.cacheFlush = false;
    out.push_back(std::move(record));
  }
  return out;
}

std::vector<const dns::Record*> RecordCache::liveOfType(std::uint16_t type) const {
  std::vector<const dns::Record*> out;
  for (const auto& [key, bucket] : buckets_) {
    for (const Entry& entry : bucket) {
      if (!entry.goodbye && entry.record.type == type) out.push_back(&entry.record);
    }
  }
  return out;
}

std::optional<Clock::time_point> RecordCache::nextExpiry() const {
  std::optional<Clock::time_point> next;
  for (const auto& [key, bucket] : buckets_) {
    for (const Entry& entry : bucket) {
      if (!next || entry.expires < *next) next = entry.expires;
    }
  }
  return next;
}

void AddressHolding::add(const dns::Record& record, Clock::time_point now,
                         const std::vector<IPNet>& networks) {
  std::string nameKey = dns::nameKey(record.name);
  std::string dataKey = record.dataKey();
  std::erase_if(held_, [&](const Held& held) {
    return held.record.type == record.type && held.nameKey == nameKey && held.dataKey == dataKey;
  });
  if (record.ttl == 0) return;  // a goodbye only ends what is held
  if (held_.size() >= kMaxRecords) held_.erase(held_.begin());
  held_.push_back(Held{record, std::move(nameKey), std::move(dataKey), now, networks});
}

std::vector<AddressHolding::Held> AddressHolding::take(const std::set<std::string>& hosts) {
  std::vector<Held> out;
  std::erase_if(held_, [&](Held& held) {
    if (!hosts.contains(held.nameKey)) return false;
    out.push_back(std::move(held));
    return true;
  });
  return out;
}

BrowseSession::BrowseSession(dns::Name service, Clock::time_point start, Clock::time_point deadline,
                             milliseconds firstDelay, std::size_t maxQuerySize)
    : service_(std::move(service)),
      serviceKey_(dns::nameKey(service_)),
      deadline_(deadline),
      maxQuerySize_(maxQuerySize),
      nextBrowse_(start + firstDelay) {}

bool BrowseSession::isInstanceName(const dns::Name& name) const {
  // An instance name is one label in front of the service's name.
  if (name.size() != service_.size() + 1) return false;
  return dns::nameKey(dns::Name(name.begin() + 1, name.end())) == serviceKey_;
}

// Whether a record is one the browse uses by itself: a PTR record of the service pointing to
// an instance, an SRV or TXT record of an instance. Address records depend on the SRV records.
bool BrowseSession::keeps(const dns::Record& record) const {
  switch (record.type) {
    case dns::kTypePTR: {
      const auto* ptr = std::get_if<dns::Ptr>(&record.data);
      return ptr != nullptr && dns::nameKey(record.name) == serviceKey_ &&
             isInstanceName(ptr->target);
    }
    case dns::kTypeSRV:
    case dns::kTypeTXT:
      return isInstanceName(record.name);
    default:
      return false;
  }
}

void BrowseSession::receive(const dns::Message& message, Clock::time_point now,
                            const std::vector<IPNet>& networks) {
  const unsigned opcode = (message.flags >> 11) & 0xF;
  const unsigned rcode = message.flags & 0xF;
  if ((message.flags & dns::kResponseFlag) == 0 || opcode != 0 || rcode != 0) return;
  cache_.expire(now);
  // First what the browse uses by itself, so that addresses in the same packet find the SRV
  // records naming their hosts wherever they stand in it. Everything else is dropped.
  bool addresses = false;
  for (const dns::Record& record : message.records) {
    if (record.rclass != dns::kClassIN) continue;
    if (record.type == dns::kTypeA || record.type == dns::kTypeAAAA) {
      addresses = true;
    } else if (keeps(record)) {
      cache_.add(record, now);
    }
  }
  std::set<std::string> hosts;
  for (const dns::Record* srv : cache_.liveOfType(dns::kTypeSRV)) {
    if (const auto* data = std::get_if<dns::Srv>(&srv->data)) {
      hosts.insert(dns::nameKey(data->target));
    }
  }
  for (AddressHolding::Held& held : holding_.take(hosts)) {
    cache_.add(held.record, held.received);
    hostNetworks_[held.nameKey] = std::move(held.networks);
  }
  if (addresses) {
    for (const dns::Record& record : message.records) {
      if (record.rclass != dns::kClassIN ||
          (record.type != dns::kTypeA && record.type != dns::kTypeAAAA)) {
        continue;
      }
      if (std::string host = dns::nameKey(record.name); hosts.contains(host)) {
        cache_.add(record, now);
        hostNetworks_[std::move(host)] = networks;
      } else {
        holding_.add(record, now, networks);
      }
    }
  }
  refresh(now);
}

void BrowseSession::want(const dns::Name& name, std::uint16_t type, const std::string& subject,
                         Clock::time_point now, std::map<std::string, FollowUp>& next) {
  const std::string key = questionKey(name, type);
  if (const auto it = followUps_.find(key); it != followUps_.end()) {
    next.insert(*it);
  } else {
    next.emplace(key,
                 FollowUp{dns::Question{name, type, dns::kClassIN}, subject, now + kFollowUpDelay});
  }
}

void BrowseSession::refresh(Clock::time_point now) {
  cache_.expire(now);
  std::set<std::string> alive;
  for (const dns::Record* record : cache_.live(service_, dns::kTypePTR)) {
    const dns::Name& target = std::get<dns::Ptr>(record->data).target;
    if (!isInstanceName(target)) continue;
    const std::string key = dns::nameKey(target);
    alive.insert(key);
    if (!delivered_.contains(key)) pending_.try_emplace(key, Instance{target, std::nullopt, {}});
  }
  std::erase_if(pending_, [&](const auto& item) { return !alive.contains(item.first); });
  std::set<std::string> hosts;
  for (const dns::Record* srv : cache_.liveOfType(dns::kTypeSRV)) {
    if (const auto* data = std::get_if<dns::Srv>(&srv->data)) {
      hosts.insert(dns::nameKey(data->target));
    }
  }
  std::erase_if(hostNetworks_, [&](const auto& item) { return !hosts.contains(item.first); });

  std::map<std::string, FollowUp> next;
  for (const auto& [key, instance] : pending_) {
    const auto services = cache_.live(instance.name, dns::kTypeSRV);
    if (services.empty()) want(instance.name, dns::kTypeSRV, key, now, next);
    if (cache_.live(instance.name, dns::kTypeTXT).empty()) {
      want(instance.name, dns::kTypeTXT, key, now, next);
    }
    if (services.empty()) continue;
    const dns::Name& host = std::get<dns::Srv>(services.front()->data).target;
    // The page needs an IPv4 address: it is asked for while the host has none, even when the
    // host's IPv6 addresses are known (a responder answers a query that came over IPv6 with
    // those alone, and its answer over IPv4 may be lost).
    if (cache_.live(host, dns::kTypeA).empty()) {
      want(host, dns::kTypeA, key, now, next);
      if (cache_.live(host, dns::kTypeAAAA).empty()) want(host, dns::kTypeAAAA, key, now, next);
    }
  }
  followUps_ = std::move(next);
}

// The follow-up questions due now, about at most kMaxInstancesPerRound instances: those asked
// least often first, so that many instances take turns. The others wait a round.
std::vector<dns::Question> BrowseSession::dueFollowUps(Clock::time_point now) {
  std::vector<FollowUp*> due;
  for (auto& [key, followUp] : followUps_) {
    if (followUp.next <= now) due.push_back(&followUp);
  }
  std::stable_sort(due.begin(), due.end(),
                   [](const FollowUp* a, const FollowUp* b) { return a->asked < b->asked; });
  std::set<std::string> subjects;
  std::vector<dns::Question> questions;
  for (FollowUp* followUp : due) {
    if (!subjects.contains(followUp->subject)) {
      if (subjects.size() >= kMaxInstancesPerRound) {
        followUp->next = now + kFollowUpRound;
        continue;
      }
      subjects.insert(followUp->subject);
    }
    questions.push_back(followUp->question);
    ++followUp->asked;
    followUp->next = now + followUp->interval;
    followUp->interval = std::min(followUp->interval * 2, kMaxFollowUpInterval);
  }
  return questions;
}

// Known answers let responders stay silent about instances already known; an instance held
// for more addresses is left out, so that its responder's answer brings them again.
std::vector<dns::Record> BrowseSession::knownAnswers(Clock::time_point now) const {
  std::vector<dns::Record> out = cache_.knownAnswers(service_, dns::kTypePTR, now);
  std::erase_if(out, [&](const dns::Record& record) {
    const auto it = pending_.find(dns::nameKey(std::get<dns::Ptr>(record.data).target));
    return it != pending_.end() && it->second.firstAddress.has_value();
  });
  return out;
}

std::vector<std::vector<std::uint8_t>> BrowseSession::query(Clock::time_point now) {
  std::vector<std::vector<std::uint8_t>> packets;
  dns::Writer writer;
  const auto send = [&] {
    if (!writer.empty()) packets.push_back(writer.finish());
    writer = dns::Writer();
  };
  // Into the packet in hand, or into a new one when it is full.
  const auto ask = [&](const dns::Question& question) {
    if (writer.addQuestion(question, maxQuerySize_) || writer.empty()) return;
    send();
    writer.addQuestion(question, maxQuerySize_);
  };

  for (const dns::Question& followUp : dueFollowUps(now)) {
    ask(followUp);
  }
  if (now >= nextBrowse_) {
    nextBrowse_ = now + browseInterval_;
    browseInterval_ = std::min(browseInterval_ * 2, kMaxBrowseInterval);
    // The browse question comes last, followed by its known answers. Those that do not fit go
    // into further packets without questions, each packet but the last with the TC bit set
    // (RFC 6762, section 7.2).
    ask(dns::Question{service_, dns::kTypePTR, dns::kClassIN});
    std::size_t knownAnswerPackets = 1;
    for (const dns::Record& known : knownAnswers(now)) {
      if (writer.addAnswer(known, maxQuerySize_)) continue;
      if (knownAnswerPackets == kMaxKnownAnswerPackets) break;
      dns::Writer continued;
      if (!continued.addAnswer(known, maxQuerySize_)) continue;  // too long for any packet
      writer.setFlags(writer.flags() | dns::kTruncatedFlag);
      send();
      writer = std::move(continued);
      ++knownAnswerPackets;
    }
  }
  send();
  return packets;
}

std::vector<ServiceEntry> BrowseSession::ready(Clock::time_point now) {
  refresh(now);
  std::vector<ServiceEntry> out;
  for (auto it = pending_.begin(); it != pending_.end();) {
    Instance& instance = it->second;
    const auto services = cache_.live(instance.name, dns::kTypeSRV);
    ServiceEntry entry;
    const dns::Srv* srv = services.empty() ? nullptr : &std::get<dns::Srv>(services.front()->data);
    if (srv != nullptr) {
      entry.v4 = addressesOf<dns::A>(cache_.live(srv->target, dns::kTypeA));
      entry.v6 = addressesOf<dns::AAAA>(cache_.live(srv->target, dns::kTypeAAAA));
    }
    if (entry.v4.empty() && entry.v6.empty()) {
      instance.firstAddress.reset();  // a hold starts again with the next address
      ++it;
      continue;
    }
    if (!instance.firstAddress) instance.firstAddress = now;
    // Responders often send the two address families in separate packets: wait a moment for
    // the other one, and longer for a missing IPv4 address, but not up to the deadline.
    instance.holdEnd =
        std::min(*instance.firstAddress + (entry.v4.empty() ? kIPv4Hold : kAddressHold),
                 deadline_ - kHandOverMargin);
    const bool both = !entry.v4.empty() && !entry.v6.empty();
    if (!both && now < instance.holdEnd) {
      ++it;
      continue;
    }
    entry.instance = dns::escapeLabel(instance.name.front());
    entry.hostName = dns::presentationName(srv->target);
    entry.port = srv->port;
    if (const auto networks = hostNetworks_.find(dns::nameKey(srv->target));
        networks != hostNetworks_.end()) {
      entry.localNetworks = networks->second;
    }
    out.push_back(std::move(entry));
    delivered_.insert(it->first);
    it = pending_.erase(it);
  }
  if (!out.empty()) refresh(now);
  return out;
}

void BrowseSession::askAgain(Clock::time_point now) {
  nextBrowse_ = now;
  browseInterval_ = std::chrono::milliseconds(1000);
}

Clock::time_point BrowseSession::nextEvent() const {
  Clock::time_point next = nextBrowse_;
  for (const auto& [key, followUp] : followUps_) {
    next = std::min(next, followUp.next);
  }
  for (const auto& [key, instance] : pending_) {
    if (instance.firstAddress) next = std::min(next, instance.holdEnd);
  }
  if (const auto expiry = cache_.nextExpiry()) next = std::min(next, *expiry);
  return next;
}

}  // namespace pvf::mdns
