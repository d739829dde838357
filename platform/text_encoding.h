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

// Whether the bytes are well-formed UTF-8.
bool IsUtf8(std::string_view text);

// Windows-1252 bytes to UTF-8, and back; nullopt when the text holds a character (or a byte
// sequence) the code page cannot take.
std::string Windows1252ToUtf8(std::string_view bytes);
std::optional<std::string> Utf8ToWindows1252(std::string_view text);

// Text to show: well-formed UTF-8 stays as it is, and every other byte is read as Windows-1252
// (as the file names an older Windows system made are), so that the result is well-formed UTF-8.
std::string ReadableUtf8(std::string_view bytes);

// UTF-8 text to UTF-16LE bytes; ill-formed bytes become U+FFFD.
void AppendUtf16Le(std::string& out, char32_t cp);
std::string Utf8ToUtf16Le(std::string_view text);
// UTF-16LE bytes to UTF-8. On failure returns nullopt and sets `error_unit` to the index of the
// offending 16-bit unit (the units count when the byte count is odd).
std::optional<std::string> Utf16LeToUtf8(std::string_view bytes, std::size_t& error_unit);

}  // namespace migratus::platform
