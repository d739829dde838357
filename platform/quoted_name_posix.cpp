// File names quoted for a shell, as GNU tools show them (see quoted_name.h).
#include "platform/quoted_name.h"

#include <fmt/format.h>

#include <cstddef>
#include <optional>

#include "platform/text_encoding.h"

namespace migratus::platform {
namespace {

// The length of the UTF-8 character of a printable code point at `at`, or 0 where the bytes
// there are no such character (a C1 control, or no well-formed UTF-8).
std::size_t PrintableUtf8Length(std::string_view text, std::size_t at) {
  std::size_t next = at;
  const std::optional<char32_t> code = NextUtf8(text, next);
  return code && *code > 0x9F ? next - at : 0;
}

// Characters that mean nothing to a shell, wherever they stand.
bool IsInert(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '%':
    case '+':
    case ',':
    case '-':
    case '.':
    case '/':
    case ':':
    case '@':
    case ']':
    case '_':
      return true;
    default:
      return false;
  }
}

// Characters a name may show unquoted: `{`, `}`, and `#` or `~` where they are not first.
bool IsPlainAscii(char c, std::size_t at) {
  if (IsInert(c) || c == '{' || c == '}') return true;
  return (c == '#' || c == '~') && at != 0;
}

// The escape of a byte inside $'...'.
std::string ControlEscape(unsigned char byte) {
  switch (byte) {
    case '\a':
      return "\\a";
    case '\b':
      return "\\b";
    case '\t':
      return "\\t";
    case '\n':
      return "\\n";
    case '\v':
      return "\\v";
    case '\f':
      return "\\f";
    case '\r':
      return "\\r";
    default:
      return fmt::format("\\{:03o}", byte);
  }
}

}  // namespace

std::string QuotedFileName(std::string_view name) {
  if (name.empty()) return std::string(2, '\'');
  // Plain: shown as it is. Otherwise, a name whose only characters beyond inert ones are
  // blanks and single quotes goes between double quotes, as GNU tools put it.
  bool plain = true, double_quoted = true, has_single_quote = false;
  for (std::size_t i = 0; i < name.size();) {
    const char c = name[i];
    if (static_cast<unsigned char>(c) < 0x80) {
      plain = plain && IsPlainAscii(c, i);
      has_single_quote = has_single_quote || c == '\'';
      double_quoted = double_quoted && (IsInert(c) || c == ' ' || c == '\'');
      ++i;
    } else if (const std::size_t length = PrintableUtf8Length(name, i); length != 0) {
      i += length;
    } else {
      plain = double_quoted = false;
      break;
    }
  }
  if (plain) return std::string(name);
  if (has_single_quote && double_quoted) return fmt::format("\"{}\"", name);

  // Runs of text between single quotes, runs of escapes between $' and '.
  enum class Open { None, Quoted, Escaped } open = Open::None;
  std::string out;
  out.reserve(name.size() + 8);
  const auto enter = [&](Open wanted) {
    if (open == wanted) return;
    if (open != Open::None) out += '\'';
    if (wanted == Open::Quoted) out += '\'';
    // GNU tools begin a name that begins with an escape with an empty quoted text.
    if (wanted == Open::Escaped) out += out.empty() ? "''$'" : "$'";
    open = wanted;
  };
  for (std::size_t i = 0; i < name.size();) {
    const auto byte = static_cast<unsigned char>(name[i]);
    std::size_t length = 1;
    if (byte >= 0x80) length = PrintableUtf8Length(name, i);
    if (byte == '\'') {
      enter(Open::None);
      out += "\\'";
    } else if (length == 0 || byte < 0x20 || byte == 0x7F) {
      enter(Open::Escaped);
      out += ControlEscape(byte);
      length = 1;
    } else {
      enter(Open::Quoted);
      out.append(name.substr(i, length));
    }
    i += length;
  }
  enter(Open::None);
  return out;
}

}  // namespace migratus::platform
