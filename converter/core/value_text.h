// Value rules: how numbers and tagged values become export text, and the regional separators
// that the text uses.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "platform/regional_settings.h"

namespace migratus {

// The separators used in export text: read once from the user's locale on first use, unless
// set before.
const platform::RegionalSeparators& FormatSettings();
void SetFormatSettings(const platform::RegionalSeparators& separators);

// Sets the separators for the life of the object and restores the previous ones afterwards.
class ScopedFormatSettings {
 public:
  explicit ScopedFormatSettings(const platform::RegionalSeparators& separators)
      : saved_(FormatSettings()) {
    SetFormatSettings(separators);
  }
  ~ScopedFormatSettings() { SetFormatSettings(saved_); }
  ScopedFormatSettings(const ScopedFormatSettings&) = delete;
  ScopedFormatSettings& operator=(const ScopedFormatSettings&) = delete;

 private:
  platform::RegionalSeparators saved_;
};

// A number as export text: 15 significant digits, an exact half at the 16th digit rounded away
// from zero, trailing zeros dropped; fixed notation for magnitudes from 0.0001 up to 1E15,
// scientific ("1.5E15", "1E-5") otherwise; INF, -INF and NAN. Uses the regional decimal
// separator and never groups digits.
std::string NumberText(double value);
// The same with an explicit decimal separator.
std::string NumberText(double value, char decimal_separator);

// A tagged value as the writers pass it: a 32-bit integer (a section number or an index) or a
// text. Integers give their decimal digits, texts themselves.
using TaggedValue = std::variant<std::int32_t, std::string>;
std::string VariantToText(const TaggedValue& value);

}  // namespace migratus
