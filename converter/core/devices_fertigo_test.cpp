/*
 * Tests the two conversions of TFertigo: a 118-byte settings block to a [Settings] text, and a
 * file of schedule records to numbered [Schedule n] sections. Bytes built in memory are written to
 * a fresh folder, loaded and exported through a fixture's Convert, then compared with a whole
 * expected text or with values picked out by Lines and Values. Other tests stop after the load and
 * compare what the object holds, including after a load that failed. The load has to come before
 * the export, which writes the object's current content. The last test passes both kinds of file
 * through RunConversion.
 */
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "converter/core/GLB.h"
#include "converter/core/conversion_run.h"
#include "converter/core/devices.h"
#include "converter/core/test_util.h"
#include "converter/core/value_text.h"
#include "platform/error.h"
#include "platform/testing/memory_settings_store.h"

namespace migratus {
namespace {

using testing::LittleEndian;
using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;
namespace fs = std::filesystem;

// Every doser test works in its own folder, which is also the working folder, so that the
// program options that a settings export may create land there; the options object and the
// machine hive start afresh.
class DoserTest : public ::testing::Test {
 protected:
  // Members are built in declaration order and destroyed in reverse. This one has to stand before
  // working_folder, whose initializer reads dir.path(), and it also outlives working_folder when
  // the fixture is torn down.
  TempDir dir;
  testing::ScopedWorkingFolder working_folder{dir.path().string()};
  platform::testing::MemorySettingsStore store;
  // Pins the decimal, date and time separators, so expected texts such as "14.5" and "01:30" do
  // not depend on the machine's regional settings. A test of other separators declares a second
  // object of this type in its own body.
  ScopedFormatSettings dot{{'.', '/', ':'}};
};

// ---------------------------------------------------------------------------------------------
// Settings
// ---------------------------------------------------------------------------------------------

constexpr std::size_t kBlockSize = 118;

// The block whose byte i is 3 * i + 124 (mod 256): every byte differs from every other, so a key
// read from a wrong offset shows a wrong value. Its device name is printable.
std::string DistinctBlock() {
  std::string block;
  // As 3 shares no factor with 256, values would repeat only after 256 steps, well beyond the 118
  // used here. For example i = 0 gives 124, i = 44 wraps to 0, and i = 59 gives 301 - 256 = 45,
  // the '-' expected as DevName_0.
  for (std::size_t i = 0; i < kBlockSize; ++i)
    block.push_back(static_cast<char>((3 * i + 124) % 256));
  return block;
}

// The export of an all-zero block.
constexpr const char* kAllZeroText =
    "[Settings]\r\n"
    "SetBool0=0\r\n"
    "FG_IrrigateDayOnly=False\r\n"
    "FG_WaterEnabled=False\r\n"
    "FG_IrrigEnabled=False\r\n"
    "FG_ECDoseEnabled=False\r\n"
    "FG_pHraise=False\r\n"
    "FG_ExternalAlarm=False\r\n"
    "FG_SequentialOutputDrive=False\r\n"
    "FG_ProportionalDosing=False\r\n"
    "SetBool1=0\r\n"
    "FG_DoseECNow=False\r\n"
    "FG_DosepHNow=False\r\n"
    "FG_IrrigateWaterNow=False\r\n"
    "FG_IRRIGATION0_FORCED=False\r\n"
    "FG_IrrigByTOD=False\r\n"
    "FG_DiffECDayNight=False\r\n"
    "FG_pH_Output=None\r\n"
    "SetBool2=0\r\n"
    "FG_DisplayTempasDegF=False\r\n"
    "ECUnit=EC\r\n"
    "FG_USADateFormat=False\r\n"
    "FG_Irrigation=False\r\n"
    "FG_WaterToReduceEC=False\r\n"
    "FG_UsingAlarm=False\r\n"
    "FG_DisplayClock=False\r\n"
    "SetBool3=0\r\n"
    "FG_AlarmECenabled=False\r\n"
    "FG_AlarmpHenabled=False\r\n"
    "FG_AlarmNutTempenabled=False\r\n"
    "FG_AlarmBeeperMuted=False\r\n"
    "FG_ECRangeLockoutEnabled=False\r\n"
    "FG_pHRangeLockoutEnabled=False\r\n"
    "FG_USE_MAIN_IRRIG_PUMP=False\r\n"
    "FG_phDoseEnabled=False\r\n"
    "SetBool4=0\r\n"
    "FG_RESTORED_FROM_DISK=False\r\n"
    "FG_IRRIGATION0_TIMERS_RESET=False\r\n"
    "FG_GENERATE_LOG_ON_SIG_EVENT=False\r\n"
    "FG_IRRIGATION1_FORCE_IRRIG=False\r\n"
    "FG_IRRIGATION1_TOD=False\r\n"
    "FG_IRRIGATION1_DAYONLY=False\r\n"
    "FG_IRRIGATION1_TIMERS_RESET=False\r\n"
    "FG_IRRIGATION1_ENABLED=False\r\n"
    "SetBool5=0\r\n"
    "FG_IRRIG_TRIGGER_SEQUENTIAL=False\r\n"
    "FG_DOSECOUNT_LIMITS_ENABLED=False\r\n"
    "FG_DOSECOUNT_ALARM_ENABLED=False\r\n"
    "FG_IRRIGATION2_FORCE_IRRIG=False\r\n"
    "FG_IRRIGATION2_TOD=False\r\n"
    "FG_IRRIGATION2_DAYONLY=False\r\n"
    "FG_IRRIGATION2_TIMERS_RESET=False\r\n"
    "FG_IRRIGATION2_ENABLED=False\r\n"
    "SetBool6=0\r\n"
    "FG_IRRIG_USE_STATION_OUTPUTS=False\r\n"
    "FG_EC_DOSECOUNT_RESET=False\r\n"
    "FG_PH_DOSECOUNT_RESET=False\r\n"
    "FG_IRRIGATION3_FORCE_IRRIG=False\r\n"
    "FG_IRRIGATION3_TOD=False\r\n"
    "FG_IRRIGATION3_DAYONLY=False\r\n"
    "FG_IRRIGATION3_TIMERS_RESET=False\r\n"
    "FG_IRRIGATION3_ENABLED=False\r\n"
    "AlarmDetent=0\r\n"
    "EC_Max=0\r\n"
    "EC_Min=0\r\n"
    "pH_Max=0\r\n"
    "pH_Min=0\r\n"
    "pH_SP=0\r\n"
    "ECDoseTimeMax=0\r\n"
    "ECDoseTimeMin=0\r\n"
    "ECAPercent=0\r\n"
    "ECBPercent=0\r\n"
    "ECCPercent=0\r\n"
    "pHDoseTimeMax=0\r\n"
    "pHDoseTimeMin=0\r\n"
    "ValveLatency=0\r\n"
    "DoseInterval=0\r\n"
    "WaterDoseTime=0\r\n"
    "Dawn=0\r\n"
    "Dusk=0\r\n"
    "DoseNoParts=0\r\n"
    "CalibrateTemp=0\r\n"
    "Irrig_Stations=0\r\n"
    "DoseCountEC_HourLimit=0\r\n"
    "DoseCountpH_HourLimit=0\r\n"
    "EC_DoseCount_Hr=0\r\n"
    "pH_DoseCount_Hr=0\r\n"
    "NutrientTempMax_LOW=0\r\n"
    "NutrientTempMax_HIGHT=0\r\n"
    "NutrientTempMax=0\r\n"
    "NutrientTempMin_LOW=0\r\n"
    "NutrientTempMin_HIGHT=0\r\n"
    "NutrientTempMin=0\r\n"
    "EC_Day_SP_LOW=0\r\n"
    "EC_Day_SP_HIGHT=0\r\n"
    "EC_Day_SP=0\r\n"
    "EC_Night_SP_LOW=0\r\n"
    "EC_Night_SP_HIGHT=0\r\n"
    "EC_Night_SP=0\r\n"
    "IrrigDuration_LOW=0\r\n"
    "IrrigDuration_HIGHT=0\r\n"
    "IrrigDuration=00:00\r\n"
    "IrrigOverrideTimeDay_LOW=0\r\n"
    "IrrigOverrideTimeDay_HIGHT=0\r\n"
    "IrrigOverrideTimeDay=00:00\r\n"
    "IrrigOverrideTimeNight_LOW=0\r\n"
    "IrrigOverrideTimeNight_HIGHT=0\r\n"
    "IrrigOverrideTimeNight=00:00\r\n"
    "IrrigationTOD_LOW=0\r\n"
    "IrrigationTOD_HIGHT=0\r\n"
    "IrrigationTOD=00:00\r\n"
    "CalibpH7_0_LOW=0\r\n"
    "CalibpH7_0_HIGHT=0\r\n"
    "CalibpH7_0=0\r\n"
    "CalibpH4_0_LOW=0\r\n"
    "CalibpH4_0_HIGHT=0\r\n"
    "CalibpH4_0=0\r\n"
    "CalibrateEC_LOW=0\r\n"
    "CalibrateEC_HIGHT=0\r\n"
    "CalibrateEC=0\r\n"
    "TDSFactor_LOW=0\r\n"
    "TDSFactor_HIGHT=0\r\n"
    "TDSFactor=0\r\n"
    "OffLineLogTime_LOW=0\r\n"
    "OffLineLogTime_HIGHT=0\r\n"
    "OffLineLogTime=00:00\r\n"
    "DPH_EC_LOW=0\r\n"
    "DPH_EC_HIGHT=0\r\n"
    "DPH_EC=0\r\n"
    "DoseCount_RestrictTime_LOW=0\r\n"
    "DoseCount_RestrictTime_HIGHT=0\r\n"
    "DoseCount_RestrictTime=00:00\r\n"
    "Irrig1_Duration_LOW=0\r\n"
    "Irrig1_Duration_HIGHT=0\r\n"
    "Irrig1_Duration=00:00\r\n"
    "Irrig1_OverrideTimeDay_LOW=0\r\n"
    "Irrig1_OverrideTimeDay_HIGHT=0\r\n"
    "Irrig1_OverrideTimeDay=00:00\r\n"
    "Irrig1_OverrideTimeNight_LOW=0\r\n"
    "Irrig1_OverrideTimeNight_HIGHT=0\r\n"
    "Irrig1_OverrideTimeNight=00:00\r\n"
    "Irrig1_TOD_LOW=0\r\n"
    "Irrig1_TOD_HIGHT=0\r\n"
    "Irrig1_TOD=00:00\r\n"
    "Irrig2_Duration_LOW=0\r\n"
    "Irrig2_Duration_HIGHT=0\r\n"
    "Irrig2_Duration=00:00\r\n"
    "Irrig2_OverrideTimeDay_LOW=0\r\n"
    "Irrig2_OverrideTimeDay_HIGHT=0\r\n"
    "Irrig2_OverrideTimeDay=00:00\r\n"
    "Irrig2_OverrideTimeNight_LOW=0\r\n"
    "Irrig2_OverrideTimeNight_HIGHT=0\r\n"
    "Irrig2_OverrideTimeNight=00:00\r\n"
    "Irrig2_TOD_LOW=0\r\n"
    "Irrig2_TOD_HIGHT=0\r\n"
    "Irrig2_TOD=00:00\r\n"
    "Irrig3_Duration_LOW=0\r\n"
    "Irrig3_Duration_HIGHT=0\r\n"
    "Irrig3_Duration=00:00\r\n"
    "Irrig3_OverrideTimeDay_LOW=0\r\n"
    "Irrig3_OverrideTimeDay_HIGHT=0\r\n"
    "Irrig3_OverrideTimeDay=00:00\r\n"
    "Irrig3_OverrideTimeNight_LOW=0\r\n"
    "Irrig3_OverrideTimeNight_HIGHT=0\r\n"
    "Irrig3_OverrideTimeNight=00:00\r\n"
    "Irrig3_TOD_LOW=0\r\n"
    "Irrig3_TOD_HIGHT=0\r\n"
    "Irrig3_TOD=00:00\r\n"
    "EC_Interval_Timer_LOW=0\r\n"
    "EC_Interval_Timer_HIGHT=0\r\n"
    "EC_Interval_Timer=00:00\r\n"
    "pH_Interval_Timer_LOW=0\r\n"
    "pH_Interval_Timer_HIGHT=0\r\n"
    "pH_Interval_Timer=00:00\r\n"
    "EC_DoseCount_LOW=0\r\n"
    "EC_DoseCount_HIGHT=0\r\n"
    "EC_DoseCount=0\r\n"
    "pH_DoseCount_LOW=0\r\n"
    "pH_DoseCount_HIGHT=0\r\n"
    "pH_DoseCount=0\r\n"
    "EC_DoseCount_RestrictTimer_LOW=0\r\n"
    "EC_DoseCount_RestrictTimer_HIGHT=0\r\n"
    "EC_DoseCount_RestrictTimer=0\r\n"
    "pH_DoseCount_RestrictTimer_LOW=0\r\n"
    "pH_DoseCount_RestrictTimer_HIGHT=0\r\n"
    "pH_DoseCount_RestrictTimer=0\r\n"
    "ECPercent_4=0\r\n"
    "ECPercent_5=0\r\n"
    "ECPercent_6=0\r\n"
    "ECPercent_7=0\r\n"
    "ECPercent_8=0\r\n"
    "LCD_Contrast_0=0\r\n"
    "LCD_Contrast_1=0\r\n"
    "LCD_Contrast_2=0\r\n"
    "S1Spares_57=0\r\n"
    "S1Spares_58=0\r\n"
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

// The export of DistinctBlock().
constexpr const char* kDistinctText =
    "[Settings]\r\n"
    "SetBool0=124\r\n"
    "FG_IrrigateDayOnly=False\r\n"
    "FG_WaterEnabled=False\r\n"
    "FG_IrrigEnabled=True\r\n"
    "FG_ECDoseEnabled=True\r\n"
    "FG_pHraise=True\r\n"
    "FG_ExternalAlarm=True\r\n"
    "FG_SequentialOutputDrive=True\r\n"
    "FG_ProportionalDosing=False\r\n"
    "SetBool1=127\r\n"
    "FG_DoseECNow=True\r\n"
    "FG_DosepHNow=True\r\n"
    "FG_IrrigateWaterNow=True\r\n"
    "FG_IRRIGATION0_FORCED=True\r\n"
    "FG_IrrigByTOD=True\r\n"
    "FG_DiffECDayNight=True\r\n"
    "FG_pH_Output=Raise\r\n"
    "SetBool2=130\r\n"
    "FG_DisplayTempasDegF=False\r\n"
    "ECUnit=CF\r\n"
    "FG_USADateFormat=False\r\n"
    "FG_Irrigation=False\r\n"
    "FG_WaterToReduceEC=False\r\n"
    "FG_UsingAlarm=False\r\n"
    "FG_DisplayClock=True\r\n"
    "SetBool3=133\r\n"
    "FG_AlarmECenabled=True\r\n"
    "FG_AlarmpHenabled=False\r\n"
    "FG_AlarmNutTempenabled=True\r\n"
    "FG_AlarmBeeperMuted=False\r\n"
    "FG_ECRangeLockoutEnabled=False\r\n"
    "FG_pHRangeLockoutEnabled=False\r\n"
    "FG_USE_MAIN_IRRIG_PUMP=False\r\n"
    "FG_phDoseEnabled=True\r\n"
    "SetBool4=33\r\n"
    "FG_RESTORED_FROM_DISK=True\r\n"
    "FG_IRRIGATION0_TIMERS_RESET=False\r\n"
    "FG_GENERATE_LOG_ON_SIG_EVENT=False\r\n"
    "FG_IRRIGATION1_FORCE_IRRIG=False\r\n"
    "FG_IRRIGATION1_TOD=False\r\n"
    "FG_IRRIGATION1_DAYONLY=True\r\n"
    "FG_IRRIGATION1_TIMERS_RESET=False\r\n"
    "FG_IRRIGATION1_ENABLED=False\r\n"
    "SetBool5=36\r\n"
    "FG_IRRIG_TRIGGER_SEQUENTIAL=False\r\n"
    "FG_DOSECOUNT_LIMITS_ENABLED=False\r\n"
    "FG_DOSECOUNT_ALARM_ENABLED=True\r\n"
    "FG_IRRIGATION2_FORCE_IRRIG=False\r\n"
    "FG_IRRIGATION2_TOD=False\r\n"
    "FG_IRRIGATION2_DAYONLY=True\r\n"
    "FG_IRRIGATION2_TIMERS_RESET=False\r\n"
    "FG_IRRIGATION2_ENABLED=False\r\n"
    "SetBool6=39\r\n"
    "FG_IRRIG_USE_STATION_OUTPUTS=True\r\n"
    "FG_EC_DOSECOUNT_RESET=True\r\n"
    "FG_PH_DOSECOUNT_RESET=True\r\n"
    "FG_IRRIGATION3_FORCE_IRRIG=False\r\n"
    "FG_IRRIGATION3_TOD=False\r\n"
    "FG_IRRIGATION3_DAYONLY=True\r\n"
    "FG_IRRIGATION3_TIMERS_RESET=False\r\n"
    "FG_IRRIGATION3_ENABLED=False\r\n"
    "AlarmDetent=136\r\n"
    "EC_Max=139\r\n"
    "EC_Min=142\r\n"
    "pH_Max=14.5\r\n"
    "pH_Min=14.8\r\n"
    "pH_SP=175\r\n"
    "ECDoseTimeMax=178\r\n"
    "ECDoseTimeMin=181\r\n"
    "ECAPercent=184\r\n"
    "ECBPercent=187\r\n"
    "ECCPercent=190\r\n"
    "pHDoseTimeMax=193\r\n"
    "pHDoseTimeMin=196\r\n"
    "ValveLatency=199\r\n"
    "DoseInterval=202\r\n"
    "WaterDoseTime=229\r\n"
    "Dawn=232\r\n"
    "Dusk=235\r\n"
    "DoseNoParts=238\r\n"
    "CalibrateTemp=3\r\n"
    "Irrig_Stations=42\r\n"
    "DoseCountEC_HourLimit=90\r\n"
    "DoseCountpH_HourLimit=93\r\n"
    "EC_DoseCount_Hr=198\r\n"
    "pH_DoseCount_Hr=201\r\n"
    "NutrientTempMax_LOW=151\r\n"
    "NutrientTempMax_HIGHT=154\r\n"
    "NutrientTempMax=-259.609985351563\r\n"
    "NutrientTempMin_LOW=157\r\n"
    "NutrientTempMin_HIGHT=160\r\n"
    "NutrientTempMin=-244.190002441406\r\n"
    "EC_Day_SP_LOW=163\r\n"
    "EC_Day_SP_HIGHT=166\r\n"
    "EC_Day_SP=-22877\r\n"
    "EC_Night_SP_LOW=169\r\n"
    "EC_Night_SP_HIGHT=172\r\n"
    "EC_Night_SP=-21335\r\n"
    "IrrigDuration_LOW=205\r\n"
    "IrrigDuration_HIGHT=208\r\n"
    "IrrigDuration=00:00\r\n"
    "IrrigOverrideTimeDay_LOW=211\r\n"
    "IrrigOverrideTimeDay_HIGHT=214\r\n"
    "IrrigOverrideTimeDay=00:00\r\n"
    "IrrigOverrideTimeNight_LOW=217\r\n"
    "IrrigOverrideTimeNight_HIGHT=220\r\n"
    "IrrigOverrideTimeNight=00:00\r\n"
    "IrrigationTOD_LOW=223\r\n"
    "IrrigationTOD_HIGHT=226\r\n"
    "IrrigationTOD=00:00\r\n"
    "CalibpH7_0_LOW=241\r\n"
    "CalibpH7_0_HIGHT=244\r\n"
    "CalibpH7_0=-28.3099994659424\r\n"
    "CalibpH4_0_LOW=247\r\n"
    "CalibpH4_0_HIGHT=250\r\n"
    "CalibpH4_0=-12.8900003433228\r\n"
    "CalibrateEC_LOW=253\r\n"
    "CalibrateEC_HIGHT=0\r\n"
    "CalibrateEC=2.52999997138977\r\n"
    "TDSFactor_LOW=21\r\n"
    "TDSFactor_HIGHT=24\r\n"
    "TDSFactor=6165\r\n"
    "OffLineLogTime_LOW=27\r\n"
    "OffLineLogTime_HIGHT=30\r\n"
    "OffLineLogTime=00:00\r\n"
    "DPH_EC_LOW=75\r\n"
    "DPH_EC_HIGHT=78\r\n"
    "DPH_EC=200.429992675781\r\n"
    "DoseCount_RestrictTime_LOW=96\r\n"
    "DoseCount_RestrictTime_HIGHT=99\r\n"
    "DoseCount_RestrictTime=00:00\r\n"
    "Irrig1_Duration_LOW=102\r\n"
    "Irrig1_Duration_HIGHT=105\r\n"
    "Irrig1_Duration=00:00\r\n"
    "Irrig1_OverrideTimeDay_LOW=108\r\n"
    "Irrig1_OverrideTimeDay_HIGHT=111\r\n"
    "Irrig1_OverrideTimeDay=00:00\r\n"
    "Irrig1_OverrideTimeNight_LOW=114\r\n"
    "Irrig1_OverrideTimeNight_HIGHT=117\r\n"
    "Irrig1_OverrideTimeNight=00:00\r\n"
    "Irrig1_TOD_LOW=120\r\n"
    "Irrig1_TOD_HIGHT=123\r\n"
    "Irrig1_TOD=00:00\r\n"
    "Irrig2_Duration_LOW=126\r\n"
    "Irrig2_Duration_HIGHT=129\r\n"
    "Irrig2_Duration=00:00\r\n"
    "Irrig2_OverrideTimeDay_LOW=132\r\n"
    "Irrig2_OverrideTimeDay_HIGHT=135\r\n"
    "Irrig2_OverrideTimeDay=00:00\r\n"
    "Irrig2_OverrideTimeNight_LOW=138\r\n"
    "Irrig2_OverrideTimeNight_HIGHT=141\r\n"
    "Irrig2_OverrideTimeNight=00:00\r\n"
    "Irrig2_TOD_LOW=144\r\n"
    "Irrig2_TOD_HIGHT=147\r\n"
    "Irrig2_TOD=00:00\r\n"
    "Irrig3_Duration_LOW=150\r\n"
    "Irrig3_Duration_HIGHT=153\r\n"
    "Irrig3_Duration=00:00\r\n"
    "Irrig3_OverrideTimeDay_LOW=156\r\n"
    "Irrig3_OverrideTimeDay_HIGHT=159\r\n"
    "Irrig3_OverrideTimeDay=00:00\r\n"
    "Irrig3_OverrideTimeNight_LOW=162\r\n"
    "Irrig3_OverrideTimeNight_HIGHT=165\r\n"
    "Irrig3_OverrideTimeNight=00:00\r\n"
    "Irrig3_TOD_LOW=168\r\n"
    "Irrig3_TOD_HIGHT=171\r\n"
    "Irrig3_TOD=00:00\r\n"
    "EC_Interval_Timer_LOW=174\r\n"
    "EC_Interval_Timer_HIGHT=177\r\n"
    "EC_Interval_Timer=00:00\r\n"
    "pH_Interval_Timer_LOW=180\r\n"
    "pH_Interval_Timer_HIGHT=183\r\n"
    "pH_Interval_Timer=00:00\r\n"
    "EC_DoseCount_LOW=186\r\n"
    "EC_DoseCount_HIGHT=189\r\n"
    "EC_DoseCount=-16966\r\n"
    "pH_DoseCount_LOW=192\r\n"
    "pH_DoseCount_HIGHT=195\r\n"
    "pH_DoseCount=-15424\r\n"
    "EC_DoseCount_RestrictTimer_LOW=204\r\n"
    "EC_DoseCount_RestrictTimer_HIGHT=207\r\n"
    "EC_DoseCount_RestrictTimer=-12340\r\n"
    "pH_DoseCount_RestrictTimer_LOW=210\r\n"
    "pH_DoseCount_RestrictTimer_HIGHT=213\r\n"
    "pH_DoseCount_RestrictTimer=-10798\r\n"
    "ECPercent_4=6\r\n"
    "ECPercent_5=9\r\n"
    "ECPercent_6=12\r\n"
    "ECPercent_7=15\r\n"
    "ECPercent_8=18\r\n"
    "LCD_Contrast_0=81\r\n"
    "LCD_Contrast_1=84\r\n"
    "LCD_Contrast_2=87\r\n"
    "S1Spares_57=216\r\n"
    "S1Spares_58=219\r\n"
    "DevName_0=-\r\n"
    "DevName_1=0\r\n"
    "DevName_2=3\r\n"
    "DevName_3=6\r\n"
    "DevName_4=9\r\n"
    "DevName_5=<\r\n"
    "DevName_6=?\r\n"
    "DevName_7=B\r\n"
    "DevName_8=E\r\n"
    "DevName_9=H\r\n";

// The key=value lines of an export text, in order, without the section header.
std::vector<std::pair<std::string, std::string>> Lines(const std::string& text) {
  // Headers are dropped wherever they stand, so the pairs of several sections run together in one
  // list. Callers rely on this when they count the pairs of a whole file or index them by
  // position, 15 to a schedule entry.
  std::vector<std::pair<std::string, std::string>> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find("\r\n", start);
    // A last line without a line break ends at the end of the text; start then becomes text.size()
    // + 2 and the loop stops.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 2;
    if (line.empty() || line.front() == '[') continue;
    // The first '=' splits the line, so a value may contain further ones and may be empty, as in
    // "DevName_0=". A line with no '=' would come back whole as both key and value, because npos +
    // 1 wraps to 0.
    std::size_t eq = line.find('=');
    lines.emplace_back(line.substr(0, eq), line.substr(eq + 1));
  }
  return lines;
}

// Keeps one pair per key, so a size equal to the line count shows that no key is written twice. It
// suits texts where keys do not repeat, such as the settings or a single schedule entry; in a
// longer schedule the keys of the sections would collide.
std::map<std::string, std::string> Values(const std::string& text) {
  auto lines = Lines(text);
  return {lines.begin(), lines.end()};
}

// Fixture for the settings block. Convert uses the same two file names on every call, so a second
// call within a test exports onto the text left by the first. Tests that loop over cases depend on
// all converted keys being rewritten each time, and one test checks that rewriting directly.
class DoserSettings : public DoserTest {
 protected:
  // Loads `bytes` as a ".fgs" file and exports it; returns the export text.
  std::string Convert(const std::string& bytes) {
    WriteBytes(dir.File("a.fgs"), bytes);
    TFertigo doser("1", "2");
    doser.LoadSettings(dir.File("a.fgs"));
    // A non-fatal check, since the fatal ASSERT forms of GoogleTest need a function returning
    // void. After a failed export the code goes on to read the file anyway.
    EXPECT_TRUE(doser.ExportSettings(dir.File("a.fgs.ini")));
    return ReadBytes(dir.File("a.fgs.ini"));
  }
};

// Compares the whole text, so key order, spelling, line ends and the form of a zero are all fixed:
// plain numbers give 0, times give 00:00, flags give False and name characters give an empty
// value.
TEST_F(DoserSettings, AllZeroBlockWritesTheFullKeySet) {
  std::string text = Convert(std::string(kBlockSize, '\0'));
  EXPECT_EQ(text, kAllZeroText);
  // Ties the literal to the count of 205 that the later tests use as their measure of a full
  // export.
  EXPECT_EQ(Lines(text).size(), 205u);
}

// Shows both the offset and the form of each key. Bytes 9 and 10 are 151 and 154, so the word is
// 154 * 256 + 151 = 39575, or -25961 signed, and NutrientTempMax prints as -259.609985351563.
// EC_Day_SP, from 163 and 166, stays the plain number -22877, while pH_Max turns 145 into 14.5.
TEST_F(DoserSettings, EveryKeyReadsItsOwnBytes) {
  EXPECT_EQ(Convert(DistinctBlock()), kDistinctText);
}

// Sets a few bytes in a zero block and checks the keys they should reach. The time cases mark the
// limits: 90 minutes is 01:30, 1439 is 23:59, and both 1440 and -1 give 00:00. The word 2345
// prints as 23.4500007629395 because it is divided by 100 in 32-bit precision and then written
// with 15 digits.
TEST_F(DoserSettings, ValueForms) {
  // Byte strings that hold a zero are built with an explicit length, because a plain literal would
  // end at that zero and patch too few bytes. The expected list names just the keys of interest;
  // the others are covered by the count check.
  struct Case {
    const char* name;
    std::vector<std::pair<std::size_t, std::string>> bytes;  // offset, bytes there
    std::vector<std::pair<const char*, const char*>> expected;
  } cases[] = {
      {"mask 0x04 of SetBool1 has no key",
       {{1, "\x04"}},
       {{"SetBool1", "4"},
        {"FG_DoseECNow", "False"},
        {"FG_DosepHNow", "False"},
        {"FG_IrrigateWaterNow", "False"},
        {"FG_IRRIGATION0_FORCED", "False"},
        {"FG_IrrigByTOD", "False"},
        {"FG_DiffECDayNight", "False"},
        {"FG_pH_Output", "None"}}},
      {"mask 0x08 of SetBool1 under two keys",
       {{1, "\x08"}},
       {{"FG_IrrigateWaterNow", "True"}, {"FG_IRRIGATION0_FORCED", "True"}}},
      {"no EC unit", {{2, "\x06"}}, {{"ECUnit", ""}, {"SetBool2", "6"}}},
      {"CF", {{2, "\x02"}}, {{"ECUnit", "CF"}}},
      {"ppm", {{2, "\x04"}}, {{"ECUnit", "ppm"}}},
      {"EC with the other bits set", {{2, "\xF9"}}, {{"ECUnit", "EC"}}},
      {"pH output both", {{1, "\xC0"}}, {{"FG_pH_Output", "Both"}}},
      {"pH output raise", {{1, "\x40"}}, {{"FG_pH_Output", "Raise"}}},
      {"pH output lower", {{1, "\x80"}}, {{"FG_pH_Output", "Lower"}}},
      {"pH output none", {{1, "\x3F"}}, {{"FG_pH_Output", "None"}}},
      {"temperature through a 32-bit float",
       {{9, "\x29\x09"}, {11, "\x6A\xFF"}},
       {{"NutrientTempMax_LOW", "41"},
        {"NutrientTempMax_HIGHT", "9"},
        {"NutrientTempMax", "23.4500007629395"},
        {"NutrientTempMin_LOW", "106"},
        {"NutrientTempMin_HIGHT", "255"},
        {"NutrientTempMin", "-1.5"}}},
      {"pH and EC words through a 32-bit float",
       {{39, std::string("\xB4\x00", 2)}, {43, std::string("\x0A\x00", 2)}},
       {{"CalibpH7_0", "1.79999995231628"}, {"CalibrateEC", "0.100000001490116"}}},
      {"set points and dose counts as stored",
       {{13, std::string("\xB4\x00", 2)}, {15, "\xFF\xFF"}, {106, std::string("\x00\x80", 2)}},
       {{"EC_Day_SP", "180"}, {"EC_Night_SP", "-1"}, {"EC_DoseCount", "-32768"}}},
      {"times of day",
       {{33, std::string("\x5A\x00", 2)}, {84, "\x9F\x05"}, {92, "\xA0\x05"}, {100, "\xFF\xFF"}},
       {{"IrrigationTOD", "01:30"},
        {"Irrig1_TOD", "23:59"},
        {"Irrig2_TOD", "00:00"},
        {"Irrig3_TOD", "00:00"}}},
      {"TDS factor",
       {{51, "\xF4\x01"}},
       {{"TDSFactor_LOW", "244"}, {"TDSFactor_HIGHT", "1"}, {"TDSFactor", "500"}}},
      {"pH limits in tenths, set point as stored",
       {{7, "\x41"}, {8, "\x3F"}, {17, "\x41"}},
       {{"pH_Max", "6.5"}, {"pH_Min", "6.3"}, {"pH_SP", "65"}}},
      {"shares of parts 4 to 8",
       {{46, std::string("\x0A\x14\x1E\x28\x00", 5)}},
       {{"ECPercent_4", "10"},
        {"ECPercent_5", "20"},
        {"ECPercent_6", "30"},
        {"ECPercent_7", "40"},
        {"ECPercent_8", "0"}}},
      {"device name padded with zeros",
       {{59, "Tank"}},
       {{"DevName_0", "T"},
        {"DevName_1", "a"},
        {"DevName_2", "n"},
        {"DevName_3", "k"},
        {"DevName_4", ""},
        {"DevName_9", ""}}},
      {"spare bytes", {{116, "\x01\xFF"}}, {{"S1Spares_57", "1"}, {"S1Spares_58", "255"}}},
  };
  for (const auto& c : cases) {
    // A fresh zero block for each case, so bytes patched by one case cannot show up in the next.
    std::string block(kBlockSize, '\0');
    // As many bytes are removed as are put in, so the block stays at 118 bytes and later offsets
    // do not shift.
    for (const auto& [offset, bytes] : c.bytes)
      block.replace(offset, bytes.size(), bytes);
    auto values = Values(Convert(block));
    // Has to run before the lookups below: operator[] on a map adds an empty entry for a key it
    // does not find, which would change the size and hide a key that was not exported.
    EXPECT_EQ(values.size(), 205u) << c.name;
    for (const auto& [key, value] : c.expected)
      EXPECT_EQ(values[key], value) << c.name << ": " << key;
  }
}

// Shows that the separators reach all three kinds of formatted value: a byte in tenths (65 gives
// 6,5), a word in hundredths (2345) and a time in minutes (90 gives 01.30).
TEST_F(DoserSettings, CommaDecimalAndFullStopTimeSeparators) {
  // Declared after the fixture's own settings object and before Convert, since the separators have
  // to be in force when the export formats its values.
  ScopedFormatSettings regional({',', '/', '.'});
  std::string block(kBlockSize, '\0');
  block[7] = 65;                                     // pH_Max
  block.replace(9, 2, "\x29\x09");                   // NutrientTempMax 2345
  block.replace(33, 2, std::string("\x5A\x00", 2));  // IrrigationTOD 90
  auto values = Values(Convert(block));
  EXPECT_EQ(values["pH_Max"], "6,5");
  EXPECT_EQ(values["NutrientTempMax"], "23,4500007629395");
  EXPECT_EQ(values["IrrigationTOD"], "01.30");
}

// Three exports go to one file that already holds foreign content. The first adds the converted
// keys behind OwnKey, the second repeats the same block and must change nothing, and the third
// writes different values over the same keys.
TEST_F(DoserSettings, ExportingAgainUpdatesTheFileInPlace) {
  // Both a foreign section and a foreign key inside [Settings] are present, so the test notices an
  // export that replaces the whole file as well as one that replaces just its own section.
  WriteBytes(dir.File("a.fgs.ini"), "[Notes]\r\nkept=yes\r\n[Settings]\r\nOwnKey=1\r\n");
  std::string first = Convert(DistinctBlock());
  std::string second = Convert(DistinctBlock());
  EXPECT_EQ(second, first);
  // Searching backwards from position 0 can match at the very start only, so a result of 0 means
  // that the text begins with this prefix.
  EXPECT_EQ(first.rfind("[Notes]\r\nkept=yes\r\n[Settings]\r\nOwnKey=1\r\nSetBool0=124\r\n", 0),
            0u);
  // One line from [Notes], OwnKey, and the 205 converted keys. Keys added a second time, instead
  // of being updated, would raise the total.
  EXPECT_EQ(Lines(first).size(), 1u + 1u + 205u);
  // This third export must follow the two above, as it overwrites the values they left in the
  // shared file.
  const std::string zero = Convert(std::string(kBlockSize, '\0'));
  // Everything before the first converted key is foreign text, which the expected result below
  // takes over unchanged.
  const std::size_t keys = first.find("SetBool0");
  // The converted keys take the new values in their places; the others stay.
  const std::string header = "[Settings]\r\n";
  // The header is cut from the all-zero text because the part taken from the first export already
  // contains [Settings], followed by OwnKey.
  EXPECT_EQ(zero, first.substr(0, keys) + std::string(kAllZeroText).substr(header.size()));
}

// Accepts a file longer than the block as well as one of exactly its size. The long file has 118 +
// 82 = 200 bytes, and the 0x55 filler must not reach the block.
TEST_F(DoserSettings, LoadTakesTheFirst118Bytes) {
  std::string block = DistinctBlock();
  TFertigo doser("1", "2");
  WriteBytes(dir.File("long.fgs"), block + std::string(82, '\x55'));
  doser.LoadSettings(dir.File("long.fgs"));
  // Compares the raw memory of the block with the file's bytes, so the fields must keep the file's
  // order and sizes without padding between them. A field added or widened in the middle would
  // shift the rest and break this check.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&doser.SettingsBlock), kBlockSize), block);

  // Little-endian words: bytes 0x2C 0x01 at offset 9 are 300.
  block.replace(9, 2, "\x2C\x01");
  WriteBytes(dir.File("exact.fgs"), block);
  // Loads into the object that already holds the long file's block, so this also shows that a
  // second load replaces the first.
  doser.LoadSettings(dir.File("exact.fgs"));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&doser.SettingsBlock), kBlockSize), block);
  EXPECT_EQ(doser.SettingsBlock.NutrientTempMax.Signed(), 300);
}

