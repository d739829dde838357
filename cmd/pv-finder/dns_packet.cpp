/*
 * Turns DNS packets into messages and messages into packets, and converts names between wire
 * labels, comparison keys and text. parse() moves one Cursor over the packet: header counts first,
 * then the questions, then the records of the three sections as one run. Each record's data goes
 * through readData(), after which the cursor is set to the record's declared end whatever came of
 * it. Writer collects questions and answers in separate buffers, so they may be added in any
 * order, and finish() puts the header with the final counts in front.
 */
#include "dns_packet.h"

namespace pvf::dns {
namespace {

constexpr std::size_t kHeaderSize = 12;
constexpr std::size_t kMinQuestion = 5;  // root name, type, class
constexpr std::size_t kMinRecord = 11;   // root name, type, class, TTL, data length

// Reads big-endian fields from a packet, checking the bounds before every read.
class Cursor {
 public:
  explicit Cursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::size_t position() const { return position_; }
  // Cannot wrap: the reads check before they advance and seek() clamps, so position_ stays within
  // the size.
  std::size_t left() const { return bytes_.size() - position_; }
  void seek(std::size_t position) {
    position_ = position <= bytes_.size() ? position : bytes_.size();
  }

  bool u8(std::uint8_t& out) {
    if (left() < 1) return false;
    out = bytes_[position_++];
    return true;
  }
  bool u16(std::uint16_t& out) {
    if (left() < 2) return false;
    out = static_cast<std::uint16_t>((bytes_[position_] << 8) | bytes_[position_ + 1]);
    position_ += 2;
    return true;
  }
  bool u32(std::uint32_t& out) {
    if (left() < 4) return false;
    // Each byte is widened before its shift, as a byte of 0x80 or more moved up by 24 would reach
    // the sign bit of an int.
    out = (std::uint32_t{bytes_[position_]} << 24) | (std::uint32_t{bytes_[position_ + 1]} << 16) |
          (std::uint32_t{bytes_[position_ + 2]} << 8) | std::uint32_t{bytes_[position_ + 3]};
    position_ += 4;
    return true;
  }
  bool bytes(std::size_t count, std::string& out) {
    if (left() < count) return false;
    out.assign(reinterpret_cast<const char*>(bytes_.data() + position_), count);
    position_ += count;
    return true;
  }
  template <std::size_t N>
  bool array(std::array<std::uint8_t, N>& out) {
    if (left() < N) return false;
    for (std::size_t i = 0; i < N; ++i) {
      out[i] = bytes_[position_ + i];
    }
    position_ += N;
    return true;
  }

