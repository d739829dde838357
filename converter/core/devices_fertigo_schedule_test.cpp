/*
 * Checks that schedule bytes become the right entries in memory and the right text on export. The
 * tests build file images in one of the two record forms, load them into a TFertigo and compare
 * LocalSettings.Schedule or the exported keys. The form is not passed in, so they steer it through
 * the byte count and, where 12 and 16 both divide that count, through the content. The fixture's
 * Convert loads first and exports second, since the export takes its entries from what the load
 * left in the doser.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "converter/core/devices.h"
#include "converter/core/devices_fertigo_test_support.h"
#include "converter/core/test_util.h"
#include "converter/core/value_text.h"
#include "platform/error.h"

namespace migratus {
namespace {

using testing::Current;
using testing::CurrentFile;
using testing::DoserTest;
using testing::Entry;
using testing::Legacy;
using testing::LegacyFile;
using testing::Lines;
using testing::ReadBytes;
using testing::Values;
using testing::Weeks;
using testing::WriteBytes;
namespace fs = std::filesystem;

class DoserSchedule : public DoserTest {
 protected:
  // Loads `bytes` as a ".fgd" file into `doser`.
  void Load(TFertigo& doser, const std::string& bytes) {
    WriteBytes(dir.File("a.fgd"), bytes);
    // False leaves AfterScheduleLoad uncalled. The flag is expected for an empty or cut-off file
    // too, because only an exception keeps the load from setting it.
    doser.LoadSchedule(dir.File("a.fgd"), false);
    EXPECT_TRUE(doser.LocalSettings.ScheduleLoaded);
  }
  // Loads and exports `bytes`; returns the export text, "" when no file was written.
  std::string Convert(const std::string& bytes) {
    TFertigo doser("1", "2");
    Load(doser, bytes);
    // A test may convert twice in one directory, so an export left by the earlier call has to go
    // first: otherwise the existence check below would judge the old file.
    fs::remove(dir.File("a.fgd.ini"));
    bool written = doser.ExportSchedule(dir.File("a.fgd.ini"));
    EXPECT_EQ(written, fs::exists(dir.File("a.fgd.ini")));
    return written ? ReadBytes(dir.File("a.fgd.ini")) : "";
  }
};

// With with_parts false the five ECPerc shares must be zero whatever the expected entries hold,
// which is what a 12-byte record yields. The size is asserted before the loop because a shorter
// schedule would be indexed past its end.
void ExpectEntries(const TFertigo& doser, const std::vector<Entry>& expected, bool with_parts,
                   const char* name) {
  const auto& schedule = doser.LocalSettings.Schedule;
  ASSERT_EQ(schedule.size(), expected.size()) << name;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Entry& e = expected[i];
    const TFertigoScheduleEntry& s = schedule[i];
    EXPECT_EQ(s.Day.Value(), e.day) << name << " " << i;
    EXPECT_EQ(s.PartA, e.part_a) << name << " " << i;
    EXPECT_EQ(s.PartB, e.part_b) << name << " " << i;
    EXPECT_EQ(s.PartC, e.part_c) << name << " " << i;
    EXPECT_EQ(s.EC_Day_SP.Signed(), e.day_sp) << name << " " << i;
    EXPECT_EQ(s.EC_Night_SP.Signed(), e.night_sp) << name << " " << i;
    for (std::size_t p = 0; p < 5; ++p)
      EXPECT_EQ(s.ECPerc[p], with_parts ? e.parts[p] : 0) << name << " " << i << " part " << p;
  }
}

// The export of the entry {1, 40, 35, 25, 180, 150}.
std::string GoldenEntry() {
  return testing::Golden("doser_schedule_entry.ini");
}

// The fifteen keys are one for Day, three for PartA to PartC, three for each of the two set points
// (low byte, high byte, value) and five for ECPerc. A single record of 16 or 12 bytes fits just
// one form, so the size alone selects the reading.
TEST_F(DoserSchedule, OneEntryExportsItsFifteenKeys) {
  Entry e{1, 40, 35, 25, 180, 150, {}};
  EXPECT_EQ(Convert(Current(e)), GoldenEntry());
  // The same entry in the older form (one record: 12 bytes) exports the same text.
  EXPECT_EQ(Convert(Legacy(e)), GoldenEntry());
}

TEST_F(DoserSchedule, SetPointsAtFullPrecisionAndSignedDays) {
  // Day -2 and shares of 255 would fail IsPlausible, but 16 bytes do not fit the 12-byte form, so
  // the content is not questioned and the values pass through unchanged. 2345 / 100 gives 23.45;
  // 0xFFFF is -1 when signed, hence -0.01, with both its bytes 255.
  Entry e{-2, 255, 0, 100, 2345, 0xFFFF, {1, 2, 3, 4, 255}};
  auto values = Values(Convert(Current(e)));
  EXPECT_EQ(values["Day"], "-2");
  EXPECT_EQ(values["PartA"], "255");
  EXPECT_EQ(values["EC_Day_SP"], "23.45");
  EXPECT_EQ(values["EC_Night_SP_LOW"], "255");
  EXPECT_EQ(values["EC_Night_SP_HIGHT"], "255");
  EXPECT_EQ(values["EC_Night_SP"], "-0.01");
  EXPECT_EQ(values["ECPerc4"], "1");
  EXPECT_EQ(values["ECPerc8"], "255");
  e.day_sp = 0xFFFB;  // -5
  e.night_sp = 0;
  values = Values(Convert(Current(e)));
  EXPECT_EQ(values["EC_Day_SP"], "-0.05");
  EXPECT_EQ(values["EC_Night_SP"], "0");

  // The decimal separator comes from the format settings in force, so 180 / 100 is written with a
  // comma.
  ScopedFormatSettings comma({',', '/', ':'});
  EXPECT_EQ(Values(Convert(Current(Entry{1, 0, 0, 0, 180, 0, {}})))["EC_Day_SP"], "1,8");
}

TEST_F(DoserSchedule, ElevenEntriesNumberedFromZero) {
  // Eleven records take 176 bytes, which 12 does not divide, so they are read as current records.
  // The days run 1, 8, ... 71 and tie each section number to its entry.
  std::string text = Convert(CurrentFile(Weeks(11, true)));
  std::size_t previous = 0;
  for (int i = 0; i <= 10; ++i) {
    std::size_t at = text.find("[Schedule " + std::to_string(i) +
                               "]\r\nDay=" + std::to_string(1 + 7 * i) + "\r\n");
    ASSERT_NE(at, std::string::npos) << i;
    // Section 0 can start at offset 0, where a strict comparison with the initial value would
    // fail.
    if (i > 0) {
      EXPECT_GT(at, previous) << i;
    }
    previous = at;
  }
  EXPECT_EQ(text.find("[Schedule 11]"), std::string::npos);
  EXPECT_EQ(Lines(text).size(), 11u * 15u);
}

// In the entries of `both`, bytes 12, 24 and 36, where older records two to four begin, hold the 2
// in ECPerc, the high byte of 0x0300 and the 4 in PartA. Those become the days 2, 3 and 4 of the
// older reading.
TEST_F(DoserSchedule, RecordForms) {
  // Both readings of these 48 bytes are plausible schedules: three current entries (days 1, 8,
  // 15) or four older ones (days 1, 2, 3, 4).
  std::vector<Entry> both = {{1, 40, 35, 25, 180, 150, {0, 2, 0, 0, 0}},
                             {8, 0, 0, 0, 0x0300, 0, {0, 0, 0, 0, 0}},
                             {15, 4, 0, 0, 0, 0, {0, 0, 0, 0, 0}}};
  // The sizes reach each branch of the choice: 64 fits 16 alone, 36 and 12 fit 12 alone, 48, 96
  // and 0 fit both, 40 and 8 fit neither. The 0xFF block gives day -1 in either form, so neither
  // reading is plausible and the current one stays.
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<Entry> expected;
    bool with_parts;  // read in the current form
  } cases[] = {
      {"64 bytes: four current records", CurrentFile(Weeks(4, true)), Weeks(4, true), true},
      {"36 bytes: three older records", LegacyFile(Weeks(3, false)), Weeks(3, false), false},
      {"12 bytes: one older record", LegacyFile(Weeks(1, false)), Weeks(1, false), false},
      {"48 bytes of current records", CurrentFile(Weeks(3, true)), Weeks(3, true), true},
      {"48 bytes of current records without parts 4 to 8", CurrentFile(Weeks(3, false)),
       Weeks(3, false), true},
      {"48 bytes of older records", LegacyFile(Weeks(4, false)), Weeks(4, false), false},
      {"96 bytes of current records", CurrentFile(Weeks(6, true)), Weeks(6, true), true},
      {"96 bytes of older records", LegacyFile(Weeks(8, false)), Weeks(8, false), false},
      {"48 bytes plausible both ways: current", CurrentFile(both), both, true},
      {"48 bytes plausible neither way: current", std::string(48, '\xFF'),
       std::vector<Entry>(3, Entry{-1, 255, 255, 255, -1, -1, {255, 255, 255, 255, 255}}), true},
      {"40 bytes: two current records, 8 bytes ignored",
       CurrentFile(Weeks(2, true)) + std::string(8, '\x01'), Weeks(2, true), true},
      {"8 bytes: no record", std::string(8, '\x01'), {}, true},
      {"empty file", "", {}, true},
  };
  for (const auto& c : cases) {
    TFertigo doser("1", "2");
    Load(doser, c.bytes);
    ExpectEntries(doser, c.expected, c.with_parts, c.name);
  }
  // Older records with a partial one after them fit neither size: read as current records.
  TFertigo doser("1", "2");
  // 36 + 5 = 41 bytes hold two whole 16-byte records; the last 9 bytes are dropped.
  Load(doser, LegacyFile(Weeks(3, false)) + std::string(5, '\0'));
  EXPECT_EQ(doser.LocalSettings.Schedule.size(), 2u);
}

TEST_F(DoserSchedule, EveryPrefixOfAFileLoads) {
  const std::vector<Entry> weeks = Weeks(4, true);
  const std::string bytes = CurrentFile(weeks);
  for (std::size_t size = 0; size <= bytes.size(); ++size) {
    TFertigo doser("1", "2");
    Load(doser, bytes.substr(0, size));
    std::size_t count = doser.LocalSettings.Schedule.size();
    // Up to 64 bytes this holds for 12, 24, 36 and 60. There the cut current records are split at
    // the wrong places, so just the count is checked. At 48 both forms fit and the plausible
    // current reading wins.
    if (size % 12 == 0 && size % 16 != 0) {
      EXPECT_EQ(count, size / 12) << size;  // taken for older records
    } else {
      EXPECT_EQ(count, size / 16) << size;
      ExpectEntries(doser, std::vector<Entry>(weeks.begin(), weeks.begin() + count), true,
                    "prefix");
    }
  }
}

TEST_F(DoserSchedule, OlderRecordsExportZeroPartsFourToEight) {
  std::string text = Convert(LegacyFile(Weeks(3, false)));
  auto lines = Lines(text);
  ASSERT_EQ(lines.size(), 45u);
  for (std::size_t i = 0; i < 3; ++i)
    for (std::size_t k = 10; k < 15; ++k)
      EXPECT_EQ(lines[15 * i + k].second, "0") << lines[15 * i + k].first;
  EXPECT_EQ(lines[10].first, "ECPerc4");
  EXPECT_EQ(lines[14].first, "ECPerc8");
}

// An empty schedule is a valid schedule: it loads, and its export writes no file.
TEST_F(DoserSchedule, EmptyFileWritesNoExport) {
  TFertigo doser("1", "2");
  Load(doser, "");
  EXPECT_TRUE(doser.LocalSettings.Schedule.empty());
  EXPECT_FALSE(doser.ExportSchedule(dir.File("a.fgd.ini")));
  EXPECT_FALSE(fs::exists(dir.File("a.fgd.ini")));
}

// A schedule file that cannot be opened or read is a failure, not an empty schedule; what was
// loaded before stays.
TEST_F(DoserSchedule, UnreadableFilesRaiseAndLeaveTheSchedule) {
  TFertigo doser("1", "2");
  EXPECT_THROW(doser.LoadSchedule(dir.File("missing.fgd"), false), ReadError);
  EXPECT_FALSE(doser.LocalSettings.ScheduleLoaded);
  Load(doser, CurrentFile(Weeks(2, true)));
  fs::create_directory(dir.File("folder.fgd"));
  try {
    // True makes the load call AfterScheduleLoad on its failure path as well. The exception must
    // still arrive, and the two entries loaded above must survive, because the schedule is
    // replaced only after the whole file was read.
    doser.LoadSchedule(dir.File("folder.fgd"), true);
    ADD_FAILURE();
  } catch (const ReadError& e) {
    EXPECT_NE(std::string(e.what()).find(dir.File("folder.fgd")), std::string::npos);
  }
  ExpectEntries(doser, Weeks(2, true), true, "kept");
  EXPECT_TRUE(doser.LocalSettings.ScheduleLoaded);
}

}  // namespace
}  // namespace migratus
