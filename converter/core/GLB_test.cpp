#include "converter/core/GLB.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "converter/core/run_warnings.h"
#include "converter/core/test_util.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/quoted_name.h"
#include "platform/testing/memory_settings_store.h"

namespace migratus {
namespace {

using platform::Hive;
using platform::testing::MemorySettingsStore;
using testing::TempDir;
using testing::WriteBytes;
namespace fs = std::filesystem;

// Collects the warnings reported while it lives.
class Warnings {
 public:
  Warnings() {
    SetWarningHandler([this](const std::string& message) { list.push_back(message); });
  }
  ~Warnings() { SetWarningHandler(nullptr); }
  Warnings(const Warnings&) = delete;
  Warnings& operator=(const Warnings&) = delete;
  std::vector<std::string> list;
};

TEST(FindWorkingFolder, LookupOrderAndWriteBack) {
  TempDir dir;
  // Folder names beyond ASCII, as a Windows user's profile or a grower's folders have them.
  const std::string user = dir.File("Jörg") + "/", machine = dir.File("Gewächshaus 1") + "/";
  fs::create_directory(platform::FileSystemPath(user));
  fs::create_directory(platform::FileSystemPath(machine));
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
  };
  for (const auto& c : cases) {
    MemorySettingsStore store;
    if (c.user) store.Set(Hive::CurrentUser, kSuiteKey, "WorkingDir", std::string(c.user));
    if (c.machine) store.Set(Hive::LocalMachine, kSuiteKey, "WorkingDir", std::string(c.machine));
    Warnings warnings;
    FindWorkingFolder();
    EXPECT_EQ(WorkingFolder, c.expected) << c.name;
    EXPECT_EQ(warnings.list, std::vector<std::string>{}) << c.name;
    EXPECT_EQ(store.writes, c.written_back ? 1 : 0) << c.name;
    const auto* stored = store.Get(Hive::CurrentUser, kSuiteKey, "workingdir");
    ASSERT_NE(stored, nullptr) << c.name;
    if (c.written_back) {
      EXPECT_EQ(std::get<std::string>(*stored), c.expected) << c.name;
    }
  }
}

// Without a working folder in either hive the suite is not set up for this user: no working
// folder (so no options file), nothing stored, and one warning that says so. Never the
// program's own folder, which is no place of the suite's.
TEST(FindWorkingFolder, NoneSetMeansNoWorkingFolderAndNothingStored) {
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    SCOPED_TRACE(value ? "empty values" : "no values");
    MemorySettingsStore store;
    if (value) {
      store.Set(Hive::CurrentUser, kSuiteKey, "WorkingDir", std::string(value));
      store.Set(Hive::LocalMachine, kSuiteKey, "WorkingDir", std::string(value));
    }
    Warnings warnings;
    WorkingFolder = "/left/from/before/";
    FindWorkingFolder();
    EXPECT_EQ(WorkingFolder, "");
    EXPECT_EQ(store.writes, 0);
    EXPECT_EQ(store.KeyExists(Hive::CurrentUser, kSuiteKey), value != nullptr);
    ASSERT_EQ(warnings.list.size(), 1u);
    EXPECT_EQ(warnings.list[0],
              "The desktop suite's working folder is not set for this user (the suite is not set "
              "up here): the program options file is not used");
  }
}

