// The climate controller's settings: loading a ".vts" file and the "Climate" export.
#include <cstddef>

#include "converter/core/devices.h"
#include "converter/core/devices_writers.h"
#include "converter/core/export_file.h"
#include "platform/files.h"

namespace migratus {

void TVentaro::LoadSettings(const std::string& file_name) {
  // A file that cannot be opened or holds less than one whole image raises ReadError, so that no
  // export is made from a block that was never loaded; the block only changes once the image has
  // been read in full. Bytes after the image are ignored.
  platform::InputFile file(file_name);
  TVentaroSettingsBlock block;
  file.Read(&block, sizeof block);
  SettingsBlock = block;
}

namespace {

// The offset of a field of the settings block, as a key table offset.
#define AT(field) static_cast<std::uint16_t>(offsetof(TVentaroSettingsBlock, field))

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
    WordKey("AirTempInTarget", AT(AirTempInTarget), "TEMP"),
    WordKey("AirTempInMin", AT(AirTempInMin), "TEMP"),
    WordKey("AirTempInMax", AT(AirTempInMax), "TEMP"),
    WordKey("VPDTarget", AT(VPDTarget), "OTHERS"),
    WordKey("VPDMin", AT(VPDMin), "OTHERS"),
    WordKey("VPDMax", AT(VPDMax), "OTHERS"),
    WordKey("CO2Target", AT(CO2Target), "CO2"),
    WordKey("LightMin", AT(LightMin), "OTHERS"),
    WordKey("OffLineLogTime", AT(OffLineLogTime), "DATE"),
    WordKey("LightONTODSP", AT(LightONTODSP), "DATE"),
    WordKey("LightONDurationSP", AT(LightONDurationSP), "DATE"),
    WordKey("DayTempSP", AT(DayTempSP), "TEMP"),
    WordKey("NightDropSP", AT(NightDropSP), "TEMP"),
    WordKey("VPDorRHDaySP", AT(VPDorRHDaySP), "RH"),
    WordKey("VPDorRHNightSP", AT(VPDorRHNightSP), "RH"),
    WordKey("CO2SP", AT(CO2SP), "CO2"),
    WordKey("AirTempInHeatTarget", AT(AirTempInHeatTarget), "TEMP"),
    WordKey("AirConOverrideTemp", AT(AirConOverrideTemp), "TEMP"),
    WordKey("FanFailOverride1LightTemp", AT(FanFailOverride1LightTemp), "TEMP"),
    WordKey("FanFailOverrideAllLightsTemp", AT(FanFailOverrideAllLightsTemp), "TEMP"),
    WordKey("CO2FailSafeFansOnCO2", AT(CO2FailSafeFansOnCO2), "CO2"),
    WordKey("spareCO2InjectOverrideCO2", AT(spareCO2InjectOverrideCO2), "CO2"),
    WordKey("InhibitFansInsideOutsideTempDifferential",
            AT(InhibitFansInsideOutsideTempDifferential), "TEMP"),
    WordKey("RHHighLowerVentingTemp", AT(RHHighLowerVentingTemp), "TEMP"),
    WordKey("RHHighRaiseHeatingTemp", AT(RHHighRaiseHeatingTemp), "TEMP"),
    WordKey("RHLowRaiseVentingTemp", AT(RHLowRaiseVentingTemp), "TEMP"),
    WordKey("FogToHumidifyMinTemp", AT(FogToHumidifyMinTemp), "TEMP"),
    WordKey("AutoChangeToAirConAboveTempTarget", AT(AutoChangeToAirConAboveTempTarget), "TEMP"),
    WordKey("PeriodicAirChangeDayFreqMins", AT(PeriodicAirChangeDayFreqMins), "OTHERS"),
    WordKey("PeriodicAirChangeNightFreqMins", AT(PeriodicAirChangeNightFreqMins), "OTHERS"),
    WordKey("PeriodicAirChangeDayDurnSecs", AT(PeriodicAirChangeDayDurnSecs), "OTHERS"),
    WordKey("PeriodicAirChangeNightDurnSecs", AT(PeriodicAirChangeNightDurnSecs), "OTHERS"),
    WordKey("CO2InjectMinLight", AT(CO2InjectMinLight), "CO2"),
    WordKey("CO2TempBelowVentTarget", AT(CO2TempBelowVentTarget), "CO2"),
    WordKey("CO2TempAboveVentTarget", AT(CO2TempAboveVentTarget), "CO2"),
    WordKey("HeaterOnTemp", AT(HeaterOnTemp), "TEMP"),
    WordKey("HeaterOffTemp", AT(HeaterOffTemp), "TEMP"),
    WordKey("FansOnTemp", AT(FansOnTemp), "TEMP"),
    WordKey("FansOffTemp", AT(FansOffTemp), "TEMP"),
    WordKey("AirConOnTemp", AT(AirConOnTemp), "TEMP"),
    WordKey("AirConOffTemp", AT(AirConOffTemp), "TEMP"),
    WordKey("HumidOnRH", AT(HumidOnRH), "RH"),
    WordKey("HumidOffRH", AT(HumidOffRH), "RH"),
    WordKey("DeHumidOnRH", AT(DeHumidOnRH), "RH"),
    WordKey("DeHumidOffRH", AT(DeHumidOffRH), "RH"),
    WordKey("CO2OnPPM", AT(CO2OnPPM), "OTHERS"),
    WordKey("CO2OffPPM", AT(CO2OffPPM), "OTHERS"),
    WordKey("HeatingOffsetFromTempSP", AT(HeatingOffsetFromTempSP), "TEMP"),

    // Numbered runs: ECPercent_n holds byte n of the third page, DevName_n character n.
    BytesKeys("ECPercent", AT(ECPercent), 28, 58),
    CharsKeys("DevName", AT(DevName), 0, 9),
};

#undef AT

static_assert(KeyCount(kClimateKeys) == 278);

}  // namespace

bool TVentaro::ExportSettings(const std::string& export_file_name) {
  // Every key is set in memory first; Close() writes the file. A failure on the way leaves the
  // existing file untouched.
  ExportFile file(export_file_name);
  WriteKeyRows(file, "Climate", RecordBytes(SettingsBlock), kClimateKeys);
  file.Close();
  return true;
}

}  // namespace migratus