// A settings file that cannot be read whole is refused, and the block keeps what it held:
// exporting a partly zero block would pass zeros off as the controller's settings.
TEST_F(DoserSettings, ShortOrUnreadableFilesRaiseAndLeaveTheBlock) {
  TFertigo doser("1", "2");
  const std::string block = DistinctBlock();
  WriteBytes(dir.File("good.fgs"), block);
  doser.LoadSettings(dir.File("good.fgs"));
  // Takes a new copy of the block at each call, so that the comparisons see its state at that
  // moment and not at the time of the first load.
  auto held = [&] {
    return std::string(reinterpret_cast<const char*>(&doser.SettingsBlock), kBlockSize);
  };
  for (std::size_t size = 0; size < kBlockSize; ++size) {
    // The filler 0x11 occurs nowhere in DistinctBlock, where it would need i = 135, so even a
    // single byte copied from the short file would make the comparison below fail.
    WriteBytes(dir.File("short.fgs"), std::string(size, '\x11'));
    try {
      doser.LoadSettings(dir.File("short.fgs"));
      // Reached when no error was raised. It records a failure without leaving the loop, so the
      // remaining lengths are still tried.
      ADD_FAILURE() << size << " bytes loaded";
    } catch (const ReadError& e) {
      EXPECT_NE(std::string(e.what()).find(dir.File("short.fgs")), std::string::npos);
      // The message has to give the number of bytes found as well as the path, for example "50
      // bytes" for a file of 50.
      EXPECT_NE(std::string(e.what()).find(std::to_string(size) + " bytes"), std::string::npos)
          << e.what();
    }
    EXPECT_EQ(held(), block) << size;
  }
  EXPECT_THROW(doser.LoadSettings(dir.File("missing.fgs")), ReadError);
  // A folder under the file's name covers a path that exists but has no content to read, which
  // differs from the missing path above.
  fs::create_directory(dir.File("folder.fgs"));
  EXPECT_THROW(doser.LoadSettings(dir.File("folder.fgs")), ReadError);
  EXPECT_EQ(held(), block);
}

