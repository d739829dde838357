/*
 * Stateless scanning helpers that work on views of the caller's text and on byte offsets into it.
 * A caller advances through a line by passing a position to SkipBlanks or ParseQuoted and going on
 * from the position it gets back. Quote writes the escapes that ParseQuoted reads, so a quoted
 * text parses back to itself. Letter case is ignored for ASCII letters only.
 */
#include "platform/regfile_syntax.h"

#include <fmt/format.h>

#include "platform/text_encoding.h"

namespace migratus::platform::regfile {

const HiveRoots& RootsOf(Hive hive) {
  // The indexes depend on the order of kHiveRoots, with the current user's entry first.
  return hive == Hive::CurrentUser ? kHiveRoots[0] : kHiveRoots[1];
}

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

std::optional<std::uint32_t> ParseHex32(std::string_view text) {
  // Eight digits fill 32 bits exactly, so the shift below never loses a digit.
  if (text.empty() || text.size() > 8) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    int digit = HexDigit(c);
    if (digit < 0) return std::nullopt;
    value = value << 4 | static_cast<std::uint32_t>(digit);
  }
  return value;
}

std::optional<std::string> ParseQuoted(std::string_view text, std::size_t& pos, std::string& out) {
  out.clear();
  // pos moves only on success; after a failure it still marks the opening quote, while out may
  // hold part of the text.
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

std::size_t NextLineStart(std::string_view text, std::size_t line_end) {
  if (line_end < text.size() && text[line_end] == '\r') ++line_end;  // only ever of a CR LF
  if (line_end < text.size() && text[line_end] == '\n') ++line_end;
  return line_end;
}

std::string_view LastLine(std::string_view text) {
  std::size_t end = text.size();
  if (text.ends_with('\n')) {
    --end;
    if (end > 0 && text[end - 1] == '\r') --end;
  }
  // Without an earlier line feed, rfind gives npos, and adding 1 wraps it to 0, the start of the
  // text. For "a\r\nb\r\n", end is 4 and start 3, which leaves "b".
  std::size_t start = end == 0 ? 0 : text.rfind('\n', end - 1) + 1;
  return text.substr(start, end - start);
}

std::size_t LineOfOffset(std::string_view text, std::size_t offset) {
  std::size_t line = 0;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i)
    if (text[i] == '\n') ++line;
  return line;
}

bool SamePath(const RegKeyPath& a, const RegKeyPath& b, std::size_t length) {
  // A path with too few names never matches, which also keeps the indexing below in range.
  if (a.size() < length || b.size() < length) return false;
  for (std::size_t i = 0; i < length; ++i)
    if (!EqualsIgnoringAsciiCase(a[i], b[i])) return false;
  return true;
}

}  // namespace migratus::platform::regfile
