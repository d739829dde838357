/*
 * Runs key tables over hand-made records and compares the exported text byte for byte. One table
 * covers the row forms together with the compile-time key count and the refusal of a short record;
 * the other test covers the numbering of sections.
 */
#include "converter/core/key_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "converter/core/test_util.h"
#include "converter/core/value_text.h"

namespace migratus {
namespace {

// The members are made of bytes, and the size assertion shows that no padding lies between them,
// so the offsets noted here are also the positions in `block`.
struct Sample {
  std::uint8_t Flags;   // 0
  std::uint8_t Tenths;  // 1
  std::uint8_t Steps;   // 2
  LEWord Word;          // 3
  char Name[2];         // 5
  std::uint8_t Run[2];  // 7
  LEInt32 Day;          // 9
};
static_assert(sizeof(Sample) == 13);

#define AT(member) KEY_TABLE_FIELD(Sample, member)

TEST(KeyRows, EveryFormThroughOneTable) {
  // Fixes the decimal separator, since the expected text holds "6.5" and "23.45...".
  ScopedFormatSettings dot({'.', '/', ':'});
  // Bytes 3 and 4 are little-endian: 0x29 + 0x09 * 256 = 41 + 2304 = 2345. The last four bytes
  // read as -2 signed and 4294967294 unsigned.
  const std::uint8_t block[] = {0x05, 65, 255, 0x29, 0x09, 'A', 0, 1, 2, 0xFE, 0xFF, 0xFF, 0xFF};
  constexpr KeyRow rows[] = {
      NumberKey("N", AT(Flags)),
      FlagKey("F1", AT(Flags), 0x04),
      FlagKey("F2", AT(Flags), 0x02),
      TenthsKey("T", AT(Tenths)),
      Times25Key("X", AT(Steps)),
      WordKey("W", AT(Word), ValueKind::Temp),
      CharsKeys("C", AT(Name), 0, 1),
      BytesKeys("B", AT(Run), 57, 58),
      DerivedKey("D", 3),
      IntegerKey("I", AT(Day)),
      BytesKeys("J", AT(Run), 4, 5, ""),
      UnsignedKey("U", AT(Day)),
      UnsignedWordKey("V", AT(Word)),
  };
  // Nine rows write one key each, the word field three, and the three runs two each: 9 + 3 + 6 =
  // 18.
  static_assert(KeyCount(rows) == 18);
  static_assert(rows[5].field.offset == 3 && rows[5].field.size == 2);
  std::string text = testing::Exported([&](ExportFile& f) {
    WriteKeyRows(f, "S", block, rows, [](std::uint16_t which) { return std::to_string(which); });
  });
  EXPECT_EQ(text,
            "[S]\r\nN=5\r\nF1=True\r\nF2=False\r\nT=6.5\r\nX=6375\r\nW_LOW=41\r\nW_HIGHT=9\r\n"
            "W=23.4500007629395\r\nC_0=A\r\nC_1=\r\nB_57=1\r\nB_58=2\r\nD=3\r\nI=-2\r\nJ4=1\r\n"
            "J5=2\r\nU=4294967294\r\nV=2345\r\n");

  // A table read from fewer bytes than its record has is refused before a key is written.
  EXPECT_THROW(testing::Exported([&](ExportFile& f) {
                 // Of the last two rows "U" comes first, and its field ends at 9 + 4 = 13, beyond
                 // the 10 bytes given.
                 WriteKeyRows(f, "S", std::span(block).first(10), std::span(rows).last(2));
               }),
               std::out_of_range);
}

// Each record of a schedule goes to its own section, numbered from 0.
TEST(KeyRows, OneSectionPerRecord) {
  struct Entry {
    LEInt32 Day;
    std::uint8_t Share;
  };
  constexpr KeyRow rows[] = {
      IntegerKey("Day", KEY_TABLE_FIELD(Entry, Day)),
      NumberKey("Share", KEY_TABLE_FIELD(Entry, Share)),
  };
  const std::vector<Entry> entries = {{{{1, 0, 0, 0}}, 40}, {{{8, 0, 0, 0}}, 35}};
  EXPECT_EQ(
      testing::Exported([&](ExportFile& f) { WriteRecordSections(f, "Week ", entries, rows); }),
      "[Week 0]\r\nDay=1\r\nShare=40\r\n[Week 1]\r\nDay=8\r\nShare=35\r\n");
}

#undef AT

}  // namespace
}  // namespace migratus
