// The profile reading side on arbitrary bytes: the text is read as an existing INI file, and
// every section/key it names (plus a few that it may not) is read back by each reader call.
//
// A file that begins with the UTF-16LE byte order mark is read as its profile text (see
// ProfileEncoding); names are given and texts returned in the 8-bit code page.
//
// What must hold:
//   - a document made from the bytes (or the profile text) writes them back unchanged;
//   - the file reader (ProfileReader on a file) and the in-memory reader agree;
//   - ValueExists holds exactly when Get finds the key; a missing key reads as the default;
//   - ReadString is Get's text without surrounding blanks and one pair of enclosing quotes, at
//     most 2047 characters;
//   - ReadInteger is ParseProfileInteger of that text, else the default; ReadBool follows it;
//   - an integer that parses prints back (decimal) to text that parses to the same number.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "converter/core/ini_document.h"
#include "converter/core/profile_encoding.h"
#include "converter/core/profile_reader.h"
#include "converter/fuzz/fuzz_support.h"

namespace {

using migratus::DecodeProfileFile;
using migratus::FromProfileText;
using migratus::IniDocument;
using migratus::ParseProfileInteger;
using migratus::ProfileEncoding;
using migratus::ProfileReader;
using migratus::ToProfileText;
using migratus::TrimBlanks;
using migratus::fuzz::Check;

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kDefault =
    "\x01"
    "default";

void MineNames(std::string_view text, std::vector<std::string>& sections,
               std::vector<std::string>& keys) {
  std::size_t start = 0;
  while (start < text.size() && sections.size() < 32 && keys.size() < 32) {
    std::size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? nl : nl - start);
    if (start == 0 && line.starts_with(kBom)) line.remove_prefix(kBom.size());
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view body = TrimBlanks(line);
    if (!body.empty() && body.front() == '[') {
      body.remove_prefix(1);
      sections.emplace_back(body.substr(0, body.find(']')));
    } else if (!body.empty() && body.front() != ';') {
      if (auto eq = body.find('='); eq != std::string_view::npos)
        keys.emplace_back(body.substr(0, eq));
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
}

std::string Expected(ProfileEncoding encoding, std::string_view raw) {
  std::string_view value = TrimBlanks(raw);
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front())
    value = value.substr(1, value.size() - 2);
  return FromProfileText(encoding, value).substr(0, 2047);
}

void ReadAll(ProfileEncoding encoding, const IniDocument& document, const ProfileReader& reader,
             const ProfileReader& file_reader, std::string_view section, std::string_view key) {
  auto raw = document.Get(ToProfileText(encoding, section), ToProfileText(encoding, key));
  Check(reader.ValueExists(section, key) == raw.has_value(), "ValueExists disagrees with Get");
  Check(file_reader.ValueExists(section, key) == raw.has_value(), "the file reader disagrees");
  std::string text = reader.ReadString(section, key, kDefault);
  Check(text == file_reader.ReadString(section, key, kDefault), "the file reader disagrees");
  Check(text.size() <= 2047, "ReadString longer than 2047 characters");
  if (!raw) {
    Check(text == kDefault, "a missing key does not read as the default");
    Check(reader.ReadInteger(section, key, -5) == -5, "a missing key does not read as -5");
    Check(reader.ReadBool(section, key, true), "a missing key does not read as true");
    return;
  }
  Check(text == Expected(encoding, *raw), "ReadString differs from the raw text");
  auto number = ParseProfileInteger(text);
  Check(reader.ReadInteger(section, key, 11) == number.value_or(11), "ReadInteger");
  Check(reader.ReadInteger(section, key, -11) == number.value_or(-11), "ReadInteger");
  Check(reader.ReadBool(section, key, false) == (number.value_or(0) != 0), "ReadBool");
  if (number) {
    Check(ParseProfileInteger(std::to_string(*number)) == number, "an integer does not re-parse");
  }
}

void Run(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  Check(IniDocument(text).Text() == text, "a document does not write back its own bytes");
  const auto decoded = DecodeProfileFile(text);
  const IniDocument document(decoded.text);
  Check(document.Text() == decoded.text, "a document does not write back its own text");

  const std::string path = migratus::fuzz::ScratchFolder() + "/profile.ini";
  migratus::fuzz::WriteWholeFile(path, text);
  std::string read_back;
  Check(migratus::fuzz::ReadWholeFile(path, read_back), "the file cannot be read back");
  const ProfileReader file_reader{DecodeProfileFile(read_back)};
  const ProfileReader reader{decoded};

  std::vector<std::string> sections;
  std::vector<std::string> keys;
  MineNames(FromProfileText(decoded.encoding, decoded.text), sections, keys);
  sections.emplace_back("Settings");
  sections.emplace_back("");
  keys.emplace_back("DevName");
  keys.emplace_back("");
  for (const std::string& section : sections)
    for (std::size_t k = 0; k < keys.size(); ++k)
      ReadAll(decoded.encoding, document, reader, file_reader, section, keys[k]);

  // Integer parsing on the raw bytes as a whole.
  auto number = ParseProfileInteger(text);
  if (number) Check(ParseProfileInteger(std::to_string(*number)) == number, "integer round trip");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Run(data, size);
  return 0;
}
