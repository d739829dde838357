/*
 * Works out both hive paths from the environment on each call and passes the call to a
 * RegFileSettingsStore for that pair. The store is kept while the paths stay the same, so its
 * parsed text is reused. Both paths are needed whichever hive is asked for, so a missing home
 * folder raises an error for either.
 */
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/error.h"
#include "platform/settings_store.h"
#include "platform/settings_store_regfile.h"
#include "platform/user_folders.h"

namespace migratus::platform {
namespace {

// An unset variable and an empty one both give "", so either leads to the default path.
std::string EnvironmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

std::string UserHivePath() {
  std::string path = EnvironmentValue("MIGRATUS_USER_REGISTRY");
  if (!path.empty()) return path;
  std::string config = ConfigFolder();
  if (config.empty())
    throw SettingsStoreError(
        "Cannot find the home folder for the settings file: set HOME or MIGRATUS_USER_REGISTRY");
  return config + "/migratus/user.reg";
}

std::string MachineHivePath() {
  std::string path = EnvironmentValue("MIGRATUS_MACHINE_REGISTRY");
  return path.empty() ? "/etc/migratus/machine.reg" : path;
}

// The hive files the environment names at the moment of each call; keys already open keep
// their files.
class EnvironmentSettingsStore final : public SettingsStore {
 public:
  bool KeyExists(Hive hive, const std::string& key) override {
    return Current().KeyExists(hive, key);
  }
  std::unique_ptr<SettingsKey> OpenKey(Hive hive, const std::string& key, bool create) override {
    return Current().OpenKey(hive, key, create);
  }

 private:
  // The reference holds only until a later call finds a changed path and replaces the store.
  RegFileSettingsStore& Current() {
    std::string user = UserHivePath();
    std::string machine = MachineHivePath();
    if (!store_ || user != user_path_ || machine != machine_path_) {
      store_ = std::make_unique<RegFileSettingsStore>(user, machine);
      user_path_ = std::move(user);
      machine_path_ = std::move(machine);
    }
    return *store_;
  }

  std::unique_ptr<RegFileSettingsStore> store_;
  std::string user_path_;
  std::string machine_path_;
};

}  // namespace

// Built on the first call; the environment is not read until a method is used.
SettingsStore& SystemSettingsStore() {
  static EnvironmentSettingsStore store;
  return store;
}

}  // namespace migratus::platform
