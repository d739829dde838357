// The changes the settings store makes to a hive file, and the file's bytes after them.
#include "platform/regfile_document.h"

#include <fmt/format.h>
#include <utility>

#include "platform/error.h"
#include "platform/regfile_syntax.h"
#include "platform/text_encoding.h"

namespace migratus::platform {

using namespace regfile;

namespace {

// Names and texts the file can hold: UTF-8 without NUL characters.
void CheckStorable(std::string_view text, std::string_view what) {
  if (!IsUtf8(text)) throw SettingsStoreError(fmt::format("the {} is not valid UTF-8", what));
  if (text.find('\0') != std::string_view::npos)
    throw SettingsStoreError(fmt::format("the {} holds a NUL character", what));
}

}  // namespace

// The line break of the first line that has one; LF when none has.
std::string_view RegFileDocument::NewLineEnd() const {
  std::string_view text = *text_;
  std::size_t lf = text.find('\n');
  if (lf != std::string_view::npos && lf > 0 && text[lf - 1] == '\r') return "\r\n";
  return "\n";
}

void RegFileDocument::Replace(std::size_t begin, std::size_t end, std::string_view with) {
  std::string_view text = *text_;
  std::string changed;
  changed.reserve(text.size() - (end - begin) + with.size());
  changed.append(text.substr(0, begin)).append(with).append(text.substr(end));
  text_ = std::make_shared<const std::string>(std::move(changed));
  Index();
}

void RegFileDocument::InsertLines(std::size_t at, const std::vector<std::string>& texts) {
  std::string_view text = *text_;
  std::string_view eol = NewLineEnd();
  std::string added;
  // A last line without a line break gets one before anything follows it.
  if (at == text.size() && !text.empty() && !text.ends_with('\n')) added += eol;
  for (const std::string& line : texts)
    added.append(line).append(eol);
  Replace(at, at, added);
}

void RegFileDocument::AppendKeyLine(const RegKeyPath& key) {
  for (const std::string& name : key) {
    CheckStorable(name, "key name");
    if (name.find_first_of("\r\n") != std::string::npos)
      throw SettingsStoreError("the key name holds a line break");
  }
  if (text_->empty()) Replace(0, 0, fmt::format("{}\n", kHeader5));
  std::string key_line = "[" + root_spelling_;
  for (const std::string& name : key)
    key_line += "\\" + name;
  key_line += "]";
  std::vector<std::string> texts;
  // A blank line sets the new key apart, as the registry editor writes it.
  if (!TrimRight(LastLine(*text_)).empty()) texts.emplace_back();
  texts.push_back(std::move(key_line));
  InsertLines(text_->size(), texts);
}

std::optional<std::size_t> RegFileDocument::LineForNewValue(const RegKeyPath& key) const {
  std::optional<std::size_t> at;
  for (const Block& block : blocks_) {
    if (!block.visible || block.path.size() != key.size() || !SamePath(block.path, key, key.size()))
      continue;
    at = block.values.empty() ? block.key_line_end : values_[block.values.back()].data_end;
  }
  if (at) at = NextLineStart(*text_, *at);
  return at;
}

bool RegFileDocument::CreateKey(const RegKeyPath& key) {
  if (KeyExists(key)) return false;
  AppendKeyLine(key);
  return true;
}

// The text after "=" for a string: quoted, or, when it holds line breaks, which a quoted string
// cannot, the string's bytes as hex(1) data spread over continuation lines.
std::vector<std::string> RegFileDocument::StringDataLines(std::string_view value) const {
  if (value.find_first_of("\r\n") == std::string_view::npos) return {Quote(value)};
  std::string bytes;
  if (unicode_) {
    bytes = Utf8ToUtf16Le(value);
    bytes.append(2, '\0');
  } else {
    auto narrow = Utf8ToWindows1252(value);
    if (!narrow) throw SettingsStoreError("the text has characters Windows-1252 cannot hold");
    bytes = std::move(*narrow);
    bytes += '\0';
  }
  std::vector<std::string> lines = {"hex(1):"};
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (lines.back().size() > 72) {
      lines.back() += "\\";
      lines.emplace_back("  ");
    }
    lines.back() += fmt::format("{:02x}", static_cast<unsigned char>(bytes[i]));
    if (i + 1 < bytes.size()) lines.back() += ',';
  }
  return lines;
}

bool RegFileDocument::SetString(const RegKeyPath& key, std::string_view name,
                                std::string_view value) {
  CheckStorable(name, "value name");
  CheckStorable(value, "text");
  if (name.find_first_of("\r\n") != std::string_view::npos)
    throw SettingsStoreError("the value name holds a line break");

  const RegFileValue* existing = FindValue(key, name);
  if (existing != nullptr && existing->form == RegFileValue::Form::Quoted &&
      existing->text == value)
    return false;
  std::vector<std::string> data = StringDataLines(value);

  if (existing != nullptr) {
    // Replace the value's data, keeping the text before it as the file spells it.
    std::string_view eol = NewLineEnd();
    std::string with;
    for (const std::string& line : data) {
      if (!with.empty()) with.append(eol);
      with.append(line);
    }
    Replace(existing->data_start, existing->data_end, with);
    return true;
  }

  // After the last value of the key's last block, or right after its key line. A key that
  // has no line or exists only through keys below it gets a key line of its own.
  std::optional<std::size_t> at = LineForNewValue(key);
  if (!at) {
    AppendKeyLine(key);
    at = text_->size();
  }
  data.front() = (name.empty() ? std::string("@") : Quote(name)) + "=" + data.front();
  InsertLines(*at, data);
  return true;
}

std::string RegFileDocument::Serialize() const {
  const std::string& text = *text_;
  switch (encoding_) {
    case RegFileEncoding::Utf8:
      return text;
    case RegFileEncoding::Utf8WithBom:
      return std::string(kUtf8Bom) + text;
    case RegFileEncoding::Utf16LE:
      return std::string(kUtf16LeBom) + Utf8ToUtf16Le(text);
    case RegFileEncoding::Windows1252:
      break;
  }
  auto bytes = Utf8ToWindows1252(text);
  if (!bytes) {
    throw SettingsStoreError(fmt::format(
        "{} is a Windows-1252 file and cannot hold some characters of the text", file_name_));
  }
  return *bytes;
}

}  // namespace migratus::platform
