// File names as the programs' messages and output lines show them.
#pragma once

#include <string>
#include <string_view>

namespace migratus::platform {

// `name` as it is shown to the user, one line whatever it holds.
// On Linux, quoted as GNU tools quote file names (`ls --quoting-style=shell-escape`): as it is
// when it holds only letters, digits, UTF-8 text and `%+,-./:@]_{}` (and `#` or `~` not first);
// between double quotes when it holds nothing else but blanks and single quotes ("it's 1.fgs");
// otherwise between single quotes, a single quote as '\'' and each control byte or byte that is
// not UTF-8 outside the quotes as $'\n' (\a \b \t \n \v \f \r, other bytes in octal: $'\033').
// The result pastes back into a shell as the same name. On Windows, whose file names hold no
// control characters and no quotes, as it is.
std::string QuotedFileName(std::string_view name);

}  // namespace migratus::platform
