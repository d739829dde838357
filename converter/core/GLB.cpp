#include "converter/core/GLB.h"

#include <fmt/format.h>

#include <optional>

#include "converter/core/run_warnings.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/quoted_name.h"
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

// A settings store failure as one line: its message, and the system's reason when it has one.
std::string Described(const Error& error) {
  std::string text = error.what();
  if (!error.detail().empty()) text += " (" + error.detail() + ")";
  return text;
}

// The first "%NAME%" in a text, as Windows writes an environment variable in a path.
std::optional<std::string> EnvironmentVariableIn(const std::string& text) {
  const std::size_t open = text.find('%');
  if (open == std::string::npos) return std::nullopt;
  const std::size_t close = text.find('%', open + 1);
  if (close == std::string::npos || close == open + 1) return std::nullopt;
  const std::string name = text.substr(open + 1, close - open - 1);
  if (name.find_first_of(" \\/:") != std::string::npos) return std::nullopt;
  return "%" + name + "%";
}

}  // namespace

void FindWorkingFolder() {
  WorkingFolder.clear();
  auto& store = platform::DefaultSettingsStore();
  bool write_back = false;
  std::string found;
  try {
    found = ReadWorkingDir(store, platform::Hive::CurrentUser);
    if (found.empty()) {
      found = ReadWorkingDir(store, platform::Hive::LocalMachine);
      write_back = !found.empty();
    }
  } catch (const SettingsStoreError& error) {
    ReportWarning(fmt::format(
        "The desktop suite's working folder cannot be read from the settings: {}. The program "
        "options file is not used in this run",
        Described(error)));
    return;
  }
  if (found.empty()) {
    // The suite is not set up for this user: there is no options file to share, and the
    // program's own folder, where an installed copy lives apart from the suite, is no place to
    // make one.
    ReportNote(
        "The desktop suite's working folder is not set for this user (the suite is not set up "
        "here): the program options file is not used");
    return;
  }
  // A Windows path in a hive brought over from Windows, a relative path, a file or a missing
  // folder would put the options file, credentials and all, somewhere nobody chose: not used,
  // and not copied; a value in the user hive stays as it is.
  if (!platform::IsExistingAbsoluteFolder(found)) {
    // A value as administrators write them for many users (REG_EXPAND_SZ): the suite takes it
    // as it is stored, so the variable is never replaced.
    if (const auto variable = EnvironmentVariableIn(found)) {
      ReportWarning(fmt::format(
          "The working folder {} ({}) holds the unexpanded variable {}: the desktop suite uses "
          "the value as it is stored, so it must name the folder's path itself. The program "
          "options file is not used in this run",
          platform::QuotedFileName(found), kWorkingDir, *variable));
      return;
    }
    ReportWarning(
        fmt::format("The working folder {} ({}) is not an absolute path of an existing folder: the "
                    "program options file is not used in this run",
                    platform::QuotedFileName(found), kWorkingDir));
    return;
  }
  WorkingFolder = found;
  // The suite joins the folder and the options file's name as texts, as this program does: a
  // value without its final separator puts the options file, credentials and all, beside the
  // folder. Kept as the suite reads it, but said.
  if (platform::kPathSeparators.find(found.back()) == std::string_view::npos) {
    ReportWarning(fmt::format(
        "The working folder {} ({}) does not end with a path separator: the program options file "
        "is then {}, beside that folder, not inside it, as the desktop suite also reads it",
        platform::QuotedFileName(found), kWorkingDir,
        platform::QuotedFileName(found + std::string(kOptionsFileSuffix))));
  }
  if (!write_back) return;
  try {
    auto key = store.OpenKey(platform::Hive::CurrentUser, kSuiteKey, true);
    key->WriteString(kWorkingDir, WorkingFolder);
  } catch (const SettingsStoreError& error) {
    ReportWarning(fmt::format("The working folder {} could not be stored for this user: {}",
                              platform::QuotedFileName(WorkingFolder), Described(error)));
  }
}

std::int32_t FindSystem(const std::string& name) {
  for (int i = 0; i < kSystemCount; ++i)
    if (SystemTable[static_cast<std::size_t>(i)].Name == name) return i + 1;
  return 0;
}

}  // namespace migratus
