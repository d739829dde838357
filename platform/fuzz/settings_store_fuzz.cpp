// Parses arbitrary bytes as a hive file. A parsed file must write back byte for byte as read,
// and must still parse after a string value is stored in it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/settings_store_regfile.h"

namespace {

using migratus::SettingsStoreError;
using migratus::platform::Hive;
using migratus::platform::RegFileDocument;
using migratus::platform::SplitKeyPath;

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

void Exercise(std::string_view bytes, Hive hive) {
  std::optional<RegFileDocument> document;
  try {
    document = RegFileDocument::Parse(bytes, "fuzz.reg", hive);
  } catch (const SettingsStoreError&) {
    return;  // malformed input is refused with a message
  }
  Check(document->Serialize() == bytes);

  const auto key = SplitKeyPath("Software\\Zelvar Systems\\Verdano\\");
  if (const auto* value = document->FindValue(key, "WorkingDir")) {
    (void)document->StringOf(*value);
    (void)document->IntegerOf(*value);
  }
  for (std::string_view text : {"C:\\Data\\", "two\r\nlines \"quoted\""}) {
    std::string written;
    try {
      document->SetString(key, "WorkingDir", text);
      written = document->Serialize();
    } catch (const SettingsStoreError&) {
      return;  // a Windows-1252 file may be unable to hold the text
    }
    RegFileDocument again = RegFileDocument::Parse(written, "fuzz.reg", hive);
    const auto* value = again.FindValue(key, "WorkingDir");
    Check(value != nullptr && again.StringOf(*value) == std::string(text));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  Exercise(bytes, Hive::CurrentUser);
  Exercise(bytes, Hive::LocalMachine);
  return 0;
}