  // Reads a possibly compressed name starting at the cursor. The cursor moves past the
  // name's bytes in place (up to and including its first pointer) even when the name
  // turns out bad, as long as that extent is known; `extentKnown` tells whether it is.
  bool name(Name& out, bool& extentKnown) {
    out.clear();
    extentKnown = false;
    std::size_t at = position_;
    std::size_t end = 0;
    std::size_t wireLength = 1;  // the root byte
    int jumps = 0;
    for (;;) {
      if (at >= bytes_.size()) return false;
      const std::uint8_t length = bytes_[at];
      if ((length & 0xC0) == 0xC0) {
        if (at + 1 >= bytes_.size()) return false;
        // Only the first pointer fixes the extent. What follows it is read elsewhere in the packet
        // and must not move the cursor.
        if (!extentKnown) {
          end = at + 2;
          extentKnown = true;
          position_ = end;
        }
        // Pointers may lead anywhere, even back to themselves. A loop without labels never adds to
        // wireLength, so this count is what ends it.
        if (++jumps > kMaxPointerJumps) return false;
        // The low 14 bits are the offset from the packet's start: C0 0C gives 12, the first byte
        // after the header.
        const std::size_t target = (std::size_t{length & 0x3Fu} << 8) | bytes_[at + 1];
        if (target >= bytes_.size()) return false;
        at = target;
        continue;
      }
      if ((length & 0xC0) != 0) return false;  // extended label types are not used
      if (length == 0) {
        if (!extentKnown) {
          extentKnown = true;
          position_ = at + 1;
        }
        return true;
      }
      // Counted across jumps, so a loop that passes labels ends too. Three 63-byte labels make 1 +
      // 3 * 64 = 193; a fourth makes 257 and is refused.
      wireLength += 1 + length;
      if (wireLength > kMaxName || at + 1 + length > bytes_.size()) return false;
      out.emplace_back(reinterpret_cast<const char*>(bytes_.data() + at + 1), length);
      at += 1 + length;
    }
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t position_ = 0;
};

// Reads the data of a record whose type the browser uses; false for malformed data. The
// data may not reach past `end`, where the record's declared length ends.
bool readData(Cursor& cursor, std::size_t end, Record& record) {
  bool extentKnown = false;
  switch (record.type) {
    case kTypeA: {
      A address{};
      // The subtraction needs `end` at or after the cursor, which holds as parse() adds the length
      // to the current position. The length must match exactly, not just suffice.
      if (end - cursor.position() != address.size() || !cursor.array(address)) return false;
      record.data = address;
      return true;
    }
    case kTypeAAAA: {
      AAAA address{};
      if (end - cursor.position() != address.size() || !cursor.array(address)) return false;
      record.data = address;
      return true;
    }
    case kTypePTR: {
      Ptr ptr;
      // Only the name's bytes in place must lie within the data; its pointers may lead to other
      // parts of the packet.
      if (!cursor.name(ptr.target, extentKnown) || cursor.position() > end) return false;
      record.data = std::move(ptr);
      return true;
    }
    case kTypeSRV: {
      Srv srv;
      // The integer reads are bounded by the packet, not by `end`: with a declared length of 4
      // they would take 2 bytes of what follows, so the position is checked before the name as
      // well as after it.
      if (!cursor.u16(srv.priority) || !cursor.u16(srv.weight) || !cursor.u16(srv.port) ||
          cursor.position() > end || !cursor.name(srv.target, extentKnown) ||
          cursor.position() > end) {
        return false;
      }
      record.data = std::move(srv);
      return true;
    }
    case kTypeTXT: {
      Txt txt;
      if (!cursor.bytes(end - cursor.position(), txt.raw)) return false;
      record.data = std::move(txt);
      return true;
    }
    default:
      return false;
  }
}

void appendU16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

void appendU32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  appendU16(out, static_cast<std::uint16_t>(value >> 16));
  appendU16(out, static_cast<std::uint16_t>(value));
}

// Writes each label's size unchecked, so labels must have 1 to kMaxLabel bytes: a size of 0 would
// end the name early, and one from 0xC0 up would read as a pointer.
void appendName(std::vector<std::uint8_t>& out, const Name& name) {
  for (const std::string& label : name) {
    out.push_back(static_cast<std::uint8_t>(label.size()));
    out.insert(out.end(), label.begin(), label.end());
  }
  out.push_back(0);
}

}  // namespace

// The length prefix keeps label borders apart: the labels "a" and "b" give 1 a 1 b, the single
// label "a.b" gives 3 a . b. The root gives an empty key.
std::string nameKey(const Name& name) {
  std::string key;
  for (const std::string& label : name) {
    key.push_back(static_cast<char>(label.size()));
    for (char c : label) {
      key.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
  }
  return key;
}

std::string escapeLabel(std::string_view label) {
  static constexpr std::string_view kEscaped = ". '@;()\"\\";
  std::string text;
  for (const char c : label) {
    // Unsigned, so that bytes above 0x7F stay positive for the digits: 0xC3 is 195 and becomes
    // "\195".
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte > 0x7E) {
      text += '\\';
      text += static_cast<char>('0' + byte / 100);
      text += static_cast<char>('0' + byte / 10 % 10);
      text += static_cast<char>('0' + byte % 10);
    } else {
      if (kEscaped.find(c) != std::string_view::npos) text += '\\';
      text += c;
    }
  }
  return text;
}

std::optional<std::string> unescapeLabel(std::string_view text) {
  std::string label;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      label += text[i];
      continue;
    }
    if (++i == text.size()) return std::nullopt;
    if (text[i] < '0' || text[i] > '9') {
      label += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    unsigned value = 0;
    for (std::size_t digit = i; digit < i + 3; ++digit) {
      if (text[digit] < '0' || text[digit] > '9') return std::nullopt;
      value = value * 10 + static_cast<unsigned>(text[digit] - '0');
    }
    if (value > 255) return std::nullopt;
    label += static_cast<char>(value);
    // Stops on the last digit, as the loop's own step moves past it. For "\065", i goes from 1 to
    // 3, the label gains byte 65, and the loop ends at 4.
    i += 2;
  }
  return label;
}

