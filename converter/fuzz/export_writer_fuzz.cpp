// The export file writer on an arbitrary existing file followed by a sequence of writes.
//
// Input: a 16-bit little-endian length N, N bytes of existing file, then writes until the input
// ends (at most 64). Each write decodes a section name, a key name and a value. Names come from
// a small vocabulary, from the names the existing file holds, or from raw input bytes; they are
// kept to what the file format can hold (section names without CR, LF or "]"; key names without
// CR, LF or "=" and not starting with "[" or ";"), since other names could not be read back by
// any INI reader. Values are arbitrary bytes: the writer stores each CR and LF as a blank.
//
// What must hold after ExportFile::Close():
//   1. the file is byte for byte what the update rules make of the old file (see IniDocument),
//      as ModelDocument below applies them: a plain list of lines searched from the top, written
//      apart from the writer so that it shares none of its code; a writer without writes leaves
//      the file as it was;
//   2. read again, every written section/key holds its last written value (CR and LF as
//      blanks): as raw text, both by ModelDocument and by IniDocument, and through ProfileReader
//      (blanks and one pair of quotes dropped, at most 2047 characters);
//   3. every byte of the old file is kept: its lines appear in the result in their order, each
//      unchanged (a last line without a line break may gain CR LF), or, for the line of a written
//      key, unchanged up to and including its first "=" and followed by a value written to a key
//      of that name; every other line of the result is a line the writes add ("[section]" or
//      "key=value" in a written spelling, ending in CR LF);
//   4. the same writes applied again to the result change nothing.
// An existing file in UTF-16LE stays in it: the checks then compare profile texts (see
// ProfileEncoding), the writes' names and values taken in the 8-bit code page.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "converter/core/export_file.h"
#include "converter/core/ini_document.h"
#include "converter/core/profile_encoding.h"
#include "converter/core/profile_reader.h"
#include "converter/fuzz/fuzz_support.h"
#include "platform/error.h"

namespace {

using migratus::DecodeProfileFile;
using migratus::ExportFile;
using migratus::FromProfileText;
using migratus::IniDocument;
using migratus::LowerAscii;
using migratus::ParseProfileInteger;
using migratus::ProfileEncoding;
using migratus::ProfileReader;
using migratus::ToProfileText;
using migratus::TrimBlanks;
using migratus::fuzz::ByteReader;
using migratus::fuzz::Check;

constexpr std::string_view kBom = "\xEF\xBB\xBF";

struct Line {
  std::string_view text;
  std::string_view eol;  // "", "\n" or "\r\n"
};

// Splits as the writer does: at LF, a CR before the LF belonging to the line break.
std::vector<Line> SplitLines(std::string_view text) {
  std::vector<Line> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back({text.substr(start), {}});
      break;
    }
    std::size_t end = nl;
    std::size_t eol = nl;
    if (end > start && text[end - 1] == '\r') eol = --end;
    lines.push_back({text.substr(start, end - start), text.substr(eol, nl + 1 - eol)});
    start = nl + 1;
  }
  return lines;
}

// The update rules of the profile functions, applied the plain way: the text as a list of lines,
// each search a walk from the top.
class ModelDocument {
 public:
  explicit ModelDocument(std::string_view text) {
    for (const Line& line : SplitLines(text))
      lines_.push_back({std::string(line.text), std::string(line.eol)});
  }

  void Set(std::string_view section, std::string_view key, std::string_view value) {
    section = Trim(section);
    key = Trim(key);
    std::size_t header = FindSection(section);
    if (header == lines_.size()) {
      // A new section goes after everything.
      std::string header_line(1, '[');
      header_line.append(section).append(1, ']');
      Append(lines_.size(), std::move(header_line));
    }
    const std::size_t end = SectionEnd(header);
    std::size_t last_key = header;
    for (std::size_t i = header + 1; i < end; ++i) {
      auto name = KeyName(i);
      if (!name) continue;
      if (SameName(*name, key)) {
        std::string& text = lines_[i].text;
        text.resize(text.find('=') + 1);
        text.append(value);
        return;
      }
      last_key = i;
    }
    // A new key goes right after the last key line of its section, else after the header.
    std::string key_line(key);
    key_line.append(1, '=').append(value);
    Append(last_key + 1, std::move(key_line));
  }

