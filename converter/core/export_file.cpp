#include "converter/core/export_file.h"

#include <fmt/format.h>

#include <charconv>

#include "platform/error.h"
#include "platform/files.h"

namespace migratus {
namespace {

constexpr std::size_t kMaxProfileString = 2047;

WriteError UnableToWrite(const std::string& file_name, std::string detail) {
  return WriteError(fmt::format("Unable to write to {}", file_name), std::move(detail), file_name);
}

}  // namespace

ExportFile::ExportFile(std::string file_name, platform::FileAccess access)
    : file_name_(std::move(file_name)), access_(access) {}

IniDocument& ExportFile::Document() {
  if (!document_) {
    auto read = platform::ReadWholeFile(file_name_);
    if (read.status == platform::ReadStatus::Failed) throw UnableToWrite(file_name_, read.error);
    try {
      ProfileText decoded = DecodeProfileFile(std::move(read.bytes));
      encoding_ = decoded.encoding;
      document_.emplace(std::move(decoded.text));
    } catch (const std::length_error&) {
      throw UnableToWrite(file_name_, "the file is too large");
    }
  }
  return *document_;
}

void ExportFile::WriteString(std::string_view section, std::string_view key,
                             std::string_view value) {
  // A CR or LF would end the key's line inside the value: the value would not read back, and
  // each later update of the key would leave another line behind. They are written as blanks.
  std::string without_breaks;
  if (value.find_first_of("\r\n") != std::string_view::npos) {
    without_breaks.assign(value);
    for (char& c : without_breaks)
      if (c == '\r' || c == '\n') c = ' ';
    value = without_breaks;
  }
  IniDocument& document = Document();
  bool set = encoding_ == ProfileEncoding::EightBit
                 ? document.Set(section, key, value)
                 : document.Set(ToProfileText(encoding_, section), ToProfileText(encoding_, key),
                                ToProfileText(encoding_, value));
  if (!set) throw UnableToWrite(file_name_, "the file is too large");
}

void ExportFile::WriteInteger(std::string_view section, std::string_view key, std::int32_t value) {
  char digits[16];
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  WriteString(section, key, std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

void ExportFile::Close() {
  if (!document_ || written_) return;
  auto error = platform::ReplaceFile(
      file_name_,
      [&](const platform::ByteSink& sink) {
        return document_->WriteTo(EncodingSink(encoding_, sink));
      },
      access_);
  if (error) throw UnableToWrite(file_name_, *error);
  written_ = true;
}

ProfileReader::ProfileReader(const std::string& file_name)
    : ProfileReader(DecodeProfileFile([&] {
        auto read = platform::ReadWholeFile(file_name);
        return read.status == platform::ReadStatus::Ok ? std::move(read.bytes) : std::string();
      }())) {}

std::optional<std::string_view> ProfileReader::Raw(std::string_view section,
                                                   std::string_view key) const {
  if (encoding_ == ProfileEncoding::EightBit) return document_.Get(section, key);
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
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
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
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return std::nullopt;
  std::uint64_t magnitude = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (base == 16) {
    // Hexadecimal gives the 32-bit pattern: 0xFFFFFFFF is -1.
    if (magnitude > 0xFFFFFFFFull) return std::nullopt;
    auto bits = static_cast<std::uint32_t>(magnitude);
    if (negative) bits = 0u - bits;
    return static_cast<std::int32_t>(bits);
  }
  if (magnitude > (negative ? 2147483648ull : 2147483647ull)) return std::nullopt;
  return negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude))
                  : static_cast<std::int32_t>(magnitude);
}

std::int32_t ProfileReader::ReadInteger(std::string_view section, std::string_view key,
                                        std::int32_t default_value) const {
  if (!Raw(section, key)) return default_value;
  return ParseProfileInteger(ReadString(section, key, "")).value_or(default_value);
}

bool ProfileReader::ReadBool(std::string_view section, std::string_view key,
                             bool default_value) const {
  return ReadInteger(section, key, default_value ? 1 : 0) != 0;
}

}  // namespace migratus