std::string presentationName(const Name& name) {
  if (name.empty()) return ".";
  std::string text;
  for (const std::string& label : name) {
    text += escapeLabel(label) + ".";
  }
  return text;
}

std::optional<Name> nameFromDotted(std::string_view dotted) {
  if (dotted.empty()) return std::nullopt;
  Name name;
  std::size_t wireLength = 1;
  while (!dotted.empty()) {
    // Every dot separates, also one after a backslash; escapes are not interpreted here.
    const std::size_t dot = dotted.find('.');
    const std::string_view label = dotted.substr(0, dot);
    if (label.empty() || label.size() > kMaxLabel) return std::nullopt;
    // The same count as in Cursor::name(): "_http._tcp.local" takes 1 + 6 + 5 + 6 = 18 bytes.
    wireLength += 1 + label.size();
    if (wireLength > kMaxName) return std::nullopt;
    name.emplace_back(label);
    if (dot == std::string_view::npos) break;
    dotted.remove_prefix(dot + 1);
    if (dotted.empty()) return std::nullopt;  // a trailing dot is the caller's to remove
  }
  return name;
}

// Target names go through nameKey(), so letter case does not tell them apart, while TXT bytes
// compare exactly. The type is not part of the key: an A and a TXT record with the same four bytes
// get equal keys.
std::string Record::dataKey() const {
  struct Visitor {
    std::string operator()(std::monostate) const { return {}; }
    std::string operator()(const Ptr& ptr) const { return nameKey(ptr.target); }
    std::string operator()(const Srv& srv) const {
      return std::to_string(srv.priority) + "," + std::to_string(srv.weight) + "," +
             std::to_string(srv.port) + "," + nameKey(srv.target);
    }
    std::string operator()(const Txt& txt) const { return txt.raw; }
    std::string operator()(const A& a) const { return std::string(a.begin(), a.end()); }
    std::string operator()(const AAAA& a) const { return std::string(a.begin(), a.end()); }
  };
  return std::visit(Visitor{}, data);
}

std::optional<Message> parse(std::span<const std::uint8_t> packet) {
  Cursor cursor(packet);
  Message message;
  std::uint16_t counts[4] = {};
  if (!cursor.u16(message.id) || !cursor.u16(message.flags) || !cursor.u16(counts[0]) ||
      !cursor.u16(counts[1]) || !cursor.u16(counts[2]) || !cursor.u16(counts[3])) {
    return std::nullopt;
  }
  static_assert(kHeaderSize == 12);

  for (std::uint16_t i = 0; i < counts[0]; ++i) {
    // Ends the loop early when a packet claims more questions than its bytes can hold; what was
    // read so far is still returned.
    if (cursor.left() < kMinQuestion) return message;
    Question question;
    bool extentKnown = false;
    const bool nameOk = cursor.name(question.name, extentKnown);
    // A question carries no length to skip by, so without the name's extent neither its type nor
    // anything after it can be located.
    if (!extentKnown) return message;
    if (!cursor.u16(question.type) || !cursor.u16(question.qclass)) return message;
    if (nameOk) message.questions.push_back(std::move(question));
  }

  // Summed in a wider type, as three 16-bit counts can reach 196605. The cap below counts records
  // passed over as well as those kept.
  const std::size_t recordCount = std::size_t{counts[1]} + counts[2] + counts[3];
  for (std::size_t i = 0; i < recordCount && i < kMaxRecords; ++i) {
    if (cursor.left() < kMinRecord) break;
    Record record;
    bool extentKnown = false;
    const bool nameOk = cursor.name(record.name, extentKnown);
    if (!extentKnown) break;  // where the record ends is unknown: nothing after it can be read
    std::uint16_t rclass = 0, length = 0;
    if (!cursor.u16(record.type) || !cursor.u16(rclass) || !cursor.u32(record.ttl) ||
        !cursor.u16(length) || cursor.left() < length) {
      break;  // truncated
    }
    record.cacheFlush = (rclass & kCacheFlushBit) != 0;
    // A class field of 0x8001 becomes class 1 with cacheFlush set; appendRecord() joins the two
    // again.
    record.rclass = rclass & static_cast<std::uint16_t>(~kCacheFlushBit);
    const std::size_t end = cursor.position() + length;
    const bool dataOk = readData(cursor, end, record);
    // readData() may stop short of the end or, on malformed data, run past it; the next record
    // starts here in both cases.
    cursor.seek(end);
    if (nameOk && dataOk) message.records.push_back(std::move(record));
  }
  return message;
}

