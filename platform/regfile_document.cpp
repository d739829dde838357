// Reading a hive file: parsing its text into keys and values, and looking them up.
#include "platform/regfile_document.h"

#include <fmt/format.h>
#include <array>
#include <utility>

#include "platform/error.h"
#include "platform/quoted_name.h"
#include "platform/regfile_syntax.h"
#include "platform/text_encoding.h"

namespace migratus::platform {

using namespace regfile;

// ---------------------------------------------------------------------------------------------
// Values and key paths

RegKeyPath SplitKeyPath(std::string_view path) {
  // Empty names are dropped, so doubled and trailing backslashes do no harm, and a path of
  // backslashes alone gives an empty list, which KeyExists takes as the hive root.
  RegKeyPath names;
  while (!path.empty()) {
    std::size_t slash = path.find('\\');
    std::string_view name = path.substr(0, slash);
    if (!name.empty()) names.emplace_back(name);
    // Must come before the prefix is removed: npos + 1 wraps to 0, so the last name would never be
    // consumed and the loop would not end.
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return names;
}

namespace {

// The registry's own type numbers, as written in "hex(N):".
struct HexType {
  std::uint32_t number;
  ValueType type;
};
// A number without a row here is reported as Other too, by the fallback at the end of Type().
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

// The type follows from how the value is written. Hex data may carry any type number, so hex(4)
// data is a DWord by type while its form stays Hex; StringOf and IntegerOf therefore look at the
// form.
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
  // Only a view is kept, so the text must outlive the reader. Next() has to succeed once before
  // Line() and Number() mean anything.
  explicit LineReader(std::string_view text) : text_(text) {}

  // Moves to the next line; false, staying on the last line, at the end of the text.
  bool Next() {
    // A line break that ends the text does not open another line: "a\n" has one line, "a\n\n" has
    // two.
    if (next_ >= text_.size()) return false;
    start_ = next_;
    std::size_t lf = text_.find('\n', start_);
    if (lf == std::string_view::npos) {
      end_ = next_ = text_.size();
    } else {
      // The test against start_ keeps the look back inside this line; for a line break at offset
      // 0, lf - 1 would wrap around.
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
  // The first Next() wraps this round to 0.
  std::size_t number_ = static_cast<std::size_t>(-1);
};

RegFileDocument::RegFileDocument(std::string file_name, Hive hive)
    : file_name_(std::move(file_name)),
      hive_(hive),
      text_(std::make_shared<const std::string>()),
      root_spelling_(RootsOf(hive).names[0]) {}

// Whatever the encoding, the text becomes UTF-8 without its mark before it is indexed, so all
// stored offsets count UTF-8 bytes. Serialize() uses encoding_ to turn the text back and to
// restore the mark.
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
      // error_unit counts 16-bit units, hence the doubling. When exactly one byte is left at the
      // fault, as with error_unit 3 in a body of 7 bytes, the file was cut inside a unit.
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
    // The mark declares the file to be UTF-8, so a bad byte is an error here, whereas a file
    // without a mark falls back to Windows-1252.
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
  // Lines are counted from 0 inside the parser and shown from 1.
  throw SettingsStoreError(fmt::format("Malformed settings file {}, line {}: {}",
                                       QuotedFileName(file_name_), line + 1, reason));
}

bool RegFileDocument::VisibleRoot(std::string_view root) const {
  for (std::string_view name : RootsOf(hive_).names)
    if (EqualsIgnoringAsciiCase(root, name)) return true;
  return false;
}

// Rebuilds everything from text_. Replace() runs this after each change, so pointers from
// FindValue and offsets taken before a change must not be used after it.
void RegFileDocument::Index() {
  blocks_.clear();
  values_.clear();
  root_spelling_ = RootsOf(hive_).names[0];
  bool root_seen = false;
  LineReader lines(*text_);
  // An empty text is an empty hive and needs no header; with any text at all, the header is
  // required.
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
      // This may move the reader over several continuation lines; the loop then goes on after the
      // last of them.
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
    // New key lines copy the root spelling of the first visible key, so a file that begins with
    // [HKCU\...] keeps getting HKCU.
    if (block.visible && !root_seen) {
      root_spelling_ = path.front();
      root_seen = true;
    }
    // The root is left out because lookups pass paths below it. A key line naming just the root
    // gets an empty path and can still hold values.
    block.path.assign(path.begin() + 1, path.end());
    block.key_line_end = lines.End();
    blocks_.push_back(std::move(block));
  }
}

// Parses the value that starts on the reader's line, and leaves the reader on its last line.
void RegFileDocument::ParseValueLine(LineReader& lines) {
  std::size_t line = lines.Number();
  // The value is added to the last block at the end, so one must exist. Values under an invisible
  // root are parsed and checked as strictly as the others.
  if (blocks_.empty()) Fail(line, "a value before the first key line");
  std::string_view text = lines.Line();
  RegFileValue value;

  std::size_t pos = SkipBlanks(text, 0);
  // Index() calls this only for a line with a quote or "@" after its blanks, so there is a
  // character at pos.
  if (text[pos] == '@') {
    ++pos;
  } else if (auto error = ParseQuoted(text, pos, value.name)) {
    Fail(line, *error);
  }
  pos = SkipBlanks(text, pos);
  if (pos == text.size() || text[pos] != '=') Fail(line, "\"=\" expected after the value name");
  pos = SkipBlanks(text, pos + 1);
  // An offset into the whole text, not the line: SetString replaces from here to data_end and so
  // leaves the name and "=" as the file spells them.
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
    // Both accepted prefixes are four characters long, so data[3] is either ":" or "(".
    if (data[3] == ':') {
      data.remove_prefix(4);
    } else {
      std::size_t close = data.find("):");
      std::optional<std::uint32_t> type;
      // In "hex(7):41" close is 5, so the digits are the one character at 4, and removing close +
      // 2 = 7 characters leaves "41". The number is itself hex: hex(b) is type 11, a QWord.
      if (close != std::string_view::npos) type = ParseHex32(data.substr(4, close - 4));
      if (!type) Fail(line, "a hex type needs 1 to 8 hex digits: hex(N):");
      value.hex_type = *type;
      data.remove_prefix(close + 2);
    }
    // Bytes are two hex digits each, separated by commas; a line ending in "\" continues on the
    // next one, whose leading blanks do not count.
    bool expect_byte = true;
    // One round per line. expect_byte is kept from line to line, so the comma that ends "41,00,\"
    // is answered by the first byte of the next line.
    for (;;) {
      std::string_view part = TrimRight(data);
      bool continues = part.ends_with('\\');
      if (continues) part.remove_suffix(1);
      for (std::size_t i = 0; i < part.size();) {
        if (IsBlank(part[i])) {
          ++i;
        } else if (part[i] == ',') {
          // Catches a leading comma and two in a row: in "41,,00" the first comma sets expect_byte
          // and the second finds it still set.
          if (expect_byte) Fail(line, "a missing byte in the hex data");
          expect_byte = true;
          ++i;
        } else if (i + 1 < part.size() && HexDigit(part[i]) >= 0 && HexDigit(part[i + 1]) >= 0 &&
                   (i + 2 == part.size() || HexDigit(part[i + 2]) < 0) && expect_byte) {
          // The first digit is the high half: "1f" gives 1 << 4 | 15 = 31.
          value.bytes += static_cast<char>(HexDigit(part[i]) << 4 | HexDigit(part[i + 1]));
          expect_byte = false;
          i += 2;
        } else {
          // Reached by a lone digit, by three digits in a row as in "414", and by two bytes
          // without a comma as in "41 42".
          Fail(line, "hex data must be bytes of two hex digits separated by commas");
        }
      }
      if (!continues) break;
      if (!lines.Next()) Fail(line, "the hex data continues past the end of the file");
      // From here on, errors name the continuation line rather than the line the value began on.
      line = lines.Number();
      data = lines.Line();
    }
  } else if (data.starts_with('-')) {
    Fail(line, "value deletions (\"=-\") are not supported");
  } else {
    Fail(line, "the value is not a quoted string, dword: or hex data");
  }

  // For hex data this is the end of the last continuation line, so replacing the value removes all
  // its lines.
  value.data_end = lines.End();
  // The index is taken before the value is appended, so it is the new value's place. Indices stay
  // good when values_ grows and moves its elements; pointers would not.
  blocks_.back().values.push_back(values_.size());
  values_.push_back(std::move(value));
}

// ---------------------------------------------------------------------------------------------
// Lookups

bool RegFileDocument::KeyExists(const RegKeyPath& key) const {
  if (key.empty()) return true;  // the hive root
  // Only the first key.size() names are compared, so a line for A\B makes A exist as well, though
  // A has no line of its own.
  for (const Block& block : blocks_)
    if (block.visible && SamePath(block.path, key, key.size())) return true;
  return false;
}

const RegFileValue* RegFileDocument::FindValue(const RegKeyPath& key, std::string_view name) const {
  const RegFileValue* found = nullptr;
  for (const Block& block : blocks_) {
    // Equal length is required here, unlike in KeyExists, as a value belongs to its own key and
    // not to the keys above it.
    if (!block.visible || block.path.size() != key.size() || !SamePath(block.path, key, key.size()))
      continue;
    // The search does not stop at a match: a key may have several blocks, and the last value of
    // that name in file order wins.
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
  // Without a NUL, find() gives npos and substr() takes all the bytes.
  if (!unicode_) return Windows1252ToUtf8(bytes.substr(0, bytes.find('\0')));
  std::size_t length = 0;
  // Steps by whole units, so two zero bytes end the text only when they form one unit: 41 00 00 00
  // stops at length 2, not at 1.
  while (length + 1 < bytes.size() && (bytes[length] != '\0' || bytes[length + 1] != '\0'))
    length += 2;
  // Takes in an odd last byte too: for 3 bytes without a terminator the loop stops at 2, and the
  // decoder is still given all 3.
  if (length + 1 >= bytes.size()) length = bytes.size();  // no terminator
  std::size_t ignored = 0;
  return Utf16LeToUtf8(bytes.substr(0, length), ignored);
}

std::optional<std::int32_t> RegFileDocument::IntegerOf(const RegFileValue& value) const {
  // The bits are kept and read as signed: dword:ffffffff is -1.
  if (value.form == RegFileValue::Form::DWord) return static_cast<std::int32_t>(value.number);
  if (value.form != RegFileValue::Form::Hex || value.bytes.size() != 4) return std::nullopt;
  std::uint32_t number = 0;
  // The bytes are stored lowest first, so the loop runs from index 3 down to 0: 1f,00,00,00 gives
  // 31.
  for (std::size_t i = 4; i-- > 0;)
    number = number << 8 | static_cast<unsigned char>(value.bytes[i]);
  return static_cast<std::int32_t>(number);
}

}  // namespace migratus::platform
