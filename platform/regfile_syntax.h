// The lexical level of the registry editor's export format, shared by the hive file's reading
// (regfile_document.cpp) and its changes (regfile_edit.cpp): headers, byte order marks, hive
// roots, quoting, hex digits and lines.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/regfile_document.h"

namespace migratus::platform::regfile {

inline constexpr std::string_view kHeader5 = "Windows Registry Editor Version 5.00";
inline constexpr std::string_view kHeader4 = "REGEDIT4";
inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
inline constexpr std::string_view kUtf16LeBom = "\xFF\xFE";

// The root names each hive file answers to; the first is the one new key lines use.
struct HiveRoots {
  Hive hive;
  std::array<std::string_view, 2> names;
};
inline constexpr std::array<HiveRoots, 2> kHiveRoots = {{
    {Hive::CurrentUser, {"HKEY_CURRENT_USER", "HKCU"}},
    {Hive::LocalMachine, {"HKEY_LOCAL_MACHINE", "HKLM"}},
}};
const HiveRoots& RootsOf(Hive hive);

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix);
bool IsBlank(char c);
std::string_view TrimRight(std::string_view text);
std::size_t SkipBlanks(std::string_view text, std::size_t pos);
// The value of a hex digit, -1 for any other character.
int HexDigit(char c);
// Parses 1 to 8 hex digits that make up the whole of `text`.
std::optional<std::uint32_t> ParseHex32(std::string_view text);

// A quoted name or string: `text[pos]` is the opening quote. On success `pos` is past the
// closing quote and nullopt is returned; on failure the reason.
std::optional<std::string> ParseQuoted(std::string_view text, std::size_t& pos, std::string& out);
// `text` quoted, with "\" and the quote escaped.
std::string Quote(std::string_view text);

// Where the line after the one that ends at `line_end` (before its line break) starts; the end
// of the text after the last line.
std::size_t NextLineStart(std::string_view text, std::size_t line_end);
// The last line of a non-empty text, without its line break.
std::string_view LastLine(std::string_view text);
// The number of the line (from 0) that holds `offset`.
std::size_t LineOfOffset(std::string_view text, std::size_t offset);

// Whether the first `length` names of two key paths are the same, without regard to letter case.
bool SamePath(const RegKeyPath& a, const RegKeyPath& b, std::size_t length);

}  // namespace migratus::platform::regfile
