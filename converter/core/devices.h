// The controller class family: one object holds one loaded settings or schedule image and writes
// it to an export file. Only the doser (TFertigo) and the climate controller (TVentaro) are ever
// created; the classes between them and TDevice carry the suite's monitoring functions, which
// the converter does not use and which are not carried here.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "converter/core/records.h"

namespace migratus {

// A date and time as days since 30 December 1899, the fraction being the time of day.
using TDateTime = double;

// TDateTime of a calendar date at 00:00.
TDateTime DateOf(std::chrono::year_month_day date);

// ---------------------------------------------------------------------------------------------
// Doser records
// ---------------------------------------------------------------------------------------------

// The doser's 118-byte settings memory, as saved in a ".fgs" file.
struct TFertigoSettingsBlock {
  std::uint8_t SetBool0;               // 0
  std::uint8_t SetBool1;               // 1
  std::uint8_t SetBool2;               // 2
  std::uint8_t SetBool3;               // 3
  std::uint8_t AlarmDetent;            // 4
  std::uint8_t EC_Max;                 // 5
  std::uint8_t EC_Min;                 // 6
  std::uint8_t pH_Max;                 // 7, pH in tenths
  std::uint8_t pH_Min;                 // 8, pH in tenths
  LEWord NutrientTempMax;              // 9, hundredths of a degree
  LEWord NutrientTempMin;              // 11
  LEWord EC_Day_SP;                    // 13, hundredths of mS/cm
  LEWord EC_Night_SP;                  // 15
  std::uint8_t pH_SP;                  // 17
  std::uint8_t ECDoseTimeMax;          // 18
  std::uint8_t ECDoseTimeMin;          // 19
  std::uint8_t ECAPercent;             // 20
  std::uint8_t ECBPercent;             // 21
  std::uint8_t ECCPercent;             // 22
  std::uint8_t pHDoseTimeMax;          // 23
  std::uint8_t pHDoseTimeMin;          // 24
  std::uint8_t ValveLatency;           // 25
  std::uint8_t DoseInterval;           // 26
  LEWord IrrigDuration;                // 27, minutes
  LEWord IrrigOverrideTimeDay;         // 29
  LEWord IrrigOverrideTimeNight;       // 31
  LEWord IrrigationTOD;                // 33, minutes since midnight
  std::uint8_t WaterDoseTime;          // 35
  std::uint8_t Dawn;                   // 36
  std::uint8_t Dusk;                   // 37
  std::uint8_t DoseNoParts;            // 38
  LEWord CalibpH7_0;                   // 39
  LEWord CalibpH4_0;                   // 41
  LEWord CalibrateEC;                  // 43
  std::uint8_t CalibrateTemp;          // 45
  std::uint8_t ECPercent[5];           // 46, nutrient parts 4 to 8
  LEWord TDSFactor;                    // 51, ppm per mS/cm
  LEWord OffLineLogTime;               // 53, minutes
  std::uint8_t SetBool4;               // 55
  std::uint8_t SetBool5;               // 56
  std::uint8_t SetBool6;               // 57
  std::uint8_t Irrig_Stations;         // 58
  char DevName[10];                    // 59, zero-padded, not terminated when full
  LEWord DPH_EC;                       // 69
  std::uint8_t LCD_Contrast[3];        // 71
  std::uint8_t DoseCountEC_HourLimit;  // 74
  std::uint8_t DoseCountpH_HourLimit;  // 75
  LEWord DoseCount_RestrictTime;       // 76
  LEWord Irrig1_Duration;              // 78
  LEWord Irrig1_OverrideTimeDay;       // 80
  LEWord Irrig1_OverrideTimeNight;     // 82
  LEWord Irrig1_TOD;                   // 84
  LEWord Irrig2_Duration;              // 86
  LEWord Irrig2_OverrideTimeDay;       // 88
  LEWord Irrig2_OverrideTimeNight;     // 90
  LEWord Irrig2_TOD;                   // 92
  LEWord Irrig3_Duration;              // 94
  LEWord Irrig3_OverrideTimeDay;       // 96
  LEWord Irrig3_OverrideTimeNight;     // 98
  LEWord Irrig3_TOD;                   // 100
  LEWord EC_Interval_Timer;            // 102
  LEWord pH_Interval_Timer;            // 104
  LEWord EC_DoseCount;                 // 106
  LEWord pH_DoseCount;                 // 108
  std::uint8_t EC_DoseCount_Hr;        // 110
  std::uint8_t pH_DoseCount_Hr;        // 111
  LEWord EC_DoseCount_RestrictTimer;   // 112
  LEWord pH_DoseCount_RestrictTimer;   // 114
  std::uint8_t S1Spares[2];            // 116, positions 57 and 58 of the second page
};
static_assert(sizeof(TFertigoSettingsBlock) == 118);
static_assert(offsetof(TFertigoSettingsBlock, DevName) == 59);
static_assert(offsetof(TFertigoSettingsBlock, DoseCountEC_HourLimit) == 74);
static_assert(offsetof(TFertigoSettingsBlock, S1Spares) == 116);

// One entry of a doser schedule (".fgd"), current 16-byte form.
struct TFertigoScheduleEntry {
  LEInt32 Day;             // 0, schedule day from which the entry applies
  std::uint8_t PartA;      // 4
  std::uint8_t PartB;      // 5
  std::uint8_t PartC;      // 6
  LEWord EC_Day_SP;        // 7, hundredths of mS/cm
  LEWord EC_Night_SP;      // 9
  std::uint8_t ECPerc[5];  // 11, nutrient parts 4 to 8
};
static_assert(sizeof(TFertigoScheduleEntry) == 16);

// The older 12-byte form of a doser schedule entry, without parts 4 to 8.
struct TFertigoLegacyScheduleEntry {
  LEInt32 Day;         // 0
  std::uint8_t PartA;  // 4
  std::uint8_t PartB;  // 5
  std::uint8_t PartC;  // 6
  LEWord EC_Day_SP;    // 7
  LEWord EC_Night_SP;  // 9
  std::uint8_t Spare;  // 11, dropped
};
static_assert(sizeof(TFertigoLegacyScheduleEntry) == 12);

struct TFertigoLocalSettings {
  std::vector<TFertigoScheduleEntry> Schedule;
  TDateTime ScheduleStartDate = 0;  // 0: not set
  bool ScheduleLoaded = false;
  TDateTime ReminderDate = 0;
  std::int32_t CachedTDSFactor = 500;
};

// ---------------------------------------------------------------------------------------------
// Climate records
// ---------------------------------------------------------------------------------------------

// The climate controller's 177-byte settings image, as saved in a ".vts" file.
struct TVentaroSettingsBlock {
  std::uint8_t Bytes[177];
};
static_assert(sizeof(TVentaroSettingsBlock) == 177);

// One entry of a climate schedule (".vta"), 20 bytes.
struct TVentaroScheduleEntry {
  LEInt32 Day;               // 0, first day of the grow from which the entry applies
  std::uint8_t LightBankSP;  // 4
  LEWord LightONTODSP;       // 5, minutes after midnight
  LEWord LightONDurationSP;  // 7, minutes
  LEWord DayTempSP;          // 9, hundredths of a degree
  LEWord NightDropSP;        // 11, hundredths of a degree
  LEWord VPDorRHDaySP;       // 13
  LEWord VPDorRHNightSP;     // 15
  std::uint8_t RHMaxSP;      // 17, percent
  LEWord CO2SP;              // 18, ppm
};
static_assert(sizeof(TVentaroScheduleEntry) == 20);

struct TVentaroLocalSettings {
  std::vector<TVentaroScheduleEntry> Schedule;
  TDateTime ScheduleStartDate = 0;
  bool ScheduleLoaded = false;
};

// ---------------------------------------------------------------------------------------------
// The class family
// ---------------------------------------------------------------------------------------------

using TSystemList = std::vector<std::uint8_t>;

class TDevice {
 public:
  virtual ~TDevice() = default;
  TDevice(const TDevice&) = delete;
  TDevice& operator=(const TDevice&) = delete;

