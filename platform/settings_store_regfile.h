// The settings store kept in text files, one per hive, in the registry editor's export format
// (see RegFileDocument).
#pragma once

#include <memory>
#include <string>

#include "platform/regfile_document.h"
#include "platform/settings_store.h"

namespace migratus::platform {

// The settings store whose hives are the two files named at construction. Each operation reads
// the file again, so changes by other programs are seen; a file that does not exist is an empty
// hive. A file that cannot be read raises SettingsStoreError naming the file and the reason; a
// malformed one names the file and the line and is never written. Writes replace the file
// atomically; the user's hive, and the missing folders made for it, get FileAccess::OwnerOnly,
// the machine's FileAccess::Normal.
class RegFileSettingsStore final : public SettingsStore {
 public:
  RegFileSettingsStore(std::string user_hive_path, std::string machine_hive_path);
  ~RegFileSettingsStore() override;

  bool KeyExists(Hive hive, const std::string& key) override;
  std::unique_ptr<SettingsKey> OpenKey(Hive hive, const std::string& key, bool create) override;

  class HiveFile;  // one hive file and its last parsed text; shared with the open keys

 private:
  std::shared_ptr<HiveFile> File(Hive hive) const;

  std::shared_ptr<HiveFile> user_;
  std::shared_ptr<HiveFile> machine_;
};

}  // namespace migratus::platform
