// The controller class family: one object holds one loaded settings or schedule image and writes
// it to an export file. Only the doser (TFertigo) and the climate controller (TVentaro) are ever
// created; the classes between them and TDevice carry the suite's monitoring functions, which
// the converter does not use and which are not carried here.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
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

// The climate controller's 177-byte settings image, as saved in a ".vts" file: three pages of 59
// bytes (0-58, 59-117, 118-176), none of them crossed by a field. Temperatures are signed
// hundredths of a degree Celsius; the SetBool bytes hold eight one-bit flags each.
struct TVentaroSettingsBlock {
  std::uint8_t SetBool0;                            // 0, equipment installed
  std::uint8_t SetBool1;                            // 1, equipment installed; bit 6 unnamed
  std::uint8_t SetBool2;                            // 2, display and control options
  std::uint8_t SetBool3;                            // 3, alarms
  std::uint8_t SetBool5;                            // 4, outputs enabled / forced on
  std::uint8_t SetBool6;                            // 5, outputs enabled / forced on; bit 7 unnamed
  std::uint8_t Unnamed6;                            // 6, not used by the converter
  std::uint8_t AlarmDetent;                         // 7
  LEWord AirTempInTarget;                           // 8, hundredths of a degree
  LEWord AirTempInMin;                              // 10
  LEWord AirTempInMax;                              // 12
  std::uint8_t RHTarget;                            // 14, percent
  std::uint8_t RHMin;                               // 15
  std::uint8_t RHMax;                               // 16
  LEWord VPDTarget;                                 // 17
  LEWord VPDMin;                                    // 19
  LEWord VPDMax;                                    // 21
  LEWord CO2Target;                                 // 23, ppm
  std::uint8_t CO2_Min;                             // 25, steps of 25 ppm
  std::uint8_t CO2_Max;                             // 26, steps of 25 ppm
  LEWord LightMin;                                  // 27
  LEWord OffLineLogTime;                            // 29, minutes
  char DevName[10];                                 // 31, zero-padded, not terminated when full
  std::uint8_t LightBankSP;                         // 41, 1 bank 1, 2 bank 2, 3 or 4 both banks
  LEWord LightONTODSP;                              // 42, minutes after midnight
  LEWord LightONDurationSP;                         // 44, minutes
  LEWord DayTempSP;                                 // 46, hundredths of a degree
  LEWord NightDropSP;                               // 48
  LEWord VPDorRHDaySP;                              // 50
  LEWord VPDorRHNightSP;                            // 52
  std::uint8_t RHMaxSP;                             // 54, percent
  LEWord CO2SP;                                     // 55, ppm
  LEWord AirTempInHeatTarget;                       // 57
  std::uint8_t SetBool4;                            // 59, first byte of the second page
  LEWord AirConOverrideTemp;                        // 60
  LEWord FanFailOverride1LightTemp;                 // 62
  LEWord FanFailOverrideAllLightsTemp;              // 64
  std::uint8_t DehumidOverrideRH;                   // 66
  std::uint8_t DehumidOverrideRHAC;                 // 67
  LEWord CO2FailSafeFansOnCO2;                      // 68
  LEWord spareCO2InjectOverrideCO2;                 // 70
  std::uint8_t PowerFailLampCoolMins;               // 72
  std::uint8_t PowerFailLamp1OnDetentMins;          // 73
  std::uint8_t LightBank2OnDetentMins;              // 74
  std::uint8_t DayNightRampSPMins;                  // 75
  std::uint8_t NightToDayHeaterOnDetentMins;        // 76
  std::uint8_t DayToNightHumidDetentMins;           // 77
  LEWord InhibitFansInsideOutsideTempDifferential;  // 78
  std::uint8_t StartAirConBeforeDayMins;            // 80
  LEWord RHHighLowerVentingTemp;                    // 81
  std::uint8_t FogToCoolMaxRH;                      // 83
  LEWord RHHighRaiseHeatingTemp;                    // 84
  LEWord RHLowRaiseVentingTemp;                     // 86
  std::uint8_t PurgeFan1OnFreqMins;                 // 88
  std::uint8_t PurgeFan1OnDurationLoSecs;           // 89
  std::uint8_t PurgeFan1OnDurationHiSecs;           // 90
  LEWord FogToHumidifyMinTemp;                      // 91
  std::uint8_t FogPulseOnFreqSecsLo;                // 93
  std::uint8_t FogPulseOnLoSecs;                    // 94
  std::uint8_t FogPulseOnHiSecs;                    // 95
  LEWord AutoChangeToAirConAboveTempTarget;         // 96
  LEWord PeriodicAirChangeDayFreqMins;              // 98
  LEWord PeriodicAirChangeNightFreqMins;            // 100
  LEWord PeriodicAirChangeDayDurnSecs;              // 102
  LEWord PeriodicAirChangeNightDurnSecs;            // 104
  LEWord CO2InjectMinLight;                         // 106
  LEWord CO2TempBelowVentTarget;                    // 108
  LEWord CO2TempAboveVentTarget;                    // 110
  std::uint8_t CO2InjectTimeMinsMin;                // 112
  std::uint8_t CO2InjectTimeMinsMax;                // 113
  std::uint8_t CO2WaitTimeMin;                      // 114
  std::uint8_t CO2WaitTimeMax;                      // 115
  std::uint8_t CO2VentTimeMin;                      // 116
  std::uint8_t CO2VentTimeMax;                      // 117
  std::uint8_t RHProportionalRange;                 // 118, first byte of the third page
  LEWord HeaterOnTemp;                              // 119
  LEWord HeaterOffTemp;                             // 121
  LEWord FansOnTemp;                                // 123
  LEWord FansOffTemp;                               // 125
  LEWord AirConOnTemp;                              // 127
  LEWord AirConOffTemp;                             // 129
  LEWord HumidOnRH;                                 // 131
  LEWord HumidOffRH;                                // 133
  LEWord DeHumidOnRH;                               // 135
  LEWord DeHumidOffRH;                              // 137
  LEWord CO2OnPPM;                                  // 139
  LEWord CO2OffPPM;                                 // 141
  LEWord HeatingOffsetFromTempSP;                   // 143
  std::uint8_t FogPulseOnFreqSecsHi;                // 145
  std::uint8_t ECPercent[31];                       // 146, positions 28 to 58 of the third page
};
static_assert(sizeof(TVentaroSettingsBlock) == 177);
static_assert(offsetof(TVentaroSettingsBlock, DevName) == 31);
static_assert(offsetof(TVentaroSettingsBlock, SetBool4) == 59);
static_assert(offsetof(TVentaroSettingsBlock, RHProportionalRange) == 118);
static_assert(offsetof(TVentaroSettingsBlock, HeatingOffsetFromTempSP) == 143);
static_assert(offsetof(TVentaroSettingsBlock, ECPercent) == 146);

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