TEST_F(DoserSettings, ReadOnlyInputLoads) {
  WriteBytes(dir.File("ro.fgs"), DistinctBlock());
  // Leaves read permission for the owner alone, so a load that opened its input for writing as
  // well would be refused, except where the tests run as root.
  fs::permissions(dir.File("ro.fgs"), fs::perms::owner_read);
  TFertigo doser("1", "2");
  doser.LoadSettings(dir.File("ro.fgs"));
  EXPECT_EQ(doser.SettingsBlock.SetBool0, 124);
}

// Sets the flag bytes directly in the block, without a file, and asks for the texts derived from
// them. The cases with 0xF9, 0xFB, 0x3F and 0xFF set unrelated bits too, to show that just two
// bits of each byte decide the answer.
TEST_F(DoserSettings, Queries) {
  struct EcCase {
    std::uint8_t set_bool2;
    const char* unit;
    const char* label;  // ECUnitText afterwards; "" when no unit
  } ec_cases[] = {
      {0x02, "CF", " CF  "}, {0x00, "EC", "mS/cm"}, {0x04, "ppm", "ppm"},
      {0x06, "", ""},        {0xF9, "EC", "mS/cm"}, {0xFB, "CF", " CF  "},
  };
  for (const auto& c : ec_cases) {
    // ECUnitText lives outside the doser, so a new object alone would not clear it. The 0x06 case
    // follows the ppm case and expects an empty label, which a leftover "ppm" would spoil.
    ResetOptionsForTesting();
    TFertigo doser("1", "2");
    doser.SettingsBlock.SetBool2 = c.set_bool2;
    // This call has to come before the check of ECUnitText, since asking for the unit is also what
    // sets the label.
    EXPECT_EQ(doser.ECDisplayUnit(), c.unit) << int{c.set_bool2};
    EXPECT_EQ(ECUnitText, c.label) << int{c.set_bool2};
  }
  struct PhCase {
    std::uint8_t set_bool1;
    const char* mode;
  } ph_cases[] = {{0xC0, "Both"}, {0x40, "Raise"}, {0x80, "Lower"}, {0x3F, "None"}, {0xFF, "Both"}};
  for (const auto& c : ph_cases) {
    TFertigo doser("1", "2");
    doser.SettingsBlock.SetBool1 = c.set_bool1;
    EXPECT_EQ(doser.pHOutputMode(), c.mode) << int{c.set_bool1};
  }
}

