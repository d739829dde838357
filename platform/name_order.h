// The order in which the system's file manager lists names, for the files of a pattern and of a
// folder.
#pragma once

#include <string_view>

namespace migratus::platform {

// Whether `a` comes before `b`, as the system's file manager lists names: letter case aside, runs
// of digits by their value ("Unit 2" before "Unit 10"); names equal so compared are ordered by
// their bytes. On POSIX systems letters are folded in ASCII and other characters compared by their
// code; on Windows the order is Explorer's (StrCmpLogicalW), in which "Ärger" stands among the
// A's.
bool NameBefore(std::string_view a, std::string_view b);

}  // namespace migratus::platform
