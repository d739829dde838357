/*
 * Runs climate schedules through TVentaro from raw bytes to export text. Record builds a 20-byte
 * entry, Convert writes the bytes to a temporary file, loads and exports them, and the tests
 * compare the text. They cover number formats, incomplete records, updating an existing export and
 * files that cannot be read. The expected texts depend on the separators in force, so the tests
 * that compare values set them first.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "converter/core/devices.h"
#include "converter/core/test_util.h"
#include "converter/core/value_text.h"
#include "platform/error.h"

namespace migratus {
namespace {

using testing::LittleEndian;
using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;

// The members are not in file order; Record puts them in place, while kEntry's initialiser follows
// the order here.
struct Entry {
  int day = 1, bank = 1, on_tod = 0, on_duration = 0, day_temp = 0, night_drop = 0, rh_day = 0,
      rh_night = 0, rh_max = 0, co2 = 0;
};

// The widths add up to 4 + 1 + 6 * 2 + 1 + 2 = 20 bytes, and the check catches a field added with
// the wrong size.
std::string Record(const Entry& e) {
  std::string r = LittleEndian(e.day, 4) + LittleEndian(e.bank, 1) + LittleEndian(e.on_tod, 2) +
                  LittleEndian(e.on_duration, 2) + LittleEndian(e.day_temp, 2) +
                  LittleEndian(e.night_drop, 2) + LittleEndian(e.rh_day, 2) +
                  LittleEndian(e.rh_night, 2) + LittleEndian(e.rh_max, 1) + LittleEndian(e.co2, 2);
  EXPECT_EQ(r.size(), 20u);
  return r;
}

// Loads `bytes` as a ".vta" file and returns the export text ("" when no file was written).
std::string Convert(const std::string& bytes, const std::string& existing_export = {}) {
  TempDir dir;
  WriteBytes(dir.File("a.vta"), bytes);
  if (!existing_export.empty()) WriteBytes(dir.File("a.vta.ini"), existing_export);
  TVentaro climate("1", "2");
  climate.LoadSchedule(dir.File("a.vta"));
  EXPECT_TRUE(climate.LocalSettings.ScheduleLoaded);
  climate.ExportSchedule(dir.File("a.vta.ini"));
  if (!std::filesystem::exists(dir.File("a.vta.ini"))) return "";
  return ReadBytes(dir.File("a.vta.ini"));
}

// The export of kEntry.
std::string GoldenEntry() {
  return testing::Golden("climate_schedule_entry.ini");
}

// In the export 360 minutes become 06:00, 2345 hundredths become 23.45 and -150 becomes -1.5.
const Entry kEntry{15, 3, 360, 1440, 2345, -150, 65, 70, 85, 1200};

TEST(ClimateSchedule, OneEntryExportsItsTwentyFourKeys) {
  ScopedFormatSettings dot({'.', '/', ':'});
  EXPECT_EQ(Convert(Record(kEntry)), GoldenEntry());
}

TEST(ClimateSchedule, CommaAndFullStopSeparators) {
  ScopedFormatSettings regional({',', '.', '.'});
  std::string text = Convert(Record(kEntry));
  // The digits after 23,45 come from single precision, which cannot hold 23.45 exactly; -1.5 it
  // can, so that value stays short.
  EXPECT_NE(text.find("DayTempSP=23,4500007629395\r\n"), std::string::npos);
  EXPECT_NE(text.find("NightDropSP=-1,5\r\n"), std::string::npos);
  EXPECT_NE(text.find("LightONTODSP=06.00\r\n"), std::string::npos);
}

TEST(ClimateSchedule, RecordCountsAndSectionNumbers) {
  ScopedFormatSettings dot({'.', '/', ':'});
  Entry a, b;
  a.day = 1;
  b.day = -1;  // bytes FF FF FF FF
  // 60 bytes: three entries; two with the same day are both exported under their positions.
  std::string three = Convert(Record(a) + Record(b) + Record(b));
  EXPECT_NE(three.find("[ClimateSchedule_2]\r\nDay=-1\r\n"), std::string::npos);
  EXPECT_EQ(three.find("[ClimateSchedule_3]"), std::string::npos);
  // 45 bytes: two entries, the last 5 bytes ignored.
  std::string two = Convert(Record(a) + Record(b) + std::string(5, '\x7F'));
  EXPECT_NE(two.find("[ClimateSchedule_1]"), std::string::npos);
  EXPECT_EQ(two.find("[ClimateSchedule_2]"), std::string::npos);
  // Shorter than one record, or empty: nothing exported and no file.
  EXPECT_EQ(Convert(std::string(19, '\1')), "");
  EXPECT_EQ(Convert(""), "");
}

TEST(ClimateSchedule, UpdatingALongerExportKeepsItsLaterSections) {
  ScopedFormatSettings dot({'.', '/', ':'});
  Entry e;
  std::string first = Convert(Record(e) + Record(e) + Record(e));
  e.day = 9;
  std::string second = Convert(Record(e), first);
  EXPECT_EQ(second.size(), first.size());
  // The header "[ClimateSchedule_1]" has 19 characters and its line end 2, hence 21. The first
  // Day=1 being there shows that section 0 no longer has it.
  EXPECT_EQ(second.find("Day=1\r\n"), second.find("[ClimateSchedule_1]") + 21);
  EXPECT_NE(second.find("[ClimateSchedule_0]\r\nDay=9\r\n"), std::string::npos);
}

TEST(ClimateSchedule, ReadFailuresRaise) {
  TempDir dir;
  TVentaro climate("1", "2");
  EXPECT_THROW(climate.LoadSchedule(dir.File("missing.vta")), ReadError);
  std::filesystem::create_directory(dir.File("folder.vta"));
  EXPECT_THROW(climate.LoadSchedule(dir.File("folder.vta")), ReadError);
  // Neither failed load reached the last statement of LoadSchedule, which sets the flag.
  EXPECT_FALSE(climate.LocalSettings.ScheduleLoaded);
}

}  // namespace
}  // namespace migratus