// ---------------------------------------------------------------------------------------------
// Schedule
// ---------------------------------------------------------------------------------------------

struct Entry {
  long long day = 1;
  int part_a = 0, part_b = 0, part_c = 0, day_sp = 0, night_sp = 0;
  std::array<int, 5> parts{};  // parts 4 to 8
};

// Builds the 16-byte record: 4 bytes for the day, 3 for parts A to C, 4 for the two set points and
// 5 for parts 4 to 8. The size check guards this layout, because the reader tells the record forms
// apart partly by file length.
std::string Current(const Entry& e) {
  std::string r = LittleEndian(e.day, 4) + LittleEndian(e.part_a, 1) + LittleEndian(e.part_b, 1) +
                  LittleEndian(e.part_c, 1) + LittleEndian(e.day_sp, 2) +
                  LittleEndian(e.night_sp, 2);
  for (int p : e.parts)
    r += LittleEndian(p, 1);
  EXPECT_EQ(r.size(), 16u);
  return r;
}

// Builds the 12-byte record, which shares its first 11 bytes with the current one and ends in a
// single spare byte. That byte lies where part 4 would be in the longer form, so the non-zero
// default would show up in ECPerc4 if it were taken for data.
std::string Legacy(const Entry& e, int spare = 0x77) {
  std::string r = LittleEndian(e.day, 4) + LittleEndian(e.part_a, 1) + LittleEndian(e.part_b, 1) +
                  LittleEndian(e.part_c, 1) + LittleEndian(e.day_sp, 2) +
                  LittleEndian(e.night_sp, 2) + LittleEndian(spare, 1);
  EXPECT_EQ(r.size(), 12u);
  return r;
}

