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

// The keys of the section "Climate" of the export of a block that holds only zero bytes.
std::string ZeroBlockKeys() {
  return testing::Golden("climate_settings_zero_keys.ini");
}

// The same for the block whose byte at offset i is i: every byte differs from every other, so
// a key read from a wrong offset shows up.
std::string DistinctBlockKeys() {
  return testing::Golden("climate_settings_distinct_keys.ini");
}

std::string Section(const std::string& keys) {
  return "[Climate]\r\n" + keys;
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
  EXPECT_EQ(Convert(std::string(kBlockSize, '\0')), Section(ZeroBlockKeys()));
  EXPECT_EQ(Entries(Section(ZeroBlockKeys())).size(), 278u);
}

TEST(ClimateSettings, EveryByteGoesToItsOwnKeys) {
  ScopedFormatSettings dot({'.', '/', ':'});
  EXPECT_EQ(Convert(DistinctBytes()), Section(DistinctBlockKeys()));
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
  for (const auto& [key, value] : Entries(DistinctBlockKeys())) {
    std::string local = value;
    bool fraction = local.find('.') != std::string::npos && key.rfind("DevName_", 0) != 0;
    bool time = local.size() == 5 && local[2] == ':';
    if (fraction) local[local.find('.')] = ',';
    if (time) local[2] = '.';
    expected += key + "=" + local + "\r\n";
  }
  ScopedFormatSettings regional({',', '.', '.'});
  EXPECT_EQ(Convert(DistinctBytes()), Section(expected));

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

    EXPECT_THROW(KindOfExtension(".vts")->convert(input, input + ".ini"), ReadError) << name;
    EXPECT_FALSE(std::filesystem::exists(input + ".ini")) << name;
  }
  // A short file: the same message as for a short doser settings file.
  try {
    TVentaro climate("1", "2");
    climate.LoadSettings(dir.File("short.vts"));
    ADD_FAILURE();
  } catch (const ReadError& error) {
    EXPECT_EQ(std::string(error.what()),
              "Cannot read " + dir.File("short.vts") +
                  ": the file ended early (it holds 176 bytes; a climate settings file holds 177)");
  }
  // An earlier export stays as it was.
  WriteBytes(dir.File("short.vts.ini"), "[Climate]\r\nRHTarget=40\r\n");
  EXPECT_THROW(KindOfExtension(".vts")->convert(dir.File("short.vts"), dir.File("short.vts.ini")),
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

  std::string rest = ZeroBlockKeys();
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
