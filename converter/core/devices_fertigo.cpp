// The doser's loaders and exports.
#include <fmt/format.h>

#include <string>
#include <string_view>
#include <vector>

#include "converter/core/GLB.h"
#include "converter/core/devices.h"
#include "converter/core/devices_writers.h"
#include "converter/core/export_file.h"
#include "converter/core/value_text.h"
#include "platform/error.h"
#include "platform/files.h"

namespace migratus {

// ---------------------------------------------------------------------------------------------
// Settings
// ---------------------------------------------------------------------------------------------

void TFertigo::LoadSettings(const std::string& file_name) {
  constexpr std::size_t kSize = sizeof(TFertigoSettingsBlock);
  std::string bytes = platform::ReadFilePrefix(file_name, kSize);
  // A short file is refused rather than half loaded: exporting a block whose tail stayed zero
  // would pass zeros off as the controller's settings.
  if (bytes.size() < kSize) {
    throw ReadError(
        fmt::format("Cannot read {}: the file holds {} bytes; a doser settings file holds {}",
                    file_name, bytes.size(), kSize),
        {}, file_name);
  }
  CopyRecord(SettingsBlock, bytes.data());
}

std::string_view TFertigo::ECDisplayUnit() {
  struct Unit {
    bool cf_bit, ppm_bit;  // masks 0x02 and 0x04
    std::string_view unit;
    const char* label;  // the unit text the suite shows
  };
  // Asked in this order; the first that matches decides. Both bits set select no unit.
  static constexpr Unit kUnits[] = {
      {true, false, "CF", " CF  "},
      {false, false, "EC", "mS/cm"},
      {false, true, "ppm", "ppm"},
  };
  const bool cf_bit = IsFlagSet(SettingsBlock.SetBool2, 0x02);
  const bool ppm_bit = IsFlagSet(SettingsBlock.SetBool2, 0x04);
  for (const Unit& unit : kUnits) {
    if (unit.cf_bit != cf_bit || unit.ppm_bit != ppm_bit) continue;
    try {
      SetECUnitText(unit.label);
    } catch (const Error& error) {
      ReportWarning(error.detail().empty()
                        ? fmt::format("The program options were not updated: {}", error.what())
                        : fmt::format("The program options were not updated: {}: {}", error.what(),
                                      error.detail()));
    }
    return unit.unit;
  }
  return {};
}

std::string_view TFertigo::pHOutputMode() const {
  static constexpr std::string_view kModes[] = {"None", "Raise", "Lower", "Both"};
  const int raise = IsFlagSet(SettingsBlock.SetBool1, 0x40) ? 1 : 0;
  const int lower = IsFlagSet(SettingsBlock.SetBool1, 0x80) ? 2 : 0;
  return kModes[raise + lower];
}

namespace {

// Which derived text a KeyForm::Derived row of the settings table takes.
enum DerivedSetting : std::uint16_t { kPhOutput, kEcUnit };

// The section "Settings": flag bytes with their bits (and the two derived settings), single
// bytes, word fields, numbered runs. Offsets are those of TFertigoSettingsBlock.
constexpr KeyRow kSettingsKeys[] = {
    NumberKey("SetBool0", 0),
    FlagKey("FG_IrrigateDayOnly", 0, 0x01),
    FlagKey("FG_WaterEnabled", 0, 0x02),
    FlagKey("FG_IrrigEnabled", 0, 0x04),
    FlagKey("FG_ECDoseEnabled", 0, 0x08),
    FlagKey("FG_pHraise", 0, 0x10),
    FlagKey("FG_ExternalAlarm", 0, 0x20),
    FlagKey("FG_SequentialOutputDrive", 0, 0x40),
    FlagKey("FG_ProportionalDosing", 0, 0x80),
    NumberKey("SetBool1", 1),
    FlagKey("FG_DoseECNow", 1, 0x01),
    FlagKey("FG_DosepHNow", 1, 0x02),
    // Mask 0x04 of SetBool1 has no key; 0x08 is written under two.
    FlagKey("FG_IrrigateWaterNow", 1, 0x08),
    FlagKey("FG_IRRIGATION0_FORCED", 1, 0x08),
    FlagKey("FG_IrrigByTOD", 1, 0x10),
    FlagKey("FG_DiffECDayNight", 1, 0x20),
    DerivedKey("FG_pH_Output", kPhOutput),
    NumberKey("SetBool2", 2),
    FlagKey("FG_DisplayTempasDegF", 2, 0x01),
    DerivedKey("ECUnit", kEcUnit),
    FlagKey("FG_USADateFormat", 2, 0x08),
    FlagKey("FG_Irrigation", 2, 0x10),
    FlagKey("FG_WaterToReduceEC", 2, 0x20),
    FlagKey("FG_UsingAlarm", 2, 0x40),
    FlagKey("FG_DisplayClock", 2, 0x80),
    NumberKey("SetBool3", 3),
    FlagKey("FG_AlarmECenabled", 3, 0x01),
    FlagKey("FG_AlarmpHenabled", 3, 0x02),
    FlagKey("FG_AlarmNutTempenabled", 3, 0x04),
    FlagKey("FG_AlarmBeeperMuted", 3, 0x08),
    FlagKey("FG_ECRangeLockoutEnabled", 3, 0x10),
    FlagKey("FG_pHRangeLockoutEnabled", 3, 0x20),
    FlagKey("FG_USE_MAIN_IRRIG_PUMP", 3, 0x40),
    FlagKey("FG_phDoseEnabled", 3, 0x80),
    NumberKey("SetBool4", 55),
    FlagKey("FG_RESTORED_FROM_DISK", 55, 0x01),
    FlagKey("FG_IRRIGATION0_TIMERS_RESET", 55, 0x02),
    FlagKey("FG_GENERATE_LOG_ON_SIG_EVENT", 55, 0x04),
    FlagKey("FG_IRRIGATION1_FORCE_IRRIG", 55, 0x08),
    FlagKey("FG_IRRIGATION1_TOD", 55, 0x10),
    FlagKey("FG_IRRIGATION1_DAYONLY", 55, 0x20),
    FlagKey("FG_IRRIGATION1_TIMERS_RESET", 55, 0x40),
    FlagKey("FG_IRRIGATION1_ENABLED", 55, 0x80),
    NumberKey("SetBool5", 56),
    FlagKey("FG_IRRIG_TRIGGER_SEQUENTIAL", 56, 0x01),
    FlagKey("FG_DOSECOUNT_LIMITS_ENABLED", 56, 0x02),
    FlagKey("FG_DOSECOUNT_ALARM_ENABLED", 56, 0x04),
    FlagKey("FG_IRRIGATION2_FORCE_IRRIG", 56, 0x08),
    FlagKey("FG_IRRIGATION2_TOD", 56, 0x10),
    FlagKey("FG_IRRIGATION2_DAYONLY", 56, 0x20),
    FlagKey("FG_IRRIGATION2_TIMERS_RESET", 56, 0x40),
    FlagKey("FG_IRRIGATION2_ENABLED", 56, 0x80),
    NumberKey("SetBool6", 57),
    FlagKey("FG_IRRIG_USE_STATION_OUTPUTS", 57, 0x01),
    FlagKey("FG_EC_DOSECOUNT_RESET", 57, 0x02),
    FlagKey("FG_PH_DOSECOUNT_RESET", 57, 0x04),
    FlagKey("FG_IRRIGATION3_FORCE_IRRIG", 57, 0x08),
    FlagKey("FG_IRRIGATION3_TOD", 57, 0x10),
    FlagKey("FG_IRRIGATION3_DAYONLY", 57, 0x20),
    FlagKey("FG_IRRIGATION3_TIMERS_RESET", 57, 0x40),
    FlagKey("FG_IRRIGATION3_ENABLED", 57, 0x80),
    NumberKey("AlarmDetent", 4),
    NumberKey("EC_Max", 5),
    NumberKey("EC_Min", 6),
    TenthsKey("pH_Max", 7),
    TenthsKey("pH_Min", 8),
    NumberKey("pH_SP", 17),  // as stored, unlike pH_Max and pH_Min
    NumberKey("ECDoseTimeMax", 18),
    NumberKey("ECDoseTimeMin", 19),
    NumberKey("ECAPercent", 20),
    NumberKey("ECBPercent", 21),
    NumberKey("ECCPercent", 22),
    NumberKey("pHDoseTimeMax", 23),
    NumberKey("pHDoseTimeMin", 24),
    NumberKey("ValveLatency", 25),
    NumberKey("DoseInterval", 26),
    NumberKey("WaterDoseTime", 35),
    NumberKey("Dawn", 36),
    NumberKey("Dusk", 37),
    NumberKey("DoseNoParts", 38),
    NumberKey("CalibrateTemp", 45),
    NumberKey("Irrig_Stations", 58),
    NumberKey("DoseCountEC_HourLimit", 74),
    NumberKey("DoseCountpH_HourLimit", 75),
    NumberKey("EC_DoseCount_Hr", 110),
    NumberKey("pH_DoseCount_Hr", 111),
    WordKey("NutrientTempMax", 9, "TEMP"),
    WordKey("NutrientTempMin", 11, "TEMP"),
    WordKey("EC_Day_SP", 13, "OTHERS"),  // raw hundredths of mS/cm
    WordKey("EC_Night_SP", 15, "OTHERS"),
    WordKey("IrrigDuration", 27, "DATE"),
    WordKey("IrrigOverrideTimeDay", 29, "DATE"),
    WordKey("IrrigOverrideTimeNight", 31, "DATE"),
    WordKey("IrrigationTOD", 33, "DATE"),
    WordKey("CalibpH7_0", 39, "pH"),
    WordKey("CalibpH4_0", 41, "pH"),
    WordKey("CalibrateEC", 43, "EC_EC"),
    WordKey("TDSFactor", 51, "OTHERS"),
    WordKey("OffLineLogTime", 53, "DATE"),
    WordKey("DPH_EC", 69, "EC_EC"),
    WordKey("DoseCount_RestrictTime", 76, "DATE"),
    WordKey("Irrig1_Duration", 78, "DATE"),
    WordKey("Irrig1_OverrideTimeDay", 80, "DATE"),
    WordKey("Irrig1_OverrideTimeNight", 82, "DATE"),
    WordKey("Irrig1_TOD", 84, "DATE"),
    WordKey("Irrig2_Duration", 86, "DATE"),
    WordKey("Irrig2_OverrideTimeDay", 88, "DATE"),
    WordKey("Irrig2_OverrideTimeNight", 90, "DATE"),
    WordKey("Irrig2_TOD", 92, "DATE"),
    WordKey("Irrig3_Duration", 94, "DATE"),
    WordKey("Irrig3_OverrideTimeDay", 96, "DATE"),
    WordKey("Irrig3_OverrideTimeNight", 98, "DATE"),
    WordKey("Irrig3_TOD", 100, "DATE"),
    WordKey("EC_Interval_Timer", 102, "DATE"),
    WordKey("pH_Interval_Timer", 104, "DATE"),
    WordKey("EC_DoseCount", 106, "OTHERS"),
    WordKey("pH_DoseCount", 108, "OTHERS"),
    WordKey("EC_DoseCount_RestrictTimer", 112, "OTHERS"),
    WordKey("pH_DoseCount_RestrictTimer", 114, "OTHERS"),
    BytesKeys("ECPercent", 46, 4, 8),  // nutrient parts 4 to 8
    BytesKeys("LCD_Contrast", 71, 0, 2),
    BytesKeys("S1Spares", 116, 57, 58),  // positions within the second 59-byte page
    CharsKeys("DevName", 59, 0, 9),
};
static_assert(KeyCount(kSettingsKeys) == 205);

constexpr bool RowsWithinBlock() {
  for (const KeyRow& row : kSettingsKeys) {
    std::size_t width = row.form == KeyForm::Word ? 2
                        : (row.form == KeyForm::Bytes || row.form == KeyForm::Chars)
                            ? static_cast<std::size_t>(row.last - row.first + 1)
                            : 1;
    if (row.form != KeyForm::Derived && row.offset + width > sizeof(TFertigoSettingsBlock))
      return false;
  }
  return true;
}
static_assert(RowsWithinBlock());

}  // namespace

bool TFertigo::ExportSettings(const std::string& export_file_name) {
  ExportFile file(export_file_name);
  WriteKeyRows(file, "Settings", RecordBytes(SettingsBlock), kSettingsKeys,
               [this](std::uint16_t which) {
                 return std::string(which == kPhOutput ? pHOutputMode() : ECDisplayUnit());
               });
  file.Close();
  return file.Written();
}

// ---------------------------------------------------------------------------------------------
// Schedule
// ---------------------------------------------------------------------------------------------

namespace {

constexpr std::size_t kCurrentSize = sizeof(TFertigoScheduleEntry);       // 16
constexpr std::size_t kLegacySize = sizeof(TFertigoLegacyScheduleEntry);  // 12

std::vector<TFertigoScheduleEntry> ReadCurrentForm(std::string_view bytes) {
  std::vector<TFertigoScheduleEntry> entries(bytes.size() / kCurrentSize);
  for (std::size_t i = 0; i < entries.size(); ++i)
    CopyRecord(entries[i], bytes.data() + i * kCurrentSize);
  return entries;
}

// The older records carry no shares of parts 4 to 8: they become zero.
std::vector<TFertigoScheduleEntry> ReadLegacyForm(std::string_view bytes) {
  std::vector<TFertigoScheduleEntry> entries(bytes.size() / kLegacySize);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    TFertigoLegacyScheduleEntry legacy;
    CopyRecord(legacy, bytes.data() + i * kLegacySize);
    TFertigoScheduleEntry& entry = entries[i];
    entry.Day = legacy.Day;
    entry.PartA = legacy.PartA;
    entry.PartB = legacy.PartB;
    entry.PartC = legacy.PartC;
    entry.EC_Day_SP = legacy.EC_Day_SP;
    entry.EC_Night_SP = legacy.EC_Night_SP;
  }
  return entries;
}

// What the suite writes: days counted from 1, each later than the one before, and shares of at
// most 100 percent.
bool IsPlausible(const std::vector<TFertigoScheduleEntry>& entries) {
  std::int32_t previous_day = 0;
  for (const TFertigoScheduleEntry& entry : entries) {
    if (entry.Day.Value() <= previous_day) return false;
    previous_day = entry.Day.Value();
    for (std::uint8_t share : {entry.PartA, entry.PartB, entry.PartC})
      if (share > 100) return false;
    for (std::uint8_t share : entry.ECPerc)
      if (share > 100) return false;
  }
  return true;
}

}  // namespace

