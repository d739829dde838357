// The user's separators from the locale settings of Windows, as the desktop suite read them.
#include <windows.h>

#include <string>

#include "platform/regional_settings.h"

namespace migratus::platform {
namespace {

std::wstring LocaleText(LCTYPE item) {
  wchar_t buffer[128] = {};
  int n = ::GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, item, buffer,
                            static_cast<int>(std::size(buffer)));
  return n > 0 ? std::wstring(buffer, static_cast<std::size_t>(n - 1)) : std::wstring();
}

// A one-character text as one byte; `fallback` for anything else.
char SingleByte(const std::wstring& text, char fallback) {
  return text.size() == 1 && text[0] > 0 && text[0] < 0x80 ? static_cast<char>(text[0]) : fallback;
}

// The first separator in a date or time picture such as "dd.MM.yyyy" or "HH:mm:ss": the first
// character that is neither a letter, a digit, a blank nor inside a quoted literal.
char SeparatorOf(const std::wstring& picture, char fallback) {
  bool quoted = false;
  for (wchar_t c : picture) {
    if (c == L'\'') {
      quoted = !quoted;
      continue;
    }
    if (quoted) continue;
    bool alnum = (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
    if (alnum || c == L' ') continue;
    return SingleByte(std::wstring(1, c), fallback);
  }
  return fallback;
}

}  // namespace

RegionalSeparators ReadUserSeparators() {
  RegionalSeparators result;
  result.decimal = SingleByte(LocaleText(LOCALE_SDECIMAL), result.decimal);
  result.date = SeparatorOf(LocaleText(LOCALE_SSHORTDATE), result.date);
  result.time = SeparatorOf(LocaleText(LOCALE_STIMEFORMAT), result.time);
  return result;
}

}  // namespace migratus::platform
