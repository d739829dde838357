// The doser's settings: loading a ".fgs" file, the two derived settings and the "Settings" export.
#include <fmt/format.h>

#include <string>
#include <string_view>

#include "converter/core/GLB.h"
#include "converter/core/devices.h"
#include "converter/core/export_file.h"
#include "converter/core/key_table.h"
#include "converter/core/run_warnings.h"
#include "converter/core/settings_image.h"
#include "converter/core/value_text.h"
#include "platform/error.h"

namespace migratus {

// Fills SettingsBlock, the raw image that the flag queries and the export below read. The tests
// require that a file shorter than the 118-byte block raises ReadError and leaves the block as it
// was, and that bytes after the first 118 are ignored.
void TFertigo::LoadSettings(const std::string& file_name) {
  LoadSettingsImage(file_name, "doser settings", SettingsBlock);
}

// Maps two bits of SetBool2 to a unit name and hands the matching label to SetECUnitText, so
// unlike pHOutputMode a call changes state outside the doser. The other six bits play no part:
// 0xF9 has both masks clear and gives "EC", 0xFB has 0x02 set and gives "CF". The returned views
// point at string literals and so outlive the doser.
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
    // Both bits have to agree with the row, not just the one that is set; otherwise 0x06 would
    // pass for "CF". The rows hold three different pairs, so at most one can match.
    if (unit.cf_bit != cf_bit || unit.ppm_bit != ppm_bit) continue;
    try {
      // The label is a separate text from the returned unit, and its spaces count: " CF  " is
      // passed on as it stands, while the export key gets "CF".
      SetECUnitText(unit.label);
    } catch (const Error& error) {
      // The unit depends on the flags alone, so failing to store the label costs a warning and not
      // the export. The detail is appended only when there is one, so that the message does not
      // end in a bare colon. Exceptions not derived from Error still leave the function.
      ReportWarning(error.detail().empty()
                        ? fmt::format("The program options were not updated: {}", error.what())
                        : fmt::format("The program options were not updated: {}: {}", error.what(),
                                      error.detail()));
    }
    // Reached after a warning as well, so the ECUnit key has the same value whether or not the
    // label could be stored.
    return unit.unit;
  }
  // Reached for 0x06, both bits set. The export then writes ECUnit with an empty value, and a
  // label stored by an earlier call stays, because SetECUnitText was not called.
  return {};
}

// Reads the two top bits of SetBool1 as one number from 0 to 3. They have no FlagKey rows in the
// table below, so apart from the whole SetBool1 byte, the text under FG_pH_Output is where they
// show in the export.
std::string_view TFertigo::pHOutputMode() const {
  // The position in this array is the sum computed below, so the texts cannot be reordered without
  // changing the weights too.
  static constexpr std::string_view kModes[] = {"None", "Raise", "Lower", "Both"};
  // Mask 0x40 counts 1 and mask 0x80 counts 2, which keeps the index within the four texts. 0xC0
  // gives 1 + 2 = 3, "Both"; 0x3F gives 0, "None".
  const int raise = IsFlagSet(SettingsBlock.SetBool1, 0x40) ? 1 : 0;
  const int lower = IsFlagSet(SettingsBlock.SetBool1, 0x80) ? 2 : 0;
  return kModes[raise + lower];
}

