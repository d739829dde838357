#include "converter/core/value_text.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>
#include <mutex>
#include <optional>
#include <string_view>

namespace migratus {
namespace {

std::optional<platform::RegionalSeparators>& CurrentSeparators() {
  static std::optional<platform::RegionalSeparators> separators;
  return separators;
}

constexpr int kSignificantDigits = 15;

// The decimal digits of |value| rounded to 15 significant digits, an exact half rounded away
// from zero, with trailing zeros dropped; `exponent` is e in 0.d1d2... x 10^e.
struct Digits {
  std::string digits;
  int exponent = 0;
};

// Writes |value| in scientific notation with `precision` digits after the point (exactly
// rounded, halves to even) and splits it into its digit string and decimal exponent.
void ScientificDigits(double value, int precision, std::string& digits, int& exponent10) {
  // 1 digit, point, precision digits, "e-308": at most precision + 8 characters.
  std::string buffer(static_cast<std::size_t>(precision) + 16, '\0');
  auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                              std::chars_format::scientific, precision);
  std::string_view text(buffer.data(), static_cast<std::size_t>(result.ptr - buffer.data()));
  auto e = text.find('e');
  digits.clear();
  for (char c : text.substr(0, e))
    if (c >= '0' && c <= '9') digits.push_back(c);
  int exp = 0;
  std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(), exp);
  exponent10 = exp;
}

Digits RoundedDigits(double magnitude) {
  // 18 significant digits, exactly rounded, decide the rounding at the 16th digit unless the
  // 16th to 18th read "500": then the tail may be an exact half or lie just beside it, and the
  // exact expansion (at most 767 significant digits for a double) decides.
  std::string digits;
  int exp = 0;
  ScientificDigits(magnitude, 17, digits, exp);
  bool round_up;
  if (digits.compare(kSignificantDigits, 3, "500") != 0) {
    round_up = digits[kSignificantDigits] >= '5';
  } else {
    std::string exact;
    int exact_exp = 0;
    ScientificDigits(magnitude, 780, exact, exact_exp);
    // Both roundings agree on the leading digits (a "500" tail cannot come from a carry into a
    // new leading digit), so the exact tail from the 16th digit decides: at least one half
    // rounds up, the half itself away from zero.
    round_up = exact[kSignificantDigits] >= '5';
    digits = exact;
  }
  digits.resize(kSignificantDigits);
  int point = exp + 1;  // e in 0.d1d2... x 10^e
  if (round_up) {
    int i = kSignificantDigits - 1;
    while (i >= 0 && digits[static_cast<std::size_t>(i)] == '9')
      digits[static_cast<std::size_t>(i--)] = '0';
    if (i < 0) {
      digits.insert(digits.begin(), '1');
      digits.pop_back();
      ++point;
    } else {
      ++digits[static_cast<std::size_t>(i)];
    }
  }
  while (!digits.empty() && digits.back() == '0')
    digits.pop_back();
  return {digits, point};
}

}  // namespace

const platform::RegionalSeparators& FormatSettings() {
  static std::once_flag once;
  auto& current = CurrentSeparators();
  std::call_once(once, [&] {
    if (!current) current = platform::ReadUserSeparators();
  });
  return *current;
}

void SetFormatSettings(const platform::RegionalSeparators& separators) {
  FormatSettings();  // read the locale first so that a later first use cannot overwrite this
  CurrentSeparators() = separators;
}

std::string NumberText(double value) {
  return NumberText(value, FormatSettings().decimal);
}

