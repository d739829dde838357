/*
 * Builds the two controller kinds and puts their state back to defaults. Each constructor passes a
 * table of defaults to SetUpKind(), whose virtual calls reach the overrides of the kind under
 * construction, so features and local settings end up kind-specific.
 */
#include "converter/core/devices.h"

#include <algorithm>

#include "converter/core/GLB.h"
#include "platform/clock.h"

namespace migratus {

TDateTime DateOf(std::chrono::year_month_day date) {
  using namespace std::chrono;
  // Day zero: 1 January 1900 gives 2.0, and earlier dates come out negative.
  constexpr sys_days kEpoch = year{1899} / December / 30;
  return static_cast<TDateTime>((sys_days{date} - kEpoch).count());
}

TDevice::TDevice(std::string system_name, std::string device_name)
    : SystemName(std::move(system_name)),
      DeviceName(std::move(device_name)),
      SystemIndex(FindSystem(SystemName)),
      LogExtension(".log") {}

void TDevice::SetUpKind(const TKindDefaults& defaults) {
  // Must come first, since it clears the extensions assigned below.
  Reset();
  DeviceCode = defaults.DeviceCode;
  LogExtension = defaults.LogExtension;
  SettingsExtension = defaults.SettingsExtension;
  ViewExtension = defaults.ViewExtension;
  ScheduleExtension = defaults.ScheduleExtension;
  std::copy(defaults.PageTitles.begin(), defaults.PageTitles.end(), PageTitles.begin());
  ResetLocalSettings();
}

// Leaves LogExtension, PageTitles and the other DeviceCode elements alone; the cleared extensions
// return only through SetUpKind().
void TDevice::Reset() {
  DeviceCode[1] = '0';
  DeviceCode[2] = '1';
  SettingsExtension.clear();
  ViewExtension.clear();
  ScheduleExtension.clear();
  ResetFeatures();
}

void TDevice::ResetFeatures() {
  Features = 0;
}

bool TDevice::HasFeature(std::uint8_t n) const {
  // The range test guards the shift, which is undefined once n reaches the width of unsigned.
  return n <= 15 && (Features & (1u << n)) != 0;
}

void TDevice::ResetLocalSettings() {}

void TDevice::AfterScheduleLoad() {}

TFertigo::TFertigo(std::string system_name, std::string device_name)
    : TControllerWithSchedule(std::move(system_name), std::move(device_name)) {
  SetUpKind({
      .DeviceCode = {1, '0', '1', 'F', 'G'},
      .LogExtension = ".fgl",
      .SettingsExtension = "fgs",
      .ViewExtension = ".fgv",
      .ScheduleExtension = "fgd",
      .PageTitles = {"Status", "", "Configure", "", "Scheduling"},
  });
}

void TFertigo::ResetLocalSettings() {
  TControllerWithSchedule::ResetLocalSettings();
  using namespace std::chrono;
  LocalSettings = TFertigoLocalSettings{};
  // Set after the wholesale reset, which would zero it. Adding to sys_days carries over month
  // ends: 20 January gives 3 February.
  LocalSettings.ReminderDate = DateOf(sys_days{platform::GetClock().LocalToday()} + days{14});
}

TVentaro::TVentaro(std::string system_name, std::string device_name)
    : TControllerWithSchedule(std::move(system_name), std::move(device_name)) {
  SetUpKind({
      .DeviceCode = {5, '0', '1', 'V', 'T'},
      .LogExtension = ".vtl",
      .SettingsExtension = "vts",
      .ViewExtension = ".vtv",
      .ScheduleExtension = "vta",
      .PageTitles = {"Status", "", "Scheduling", "Configure", "Advanced"},
  });
}

void TVentaro::ResetFeatures() {
  TControllerWithSchedule::ResetFeatures();
  // The base call zeroes Features, so the bit is added afterwards, leaving 16 and HasFeature(4)
  // true.
  Features |= 1u << 4;
}

void TVentaro::ResetLocalSettings() {
  TControllerWithSchedule::ResetLocalSettings();
  // Also drops any loaded schedule.
  LocalSettings = TVentaroLocalSettings{};
}

}  // namespace migratus
