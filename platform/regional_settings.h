// The user's regional separators used in export text.
#pragma once

namespace migratus::platform {

struct RegionalSeparators {
  char decimal = '.';
  char date = '/';
  char time = ':';
};

// Reads the separators of the user's locale (the environment's LC_NUMERIC decimal point and the
// separators of LC_TIME's date and time formats) without changing the process's locale. A
// separator that cannot be found, or is not a single byte, keeps its default.
RegionalSeparators ReadUserSeparators();

}  // namespace migratus::platform
