// The Windows settings store: the registry itself. The current user's keys are read and written;
// the machine's are only read, as an ordinary user may not write them.
//
// The desktop suite was a 32-bit program, so on 64-bit Windows its installer wrote the machine
// key into the registry's 32-bit view (Software\WOW6432Node). The machine key is read from the
// 32-bit view, and from the 64-bit view only when the 32-bit view has no such key. The current
// user's Software key is one for both views.
#include <windows.h>

#include <memory>
#include <span>
#include <string>
#include <utility>

#include "platform/settings_store.h"
#include "platform/windows_support.h"

namespace migratus::platform {
namespace {

using windows::Utf8;
using windows::Wide;

// Owns an open registry key.
class KeyHandle {
 public:
  explicit KeyHandle(HKEY key) : key_(key) {}
  ~KeyHandle() { ::RegCloseKey(key_); }
  KeyHandle(const KeyHandle&) = delete;
  KeyHandle& operator=(const KeyHandle&) = delete;
  HKEY get() const { return key_; }

 private:
  HKEY key_;
};

// The key path without the trailing backslash the callers may give.
std::wstring KeyPath(const std::string& key) {
  std::wstring path = Wide(key);
  while (!path.empty() && path.back() == L'\\')
    path.pop_back();
  return path;
}

// The views a hive's key is looked for in, in order.
struct View {
  HKEY root;
  REGSAM flags;
};
const View kUserViews[] = {{HKEY_CURRENT_USER, 0}};
const View kMachineViews[] = {{HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY},
                              {HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY}};

std::unique_ptr<KeyHandle> OpenExisting(Hive hive, const std::wstring& path, REGSAM access) {
  const auto& views = hive == Hive::CurrentUser ? std::span<const View>(kUserViews)
                                                : std::span<const View>(kMachineViews);
  for (const View& view : views) {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(view.root, path.c_str(), 0, access | view.flags, &key) == ERROR_SUCCESS)
      return std::make_unique<KeyHandle>(key);
  }
  return nullptr;
}

class RegistryKey final : public SettingsKey {
 public:
  explicit RegistryKey(std::unique_ptr<KeyHandle> key) : key_(std::move(key)) {}

  bool ValueExists(const std::string& name) const override {
    return ::RegQueryValueExW(key_->get(), Wide(name).c_str(), nullptr, nullptr, nullptr,
                              nullptr) == ERROR_SUCCESS;
  }

  std::string ReadString(const std::string& name) const override {
    const std::wstring wide = Wide(name);
    DWORD type = TypeOf(name, wide);
    if (type != REG_SZ && type != REG_EXPAND_SZ) throw ValueError(ValueFailure::WrongType, name);
    // The text as stored: an expandable string is not expanded.
    constexpr DWORD kFlags = RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND;
    for (;;) {
      DWORD size = 0;
      LSTATUS status =
          ::RegGetValueW(key_->get(), nullptr, wide.c_str(), kFlags, nullptr, nullptr, &size);
      if (status != ERROR_SUCCESS)
        throw ValueError(ValueFailure::CannotGet, name, windows::SystemMessage(status));
      std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
      size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
      status =
          ::RegGetValueW(key_->get(), nullptr, wide.c_str(), kFlags, nullptr, text.data(), &size);
      if (status == ERROR_MORE_DATA) continue;  // it grew meanwhile
      if (status != ERROR_SUCCESS)
        throw ValueError(ValueFailure::CannotGet, name, windows::SystemMessage(status));
      text.resize(size / sizeof(wchar_t));
      while (!text.empty() && text.back() == L'\0')
        text.pop_back();
      return Utf8(text);
    }
  }

  std::int32_t ReadInteger(const std::string& name) const override {
    const std::wstring wide = Wide(name);
    if (TypeOf(name, wide) != REG_DWORD) throw ValueError(ValueFailure::WrongType, name);
    DWORD value = 0;
    DWORD size = sizeof value;
    LSTATUS status = ::RegGetValueW(key_->get(), nullptr, wide.c_str(), RRF_RT_REG_DWORD, nullptr,
                                    &value, &size);
    if (status != ERROR_SUCCESS)
      throw ValueError(ValueFailure::CannotGet, name, windows::SystemMessage(status));
    return static_cast<std::int32_t>(value);
  }

  void WriteString(const std::string& name, const std::string& value) override {
    const std::wstring text = Wide(value);
    LSTATUS status = ::RegSetValueExW(key_->get(), Wide(name).c_str(), 0, REG_SZ,
                                      reinterpret_cast<const BYTE*>(text.c_str()),
                                      static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    if (status != ERROR_SUCCESS)
      throw ValueError(ValueFailure::CannotSet, name, windows::SystemMessage(status));
    ::RegFlushKey(key_->get());
  }

 private:
  // The stored type of a value; raises "Failed to get data" when there is none.
  DWORD TypeOf(const std::string& name, const std::wstring& wide) const {
    DWORD type = REG_NONE;
    LSTATUS status =
        ::RegQueryValueExW(key_->get(), wide.c_str(), nullptr, &type, nullptr, nullptr);
    if (status != ERROR_SUCCESS)
      throw ValueError(ValueFailure::CannotGet, name, windows::SystemMessage(status));
    return type;
  }

  std::unique_ptr<KeyHandle> key_;
};

// A current-user key that could not be created: it holds nothing and refuses every write.
class UnwritableKey final : public SettingsKey {
 public:
  explicit UnwritableKey(LSTATUS status) : status_(status) {}
  bool ValueExists(const std::string&) const override { return false; }
  std::string ReadString(const std::string& name) const override {
    throw ValueError(ValueFailure::CannotGet, name);
  }
  std::int32_t ReadInteger(const std::string& name) const override {
    throw ValueError(ValueFailure::CannotGet, name);
  }
  void WriteString(const std::string& name, const std::string&) override {
    throw ValueError(ValueFailure::CannotSet, name, windows::SystemMessage(status_));
  }

 private:
  LSTATUS status_;
};

class RegistrySettingsStore final : public SettingsStore {
 public:
  bool KeyExists(Hive hive, const std::string& key) override {
    return OpenExisting(hive, KeyPath(key), KEY_READ) != nullptr;
  }

  std::unique_ptr<SettingsKey> OpenKey(Hive hive, const std::string& key, bool create) override {
    const std::wstring path = KeyPath(key);
    // The machine's keys are never created or written.
    if (hive == Hive::LocalMachine || !create) {
      auto opened =
          OpenExisting(hive, path, hive == Hive::CurrentUser ? KEY_READ | KEY_WRITE : KEY_READ);
      if (!opened && hive == Hive::CurrentUser) opened = OpenExisting(hive, path, KEY_READ);
      return opened ? std::make_unique<RegistryKey>(std::move(opened)) : nullptr;
    }
    HKEY created = nullptr;
    LSTATUS status = ::RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0,
                                       KEY_READ | KEY_WRITE, nullptr, &created, nullptr);
    // A key that cannot be made is reported by its first write, as the store's contract says.
    if (status != ERROR_SUCCESS) return std::make_unique<UnwritableKey>(status);
    return std::make_unique<RegistryKey>(std::make_unique<KeyHandle>(created));
  }
};

}  // namespace

SettingsStore& SystemSettingsStore() {
  static RegistrySettingsStore store;
  return store;
}

}  // namespace migratus::platform
