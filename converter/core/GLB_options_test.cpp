#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "converter/core/GLB.h"
#include "converter/core/conversion_run.h"
#include "converter/core/devices.h"
#include "converter/core/export_file.h"
#include "converter/core/profile_reader.h"
#include "converter/core/run_warnings.h"
#include "converter/core/test_util.h"
#include "platform/error.h"
#include "platform/quoted_name.h"
#include "platform/testing/identity_check_hook.h"
#include "platform/testing/memory_settings_store.h"
#include "platform/testing/system_facts.h"

namespace migratus {
namespace {

using platform::Hive;
using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;
namespace fs = std::filesystem;

// Each test has its own working folder, an empty settings store and no options object, and
// collects the warnings reported.
class OptionsTest : public ::testing::Test {
 protected:
  OptionsTest() {
    SetWarningHandler([this](const std::string& message) { warnings.push_back(message); });
  }
  ~OptionsTest() override { SetWarningHandler(nullptr); }

  std::string OptionsFile() const { return dir.File("_VD.ini"); }
  void SetMachine(const std::string& name, platform::testing::MemorySettingsStore::Value value) {
    store.Set(Hive::LocalMachine, kSuiteKey, name, std::move(value));
  }
  // A doser settings export of an all-zero block but for SetBool2.
  bool ExportDoser(std::uint8_t set_bool2) {
    TFertigo doser("1", "2");
    doser.SettingsBlock.SetBool2 = set_bool2;
    return doser.ExportSettings(dir.File("a.fgs.ini"));
  }

