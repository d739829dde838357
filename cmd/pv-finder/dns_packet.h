// DNS messages as multicast DNS uses them: a parser for hostile input and a writer for
// queries. The parser checks bounds before every read, bounds the work any packet can cause,
// never recurses, and skips a malformed record by its length where the length is known.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace pvf::dns {

enum Type : std::uint16_t {
  kTypeA = 1,
  kTypePTR = 12,
  kTypeTXT = 16,
  kTypeAAAA = 28,
  kTypeSRV = 33,
};
constexpr std::uint16_t kClassIN = 1;
constexpr std::uint16_t kCacheFlushBit = 0x8000;       // in a record's class
constexpr std::uint16_t kUnicastResponseBit = 0x8000;  // QU, in a question's class
constexpr std::uint16_t kResponseFlag = 0x8000;        // QR in the header's flags
constexpr std::uint16_t kTruncatedFlag = 0x0200;       // TC: more known answers follow

// Limits that keep hostile packets cheap.
constexpr std::size_t kMaxRecords = 512;
constexpr std::size_t kMaxLabel = 63;
constexpr std::size_t kMaxName = 255;  // wire length, root byte included
constexpr int kMaxPointerJumps = 128;  // a 255-byte name never needs more

// A domain name as its labels (raw bytes, any byte allowed), root excluded.
using Name = std::vector<std::string>;

// Lower-cased, length-prefixed form: equal for names DNS treats as equal.
std::string nameKey(const Name& name);
// A label in presentation form: "\" before . space ' @ ; ( ) " and \, bytes outside
// 0x20..0x7E as \DDD, everything else as it is.
std::string escapeLabel(std::string_view label);
// The label a presentation-form text stands for: "\DDD" (three decimal digits, at most 255) is
// that byte, "\" before any other character is that character. Nothing for a text that ends
// inside an escape or has a "\DDD" above 255.
std::optional<std::string> unescapeLabel(std::string_view text);
// Every label escaped, each followed by a dot ("host.local."); the root is ".".
std::string presentationName(const Name& name);
// Splits a dotted text into labels; nullopt for an empty text, an empty label, or a label or
// name over the limits.
std::optional<Name> nameFromDotted(std::string_view dotted);

struct Question {
  Name name;
  std::uint16_t type = 0;
  std::uint16_t qclass = kClassIN;
};

struct Ptr {
  Name target;
};
struct Srv {
  std::uint16_t priority = 0;
  std::uint16_t weight = 0;
  std::uint16_t port = 0;
  Name target;
};
struct Txt {
  std::string raw;
};
using A = std::array<std::uint8_t, 4>;
using AAAA = std::array<std::uint8_t, 16>;

struct Record {
  Name name;
  std::uint16_t type = 0;
  std::uint16_t rclass = kClassIN;  // without the cache-flush bit
  bool cacheFlush = false;
  std::uint32_t ttl = 0;
  std::variant<std::monostate, Ptr, Srv, Txt, A, AAAA> data;

  // The record data in a canonical form, telling apart records of one name and type.
  std::string dataKey() const;
};

struct Message {
  std::uint16_t id = 0;
  std::uint16_t flags = 0;
  std::vector<Question> questions;
  std::vector<Record> records;  // answer, authority and additional sections, in order
};

// Parses a packet. Nothing for a packet shorter than a header; otherwise the message with
// every record that could be read (unknown types and malformed records are left out).
std::optional<Message> parse(std::span<const std::uint8_t> packet);

// Builds a message, names written in full.
class Writer {
 public:
  explicit Writer(std::uint16_t flags = 0);
  void addQuestion(const Question& question);
  void addAnswer(const Record& record);
  // As above, unless the message would then be longer than `limit` bytes: false, and nothing
  // added, then.
  bool addQuestion(const Question& question, std::size_t limit);
  bool addAnswer(const Record& record, std::size_t limit);
  void setFlags(std::uint16_t flags) { flags_ = flags; }
  std::uint16_t flags() const { return flags_; }
  bool empty() const { return questionCount_ + answerCount_ == 0; }
  std::size_t size() const;
  std::vector<std::uint8_t> finish() const;

 private:
  static void appendRecord(std::vector<std::uint8_t>& out, const Record& record);
  std::uint16_t flags_;
  std::vector<std::uint8_t> questions_, answers_;
  std::uint16_t questionCount_ = 0, answerCount_ = 0;
};

}  // namespace pvf::dns
