#include "converter/core/GLB.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/error.h"
#include "platform/files.h"
#include "platform/testing/memory_settings_store.h"

namespace migratus {
namespace {

using platform::Hive;
using platform::testing::MemorySettingsStore;

TEST(FindWorkingFolder, LookupOrderAndWriteBack) {
  struct Case {
    const char* name;
    const char* user;     // nullptr: no value
    const char* machine;  // nullptr: no value
    std::string expected;
    bool written_back;
  } cases[] = {
      {"user value used, nothing written", "/data/user", "/data/machine", "/data/user", false},
      {"machine value copied to the user hive", nullptr, "/data/machine", "/data/machine", true},
      {"empty user value counts as missing", "", "/data/machine", "/data/machine", true},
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
  EXPECT_EQ(platform::ProgramFolder().back(), '/');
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
