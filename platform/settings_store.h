// The settings store: a small hierarchical store of typed values, in the place of the Windows
// registry. Two hives exist, the current user's and the machine's; keys are paths such as
// "Software\\Zelvar Systems\\Verdano\\" (a trailing backslash is allowed), and key and value
// names match without regard to letter case.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/error.h"

namespace migratus::platform {

enum class Hive { CurrentUser, LocalMachine };

// The type a stored value carries. Only String and DWord are read by the converter; the others
// are kept as they were found.
enum class ValueType { String, ExpandString, DWord, QWord, Binary, MultiString, Other };

// Why a value cannot be read or stored; every store raises these with ValueError's texts.
enum class ValueFailure {
  WrongType,  // "Invalid data type for '%s'": the value exists with another type than asked for
  CannotGet,  // "Failed to get data for '%s'": the value cannot be read (for instance it is
              // missing)
  CannotSet,  // "Failed to set data for '%s'": the value cannot be stored
};

inline SettingsStoreError ValueError(ValueFailure failure, const std::string& name,
                                     std::string detail = {}) {
  const char* text = failure == ValueFailure::WrongType   ? "Invalid data type for '{}'"
                     : failure == ValueFailure::CannotGet ? "Failed to get data for '{}'"
                                                          : "Failed to set data for '{}'";
  return SettingsStoreError(fmt::format(fmt::runtime(text), name), std::move(detail));
}

// One open key. Reads and writes raise the SettingsStoreError of ValueError.
class SettingsKey {
 public:
  virtual ~SettingsKey() = default;

  virtual bool ValueExists(const std::string& name) const = 0;
  virtual std::string ReadString(const std::string& name) const = 0;
  virtual std::int32_t ReadInteger(const std::string& name) const = 0;
  // Stores a string value and makes it durable before returning.
  virtual void WriteString(const std::string& name, const std::string& value) = 0;
};

class SettingsStore {
 public:
  virtual ~SettingsStore() = default;

  virtual bool KeyExists(Hive hive, const std::string& key) = 0;
  // Opens a key. Without create, returns nullptr when the key does not exist or cannot be
  // opened; with create, makes the key and its missing parents. Raises SettingsStoreError when
  // the hive cannot be read. When the new key cannot be stored yet (for instance the hive's file
  // is not writable), the key is still returned and its first write makes it, so that the
  // failure is reported by that write as "Failed to set data for '%s'".
  virtual std::unique_ptr<SettingsKey> OpenKey(Hive hive, const std::string& key, bool create) = 0;
};

// The store of this machine: on Linux, the hive files named by MIGRATUS_USER_REGISTRY and
// MIGRATUS_MACHINE_REGISTRY, else $XDG_CONFIG_HOME/migratus/user.reg (default ~/.config) and
// /etc/migratus/machine.reg; on Windows, the registry. SystemSettingsStore() is that store
// whatever replaced it.
SettingsStore& DefaultSettingsStore();
SettingsStore& SystemSettingsStore();

// Replaces the store that DefaultSettingsStore() returns (tests); nullptr restores the real one.
void SetDefaultSettingsStore(SettingsStore* store);

}  // namespace migratus::platform
