/*
 * Checks the key writers against exact texts. Whole writers run through a real ExportFile in a
 * temporary folder and the bytes are read back, so the section line, key order and line ends are
 * checked along with the values. Tests whose texts depend on separators hold a
 * ScopedFormatSettings while they run.
 */
#include "converter/core/devices_writers.h"

#include <gtest/gtest.h>

#include "converter/core/GLB.h"
#include "converter/core/test_util.h"
#include "converter/core/value_text.h"

namespace migratus {
namespace {

// Takes the number signed or unsigned, as the cast wraps modulo 65536: -150 becomes 65386, or
// 0xFF6A, stored as 0x6A and then 0xFF.
LEWord Word(int raw) {
  auto bits = static_cast<std::uint16_t>(raw);
  return LEWord{{static_cast<std::uint8_t>(bits & 0xFF), static_cast<std::uint8_t>(bits >> 8)}};
}

// Writes through a real export file and returns the text it would hold.
template <typename Fn>
std::string Exported(Fn&& write) {
  testing::TempDir dir;
  ExportFile file(dir.File("x.ini"));
  write(file);
  // The keys are held in memory until Close, so reading the file before it would find nothing
  // written.
  file.Close();
  return testing::ReadBytes(dir.File("x.ini"));
}

TEST(WriteWordField, WritesLowHighAndTheValueByKind) {
  ScopedFormatSettings dot({'.', '/', ':'});
  // low and high are the raw bytes in decimal: 2345 is 9 * 256 + 41. The EC_ppm rows cover exact
  // halves on both sides of zero, where the even neighbour wins: 1250 gives 12 but 1350 gives 14.
  struct Case {
    int raw;
    const char* kind;
    const char* low;
    const char* high;
    const char* value;
  } cases[] = {
      {2345, "TEMP", "41", "9", "23.4500007629395"},
      {-150, "TEMP", "106", "255", "-1.5"},
      {2350, "TEMP", "46", "9", "23.5"},
      {-500, "TEMP", "12", "254", "-5"},
      {-1, "TEMP", "255", "255", "-0.00999999977648258"},
      {32763, "TEMP", "251", "127", "327.630004882813"},
      {-32765, "TEMP", "3", "128", "-327.649993896484"},
      {600, "DATE", "88", "2", "10:00"},
      {1440, "DATE", "160", "5", "00:00"},
      {-1, "DATE", "255", "255", "00:00"},  // 65535 minutes, read unsigned
      {90, "DATE", "90", "0", "01:30"},
      {1250, "EC_ppm", "226", "4", "12"},
      {1350, "EC_ppm", "70", "5", "14"},
      {1260, "EC_ppm", "236", "4", "13"},
      {150, "EC_ppm", "150", "0", "2"},
      {250, "EC_ppm", "250", "0", "2"},
      {-250, "EC_ppm", "6", "255", "-2"},
      {-350, "EC_ppm", "162", "254", "-4"},
      {10, "pH", "10", "0", "0.100000001490116"},
      {180, "pH", "180", "0", "1.79999995231628"},
      {65, "EC_CF", "65", "0", "6.5"},
      {250, "RH", "250", "0", "250"},
      {-1000, "CO2", "24", "252", "-1000"},
      {-1, "OTHERS", "255", "255", "-1"},
      {1234, "WGTMOL", "210", "4", "12.3400001525879"},
      {1234, "temp", "210", "4", "1234"},  // kinds are compared exactly
      {-7, "unknown", "249", "255", "-7"},
  };
  for (const auto& c : cases) {
    // One string for all three lines also fixes their order: low byte, high byte, value.
    std::string expected = std::string("[S]\r\nF_LOW=") + c.low + "\r\nF_HIGHT=" + c.high +
                           "\r\nF=" + c.value + "\r\n";
    EXPECT_EQ(Exported([&](ExportFile& f) { WriteWordField(f, "S", "F", Word(c.raw), c.kind); }),
              expected)
        << c.raw << " " << c.kind;
  }
}

TEST(WriteWordField, RegionalSeparators) {
  // The first character is the decimal mark and the third stands between hours and minutes.
  ScopedFormatSettings regional({',', '.', '.'});
  EXPECT_EQ(WordFieldText(Word(2345), "TEMP"), "23,4500007629395");
  EXPECT_EQ(WordFieldText(Word(90), "DATE"), "01.30");
}

TEST(NumberedRuns, KeysAreNumberedFromFirst) {
  // Three elements match the numbers 2 to 4; a run of another length would throw.
  const std::uint8_t bytes[] = {7, 8, 9};
  EXPECT_EQ(Exported([&](ExportFile& f) { WriteNumberedBytes(f, "S", "name", bytes, 2, 4); }),
            "[S]\r\nname_2=7\r\nname_3=8\r\nname_4=9\r\n");
  // The zero in the middle shows that the run goes on after an empty value.
  const std::uint8_t chars[] = {'T', 0, 'k'};
  EXPECT_EQ(Exported([&](ExportFile& f) { WriteNumberedChars(f, "S", "DevName", chars, 0, 2); }),
            "[S]\r\nDevName_0=T\r\nDevName_1=\r\nDevName_2=k\r\n");
}

TEST(FlagAndTimeRules, Tables) {
  // 5 has bits 1 and 4 set, so mask 4 matches and mask 2 does not.
  EXPECT_EQ(FlagText(5, 4), "True");
  EXPECT_EQ(FlagText(5, 2), "False");
  EXPECT_TRUE(IsFlagSet(0x80, 0x80));
  EXPECT_FALSE(IsFlagSet(0x7F, 0x80));
  ScopedFormatSettings dot({'.', '/', ':'});
  // 1439 is the last minute of a day. From 1440 on the text is 00:00 rather than a time wrapped
  // into the day, which for 65535 would be 12:15.
  struct Case {
    int minutes;
    const char* text;
  } cases[] = {{0, "00:00"},    {90, "01:30"},    {1439, "23:59"},
               {1440, "00:00"}, {65535, "00:00"}, {360, "06:00"}};
  for (const auto& c : cases)
    EXPECT_EQ(TimeText(MinutesToTime(static_cast<std::uint16_t>(c.minutes))), c.text);
}

TEST(KeyRows, EveryFormThroughOneTable) {
  ScopedFormatSettings dot({'.', '/', ':'});
  // Laid out for the rows below: byte 0 serves the number and both flags, 1 the tenths, 2 the
  // times 25, 3 and 4 the word 0x0929 (2345), 5 and 6 the characters, 7 and 8 the numbered bytes.
  const std::uint8_t block[] = {0x05, 65, 255, 0x29, 0x09, 'A', 0, 1, 2};
  constexpr KeyRow rows[] = {
      NumberKey("N", 0),       FlagKey("F1", 0, 0x04),    FlagKey("F2", 0, 0x02),
      TenthsKey("T", 1),       Times25Key("X", 2),        WordKey("W", 3, "TEMP"),
      CharsKeys("C", 5, 0, 1), BytesKeys("B", 7, 57, 58), DerivedKey("D", 3),
  };
  // Six single keys, three for the word and two for each of the two runs.
  static_assert(KeyCount(rows) == 13);
  std::string text = Exported([&](ExportFile& f) {
    // Returns its argument as text, so D=3 proves that the row's offset field is passed on and not
    // the byte at offset 3, which is 41.
    WriteKeyRows(f, "S", block, rows, [](std::uint16_t which) { return std::to_string(which); });
  });
  EXPECT_EQ(text,
            "[S]\r\nN=5\r\nF1=True\r\nF2=False\r\nT=6.5\r\nX=6375\r\nW_LOW=41\r\nW_HIGHT=9\r\n"
            "W=23.4500007629395\r\nC_0=A\r\nC_1=\r\nB_57=1\r\nB_58=2\r\nD=3\r\n");
}

}  // namespace
}  // namespace migratus
