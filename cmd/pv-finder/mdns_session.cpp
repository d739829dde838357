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

void RecordCache::noteExpiry(Clock::time_point expires) {
  if (!nextExpiry_ || expires < *nextExpiry_) nextExpiry_ = expires;
}

RecordCache::Added RecordCache::add(const dns::Record& record, Clock::time_point now,
                                    const std::string& sender) {
  if (std::holds_alternative<std::monostate>(record.data)) return Added::kNothing;
  const std::string key = bucketKey(record.name, record.type);
  auto& bucket = buckets_[key];
  const std::string dataKey = record.dataKey();
  if (record.cacheFlush && record.ttl > 0) {
    // The sender owns this name and type: what it did not just repeat is out of date, except
    // records received within the last second, which may be parts of the same announcement.
    for (Entry& entry : bucket) {
      if (entry.received + kGoodbyeGrace < now && entry.record.dataKey() != dataKey) {
        entry.expires = std::min(entry.expires, now + kGoodbyeGrace);
        noteExpiry(entry.expires);
      }
    }
  }
  auto existing = std::find_if(bucket.begin(), bucket.end(), [&](const Entry& entry) {
    return entry.record.dataKey() == dataKey;
  });
  if (record.ttl == 0) {
    Added added = Added::kNothing;
    if (existing != bucket.end()) {
      added = existing->goodbye ? Added::kNothing : Added::kEnded;
      existing->goodbye = true;
      existing->expires = std::min(existing->expires, now + kGoodbyeGrace);
      noteExpiry(existing->expires);
    }
    if (bucket.empty()) buckets_.erase(key);
    return added;
  }
  const Clock::time_point expires = now + seconds(record.ttl);
  noteExpiry(expires);
  if (existing != bucket.end()) {
    const bool revived = existing->goodbye;
    existing->record = record;
    existing->received = now;
    existing->expires = expires;
    existing->goodbye = false;
    return revived ? Added::kNew : Added::kRenewed;
  }
  Added refused = Added::kNothing;
  if (count_ >= kMaxEntries) {
    refused = Added::kFull;
  } else if (!sender.empty() && perSender_[sender] >= SenderShare::kMaxRecords) {
    refused = Added::kSenderFull;
  }
  if (refused != Added::kNothing) {
    if (bucket.empty()) buckets_.erase(key);
    return refused;
  }
  bucket.push_back(Entry{record, now, expires, false, sender});
  ++count_;
  if (!sender.empty()) ++perSender_[sender];
  return Added::kNew;
}