// A settings store that cannot be read or written never fails the run: the problem is one
// warning, with the store's own message. A value that cannot be read leaves no working folder;
// one that was found but cannot be copied to the user hive is still used.
TEST(FindWorkingFolder, SettingsStoreFailuresAreWarnings) {
  TempDir dir;
  const std::string machine = dir.File("data") + "/";
  fs::create_directory(platform::FileSystemPath(machine));
  struct Case {
    const char* name;
    std::function<void(MemorySettingsStore&)> set_up;
    std::string expected_folder;
    std::string warning_part;
  } cases[] = {
      {"user value of the wrong type",
       [](MemorySettingsStore& store) {
         store.Set(Hive::CurrentUser, kSuiteKey, "WorkingDir", 7);
         store.Set(Hive::LocalMachine, kSuiteKey, "WorkingDir", "/");
       },
       "", "Invalid data type for 'WorkingDir'"},
      {"machine value of the wrong type",
       [](MemorySettingsStore& store) {
         store.Set(Hive::LocalMachine, kSuiteKey, "WorkingDir", 7);
       },
       "", "Invalid data type for 'WorkingDir'"},
      {"store unreadable",
       [](MemorySettingsStore& store) {
         store.unreadable = "Malformed settings file /x/user.reg, line 1";
       },
       "", "Malformed settings file /x/user.reg, line 1"},
      {"copy not stored",
       [&](MemorySettingsStore& store) {
         store.Set(Hive::LocalMachine, kSuiteKey, "WorkingDir", machine);
         store.fail_writes = true;
       },
       machine, "Failed to set data for 'WorkingDir'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemorySettingsStore store;
    c.set_up(store);
    Warnings warnings;
    EXPECT_NO_THROW(FindWorkingFolder());
    EXPECT_EQ(WorkingFolder, c.expected_folder);
    EXPECT_EQ(store.writes, 0);
    ASSERT_EQ(warnings.list.size(), 1u);
    EXPECT_NE(warnings.list[0].find(c.warning_part), std::string::npos) << warnings.list[0];
  }
}

// Absolute paths as this system writes them; on Windows UNC paths too, which a shared folder
// of the suite has.
TEST(IsAbsolutePath, SystemsOwnForms) {
  struct Case {
    const char* path;
    bool absolute;
  } cases[] = {
#ifdef _WIN32
      {"C:\\Data\\", true},
      {"c:/Data", true},
      {"\\\\server\\share\\Verdano\\", true},
      {"//server/share/Verdano/", true},
      {"\\\\?\\C:\\Data", true},
      {"C:Data\\", false},
      {"\\Data\\", false},
      {"Data\\", false},
      {"/data/", false},
#else
      {"/data/", true}, {"/", true}, {"data/", false}, {"./", false}, {"C:\\Data\\", false},
#endif
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform::IsAbsolutePath(c.path), c.absolute) << c.path;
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
      Warnings warnings;
      WorkingFolder = "/left/from/before/";
      FindWorkingFolder();

      EXPECT_EQ(WorkingFolder, "");
      ASSERT_EQ(warnings.list.size(), 1u);
      EXPECT_NE(warnings.list[0].find(platform::QuotedFileName(value)), std::string::npos)
          << warnings.list[0];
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

// A value with an environment variable, as administrators store them (REG_EXPAND_SZ), is used
// as stored, as the suite uses it: not a folder here, and the warning says why.
TEST(FindWorkingFolder, AnUnexpandedVariableIsNamedInTheWarning) {
  for (const std::string value : {"%USERPROFILE%\\Verdano\\", "%HOME%/Verdano/"}) {
    SCOPED_TRACE(value);
    MemorySettingsStore store;
    store.Set(Hive::CurrentUser, kSuiteKey, "WorkingDir", value);
    Warnings warnings;
    FindWorkingFolder();
    EXPECT_EQ(WorkingFolder, "");
    ASSERT_EQ(warnings.list.size(), 1u);
    EXPECT_NE(warnings.list[0].find("holds the unexpanded variable " +
                                    value.substr(0, value.find('%', 1) + 1)),
              std::string::npos)
        << warnings.list[0];
  }
}

// A folder named without its final separator is used as the suite uses it, the options file then
// beside the folder; one warning names the file that is meant.
TEST(FindWorkingFolder, AValueWithoutItsFinalSeparatorIsUsedAndSaid) {
  TempDir dir;
  const std::string folder = dir.File("Data");
  fs::create_directory(platform::FileSystemPath(folder));
  MemorySettingsStore store;
  store.Set(Hive::CurrentUser, kSuiteKey, "WorkingDir", folder);
  Warnings warnings;
  FindWorkingFolder();
  EXPECT_EQ(WorkingFolder, folder);
  ASSERT_EQ(warnings.list.size(), 1u);
  EXPECT_NE(warnings.list[0].find("does not end with a path separator"), std::string::npos)
      << warnings.list[0];
  EXPECT_NE(warnings.list[0].find(platform::QuotedFileName(dir.File("Data_VD.ini"))),
            std::string::npos)
      << warnings.list[0];
}

}  // namespace
}  // namespace migratus
