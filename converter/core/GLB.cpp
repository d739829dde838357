#include "converter/core/GLB.h"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "converter/core/run_warnings.h"
#include "platform/files.h"
#include "platform/settings_store.h"

namespace migratus {

std::string WorkingFolder;
std::array<TSystemEntry, kSystemCount> SystemTable;

namespace {

constexpr const char* kWorkingDir = "WorkingDir";

// "WorkingDir" of one hive; empty when the key or value is missing or the key cannot be opened.
std::string ReadWorkingDir(platform::SettingsStore& store, platform::Hive hive) {
  if (!store.KeyExists(hive, kSuiteKey)) return {};
  auto key = store.OpenKey(hive, kSuiteKey, false);
  if (!key || !key->ValueExists(kWorkingDir)) return {};
  return key->ReadString(kWorkingDir);
}

// Whether a folder can serve as the working folder here: an absolute path of an existing
// folder. Anything else (a Windows path in a hive brought over from Windows, a relative path,
// a file, a missing folder) would put the options file, credentials and all, somewhere nobody
// chose.
bool IsUsableFolder(const std::string& folder) {
  const std::filesystem::path path(folder);
  std::error_code ignored;
  return path.is_absolute() && std::filesystem::is_directory(path, ignored);
}

}  // namespace

void FindWorkingFolder() {
  auto& store = platform::DefaultSettingsStore();
  WorkingFolder.clear();
  bool write_back = false;

  std::string found = ReadWorkingDir(store, platform::Hive::CurrentUser);
  if (found.empty()) {
    found = ReadWorkingDir(store, platform::Hive::LocalMachine);
    write_back = !found.empty();
  }
  if (found.empty()) {
    found = platform::ProgramFolder();
    write_back = true;
  }
  if (!IsUsableFolder(found)) {
    // Not used and not copied; a value in the user hive stays as it is.
    ReportWarning(fmt::format(
        "The working folder '{}' ({}) is not an absolute path of an existing folder: the "
        "program options file is not used in this run",
        found, kWorkingDir));
    return;
  }
  WorkingFolder = found;
  if (write_back) {
    auto key = store.OpenKey(platform::Hive::CurrentUser, kSuiteKey, true);
    key->WriteString(kWorkingDir, WorkingFolder);
  }
}

std::int32_t FindSystem(const std::string& name) {
  for (int i = 0; i < kSystemCount; ++i)
    if (SystemTable[static_cast<std::size_t>(i)].Name == name) return i + 1;
  return 0;
}

}  // namespace migratus
