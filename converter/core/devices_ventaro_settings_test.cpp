#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "converter/core/conversion_run.h"
#include "converter/core/devices.h"
#include "converter/core/test_util.h"
#include "converter/core/value_text.h"
#include "platform/error.h"

namespace migratus {
namespace {

using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;

constexpr std::size_t kBlockSize = 177;

// The export of a block that holds only zero bytes.
constexpr const char* kZeroBlockKeys =
    "SetBool0=0\r\n"
    "VT_Fan1Installed=False\r\n"
    "VT_Fan2Installed=False\r\n"
    "VT_AirconInstalled=False\r\n"
    "VT_HeaterInstalled=False\r\n"
    "VT_CO2SensorInstalled=False\r\n"
    "VT_CO2InjectionInstalled=False\r\n"
    "VT_FoggerInstalled=False\r\n"
    "VT_HumidifierInstalled=False\r\n"
    "SetBool1=0\r\n"
    "VT_DehumidifierInstalled=False\r\n"
    "VT_LightBank1Installed=False\r\n"
    "VT_LightBank2Installed=False\r\n"
    "VT_OutsideTempSensorInstalled=False\r\n"
    "VT_SecondEnviroSensorInstalled=False\r\n"
    "VT_IntruderAlarmInstalled=False\r\n"
    "VT_LightsAirCooledInstalled=False\r\n"
    "SetBool2=0\r\n"
    "VT_DisplayTempasDegF=False\r\n"
    "VT_USADateFormat=False\r\n"
    "VT_ControlbyVPD=False\r\n"
    "VT_FailSafeAlarm=False\r\n"
    "VT_FailSafeTriggered=False\r\n"
    "VT_AlarmBeeperMuted=False\r\n"
    "VT_DehumidifyByAC=False\r\n"
    "VT_PurgingForHighRHInstalled=False\r\n"
    "SetBool3=0\r\n"
    "VT_AirTempInAlarm=False\r\n"
    "VT_RHAlarm=False\r\n"
    "VT_CO2Alarm=False\r\n"
    "VT_LightAlarm=False\r\n"
    "VT_IntruderAlarm=False\r\n"
    "VT_PowerFailAlarm=False\r\n"
    "VT_CO2InjectionEnabled=False\r\n"
    "VT_LampOverTempSensor=False\r\n"
    "SetBool4=0\r\n"
    "VT_ReduceCO2InjectHotFreqVenting=False\r\n"
    "VT_PeriodicAirChangeWhileAirCon=False\r\n"
    "VT_InjectCO2F1Running=False\r\n"
    "VT_LightingOverride=False\r\n"
    "VT_ForceOnAirConDuringDay=False\r\n"
    "VT_AllowHumidificationAtNight=False\r\n"
    "VT_CO2Extraction=False\r\n"
    "VT_ExtendedCO2Range=False\r\n"
    "SetBool5=0\r\n"
    "VT_Fan1Enabled=False\r\n"
    "VT_Fan1ForceON=False\r\n"
    "VT_Fan2orAirConEnabled=False\r\n"
    "VT_Fan2orAirConForceON=False\r\n"
    "VT_HeaterEnabled=False\r\n"
    "VT_HeaterForceON=False\r\n"
    "VT_DehumidifierEnabled=False\r\n"
    "VT_DehumidifierForceON=False\r\n"
    "SetBool6=0\r\n"
    "VT_HumidifierOrFoggerEnabled=False\r\n"
    "VT_HumidifierOrFoggerForceON=False\r\n"
    "VT_LightBank1Enabled=False\r\n"
    "VT_LightBank1ForceON=False\r\n"
    "VT_LightBank2Enabled=False\r\n"
    "VT_LightBank2ForceON=False\r\n"
    "VT_PurgingForHighRHEnabled=False\r\n"
    "AlarmDetent=0\r\n"
    "RHTarget=0\r\n"
    "RHMin=0\r\n"
    "RHMax=0\r\n"
    "CO2_Min=0\r\n"
    "CO2_Max=0\r\n"
    "LightBankSP=0\r\n"
    "RHMaxSP=0\r\n"
    "DehumidOverrideRH=0\r\n"
    "DehumidOverrideRHAC=0\r\n"
    "PowerFailLampCoolMins=0\r\n"
    "PowerFailLamp1OnDetentMins=0\r\n"
    "LightBank2OnDetentMins=0\r\n"
    "DayNightRampSPMins=0\r\n"
    "NightToDayHeaterOnDetentMins=0\r\n"
    "DayToNightHumidDetentMins=0\r\n"
    "StartAirConBeforeDayMins=0\r\n"
    "FogToCoolMaxRH=0\r\n"
    "PurgeFan1OnFreqMins=0\r\n"
    "PurgeFan1OnDurationLoSecs=0\r\n"
    "PurgeFan1OnDurationHiSecs=0\r\n"
    "FogPulseOnFreqSecsLo=0\r\n"
    "FogPulseOnLoSecs=0\r\n"
    "FogPulseOnHiSecs=0\r\n"
    "CO2InjectTimeMinsMin=0\r\n"
    "CO2InjectTimeMinsMax=0\r\n"
    "CO2WaitTimeMin=0\r\n"
    "CO2WaitTimeMax=0\r\n"
    "CO2VentTimeMin=0\r\n"
    "CO2VentTimeMax=0\r\n"
    "RHProportionalRange=0\r\n"
    "FogPulseOnFreqSecsHi=0\r\n"
    "AirTempInTarget_LOW=0\r\n"
    "AirTempInTarget_HIGHT=0\r\n"
    "AirTempInTarget=0\r\n"
    "AirTempInMin_LOW=0\r\n"
    "AirTempInMin_HIGHT=0\r\n"
    "AirTempInMin=0\r\n"
    "AirTempInMax_LOW=0\r\n"
    "AirTempInMax_HIGHT=0\r\n"
    "AirTempInMax=0\r\n"
    "VPDTarget_LOW=0\r\n"
    "VPDTarget_HIGHT=0\r\n"
    "VPDTarget=0\r\n"
    "VPDMin_LOW=0\r\n"
    "VPDMin_HIGHT=0\r\n"
    "VPDMin=0\r\n"
    "VPDMax_LOW=0\r\n"
    "VPDMax_HIGHT=0\r\n"
    "VPDMax=0\r\n"
    "CO2Target_LOW=0\r\n"
    "CO2Target_HIGHT=0\r\n"
    "CO2Target=0\r\n"
    "LightMin_LOW=0\r\n"
    "LightMin_HIGHT=0\r\n"
    "LightMin=0\r\n"
    "OffLineLogTime_LOW=0\r\n"
    "OffLineLogTime_HIGHT=0\r\n"
    "OffLineLogTime=00:00\r\n"
    "LightONTODSP_LOW=0\r\n"
    "LightONTODSP_HIGHT=0\r\n"
    "LightONTODSP=00:00\r\n"
    "LightONDurationSP_LOW=0\r\n"
    "LightONDurationSP_HIGHT=0\r\n"
    "LightONDurationSP=00:00\r\n"
    "DayTempSP_LOW=0\r\n"
    "DayTempSP_HIGHT=0\r\n"
    "DayTempSP=0\r\n"
    "NightDropSP_LOW=0\r\n"
    "NightDropSP_HIGHT=0\r\n"
    "NightDropSP=0\r\n"
    "VPDorRHDaySP_LOW=0\r\n"
    "VPDorRHDaySP_HIGHT=0\r\n"
    "VPDorRHDaySP=0\r\n"
    "VPDorRHNightSP_LOW=0\r\n"
    "VPDorRHNightSP_HIGHT=0\r\n"
    "VPDorRHNightSP=0\r\n"
    "CO2SP_LOW=0\r\n"
    "CO2SP_HIGHT=0\r\n"
    "CO2SP=0\r\n"
    "AirTempInHeatTarget_LOW=0\r\n"
    "AirTempInHeatTarget_HIGHT=0\r\n"
    "AirTempInHeatTarget=0\r\n"
    "AirConOverrideTemp_LOW=0\r\n"
    "AirConOverrideTemp_HIGHT=0\r\n"
    "AirConOverrideTemp=0\r\n"
    "FanFailOverride1LightTemp_LOW=0\r\n"
    "FanFailOverride1LightTemp_HIGHT=0\r\n"
    "FanFailOverride1LightTemp=0\r\n"
    "FanFailOverrideAllLightsTemp_LOW=0\r\n"
    "FanFailOverrideAllLightsTemp_HIGHT=0\r\n"
    "FanFailOverrideAllLightsTemp=0\r\n"
    "CO2FailSafeFansOnCO2_LOW=0\r\n"
    "CO2FailSafeFansOnCO2_HIGHT=0\r\n"
    "CO2FailSafeFansOnCO2=0\r\n"
    "spareCO2InjectOverrideCO2_LOW=0\r\n"
    "spareCO2InjectOverrideCO2_HIGHT=0\r\n"
    "spareCO2InjectOverrideCO2=0\r\n"
    "InhibitFansInsideOutsideTempDifferential_LOW=0\r\n"
    "InhibitFansInsideOutsideTempDifferential_HIGHT=0\r\n"
    "InhibitFansInsideOutsideTempDifferential=0\r\n"
    "RHHighLowerVentingTemp_LOW=0\r\n"
    "RHHighLowerVentingTemp_HIGHT=0\r\n"
    "RHHighLowerVentingTemp=0\r\n"
    "RHHighRaiseHeatingTemp_LOW=0\r\n"
    "RHHighRaiseHeatingTemp_HIGHT=0\r\n"
    "RHHighRaiseHeatingTemp=0\r\n"
    "RHLowRaiseVentingTemp_LOW=0\r\n"
    "RHLowRaiseVentingTemp_HIGHT=0\r\n"
    "RHLowRaiseVentingTemp=0\r\n"
    "FogToHumidifyMinTemp_LOW=0\r\n"
    "FogToHumidifyMinTemp_HIGHT=0\r\n"
    "FogToHumidifyMinTemp=0\r\n"
    "AutoChangeToAirConAboveTempTarget_LOW=0\r\n"
    "AutoChangeToAirConAboveTempTarget_HIGHT=0\r\n"
    "AutoChangeToAirConAboveTempTarget=0\r\n"
    "PeriodicAirChangeDayFreqMins_LOW=0\r\n"
    "PeriodicAirChangeDayFreqMins_HIGHT=0\r\n"
    "PeriodicAirChangeDayFreqMins=0\r\n"
    "PeriodicAirChangeNightFreqMins_LOW=0\r\n"
    "PeriodicAirChangeNightFreqMins_HIGHT=0\r\n"
    "PeriodicAirChangeNightFreqMins=0\r\n"
    "PeriodicAirChangeDayDurnSecs_LOW=0\r\n"
    "PeriodicAirChangeDayDurnSecs_HIGHT=0\r\n"
    "PeriodicAirChangeDayDurnSecs=0\r\n"
    "PeriodicAirChangeNightDurnSecs_LOW=0\r\n"
    "PeriodicAirChangeNightDurnSecs_HIGHT=0\r\n"
    "PeriodicAirChangeNightDurnSecs=0\r\n"
    "CO2InjectMinLight_LOW=0\r\n"
    "CO2InjectMinLight_HIGHT=0\r\n"
    "CO2InjectMinLight=0\r\n"
    "CO2TempBelowVentTarget_LOW=0\r\n"
    "CO2TempBelowVentTarget_HIGHT=0\r\n"
    "CO2TempBelowVentTarget=0\r\n"
    "CO2TempAboveVentTarget_LOW=0\r\n"
    "CO2TempAboveVentTarget_HIGHT=0\r\n"
    "CO2TempAboveVentTarget=0\r\n"
    "HeaterOnTemp_LOW=0\r\n"
    "HeaterOnTemp_HIGHT=0\r\n"
    "HeaterOnTemp=0\r\n"
    "HeaterOffTemp_LOW=0\r\n"
    "HeaterOffTemp_HIGHT=0\r\n"
    "HeaterOffTemp=0\r\n"
    "FansOnTemp_LOW=0\r\n"
    "FansOnTemp_HIGHT=0\r\n"
    "FansOnTemp=0\r\n"
    "FansOffTemp_LOW=0\r\n"
    "FansOffTemp_HIGHT=0\r\n"
    "FansOffTemp=0\r\n"
    "AirConOnTemp_LOW=0\r\n"
    "AirConOnTemp_HIGHT=0\r\n"
    "AirConOnTemp=0\r\n"
    "AirConOffTemp_LOW=0\r\n"
    "AirConOffTemp_HIGHT=0\r\n"
    "AirConOffTemp=0\r\n"
    "HumidOnRH_LOW=0\r\n"
    "HumidOnRH_HIGHT=0\r\n"
    "HumidOnRH=0\r\n"
    "HumidOffRH_LOW=0\r\n"
    "HumidOffRH_HIGHT=0\r\n"
    "HumidOffRH=0\r\n"
    "DeHumidOnRH_LOW=0\r\n"
    "DeHumidOnRH_HIGHT=0\r\n"
    "DeHumidOnRH=0\r\n"
    "DeHumidOffRH_LOW=0\r\n"
    "DeHumidOffRH_HIGHT=0\r\n"
    "DeHumidOffRH=0\r\n"
    "CO2OnPPM_LOW=0\r\n"
    "CO2OnPPM_HIGHT=0\r\n"
    "CO2OnPPM=0\r\n"
    "CO2OffPPM_LOW=0\r\n"
    "CO2OffPPM_HIGHT=0\r\n"
    "CO2OffPPM=0\r\n"
    "HeatingOffsetFromTempSP_LOW=0\r\n"
    "HeatingOffsetFromTempSP_HIGHT=0\r\n"
    "HeatingOffsetFromTempSP=0\r\n"
    "ECPercent_28=0\r\n"
    "ECPercent_29=0\r\n"
    "ECPercent_30=0\r\n"
    "ECPercent_31=0\r\n"
    "ECPercent_32=0\r\n"
    "ECPercent_33=0\r\n"
    "ECPercent_34=0\r\n"
    "ECPercent_35=0\r\n"
    "ECPercent_36=0\r\n"
    "ECPercent_37=0\r\n"
    "ECPercent_38=0\r\n"
    "ECPercent_39=0\r\n"
    "ECPercent_40=0\r\n"
    "ECPercent_41=0\r\n"
    "ECPercent_42=0\r\n"
    "ECPercent_43=0\r\n"
    "ECPercent_44=0\r\n"
    "ECPercent_45=0\r\n"
    "ECPercent_46=0\r\n"
    "ECPercent_47=0\r\n"
    "ECPercent_48=0\r\n"
    "ECPercent_49=0\r\n"
    "ECPercent_50=0\r\n"
    "ECPercent_51=0\r\n"
    "ECPercent_52=0\r\n"
    "ECPercent_53=0\r\n"
    "ECPercent_54=0\r\n"
    "ECPercent_55=0\r\n"
    "ECPercent_56=0\r\n"
    "ECPercent_57=0\r\n"
    "ECPercent_58=0\r\n"
    "DevName_0=\r\n"
    "DevName_1=\r\n"
    "DevName_2=\r\n"
    "DevName_3=\r\n"
    "DevName_4=\r\n"
    "DevName_5=\r\n"
    "DevName_6=\r\n"
    "DevName_7=\r\n"
    "DevName_8=\r\n"
    "DevName_9=\r\n";

// The export of the block whose byte at offset i is i: every byte differs from every other, so
// a key read from a wrong offset shows up.
constexpr const char* kDistinctBlockKeys =
    "SetBool0=0\r\n"
    "VT_Fan1Installed=False\r\n"
    "VT_Fan2Installed=False\r\n"
    "VT_AirconInstalled=False\r\n"
    "VT_HeaterInstalled=False\r\n"
    "VT_CO2SensorInstalled=False\r\n"
    "VT_CO2InjectionInstalled=False\r\n"
    "VT_FoggerInstalled=False\r\n"
    "VT_HumidifierInstalled=False\r\n"
    "SetBool1=1\r\n"
    "VT_DehumidifierInstalled=True\r\n"
    "VT_LightBank1Installed=False\r\n"
    "VT_LightBank2Installed=False\r\n"
    "VT_OutsideTempSensorInstalled=False\r\n"
    "VT_SecondEnviroSensorInstalled=False\r\n"
    "VT_IntruderAlarmInstalled=False\r\n"
    "VT_LightsAirCooledInstalled=False\r\n"
    "SetBool2=2\r\n"
    "VT_DisplayTempasDegF=False\r\n"
    "VT_USADateFormat=True\r\n"
    "VT_ControlbyVPD=False\r\n"
    "VT_FailSafeAlarm=False\r\n"
    "VT_FailSafeTriggered=False\r\n"
    "VT_AlarmBeeperMuted=False\r\n"
    "VT_DehumidifyByAC=False\r\n"
    "VT_PurgingForHighRHInstalled=False\r\n"
    "SetBool3=3\r\n"
    "VT_AirTempInAlarm=True\r\n"
    "VT_RHAlarm=True\r\n"
    "VT_CO2Alarm=False\r\n"
    "VT_LightAlarm=False\r\n"
    "VT_IntruderAlarm=False\r\n"
    "VT_PowerFailAlarm=False\r\n"
    "VT_CO2InjectionEnabled=False\r\n"
    "VT_LampOverTempSensor=False\r\n"
    "SetBool4=59\r\n"
    "VT_ReduceCO2InjectHotFreqVenting=True\r\n"
    "VT_PeriodicAirChangeWhileAirCon=True\r\n"
    "VT_InjectCO2F1Running=False\r\n"
    "VT_LightingOverride=True\r\n"
    "VT_ForceOnAirConDuringDay=True\r\n"
    "VT_AllowHumidificationAtNight=True\r\n"
    "VT_CO2Extraction=False\r\n"
    "VT_ExtendedCO2Range=False\r\n"
    "SetBool5=4\r\n"
    "VT_Fan1Enabled=False\r\n"
    "VT_Fan1ForceON=False\r\n"
    "VT_Fan2orAirConEnabled=True\r\n"
    "VT_Fan2orAirConForceON=False\r\n"
    "VT_HeaterEnabled=False\r\n"
    "VT_HeaterForceON=False\r\n"
    "VT_DehumidifierEnabled=False\r\n"
    "VT_DehumidifierForceON=False\r\n"
    "SetBool6=5\r\n"
    "VT_HumidifierOrFoggerEnabled=True\r\n"
    "VT_HumidifierOrFoggerForceON=False\r\n"
    "VT_LightBank1Enabled=True\r\n"
    "VT_LightBank1ForceON=False\r\n"
    "VT_LightBank2Enabled=False\r\n"
    "VT_LightBank2ForceON=False\r\n"
    "VT_PurgingForHighRHEnabled=False\r\n"
    "AlarmDetent=7\r\n"
    "RHTarget=14\r\n"
    "RHMin=15\r\n"
    "RHMax=16\r\n"
    "CO2_Min=625\r\n"
    "CO2_Max=650\r\n"
    "LightBankSP=41\r\n"
    "RHMaxSP=54\r\n"
    "DehumidOverrideRH=66\r\n"
    "DehumidOverrideRHAC=67\r\n"
    "PowerFailLampCoolMins=72\r\n"
    "PowerFailLamp1OnDetentMins=73\r\n"
    "LightBank2OnDetentMins=74\r\n"
    "DayNightRampSPMins=75\r\n"
    "NightToDayHeaterOnDetentMins=76\r\n"
    "DayToNightHumidDetentMins=77\r\n"
    "StartAirConBeforeDayMins=80\r\n"
    "FogToCoolMaxRH=83\r\n"
    "PurgeFan1OnFreqMins=88\r\n"
    "PurgeFan1OnDurationLoSecs=89\r\n"
    "PurgeFan1OnDurationHiSecs=90\r\n"
    "FogPulseOnFreqSecsLo=93\r\n"
    "FogPulseOnLoSecs=94\r\n"
    "FogPulseOnHiSecs=95\r\n"
    "CO2InjectTimeMinsMin=112\r\n"
    "CO2InjectTimeMinsMax=113\r\n"
    "CO2WaitTimeMin=114\r\n"
    "CO2WaitTimeMax=115\r\n"
    "CO2VentTimeMin=116\r\n"
    "CO2VentTimeMax=117\r\n"
    "RHProportionalRange=118\r\n"
    "FogPulseOnFreqSecsHi=145\r\n"
    "AirTempInTarget_LOW=8\r\n"
    "AirTempInTarget_HIGHT=9\r\n"
    "AirTempInTarget=23.1200008392334\r\n"
    "AirTempInMin_LOW=10\r\n"
    "AirTempInMin_HIGHT=11\r\n"
    "AirTempInMin=28.2600002288818\r\n"
    "AirTempInMax_LOW=12\r\n"
    "AirTempInMax_HIGHT=13\r\n"
    "AirTempInMax=33.4000015258789\r\n"
    "VPDTarget_LOW=17\r\n"
    "VPDTarget_HIGHT=18\r\n"
    "VPDTarget=4625\r\n"
    "VPDMin_LOW=19\r\n"
    "VPDMin_HIGHT=20\r\n"
    "VPDMin=5139\r\n"
    "VPDMax_LOW=21\r\n"
    "VPDMax_HIGHT=22\r\n"
    "VPDMax=5653\r\n"
    "CO2Target_LOW=23\r\n"
    "CO2Target_HIGHT=24\r\n"
    "CO2Target=6167\r\n"
    "LightMin_LOW=27\r\n"
    "LightMin_HIGHT=28\r\n"
    "LightMin=7195\r\n"
    "OffLineLogTime_LOW=29\r\n"
    "OffLineLogTime_HIGHT=30\r\n"
    "OffLineLogTime=00:00\r\n"
    "LightONTODSP_LOW=42\r\n"
    "LightONTODSP_HIGHT=43\r\n"
    "LightONTODSP=00:00\r\n"
    "LightONDurationSP_LOW=44\r\n"
    "LightONDurationSP_HIGHT=45\r\n"
    "LightONDurationSP=00:00\r\n"
    "DayTempSP_LOW=46\r\n"
    "DayTempSP_HIGHT=47\r\n"
    "DayTempSP=120.779998779297\r\n"
    "NightDropSP_LOW=48\r\n"
    "NightDropSP_HIGHT=49\r\n"
    "NightDropSP=125.919998168945\r\n"
    "VPDorRHDaySP_LOW=50\r\n"
    "VPDorRHDaySP_HIGHT=51\r\n"
    "VPDorRHDaySP=13106\r\n"
    "VPDorRHNightSP_LOW=52\r\n"
    "VPDorRHNightSP_HIGHT=53\r\n"
    "VPDorRHNightSP=13620\r\n"
    "CO2SP_LOW=55\r\n"
    "CO2SP_HIGHT=56\r\n"
    "CO2SP=14391\r\n"
    "AirTempInHeatTarget_LOW=57\r\n"
    "AirTempInHeatTarget_HIGHT=58\r\n"
    "AirTempInHeatTarget=149.050003051758\r\n"
    "AirConOverrideTemp_LOW=60\r\n"
    "AirConOverrideTemp_HIGHT=61\r\n"
    "AirConOverrideTemp=156.759994506836\r\n"
    "FanFailOverride1LightTemp_LOW=62\r\n"
    "FanFailOverride1LightTemp_HIGHT=63\r\n"
    "FanFailOverride1LightTemp=161.899993896484\r\n"
    "FanFailOverrideAllLightsTemp_LOW=64\r\n"
    "FanFailOverrideAllLightsTemp_HIGHT=65\r\n"
    "FanFailOverrideAllLightsTemp=167.039993286133\r\n"
    "CO2FailSafeFansOnCO2_LOW=68\r\n"
    "CO2FailSafeFansOnCO2_HIGHT=69\r\n"
    "CO2FailSafeFansOnCO2=17732\r\n"
    "spareCO2InjectOverrideCO2_LOW=70\r\n"
    "spareCO2InjectOverrideCO2_HIGHT=71\r\n"
    "spareCO2InjectOverrideCO2=18246\r\n"
    "InhibitFansInsideOutsideTempDifferential_LOW=78\r\n"
    "InhibitFansInsideOutsideTempDifferential_HIGHT=79\r\n"
    "InhibitFansInsideOutsideTempDifferential=203.020004272461\r\n"
    "RHHighLowerVentingTemp_LOW=81\r\n"
    "RHHighLowerVentingTemp_HIGHT=82\r\n"
    "RHHighLowerVentingTemp=210.729995727539\r\n"
    "RHHighRaiseHeatingTemp_LOW=84\r\n"
    "RHHighRaiseHeatingTemp_HIGHT=85\r\n"
    "RHHighRaiseHeatingTemp=218.440002441406\r\n"
    "RHLowRaiseVentingTemp_LOW=86\r\n"
    "RHLowRaiseVentingTemp_HIGHT=87\r\n"
    "RHLowRaiseVentingTemp=223.580001831055\r\n"
    "FogToHumidifyMinTemp_LOW=91\r\n"
    "FogToHumidifyMinTemp_HIGHT=92\r\n"
    "FogToHumidifyMinTemp=236.429992675781\r\n"
    "AutoChangeToAirConAboveTempTarget_LOW=96\r\n"
    "AutoChangeToAirConAboveTempTarget_HIGHT=97\r\n"
    "AutoChangeToAirConAboveTempTarget=249.279998779297\r\n"
    "PeriodicAirChangeDayFreqMins_LOW=98\r\n"
    "PeriodicAirChangeDayFreqMins_HIGHT=99\r\n"
    "PeriodicAirChangeDayFreqMins=25442\r\n"
    "PeriodicAirChangeNightFreqMins_LOW=100\r\n"
    "PeriodicAirChangeNightFreqMins_HIGHT=101\r\n"
    "PeriodicAirChangeNightFreqMins=25956\r\n"
    "PeriodicAirChangeDayDurnSecs_LOW=102\r\n"
    "PeriodicAirChangeDayDurnSecs_HIGHT=103\r\n"
    "PeriodicAirChangeDayDurnSecs=26470\r\n"
    "PeriodicAirChangeNightDurnSecs_LOW=104\r\n"
    "PeriodicAirChangeNightDurnSecs_HIGHT=105\r\n"
    "PeriodicAirChangeNightDurnSecs=26984\r\n"
    "CO2InjectMinLight_LOW=106\r\n"
    "CO2InjectMinLight_HIGHT=107\r\n"
    "CO2InjectMinLight=27498\r\n"
    "CO2TempBelowVentTarget_LOW=108\r\n"
    "CO2TempBelowVentTarget_HIGHT=109\r\n"
    "CO2TempBelowVentTarget=28012\r\n"
    "CO2TempAboveVentTarget_LOW=110\r\n"
    "CO2TempAboveVentTarget_HIGHT=111\r\n"
    "CO2TempAboveVentTarget=28526\r\n"
    "HeaterOnTemp_LOW=119\r\n"
    "HeaterOnTemp_HIGHT=120\r\n"
    "HeaterOnTemp=308.390014648438\r\n"
    "HeaterOffTemp_LOW=121\r\n"
    "HeaterOffTemp_HIGHT=122\r\n"
    "HeaterOffTemp=313.529998779297\r\n"
    "FansOnTemp_LOW=123\r\n"
    "FansOnTemp_HIGHT=124\r\n"
    "FansOnTemp=318.670013427734\r\n"
    "FansOffTemp_LOW=125\r\n"
    "FansOffTemp_HIGHT=126\r\n"
    "FansOffTemp=323.809997558594\r\n"
    "AirConOnTemp_LOW=127\r\n"
    "AirConOnTemp_HIGHT=128\r\n"
    "AirConOnTemp=-326.410003662109\r\n"
    "AirConOffTemp_LOW=129\r\n"
    "AirConOffTemp_HIGHT=130\r\n"
    "AirConOffTemp=-321.269989013672\r\n"
    "HumidOnRH_LOW=131\r\n"
    "HumidOnRH_HIGHT=132\r\n"
    "HumidOnRH=-31613\r\n"
    "HumidOffRH_LOW=133\r\n"
    "HumidOffRH_HIGHT=134\r\n"
    "HumidOffRH=-31099\r\n"
    "DeHumidOnRH_LOW=135\r\n"
    "DeHumidOnRH_HIGHT=136\r\n"
    "DeHumidOnRH=-30585\r\n"
    "DeHumidOffRH_LOW=137\r\n"
    "DeHumidOffRH_HIGHT=138\r\n"
    "DeHumidOffRH=-30071\r\n"
    "CO2OnPPM_LOW=139\r\n"
    "CO2OnPPM_HIGHT=140\r\n"
    "CO2OnPPM=-29557\r\n"
    "CO2OffPPM_LOW=141\r\n"
    "CO2OffPPM_HIGHT=142\r\n"
    "CO2OffPPM=-29043\r\n"
    "HeatingOffsetFromTempSP_LOW=143\r\n"
    "HeatingOffsetFromTempSP_HIGHT=144\r\n"
    "HeatingOffsetFromTempSP=-285.290008544922\r\n"
    "ECPercent_28=146\r\n"
    "ECPercent_29=147\r\n"
    "ECPercent_30=148\r\n"
    "ECPercent_31=149\r\n"
    "ECPercent_32=150\r\n"
    "ECPercent_33=151\r\n"
    "ECPercent_34=152\r\n"
    "ECPercent_35=153\r\n"
    "ECPercent_36=154\r\n"
    "ECPercent_37=155\r\n"
    "ECPercent_38=156\r\n"
    "ECPercent_39=157\r\n"
    "ECPercent_40=158\r\n"
    "ECPercent_41=159\r\n"
    "ECPercent_42=160\r\n"
    "ECPercent_43=161\r\n"
    "ECPercent_44=162\r\n"
    "ECPercent_45=163\r\n"
    "ECPercent_46=164\r\n"
    "ECPercent_47=165\r\n"
    "ECPercent_48=166\r\n"
    "ECPercent_49=167\r\n"
    "ECPercent_50=168\r\n"
    "ECPercent_51=169\r\n"
    "ECPercent_52=170\r\n"
    "ECPercent_53=171\r\n"
    "ECPercent_54=172\r\n"
    "ECPercent_55=173\r\n"
    "ECPercent_56=174\r\n"
    "ECPercent_57=175\r\n"
    "ECPercent_58=176\r\n"
    "DevName_0=\x1f\r\n"
    "DevName_1= \r\n"
    "DevName_2=!\r\n"
    "DevName_3=\"\r\n"
    "DevName_4=#\r\n"
    "DevName_5=$\r\n"
    "DevName_6=%\r\n"
    "DevName_7=&\r\n"
    "DevName_8='\r\n"
    "DevName_9=(\r\n";

std::string Section(const char* keys) {
  return std::string("[Climate]\r\n") + keys;
}

std::string DistinctBytes() {
  std::string bytes(kBlockSize, '\0');
  for (std::size_t i = 0; i < kBlockSize; ++i)
    bytes[i] = static_cast<char>(i);
  return bytes;
}

// Loads `bytes` as a ".vts" file and returns the export text; `existing_export` is there before.
std::string Convert(const std::string& bytes, const std::string& existing_export = {}) {
  TempDir dir;
  WriteBytes(dir.File("a.vts"), bytes);
  if (!existing_export.empty()) WriteBytes(dir.File("a.vts.ini"), existing_export);
  TVentaro climate("1", "2");
  climate.LoadSettings(dir.File("a.vts"));
  EXPECT_TRUE(climate.ExportSettings(dir.File("a.vts.ini")));
  return ReadBytes(dir.File("a.vts.ini"));
}

// The keys and values of an export text, in file order.
std::vector<std::pair<std::string, std::string>> Entries(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> entries;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    std::string line = text.substr(start, end - start);
    auto equals = line.find('=');
    if (equals != std::string::npos)
      entries.emplace_back(line.substr(0, equals), line.substr(equals + 1));
  }
  return entries;
}

std::map<std::string, std::string> Values(const std::string& text) {
  auto entries = Entries(text);
  return {entries.begin(), entries.end()};
}

TEST(ClimateSettings, ZeroBlockExportsEveryKey) {
  ScopedFormatSettings dot({'.', '/', ':'});
  EXPECT_EQ(Convert(std::string(kBlockSize, '\0')), Section(kZeroBlockKeys));
  EXPECT_EQ(Entries(Section(kZeroBlockKeys)).size(), 278u);
}

TEST(ClimateSettings, EveryByteGoesToItsOwnKeys) {
  ScopedFormatSettings dot({'.', '/', ':'});
  EXPECT_EQ(Convert(DistinctBytes()), Section(kDistinctBlockKeys));
}

TEST(ClimateSettings, ValueExamples) {
  ScopedFormatSettings dot({'.', '/', ':'});
  struct Case {
    std::vector<std::pair<std::size_t, std::uint8_t>> bytes;  // offset, value
    std::vector<std::pair<const char*, const char*>> keys;    // key, expected value
  } cases[] = {
      {{{8, 0x29}, {9, 0x09}},
       {{"AirTempInTarget_LOW", "41"},
        {"AirTempInTarget_HIGHT", "9"},
        {"AirTempInTarget", "23.4500007629395"}}},
      {{{8, 0xFF}, {9, 0xFF}},
       {{"AirTempInTarget_LOW", "255"},
        {"AirTempInTarget_HIGHT", "255"},
        {"AirTempInTarget", "-0.00999999977648258"}}},
      {{{143, 0x6A}, {144, 0xFF}}, {{"HeatingOffsetFromTempSP", "-1.5"}}},
      {{{42, 90}}, {{"LightONTODSP", "01:30"}}},
      {{{42, 0x9F}, {43, 0x05}}, {{"LightONTODSP", "23:59"}}},
      {{{42, 0xA0}, {43, 0x05}}, {{"LightONTODSP", "00:00"}, {"LightONTODSP_LOW", "160"}}},
      {{{42, 0xFF}, {43, 0xFF}}, {{"LightONTODSP", "00:00"}, {"LightONTODSP_HIGHT", "255"}}},
      {{{44, 0x58}, {45, 0x02}}, {{"LightONDurationSP", "10:00"}}},
      {{{29, 0x68}, {30, 0x01}}, {{"OffLineLogTime", "06:00"}}},
      {{{23, 0x18}, {24, 0xFC}},
       {{"CO2Target_LOW", "24"}, {"CO2Target_HIGHT", "252"}, {"CO2Target", "-1000"}}},
      {{{50, 0xFF}, {51, 0x7F}}, {{"VPDorRHDaySP", "32767"}}},
      {{{17, 0x00}, {18, 0x80}}, {{"VPDTarget", "-32768"}}},
      {{{25, 255}, {26, 1}}, {{"CO2_Min", "6375"}, {"CO2_Max", "25"}}},
      {{{146, 7}, {147, 8}, {176, 9}},
       {{"ECPercent_28", "7"},
        {"ECPercent_29", "8"},
        {"ECPercent_57", "0"},
        {"ECPercent_58", "9"}}},
      {{{31, 'G'}, {32, 'r'}, {33, 0}, {40, 0xE9}},
       {{"DevName_0", "G"}, {"DevName_1", "r"}, {"DevName_2", ""}, {"DevName_9", "\xE9"}}},
      {{{59, 0x81}, {4, 0x80}, {5, 0xC0}},
       {{"SetBool4", "129"},
        {"VT_ReduceCO2InjectHotFreqVenting", "True"},
        {"VT_ExtendedCO2Range", "True"},
        {"SetBool5", "128"},
        {"VT_DehumidifierForceON", "True"},
        {"SetBool6", "192"},
        {"VT_PurgingForHighRHEnabled", "True"}}},
  };
  for (const Case& c : cases) {
    std::string bytes(kBlockSize, '\0');
    for (auto [offset, value] : c.bytes)
      bytes[offset] = static_cast<char>(value);
    auto values = Values(Convert(bytes));
    EXPECT_EQ(values.size(), 278u);
    for (auto [key, expected] : c.keys)
      EXPECT_EQ(values[key], expected) << key;
  }
}

// Each flag byte with one bit set turns exactly its own key "True"; the unnamed bits none.
TEST(ClimateSettings, EachFlagBitHasItsOwnKey) {
  ScopedFormatSettings dot({'.', '/', ':'});
  struct FlagByte {
    std::size_t offset;
    const char* number_key;
    const char* bits[8];  // nullptr: no key
  } flag_bytes[] = {
      {0,
       "SetBool0",
       {"VT_Fan1Installed", "VT_Fan2Installed", "VT_AirconInstalled", "VT_HeaterInstalled",
        "VT_CO2SensorInstalled", "VT_CO2InjectionInstalled", "VT_FoggerInstalled",
        "VT_HumidifierInstalled"}},
      {1,
       "SetBool1",
       {"VT_DehumidifierInstalled", "VT_LightBank1Installed", "VT_LightBank2Installed",
        "VT_OutsideTempSensorInstalled", "VT_SecondEnviroSensorInstalled",
        "VT_IntruderAlarmInstalled", nullptr, "VT_LightsAirCooledInstalled"}},
      {2,
       "SetBool2",
       {"VT_DisplayTempasDegF", "VT_USADateFormat", "VT_ControlbyVPD", "VT_FailSafeAlarm",
        "VT_FailSafeTriggered", "VT_AlarmBeeperMuted", "VT_DehumidifyByAC",
        "VT_PurgingForHighRHInstalled"}},
      {3,
       "SetBool3",
       {"VT_AirTempInAlarm", "VT_RHAlarm", "VT_CO2Alarm", "VT_LightAlarm", "VT_IntruderAlarm",
        "VT_PowerFailAlarm", "VT_CO2InjectionEnabled", "VT_LampOverTempSensor"}},
      {59,
       "SetBool4",
       {"VT_ReduceCO2InjectHotFreqVenting", "VT_PeriodicAirChangeWhileAirCon",
        "VT_InjectCO2F1Running", "VT_LightingOverride", "VT_ForceOnAirConDuringDay",
        "VT_AllowHumidificationAtNight", "VT_CO2Extraction", "VT_ExtendedCO2Range"}},
      {4,
       "SetBool5",
       {"VT_Fan1Enabled", "VT_Fan1ForceON", "VT_Fan2orAirConEnabled", "VT_Fan2orAirConForceON",
        "VT_HeaterEnabled", "VT_HeaterForceON", "VT_DehumidifierEnabled",
        "VT_DehumidifierForceON"}},
      {5,
       "SetBool6",
       {"VT_HumidifierOrFoggerEnabled", "VT_HumidifierOrFoggerForceON", "VT_LightBank1Enabled",
        "VT_LightBank1ForceON", "VT_LightBank2Enabled", "VT_LightBank2ForceON",
        "VT_PurgingForHighRHEnabled", nullptr}},
  };
  for (const FlagByte& flags : flag_bytes) {
    for (int bit = 0; bit < 8; ++bit) {
      std::string bytes(kBlockSize, '\0');
      bytes[flags.offset] = static_cast<char>(1 << bit);
      std::vector<std::string> set;
      std::string number;
      for (const auto& [key, value] : Entries(Convert(bytes))) {
        if (value == "True") set.push_back(key);
        if (key == flags.number_key) number = value;
      }
      std::vector<std::string> expected;
      if (flags.bits[bit] != nullptr) expected.push_back(flags.bits[bit]);
      EXPECT_EQ(set, expected) << flags.number_key << " bit " << bit;
      EXPECT_EQ(number, std::to_string(1 << bit)) << flags.number_key << " bit " << bit;
    }
  }
}

// Under a comma decimal separator and a full-stop time separator every fractional value carries
// a comma and every time a full stop; nothing else changes.
TEST(ClimateSettings, RegionalSeparators) {
  std::string expected;
  for (const auto& [key, value] : Entries(kDistinctBlockKeys)) {
    std::string local = value;
    bool fraction = local.find('.') != std::string::npos && key.rfind("DevName_", 0) != 0;
    bool time = local.size() == 5 && local[2] == ':';
    if (fraction) local[local.find('.')] = ',';
    if (time) local[2] = '.';
    expected += key + "=" + local + "\r\n";
  }
  ScopedFormatSettings regional({',', '.', '.'});
  EXPECT_EQ(Convert(DistinctBytes()), Section(expected.c_str()));

  std::string bytes(kBlockSize, '\0');
  bytes[42] = 90;
  bytes[8] = 0x29;
  bytes[9] = 0x09;
  auto values = Values(Convert(bytes));
  EXPECT_EQ(values["LightONTODSP"], "01.30");
  EXPECT_EQ(values["AirTempInTarget"], "23,4500007629395");
}

TEST(ClimateSettings, LoadTakesTheFirstWholeImage) {
  TempDir dir;
  std::string image = DistinctBytes();
  WriteBytes(dir.File("long.vts"), image + std::string(23, '\xEE'));
  TVentaro climate("1", "2");
  climate.LoadSettings(dir.File("long.vts"));
  EXPECT_EQ(std::memcmp(&climate.SettingsBlock, image.data(), kBlockSize), 0);
  // The loader carries every byte as it is, meaningful or not.
  EXPECT_EQ(climate.SettingsBlock.LightONTODSP.Unsigned(), 42 + 43 * 256);
  EXPECT_EQ(climate.SettingsBlock.SetBool4, 59);
  EXPECT_EQ(climate.SettingsBlock.ECPercent[30], 176);
  EXPECT_EQ(climate.SettingsBlock.DevName[9], 40);
}

// A file that cannot be opened or holds less than a whole image stops the conversion with
// ReadError naming the file; the block keeps what it held and no export is written or changed.
TEST(ClimateSettings, ReadFailuresRaiseAndWriteNothing) {
  TempDir dir;
  WriteBytes(dir.File("short.vts"), std::string(kBlockSize - 1, '\x55'));
  WriteBytes(dir.File("empty.vts"), "");
  std::filesystem::create_directory(dir.File("folder.vts"));
  for (const char* name : {"missing.vts", "folder.vts", "short.vts", "empty.vts"}) {
    std::string input = dir.File(name);
    TVentaro climate("1", "2");
    try {
      climate.LoadSettings(input);
      ADD_FAILURE() << name << " loaded";
    } catch (const ReadError& error) {
      EXPECT_NE(std::string(error.what()).find(input), std::string::npos) << error.what();
    }
    EXPECT_EQ(std::memcmp(&climate.SettingsBlock, std::string(kBlockSize, '\0').data(), kBlockSize),
              0)
        << name;

    EXPECT_THROW(ConvertFile(InputKind::ClimateSettings, input, input + ".ini"), ReadError) << name;
    EXPECT_FALSE(std::filesystem::exists(input + ".ini")) << name;
  }
  // An earlier export stays as it was.
  WriteBytes(dir.File("short.vts.ini"), "[Climate]\r\nRHTarget=40\r\n");
  EXPECT_THROW(
      ConvertFile(InputKind::ClimateSettings, dir.File("short.vts"), dir.File("short.vts.ini")),
      ReadError);
  EXPECT_EQ(ReadBytes(dir.File("short.vts.ini")), "[Climate]\r\nRHTarget=40\r\n");
}

// Converting into an existing export replaces the converted values where they stand, adds the
// missing keys at the end of the section, and keeps everything else.
TEST(ClimateSettings, UpdatesAnExistingExportInPlace) {
  ScopedFormatSettings dot({'.', '/', ':'});
  const std::string before =
      "[Other]\r\nA=1\r\n[Climate]\r\nForeign=x\r\nrhtarget=99\r\n[Later]\r\nB=2\r\n";
  std::string zero(kBlockSize, '\0');
  std::string text = Convert(zero, before);

  std::string rest = kZeroBlockKeys;
  rest.erase(rest.find("RHTarget=0\r\n"), std::string("RHTarget=0\r\n").size());
  EXPECT_EQ(text, "[Other]\r\nA=1\r\n[Climate]\r\nForeign=x\r\nrhtarget=0\r\n" + rest +
                      "[Later]\r\nB=2\r\n");
  // A second conversion of the same input leaves the file as it is.
  EXPECT_EQ(Convert(zero, text), text);
}

TEST(ClimateSettings, AnExportThatCannotBeWrittenRaises) {
  TempDir dir;
  TVentaro climate("1", "2");
  EXPECT_THROW(climate.ExportSettings(dir.File("no-such-folder/a.vts.ini")), WriteError);
  EXPECT_FALSE(std::filesystem::exists(dir.File("no-such-folder")));
}

}  // namespace
}  // namespace migratus
