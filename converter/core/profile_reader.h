// Reading values from an INI file by the profile reading rules, as the options file is read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "converter/core/ini_document.h"
#include "converter/core/profile_encoding.h"

namespace migratus {

// Reads values from an INI file by the profile reading rules: names match without regard to
// letter case and blanks around them; a value loses the blanks around it and one pair of
// enclosing quotes. Texts are returned in the program's 8-bit code page, whatever the file's
// encoding.
class ProfileReader {
 public:
  // Reads the bytes of a file.
  explicit ProfileReader(ProfileText text)
      : encoding_(text.encoding), document_(std::move(text.text)) {}

  bool ValueExists(std::string_view section, std::string_view key) const;
  // At most 2047 characters of the value; the default when the key does not exist.
  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view default_value) const;
  // A decimal integer, or hexadecimal after "0x"/"0X", with an optional sign; the default when
  // the key does not exist or its value is not such an integer within 32 bits.
  std::int32_t ReadInteger(std::string_view section, std::string_view key,
                           std::int32_t default_value) const;
  // An integer, 0 meaning false and any other number true.
  bool ReadBool(std::string_view section, std::string_view key, bool default_value) const;

 private:
  // The raw text of a value, the names given in the 8-bit code page.
  std::optional<std::string_view> Raw(std::string_view section, std::string_view key) const;

  ProfileEncoding encoding_;
  IniDocument document_;
};

// Parses an integer as ReadInteger does; nullopt when the text is not one.
std::optional<std::int32_t> ParseProfileInteger(std::string_view text);

}  // namespace migratus
