#include "converter/core/export_file.h"

#include <fmt/format.h>

#include <charconv>

#include "platform/error.h"
#include "platform/files.h"

namespace migratus {
namespace {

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
    if (IsCutUtf16(read.bytes)) {
      throw UnableToWrite(file_name_,
                          "it begins as UTF-16LE text but holds an odd number of bytes");
    }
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

}  // namespace migratus