namespace {

// Which derived text a KeyForm::Derived row of the settings table takes.
enum DerivedSetting : std::uint16_t { kPhOutput, kEcUnit };

// Names a member of the settings block, so that no row carries a hand-written offset. A WordKey
// row stands for three keys, the low byte, the high byte and the value: the bytes 0x29 0x09 in
// NutrientTempMax give NutrientTempMax_LOW=41, NutrientTempMax_HIGHT=9 and a value made from 2345.
// The numbered runs give one key for each number from first to last, so ECPercent 4 to 8 gives
// five.
#define AT(member) KEY_TABLE_FIELD(TFertigoSettingsBlock, member)

// The section "Settings": flag bytes with their bits (and the two derived settings), single
// bytes, word fields, numbered runs.
constexpr KeyRow kSettingsKeys[] = {
    NumberKey("SetBool0", AT(SetBool0)),
    FlagKey("FG_IrrigateDayOnly", AT(SetBool0), 0x01),
    FlagKey("FG_WaterEnabled", AT(SetBool0), 0x02),
    FlagKey("FG_IrrigEnabled", AT(SetBool0), 0x04),
    FlagKey("FG_ECDoseEnabled", AT(SetBool0), 0x08),
    FlagKey("FG_pHraise", AT(SetBool0), 0x10),
    FlagKey("FG_ExternalAlarm", AT(SetBool0), 0x20),
    FlagKey("FG_SequentialOutputDrive", AT(SetBool0), 0x40),
    FlagKey("FG_ProportionalDosing", AT(SetBool0), 0x80),
    NumberKey("SetBool1", AT(SetBool1)),
    FlagKey("FG_DoseECNow", AT(SetBool1), 0x01),
    FlagKey("FG_DosepHNow", AT(SetBool1), 0x02),
    // Mask 0x04 of SetBool1 has no key; 0x08 is written under two.
    FlagKey("FG_IrrigateWaterNow", AT(SetBool1), 0x08),
    FlagKey("FG_IRRIGATION0_FORCED", AT(SetBool1), 0x08),
    FlagKey("FG_IrrigByTOD", AT(SetBool1), 0x10),
    FlagKey("FG_DiffECDayNight", AT(SetBool1), 0x20),
    DerivedKey("FG_pH_Output", kPhOutput),
    NumberKey("SetBool2", AT(SetBool2)),
    FlagKey("FG_DisplayTempasDegF", AT(SetBool2), 0x01),
    DerivedKey("ECUnit", kEcUnit),
    FlagKey("FG_USADateFormat", AT(SetBool2), 0x08),
    FlagKey("FG_Irrigation", AT(SetBool2), 0x10),
    FlagKey("FG_WaterToReduceEC", AT(SetBool2), 0x20),
    FlagKey("FG_UsingAlarm", AT(SetBool2), 0x40),
    FlagKey("FG_DisplayClock", AT(SetBool2), 0x80),
    NumberKey("SetBool3", AT(SetBool3)),
    FlagKey("FG_AlarmECenabled", AT(SetBool3), 0x01),
    FlagKey("FG_AlarmpHenabled", AT(SetBool3), 0x02),
    FlagKey("FG_AlarmNutTempenabled", AT(SetBool3), 0x04),
    FlagKey("FG_AlarmBeeperMuted", AT(SetBool3), 0x08),
    FlagKey("FG_ECRangeLockoutEnabled", AT(SetBool3), 0x10),
    FlagKey("FG_pHRangeLockoutEnabled", AT(SetBool3), 0x20),
    FlagKey("FG_USE_MAIN_IRRIG_PUMP", AT(SetBool3), 0x40),
    FlagKey("FG_phDoseEnabled", AT(SetBool3), 0x80),
    NumberKey("SetBool4", AT(SetBool4)),
    FlagKey("FG_RESTORED_FROM_DISK", AT(SetBool4), 0x01),
    FlagKey("FG_IRRIGATION0_TIMERS_RESET", AT(SetBool4), 0x02),
    FlagKey("FG_GENERATE_LOG_ON_SIG_EVENT", AT(SetBool4), 0x04),
    FlagKey("FG_IRRIGATION1_FORCE_IRRIG", AT(SetBool4), 0x08),
    FlagKey("FG_IRRIGATION1_TOD", AT(SetBool4), 0x10),
    FlagKey("FG_IRRIGATION1_DAYONLY", AT(SetBool4), 0x20),
    FlagKey("FG_IRRIGATION1_TIMERS_RESET", AT(SetBool4), 0x40),
    FlagKey("FG_IRRIGATION1_ENABLED", AT(SetBool4), 0x80),
    NumberKey("SetBool5", AT(SetBool5)),
    FlagKey("FG_IRRIG_TRIGGER_SEQUENTIAL", AT(SetBool5), 0x01),
    FlagKey("FG_DOSECOUNT_LIMITS_ENABLED", AT(SetBool5), 0x02),
    FlagKey("FG_DOSECOUNT_ALARM_ENABLED", AT(SetBool5), 0x04),
    FlagKey("FG_IRRIGATION2_FORCE_IRRIG", AT(SetBool5), 0x08),
    FlagKey("FG_IRRIGATION2_TOD", AT(SetBool5), 0x10),
    FlagKey("FG_IRRIGATION2_DAYONLY", AT(SetBool5), 0x20),
    FlagKey("FG_IRRIGATION2_TIMERS_RESET", AT(SetBool5), 0x40),
    FlagKey("FG_IRRIGATION2_ENABLED", AT(SetBool5), 0x80),
    NumberKey("SetBool6", AT(SetBool6)),
    FlagKey("FG_IRRIG_USE_STATION_OUTPUTS", AT(SetBool6), 0x01),
    FlagKey("FG_EC_DOSECOUNT_RESET", AT(SetBool6), 0x02),
    FlagKey("FG_PH_DOSECOUNT_RESET", AT(SetBool6), 0x04),
    FlagKey("FG_IRRIGATION3_FORCE_IRRIG", AT(SetBool6), 0x08),
    FlagKey("FG_IRRIGATION3_TOD", AT(SetBool6), 0x10),
    FlagKey("FG_IRRIGATION3_DAYONLY", AT(SetBool6), 0x20),
    FlagKey("FG_IRRIGATION3_TIMERS_RESET", AT(SetBool6), 0x40),
    FlagKey("FG_IRRIGATION3_ENABLED", AT(SetBool6), 0x80),
    NumberKey("AlarmDetent", AT(AlarmDetent)),
    NumberKey("EC_Max", AT(EC_Max)),
    NumberKey("EC_Min", AT(EC_Min)),
    TenthsKey("pH_Max", AT(pH_Max)),
    TenthsKey("pH_Min", AT(pH_Min)),
    NumberKey("pH_SP", AT(pH_SP)),  // as stored, unlike pH_Max and pH_Min
    NumberKey("ECDoseTimeMax", AT(ECDoseTimeMax)),
    NumberKey("ECDoseTimeMin", AT(ECDoseTimeMin)),
    NumberKey("ECAPercent", AT(ECAPercent)),
    NumberKey("ECBPercent", AT(ECBPercent)),
    NumberKey("ECCPercent", AT(ECCPercent)),
    NumberKey("pHDoseTimeMax", AT(pHDoseTimeMax)),
    NumberKey("pHDoseTimeMin", AT(pHDoseTimeMin)),
    NumberKey("ValveLatency", AT(ValveLatency)),
    NumberKey("DoseInterval", AT(DoseInterval)),
    NumberKey("WaterDoseTime", AT(WaterDoseTime)),
    NumberKey("Dawn", AT(Dawn)),
    NumberKey("Dusk", AT(Dusk)),
    NumberKey("DoseNoParts", AT(DoseNoParts)),
    NumberKey("CalibrateTemp", AT(CalibrateTemp)),
    NumberKey("Irrig_Stations", AT(Irrig_Stations)),
    NumberKey("DoseCountEC_HourLimit", AT(DoseCountEC_HourLimit)),
    NumberKey("DoseCountpH_HourLimit", AT(DoseCountpH_HourLimit)),
    NumberKey("EC_DoseCount_Hr", AT(EC_DoseCount_Hr)),
    NumberKey("pH_DoseCount_Hr", AT(pH_DoseCount_Hr)),
    WordKey("NutrientTempMax", AT(NutrientTempMax), ValueKind::Temp),
    WordKey("NutrientTempMin", AT(NutrientTempMin), ValueKind::Temp),
    WordKey("EC_Day_SP", AT(EC_Day_SP), ValueKind::Others),  // raw hundredths of mS/cm
    WordKey("EC_Night_SP", AT(EC_Night_SP), ValueKind::Others),
    WordKey("IrrigDuration", AT(IrrigDuration), ValueKind::Date),
    WordKey("IrrigOverrideTimeDay", AT(IrrigOverrideTimeDay), ValueKind::Date),
    WordKey("IrrigOverrideTimeNight", AT(IrrigOverrideTimeNight), ValueKind::Date),
    WordKey("IrrigationTOD", AT(IrrigationTOD), ValueKind::Date),
    WordKey("CalibpH7_0", AT(CalibpH7_0), ValueKind::pH),
    WordKey("CalibpH4_0", AT(CalibpH4_0), ValueKind::pH),
    WordKey("CalibrateEC", AT(CalibrateEC), ValueKind::EcEc),
    WordKey("TDSFactor", AT(TDSFactor), ValueKind::Others),
    WordKey("OffLineLogTime", AT(OffLineLogTime), ValueKind::Date),
    WordKey("DPH_EC", AT(DPH_EC), ValueKind::EcEc),
    WordKey("DoseCount_RestrictTime", AT(DoseCount_RestrictTime), ValueKind::Date),
    WordKey("Irrig1_Duration", AT(Irrig1_Duration), ValueKind::Date),
    WordKey("Irrig1_OverrideTimeDay", AT(Irrig1_OverrideTimeDay), ValueKind::Date),
    WordKey("Irrig1_OverrideTimeNight", AT(Irrig1_OverrideTimeNight), ValueKind::Date),
    WordKey("Irrig1_TOD", AT(Irrig1_TOD), ValueKind::Date),
    WordKey("Irrig2_Duration", AT(Irrig2_Duration), ValueKind::Date),
    WordKey("Irrig2_OverrideTimeDay", AT(Irrig2_OverrideTimeDay), ValueKind::Date),
    WordKey("Irrig2_OverrideTimeNight", AT(Irrig2_OverrideTimeNight), ValueKind::Date),
    WordKey("Irrig2_TOD", AT(Irrig2_TOD), ValueKind::Date),
    WordKey("Irrig3_Duration", AT(Irrig3_Duration), ValueKind::Date),
    WordKey("Irrig3_OverrideTimeDay", AT(Irrig3_OverrideTimeDay), ValueKind::Date),
    WordKey("Irrig3_OverrideTimeNight", AT(Irrig3_OverrideTimeNight), ValueKind::Date),
    WordKey("Irrig3_TOD", AT(Irrig3_TOD), ValueKind::Date),
    WordKey("EC_Interval_Timer", AT(EC_Interval_Timer), ValueKind::Date),
    WordKey("pH_Interval_Timer", AT(pH_Interval_Timer), ValueKind::Date),
    WordKey("EC_DoseCount", AT(EC_DoseCount), ValueKind::Others),
    WordKey("pH_DoseCount", AT(pH_DoseCount), ValueKind::Others),
    WordKey("EC_DoseCount_RestrictTimer", AT(EC_DoseCount_RestrictTimer), ValueKind::Others),
    WordKey("pH_DoseCount_RestrictTimer", AT(pH_DoseCount_RestrictTimer), ValueKind::Others),
    BytesKeys("ECPercent", AT(ECPercent), 4, 8),  // nutrient parts 4 to 8
    BytesKeys("LCD_Contrast", AT(LCD_Contrast), 0, 2),
    BytesKeys("S1Spares", AT(S1Spares), 57, 58),  // positions within the second 59-byte page
    CharsKeys("DevName", AT(DevName), 0, 9),
};
#undef AT

// The flag bytes with their bits and derived texts give 61 keys, the single bytes 25, the 33 words
// three each, 99, and the numbered runs 5 + 3 + 2 + 10 = 20, together 205. A row added or dropped
// stops the build here, and the count in the tests has to change with it.
static_assert(KeyCount(kSettingsKeys) == 205);

}  // namespace

// Writes whatever SettingsBlock holds; nothing here checks that a load came first. An exception
// while writing leaves the function before Close, so the caller gets the error and no result.
bool TFertigo::ExportSettings(const std::string& export_file_name) {
  ExportFile file(export_file_name);
  // The rows are read from the raw bytes of the block, except the two derived ones, whose text
  // comes from the callback.
  WriteKeyRows(file, "Settings", RecordBytes(SettingsBlock), kSettingsKeys,
               [this](std::uint16_t which) {
                 // Any number other than kPhOutput is taken as the EC unit, so a third
                 // DerivedSetting would need its own branch. Asking for the unit also stores its
                 // label, so exporting a doser touches the program options and can raise a
                 // warning.
                 return std::string(which == kPhOutput ? pHOutputMode() : ECDisplayUnit());
               });
  // Written is asked after Close, so its answer takes in whatever closing does to the file.
  file.Close();
  return file.Written();
}

}  // namespace migratus
