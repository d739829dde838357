// The program options shared with the desktop suite, and the suite's unit texts.
#include <fmt/format.h>

#include <iterator>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>
#include <variant>

#include "converter/core/GLB.h"
#include "converter/core/export_file.h"
#include "converter/core/ini_document.h"
#include "converter/core/profile_reader.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/quoted_name.h"
#include "platform/settings_store.h"

namespace migratus {

std::string TempUnitText;
std::string ECUnitText;

namespace {

constexpr std::string_view kSection = "Options";
constexpr const char* kIsPagerNumeric = "IsPagerNumeric";
// The options file holds credentials: only its owner may read or write it.
constexpr platform::FileAccess kOptionsFileAccess = platform::FileAccess::OwnerOnly;

// An option's field; the type says how it is read and written. Integers and booleans are stored
// as 32-bit numbers (a boolean written "0" or "1"); a byte keeps the low 8 bits of its number.
using OptionField = std::variant<std::int32_t TOptions::*, std::uint8_t TOptions::*,
                                 bool TOptions::*, std::string TOptions::*>;

struct OptionRow {
  std::string_view key;  // the name written to the file
  OptionField field;
  std::optional<std::int32_t> default_value;  // texts default to empty; none: set by RefreshUnits
  std::string_view read_key = {};             // the name read, when spelt otherwise
  std::string_view ReadKey() const { return read_key.empty() ? key : read_key; }
};

// The options in field order, which is also the order in which the machine hive is read.
constexpr OptionRow kOptions[] = {
    {"AlarmStyle", &TOptions::AlarmStyle, 0},
    {"SMSNumber", &TOptions::SMSNumber, {}},
    {"SMSPassword", &TOptions::SMSPassword, {}},
    {"SMSBaudrate", &TOptions::SMSBaudrate, 0},
    {"SMSDataParityStop", &TOptions::SMSDataParityStop, 0},
    {"Pager", &TOptions::Pager, {}},
    {"PagerDelay", &TOptions::PagerDelay, 0, "pagerDelay"},
    {"SelectedGrowRoom", &TOptions::SelectedGrowRoom, -1},
    {"PagingEnabled", &TOptions::PagingEnabled, 0},
    {"TempUnit", &TOptions::TempUnit, std::nullopt},
    {"ECUnit", &TOptions::ECUnit, std::nullopt},
    {"ModemPortNum", &TOptions::ModemPortNum, -1},
    {"PagerType", &TOptions::PagerType, 1},
    {"TwilioSID", &TOptions::TwilioSID, {}},
    {"TwilioAuth", &TOptions::TwilioAuth, {}},
    {"TwilioFrom", &TOptions::TwilioFrom, {}},
    {"TwilioTo", &TOptions::TwilioTo, {}},
    {"EmailPaging", &TOptions::EmailPaging, 0},
    {"SMTP", &TOptions::SMTP, {}},
    {"EmailFrom", &TOptions::EmailFrom, {}},
    {"EmailTo", &TOptions::EmailTo, {}},
    {"SMTPAuthent", &TOptions::SMTPAuthent, 0},
    {"SMTPUser", &TOptions::SMTPUser, {}},
    {"SMTPPass", &TOptions::SMTPPass, {}},
    {"SMTPSSL", &TOptions::SMTPSSL, 1},
};
static_assert(std::size(kOptions) == 25);

// The options file lists "SelectedGrowRoom" first and the others in field order; it is read and
// written in that order.
template <typename Visit>
void ForEachInFileOrder(Visit visit) {
  constexpr auto is_first = [](const OptionRow& row) { return row.key == "SelectedGrowRoom"; };
  for (const OptionRow& row : kOptions)
    if (is_first(row)) visit(row);
  for (const OptionRow& row : kOptions)
    if (!is_first(row)) visit(row);
}

bool IsPagerType(const OptionRow& row) {
  auto* field = std::get_if<std::uint8_t TOptions::*>(&row.field);
  return field != nullptr && *field == &TOptions::PagerType;
}

std::unique_ptr<TOptions>& SharedOptions() {
  static std::unique_ptr<TOptions> options;
  return options;
}

}  // namespace

TOptions::TOptions() : file_name_(WorkingFolder + kOptionsFileSuffix) {}

void TOptions::SetDefaults() {
  for (const OptionRow& row : kOptions) {
    if (!row.default_value) continue;
    std::int32_t value = *row.default_value;
    std::visit(
        [&](auto field) {
          using T = std::remove_reference_t<decltype(this->*field)>;
          if constexpr (std::is_same_v<T, std::string>) {
            (this->*field).clear();
          } else if constexpr (std::is_same_v<T, bool>) {
            this->*field = value != 0;
          } else {
            this->*field = static_cast<T>(value);
          }
        },
        row.field);
  }
}

void TOptions::RefreshUnits() {
  TempUnit = TempUnitText == "C" ? 0 : 1;
  if (ECUnitText == "ppm") {
    ECUnit = 4;
  } else if (ECUnitText == " CF  ") {
    ECUnit = 3;
  } else {
    ECUnit = 2;
  }
}

bool TOptions::PagingActive() const {
  return PagingEnabled || EmailPaging || PagerType == 3;
}

void TOptions::LoadOptions() {
  auto read = platform::ReadWholeFile(file_name_);
  if (read.status == platform::ReadStatus::NotFound) {
    LoadFromMachineHive();
    if (CreateOptionsFile()) return;
    // Another program created the file meanwhile: it is read as an existing file is, and kept.
    SetDefaults();
    RefreshUnits();
    read = platform::ReadWholeFile(file_name_);
    if (read.status == platform::ReadStatus::NotFound) {
      throw WriteError(fmt::format("Unable to write to {}", platform::QuotedFileName(file_name_)),
                       "another program created and removed the file while it was created",
                       file_name_);
    }
  }
  if (read.status == platform::ReadStatus::Failed)
    throw ReadError(
        fmt::format("Cannot read {}: {}", platform::QuotedFileName(file_name_), read.error), {},
        file_name_);

  // Each value is read with the field's current value as its default; the file is not written.
  const ProfileReader reader(DecodeProfileFile(std::move(read.bytes)));
  ForEachInFileOrder([&](const OptionRow& row) {
    if (IsPagerType(row) && reader.ReadBool(kSection, kIsPagerNumeric, false)) PagerType = 1;
    std::visit(
        [&](auto field) {
          auto& value = this->*field;
          using T = std::remove_reference_t<decltype(value)>;
          if constexpr (std::is_same_v<T, std::string>) {
            value = reader.ReadString(kSection, row.ReadKey(), value);
          } else if constexpr (std::is_same_v<T, bool>) {
            value = reader.ReadBool(kSection, row.ReadKey(), value);
          } else {
            value = static_cast<T>(reader.ReadInteger(kSection, row.ReadKey(), value));
          }
        },
        row.field);
  });
}

void TOptions::LoadFromMachineHive() {
  auto& store = platform::DefaultSettingsStore();
  if (!store.KeyExists(platform::Hive::LocalMachine, kSuiteKey)) return;
  // A key that exists but cannot be opened yields no values.
  auto key = store.OpenKey(platform::Hive::LocalMachine, kSuiteKey, false);
  if (!key) return;
  for (const OptionRow& row : kOptions) {
    const std::string name(row.ReadKey());
    if (!key->ValueExists(name)) {
      // Without a pager type, the mere presence of "IsPagerNumeric" selects type 1.
      if (IsPagerType(row) && key->ValueExists(kIsPagerNumeric)) PagerType = 1;
      continue;
    }
    std::visit(
        [&](auto field) {
          auto& value = this->*field;
          using T = std::remove_reference_t<decltype(value)>;
          if constexpr (std::is_same_v<T, std::string>) {
            value = key->ReadString(name);
          } else if constexpr (std::is_same_v<T, bool>) {
            value = key->ReadInteger(name) != 0;
          } else {
            value = static_cast<T>(key->ReadInteger(name));
          }
        },
        row.field);
  }
}

void TOptions::SaveOptions() const {
  ExportFile file(file_name_, kOptionsFileAccess);
  WriteOptions(file);
  file.Close();
}

bool TOptions::CreateOptionsFile() const {
  ExportFile file(file_name_, kOptionsFileAccess, ExportFile::Existing::Keep);
  WriteOptions(file);
  file.Close();
  return file.Written();
}

void TOptions::WriteOptions(ExportFile& file) const {
  ForEachInFileOrder([&](const OptionRow& row) {
    std::visit(
        [&](auto field) {
          const auto& value = this->*field;
          using T = std::remove_cvref_t<decltype(value)>;
          if constexpr (std::is_same_v<T, std::string>) {
            file.WriteString(kSection, row.key, value);
          } else if constexpr (std::is_same_v<T, bool>) {
            // The file's "PagingEnabled" says whether any paging is active.
            bool on = field == &TOptions::PagingEnabled ? PagingActive() : value;
            file.WriteString(kSection, row.key, on ? "1" : "0");
          } else {
            file.WriteInteger(kSection, row.key, static_cast<std::int32_t>(value));
          }
        },
        row.field);
  });
}

TOptions& GetOptions() {
  auto& shared = SharedOptions();
  if (!shared) {
    // Kept only once created completely; a failure leaves nothing behind.
    auto options = std::make_unique<TOptions>();
    options->SetDefaults();
    options->RefreshUnits();
    options->LoadOptions();
    shared = std::move(options);
  }
  return *shared;
}

void SetECUnitText(const std::string& text) {
  ECUnitText = text;
  if (!SharedOptions() && WorkingFolder.empty()) return;
  GetOptions().RefreshUnits();
}

void ResetOptionsForTesting() {
  SharedOptions().reset();
  TempUnitText.clear();
  ECUnitText.clear();
}

}  // namespace migratus