  TempDir dir;
  testing::ScopedWorkingFolder working_folder{dir.path().string()};
  platform::testing::MemorySettingsStore store;
  std::vector<std::string> warnings;
};

std::string DefaultFile(int ec_unit) {
  return "[Options]\r\n"
         "SelectedGrowRoom=-1\r\n"
         "AlarmStyle=0\r\n"
         "SMSNumber=\r\n"
         "SMSPassword=\r\n"
         "SMSBaudrate=0\r\n"
         "SMSDataParityStop=0\r\n"
         "Pager=\r\n"
         "PagerDelay=0\r\n"
         "PagingEnabled=0\r\n"
         "TempUnit=1\r\n"
         "ECUnit=" +
         std::to_string(ec_unit) +
         "\r\n"
         "ModemPortNum=-1\r\n"
         "PagerType=1\r\n"
         "TwilioSID=\r\n"
         "TwilioAuth=\r\n"
         "TwilioFrom=\r\n"
         "TwilioTo=\r\n"
         "EmailPaging=0\r\n"
         "SMTP=\r\n"
         "EmailFrom=\r\n"
         "EmailTo=\r\n"
         "SMTPAuthent=0\r\n"
         "SMTPUser=\r\n"
         "SMTPPass=\r\n"
         "SMTPSSL=1\r\n";
}

TEST_F(OptionsTest, MissingFileAndMachineKeyWriteTheDefaults) {
  struct Case {
    const char* text;
    int ec_unit;
  } cases[] = {{" CF  ", 3}, {"mS/cm", 2}, {"ppm", 4}};
  for (const auto& c : cases) {
    ResetOptionsForTesting();
    fs::remove(OptionsFile());
    SetECUnitText(c.text);
    EXPECT_EQ(ReadBytes(OptionsFile()), DefaultFile(c.ec_unit)) << c.text;
    EXPECT_TRUE(platform::testing::IsOwnerOnly(OptionsFile()))
        << "the file holds credentials: owner only";
    const TOptions& options = GetOptions();
    EXPECT_EQ(options.FileName(), OptionsFile());
    EXPECT_EQ(options.TempUnit, 1);
    EXPECT_EQ(options.ECUnit, c.ec_unit);
    EXPECT_EQ(options.SelectedGrowRoom, -1);
    EXPECT_TRUE(options.SMTPSSL);
    EXPECT_FALSE(options.PagingActive());
  }
  EXPECT_TRUE(warnings.empty());
}

TEST_F(OptionsTest, AnExistingFileIsReadAndLeftUntouched) {
  const std::string file =
      "[options]\r\n"
      "alarmstyle=0x1F\r\n"
      "SMSNumber=  +15550100  \r\n"
      "PagerDelay=42\r\n"
      "SMSBaudrate=300\r\n"
      "SelectedGrowRoom=abc\r\n"
      "PagingEnabled=7\r\n"
      "TempUnit=0\r\n"
      "ECUnit=4\r\n"
      "IsPagerNumeric=1\r\n"
      "PagerType=2\r\n"
      "SMTP=" +
      std::string(3000, 'm') +
      "\r\n"
      "SMTPSSL=0\r\n";
  WriteBytes(OptionsFile(), file);
  fs::permissions(OptionsFile(), fs::perms::owner_read | fs::perms::owner_write |
                                     fs::perms::group_read | fs::perms::others_read);
  SetMachine("AlarmStyle", 5);  // the machine hive is not consulted

  SetECUnitText("mS/cm");
  const TOptions& options = GetOptions();
  EXPECT_EQ(options.AlarmStyle, 31);
  EXPECT_EQ(options.SMSNumber, "+15550100");
  EXPECT_EQ(options.PagerDelay, 42);
  EXPECT_EQ(options.SMSBaudrate, 44);       // the low 8 bits of 300
  EXPECT_EQ(options.SelectedGrowRoom, -1);  // letters keep the default
  EXPECT_EQ(options.ModemPortNum, -1);      // missing keeps the default
  EXPECT_TRUE(options.PagingEnabled);
  EXPECT_EQ(options.PagerType, 2);
  EXPECT_EQ(options.SMTP, std::string(2047, 'm'));
  EXPECT_FALSE(options.SMTPSSL);
  // The units follow the unit texts, whatever the file holds.
  EXPECT_EQ(options.TempUnit, 1);
  EXPECT_EQ(options.ECUnit, 2);
  EXPECT_EQ(ReadBytes(OptionsFile()), file);
  EXPECT_EQ(fs::status(OptionsFile()).permissions() & fs::perms::others_read,
            fs::perms::others_read);

  // A later conversion does not read the file again.
  WriteBytes(OptionsFile(), "[Options]\r\nAlarmStyle=7\r\n");
  SetECUnitText("ppm");
  EXPECT_EQ(&GetOptions(), &options);
  EXPECT_EQ(options.AlarmStyle, 31);
  EXPECT_EQ(options.ECUnit, 4);
}

// Another program creates the options file while the converter creates it from the machine
// hive: that file is kept as it is and read, as an existing file is (the machine hive's values
// do not stand in for the keys it lacks).
TEST_F(OptionsTest, AFileAnotherProgramCreatesMeanwhileIsKeptAndRead) {
  const std::string theirs = "[Options]\r\nAlarmStyle=3\r\n";
  SetMachine("AlarmStyle", 5);
  SetMachine("ModemPortNum", 7);
  platform::testing::ScopedBeforeIdentityCheck other_program([&] {
    if (!fs::exists(OptionsFile())) WriteBytes(OptionsFile(), theirs);
  });
  SetECUnitText("ppm");
  const TOptions& options = GetOptions();
  EXPECT_EQ(ReadBytes(OptionsFile()), theirs);
  EXPECT_EQ(options.AlarmStyle, 3);
  EXPECT_EQ(options.ModemPortNum, -1);
  EXPECT_EQ(options.ECUnit, 4);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  EXPECT_TRUE(warnings.empty());
}

TEST_F(OptionsTest, FileIntegers) {
  struct Case {
    const char* text;
    int expected;
  } cases[] = {{"0x1F", 31},   {"0X1f", 31}, {"31", 31}, {"-3", -3},
               {"letters", 0}, {"12abc", 0}, {"0x", 0},  {"", 0}};
  for (const auto& c : cases) {
    ResetOptionsForTesting();
    WriteBytes(OptionsFile(), std::string("[Options]\r\nAlarmStyle=") + c.text + "\r\n");
    SetECUnitText("ppm");
    EXPECT_EQ(GetOptions().AlarmStyle, c.expected) << c.text;
  }
}

TEST_F(OptionsTest, MachineHiveValuesGoToTheNewFile) {
  SetMachine("AlarmStyle", 2);
  SetMachine("SMSNumber", std::string("+15550100"));
  SetMachine("SMSBaudrate", 450);  // low 8 bits: 194
  SetMachine("pagerDelay", 30);
  SetMachine("SelectedGrowRoom", 4);
  SetMachine("TempUnit", 0);  // the file keeps what the hive says; memory follows the texts
  SetMachine("ECUnit", 4);
  SetMachine("SMTPAuthent", 9);
  SetMachine("SMTPSSL", 0);
  SetMachine("TwilioTo", std::string("x=y"));
  SetECUnitText(" CF  ");

  ProfileReader file = testing::ReadProfile(OptionsFile());
  EXPECT_EQ(file.ReadString("Options", "AlarmStyle", "?"), "2");
  EXPECT_EQ(file.ReadString("Options", "SMSNumber", "?"), "+15550100");
  EXPECT_EQ(file.ReadString("Options", "SMSBaudrate", "?"), "194");
  EXPECT_EQ(file.ReadString("Options", "PagerDelay", "?"), "30");
  EXPECT_EQ(file.ReadString("Options", "SelectedGrowRoom", "?"), "4");
  EXPECT_EQ(file.ReadString("Options", "TempUnit", "?"), "0");
  EXPECT_EQ(file.ReadString("Options", "ECUnit", "?"), "4");
  EXPECT_EQ(file.ReadString("Options", "SMTPAuthent", "?"), "1");
  EXPECT_EQ(file.ReadString("Options", "SMTPSSL", "?"), "0");
  EXPECT_EQ(file.ReadString("Options", "TwilioTo", "?"), "x=y");
  EXPECT_EQ(file.ReadString("Options", "ModemPortNum", "?"), "-1");
  EXPECT_EQ(GetOptions().TempUnit, 1);
  EXPECT_EQ(GetOptions().ECUnit, 3);
  const std::string text = ReadBytes(OptionsFile());
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 26);
}

TEST_F(OptionsTest, PagerTypeAndPaging) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, int>> values;
    int pager_type;
    const char* paging_enabled;  // as written to the file
  } cases[] = {
      {"IsPagerNumeric without PagerType", {{"IsPagerNumeric", 0}}, 1, "0"},
      {"IsPagerNumeric and PagerType", {{"IsPagerNumeric", 1}, {"PagerType", 2}}, 2, "0"},
      {"pager type 3 means paging", {{"PagerType", 3}, {"PagingEnabled", 0}}, 3, "1"},
      {"mail paging", {{"EmailPaging", 1}}, 1, "1"},
      {"paging enabled", {{"PagingEnabled", 1}}, 1, "1"},
      {"low 8 bits of the pager type", {{"PagerType", 0x103}}, 3, "1"},
  };
  for (const auto& c : cases) {
    // A store of its own per case (it replaces the fixture's as the default while it lives).
    platform::testing::MemorySettingsStore fresh;
    for (const auto& [name, value] : c.values)
      fresh.Set(Hive::LocalMachine, kSuiteKey, name, value);
    ResetOptionsForTesting();
    fs::remove(OptionsFile());
    SetECUnitText("ppm");
    EXPECT_EQ(GetOptions().PagerType, c.pager_type) << c.name;
    ProfileReader file = testing::ReadProfile(OptionsFile());
    EXPECT_EQ(file.ReadString("Options", "PagingEnabled", "?"), c.paging_enabled) << c.name;
    EXPECT_EQ(file.ReadInteger("Options", "PagerType", -1), c.pager_type) << c.name;
  }
}