// A grow of `count` weeks as the suite writes it.
std::vector<Entry> Weeks(int count, bool with_parts) {
  std::vector<Entry> entries;
  for (int i = 0; i < count; ++i) {
    Entry e;
    e.day = 1 + 7 * i;
    e.part_a = 40;
    e.part_b = 35;
    e.part_c = 25;
    e.day_sp = 120 + 10 * i;
    e.night_sp = 100 + 10 * i;
    if (with_parts) e.parts = {10, 20, 30, 40, 0};
    entries.push_back(e);
  }
  return entries;
}

std::string CurrentFile(const std::vector<Entry>& entries) {
  std::string bytes;
  for (const Entry& e : entries)
    bytes += Current(e);
  return bytes;
}

std::string LegacyFile(const std::vector<Entry>& entries) {
  std::string bytes;
  for (const Entry& e : entries)
    bytes += Legacy(e);
  return bytes;
}

// Fixture for schedules. Load expects success and checks the flag, which must be set even when the
// file yields no record, so tests of failing loads call LoadSchedule themselves.
class DoserSchedule : public DoserTest {
 protected:
  // Loads `bytes` as a ".fgd" file into `doser`.
  void Load(TFertigo& doser, const std::string& bytes) {
    WriteBytes(dir.File("a.fgd"), bytes);
    doser.LoadSchedule(dir.File("a.fgd"), false);
    EXPECT_TRUE(doser.LocalSettings.ScheduleLoaded);
  }
  // Loads and exports `bytes`; returns the export text, "" when no file was written.
  std::string Convert(const std::string& bytes) {
    TFertigo doser("1", "2");
    Load(doser, bytes);
    // Clears the export of an earlier call, so that the file's existence afterwards reflects this
    // call alone. Removing a file that is not there is no error.
    fs::remove(dir.File("a.fgd.ini"));
    bool written = doser.ExportSchedule(dir.File("a.fgd.ini"));
    // The return value and the file on disk must agree: true with a file, false without one.
    EXPECT_EQ(written, fs::exists(dir.File("a.fgd.ini")));
    return written ? ReadBytes(dir.File("a.fgd.ini")) : "";
  }
};