// The file names no record form, so the form is told by the size, and by the content where the
// size fits both:
//   - a multiple of 16 bytes and not of 12: the current 16-byte form;
//   - a multiple of 12 and not of 16: the older 12-byte form;
//   - a multiple of both (48, 96, ...; also an empty file): the form whose reading is a plausible
//     schedule (days positive and strictly rising, shares at most 100); the current form when
//     both readings are, or neither is;
//   - a multiple of neither: the current form, the trailing partial record ignored.
void TFertigo::LoadSchedule(const std::string& file_name, bool after_load) {
  try {
    platform::InputFile file(file_name);
    std::string bytes(static_cast<std::size_t>(file.Size()), '\0');
    file.Read(bytes.data(), bytes.size());

    const bool current_fits = bytes.size() % kCurrentSize == 0;
    const bool legacy_fits = bytes.size() % kLegacySize == 0;
    std::vector<TFertigoScheduleEntry> entries;
    if (legacy_fits && !current_fits) {
      entries = ReadLegacyForm(bytes);
    } else {
      entries = ReadCurrentForm(bytes);
      if (legacy_fits && !IsPlausible(entries)) {
        auto legacy = ReadLegacyForm(bytes);
        if (IsPlausible(legacy)) entries = std::move(legacy);
      }
    }
    LocalSettings.Schedule = std::move(entries);
    LocalSettings.ScheduleLoaded = true;
  } catch (...) {
    // The hook runs whether or not the load succeeded; the failure still goes to the caller.
    if (after_load) AfterScheduleLoad();
    throw;
  }
  if (after_load) AfterScheduleLoad();
}