TEST_F(OptionsTest, WrongTypesInTheMachineHiveRaiseAndTheNextRequestRetries) {
  using Value = platform::testing::MemorySettingsStore::Value;
  struct Case {
    const char* name;
    Value wrong;
    Value right;
    const char* message;
  } cases[] = {
      {"AlarmStyle", std::string("2"), 2, "Invalid data type for 'AlarmStyle'"},
      {"SMSNumber", 5, std::string("5"), "Invalid data type for 'SMSNumber'"},
      {"pagerDelay", std::string("x"), 1, "Invalid data type for 'pagerDelay'"},
      {"SMTPSSL", std::string("1"), 1, "Invalid data type for 'SMTPSSL'"},
  };
  for (const auto& c : cases) {
    // A store of its own per case (it replaces the fixture's as the default while it lives).
    platform::testing::MemorySettingsStore fresh;
    fresh.Set(Hive::LocalMachine, kSuiteKey, c.name, c.wrong);
    ResetOptionsForTesting();
    try {
      SetECUnitText("ppm");
      ADD_FAILURE() << c.name;
    } catch (const SettingsStoreError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    EXPECT_FALSE(fs::exists(OptionsFile())) << c.name;
    EXPECT_EQ(ECUnitText, "ppm");
    // Nothing was kept: the next request creates the object again.
    fresh.Set(Hive::LocalMachine, kSuiteKey, c.name, c.right);
    SetECUnitText("ppm");
    EXPECT_TRUE(fs::exists(OptionsFile())) << c.name;
    fs::remove(OptionsFile());
  }
}

TEST_F(OptionsTest, WorkingFolderWithoutSeparatorGivesAFileBesideIt) {
  fs::create_directory(dir.File("data"));
  store.Set(Hive::CurrentUser, kSuiteKey, "WorkingDir", dir.File("data"));
  FindWorkingFolder();
  SetECUnitText("ppm");
  EXPECT_TRUE(fs::exists(dir.File("data_VD.ini")));
  EXPECT_FALSE(fs::exists(dir.File("data/_VD.ini")));

  // The file stays where the object was created.
  WorkingFolder = dir.File("data") + "/";
  SetECUnitText(" CF  ");
  EXPECT_EQ(GetOptions().FileName(), dir.File("data_VD.ini"));
  EXPECT_FALSE(fs::exists(dir.File("data/_VD.ini")));
}

TEST_F(OptionsTest, AnUnreadableFileRaises) {
  fs::create_directory(OptionsFile());
  EXPECT_THROW(SetECUnitText("ppm"), ReadError);
}

// The options are a side record of the doser export: when they cannot be read or written, the
// export is still written, a warning says why, and the next request tries again.
TEST_F(OptionsTest, AFailureIsAWarningAndTheExportIsWritten) {
  WorkingFolder = dir.File("missing") + "/";
  EXPECT_TRUE(ExportDoser(0x00));
  EXPECT_NE(ReadBytes(dir.File("a.fgs.ini")).find("\r\nECUnit=EC\r\n"), std::string::npos);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].rfind("The program options were not updated: Unable to write to " +
                                  dir.File("missing/_VD.ini"),
                              0),
            0u)
      << warnings[0];

  fs::create_directory(dir.File("missing"));
  EXPECT_TRUE(ExportDoser(0x02));
  EXPECT_EQ(warnings.size(), 1u);
  EXPECT_EQ(ReadBytes(dir.File("missing/_VD.ini")), DefaultFile(3));

  ResetOptionsForTesting();
  WorkingFolder = dir.path().string() + "/";
  SetMachine("AlarmStyle", std::string("text"));
  EXPECT_TRUE(ExportDoser(0x04));
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[1],
            "The program options were not updated: Invalid data type for 'AlarmStyle'");
  EXPECT_NE(ReadBytes(dir.File("a.fgs.ini")).find("\r\nECUnit=ppm\r\n"), std::string::npos);
}

