// The order in which the system's file manager lists names, for the files of a pattern and of a
// folder.
#pragma once

#include <string_view>

namespace migratus::platform {

// Whether `a` comes before `b`: letter case aside (A to Z), runs of digits by their value
// ("Unit 2" before "Unit 10"), other characters by their code; names equal so compared are
// ordered by their bytes.
bool NameBefore(std::string_view a, std::string_view b);

}  // namespace migratus::platform
