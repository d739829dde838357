/*
 * Looks up values in a parsed INI document and turns them into strings, integers and booleans.
 * ReadBool relies on ReadInteger, which parses what ReadString returns, and lookups go through
 * Raw, which first brings the names into the document's encoding.
 */
#include "converter/core/profile_reader.h"

#include <charconv>

namespace migratus {
namespace {

constexpr std::size_t kMaxProfileString = 2047;

}  // namespace

std::optional<std::string_view> ProfileReader::Raw(std::string_view section,
                                                   std::string_view key) const {
  if (encoding_ == ProfileEncoding::EightBit) return document_.Get(section, key);
  // In a UTF-16LE document the name byte E4 is held as C3 A4, so an unconverted name would not
  // match.
  return document_.Get(ToProfileText(encoding_, section), ToProfileText(encoding_, key));
}

bool ProfileReader::ValueExists(std::string_view section, std::string_view key) const {
  return Raw(section, key).has_value();
}

std::string ProfileReader::ReadString(std::string_view section, std::string_view key,
                                      std::string_view default_value) const {
  auto raw = Raw(section, key);
  if (!raw) return std::string(default_value.substr(0, kMaxProfileString));
  std::string_view value = TrimBlanks(*raw);
  // The length test keeps a lone quote character from counting as both ends of a pair. Blanks
  // inside the quotes stay, as trimming is done before.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  // Cut after the conversion, so the limit counts 8-bit characters and not the bytes of profile
  // text.
  return FromProfileText(encoding_, value).substr(0, kMaxProfileString);
}

std::optional<std::int32_t> ParseProfileInteger(std::string_view text) {
  text = TrimBlanks(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  // A bare "0x" stays decimal and is then refused at the "x".
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return std::nullopt;
  std::uint64_t magnitude = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
  // The whole text must be used up: "12abc" stops at "a" and is no integer.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (base == 16) {
    // Hexadecimal gives the 32-bit pattern: 0xFFFFFFFF is -1.
    if (magnitude > 0xFFFFFFFFull) return std::nullopt;
    auto bits = static_cast<std::uint32_t>(magnitude);
    // Negates the pattern modulo 2^32, so "-0x1" gives 0xFFFFFFFF, which is -1.
    if (negative) bits = 0u - bits;
    return static_cast<std::int32_t>(bits);
  }
  if (magnitude > (negative ? 2147483648ull : 2147483647ull)) return std::nullopt;
  // Negated in 64 bits, because 2147483648 does not fit a positive 32-bit integer.
  return negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude))
                  : static_cast<std::int32_t>(magnitude);
}

std::int32_t ProfileReader::ReadInteger(std::string_view section, std::string_view key,
                                        std::int32_t default_value) const {
  if (!Raw(section, key)) return default_value;
  // Going through ReadString drops enclosing quotes, so a quoted "12" reads as 12.
  return ParseProfileInteger(ReadString(section, key, "")).value_or(default_value);
}

bool ProfileReader::ReadBool(std::string_view section, std::string_view key,
                             bool default_value) const {
  return ReadInteger(section, key, default_value ? 1 : 0) != 0;
}

}  // namespace migratus