// Compares the loaded records field by field. With with_parts false, parts 4 to 8 must be zero
// whatever the expected entries hold, as the older form has no place for them.
void ExpectEntries(const TFertigo& doser, const std::vector<Entry>& expected, bool with_parts,
                   const char* name) {
  const auto& schedule = doser.LocalSettings.Schedule;
  // Leaves this helper at once when the counts differ, because the loop below indexes both lists.
  // The calling test carries on.
  ASSERT_EQ(schedule.size(), expected.size()) << name;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Entry& e = expected[i];
    const TFertigoScheduleEntry& s = schedule[i];
    EXPECT_EQ(s.Day.Value(), e.day) << name << " " << i;
    EXPECT_EQ(s.PartA, e.part_a) << name << " " << i;
    EXPECT_EQ(s.PartB, e.part_b) << name << " " << i;
    EXPECT_EQ(s.PartC, e.part_c) << name << " " << i;
    EXPECT_EQ(s.EC_Day_SP.Signed(), e.day_sp) << name << " " << i;
    EXPECT_EQ(s.EC_Night_SP.Signed(), e.night_sp) << name << " " << i;
    for (std::size_t p = 0; p < 5; ++p)
      EXPECT_EQ(s.ECPerc[p], with_parts ? e.parts[p] : 0) << name << " " << i << " part " << p;
  }
}

