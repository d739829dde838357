// The climate controller's settings: loading a ".vts" file and the "Climate" export.
#include <cstddef>

#include "converter/core/devices.h"
#include "converter/core/export_file.h"
#include "converter/core/key_table.h"
#include "converter/core/settings_image.h"

namespace migratus {

// Fills SettingsBlock through LoadSettingsImage and does nothing further: no value is converted
// here, and no flag like ScheduleLoaded records that a load took place. The block keeps the stored
// form, in which a CO2 limit is a count of 25 ppm steps, so that a CO2_Min of 40 stands for 1000
// ppm, and in which seven bytes are sets of single bits. Readable values are made only on export,
// so code that reads the block directly has to do these conversions itself.
void TVentaro::LoadSettings(const std::string& file_name) {
  LoadSettingsImage(file_name, "climate settings", SettingsBlock);
}

namespace {

// Names the record type once, so that a row gives only the member. The key text and the member are
// separate arguments and nothing here compares them: a row pairing "HeaterOnTemp" with
// AT(HeaterOffTemp) would compile and leave the key count unchanged, so check both when copying a
// row. The same goes for a flag's mask. A bit without a flag row still shows in its byte's number:
// a SetBool1 of 0x41 is exported as 65, although VT_DehumidifierInstalled is the only one of its
// flags whose bit is set.
#define AT(member) KEY_TABLE_FIELD(TVentaroSettingsBlock, member)

// The keys of the section "Climate", in the order of a new export file.
constexpr KeyRow kClimateKeys[] = {
    // Flag bytes, each as a number and then bit by bit, lowest bit first; the bytes come in the
    // order 0, 1, 2, 3, 59, 4, 5.
    NumberKey("SetBool0", AT(SetBool0)),
    FlagKey("VT_Fan1Installed", AT(SetBool0), 0x01),
    FlagKey("VT_Fan2Installed", AT(SetBool0), 0x02),
    FlagKey("VT_AirconInstalled", AT(SetBool0), 0x04),
    FlagKey("VT_HeaterInstalled", AT(SetBool0), 0x08),
    FlagKey("VT_CO2SensorInstalled", AT(SetBool0), 0x10),
    FlagKey("VT_CO2InjectionInstalled", AT(SetBool0), 0x20),
    FlagKey("VT_FoggerInstalled", AT(SetBool0), 0x40),
    FlagKey("VT_HumidifierInstalled", AT(SetBool0), 0x80),
    NumberKey("SetBool1", AT(SetBool1)),
    FlagKey("VT_DehumidifierInstalled", AT(SetBool1), 0x01),
    FlagKey("VT_LightBank1Installed", AT(SetBool1), 0x02),
    FlagKey("VT_LightBank2Installed", AT(SetBool1), 0x04),
    FlagKey("VT_OutsideTempSensorInstalled", AT(SetBool1), 0x08),
    FlagKey("VT_SecondEnviroSensorInstalled", AT(SetBool1), 0x10),
    FlagKey("VT_IntruderAlarmInstalled", AT(SetBool1), 0x20),
    // bit 6 has no key
    FlagKey("VT_LightsAirCooledInstalled", AT(SetBool1), 0x80),
    NumberKey("SetBool2", AT(SetBool2)),
    FlagKey("VT_DisplayTempasDegF", AT(SetBool2), 0x01),
    FlagKey("VT_USADateFormat", AT(SetBool2), 0x02),
    FlagKey("VT_ControlbyVPD", AT(SetBool2), 0x04),
    FlagKey("VT_FailSafeAlarm", AT(SetBool2), 0x08),
    FlagKey("VT_FailSafeTriggered", AT(SetBool2), 0x10),
    FlagKey("VT_AlarmBeeperMuted", AT(SetBool2), 0x20),
    FlagKey("VT_DehumidifyByAC", AT(SetBool2), 0x40),
    FlagKey("VT_PurgingForHighRHInstalled", AT(SetBool2), 0x80),
    NumberKey("SetBool3", AT(SetBool3)),
    FlagKey("VT_AirTempInAlarm", AT(SetBool3), 0x01),
    FlagKey("VT_RHAlarm", AT(SetBool3), 0x02),
    FlagKey("VT_CO2Alarm", AT(SetBool3), 0x04),
    FlagKey("VT_LightAlarm", AT(SetBool3), 0x08),
    FlagKey("VT_IntruderAlarm", AT(SetBool3), 0x10),
    FlagKey("VT_PowerFailAlarm", AT(SetBool3), 0x20),
    FlagKey("VT_CO2InjectionEnabled", AT(SetBool3), 0x40),
    FlagKey("VT_LampOverTempSensor", AT(SetBool3), 0x80),
    NumberKey("SetBool4", AT(SetBool4)),
    FlagKey("VT_ReduceCO2InjectHotFreqVenting", AT(SetBool4), 0x01),
    FlagKey("VT_PeriodicAirChangeWhileAirCon", AT(SetBool4), 0x02),
    FlagKey("VT_InjectCO2F1Running", AT(SetBool4), 0x04),
    FlagKey("VT_LightingOverride", AT(SetBool4), 0x08),
    FlagKey("VT_ForceOnAirConDuringDay", AT(SetBool4), 0x10),
    FlagKey("VT_AllowHumidificationAtNight", AT(SetBool4), 0x20),
    FlagKey("VT_CO2Extraction", AT(SetBool4), 0x40),
    FlagKey("VT_ExtendedCO2Range", AT(SetBool4), 0x80),
    NumberKey("SetBool5", AT(SetBool5)),
    FlagKey("VT_Fan1Enabled", AT(SetBool5), 0x01),
    FlagKey("VT_Fan1ForceON", AT(SetBool5), 0x02),
    FlagKey("VT_Fan2orAirConEnabled", AT(SetBool5), 0x04),
    FlagKey("VT_Fan2orAirConForceON", AT(SetBool5), 0x08),
    FlagKey("VT_HeaterEnabled", AT(SetBool5), 0x10),
    FlagKey("VT_HeaterForceON", AT(SetBool5), 0x20),
    FlagKey("VT_DehumidifierEnabled", AT(SetBool5), 0x40),
    FlagKey("VT_DehumidifierForceON", AT(SetBool5), 0x80),
    NumberKey("SetBool6", AT(SetBool6)),
    FlagKey("VT_HumidifierOrFoggerEnabled", AT(SetBool6), 0x01),
    FlagKey("VT_HumidifierOrFoggerForceON", AT(SetBool6), 0x02),
    FlagKey("VT_LightBank1Enabled", AT(SetBool6), 0x04),
    FlagKey("VT_LightBank1ForceON", AT(SetBool6), 0x08),
    FlagKey("VT_LightBank2Enabled", AT(SetBool6), 0x10),
    FlagKey("VT_LightBank2ForceON", AT(SetBool6), 0x20),
    FlagKey("VT_PurgingForHighRHEnabled", AT(SetBool6), 0x40),
    // bit 7 has no key

    // Plain bytes; the CO2 limits are held in steps of 25 ppm.
    NumberKey("AlarmDetent", AT(AlarmDetent)),
    NumberKey("RHTarget", AT(RHTarget)),
    NumberKey("RHMin", AT(RHMin)),
    NumberKey("RHMax", AT(RHMax)),
    Times25Key("CO2_Min", AT(CO2_Min)),
    Times25Key("CO2_Max", AT(CO2_Max)),
    NumberKey("LightBankSP", AT(LightBankSP)),
    NumberKey("RHMaxSP", AT(RHMaxSP)),
    NumberKey("DehumidOverrideRH", AT(DehumidOverrideRH)),
    NumberKey("DehumidOverrideRHAC", AT(DehumidOverrideRHAC)),
    NumberKey("PowerFailLampCoolMins", AT(PowerFailLampCoolMins)),
    NumberKey("PowerFailLamp1OnDetentMins", AT(PowerFailLamp1OnDetentMins)),
    NumberKey("LightBank2OnDetentMins", AT(LightBank2OnDetentMins)),
    NumberKey("DayNightRampSPMins", AT(DayNightRampSPMins)),
    NumberKey("NightToDayHeaterOnDetentMins", AT(NightToDayHeaterOnDetentMins)),
    NumberKey("DayToNightHumidDetentMins", AT(DayToNightHumidDetentMins)),
    NumberKey("StartAirConBeforeDayMins", AT(StartAirConBeforeDayMins)),
    NumberKey("FogToCoolMaxRH", AT(FogToCoolMaxRH)),
    NumberKey("PurgeFan1OnFreqMins", AT(PurgeFan1OnFreqMins)),
    NumberKey("PurgeFan1OnDurationLoSecs", AT(PurgeFan1OnDurationLoSecs)),
    NumberKey("PurgeFan1OnDurationHiSecs", AT(PurgeFan1OnDurationHiSecs)),
    NumberKey("FogPulseOnFreqSecsLo", AT(FogPulseOnFreqSecsLo)),
    NumberKey("FogPulseOnLoSecs", AT(FogPulseOnLoSecs)),
    NumberKey("FogPulseOnHiSecs", AT(FogPulseOnHiSecs)),
    NumberKey("CO2InjectTimeMinsMin", AT(CO2InjectTimeMinsMin)),
    NumberKey("CO2InjectTimeMinsMax", AT(CO2InjectTimeMinsMax)),
    NumberKey("CO2WaitTimeMin", AT(CO2WaitTimeMin)),
    NumberKey("CO2WaitTimeMax", AT(CO2WaitTimeMax)),
    NumberKey("CO2VentTimeMin", AT(CO2VentTimeMin)),
    NumberKey("CO2VentTimeMax", AT(CO2VentTimeMax)),
    NumberKey("RHProportionalRange", AT(RHProportionalRange)),
    NumberKey("FogPulseOnFreqSecsHi", AT(FogPulseOnFreqSecsHi)),

    // Word fields: name_LOW, name_HIGHT and the value by its kind.
    WordKey("AirTempInTarget", AT(AirTempInTarget), ValueKind::Temp),
    WordKey("AirTempInMin", AT(AirTempInMin), ValueKind::Temp),
    WordKey("AirTempInMax", AT(AirTempInMax), ValueKind::Temp),
    WordKey("VPDTarget", AT(VPDTarget), ValueKind::Others),
    WordKey("VPDMin", AT(VPDMin), ValueKind::Others),
    WordKey("VPDMax", AT(VPDMax), ValueKind::Others),
    WordKey("CO2Target", AT(CO2Target), ValueKind::Co2),
    WordKey("LightMin", AT(LightMin), ValueKind::Others),
    WordKey("OffLineLogTime", AT(OffLineLogTime), ValueKind::Date),
    WordKey("LightONTODSP", AT(LightONTODSP), ValueKind::Date),
    WordKey("LightONDurationSP", AT(LightONDurationSP), ValueKind::Date),
    WordKey("DayTempSP", AT(DayTempSP), ValueKind::Temp),
    WordKey("NightDropSP", AT(NightDropSP), ValueKind::Temp),
    WordKey("VPDorRHDaySP", AT(VPDorRHDaySP), ValueKind::Rh),
    WordKey("VPDorRHNightSP", AT(VPDorRHNightSP), ValueKind::Rh),
    WordKey("CO2SP", AT(CO2SP), ValueKind::Co2),
    WordKey("AirTempInHeatTarget", AT(AirTempInHeatTarget), ValueKind::Temp),
    WordKey("AirConOverrideTemp", AT(AirConOverrideTemp), ValueKind::Temp),
    WordKey("FanFailOverride1LightTemp", AT(FanFailOverride1LightTemp), ValueKind::Temp),
    WordKey("FanFailOverrideAllLightsTemp", AT(FanFailOverrideAllLightsTemp), ValueKind::Temp),
    WordKey("CO2FailSafeFansOnCO2", AT(CO2FailSafeFansOnCO2), ValueKind::Co2),
    WordKey("spareCO2InjectOverrideCO2", AT(spareCO2InjectOverrideCO2), ValueKind::Co2),
    WordKey("InhibitFansInsideOutsideTempDifferential",
            AT(InhibitFansInsideOutsideTempDifferential), ValueKind::Temp),
    WordKey("RHHighLowerVentingTemp", AT(RHHighLowerVentingTemp), ValueKind::Temp),
    WordKey("RHHighRaiseHeatingTemp", AT(RHHighRaiseHeatingTemp), ValueKind::Temp),
    WordKey("RHLowRaiseVentingTemp", AT(RHLowRaiseVentingTemp), ValueKind::Temp),
    WordKey("FogToHumidifyMinTemp", AT(FogToHumidifyMinTemp), ValueKind::Temp),
    WordKey("AutoChangeToAirConAboveTempTarget", AT(AutoChangeToAirConAboveTempTarget),
            ValueKind::Temp),
    WordKey("PeriodicAirChangeDayFreqMins", AT(PeriodicAirChangeDayFreqMins), ValueKind::Others),
    WordKey("PeriodicAirChangeNightFreqMins", AT(PeriodicAirChangeNightFreqMins),
            ValueKind::Others),
    WordKey("PeriodicAirChangeDayDurnSecs", AT(PeriodicAirChangeDayDurnSecs), ValueKind::Others),
    WordKey("PeriodicAirChangeNightDurnSecs", AT(PeriodicAirChangeNightDurnSecs),
            ValueKind::Others),
    WordKey("CO2InjectMinLight", AT(CO2InjectMinLight), ValueKind::Co2),
    WordKey("CO2TempBelowVentTarget", AT(CO2TempBelowVentTarget), ValueKind::Co2),
    WordKey("CO2TempAboveVentTarget", AT(CO2TempAboveVentTarget), ValueKind::Co2),
    WordKey("HeaterOnTemp", AT(HeaterOnTemp), ValueKind::Temp),
    WordKey("HeaterOffTemp", AT(HeaterOffTemp), ValueKind::Temp),
    WordKey("FansOnTemp", AT(FansOnTemp), ValueKind::Temp),
    WordKey("FansOffTemp", AT(FansOffTemp), ValueKind::Temp),
    WordKey("AirConOnTemp", AT(AirConOnTemp), ValueKind::Temp),
    WordKey("AirConOffTemp", AT(AirConOffTemp), ValueKind::Temp),
    WordKey("HumidOnRH", AT(HumidOnRH), ValueKind::Rh),
    WordKey("HumidOffRH", AT(HumidOffRH), ValueKind::Rh),
    WordKey("DeHumidOnRH", AT(DeHumidOnRH), ValueKind::Rh),
    WordKey("DeHumidOffRH", AT(DeHumidOffRH), ValueKind::Rh),
    WordKey("CO2OnPPM", AT(CO2OnPPM), ValueKind::Others),
    WordKey("CO2OffPPM", AT(CO2OffPPM), ValueKind::Others),
    WordKey("HeatingOffsetFromTempSP", AT(HeatingOffsetFromTempSP), ValueKind::Temp),

    // Numbered runs: ECPercent_n holds byte n of the third page, DevName_n character n.
    BytesKeys("ECPercent", AT(ECPercent), 28, 58),
    CharsKeys("DevName", AT(DevName), 0, 9),
};

#undef AT

// Counts keys, not rows. The 7 flag bytes give 7 numbers and 54 flags, the plain bytes 32 keys,
// the 48 word fields three each, so 144, and the two runs 31 (28 to 58, both ends included) and 10
// (0 to 9): 7 + 54 + 32 + 144 + 31 + 10 = 278. Adding a row therefore raises the number by 1 for a
// byte or flag, by 3 for a word and by the length of the range for a run. The check notices a lost
// or doubled row, but not two rows in the wrong order or one that reads the wrong member.
static_assert(KeyCount(kClimateKeys) == 278);

}  // namespace

// Exports SettingsBlock as it stands and does not ask whether LoadSettings has run, so call that
// first; otherwise the keys describe whatever the block held before. ExportSchedule returns false
// when it has no entries, but a settings block has no such empty case: the full set of keys is set
// on each call, zero values included. The result is true whenever the method returns, so a caller
// cannot learn of a failure from it.
bool TVentaro::ExportSettings(const std::string& export_file_name) {
  // Every key is set in memory first; Close() writes the file. A failure on the way leaves the
  // existing file untouched.
  ExportFile file(export_file_name);
  // The rows refer to places inside a TVentaroSettingsBlock, while RecordBytes passes the block on
  // as bytes, so table and block must belong to the same type. KeyRow does not show which type
  // that is, since the schedule's table uses the same row type for TVentaroScheduleEntry; take
  // care to keep the pairs together. The section name is fixed, so a second export to the same
  // file addresses the same keys again instead of adding a numbered section as the schedule does.
  WriteKeyRows(file, "Climate", RecordBytes(SettingsBlock), kClimateKeys);
  // Has to stay after WriteKeyRows, as keys set later would miss the file. Without this call the
  // method would still return true, but with nothing saved.
  file.Close();
  return true;
}

}  // namespace migratus
