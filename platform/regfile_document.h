// One hive file of the settings store, in the registry editor's export format:
//
//   Windows Registry Editor Version 5.00              (or REGEDIT4)
//
//   [HKEY_CURRENT_USER\Software\Zelvar Systems\Verdano]
//   "WorkingDir"="C:\\Data\\"                         ("\\" and "\"" are the only escapes)
//   "AlarmStyle"=dword:0000001f
//   @="the key's default value"
//   "Flags"=hex(7):41,00,00,00,\                      (hex: or hex(type):, "\" continues)
//     00,00
//   ; a comment
//
// The user hive file holds HKEY_CURRENT_USER (or HKCU) keys, the machine hive file
// HKEY_LOCAL_MACHINE (or HKLM) keys; keys under any other root are kept but not visible. A key
// exists when a key line names it or a key below it. Key and value names match without regard to
// ASCII letter case; of a value named twice in a key, the last one counts.
//
// Files may be UTF-16LE with a byte order mark, UTF-8 (with or without a mark) or, when not valid
// UTF-8, Windows-1252; text is UTF-8 in memory. A change rewrites only the lines of the value it
// changes or adds; every other byte, the encoding, the header and the line ends stay as read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/settings_store.h"

namespace migratus::platform {

// A key below a hive root, one name per element.
using RegKeyPath = std::vector<std::string>;

// Splits "Software\\Zelvar Systems\\Verdano\\" at the backslashes, dropping empty names.
RegKeyPath SplitKeyPath(std::string_view path);

enum class RegFileEncoding { Utf8, Utf8WithBom, Windows1252, Utf16LE };

// One value line (with its continuation lines) of a hive file.
struct RegFileValue {
  enum class Form { Quoted, DWord, Hex };

  std::string name;  // escapes resolved; empty for the default value "@"
  Form form = Form::Quoted;
  std::uint32_t hex_type = 3;  // the registry type number of "hex(N):"; 3 for "hex:"
  std::string text;            // Quoted: the text
  std::uint32_t number = 0;    // DWord: the number
  std::string bytes;           // Hex: the bytes
  // Where the value's data stands in the document's text: from the text after "=" on its first
  // line to the end of its last line (continuation lines included), before the line break.
  std::size_t data_start = 0;
  std::size_t data_end = 0;

  ValueType Type() const;
};

// The text of one hive file, parsed, with the changes the store makes to it.
class RegFileDocument {
 public:
  // The document of a hive file that does not exist: no text at all. The first change adds the
  // "Windows Registry Editor Version 5.00" header; the file is UTF-8.
  RegFileDocument(std::string file_name, Hive hive);

  // Parses the bytes of a hive file. Raises SettingsStoreError naming the file and the line when
  // the bytes are not a hive file. Empty bytes (or only a byte order mark) are an empty hive.
  static RegFileDocument Parse(std::string_view bytes, std::string file_name, Hive hive);

  bool KeyExists(const RegKeyPath& key) const;
  // The value in effect, nullptr when the key or the value does not exist.
  const RegFileValue* FindValue(const RegKeyPath& key, std::string_view name) const;
  // The text of a String or ExpandString value; nullopt when its bytes are not text.
  std::optional<std::string> StringOf(const RegFileValue& value) const;
  // The number of a DWord value; nullopt when it does not hold exactly 4 bytes.
  std::optional<std::int32_t> IntegerOf(const RegFileValue& value) const;

  // Adds a key line for the key unless the key exists (its parents then exist too). Returns
  // whether the text changed. Raises SettingsStoreError when a name cannot be stored.
  bool CreateKey(const RegKeyPath& key);
  // Stores a String value, making the key when it is missing. An existing value keeps its place
  // and the file's spelling of its name. Returns whether the text changed. Raises
  // SettingsStoreError when the text cannot be stored (not UTF-8, holds a NUL character).
  bool SetString(const RegKeyPath& key, std::string_view name, std::string_view value);

  // The bytes of the file in the encoding it was read with. Raises SettingsStoreError when a
  // changed text cannot be written in a Windows-1252 file.
  std::string Serialize() const;

  RegFileEncoding encoding() const { return encoding_; }

 private:
  struct Block {
    RegKeyPath path;  // below the root
    bool visible = false;
    std::size_t key_line_end = 0;     // where the key line ends in the text, before its line break
    std::vector<std::size_t> values;  // indices into values_
  };
  class LineReader;

  void Index();  // parses text_ into blocks_ and values_
  [[noreturn]] void Fail(std::size_t line, std::string_view reason) const;
  void ParseValueLine(LineReader& lines);
  bool VisibleRoot(std::string_view root) const;
  std::string_view NewLineEnd() const;
  void AppendKeyLine(const RegKeyPath& key);  // adds the header first to an empty file
  // Where a new value of the key goes: the start of the line after the last value of the key's
  // last block, or after its key line; nullopt when the key has no key line.
  std::optional<std::size_t> LineForNewValue(const RegKeyPath& key) const;
  // Inserts lines at `at`, the start of a line or the end of the text.
  void InsertLines(std::size_t at, const std::vector<std::string>& texts);
  // Replaces the bytes from `begin` to `end` of the text and parses the result again.
  void Replace(std::size_t begin, std::size_t end, std::string_view with);
  std::vector<std::string> StringDataLines(std::string_view value) const;

  std::string file_name_;
  Hive hive_;
  RegFileEncoding encoding_ = RegFileEncoding::Utf8;
  bool unicode_ = true;  // "Windows Registry Editor Version 5.00": hex strings are UTF-16LE
  // The text, UTF-8, as one buffer that copies of the document share; a change makes a new one.
  std::shared_ptr<const std::string> text_;
  std::vector<Block> blocks_;
  std::vector<RegFileValue> values_;
  std::string root_spelling_;  // the root name new key lines use
};

}  // namespace migratus::platform
