// An in-memory settings store for tests: installs itself as the default store while it lives.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "platform/settings_store.h"

namespace migratus::platform::testing {

// Keeps every key in one map under a normalised path; tests reach it through Set, AddKey and Get,
// other code through KeyExists and OpenKey. The keys that OpenKey hands out hold no values but
// look their path up at each call, so a change on either side shows at once and the store must
// outlive them. The destructor sets the default store to nullptr, not to an earlier one, so two of
// these should not overlap.
class MemorySettingsStore final : public SettingsStore {
 public:
  using Value = std::variant<std::string, std::int32_t>;
  // Values by hive, lower-cased key path without trailing backslash, and lower-cased name.
  using Values = std::map<std::string, Value>;

  MemorySettingsStore() { SetDefaultSettingsStore(this); }
  ~MemorySettingsStore() override { SetDefaultSettingsStore(nullptr); }
  MemorySettingsStore(const MemorySettingsStore&) = delete;
  MemorySettingsStore& operator=(const MemorySettingsStore&) = delete;

  void Set(Hive hive, const std::string& key, const std::string& name, Value value) {
    keys_[Path(hive, key)][Lower(name)] = std::move(value);
  }
  void AddKey(Hive hive, const std::string& key) { keys_[Path(hive, key)]; }
  const Value* Get(Hive hive, const std::string& key, const std::string& name) const {
    auto k = keys_.find(Path(hive, key));
    if (k == keys_.end()) return nullptr;
    auto v = k->second.find(Lower(name));
    return v == k->second.end() ? nullptr : &v->second;
  }
  int writes = 0;            // successful WriteString calls
  bool fail_writes = false;  // make WriteString fail
  // Make every look at a hive fail, as a malformed hive file does.
  std::optional<std::string> unreadable;

  bool KeyExists(Hive hive, const std::string& key) override {
    if (unreadable) throw SettingsStoreError(*unreadable);
    return keys_.count(Path(hive, key)) != 0;
  }
  std::unique_ptr<SettingsKey> OpenKey(Hive hive, const std::string& key, bool create) override {
    if (unreadable) throw SettingsStoreError(*unreadable);
    auto path = Path(hive, key);
    if (keys_.count(path) == 0) {
      if (!create) return nullptr;
      // Inserts an empty key, so KeyExists is true from here on even if nothing is written.
      keys_[path];
    }
    return std::make_unique<Key>(*this, path);
  }

 private:
  class Key final : public SettingsKey {
   public:
    Key(MemorySettingsStore& store, std::string path) : store_(store), path_(std::move(path)) {}
    bool ValueExists(const std::string& name) const override { return Find(name) != nullptr; }
    std::string ReadString(const std::string& name) const override {
      const Value* v = Find(name);
      if (v == nullptr) throw ValueError(ValueFailure::CannotGet, name);
      if (!std::holds_alternative<std::string>(*v)) throw ValueError(ValueFailure::WrongType, name);
      return std::get<std::string>(*v);
    }
    std::int32_t ReadInteger(const std::string& name) const override {
      const Value* v = Find(name);
      if (v == nullptr) throw ValueError(ValueFailure::CannotGet, name);
      // Nothing is converted: a value stored as the text "5" throws WrongType here.
      if (!std::holds_alternative<std::int32_t>(*v))
        throw ValueError(ValueFailure::WrongType, name);
      return std::get<std::int32_t>(*v);
    }
    void WriteString(const std::string& name, const std::string& value) override {
      // Checked before the map is touched, so a refused write leaves the old value and the count
      // as they were.
      if (store_.fail_writes) throw ValueError(ValueFailure::CannotSet, name);
      store_.keys_[path_][Lower(name)] = value;
      ++store_.writes;
    }

   private:
    const Value* Find(const std::string& name) const {
      // This inserts nothing, as OpenKey makes a Key only for a path already in the map and no
      // path is ever erased.
      auto& values = store_.keys_[path_];
      auto it = values.find(Lower(name));
      return it == values.end() ? nullptr : &it->second;
    }
    MemorySettingsStore& store_;
    std::string path_;
  };

  // Folds A to Z only ('A', 65, becomes 'a', 97); names that differ in the case of other letters
  // stay distinct.
  static std::string Lower(std::string text) {
    for (char& c : text)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return text;
  }
  // For the current user, "Software\App\" and "software\app" both give "hkcu\software\app"; the
  // prefix keeps the hives apart in the one map.
  static std::string Path(Hive hive, std::string key) {
    while (!key.empty() && key.back() == '\\')
      key.pop_back();
    return (hive == Hive::CurrentUser ? "hkcu\\" : "hklm\\") + Lower(key);
  }

  std::map<std::string, Values> keys_;
};

}  // namespace migratus::platform::testing