bool RecordCache::expire(Clock::time_point now) {
  if (!nextExpiry_ || now < *nextExpiry_) return false;
  nextExpiry_.reset();
  const std::size_t before = count_;
  for (auto it = buckets_.begin(); it != buckets_.end();) {
    auto& bucket = it->second;
    std::erase_if(bucket, [&](const Entry& entry) {
      if (entry.expires > now) {
        noteExpiry(entry.expires);
        return false;
      }
      --count_;
      if (!entry.sender.empty()) {
        if (const auto held = perSender_.find(entry.sender); held != perSender_.end()) {
          if (--held->second == 0) perSender_.erase(held);
        }
      }
      return true;
    });
    it = bucket.empty() ? buckets_.erase(it) : std::next(it);
  }
  return count_ != before;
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

void AddressHolding::add(const dns::Record& record, Clock::time_point now,
                         const std::vector<IPNet>& networks, const std::string& sender) {
  std::string nameKey = dns::nameKey(record.name);
  std::string dataKey = record.dataKey();
  std::erase_if(held_, [&](const Held& held) {
    return held.record.type == record.type && held.nameKey == nameKey && held.dataKey == dataKey;
  });
  if (record.ttl == 0) return;  // a goodbye only ends what is held
  if (held_.size() >= kMaxRecords) held_.erase(held_.begin());
  held_.push_back(Held{record, std::move(nameKey), std::move(dataKey), now, networks, sender});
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

bool BrowseSession::admits(const dns::Record& pointer, const std::string& sender,
                           const IPAddr& source) {
  // A goodbye only ends what is held; a pointer of no known sender counts for nobody.
  if (pointer.ttl == 0 || sender.empty()) return true;
  if (owners_.contains(dns::nameKey(std::get<dns::Ptr>(pointer.data).target))) return true;
  // However many senders there are, the instances of a browse are bounded as its cache is.
  if (owners_.size() >= RecordCache::kMaxEntries) return false;
  if (const auto held = instancesOf_.find(sender);
      held != instancesOf_.end() && held->second >= SenderShare::kMaxInstances) {
    limit(sender, source, SenderLimit::Kind::kInstances);
    return false;
  }
  return true;
}

void BrowseSession::own(const dns::Record& pointer, const std::string& sender) {
  if (owners_.try_emplace(dns::nameKey(std::get<dns::Ptr>(pointer.data).target), sender).second &&
      !sender.empty()) {
    ++instancesOf_[sender];
  }
}

RecordCache::Added BrowseSession::store(const dns::Record& record, Clock::time_point now,
                                        const std::string& sender, const IPAddr& source) {
  const RecordCache::Added added = cache_.add(record, now, sender);
  switch (added) {
    case RecordCache::Added::kNew:
    case RecordCache::Added::kEnded:
      markStale(now);
      break;
    case RecordCache::Added::kSenderFull:
      limit(sender, source, SenderLimit::Kind::kRecords);
      break;
    default:
      break;
  }
  return added;
}

void BrowseSession::limit(const std::string& sender, const IPAddr& source, SenderLimit::Kind kind) {
  if (limited_.emplace(sender, kind).second) newLimits_.push_back(SenderLimit{source, kind});
}

std::vector<SenderLimit> BrowseSession::takeLimits() {
  return std::exchange(newLimits_, {});
}

void BrowseSession::receive(const dns::Message& message, Clock::time_point now,
                            const std::vector<IPNet>& networks, const IPAddr& source) {
  const unsigned opcode = (message.flags >> 11) & 0xF;
  const unsigned rcode = message.flags & 0xF;
  if ((message.flags & dns::kResponseFlag) == 0 || opcode != 0 || rcode != 0) return;
  if (cache_.expire(now)) markStale(now);
  const std::string sender = source.size() == 0 ? std::string() : source.toString();
  // First what the browse uses by itself, so that addresses in the same packet find the SRV
  // records naming their hosts wherever they stand in it. Everything else is dropped.
  bool addresses = false;
  for (const dns::Record& record : message.records) {
    if (record.rclass != dns::kClassIN) continue;
    if (record.type == dns::kTypeA || record.type == dns::kTypeAAAA) {
      addresses = true;
    } else if (keeps(record)) {
      if (record.type != dns::kTypePTR) {
        store(record, now, sender, source);
      } else if (admits(record, sender, source) &&
                 store(record, now, sender, source) == RecordCache::Added::kNew) {
        own(record, sender);
      }
    }
  }
  // Work that grows with the cache is done only for packets that bring addresses, or SRV
  // records the held addresses may wait for: a flood of records the browse drops costs little.
  if (addresses || (staleSince_ && holding_.size() > 0)) {
    std::set<std::string> hosts;
    for (const dns::Record* srv : cache_.liveOfType(dns::kTypeSRV)) {
      if (const auto* data = std::get_if<dns::Srv>(&srv->data)) {
        hosts.insert(dns::nameKey(data->target));
      }
    }
    for (AddressHolding::Held& held : holding_.take(hosts)) {
      store(held.record, held.received, held.sender, IPAddr::parse(held.sender).value_or(IPAddr()));
      hostNetworks_[held.nameKey] = std::move(held.networks);
    }
    for (const dns::Record& record : message.records) {
      if (record.rclass != dns::kClassIN ||
          (record.type != dns::kTypeA && record.type != dns::kTypeAAAA)) {
        continue;
      }
      if (std::string host = dns::nameKey(record.name); hosts.contains(host)) {
        store(record, now, sender, source);
        hostNetworks_[std::move(host)] = networks;
      } else {
        holding_.add(record, now, networks, sender);
      }
    }
  }
  // The instances are worked out again once for all the packets of a wake, by query or ready.
}

void BrowseSession::markStale(Clock::time_point when) {
  if (!staleSince_ || when < *staleSince_) staleSince_ = when;
}

void BrowseSession::want(const dns::Name& name, std::uint16_t type, const std::string& subject,
                         Clock::time_point seen, std::set<std::string>& wanted) {
  std::string key = questionKey(name, type);
  if (!followUps_.contains(key)) {
    const auto owner = owners_.find(subject);
    followUps_.emplace(key, FollowUp{dns::Question{name, type, dns::kClassIN}, subject,
                                     owner == owners_.end() ? std::string() : owner->second,
                                     seen + kFollowUpDelay});
  }
  wanted.insert(std::move(key));
}

void BrowseSession::refresh(Clock::time_point now) {
  cache_.expire(now);
  // Follow-up questions are asked a moment after what they are about was seen.
  const Clock::time_point seen = staleSince_.value_or(now);
  staleSince_.reset();
  changed_ = true;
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

  std::set<std::string> wanted;
  for (const auto& [key, instance] : pending_) {
    const auto services = cache_.live(instance.name, dns::kTypeSRV);
    if (services.empty()) want(instance.name, dns::kTypeSRV, key, seen, wanted);
    if (cache_.live(instance.name, dns::kTypeTXT).empty()) {
      want(instance.name, dns::kTypeTXT, key, seen, wanted);
    }
    if (services.empty()) continue;
    const dns::Name& host = std::get<dns::Srv>(services.front()->data).target;
    // The page needs an IPv4 address: it is asked for while the host has none, even when the
    // host's IPv6 addresses are known (a responder answers a query that came over IPv6 with
    // those alone, and its answer over IPv4 may be lost).
    if (cache_.live(host, dns::kTypeA).empty()) {
      want(host, dns::kTypeA, key, seen, wanted);
      if (cache_.live(host, dns::kTypeAAAA).empty()) want(host, dns::kTypeAAAA, key, seen, wanted);
    }
  }
  std::erase_if(followUps_, [&](const auto& item) { return !wanted.contains(item.first); });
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
  std::map<std::string, std::size_t> perSender;  // instances asked about this round
  std::vector<dns::Question> questions;
  for (FollowUp* followUp : due) {
    if (!subjects.contains(followUp->subject)) {
      // One sender's instances leave room for the others'.
      std::size_t& ofSender = perSender[followUp->sender];
      if (subjects.size() >= kMaxInstancesPerRound ||
          ofSender >= SenderShare::kMaxInstancesPerRound) {
        followUp->next = now + kFollowUpRound;
        continue;
      }
      ++ofSender;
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

  if (cache_.expire(now)) markStale(now);
  if (staleSince_) refresh(now);
  for (const dns::Question& followUp : dueFollowUps(now)) {
    ask(followUp);
  }
  if (now >= nextBrowse_) {
    // The first question of a schedule asks for unicast answers (QU, RFC 6762, section 5.4):
    // responders answer it at once instead of after their delay for shared records. The later
    // ones, asked for multicast answers, bring what a lost unicast answer held.
    const bool first = browseInterval_ == kFirstBrowseInterval;
    nextBrowse_ = now + browseInterval_;
    browseInterval_ = std::min(browseInterval_ * 2, kMaxBrowseInterval);
    // The browse question comes last, followed by its known answers. Those that do not fit go
    // into further packets without questions, each packet but the last with the TC bit set
    // (RFC 6762, section 7.2).
    ask(dns::Question{
        service_, dns::kTypePTR,
        static_cast<std::uint16_t>(dns::kClassIN | (first ? dns::kUnicastResponseBit : 0))});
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
  if (cache_.expire(now)) markStale(now);
  if (staleSince_) refresh(now);
  // The instances are looked at again only when they changed or a hold ends.
  std::vector<ServiceEntry> out;
  if (!changed_ && (!holdDue_ || now < *holdDue_)) return out;
  changed_ = false;
  holdDue_.reset();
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
      if (!holdDue_ || instance.holdEnd < *holdDue_) holdDue_ = instance.holdEnd;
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
  browseInterval_ = kFirstBrowseInterval;
}

Clock::time_point BrowseSession::nextEvent() const {
  if (staleSince_) return Clock::time_point::min();  // the instances are to be worked out again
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
