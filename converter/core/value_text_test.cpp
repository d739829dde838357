#include "converter/core/value_text.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace migratus {
namespace {

struct NumberCase {
  double value;
  const char* text;
};

TEST(NumberText, Examples) {
  const NumberCase cases[] = {
      {0, "0"},
      {-0.0, "0"},
      {255, "255"},
      {12.5, "12.5"},
      {-1.5, "-1.5"},
      {0.00001, "1E-5"},
      {0.0001, "0.0001"},
      {0.05, "0.05"},
      {123.456, "123.456"},
      {2345 / 100.0, "23.45"},
      {static_cast<double>(2345 / 100.0f), "23.4500007629395"},
      {static_cast<double>(2310 / 100.0f), "23.1000003814697"},
      {static_cast<double>(180 / 100.0f), "1.79999995231628"},
      {static_cast<double>(10 / 100.0f), "0.100000001490116"},
      {static_cast<double>(-1 / 100.0f), "-0.00999999977648258"},
      // An exact half at the 16th digit rounds away from zero (printf's %.15g gives ...812).
      {-327.6300048828125, "-327.630004882813"},
      {327.6300048828125, "327.630004882813"},
      {1500, "1500"},
      {1e15, "1E15"},
      {1.5e15, "1.5E15"},
      {999999999999999.0, "999999999999999"},
      {999999999999999.9, "1E15"},  // rounds up into the next power of ten
      {123456789012345678.0, "1.23456789012346E17"},
      {1e-300, "1E-300"},
      {5e-324, "4.94065645841247E-324"},
      {std::numeric_limits<double>::max(), "1.79769313486232E308"},
      {std::numeric_limits<double>::infinity(), "INF"},
      {-std::numeric_limits<double>::infinity(), "-INF"},
      {std::numeric_limits<double>::quiet_NaN(), "NAN"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(NumberText(c.value, '.'), c.text) << c.value;
}

TEST(NumberText, UsesTheDecimalSeparator) {
  EXPECT_EQ(NumberText(12.5, ','), "12,5");
  EXPECT_EQ(NumberText(1.5e15, ','), "1,5E15");
  EXPECT_EQ(NumberText(0.05, ','), "0,05");
  ScopedFormatSettings comma({',', '.', '.'});
  EXPECT_EQ(NumberText(6.5), "6,5");
  EXPECT_EQ(NumberText(1500), "1500");  // no digit grouping
}

// The same rounding, always from the exact decimal expansion: the reference for the fast path.
std::string ReferenceDigits(double magnitude, int& exponent) {
  char buffer[900];
  auto end =
      std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific, 800)
          .ptr;
  std::string text(buffer, end);
  auto e = text.find('e');
  std::string digits = text.substr(0, 1) + text.substr(2, e - 2);
  exponent = std::stoi(text.substr(e + 1)) + 1;
  bool up = digits[15] >= '5';
  digits.resize(15);
  if (up) {
    int i = 14;
    while (i >= 0 && digits[i] == '9')
      digits[i--] = '0';
    if (i < 0) {
      digits.insert(digits.begin(), '1');
      digits.pop_back();
      ++exponent;
    } else {
      ++digits[i];
    }
  }
  while (!digits.empty() && digits.back() == '0')
    digits.pop_back();
  return digits;
}

// Every value a 16-bit field gives after division by 10 or 100 as a 32-bit float, the values
// where an exact half at the 16th digit is common, matches the exact reference.
TEST(NumberText, MatchesTheExactExpansionForEveryWordQuotient) {
  int mismatches = 0;
  for (int raw = -32768; raw <= 32767; ++raw) {
    for (float divisor : {10.0f, 100.0f}) {
      double value = static_cast<double>(static_cast<float>(raw) / divisor);
      if (value == 0) continue;
      int exponent = 0;
      std::string digits = ReferenceDigits(std::fabs(value), exponent);
      std::string text = NumberText(value, '.');
      // Remove sign, point and leading zeros to compare the digit strings.
      std::string got;
      for (char c : text)
        if (c >= '0' && c <= '9' && !(got.empty() && c == '0')) got.push_back(c);
      while (!got.empty() && got.back() == '0' && got.size() > digits.size())
        got.pop_back();
      if (got != digits && ++mismatches < 10)
        ADD_FAILURE() << raw << "/" << divisor << " gives " << text << ", digits " << digits;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(VariantToText, IntegersAndTexts) {
  EXPECT_EQ(VariantToText(0), "0");
  EXPECT_EQ(VariantToText(10), "10");
  EXPECT_EQ(VariantToText(-2147483647 - 1), "-2147483648");
  EXPECT_EQ(VariantToText(std::string("Schedule")), "Schedule");
}

TEST(FlagAndTimeRules, Tables) {
  EXPECT_EQ(FlagText(5, 4), "True");
  EXPECT_EQ(FlagText(5, 2), "False");
  EXPECT_TRUE(IsFlagSet(0x80, 0x80));
  EXPECT_FALSE(IsFlagSet(0x7F, 0x80));
  ScopedFormatSettings dot({'.', '/', ':'});
  struct Case {
    int minutes;
    const char* text;
  } cases[] = {{0, "00:00"},    {90, "01:30"},    {1439, "23:59"},
               {1440, "00:00"}, {65535, "00:00"}, {360, "06:00"}};
  for (const auto& c : cases)
    EXPECT_EQ(TimeText(MinutesToTime(static_cast<std::uint16_t>(c.minutes))), c.text);
}

// The kinds the tables name by text, compared exactly; any other text is "OTHERS". The set-point
// rule has no name.
TEST(ValueKinds, NamesAndRules) {
  struct Case {
    const char* text;
    ValueKind kind;
  } cases[] = {
      {"DATE", ValueKind::Date},       {"TEMP", ValueKind::Temp},     {"pH", ValueKind::pH},
      {"EC_EC", ValueKind::EcEc},      {"WGTMOL", ValueKind::WgtMol}, {"EC_CF", ValueKind::EcCf},
      {"EC_ppm", ValueKind::EcPpm},    {"RH", ValueKind::Rh},         {"CO2", ValueKind::Co2},
      {"OTHERS", ValueKind::Others},   {"temp", ValueKind::Others},   {"", ValueKind::Others},
      {"SetPoint", ValueKind::Others},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ValueKindOfText(c.text), c.kind) << c.text;

  ScopedFormatSettings dot({'.', '/', ':'});
  auto word = [](int raw) {
    auto bits = static_cast<std::uint16_t>(raw);
    return LEWord{{static_cast<std::uint8_t>(bits & 0xFF), static_cast<std::uint8_t>(bits >> 8)}};
  };
  // Set points at full precision, where the 32-bit float of TEMP shows.
  EXPECT_EQ(WordFieldText(word(2345), ValueKind::SetPoint), "23.45");
  EXPECT_EQ(WordFieldText(word(2345), ValueKind::Temp), "23.4500007629395");
  EXPECT_EQ(WordFieldText(word(-5), ValueKind::SetPoint), "-0.05");
  EXPECT_EQ(WordFieldText(word(-1), ValueKind::Date), "00:00");
}

}  // namespace
}  // namespace migratus
