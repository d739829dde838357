#include <langinfo.h>
#include <locale.h>

#include <cstring>
#include <string_view>

#include "platform/regional_settings.h"

namespace migratus::platform {
namespace {

// The first separator in a strftime pattern such as "%d.%m.%Y": the first byte that is neither
// part of a conversion nor a letter or digit.
char SeparatorOf(std::string_view pattern, char fallback) {
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (c == '%') {
      // Skip the conversion, including the E and O modifiers.
      ++i;
      while (i < pattern.size() && (pattern[i] == 'E' || pattern[i] == 'O'))
        ++i;
      continue;
    }
    auto u = static_cast<unsigned char>(c);
    if (u >= 0x80) return fallback;  // a multi-byte separator cannot be held in one byte
    bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum && c != ' ') return c;
  }
  return fallback;
}

}  // namespace

RegionalSeparators ReadUserSeparators() {
  RegionalSeparators result;
  locale_t locale = ::newlocale(LC_NUMERIC_MASK | LC_TIME_MASK, "", static_cast<locale_t>(0));
  if (locale == static_cast<locale_t>(0)) {
    // An unknown locale name in the environment: use the defaults.
    return result;
  }
  const char* radix = ::nl_langinfo_l(RADIXCHAR, locale);
  if (radix != nullptr && std::strlen(radix) == 1) result.decimal = radix[0];
  if (const char* date = ::nl_langinfo_l(D_FMT, locale)) result.date = SeparatorOf(date, '/');
  if (const char* time = ::nl_langinfo_l(T_FMT, locale)) result.time = SeparatorOf(time, ':');
  ::freelocale(locale);
  return result;
}

}  // namespace migratus::platform