std::string NumberText(double value, char decimal_separator) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
  if (value == 0) return "0";
  // A whole number below 1E15 has at most 15 digits: rounding leaves it as it is, and fixed
  // notation prints it as an integer. Most values of an export are such (bytes, raw words).
  if (std::fabs(value) < 1e15 && value == std::trunc(value)) {
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, static_cast<long long>(value)).ptr;
    return std::string(digits, end);
  }

  Digits d = RoundedDigits(std::fabs(value));
  std::string text;
  if (value < 0) text.push_back('-');
  const std::string& digits = d.digits;
  int e = d.exponent;
  if (e >= -3 && e <= 15) {
    if (e <= 0) {
      text.push_back('0');
      text.push_back(decimal_separator);
      text.append(static_cast<std::size_t>(-e), '0');
      text += digits;
    } else {
      auto whole = static_cast<std::size_t>(e);
      if (digits.size() <= whole) {
        text += digits;
        text.append(whole - digits.size(), '0');
      } else {
        text.append(digits, 0, whole);
        text.push_back(decimal_separator);
        text.append(digits, whole);
      }
    }
  } else {
    text.push_back(digits[0]);
    if (digits.size() > 1) {
      text.push_back(decimal_separator);
      text.append(digits, 1);
    }
    text.push_back('E');
    text += std::to_string(e - 1);
  }
  return text;
}

std::string VariantToText(const TaggedValue& value) {
  if (const auto* number = std::get_if<std::int32_t>(&value)) return std::to_string(*number);
  return std::get<std::string>(value);
}

bool IsFlagSet(std::uint8_t flags, std::uint8_t mask) {
  return (flags & mask) != 0;
}

std::string FlagText(std::uint8_t flags, std::uint8_t mask) {
  return IsFlagSet(flags, mask) ? "True" : "False";
}

TimeOfDay MinutesToTime(std::uint16_t minutes) {
  int hour = minutes / 60;
  if (hour >= 24) return {};
  return {hour, minutes % 60};
}

std::string TimeText(TimeOfDay time) {
  return fmt::format("{:02}{}{:02}", time.Hour, FormatSettings().time, time.Minute);
}

namespace {

struct NamedKind {
  std::string_view text;
  ValueKind kind;
};
constexpr NamedKind kNamedKinds[] = {
    {"DATE", ValueKind::Date},     {"TEMP", ValueKind::Temp},     {"pH", ValueKind::pH},
    {"EC_EC", ValueKind::EcEc},    {"WGTMOL", ValueKind::WgtMol}, {"EC_CF", ValueKind::EcCf},
    {"EC_ppm", ValueKind::EcPpm},  {"RH", ValueKind::Rh},         {"CO2", ValueKind::Co2},
    {"OTHERS", ValueKind::Others},
};

// raw / 100 rounded to the nearest whole number, an exact half to the even neighbour.
std::int32_t HundredthsRoundedHalfEven(std::int32_t raw) {
  std::int32_t quotient = raw / 100;  // truncated towards zero
  std::int32_t remainder = raw % 100;
  std::int32_t step = raw < 0 ? -1 : 1;
  std::int32_t twice = 2 * (remainder < 0 ? -remainder : remainder);
  if (twice > 100 || (twice == 100 && quotient % 2 != 0)) quotient += step;
  return quotient;
}

}  // namespace

ValueKind ValueKindOfText(std::string_view text) {
  for (const NamedKind& named : kNamedKinds)
    if (named.text == text) return named.kind;
  return ValueKind::Others;
}

std::string WordFieldText(LEWord word, ValueKind kind) {
  const std::int16_t raw = word.Signed();
  // The other kinds pass through a 32-bit float.
  float value = static_cast<float>(raw);
  switch (kind) {
    case ValueKind::Date:
      return TimeText(MinutesToTime(word.Unsigned()));
    case ValueKind::SetPoint:
      return NumberText(raw / 100.0);
    case ValueKind::Temp:
    case ValueKind::pH:
    case ValueKind::EcEc:
    case ValueKind::WgtMol:
      value = static_cast<float>(raw) / 100.0f;
      break;
    case ValueKind::EcCf:
      value = static_cast<float>(raw) / 10.0f;
      break;
    case ValueKind::EcPpm:
      value = static_cast<float>(HundredthsRoundedHalfEven(raw));
      break;
    case ValueKind::Rh:
    case ValueKind::Co2:
    case ValueKind::Others:
      break;
  }
  return NumberText(static_cast<double>(value));
}

std::string WordFieldText(LEWord word, std::string_view kind) {
  return WordFieldText(word, ValueKindOfText(kind));
}

}  // namespace migratus
