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
constexpr std::size_t kMaxQuerySize = 1'400;  // stays within one Ethernet frame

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

std::optional<Clock::time_point> RecordCache::nextExpiry() const {
  std::optional<Clock::time_point> next;
  for (const auto& [key, bucket] : buckets_) {
    for (const Entry& entry : bucket) {
      if (!next || entry.expires < *next) next = entry.expires;
    }
  }
  return next;
}

BrowseSession::BrowseSession(dns::Name service, Clock::time_point start, Clock::time_point deadline,
                             milliseconds firstDelay)
    : service_(std::move(service)),
      serviceKey_(dns::nameKey(service_)),
      deadline_(deadline),
      nextBrowse_(start + firstDelay) {}

void BrowseSession::receive(const dns::Message& message, Clock::time_point now) {
  const unsigned opcode = (message.flags >> 11) & 0xF;
  const unsigned rcode = message.flags & 0xF;
  if ((message.flags & dns::kResponseFlag) == 0 || opcode != 0 || rcode != 0) return;
  cache_.expire(now);
  for (const dns::Record& record : message.records) {
    if (record.rclass == dns::kClassIN) cache_.add(record, now);
  }
  refresh(now);
}

void BrowseSession::want(const dns::Name& name, std::uint16_t type, Clock::time_point now,
                         std::map<std::string, FollowUp>& next) {
  const std::string key = questionKey(name, type);
  if (const auto it = followUps_.find(key); it != followUps_.end()) {
    next.insert(*it);
  } else {
    next.emplace(key, FollowUp{dns::Question{name, type, dns::kClassIN}, now + kFollowUpDelay});
  }
}

void BrowseSession::refresh(Clock::time_point now) {
  cache_.expire(now);
  std::set<std::string> alive;
  for (const dns::Record* record : cache_.live(service_, dns::kTypePTR)) {
    const dns::Name& target = std::get<dns::Ptr>(record->data).target;
    // An instance name is one label in front of the service's name.
    if (target.size() != service_.size() + 1) continue;
    const dns::Name suffix(target.begin() + 1, target.end());
    if (dns::nameKey(suffix) != serviceKey_) continue;
    const std::string key = dns::nameKey(target);
    alive.insert(key);
    if (!delivered_.contains(key)) pending_.try_emplace(key, Instance{target, std::nullopt});
  }
  std::erase_if(pending_, [&](const auto& item) { return !alive.contains(item.first); });

  std::map<std::string, FollowUp> next;
  for (const auto& [key, instance] : pending_) {
    const auto services = cache_.live(instance.name, dns::kTypeSRV);
    if (services.empty()) want(instance.name, dns::kTypeSRV, now, next);
    if (cache_.live(instance.name, dns::kTypeTXT).empty()) {
      want(instance.name, dns::kTypeTXT, now, next);
    }
    if (services.empty()) continue;
    const dns::Name& host = std::get<dns::Srv>(services.front()->data).target;
    if (cache_.live(host, dns::kTypeA).empty() && cache_.live(host, dns::kTypeAAAA).empty()) {
      want(host, dns::kTypeA, now, next);
      want(host, dns::kTypeAAAA, now, next);
    }
  }
  followUps_ = std::move(next);
}

std::vector<std::uint8_t> BrowseSession::query(Clock::time_point now) {
  dns::Writer writer;
  bool due = false;
  if (now >= nextBrowse_) {
    writer.addQuestion(dns::Question{service_, dns::kTypePTR, dns::kClassIN});
    due = true;
    nextBrowse_ = now + browseInterval_;
    browseInterval_ = std::min(browseInterval_ * 2, kMaxBrowseInterval);
  }
  for (auto& [key, followUp] : followUps_) {
    if (followUp.next > now) continue;
    writer.addQuestion(followUp.question);
    due = true;
    followUp.next = now + followUp.interval;
    followUp.interval = std::min(followUp.interval * 2, kMaxFollowUpInterval);
  }
  if (!due) return {};
  // Known answers let responders stay silent about instances already known.
  for (const dns::Record& known : cache_.knownAnswers(service_, dns::kTypePTR, now)) {
    dns::Writer probe = writer;
    probe.addAnswer(known);
    if (probe.size() > kMaxQuerySize) break;
    writer = std::move(probe);
  }
  return writer.finish();
}

std::vector<ServiceEntry> BrowseSession::ready(Clock::time_point now) {
  refresh(now);
  std::vector<ServiceEntry> out;
  for (auto it = pending_.begin(); it != pending_.end();) {
    Instance& instance = it->second;
    const auto services = cache_.live(instance.name, dns::kTypeSRV);
    if (services.empty()) {
      ++it;
      continue;
    }
    const auto& srv = std::get<dns::Srv>(services.front()->data);
    ServiceEntry entry;
    entry.v4 = addressesOf<dns::A>(cache_.live(srv.target, dns::kTypeA));
    entry.v6 = addressesOf<dns::AAAA>(cache_.live(srv.target, dns::kTypeAAAA));
    if (entry.v4.empty() && entry.v6.empty()) {
      ++it;
      continue;
    }
    if (!instance.firstAddress) instance.firstAddress = now;
    // Responders often send the two address families in separate packets: wait a moment
    // for the other one, unless the deadline comes first.
    const Clock::time_point holdEnd = *instance.firstAddress + kAddressHold;
    const bool both = !entry.v4.empty() && !entry.v6.empty();
    if (!both && now < holdEnd && holdEnd <= deadline_) {
      ++it;
      continue;
    }
    entry.instance = dns::escapeLabel(instance.name.front());
    entry.hostName = dns::presentationName(srv.target);
    entry.port = srv.port;
    out.push_back(std::move(entry));
    delivered_.insert(it->first);
    it = pending_.erase(it);
  }
  if (!out.empty()) refresh(now);
  return out;
}

Clock::time_point BrowseSession::nextEvent() const {
  Clock::time_point next = nextBrowse_;
  for (const auto& [key, followUp] : followUps_) {
    next = std::min(next, followUp.next);
  }
  for (const auto& [key, instance] : pending_) {
    if (instance.firstAddress) next = std::min(next, *instance.firstAddress + kAddressHold);
  }
  if (const auto expiry = cache_.nextExpiry()) next = std::min(next, *expiry);
  return next;
}

}  // namespace pvf::mdns
