/*
 * Checks what a newly built doser and climate controller hold, how FindSystem maps a name to an
 * index, and which day DateOf counts from. The doser's reminder date depends on today's date, so
 * its test installs a fixed clock for the length of the test. The lookup test changes the shared
 * SystemTable and has to put it back.
 */
#include "converter/core/devices.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "converter/core/GLB.h"
#include "platform/clock.h"

namespace migratus {
namespace {

using namespace std::chrono;

class FixedClock final : public platform::Clock {
 public:
  explicit FixedClock(year_month_day today) : today_(today) {}
  year_month_day LocalToday() const override { return today_; }

 private:
  year_month_day today_;
};

class ScopedClock {
 public:
  // The member clock_ is built before this body runs and destroyed after the destructor's body, so
  // the registered pointer refers to a live clock until it is cleared.
  explicit ScopedClock(year_month_day today) : clock_(today) { platform::SetClock(&clock_); }
  ~ScopedClock() { platform::SetClock(nullptr); }

 private:
  FixedClock clock_;
};

TEST(Controllers, DoserDefaults) {
  // Must come before the doser is built, because the constructor already works out ReminderDate
  // from the clock.
  ScopedClock clock(year{2026} / December / 31);
  TFertigo doser("1", "2");
  EXPECT_EQ(doser.SystemName, "1");
  EXPECT_EQ(doser.DeviceName, "2");
  EXPECT_EQ(doser.SystemIndex, 0);
  // The counter is an int because a std::uint8_t would wrap from 255 to 0 and never end the loop.
  for (int n = 0; n < 256; ++n)
    EXPECT_FALSE(doser.HasFeature(static_cast<std::uint8_t>(n)));
  EXPECT_TRUE(doser.LocalSettings.Schedule.empty());
  EXPECT_FALSE(doser.LocalSettings.ScheduleLoaded);
  EXPECT_EQ(doser.LocalSettings.CachedTDSFactor, 500);
  EXPECT_EQ(doser.LocalSettings.ScheduleStartDate, 0);
  // 31 December plus 14 days is 14 January of the next year, at 00:00.
  EXPECT_EQ(doser.LocalSettings.ReminderDate, DateOf(year{2027} / January / 14));
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&doser.SettingsBlock);
  EXPECT_TRUE(
      std::all_of(bytes, bytes + sizeof doser.SettingsBlock, [](auto b) { return b == 0; }));
  EXPECT_EQ(doser.DeviceCode, (std::array<std::uint8_t, 5>{1, '0', '1', 'F', 'G'}));
  EXPECT_EQ(doser.LogExtension, ".fgl");
  EXPECT_EQ(doser.SettingsExtension, "fgs");
  EXPECT_EQ(doser.ViewExtension, ".fgv");
  EXPECT_EQ(doser.ScheduleExtension, "fgd");
  EXPECT_EQ(doser.PageTitles,
            (std::array<std::string, 5>{"Status", "", "Configure", "", "Scheduling"}));
  EXPECT_TRUE(doser.SystemList.empty());
}

TEST(Controllers, ClimateDefaults) {
  TVentaro climate("1", "2");
  for (int n = 0; n < 256; ++n)
    EXPECT_EQ(climate.HasFeature(static_cast<std::uint8_t>(n)), n == 4);
  EXPECT_EQ(climate.DeviceCode, (std::array<std::uint8_t, 5>{5, '0', '1', 'V', 'T'}));
  EXPECT_EQ(climate.LogExtension, ".vtl");
  EXPECT_EQ(climate.SettingsExtension, "vts");
  EXPECT_EQ(climate.ViewExtension, ".vtv");
  EXPECT_EQ(climate.ScheduleExtension, "vta");
  EXPECT_EQ(climate.PageTitles,
            (std::array<std::string, 5>{"Status", "", "Scheduling", "Configure", "Advanced"}));
  EXPECT_TRUE(climate.LocalSettings.Schedule.empty());
  EXPECT_FALSE(climate.LocalSettings.ScheduleLoaded);
  // Reset returns a climate object to exactly feature 4 through its own ResetFeatures.
  climate.Features = 0xFFFF;
  // Reset also clears the file extensions, so the object is not back in its constructed state,
  // where SettingsExtension was "vts".
  climate.Reset();
  EXPECT_EQ(climate.Features, 1u << 4);
  EXPECT_TRUE(climate.SettingsExtension.empty());
}

TEST(SystemTable, FindSystem) {
  EXPECT_EQ(FindSystem("1"), 0);
  EXPECT_EQ(FindSystem(""), 1);  // every name of the empty table is empty
  // Indexes are one-based and 0 means not found, so slot 4 is reported as 5.
  SystemTable[4].Name = "Grow";
  EXPECT_EQ(FindSystem("Grow"), 5);
  EXPECT_EQ(FindSystem("grow"), 0);
  EXPECT_EQ(TFertigo("Grow", "2").SystemIndex, 5);
  // The table outlives this test; a name left here would still be found by later ones.
  SystemTable[4].Name.clear();
}

TEST(DateOf, CountsDaysFromTheEpoch) {
  EXPECT_EQ(DateOf(year{1899} / December / 30), 0);
  EXPECT_EQ(DateOf(year{1900} / January / 1), 2);
  EXPECT_EQ(DateOf(year{2000} / January / 1), 36526);
}

}  // namespace
}  // namespace migratus
