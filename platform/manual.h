// Where the user's manual is installed, relative to the program: the windows' F1 opens it.
#pragma once

#include <string>

namespace migratus::platform {

// The manual's page, manual.html, as installed with the running program: in the package's
// documentation folder of the program's prefix (PREFIX/share/doc/migratus/ for PREFIX/bin/), on
// Windows beside the program.
std::string ManualFile();

}  // namespace migratus::platform