// The expected text of one record. A set point of 180 appears three times: as its low byte 180,
// its high byte 0, and 1.8 after division by 100.
constexpr const char* kGoldenEntry =
    "[Schedule 0]\r\n"
    "Day=1\r\n"
    "PartA=40\r\n"
    "PartB=35\r\n"
    "PartC=25\r\n"
    "EC_Day_SP_LOW=180\r\n"
    "EC_Day_SP_HIGHT=0\r\n"
    "EC_Day_SP=1.8\r\n"
    "EC_Night_SP_LOW=150\r\n"
    "EC_Night_SP_HIGHT=0\r\n"
    "EC_Night_SP=1.5\r\n"
    "ECPerc4=0\r\n"
    "ECPerc5=0\r\n"
    "ECPerc6=0\r\n"
    "ECPerc7=0\r\n"
    "ECPerc8=0\r\n";

// A file of 12 bytes is a multiple of 12 but not of 16 and so counts as one older record. Its
// spare byte of 0x77 must leave no trace: ECPerc4 is 0 in the shared expected text.
TEST_F(DoserSchedule, OneEntryExportsItsFifteenKeys) {
  Entry e{1, 40, 35, 25, 180, 150, {}};
  EXPECT_EQ(Convert(Current(e)), kGoldenEntry);
  // The same entry in the older form (one record: 12 bytes) exports the same text.
  EXPECT_EQ(Convert(Legacy(e)), kGoldenEntry);
}

// Unlike the temperatures in the settings, schedule set points show no 32-bit rounding: 2345 gives
// exactly 23.45. Day and set points are signed, so 0xFFFF gives -0.01 while its two bytes are
// still listed as 255 and 255; the parts are unsigned and reach 255.
TEST_F(DoserSchedule, SetPointsAtFullPrecisionAndSignedDays) {
  Entry e{-2, 255, 0, 100, 2345, 0xFFFF, {1, 2, 3, 4, 255}};
  auto values = Values(Convert(Current(e)));
  EXPECT_EQ(values["Day"], "-2");
  EXPECT_EQ(values["PartA"], "255");
  EXPECT_EQ(values["EC_Day_SP"], "23.45");
  EXPECT_EQ(values["EC_Night_SP_LOW"], "255");
  EXPECT_EQ(values["EC_Night_SP_HIGHT"], "255");
  EXPECT_EQ(values["EC_Night_SP"], "-0.01");
  EXPECT_EQ(values["ECPerc4"], "1");
  EXPECT_EQ(values["ECPerc8"], "255");
  e.day_sp = 0xFFFB;  // -5
  e.night_sp = 0;
  values = Values(Convert(Current(e)));
  EXPECT_EQ(values["EC_Day_SP"], "-0.05");
  EXPECT_EQ(values["EC_Night_SP"], "0");

  // Takes effect from here on, so the checks above still see the fixture's full stop.
  ScopedFormatSettings comma({',', '/', ':'});
  EXPECT_EQ(Values(Convert(Current(Entry{1, 0, 0, 0, 180, 0, {}})))["EC_Day_SP"], "1,8");
}

// Eleven entries bring in a section number of two digits. Entry 10, with day 1 + 7 * 10 = 71, has
// to follow entry 9 rather than entry 1, as it would if the sections were sorted as text.
TEST_F(DoserSchedule, ElevenEntriesNumberedFromZero) {
  std::string text = Convert(CurrentFile(Weeks(11, true)));
  std::size_t previous = 0;
  for (int i = 0; i <= 10; ++i) {
    // The closing bracket and the Day line belong to the search text, so entry 1 cannot match
    // inside entry 10 and each number is tied to its own record.
    std::size_t at = text.find("[Schedule " + std::to_string(i) +
                               "]\r\nDay=" + std::to_string(1 + 7 * i) + "\r\n");
    ASSERT_NE(at, std::string::npos) << i;
    if (i > 0) {
      EXPECT_GT(at, previous) << i;
    }
    previous = at;
  }
  EXPECT_EQ(text.find("[Schedule 11]"), std::string::npos);
  EXPECT_EQ(Lines(text).size(), 11u * 15u);
}

// Fixes how the record form is chosen. A length that divides by 12 but not by 16 means older
// records, and one that divides by 16 but not by 12 means current ones. Where both divide, as with
// 48 and 96, the content decides, and the current form wins if both readings or neither are
// plausible. Any other length is read as current records and the rest is dropped.
TEST_F(DoserSchedule, RecordForms) {
  // Both readings of these 48 bytes are plausible schedules: three current entries (days 1, 8,
  // 15) or four older ones (days 1, 2, 3, 4).
  std::vector<Entry> both = {{1, 40, 35, 25, 180, 150, {0, 2, 0, 0, 0}},
                             {8, 0, 0, 0, 0x0300, 0, {0, 0, 0, 0, 0}},
                             {15, 4, 0, 0, 0, 0, {0, 0, 0, 0, 0}}};
  // In the entries above, the older reading finds its days at offsets 12, 24 and 36. Offset 12
  // holds the 2 from the first entry's parts, offset 24 the high byte of 0x0300 from the second
  // entry's day set point, and offset 36 the part_a of 4 from the third. Changing any of these
  // values takes away the second plausible reading.
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<Entry> expected;
    bool with_parts;  // read in the current form
  } cases[] = {
      {"64 bytes: four current records", CurrentFile(Weeks(4, true)), Weeks(4, true), true},
      {"36 bytes: three older records", LegacyFile(Weeks(3, false)), Weeks(3, false), false},
      {"12 bytes: one older record", LegacyFile(Weeks(1, false)), Weeks(1, false), false},
      {"48 bytes of current records", CurrentFile(Weeks(3, true)), Weeks(3, true), true},
      {"48 bytes of current records without parts 4 to 8", CurrentFile(Weeks(3, false)),
       Weeks(3, false), true},
      {"48 bytes of older records", LegacyFile(Weeks(4, false)), Weeks(4, false), false},
      {"96 bytes of current records", CurrentFile(Weeks(6, true)), Weeks(6, true), true},
      {"96 bytes of older records", LegacyFile(Weeks(8, false)), Weeks(8, false), false},
      {"48 bytes plausible both ways: current", CurrentFile(both), both, true},
      {"48 bytes plausible neither way: current", std::string(48, '\xFF'),
       std::vector<Entry>(3, Entry{-1, 255, 255, 255, -1, -1, {255, 255, 255, 255, 255}}), true},
      {"40 bytes: two current records, 8 bytes ignored",
       CurrentFile(Weeks(2, true)) + std::string(8, '\x01'), Weeks(2, true), true},
      {"8 bytes: no record", std::string(8, '\x01'), {}, true},
      {"empty file", "", {}, true},
  };
  for (const auto& c : cases) {
    TFertigo doser("1", "2");
    Load(doser, c.bytes);
    ExpectEntries(doser, c.expected, c.with_parts, c.name);
  }
  // Older records with a partial one after them fit neither size: read as current records.
  TFertigo doser("1", "2");
  // The length is 36 + 5 = 41, which divides by neither 12 nor 16, so 41 / 16 gives two records
  // and 9 bytes are ignored. Just the count is checked, since older bytes make no meaningful
  // current records.
  Load(doser, LegacyFile(Weeks(3, false)) + std::string(5, '\0'));
  EXPECT_EQ(doser.LocalSettings.Schedule.size(), 2u);
}