Writer::Writer(std::uint16_t flags) : flags_(flags) {}

void Writer::addQuestion(const Question& question) {
  appendName(questions_, question.name);
  appendU16(questions_, question.type);
  appendU16(questions_, question.qclass);
  ++questionCount_;
}

void Writer::addAnswer(const Record& record) {
  appendRecord(answers_, record);
  ++answerCount_;
}

// The question is encoded first and measured afterwards. If it does not fit, buffer and count are
// both rolled back, so that the header's count keeps matching the bytes. The addAnswer() overload
// with a limit works alike.
bool Writer::addQuestion(const Question& question, std::size_t limit) {
  const std::size_t before = questions_.size();
  addQuestion(question);
  if (size() <= limit) return true;
  questions_.resize(before);
  --questionCount_;
  return false;
}

bool Writer::addAnswer(const Record& record, std::size_t limit) {
  const std::size_t before = answers_.size();
  addAnswer(record);
  if (size() <= limit) return true;
  answers_.resize(before);
  --answerCount_;
  return false;
}

// Includes the header, so an empty message already measures 12 bytes against a limit.
std::size_t Writer::size() const {
  return kHeaderSize + questions_.size() + answers_.size();
}

void Writer::appendRecord(std::vector<std::uint8_t>& out, const Record& record) {
  appendName(out, record.name);
  appendU16(out, record.type);
  appendU16(out,
            static_cast<std::uint16_t>(record.rclass | (record.cacheFlush ? kCacheFlushBit : 0)));
  appendU32(out, record.ttl);
  // Encoded apart because the length field comes before the data and is known only once the data
  // is written.
  std::vector<std::uint8_t> data;
  struct Visitor {
    std::vector<std::uint8_t>& out;
    // A record without data is written with length 0.
    void operator()(std::monostate) const {}
    void operator()(const Ptr& ptr) const { appendName(out, ptr.target); }
    void operator()(const Srv& srv) const {
      appendU16(out, srv.priority);
      appendU16(out, srv.weight);
      appendU16(out, srv.port);
      appendName(out, srv.target);
    }
    void operator()(const Txt& txt) const { out.insert(out.end(), txt.raw.begin(), txt.raw.end()); }
    void operator()(const A& a) const { out.insert(out.end(), a.begin(), a.end()); }
    void operator()(const AAAA& a) const { out.insert(out.end(), a.begin(), a.end()); }
  };
  std::visit(Visitor{data}, record.data);
  appendU16(out, static_cast<std::uint16_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
}

// Leaves the writer unchanged, so more can be added and finish() called again.
std::vector<std::uint8_t> Writer::finish() const {
  std::vector<std::uint8_t> out;
  out.reserve(size());
  appendU16(out, 0);  // multicast DNS queries carry id 0
  appendU16(out, flags_);
  appendU16(out, questionCount_);
  appendU16(out, answerCount_);
  // The authority and additional counts: every record added goes into the answer section.
  appendU16(out, 0);
  appendU16(out, 0);
  out.insert(out.end(), questions_.begin(), questions_.end());
  out.insert(out.end(), answers_.begin(), answers_.end());
  return out;
}

}  // namespace pvf::dns
