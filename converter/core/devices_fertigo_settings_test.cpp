/*
 * Checks the settings path from the raw 118-byte block to the exported text, then a whole
 * conversion run over several files. The fixture's Convert writes a block to disk, loads it into a
 * fresh TFertigo and exports it; tests compare the result with stored texts or look up single
 * keys. Other tests work on SettingsBlock directly, to check what a refused load leaves behind and
 * what the two derived settings return. The program options behind ECUnitText are shared between
 * dosers, so the test that reads them resets them before each case.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "converter/core/GLB.h"
#include "converter/core/conversion_run.h"
#include "converter/core/devices.h"
#include "converter/core/devices_fertigo_test_support.h"
#include "converter/core/test_util.h"
#include "converter/core/value_text.h"
#include "platform/error.h"

namespace migratus {
namespace {

using testing::CurrentFile;
using testing::DoserTest;
using testing::Lines;
using testing::ReadBytes;
using testing::Values;
using testing::Weeks;
using testing::WriteBytes;
namespace fs = std::filesystem;

// Seven flag bytes, 25 single bytes, 33 two-byte words and 20 bytes in numbered runs: 7 + 25 + 66
// + 20 = 118.
constexpr std::size_t kBlockSize = 118;

// The block whose byte i is 3 * i + 124 (mod 256): every byte differs from every other, so a key
// read from a wrong offset shows a wrong value. Its device name is printable.
std::string DistinctBlock() {
  // 3 and 256 have no common factor, so values repeat only after 256 steps, more than the 118
  // taken here. The name occupies offsets 59 to 68, which get the codes 45 to 72, '-' to 'H'.
  std::string block;
  for (std::size_t i = 0; i < kBlockSize; ++i)
    block.push_back(static_cast<char>((3 * i + 124) % 256));
  return block;
}

// The export of an all-zero block.
std::string AllZeroText() {
  return testing::Golden("doser_settings_zero.ini");
}

// The export of DistinctBlock().
std::string DistinctText() {
  return testing::Golden("doser_settings_distinct.ini");
}

class DoserSettings : public DoserTest {
 protected:
  // Loads `bytes` as a ".fgs" file and exports it; returns the export text.
  std::string Convert(const std::string& bytes) {
    // The input is overwritten on each call, but an existing a.fgs.ini is left in place, so a
    // second call in one test updates the earlier export. ExportingAgainUpdatesTheFileInPlace
    // depends on that.
    WriteBytes(dir.File("a.fgs"), bytes);
    TFertigo doser("1", "2");
    doser.LoadSettings(dir.File("a.fgs"));
    EXPECT_TRUE(doser.ExportSettings(dir.File("a.fgs.ini")));
    return ReadBytes(dir.File("a.fgs.ini"));
  }
};

TEST_F(DoserSettings, AllZeroBlockWritesTheFullKeySet) {
  std::string text = Convert(std::string(kBlockSize, '\0'));
  EXPECT_EQ(text, AllZeroText());
  EXPECT_EQ(Lines(text).size(), 205u);
}

TEST_F(DoserSettings, EveryKeyReadsItsOwnBytes) {
  EXPECT_EQ(Convert(DistinctBlock()), DistinctText());
}

TEST_F(DoserSettings, ValueForms) {
  // Each case patches a few bytes into a zero block. Words are little-endian and signed: 0x29 0x09
  // is 2345, shown as 23.45 with the rounding error of a 32-bit float, and 0x6A 0xFF is -150,
  // shown as -1.5, which a float holds exactly. Times are minutes: 0x5A is 90, "01:30"; 0x059F is
  // 1439, "23:59"; 1440 and -1 both give "00:00". Byte strings that contain a zero are built with
  // an explicit length, since a plain literal would end at it.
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
    std::string block(kBlockSize, '\0');
    // As many bytes are replaced as are put in, so the block keeps its length and later offsets do
    // not shift.
    for (const auto& [offset, bytes] : c.bytes)
      block.replace(offset, bytes.size(), bytes);
    auto values = Values(Convert(block));
    // The count is needed beside the lookups: an expected "" could not by itself tell an empty
    // value from a missing key.
    EXPECT_EQ(values.size(), 205u) << c.name;
    for (const auto& [key, value] : c.expected)
      EXPECT_EQ(values[key], value) << c.name << ": " << key;
  }
}

TEST_F(DoserSettings, CommaDecimalAndFullStopTimeSeparators) {
  // The first character is the decimal separator and the third separates hours from minutes, so a
  // number and a time in one export show different marks.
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

TEST_F(DoserSettings, ExportingAgainUpdatesTheFileInPlace) {
  // The export path already holds a foreign section and a foreign key inside "Settings" before the
  // first conversion; both have to survive.
  WriteBytes(dir.File("a.fgs.ini"), "[Notes]\r\nkept=yes\r\n[Settings]\r\nOwnKey=1\r\n");
  std::string first = Convert(DistinctBlock());
  std::string second = Convert(DistinctBlock());
  EXPECT_EQ(second, first);
  // Searching backwards from position 0 can match only at the very start, so this tests a prefix.
  // New keys go after OwnKey, the key the section already had.
  EXPECT_EQ(first.rfind("[Notes]\r\nkept=yes\r\n[Settings]\r\nOwnKey=1\r\nSetBool0=124\r\n", 0),
            0u);
  // One line is kept=yes, one is OwnKey, and the rest are the converted keys; a key written twice
  // would raise the sum.
  EXPECT_EQ(Lines(first).size(), 1u + 1u + 205u);
  const std::string zero = Convert(std::string(kBlockSize, '\0'));
  const std::size_t keys = first.find("SetBool0");
  // The converted keys take the new values in their places; the others stay.
  const std::string header = "[Settings]\r\n";
  // The stored text starts with its own section header, which is cut off because the part taken
  // from the first export already contains one.
  EXPECT_EQ(zero, first.substr(0, keys) + std::string(AllZeroText()).substr(header.size()));
}

TEST_F(DoserSettings, LoadTakesTheFirst118Bytes) {
  std::string block = DistinctBlock();
  TFertigo doser("1", "2");
  // The file has 200 bytes; the 82 extra ones must neither be refused nor reach the block.
  WriteBytes(dir.File("long.fgs"), block + std::string(82, '\x55'));
  doser.LoadSettings(dir.File("long.fgs"));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&doser.SettingsBlock), kBlockSize), block);

  // Little-endian words: bytes 0x2C 0x01 at offset 9 are 300.
  block.replace(9, 2, "\x2C\x01");
  // 0x012C is 300; reading the bytes the other way round would give 0x2C01, 11265.
  WriteBytes(dir.File("exact.fgs"), block);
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
  // Captures by reference, so each call copies the block as it is at that moment.
  auto held = [&] {
    return std::string(reinterpret_cast<const char*>(&doser.SettingsBlock), kBlockSize);
  };
  // Tries each length from 0 to 117. The filler 0x11 does not occur in DistinctBlock, so even one
  // byte copied before the refusal would show in held().
  for (std::size_t size = 0; size < kBlockSize; ++size) {
    WriteBytes(dir.File("short.fgs"), std::string(size, '\x11'));
    try {
      doser.LoadSettings(dir.File("short.fgs"));
      ADD_FAILURE() << size << " bytes loaded";
    } catch (const ReadError& e) {
      EXPECT_NE(std::string(e.what()).find(dir.File("short.fgs")), std::string::npos);
      EXPECT_NE(std::string(e.what()).find(std::to_string(size) + " bytes"), std::string::npos)
          << e.what();
      // The full wording is compared at one length; the other lengths check the path and the byte
      // count.
      if (size == kBlockSize - 1) {
        EXPECT_EQ(
            std::string(e.what()),
            "Cannot read " + dir.File("short.fgs") +
                ": the file ended early (it holds 117 bytes; a doser settings file holds 118)");
      }
    }
    EXPECT_EQ(held(), block) << size;
  }
  EXPECT_THROW(doser.LoadSettings(dir.File("missing.fgs")), ReadError);
  // A directory exists under the given name but cannot be read as a file, which is a different
  // failure from a missing path.
  fs::create_directory(dir.File("folder.fgs"));
  EXPECT_THROW(doser.LoadSettings(dir.File("folder.fgs")), ReadError);
  EXPECT_EQ(held(), block);
}

TEST_F(DoserSettings, ReadOnlyInputLoads) {
  WriteBytes(dir.File("ro.fgs"), DistinctBlock());
  // Without write permission, a load that opened its input for writing as well would fail for an
  // ordinary user.
  fs::permissions(dir.File("ro.fgs"), fs::perms::owner_read);
  TFertigo doser("1", "2");
  doser.LoadSettings(dir.File("ro.fgs"));
  EXPECT_EQ(doser.SettingsBlock.SetBool0, 124);
}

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
    // Without the reset, the 0x06 case would see the label of the case before it, because no unit
    // means no label is stored.
    ResetOptionsForTesting();
    TFertigo doser("1", "2");
    doser.SettingsBlock.SetBool2 = c.set_bool2;
    EXPECT_EQ(doser.ECDisplayUnit(), c.unit) << int{c.set_bool2};
    EXPECT_EQ(ECUnitText, c.label) << int{c.set_bool2};
  }
  struct PhCase {
    std::uint8_t set_bool1;
    const char* mode;
  } ph_cases[] = {{0xC0, "Both"}, {0x40, "Raise"}, {0x80, "Lower"}, {0x3F, "None"}, {0xFF, "Both"}};
  // 0x3F sets every bit but the two that count, and 0xFF sets them all, so a neighbouring bit that
  // leaked into the mode would show.
  for (const auto& c : ph_cases) {
    TFertigo doser("1", "2");
    doser.SettingsBlock.SetBool1 = c.set_bool1;
    EXPECT_EQ(doser.pHOutputMode(), c.mode) << int{c.set_bool1};
  }
}

// ---------------------------------------------------------------------------------------------
// Through the run
// ---------------------------------------------------------------------------------------------

class Outcomes : public RunObserver {
 public:
  // Keeps the statuses in the order they are reported, so a file the run did not report shows as a
  // missing element.
  void FileDone(int, const std::string&, const FileOutcome& outcome) override {
    statuses.push_back(outcome.status);
  }
  std::vector<FileOutcome::Status> statuses;
};

// The order of the list matters: the 50-byte settings file comes fourth, so the run must stop
// there, with three files already done and one still waiting.
TEST_F(DoserTest, RunConvertsReportsAndRefuses) {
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
  // The failed file is not reported through FileDone; it appears in the RunResult instead. An
  // empty schedule counts as NothingWritten and does not stop the run.
  EXPECT_EQ(outcomes.statuses, (std::vector<S>{S::Converted, S::Converted, S::NothingWritten}));
  EXPECT_EQ(result.status, RunResult::Status::Failed);
  EXPECT_EQ(result.failed_path, dir.File("short.fgs"));
  EXPECT_NE(result.message.find(dir.File("short.fgs")), std::string::npos);
  EXPECT_EQ(ReadBytes(dir.File("a.fgs.ini")), DistinctText());
  EXPECT_TRUE(fs::exists(dir.File("b.fgd.ini")));
  EXPECT_FALSE(fs::exists(dir.File("empty.fgd.ini")));
  EXPECT_FALSE(fs::exists(dir.File("short.fgs.ini")));
  // c.fgd is a valid schedule, so its missing export shows that the run ended at the failure and
  // did not skip past it.
  EXPECT_FALSE(fs::exists(dir.File("c.fgd.ini")));
  // This file is expected in the working directory even though the run failed.
  EXPECT_TRUE(fs::exists(dir.File("_VD.ini")));
}

}  // namespace
}  // namespace migratus