namespace {

// A set point as three keys: its low byte, its high byte, and the signed value / 100 at full
// precision.
void WriteSetPoint(ExportFile& file, const std::string& section, std::string_view name,
                   LEWord word) {
  std::string key(name);
  file.WriteString(section, key + "_LOW", NumberText(word.Low()));
  file.WriteString(section, key + "_HIGHT", NumberText(word.High()));
  file.WriteString(section, key, NumberText(word.Signed() / 100.0));
}

}  // namespace

bool TFertigo::ExportSchedule(const std::string& export_file_name) {
  const auto& schedule = LocalSettings.Schedule;
  if (schedule.empty()) return false;
  ExportFile file(export_file_name);
  for (std::size_t i = 0; i < schedule.size(); ++i) {
    const TFertigoScheduleEntry& entry = schedule[i];
    std::string section = "Schedule " + VariantToText(static_cast<std::int32_t>(i));
    file.WriteInteger(section, "Day", entry.Day.Value());
    file.WriteString(section, "PartA", NumberText(entry.PartA));
    file.WriteString(section, "PartB", NumberText(entry.PartB));
    file.WriteString(section, "PartC", NumberText(entry.PartC));
    WriteSetPoint(file, section, "EC_Day_SP", entry.EC_Day_SP);
    WriteSetPoint(file, section, "EC_Night_SP", entry.EC_Night_SP);
    // "ECPerc4" to "ECPerc8", without an underscore before the part number.
    for (std::int32_t part = 4; part <= 8; ++part)
      file.WriteString(section, "ECPerc" + VariantToText(part),
                       NumberText(entry.ECPerc[static_cast<std::size_t>(part - 4)]));
  }
  file.Close();
  return file.Written();
}

}  // namespace migratus
