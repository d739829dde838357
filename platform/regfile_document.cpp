#include "platform/regfile_document.h"

#include <fmt/format.h>
#include <array>
#include <utility>

#include "platform/error.h"
#include "platform/text_encoding.h"

namespace migratus::platform {
namespace {

constexpr std::string_view kHeader5 = "Windows Registry Editor Version 5.00";
constexpr std::string_view kHeader4 = "REGEDIT4";
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeBom = "\xFF\xFE";

// The root names each hive file answers to; the first is the one new key lines use.
struct HiveRoots {
  Hive hive;
  std::array<std::string_view, 2> names;
};
constexpr std::array<HiveRoots, 2> kHiveRoots = {{
    {Hive::CurrentUser, {"HKEY_CURRENT_USER", "HKCU"}},
    {Hive::LocalMachine, {"HKEY_LOCAL_MACHINE", "HKLM"}},
}};

const HiveRoots& RootsOf(Hive hive) {
  return hive == Hive::CurrentUser ? kHiveRoots[0] : kHiveRoots[1];
}

// ---------------------------------------------------------------------------------------------
// Text helpers

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         EqualsIgnoringAsciiCase(text.substr(0, prefix.size()), prefix);
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view TrimRight(std::string_view text) {
  while (!text.empty() && IsBlank(text.back()))
    text.remove_suffix(1);
  return text;
}

std::size_t SkipBlanks(std::string_view text, std::size_t pos) {
  while (pos < text.size() && IsBlank(text[pos]))
    ++pos;
  return pos;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Parses 1 to 8 hex digits that make up the whole of `text`.
std::optional<std::uint32_t> ParseHex32(std::string_view text) {
  if (text.empty() || text.size() > 8) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    int digit = HexDigit(c);
    if (digit < 0) return std::nullopt;
    value = value << 4 | static_cast<std::uint32_t>(digit);
  }
  return value;
}

// A quoted name or string: `text[pos]` is the opening quote. On success `pos` is past the
// closing quote; on failure the reason is returned.
std::optional<std::string> ParseQuoted(std::string_view text, std::size_t& pos, std::string& out) {
  out.clear();
  for (std::size_t i = pos + 1; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"') {
      pos = i + 1;
      return std::nullopt;
    }
    if (c == '\\') {
      if (i + 1 >= text.size()) break;
      char next = text[++i];
      if (next != '\\' && next != '"')
        return fmt::format("unknown escape \"\\{}\" (only \\\\ and \\\" are allowed)", next);
      c = next;
    }
    out += c;
  }
  return std::string("unterminated string");
}

std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// Where the line after the one that ends at `line_end` (before its line break) starts; the end
// of the text after the last line.
std::size_t NextLineStart(std::string_view text, std::size_t line_end) {
  if (line_end < text.size() && text[line_end] == '\r') ++line_end;  // only ever of a CR LF
  if (line_end < text.size() && text[line_end] == '\n') ++line_end;
  return line_end;
}

// The last line of a non-empty text, without its line break.
std::string_view LastLine(std::string_view text) {
  std::size_t end = text.size();
  if (text.ends_with('\n')) {
    --end;
    if (end > 0 && text[end - 1] == '\r') --end;
  }
  std::size_t start = end == 0 ? 0 : text.rfind('\n', end - 1) + 1;
  return text.substr(start, end - start);
}

std::size_t LineOfOffset(std::string_view text, std::size_t offset) {
  std::size_t line = 0;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i)
    if (text[i] == '\n') ++line;
  return line;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Values and key paths

RegKeyPath SplitKeyPath(std::string_view path) {
  RegKeyPath names;
  while (!path.empty()) {
    std::size_t slash = path.find('\\');
    std::string_view name = path.substr(0, slash);
    if (!name.empty()) names.emplace_back(name);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return names;
}

namespace {

bool SamePath(const RegKeyPath& a, const RegKeyPath& b, std::size_t length) {
  if (a.size() < length || b.size() < length) return false;
  for (std::size_t i = 0; i < length; ++i)
    if (!EqualsIgnoringAsciiCase(a[i], b[i])) return false;
  return true;
}

// The registry's own type numbers, as written in "hex(N):".
struct HexType {
  std::uint32_t number;
  ValueType type;
};
constexpr std::array<HexType, 7> kHexTypes = {{
    {1, ValueType::String},
    {2, ValueType::ExpandString},
    {3, ValueType::Binary},
    {4, ValueType::DWord},
    {7, ValueType::MultiString},
    {11, ValueType::QWord},
    {0, ValueType::Other},
}};

}  // namespace

ValueType RegFileValue::Type() const {
  switch (form) {
    case Form::Quoted:
      return ValueType::String;
    case Form::DWord:
      return ValueType::DWord;
    case Form::Hex:
      break;
  }
  for (const HexType& row : kHexTypes)
    if (row.number == hex_type) return row.type;
  return ValueType::Other;
}

// ---------------------------------------------------------------------------------------------
// Parsing

// The lines of a text one after the other, each without its line break (LF, or CR LF).
class RegFileDocument::LineReader {
 public:
  explicit LineReader(std::string_view text) : text_(text) {}

  // Moves to the next line; false, staying on the last line, at the end of the text.
  bool Next() {
    if (next_ >= text_.size()) return false;
    start_ = next_;
    std::size_t lf = text_.find('\n', start_);
    if (lf == std::string_view::npos) {
      end_ = next_ = text_.size();
    } else {
      end_ = lf > start_ && text_[lf - 1] == '\r' ? lf - 1 : lf;
      next_ = lf + 1;
    }
    ++number_;
    return true;
  }

  std::string_view Line() const { return text_.substr(start_, end_ - start_); }
  std::size_t Start() const { return start_; }
  std::size_t End() const { return end_; }
  std::size_t Number() const { return number_; }  // from 0

 private:
  std::string_view text_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  std::size_t next_ = 0;
  std::size_t number_ = static_cast<std::size_t>(-1);
};

RegFileDocument::RegFileDocument(std::string file_name, Hive hive)
    : file_name_(std::move(file_name)),
      hive_(hive),
      text_(std::make_shared<const std::string>()),
      root_spelling_(RootsOf(hive).names[0]) {}

RegFileDocument RegFileDocument::Parse(std::string_view bytes, std::string file_name, Hive hive) {
  RegFileDocument document(std::move(file_name), hive);
  std::string text;
  if (bytes.starts_with(kUtf16LeBom)) {
    document.encoding_ = RegFileEncoding::Utf16LE;
    std::string_view body = bytes.substr(kUtf16LeBom.size());
    std::size_t error_unit = 0;
    auto decoded = Utf16LeToUtf8(body, error_unit);
    if (!decoded) {
      // Count the lines of the part before the fault to name its line.
      std::size_t ignored = 0;
      std::string before = Utf16LeToUtf8(body.substr(0, error_unit * 2), ignored).value_or("");
      document.Fail(LineOfOffset(before, before.size()),
                    error_unit * 2 + 1 == body.size()
                        ? "the file ends in the middle of a UTF-16 character"
                        : "invalid UTF-16 text (an unpaired surrogate)");
    }
    text = std::move(*decoded);
  } else if (bytes.starts_with(kUtf8Bom)) {
    document.encoding_ = RegFileEncoding::Utf8WithBom;
    text = bytes.substr(kUtf8Bom.size());
    for (std::size_t pos = 0; pos < text.size();) {
      if (!NextUtf8(text, pos)) document.Fail(LineOfOffset(text, pos), "invalid UTF-8 text");
    }
  } else if (IsUtf8(bytes)) {
    text = bytes;
  } else {
    document.encoding_ = RegFileEncoding::Windows1252;
    text = Windows1252ToUtf8(bytes);
  }
  document.text_ = std::make_shared<const std::string>(std::move(text));
  document.Index();
  return document;
}

void RegFileDocument::Fail(std::size_t line, std::string_view reason) const {
  throw SettingsStoreError(
      fmt::format("Malformed settings file {}, line {}: {}", file_name_, line + 1, reason));
}

bool RegFileDocument::VisibleRoot(std::string_view root) const {
  for (std::string_view name : RootsOf(hive_).names)
    if (EqualsIgnoringAsciiCase(root, name)) return true;
  return false;
}

void RegFileDocument::Index() {
  blocks_.clear();
  values_.clear();
  root_spelling_ = RootsOf(hive_).names[0];
  bool root_seen = false;
  LineReader lines(*text_);
  if (!lines.Next()) return;

  std::string_view header = TrimRight(lines.Line());
  if (header == kHeader5) {
    unicode_ = true;
  } else if (header == kHeader4) {
    unicode_ = false;
  } else {
    Fail(0, fmt::format("the first line is not \"{}\" or \"{}\"", kHeader5, kHeader4));
  }

  while (lines.Next()) {
    const std::size_t line = lines.Number();
    std::string_view text = lines.Line();
    std::size_t start = SkipBlanks(text, 0);
    if (start == text.size() || text[start] == ';') continue;
    if (text[start] == '"' || text[start] == '@') {
      ParseValueLine(lines);
      continue;
    }
    if (text[start] != '[') Fail(line, "not a key line, a value line or a comment");

    std::string_view key = TrimRight(text.substr(start));
    if (key.size() < 2 || key.back() != ']') Fail(line, "a key line without its closing \"]\"");
    key = key.substr(1, key.size() - 2);
    if (key.starts_with('-')) Fail(line, "key deletions (\"[-...]\") are not supported");
    RegKeyPath path = SplitKeyPath(key);
    if (path.empty()) Fail(line, "an empty key name");

    Block block;
    block.visible = VisibleRoot(path.front());
    if (block.visible && !root_seen) {
      root_spelling_ = path.front();
      root_seen = true;
    }
    block.path.assign(path.begin() + 1, path.end());
    block.key_line_end = lines.End();
    blocks_.push_back(std::move(block));
  }
}

// Parses the value that starts on the reader's line, and leaves the reader on its last line.
void RegFileDocument::ParseValueLine(LineReader& lines) {
  std::size_t line = lines.Number();
  if (blocks_.empty()) Fail(line, "a value before the first key line");
  std::string_view text = lines.Line();
  RegFileValue value;

  std::size_t pos = SkipBlanks(text, 0);
  if (text[pos] == '@') {
    ++pos;
  } else if (auto error = ParseQuoted(text, pos, value.name)) {
    Fail(line, *error);
  }
  pos = SkipBlanks(text, pos);
  if (pos == text.size() || text[pos] != '=') Fail(line, "\"=\" expected after the value name");
  pos = SkipBlanks(text, pos + 1);
  value.data_start = lines.Start() + pos;
  std::string_view data = text.substr(pos);

  if (data.starts_with('"')) {
    std::size_t end = 0;
    if (auto error = ParseQuoted(data, end, value.text)) Fail(line, *error);
    if (!TrimRight(data.substr(end)).empty()) Fail(line, "text after the closing quote");
    value.form = RegFileValue::Form::Quoted;
  } else if (StartsWithIgnoringCase(data, "dword:")) {
    auto number = ParseHex32(TrimRight(data.substr(6)));
    if (!number) Fail(line, "a dword needs 1 to 8 hex digits");
    value.form = RegFileValue::Form::DWord;
    value.number = *number;
  } else if (StartsWithIgnoringCase(data, "hex:") || StartsWithIgnoringCase(data, "hex(")) {
    value.form = RegFileValue::Form::Hex;
    if (data[3] == ':') {
      data.remove_prefix(4);
    } else {
      std::size_t close = data.find("):");
      std::optional<std::uint32_t> type;
      if (close != std::string_view::npos) type = ParseHex32(data.substr(4, close - 4));
      if (!type) Fail(line, "a hex type needs 1 to 8 hex digits: hex(N):");
      value.hex_type = *type;
      data.remove_prefix(close + 2);
    }
    // Bytes are two hex digits each, separated by commas; a line ending in "\" continues on the
    // next one, whose leading blanks do not count.
    bool expect_byte = true;
    for (;;) {
      std::string_view part = TrimRight(data);
      bool continues = part.ends_with('\\');
      if (continues) part.remove_suffix(1);
      for (std::size_t i = 0; i < part.size();) {
        if (IsBlank(part[i])) {
          ++i;
        } else if (part[i] == ',') {
          if (expect_byte) Fail(line, "a missing byte in the hex data");
          expect_byte = true;
          ++i;
        } else if (i + 1 < part.size() && HexDigit(part[i]) >= 0 && HexDigit(part[i + 1]) >= 0 &&
                   (i + 2 == part.size() || HexDigit(part[i + 2]) < 0) && expect_byte) {
          value.bytes += static_cast<char>(HexDigit(part[i]) << 4 | HexDigit(part[i + 1]));
          expect_byte = false;
          i += 2;
        } else {
          Fail(line, "hex data must be bytes of two hex digits separated by commas");
        }
      }
      if (!continues) break;
      if (!lines.Next()) Fail(line, "the hex data continues past the end of the file");
      line = lines.Number();
      data = lines.Line();
    }
  } else if (data.starts_with('-')) {
    Fail(line, "value deletions (\"=-\") are not supported");
  } else {
    Fail(line, "the value is not a quoted string, dword: or hex data");
  }

  value.data_end = lines.End();
  blocks_.back().values.push_back(values_.size());
  values_.push_back(std::move(value));
}

// ---------------------------------------------------------------------------------------------
// Lookups

bool RegFileDocument::KeyExists(const RegKeyPath& key) const {
  if (key.empty()) return true;  // the hive root
  for (const Block& block : blocks_)
    if (block.visible && SamePath(block.path, key, key.size())) return true;
  return false;
}

const RegFileValue* RegFileDocument::FindValue(const RegKeyPath& key, std::string_view name) const {
  const RegFileValue* found = nullptr;
  for (const Block& block : blocks_) {
    if (!block.visible || block.path.size() != key.size() || !SamePath(block.path, key, key.size()))
      continue;
    for (std::size_t index : block.values)
      if (EqualsIgnoringAsciiCase(values_[index].name, name)) found = &values_[index];
  }
  return found;
}

std::optional<std::string> RegFileDocument::StringOf(const RegFileValue& value) const {
  if (value.form == RegFileValue::Form::Quoted) return value.text;
  if (value.form != RegFileValue::Form::Hex) return std::nullopt;
  // The bytes of a stored string: UTF-16LE in a version 5 file, 8-bit in a REGEDIT4 file, in
  // both cases ending at the first NUL character.
  std::string_view bytes = value.bytes;
  if (!unicode_) return Windows1252ToUtf8(bytes.substr(0, bytes.find('\0')));
  std::size_t length = 0;
  while (length + 1 < bytes.size() && (bytes[length] != '\0' || bytes[length + 1] != '\0'))
    length += 2;
  if (length + 1 >= bytes.size()) length = bytes.size();  // no terminator
  std::size_t ignored = 0;
  return Utf16LeToUtf8(bytes.substr(0, length), ignored);
}

std::optional<std::int32_t> RegFileDocument::IntegerOf(const RegFileValue& value) const {
  if (value.form == RegFileValue::Form::DWord) return static_cast<std::int32_t>(value.number);
  if (value.form != RegFileValue::Form::Hex || value.bytes.size() != 4) return std::nullopt;
  std::uint32_t number = 0;
  for (std::size_t i = 4; i-- > 0;)
    number = number << 8 | static_cast<unsigned char>(value.bytes[i]);
  return static_cast<std::int32_t>(number);
}

// ---------------------------------------------------------------------------------------------
// Changes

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