  std::optional<std::string> Get(std::string_view section, std::string_view key) const {
    const std::size_t header = FindSection(Trim(section));
    if (header == lines_.size()) return std::nullopt;
    for (std::size_t i = header + 1; i < SectionEnd(header); ++i) {
      auto name = KeyName(i);
      if (name && SameName(*name, Trim(key))) {
        const std::string& text = lines_[i].text;
        return text.substr(text.find('=') + 1);
      }
    }
    return std::nullopt;
  }

  std::string Text() const {
    std::string text;
    for (const Stored& line : lines_)
      text += line.text + line.eol;
    return text;
  }

 private:
  struct Stored {
    std::string text;
    std::string eol;
  };

  static std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
      text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
      text.remove_suffix(1);
    return text;
  }
  static bool SameName(std::string_view a, std::string_view b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return lower(x) == lower(y); });
  }
  // The line's text as the rules read it: a byte order mark at the very start is not part of it.
  std::string_view Body(std::size_t i) const {
    std::string_view body = lines_[i].text;
    if (i == 0 && body.starts_with(kBom)) body.remove_prefix(kBom.size());
    return Trim(body);
  }
  std::optional<std::string_view> SectionName(std::size_t i) const {
    std::string_view body = Body(i);
    if (body.empty() || body.front() != '[') return std::nullopt;
    body.remove_prefix(1);
    return Trim(body.substr(0, body.find(']')));
  }
  std::optional<std::string_view> KeyName(std::size_t i) const {
    std::string_view body = Body(i);
    if (body.empty() || body.front() == '[' || body.front() == ';') return std::nullopt;
    auto eq = body.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    return Trim(body.substr(0, eq));
  }
  // The header of the first section of that name; lines_.size() when there is none.
  std::size_t FindSection(std::string_view name) const {
    for (std::size_t i = 0; i < lines_.size(); ++i)
      if (auto found = SectionName(i); found && SameName(*found, name)) return i;
    return lines_.size();
  }
  // A section ends at the next header, whatever its name.
  std::size_t SectionEnd(std::size_t header) const {
    std::size_t i = header + 1;
    while (i < lines_.size() && !SectionName(i))
      ++i;
    return i;
  }
  // A line before `at`, ending in CR LF; the line it follows gains CR LF if it had no break.
  void Append(std::size_t at, std::string text) {
    if (at > 0 && lines_[at - 1].eol.empty()) lines_[at - 1].eol = "\r\n";
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), {std::move(text), "\r\n"});
  }

  std::vector<Stored> lines_;
};

// The names the existing text holds: headers and key names, as spelled.
void MineNames(std::string_view text, std::vector<std::string>& sections,
               std::vector<std::string>& keys) {
  bool first = true;
  for (const Line& line : SplitLines(text)) {
    std::string_view body = line.text;
    if (first && body.starts_with(kBom)) body.remove_prefix(kBom.size());
    first = false;
    body = TrimBlanks(body);
    if (body.empty() || body.front() == ';') continue;
    if (body.front() == '[') {
      body.remove_prefix(1);
      sections.emplace_back(body.substr(0, body.find(']')));
    } else if (auto eq = body.find('='); eq != std::string_view::npos) {
      keys.emplace_back(body.substr(0, eq));
    }
  }
}

constexpr std::string_view kSectionWords[] = {
    "Settings", "settings", "Schedule 0", "Schedule 1", "Climate", "ClimateSchedule_0",
    "Options",  "A",        "",           " x y ",      "[nested", "\xC3\xA9t\xC3\xA9"};
constexpr std::string_view kKeyWords[] = {"DevName", "devname", "EC_Max", "EC_Max_LOW", "Day", "a",
                                          "",        "k k",     "]",      "\t b",       "x;y"};
constexpr std::string_view kValueWords[] = {
    "",          "0",          "1",          "-1",          " 12 ",
    "0x1F",      "\"quoted\"", "'q'",        "-2147483648", "2147483648",
    "a=b",       "[x]",        ";c",         "0X",          "\"",
    "\t\"x\"\t", "4294967295", "0xFFFFFFFF", "1.5E15",      std::string_view("\0z", 2)};

std::string Vary(std::string name, std::uint8_t how) {
  if (how & 1)
    for (char& c : name)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  if (how & 2) name.insert(name.begin(), ' ');
  if (how & 4) name += '\t';
  return name;
}

