// Letter case of names, and conversions between the text encodings the desktop suite's files use:
// UTF-8, UTF-16LE and the Windows-1252 code page of its 8-bit text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace migratus::platform {

// ASCII letter case, as the profile and registry functions compare names: only A to Z fold.
constexpr char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

// Appends the UTF-8 form of a code point. Surrogate code points get the three-byte form, so that
// a lone UTF-16 surrogate can be carried through UTF-8 text and back.
void AppendUtf8(std::string& out, char32_t cp);

// Reads the well-formed UTF-8 code point at `pos` and advances past it; nullopt (pos unchanged)
// for anything else (overlong forms, surrogates and values past U+10FFFF included).
std::optional<char32_t> NextUtf8(std::string_view text, std::size_t& pos);

// The character of a Windows-1252 byte. The five bytes the code page leaves undefined map to the
// C1 control characters of the same number, so that every byte reads and writes back unchanged.
char16_t Windows1252ToUnicode(unsigned char byte);
// The Windows-1252 byte of a character; nullopt when the code page has none.
std::optional<char> UnicodeToWindows1252(char32_t cp);

}  // namespace migratus::platform