// Cuts a four-record file at each length from 0 to 64, so the loader meets partial records of all
// sizes, and none of them may raise an error. This differs from the settings, where a short file
// is refused.
TEST_F(DoserSchedule, EveryPrefixOfAFileLoads) {
  const std::vector<Entry> weeks = Weeks(4, true);
  const std::string bytes = CurrentFile(weeks);
  for (std::size_t size = 0; size <= bytes.size(); ++size) {
    TFertigo doser("1", "2");
    Load(doser, bytes.substr(0, size));
    std::size_t count = doser.LocalSettings.Schedule.size();
    // Holds for 12, 24, 36 and 60. Length 48 divides by both sizes and goes to the other branch,
    // where the content must be recognised as three current records; length 0 goes there too and
    // gives none.
    if (size % 12 == 0 && size % 16 != 0) {
      EXPECT_EQ(count, size / 12) << size;  // taken for older records
    } else {
      EXPECT_EQ(count, size / 16) << size;
      ExpectEntries(doser, std::vector<Entry>(weeks.begin(), weeks.begin() + count), true,
                    "prefix");
    }
  }
}

TEST_F(DoserSchedule, OlderRecordsExportZeroPartsFourToEight) {
  std::string text = Convert(LegacyFile(Weeks(3, false)));
  auto lines = Lines(text);
  ASSERT_EQ(lines.size(), 45u);
  // Within an entry, positions 0 to 9 hold the day, parts A to C and the two set points with three
  // keys each, so positions 10 to 14 are parts 4 to 8. The name checks after the loop confirm this
  // for the first entry.
  for (std::size_t i = 0; i < 3; ++i)
    for (std::size_t k = 10; k < 15; ++k)
      EXPECT_EQ(lines[15 * i + k].second, "0") << lines[15 * i + k].first;
  EXPECT_EQ(lines[10].first, "ECPerc4");
  EXPECT_EQ(lines[14].first, "ECPerc8");
}

// An empty schedule is a valid schedule: it loads, and its export writes no file.
TEST_F(DoserSchedule, EmptyFileWritesNoExport) {
  TFertigo doser("1", "2");
  Load(doser, "");
  EXPECT_TRUE(doser.LocalSettings.Schedule.empty());
  EXPECT_FALSE(doser.ExportSchedule(dir.File("a.fgd.ini")));
  EXPECT_FALSE(fs::exists(dir.File("a.fgd.ini")));
}

// A schedule file that cannot be opened or read is a failure, not an empty schedule; what was
// loaded before stays.
TEST_F(DoserSchedule, UnreadableFilesRaiseAndLeaveTheSchedule) {
  TFertigo doser("1", "2");
  // Starts from a new object, so the flag checked next shows that a failed first load does not
  // count as a loaded schedule, not even as an empty one.
  EXPECT_THROW(doser.LoadSchedule(dir.File("missing.fgd"), false), ReadError);
  EXPECT_FALSE(doser.LocalSettings.ScheduleLoaded);
  Load(doser, CurrentFile(Weeks(2, true)));
  fs::create_directory(dir.File("folder.fgd"));
  try {
    // The second argument is true here and false in the other loads, so this also shows that the
    // earlier records stay when a load fails with that value.
    doser.LoadSchedule(dir.File("folder.fgd"), true);
    ADD_FAILURE();
  } catch (const ReadError& e) {
    EXPECT_NE(std::string(e.what()).find(dir.File("folder.fgd")), std::string::npos);
  }
  ExpectEntries(doser, Weeks(2, true), true, "kept");
  EXPECT_TRUE(doser.LocalSettings.ScheduleLoaded);
}

// ---------------------------------------------------------------------------------------------
// Through the run
// ---------------------------------------------------------------------------------------------

class Outcomes : public RunObserver {
 public:
  void FileDone(int, const std::string&, const FileOutcome& outcome) override {
    statuses.push_back(outcome.status);
  }
  std::vector<FileOutcome::Status> statuses;
};

// Runs five files in a fixed order: two that convert, an empty schedule, a settings file of 50
// bytes and a good schedule. The short one ends the run, so the good file behind it shows that
// nothing after a failure is converted, while the exports made before it stay on disk.
TEST_F(DoserTest, RunConvertsReportsAndRefuses) {
  // Set before the run starts, because RunConversion is not handed the store and no later step of
  // the test supplies the value.
  store.Set(platform::Hive::CurrentUser, kSuiteKey, "WorkingDir", dir.path().string() + "/");
  WriteBytes(dir.File("a.fgs"), DistinctBlock());
  WriteBytes(dir.File("b.fgd"), CurrentFile(Weeks(2, true)));
  WriteBytes(dir.File("empty.fgd"), "");
  WriteBytes(dir.File("short.fgs"), std::string(50, '\x01'));
  WriteBytes(dir.File("c.fgd"), CurrentFile(Weeks(1, true)));
  Outcomes outcomes;
  auto files = std::vector<std::string>{dir.File("a.fgs"), dir.File("b.fgd"), dir.File("empty.fgd"),
                                        dir.File("short.fgs"), dir.File("c.fgd")};
  RunResult result = RunConversion([&] { return files; }, outcomes);

  using S = FileOutcome::Status;
  // Three statuses for five files: the empty schedule is reported as NothingWritten and does not
  // stop the run, the short file raises no FileDone, and c.fgd is not reached.
  EXPECT_EQ(outcomes.statuses, (std::vector<S>{S::Converted, S::Converted, S::NothingWritten}));
  EXPECT_EQ(result.status, RunResult::Status::Failed);
  EXPECT_EQ(result.failed_path, dir.File("short.fgs"));
  EXPECT_NE(result.message.find(dir.File("short.fgs")), std::string::npos);
  // The text equals the one expected from a direct export, so going through the run changes
  // nothing in the result.
  EXPECT_EQ(ReadBytes(dir.File("a.fgs.ini")), kDistinctText);
  EXPECT_TRUE(fs::exists(dir.File("b.fgd.ini")));
  EXPECT_FALSE(fs::exists(dir.File("empty.fgd.ini")));
  EXPECT_FALSE(fs::exists(dir.File("short.fgs.ini")));
  // This file would convert if it were reached, so its missing export comes from the stop at
  // short.fgs and not from its content.
  EXPECT_FALSE(fs::exists(dir.File("c.fgd.ini")));
  EXPECT_TRUE(fs::exists(dir.File("_VD.ini")));
}

}  // namespace
}  // namespace migratus