// A name from the word list, from the names the existing file holds, or from the input, in
// varied letter case and blanks; the bytes in `replace` become "_".
template <std::size_t N>
std::string PickName(ByteReader& in, const std::vector<std::string>& mined,
                     const std::string_view (&words)[N], std::string_view replace) {
  std::uint8_t pick = in.Byte();
  std::string name;
  if (pick < 0x40 || (pick < 0x80 && mined.empty())) {
    name = words[pick % N];
  } else if (pick < 0x80) {
    name = mined[pick % mined.size()];
  } else {
    name = in.Bytes(pick & 0x1F);
  }
  name = Vary(std::move(name), in.Byte());
  for (char& c : name)
    if (replace.find(c) != std::string_view::npos) c = '_';
  return name;
}

// A section name the format can hold.
std::string SectionName(ByteReader& in, const std::vector<std::string>& mined) {
  return PickName(in, mined, kSectionWords, "\r\n]");
}

// A key name the format can hold: no "=", and not starting like a header or a comment.
std::string KeyName(ByteReader& in, const std::vector<std::string>& mined) {
  std::string name = PickName(in, mined, kKeyWords, "\r\n=");
  std::string_view trimmed = TrimBlanks(name);
  if (!trimmed.empty() && (trimmed.front() == '[' || trimmed.front() == ';'))
    name[static_cast<std::size_t>(trimmed.data() - name.data())] = '_';
  return name;
}

std::string Value(ByteReader& in) {
  std::uint8_t pick = in.Byte();
  std::string value;
  if (pick < 0x40) {
    value = kValueWords[pick % std::size(kValueWords)];
  } else if (pick == 0xFF) {
    value.assign(2100, 'v');  // longer than a profile read returns
    value[0] = value[2099] = '"';
  } else {
    value = in.Bytes(pick & 0x3F);
  }
  return value;
}

// A value as the writer stores it: each CR and LF as a blank.
std::string Stored(std::string value) {
  for (char& c : value)
    if (c == '\r' || c == '\n') c = ' ';
  return value;
}

struct Write {
  std::string section;
  std::string key;
  std::string value;   // as passed to the writer
  std::string stored;  // as it must read back
  // The names and the stored value as the document's text holds them.
  std::string text_section;
  std::string text_key;
  std::string text_stored;
};

// What a profile read gives for a raw value.
std::string ProfileText(std::string_view raw) {
  std::string_view value = TrimBlanks(raw);
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front())
    value = value.substr(1, value.size() - 2);
  return std::string(value.substr(0, 2047));
}

