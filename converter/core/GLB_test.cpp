#include "converter/core/GLB.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "converter/core/run_warnings.h"
#include "converter/core/test_util.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/testing/memory_settings_store.h"

namespace migratus {
namespace {

using platform::Hive;
using platform::testing::MemorySettingsStore;
using testing::TempDir;
using testing::WriteBytes;
namespace fs = std::filesystem;

TEST(FindWorkingFolder, LookupOrderAndWriteBack) {
  TempDir dir;
  const std::string user = dir.File("user"), machine = dir.File("machine") + "/";
  fs::create_directory(user);
  fs::create_directory(machine);
  struct Case {
    const char* name;
    const char* user;     // nullptr: no value
    const char* machine;  // nullptr: no value
    std::string expected;
    bool written_back;
  } cases[] = {
      {"user value used, nothing written", user.c_str(), machine.c_str(), user, false},
      {"machine value copied to the user hive", nullptr, machine.c_str(), machine, true},
      {"empty user value counts as missing", "", machine.c_str(), machine, true},
      {"program folder when none", nullptr, nullptr, platform::ProgramFolder(), true},
      {"empty everywhere", "", "", platform::ProgramFolder(), true},
  };
  for (const auto& c : cases) {
    MemorySettingsStore store;
    if (c.user) store.Set(Hive::CurrentUser, kSuiteKey, "WorkingDir", std::string(c.user));
    if (c.machine) store.Set(Hive::LocalMachine, kSuiteKey, "WorkingDir", std::string(c.machine));
    FindWorkingFolder();
    EXPECT_EQ(WorkingFolder, c.expected) << c.name;
    EXPECT_EQ(store.writes, c.written_back ? 1 : 0) << c.name;
    const auto* stored = store.Get(Hive::CurrentUser, kSuiteKey, "workingdir");
    ASSERT_NE(stored, nullptr) << c.name;
    if (c.written_back) {
      EXPECT_EQ(std::get<std::string>(*stored), c.expected) << c.name;
    }
  }
  EXPECT_NE(platform::kPathSeparators.find(platform::ProgramFolder().back()), std::string::npos);
}

// A value that is no absolute path of an existing folder here (as a hive brought over from
// Windows holds) is reported once, by name, and neither used nor copied to the user hive; a
// user-hive value stays as it is. The machine hive is not consulted instead.
TEST(FindWorkingFolder, AValueThatIsNoFolderHereIsReportedAndNotUsed) {
  TempDir dir;
  WriteBytes(dir.File("plain"), "x");
  fs::create_directory(dir.File("usable"));
  const std::string values[] = {
      "C:\\Data\\",
      "data/",
      "./",
      dir.File("plain"),
      dir.File("plain") + "/",
      dir.File("missing") + "/",
  };
  for (const std::string& value : values) {
    for (Hive hive : {Hive::CurrentUser, Hive::LocalMachine}) {
      SCOPED_TRACE(value +
                   (hive == Hive::CurrentUser ? " in the user hive" : " in the machine hive"));
      MemorySettingsStore store;
      store.Set(hive, kSuiteKey, "WorkingDir", value);
      if (hive == Hive::CurrentUser)
        store.Set(Hive::LocalMachine, kSuiteKey, "WorkingDir", dir.File("usable"));
      std::vector<std::string> warnings;
      SetWarningHandler([&](const std::string& message) { warnings.push_back(message); });
      WorkingFolder = "/left/from/before/";
      FindWorkingFolder();
      SetWarningHandler(nullptr);

      EXPECT_EQ(WorkingFolder, "");
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_NE(warnings[0].find("'" + value + "'"), std::string::npos) << warnings[0];
      EXPECT_EQ(store.writes, 0);
      const auto* stored = store.Get(Hive::CurrentUser, kSuiteKey, "WorkingDir");
      if (hive == Hive::CurrentUser) {
        ASSERT_NE(stored, nullptr);
        EXPECT_EQ(std::get<std::string>(*stored), value);
      } else {
        EXPECT_EQ(stored, nullptr);
      }
    }
  }
}

TEST(FindWorkingFolder, Errors) {
  {
    MemorySettingsStore store;
    store.Set(Hive::CurrentUser, kSuiteKey, "WorkingDir", 7);
    try {
      FindWorkingFolder();
      FAIL();
    } catch (const SettingsStoreError& e) {
      EXPECT_STREQ(e.what(), "Invalid data type for 'WorkingDir'");
    }
  }
  {
    MemorySettingsStore store;
    store.fail_writes = true;
    try {
      FindWorkingFolder();
      FAIL();
    } catch (const SettingsStoreError& e) {
      EXPECT_STREQ(e.what(), "Failed to set data for 'WorkingDir'");
    }
  }
}

}  // namespace
}  // namespace migratus