// Records what a run reports.
struct RunRecorder : RunObserver {
  void FileDone(int, const std::string&, const FileOutcome& outcome) override {
    statuses.push_back(outcome.status);
  }
  void Warning(const std::string& message) override { messages.push_back(message); }
  std::vector<FileOutcome::Status> statuses;
  std::vector<std::string> messages;
};

// Through the run, the warning reaches the front end and the file counts as converted.
TEST_F(OptionsTest, TheRunPassesTheWarningOn) {
  RunRecorder observer;
  store.Set(Hive::CurrentUser, kSuiteKey, "WorkingDir", dir.File(""));
  fs::create_directory(OptionsFile());  // an options file that cannot be read
  WriteBytes(dir.File("a.fgs"), std::string(118, '\0'));
  auto files = std::vector<std::string>{dir.File("a.fgs")};
  RunResult result = RunConversion([&] { return files; }, observer);
  EXPECT_EQ(result.status, RunResult::Status::Succeeded);
  EXPECT_EQ(observer.statuses, std::vector<FileOutcome::Status>{FileOutcome::Status::Converted});
  ASSERT_EQ(observer.messages.size(), 1u);
  EXPECT_NE(observer.messages[0].find(OptionsFile()), std::string::npos) << observer.messages[0];
  EXPECT_TRUE(fs::exists(dir.File("a.fgs.ini")));
}

