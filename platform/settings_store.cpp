// The parts of settings_store.h that every system shares.
#include "platform/settings_store.h"

namespace migratus::platform {
namespace {
SettingsStore* replacement = nullptr;
}  // namespace

SettingsStore& DefaultSettingsStore() {
  return replacement != nullptr ? *replacement : SystemSettingsStore();
}

void SetDefaultSettingsStore(SettingsStore* store) {
  replacement = store;
}

}  // namespace migratus::platform