void Run(const std::uint8_t* data, std::size_t size) {
  ByteReader in(data, size);
  const std::string original_bytes(in.Bytes(in.Word()));
  const auto decoded = DecodeProfileFile(original_bytes);
  const ProfileEncoding encoding = decoded.encoding;
  const std::string& original = decoded.text;

  std::vector<std::string> mined_sections;
  std::vector<std::string> mined_keys;
  MineNames(FromProfileText(encoding, original), mined_sections, mined_keys);

  std::vector<Write> writes;
  while (!in.Empty() && writes.size() < 64) {
    Write w;
    w.section = SectionName(in, mined_sections);
    w.key = KeyName(in, mined_keys);
    w.value = Value(in);
    w.stored = Stored(w.value);
    w.text_section = ToProfileText(encoding, w.section);
    w.text_key = ToProfileText(encoding, w.key);
    w.text_stored = ToProfileText(encoding, w.stored);
    writes.push_back(std::move(w));
  }

  const std::string path = migratus::fuzz::ScratchFolder() + "/export.ini";
  migratus::fuzz::WriteWholeFile(path, original_bytes);

  // The writer and, beside it, the text the rules make of the old file.
  ModelDocument expected_document(original);
  if (migratus::IsCutUtf16(original_bytes) && !writes.empty()) {
    // Refused as it is: neither 8-bit nor complete UTF-16LE text.
    bool refused = false;
    try {
      ExportFile file(path);
      for (const Write& w : writes)
        file.WriteString(w.section, w.key, w.value);
      file.Close();
    } catch (const migratus::WriteError&) {
      refused = true;
    }
    std::string left;
    Check(refused, "a cut UTF-16LE file was written to");
    Check(migratus::fuzz::ReadWholeFile(path, left) && left == original_bytes,
          "a refused file changed");
    return;
  }
  {
    ExportFile file(path);
    for (const Write& w : writes) {
      file.WriteString(w.section, w.key, w.value);
      expected_document.Set(w.text_section, w.text_key, w.text_stored);
    }
    file.Close();
    Check(file.Written() == !writes.empty(), "Written() disagrees with the writes made");
  }
  std::string result_bytes;
  Check(migratus::fuzz::ReadWholeFile(path, result_bytes), "the export file is gone");
  if (writes.empty()) {
    Check(result_bytes == original_bytes, "a writer without writes changed the file");
    return;
  }
  const auto result_decoded = DecodeProfileFile(result_bytes);
  Check(result_decoded.encoding == encoding, "the file changed its encoding");
  const std::string& result = result_decoded.text;
  Check(result == expected_document.Text(), "the file differs from the update rules' result");

  // The last value of each section/key, and the spellings the writes used.
  // (In the document's text: lower-case names -> the last write.)
  std::map<std::pair<std::string, std::string>, const Write*> last;
  std::set<std::string> section_spellings;
  std::set<std::string> key_spellings;
  std::map<std::string, std::set<std::string>> values_by_key;  // lower-case key name
  for (const Write& w : writes) {
    std::string_view section = TrimBlanks(w.text_section);
    std::string_view key = TrimBlanks(w.text_key);
    last[{LowerAscii(section), LowerAscii(key)}] = &w;
    section_spellings.emplace(section);
    key_spellings.emplace(key);
  }
  for (const auto& [names, w] : last)
    values_by_key[names.second].insert(w->text_stored);

  // 2. Every written key holds its value.
  const ModelDocument reread(result);
  const IniDocument reparsed(result);
  const ProfileReader reader{result_decoded};
  for (const auto& [names, w] : last) {
    auto read = reread.Get(w->text_section, w->text_key);
    Check(read.has_value() && *read == w->text_stored, "a written key does not hold its value");
    auto raw = reparsed.Get(names.first, names.second);
    Check(raw.has_value() && *raw == w->text_stored, "IniDocument misreads a written key");
    Check(reader.ValueExists(w->section, w->key), "ValueExists misses a written key");
    std::string text = reader.ReadString(w->section, w->key, "\x01");
    Check(text == ProfileText(w->stored), "ReadString differs from the written value");
    auto number = ParseProfileInteger(text);
    Check(reader.ReadInteger(w->section, w->key, 7) == number.value_or(7),
          "ReadInteger differs from the written value");
  }

  // 3. Every byte of the old file is kept.
  auto is_added = [&](const Line& line) {
    if (line.eol != "\r\n") return false;
    std::string_view text = line.text;
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']' &&
        section_spellings.count(std::string(text.substr(1, text.size() - 2))) != 0)
      return true;
    auto eq = text.find('=');
    if (eq == std::string_view::npos) return false;
    std::string key(text.substr(0, eq));
    if (key_spellings.count(key) == 0) return false;
    auto values = values_by_key.find(LowerAscii(key));
    return values != values_by_key.end() &&
           values->second.count(std::string(text.substr(eq + 1))) != 0;
  };
  auto matches = [&](const Line& old_line, const Line& new_line) {
    bool eol_kept =
        new_line.eol == old_line.eol || (old_line.eol.empty() && new_line.eol == "\r\n");
    if (!eol_kept) return false;
    if (new_line.text == old_line.text) return true;
    auto eq = old_line.text.find('=');
    if (eq == std::string_view::npos || !new_line.text.starts_with(old_line.text.substr(0, eq + 1)))
      return false;
    auto values = values_by_key.find(LowerAscii(TrimBlanks(old_line.text.substr(0, eq))));
    return values != values_by_key.end() &&
           values->second.count(std::string(new_line.text.substr(eq + 1))) != 0;
  };
  const auto old_lines = SplitLines(original);
  const auto new_lines = SplitLines(result);
  std::size_t j = 0;
  for (std::size_t i = 0; i < old_lines.size(); ++i) {
    // A last line without a line break stays last unless something is appended after it.
    while (true) {
      Check(j < new_lines.size(), "a line of the old file is missing");
      if (matches(old_lines[i], new_lines[j])) break;
      Check(is_added(new_lines[j]), "a line that is neither old nor written");
      ++j;
    }
    ++j;
  }
  for (; j < new_lines.size(); ++j)
    Check(is_added(new_lines[j]), "a trailing line that is neither old nor written");

  // 4. Writing the same values again changes nothing.
  IniDocument again(result);
  for (const Write& w : writes)
    again.Set(w.text_section, w.text_key, w.text_stored);
  Check(again.Text() == result, "the same writes changed the result again");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Run(data, size);
  return 0;
}
