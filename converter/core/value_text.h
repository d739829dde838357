// Value rules: how numbers, flags, times, word fields and tagged values become export text, and
// the regional separators that the text uses.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "converter/core/records.h"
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

// Flags: whether any bit of the mask is set, and that as "True" or "False".
bool IsFlagSet(std::uint8_t flags, std::uint8_t mask);
std::string FlagText(std::uint8_t flags, std::uint8_t mask);

struct TimeOfDay {
  int Hour = 0;
  int Minute = 0;
};
// A count of minutes since midnight as a time of day; 1440 or more gives midnight.
TimeOfDay MinutesToTime(std::uint16_t minutes);
// "hh:mm" with the regional time separator in place of ":".
std::string TimeText(TimeOfDay time);

// How the value of a 16-bit word field becomes text. The kinds named by a text are those the
// export tables use under that name; SetPoint has no name.
enum class ValueKind : std::uint8_t {
  Date,      // "DATE": the unsigned value as minutes since midnight, "hh:mm" (TimeText)
  Temp,      // "TEMP": the signed value / 100, held as a 32-bit float
  pH,        // "pH": as Temp
  EcEc,      // "EC_EC": as Temp
  WgtMol,    // "WGTMOL": as Temp
  EcCf,      // "EC_CF": the signed value / 10, held as a 32-bit float
  EcPpm,     // "EC_ppm": the signed value / 100 rounded to a whole number, halves to even
  Rh,        // "RH": the signed value
  Co2,       // "CO2": the signed value
  Others,    // "OTHERS", and any text that names no kind: the signed value
  SetPoint,  // the signed value / 100 at full precision (the doser schedule's set points)
};

// The kind a text names, compared exactly ("temp" names none); Others for any other text.
ValueKind ValueKindOfText(std::string_view text);

// The text of a word field's value by its kind, through NumberText or TimeText.
std::string WordFieldText(LEWord word, ValueKind kind);
std::string WordFieldText(LEWord word, std::string_view kind);

}  // namespace migratus
