/*
 * Compares the exact text that the field writers leave in a file, including the order of the keys
 * and the line ends. The decimal and time separators are set by each test that formats words,
 * because the expected values depend on them.
 */
#include "converter/core/field_writers.h"

#include <gtest/gtest.h>

#include "converter/core/test_util.h"
#include "converter/core/value_text.h"

namespace migratus {
namespace {

// The cast wraps a negative number to its 16-bit pattern before it is split, low byte first: -150
// becomes 65386, which is 255 * 256 + 106.
LEWord Word(int raw) {
  auto bits = static_cast<std::uint16_t>(raw);
  return LEWord{{static_cast<std::uint8_t>(bits & 0xFF), static_cast<std::uint8_t>(bits >> 8)}};
}

TEST(WriteWordField, WritesLowHighAndTheValueByKind) {
  ScopedFormatSettings dot({'.', '/', ':'});
  // The rows pin down the edges of each kind. TEMP shows a single-precision quotient, so 2345 /
  // 100 prints as 23.4500007629395. EC_ppm rounds halves to the even number: 12.5 gives 12, but
  // 13.5 gives 14. DATE gives 00:00 from 1440 minutes on instead of wrapping, as 65535 would
  // otherwise be 12:15.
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
    // The keys stand in the order they are written, as the file starts out empty.
    std::string expected = std::string("[S]\r\nF_LOW=") + c.low + "\r\nF_HIGHT=" + c.high +
                           "\r\nF=" + c.value + "\r\n";
    EXPECT_EQ(
        testing::Exported([&](ExportFile& f) { WriteWordField(f, "S", "F", Word(c.raw), c.kind); }),
        expected)
        << c.raw << " " << c.kind;
  }
}

// The first separator goes into the fraction and the third into the time. The text is checked
// directly, without a file.
TEST(WriteWordField, RegionalSeparators) {
  ScopedFormatSettings regional({',', '.', '.'});
  EXPECT_EQ(WordFieldText(Word(2345), "TEMP"), "23,4500007629395");
  EXPECT_EQ(WordFieldText(Word(90), "DATE"), "01.30");
}

// Starting at 2 shows that the key number is first + k and not the index. The zero byte in the
// middle must still produce its key, with the run going on after it.
TEST(NumberedRuns, KeysAreNumberedFromFirst) {
  const std::uint8_t bytes[] = {7, 8, 9};
  EXPECT_EQ(
      testing::Exported([&](ExportFile& f) { WriteNumberedBytes(f, "S", "name", bytes, 2, 4); }),
      "[S]\r\nname_2=7\r\nname_3=8\r\nname_4=9\r\n");
  const std::uint8_t chars[] = {'T', 0, 'k'};
  EXPECT_EQ(
      testing::Exported([&](ExportFile& f) { WriteNumberedChars(f, "S", "DevName", chars, 0, 2); }),
      "[S]\r\nDevName_0=T\r\nDevName_1=\r\nDevName_2=k\r\n");
}

}  // namespace
}  // namespace migratus