  // Returns the identity and file-name defaults to their resting values, then ResetFeatures().
  virtual void Reset();
  virtual void ResetFeatures();
  // True when n is at most 15 and in Features.
  virtual bool HasFeature(std::uint8_t n) const;
  virtual void ResetLocalSettings();
  virtual void AfterScheduleLoad();

  std::string SystemName;
  std::string DeviceName;
  std::int32_t SystemIndex = 0;  // position of SystemName in SystemTable, 0 when absent
  std::uint16_t Features = 0;    // bit n set: feature n present
  TSystemList SystemList;
  std::array<std::uint8_t, 5> DeviceCode{};  // kind number, then four characters
  std::string LogExtension;
  std::string SettingsExtension;  // no dot
  std::string ViewExtension;
  std::string ScheduleExtension;  // no dot
  std::array<std::string, 5> PageTitles;

 protected:
  // Sets the common part. C++ does not dispatch virtual calls to a derived class while a base
  // is being constructed, so each kind's constructor runs Reset() and ResetLocalSettings() itself
  // once its own part exists; the order of the steps is unchanged.
  TDevice(std::string system_name, std::string device_name);
};

class TGenericController : public TDevice {
 protected:
  using TDevice::TDevice;
};

class TUSBController : public TGenericController {
 protected:
  using TGenericController::TGenericController;
};

class TControllerWithSchedule : public TUSBController {
 protected:
  using TUSBController::TUSBController;
};

// The nutrient-dosing controller.
class TFertigo final : public TControllerWithSchedule {
 public:
  TFertigo(std::string system_name, std::string device_name);

  void ResetLocalSettings() override;

  // Reads the first 118 bytes of a ".fgs" file into SettingsBlock.
  void LoadSettings(const std::string& file_name);
  // Writes the section "Settings".
  bool ExportSettings(const std::string& export_file_name);
  // Reads a ".fgd" file into the schedule; calls AfterScheduleLoad() when after_load is set.
  void LoadSchedule(const std::string& file_name, bool after_load);
  // Writes one section "Schedule N" per entry.
  bool ExportSchedule(const std::string& export_file_name);

  TFertigoSettingsBlock SettingsBlock{};
  TFertigoLocalSettings LocalSettings;
};

// The exports return whether they wrote the export file (an empty schedule writes none).

// The climate controller.
class TVentaro final : public TControllerWithSchedule {
 public:
  TVentaro(std::string system_name, std::string device_name);

  void ResetFeatures() override;
  void ResetLocalSettings() override;

  // Reads a ".vts" file into SettingsBlock.
  void LoadSettings(const std::string& file_name);
  // Writes the section "Climate".
  bool ExportSettings(const std::string& export_file_name);
  // Reads a ".vta" file into the schedule. Raises ReadError when the file cannot be opened or
  // read.
  void LoadSchedule(const std::string& file_name);
  // Writes one section "ClimateSchedule_N" per entry; nothing (and no file) for an empty
  // schedule.
  bool ExportSchedule(const std::string& export_file_name);

  TVentaroSettingsBlock SettingsBlock{};
  TVentaroLocalSettings LocalSettings;
};

}  // namespace migratus
