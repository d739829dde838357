#include "platform/settings_store_regfile.h"

#include <fmt/format.h>
#include <functional>
#include <utility>

#include "platform/error.h"
#include "platform/files.h"
#include "platform/quoted_name.h"

namespace migratus::platform {

// ---------------------------------------------------------------------------------------------
// The store

class RegFileSettingsStore::HiveFile {
 public:
  HiveFile(std::string path, Hive hive) : path_(std::move(path)), hive_(hive) {}

  // The document as the file holds it now; parsed again only when its bytes changed.
  const RegFileDocument& Current() {
    ReadResult read = ReadWholeFile(path_);
    if (read.status == ReadStatus::Failed) {
      // The message names the reason; a detail would only say it again.
      throw SettingsStoreError(
          fmt::format("Cannot read the settings file {}: {}", QuotedFileName(path_), read.error));
    }
    identity_ = read.identity;
    std::optional<std::string> bytes;  // nullopt: no file
    if (read.status == ReadStatus::Ok) bytes = std::move(read.bytes);
    if (!document_ || bytes != bytes_) {
      document_.reset();
      bytes_.reset();
      document_ =
          bytes ? RegFileDocument::Parse(*bytes, path_, hive_) : RegFileDocument(path_, hive_);
      bytes_ = std::move(bytes);
    }
    return *document_;
  }

  // Applies `change` to the current document and, when it reports a change, replaces the file
  // atomically. When another program saved the file since it was read, `change` is applied again
  // to what that program saved, once. Raises SettingsStoreError naming the file and the reason
  // when that fails; the file is then as it was (or as the other program saved it).
  void Update(const std::function<bool(RegFileDocument&)>& change) {
    for (int attempt = 0;; ++attempt) {
      RegFileDocument document = Current();
      if (!change(document)) return;
      std::string bytes = document.Serialize();
      MakeFolders();
      std::optional<std::string> error;
      try {
        error = ReplaceFile(
            path_, [&](const ByteSink& sink) { return sink(bytes); }, Access(), identity_);
      } catch (const FileChangedError&) {
        if (attempt == 0) continue;
        error = "another program saved the file while it was being changed; try again";
      }
      if (error) {
        throw SettingsStoreError(
            fmt::format("Cannot write the settings file {}: {}", QuotedFileName(path_), *error));
      }
      bytes_ = std::move(bytes);
      document_ = std::move(document);
      return;
    }
  }

 private:
  // The user's hive, and the folders made for it, are the user's alone.
  FileAccess Access() const {
    return hive_ == Hive::CurrentUser ? FileAccess::OwnerOnly : FileAccess::Normal;
  }

  // Creates the missing folders above the file.
  void MakeFolders() const {
    for (std::size_t slash = path_.find_first_of(kPathSeparators, 1); slash != std::string::npos;
         slash = path_.find_first_of(kPathSeparators, slash + 1)) {
      if (path_[slash] == ':') continue;  // a drive name is no folder
      std::string folder = path_.substr(0, slash);
      // Doubled separators, and a drive's root ("C:\").
      if (kPathSeparators.find(folder.back()) != std::string_view::npos) continue;
      if (auto reason = CreateFolder(folder, Access())) {
        throw SettingsStoreError(fmt::format("Cannot create the folder {} for {}: {}",
                                             QuotedFileName(folder), QuotedFileName(path_),
                                             *reason));
      }
    }
  }

  std::string path_;
  Hive hive_;
  FileIdentity identity_;  // of the file at the last read
  std::optional<std::string> bytes_;
  std::optional<RegFileDocument> document_;
};

namespace {

// An open key: a path in a hive file, looked up again in the file's current text at each call.
class RegFileKey final : public SettingsKey {
 public:
  RegFileKey(std::shared_ptr<RegFileSettingsStore::HiveFile> file, RegKeyPath path)
      : file_(std::move(file)), path_(std::move(path)) {}

  bool ValueExists(const std::string& name) const override {
    return file_->Current().FindValue(path_, name) != nullptr;
  }

  std::string ReadString(const std::string& name) const override {
    const RegFileDocument& document = file_->Current();
    const RegFileValue& value = Find(document, name);
    ValueType type = value.Type();
    if (type != ValueType::String && type != ValueType::ExpandString) throw WrongType(name);
    auto text = document.StringOf(value);
    if (!text) throw Unreadable(name);
    return *text;
  }

  std::int32_t ReadInteger(const std::string& name) const override {
    const RegFileDocument& document = file_->Current();
    const RegFileValue& value = Find(document, name);
    if (value.Type() != ValueType::DWord) throw WrongType(name);
    auto number = document.IntegerOf(value);
    if (!number) throw Unreadable(name);
    return *number;
  }

  void WriteString(const std::string& name, const std::string& value) override {
    try {
      file_->Update(
          [&](RegFileDocument& document) { return document.SetString(path_, name, value); });
    } catch (const SettingsStoreError& error) {
      throw ValueError(ValueFailure::CannotSet, name, error.what());
    }
  }

 private:
  static SettingsStoreError WrongType(const std::string& name) {
    return ValueError(ValueFailure::WrongType, name);
  }
  static SettingsStoreError Unreadable(const std::string& name) {
    return ValueError(ValueFailure::CannotGet, name);
  }

  const RegFileValue& Find(const RegFileDocument& document, const std::string& name) const {
    const RegFileValue* value = document.FindValue(path_, name);
    if (value == nullptr) throw Unreadable(name);
    return *value;
  }

  std::shared_ptr<RegFileSettingsStore::HiveFile> file_;
  RegKeyPath path_;
};

}  // namespace

RegFileSettingsStore::RegFileSettingsStore(std::string user_hive_path,
                                           std::string machine_hive_path)
    : user_(std::make_shared<HiveFile>(std::move(user_hive_path), Hive::CurrentUser)),
      machine_(std::make_shared<HiveFile>(std::move(machine_hive_path), Hive::LocalMachine)) {}

RegFileSettingsStore::~RegFileSettingsStore() = default;

std::shared_ptr<RegFileSettingsStore::HiveFile> RegFileSettingsStore::File(Hive hive) const {
  return hive == Hive::CurrentUser ? user_ : machine_;
}

bool RegFileSettingsStore::KeyExists(Hive hive, const std::string& key) {
  return File(hive)->Current().KeyExists(SplitKeyPath(key));
}

std::unique_ptr<SettingsKey> RegFileSettingsStore::OpenKey(Hive hive, const std::string& key,
                                                           bool create) {
  std::shared_ptr<HiveFile> file = File(hive);
  RegKeyPath path = SplitKeyPath(key);
  if (!file->Current().KeyExists(path)) {
    if (!create) return nullptr;
    try {
      file->Update([&](RegFileDocument& document) { return document.CreateKey(path); });
    } catch (const SettingsStoreError&) {
      // The file cannot be written now. The key is still returned: its first write makes the
      // key along with the value, and that write's failure is the one reported, as
      // "Failed to set data for '...'".
    }
  }
  return std::make_unique<RegFileKey>(std::move(file), std::move(path));
}

}  // namespace migratus::platform
