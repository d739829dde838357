// What the system says and does about files, for the expectations of tests that run on every
// system: its text for a missing file, and whether a file is its owner's alone.
#pragma once

#include <string>

namespace migratus::platform::testing {

// The system's description of "no such file" (strerror on POSIX, FormatMessageW on Windows).
std::string MissingFileText();

// Whether only the user running the tests may use the file at `path`: mode 0600 on POSIX; on
// Windows a protected access list with one entry, for this user.
bool IsOwnerOnly(const std::string& path);

}  // namespace migratus::platform::testing