// A working folder that cannot be one here is one warning for the whole run; every doser file
// is converted and no options file is made. A later run with a usable folder makes it.
TEST_F(OptionsTest, AnUnusableWorkingFolderIsOneWarningAndNoOptionsFile) {
  WriteBytes(dir.File("a.fgs"), std::string(118, '\0'));
  WriteBytes(dir.File("b.fgs"), std::string(118, '\x04'));
  const auto files = std::vector<std::string>{dir.File("a.fgs"), dir.File("b.fgs")};
  SetMachine("SMTPPass", std::string("secret"));
  fs::create_directory(dir.File("data"));
  const std::string value = dir.File("missing") + "/";
  store.Set(Hive::CurrentUser, kSuiteKey, "WorkingDir", value);

  RunRecorder observer;
  RunResult result = RunConversion([&] { return files; }, observer);
  EXPECT_EQ(result.status, RunResult::Status::Succeeded);
  using S = FileOutcome::Status;
  EXPECT_EQ(observer.statuses, (std::vector<S>{S::Converted, S::Converted}));
  ASSERT_EQ(observer.messages.size(), 1u);
  EXPECT_NE(observer.messages[0].find(platform::QuotedFileName(value)), std::string::npos);
  EXPECT_NE(ReadBytes(dir.File("b.fgs.ini")).find("\r\nECUnit=ppm\r\n"), std::string::npos);
  for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
    EXPECT_EQ(entry.path().string().find("_VD.ini"), std::string::npos) << entry.path();
  EXPECT_FALSE(fs::exists(fs::path(value).parent_path()));

  store.Set(Hive::CurrentUser, kSuiteKey, "WorkingDir", dir.File("data") + "/");
  RunRecorder next;
  EXPECT_EQ(RunConversion([&] { return files; }, next).status, RunResult::Status::Succeeded);
  EXPECT_TRUE(next.messages.empty());
  EXPECT_EQ(testing::ReadProfile(dir.File("data/_VD.ini")).ReadString("Options", "SMTPPass", ""),
            "secret");
}

TEST_F(OptionsTest, NoEcUnitCreatesNoOptions) {
  SetMachine("AlarmStyle", 9);
  EXPECT_TRUE(ExportDoser(0x06));
  EXPECT_NE(ReadBytes(dir.File("a.fgs.ini")).find("\r\nECUnit=\r\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(OptionsFile()));
  EXPECT_EQ(ECUnitText, "");
  // Had the export created the options object, it would hold the machine hive's value.
  WriteBytes(OptionsFile(), "[Options]\r\nAlarmStyle=3\r\n");
  EXPECT_EQ(GetOptions().AlarmStyle, 3);
  EXPECT_TRUE(warnings.empty());
}

}  // namespace
}  // namespace migratus