// What a kind's construction sets over the common part's defaults: the identity and file-name
// defaults of the suite's monitoring functions (the converter reads none of them).
struct TKindDefaults {
  std::array<std::uint8_t, 5> DeviceCode;  // kind number, then four characters
  std::string_view LogExtension;
  std::string_view SettingsExtension;  // no dot
  std::string_view ViewExtension;
  std::string_view ScheduleExtension;  // no dot
  std::array<std::string_view, 5> PageTitles;
};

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
  // is being constructed, so each kind's constructor calls SetUpKind() once its own part exists;
  // the order of the steps is unchanged.
  TDevice(std::string system_name, std::string device_name);
  // The kind's steps of construction: Reset(), the kind's defaults, ResetLocalSettings().
  void SetUpKind(const TKindDefaults& defaults);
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

  // Reads the first 118 bytes of a ".fgs" file into SettingsBlock. Raises ReadError when the
  // file cannot be opened or read or holds fewer than 118 bytes; SettingsBlock is then unchanged.
  void LoadSettings(const std::string& file_name);
  // Writes the section "Settings".
  bool ExportSettings(const std::string& export_file_name);
  // Reads a ".fgd" file into the schedule, in the current 16-byte or the older 12-byte record
  // form (see devices_fertigo_schedule.cpp for how the form is told); calls AfterScheduleLoad()
  // when after_load is set. Raises ReadError when the file cannot be opened or read; the schedule
  // is then unchanged.
  void LoadSchedule(const std::string& file_name, bool after_load);
  // Writes one section "Schedule N" per entry; nothing (and no file) for an empty schedule.
  bool ExportSchedule(const std::string& export_file_name);

  // The EC display unit that SetBool2 selects by its bits 0x02 and 0x04: "CF", "EC", "ppm", or
  // empty when both are set. A unit that holds is also recorded in the program options
  // (SetECUnitText); no export text depends on that record, so a failure to make it is reported
  // as a warning and does not stop the caller.
  std::string_view ECDisplayUnit();
  // The pH output mode that SetBool1 selects by its bits 0x40 and 0x80: "None", "Raise",
  // "Lower" or "Both".
  std::string_view pHOutputMode() const;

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

  // Reads the first 177 bytes of a ".vts" file into SettingsBlock. Raises ReadError when the
  // file cannot be opened or read or holds fewer than 177 bytes; SettingsBlock is then unchanged.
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
