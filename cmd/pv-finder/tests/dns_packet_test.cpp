/*
 * Checks the DNS code in both directions: labels to and from their escaped text, packets parsed
 * into records, and records written and then parsed. Most packets are built piece by piece with
 * Bytes, whose size at a given moment is the offset a later compression pointer can name. The
 * parse tests separate two kinds of damage: a record whose end is still known is skipped and the
 * next one read, while a record whose end is lost stops the parse and leaves the earlier records
 * in place.
 */
#include "dns_packet.h"

#include <gtest/gtest.h>

#include <string>

#include "packet_bytes.h"

namespace pvf::dns {
namespace {

using pvf::testing::Bytes;

std::optional<Message> parseBytes(const Bytes& bytes) {
  return parse(std::span<const std::uint8_t>(bytes.data.data(), bytes.data.size()));
}

TEST(EscapeLabel, GivesThePresentationForm) {
  // Bytes outside printable ASCII become a backslash and three decimal digits, one byte at a time:
  // an accented e is 0xC3 0xA9 in UTF-8 and gives two such groups, 195 and 169. The zero byte is
  // built by count, since in a plain literal it would end the string.
  const std::pair<std::string, std::string> cases[] = {
      {"Greenhouse (Portavo)", R"(Greenhouse\ \(Portavo\))"},
      {"Lab 2 (Portavo)", R"(Lab\ 2\ \(Portavo\))"},
      {"plain-name_1", "plain-name_1"},
      {"a.b", R"(a\.b)"},
      {"x'y@z;w", R"(x\'y\@z\;w)"},
      {"q\"r\\s", R"(q\"r\\s)"},
      {std::string("\x01\t\x1f\x7f\xff", 5), R"(\001\009\031\127\255)"},
      {"caf\xc3\xa9", R"(caf\195\169)"},
      {std::string(1, '\0'), R"(\000)"},
      {"~!#$%&*+,/:<=>?[]^`{|}", "~!#$%&*+,/:<=>?[]^`{|}"},
  };
  for (const auto& [label, text] : cases) {
    EXPECT_EQ(escapeLabel(label), text) << text;
  }
  EXPECT_EQ(presentationName({"greenhouse", "local"}), "greenhouse.local.");
  // The dot inside the label is escaped, which keeps it apart from the dots between labels.
  EXPECT_EQ(presentationName({"a.b", "local"}), R"(a\.b.local.)");
  // A name without labels is the root, written as a single dot.
  EXPECT_EQ(presentationName({}), ".");
}

TEST(UnescapeLabel, ReadsAnyPresentationFormOfALabel) {
  // Some literals are split because a hexadecimal escape takes in the hex digits that follow it:
  // the c of "chshaus" would become part of the byte before. The failing cases end right after a
  // backslash, or start a number that lacks three digits or exceeds 255.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {R"(Lab\ 2)", "Lab 2"},
      {R"(Gew\195\164chshaus\ 3)",
       "Gew\xc3\xa4"
       "chshaus 3"},
      {"Gew\xc3\xa4"
       R"(chshaus\ 3)",
       "Gew\xc3\xa4"
       "chshaus 3"},  // UTF-8 left as it is
      {"Gew\xc3\xa4"
       "chshaus 3",
       "Gew\xc3\xa4"
       "chshaus 3"},
      {R"(\(x\)\.\\\")", R"((x).\")"},
      {R"(\000\255)", std::string("\0\xff", 2)},
      {R"(\0651)", "A1"},  // three digits make the byte; the next digit is itself
      {"", ""},
      {"\\", std::nullopt},
      {R"(a\)", std::nullopt},
      {R"(\25)", std::nullopt},
      {R"(\25x)", std::nullopt},
      {R"(\256)", std::nullopt},
      {R"(\999)", std::nullopt},
  };
  for (const auto& [text, label] : cases) {
    EXPECT_EQ(unescapeLabel(text), label) << text;
  }
  // Every escaped label reads back as itself.
  for (const std::string& label :
       {std::string("Greenhouse (Portavo)"), std::string("a.b\\c"),
        std::string("\x01\t\x7f\xff q\"r", 9), std::string("caf\xc3\xa9")}) {
    EXPECT_EQ(unescapeLabel(escapeLabel(label)), label) << escapeLabel(label);
  }
}

TEST(NameFromDotted, SplitsIntoLabelsWithinTheLimits) {
  EXPECT_EQ(nameFromDotted("_http._tcp.local"), (Name{"_http", "_tcp", "local"}));
  EXPECT_EQ(nameFromDotted("local"), (Name{"local"}));
  // 63 bytes is the longest label that a length byte can state, as its top two bits mark other
  // kinds of entry; 64 is refused below.
  EXPECT_EQ(nameFromDotted(std::string(63, 'a')), (Name{std::string(63, 'a')}));
  for (const std::string& bad : {std::string("a..b"), std::string(".local"), std::string("a."),
                                 std::string(64, 'a'), std::string()}) {
    EXPECT_FALSE(nameFromDotted(bad).has_value()) << bad;
  }
  std::string long_name;  // 4 × 63-byte labels: 257 bytes on the wire
  for (int i = 0; i < 4; ++i) {
    long_name += (i ? "." : "") + std::string(63, 'a');
  }
  EXPECT_FALSE(nameFromDotted(long_name).has_value());
}

// A response as a responder sends it: PTR, SRV, TXT, A, AAAA, names compressed.
Bytes fullResponse() {
  Bytes b;
  b.header(0x8400, 0, 5, 0, 0);
  const std::size_t service = b.size();  // _http._tcp.local at 12
  b.name({"_http", "_tcp", "local"});
  b.fields(kTypePTR, kClassIN, 4500, 25);
  const std::size_t instance = b.size();
  // The data is 21 + 2 bytes of name and 2 of padding, 25 as declared. A parser that went on from
  // the end of the name, not from the declared length, would read the next record 2 bytes early.
  b.label("Greenhouse (Portavo)").pointer(service);  // 21 + 2 + ... = 23 bytes
  b.u8(0).u8(0);                                     // padding inside the declared length
  // The length counts 6 bytes for priority, weight and port, then 18 for the target: 11 for the
  // label, 2 for the pointer and 5 of padding.
  b.pointer(instance).fields(kTypeSRV, kClassIN | kCacheFlushBit, 120, 6 + 18);
  b.u16(0).u16(0).u16(8081);
  const std::size_t host = b.size();
  // In the service name "_http" takes 6 bytes and "_tcp" 5, length bytes included, so "local"
  // starts 11 bytes in.
  b.label("greenhouse").pointer(service + 11);  // "local" of the service name
  b.u8(0).u8(0).u8(0).u8(0).u8(0);              // padding
  b.pointer(instance).fields(kTypeTXT, kClassIN | kCacheFlushBit, 4500, 7).label("path=/");
  b.pointer(host).fields(kTypeA, kClassIN | kCacheFlushBit, 120, 4).u8(10).u8(213).u8(0).u8(2);
  b.pointer(host).fields(kTypeAAAA, kClassIN | kCacheFlushBit, 120, 16).u16(0xfd42);
  for (int i = 0; i < 6; ++i) {
    b.u16(0);
  }
  b.u16(2);
  return b;
}

TEST(Parse, ReadsEveryRecordOfAResponse) {
  // The packet is a temporary, gone after this statement, so the checks below also need a message
  // that owns its data.
  const auto message = parseBytes(fullResponse());
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(message->flags, 0x8400);
  ASSERT_EQ(message->records.size(), 5u);
  const Record& ptr = message->records[0];
  EXPECT_EQ(ptr.name, (Name{"_http", "_tcp", "local"}));
  EXPECT_EQ(ptr.ttl, 4500u);
  EXPECT_FALSE(ptr.cacheFlush);
  EXPECT_EQ(std::get<Ptr>(ptr.data).target,
            (Name{"Greenhouse (Portavo)", "_http", "_tcp", "local"}));
  const Record& srv = message->records[1];
  EXPECT_TRUE(srv.cacheFlush);
  // The record was sent with the cache-flush bit in its class field; the parser must take the bit
  // out and report it separately.
  EXPECT_EQ(srv.rclass, kClassIN);
  EXPECT_EQ(std::get<Srv>(srv.data).port, 8081);
  EXPECT_EQ(std::get<Srv>(srv.data).target, (Name{"greenhouse", "local"}));
  // The raw data keeps the length byte before the string, 6 for "path=/".
  EXPECT_EQ(std::get<Txt>(message->records[2].data).raw, "\x06path=/");
  EXPECT_EQ(std::get<A>(message->records[3].data), (A{10, 213, 0, 2}));
  EXPECT_EQ(message->records[4].name, (Name{"greenhouse", "local"}));
  EXPECT_EQ(std::get<AAAA>(message->records[4].data)[15], 2);
}

// A cut inside a record loses that record but none before it, so the count cannot fall as the
// length grows. It stays under five because the packet's last byte, part of the AAAA address, is
// left out even at the greatest length.
TEST(Parse, EveryTruncationParsesAPrefixOfTheRecords) {
  const Bytes full = fullResponse();
  std::size_t previous = 0;
  for (std::size_t length = 0; length < full.size(); ++length) {
    const auto message = parse(std::span<const std::uint8_t>(full.data.data(), length));
    if (length < 12) {
      EXPECT_FALSE(message.has_value()) << length;
      continue;
    }
    ASSERT_TRUE(message.has_value()) << length;
    EXPECT_LT(message->records.size(), 5u) << length;
    EXPECT_GE(message->records.size(), previous) << length;
    previous = message->records.size();
  }
}

TEST(Parse, HugeCountsInAHeaderOnlyPacketGiveNothing) {
  Bytes b;
  // All four counts claim 65,535 entries and no byte follows, so the parser must be bounded by the
  // bytes it has, not by the counts.
  b.header(0x8400, 65535, 65535, 65535, 65535);
  const auto message = parseBytes(b);
  ASSERT_TRUE(message.has_value());
  EXPECT_TRUE(message->questions.empty());
  EXPECT_TRUE(message->records.empty());
}

// A packet of three records: a TXT record whose data holds `decoy` (names for pointers to
// reach), an A record with a bad name, and a good A record. The bad one is skipped by its
// length; the others are read.
constexpr std::size_t kDecoyAt = 12 + 9 + 10;  // header, "t.local", the TXT record's fields

struct BadName {
  const char* what;
  Bytes decoy;
  Bytes name;
};

Bytes badNamePacket(const BadName& c) {
  Bytes b;
  b.header(0x8400, 0, 3, 0, 0);
  // kDecoyAt depends on this record coming first under this name: "t.local" takes 2 + 6 + 1 = 9
  // bytes. Another name here would send the decoy pointers elsewhere.
  b.name({"t", "local"}).fields(kTypeTXT, kClassIN, 120, static_cast<unsigned>(c.decoy.size()));
  b.data.insert(b.data.end(), c.decoy.data.begin(), c.decoy.data.end());
  b.data.insert(b.data.end(), c.name.data.begin(), c.name.data.end());
  b.fields(kTypeA, kClassIN, 120, 4).u32(0x0A000001);
  b.name({"good", "local"}).fields(kTypeA, kClassIN, 120, 4).u32(0x0A000002);
  return b;
}

std::vector<BadName> badNames() {
  std::vector<BadName> cases;
  {
    BadName c{"pointer to itself", {}, {}};
    c.name.pointer(kDecoyAt);  // the name's own offset, as the decoy is empty
    cases.push_back(c);
  }
  {
    BadName c{"pointer loop", {}, {}};
    c.decoy.label("x").pointer(kDecoyAt + 4);  // "x" then on to "y"
    c.decoy.label("y").pointer(kDecoyAt);      // "y" then back to "x"
    c.name.pointer(kDecoyAt);
    cases.push_back(c);
  }
  {
    BadName c{"1,500-pointer chain", {}, {}};
    c.decoy.name({"deep", "local"});
    std::size_t last = kDecoyAt;
    // Each pointer leads to the one before it and the first to a good name, so there is no loop
    // and only the number of jumps can be refused. The last offset stays below 31 + 12 + 3000 =
    // 3043, which fits a pointer's 14 bits.
    for (int i = 0; i < 1500; ++i) {
      const std::size_t here = kDecoyAt + c.decoy.size();
      c.decoy.pointer(last);
      last = here;
    }
    c.name.pointer(last);
    cases.push_back(c);
  }
  {
    BadName c{"name over 255 bytes", {}, {}};
    // Five labels of 64 bytes and the end byte make 321. The record itself holds just a 2-byte
    // pointer to them, so its end is still known and the next record can be read.
    for (int i = 0; i < 5; ++i) {
      c.decoy.label(std::string(63, 'a'));
    }
    c.decoy.u8(0);
    c.name.pointer(kDecoyAt);
    cases.push_back(c);
  }
  {
    BadName c{"extended label type", {}, {}};
    // The top two bits of 0x41 are 01, neither a plain length (00) nor a pointer (11).
    c.decoy.u8(0x41).raw("a").u8(0);
    c.name.pointer(kDecoyAt);
    cases.push_back(c);
  }
  {
    BadName c{"pointer past the end", {}, {}};
    // The largest offset that 14 bits can hold, 16383, far beyond this packet.
    c.name.pointer(0x3FFF);
    cases.push_back(c);
  }
  {
    BadName c{"label then pointer into a label's middle", {}, {}};
    c.decoy.label("abc").u8(0);
    c.name.label("x").pointer(kDecoyAt + 2);  // lands on 'b' (0x62): an extended label type
    cases.push_back(c);
  }
  return cases;
}

TEST(Parse, BadNamesAreSkippedAndTheNextRecordIsRead) {
  for (const BadName& c : badNames()) {
    SCOPED_TRACE(c.what);
    const auto message = parseBytes(badNamePacket(c));
    ASSERT_TRUE(message.has_value());
    // The TXT record and the last A record remain; finding the good name second shows that the
    // parser picked up again at the right byte.
    ASSERT_EQ(message->records.size(), 2u);
    EXPECT_EQ(message->records[0].type, kTypeTXT);
    EXPECT_EQ(message->records[1].name, (Name{"good", "local"}));
  }
}

// The same 321-byte name as in the bad-name cases, but spelled out in the record instead of
// reached by a pointer: here the parser stops, so the good data after the name is not read either.
TEST(Parse, ANameOverTheLimitInPlaceEndsTheParse) {
  Bytes b;
  b.header(0x8400, 0, 2, 0, 0);
  b.name({"h", "local"}).fields(kTypeA, kClassIN, 120, 4).u32(0x0A000001);
  for (int i = 0; i < 5; ++i) {
    b.label(std::string(63, 'a'));
  }
  b.u8(0).fields(kTypeA, kClassIN, 120, 4).u32(0x0A000002);
  const auto message = parseBytes(b);
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(message->records.size(), 1u);
}

TEST(Parse, ANameOfExactly255BytesIsAccepted) {
  Bytes b;
  b.header(0x8400, 0, 1, 0, 0);
  // Three labels of 64 bytes, one of 62 and the end byte: 192 + 62 + 1 = 255, the limit itself.
  b.name({std::string(63, 'a'), std::string(63, 'b'), std::string(63, 'c'), std::string(61, 'd')});
  b.fields(kTypeA, kClassIN, 120, 4).u32(0x0A000001);
  const auto message = parseBytes(b);
  ASSERT_TRUE(message.has_value());
  ASSERT_EQ(message->records.size(), 1u);
  EXPECT_EQ(message->records[0].name.size(), 4u);
}

TEST(Parse, ForwardPointersAreFollowed) {
  Bytes b;
  b.header(0x8400, 0, 2, 0, 0);
  // Header, this pointer, the fixed fields and the address put the second record at offset 28. A
  // parser that followed pointers only backwards would lose this record.
  b.pointer(12 + 2 + 10 + 4);  // the name of the second record
  b.fields(kTypeA, kClassIN, 120, 4).u32(0x0A000001);
  b.name({"fwd", "local"}).fields(kTypeA, kClassIN, 120, 4).u32(0x0A000002);
  const auto message = parseBytes(b);
  ASSERT_TRUE(message.has_value());
  ASSERT_EQ(message->records.size(), 2u);
  EXPECT_EQ(message->records[0].name, (Name{"fwd", "local"}));
}

TEST(Parse, MalformedDataIsSkippedByItsLength) {
  Bytes b;
  b.header(0x8400, 0, 5, 0, 0);
  b.name({"h", "local"}).fields(kTypeA, kClassIN, 120, 5).u32(1).u8(0);     // A of 5 bytes
  b.name({"h", "local"}).fields(kTypeAAAA, kClassIN, 120, 4).u32(1);        // AAAA of 4 bytes
  // Priority, weight and port alone need 6 bytes, so 4 cannot hold an SRV.
  b.name({"s", "local"}).fields(kTypeSRV, kClassIN, 120, 4).u32(1);         // SRV cut short
  // The 3 bytes hold the label but no end byte. A name read without regard to the data's length
  // would run on into the next record and come out as "ab.h.local".
  b.name({"p", "local"}).fields(kTypePTR, kClassIN, 120, 3).label("ab");    // name runs past
  b.name({"h", "local"}).fields(kTypeA, kClassIN, 120, 4).u32(0x0A000002);  // good
  const auto message = parseBytes(b);
  ASSERT_TRUE(message.has_value());
  ASSERT_EQ(message->records.size(), 1u);
  EXPECT_EQ(std::get<A>(message->records[0].data), (A{10, 0, 0, 2}));
}

TEST(Parse, ARecordLengthPastTheEndStopsTheParse) {
  Bytes b;
  b.header(0x8400, 0, 2, 0, 0);
  b.name({"h", "local"}).fields(kTypeA, kClassIN, 120, 4).u32(0x0A000001);
  // The length claims 60,000 bytes where 3 follow, so there is no next record to go on to, and
  // this one is dropped too.
  b.name({"h", "local"}).fields(kTypeTXT, kClassIN, 120, 60000).raw("abc");
  const auto message = parseBytes(b);
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(message->records.size(), 1u);
}

TEST(Parse, AtMost512RecordsAreRead) {
  Bytes b;
  b.header(0x8400, 0, 600, 0, 0);
  b.name({"h", "local"}).fields(kTypeA, kClassIN, 120, 4).u32(0);
  for (int i = 1; i < 600; ++i) {
    // Offset 12 is the first record's name. The addresses differ, so the smaller count below
    // cannot come from merging equal records.
    b.pointer(12).fields(kTypeA, kClassIN, 120, 4).u32(i);
  }
  const auto message = parseBytes(b);
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(message->records.size(), kMaxRecords);
}

TEST(Writer, WritesWhatTheParserReads) {
  Writer writer(0x8400);
  writer.addQuestion(Question{{"_http", "_tcp", "local"}, kTypePTR, kClassIN});
  Record ptr{{"_http", "_tcp", "local"},
             kTypePTR,
             kClassIN,
             false,
             4500,
             Ptr{{"Lab 2 (Portavo)", "_http", "_tcp", "local"}}};
  // This record has the cache-flush flag set and the PTR has not; the writer must put it in the
  // packet for the parser to give it back.
  Record srv{{"Lab 2 (Portavo)", "_http", "_tcp", "local"},
             kTypeSRV,
             kClassIN,
             true,
             120,
             Srv{0, 0, 8082, {"lab2", "local"}}};
  writer.addAnswer(ptr);
  writer.addAnswer(srv);
  const auto bytes = testing::finishWithAdditional(writer, 1);
  // The size the writer reports must agree with the bytes it produced.
  EXPECT_EQ(bytes.size(), writer.size());
  const auto message = parse(bytes);
  ASSERT_TRUE(message.has_value());
  ASSERT_EQ(message->questions.size(), 1u);
  EXPECT_EQ(message->questions[0].name, (Name{"_http", "_tcp", "local"}));
  ASSERT_EQ(message->records.size(), 2u);
  EXPECT_EQ(message->records[0].dataKey(), ptr.dataKey());
  EXPECT_EQ(message->records[1].dataKey(), srv.dataKey());
  EXPECT_TRUE(message->records[1].cacheFlush);
}

}  // namespace
}  // namespace pvf::dns
