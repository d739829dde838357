// The texts the system's file dialog (GetOpenFileNameW) takes and gives back.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace migratus::win32 {

// The filter: the description, then the patterns joined by ';', each ending with a null
// character, and an empty one at the end.
std::wstring OpenFileFilter(const std::string& description,
                            const std::vector<std::string>& patterns);

// The chosen files, as UTF-8 paths, from what a multi-selection leaves in the buffer: one full
// path (a single file), or the folder followed by the names chosen in it; each ends with a null
// character, and an empty one ends the list.
std::vector<std::string> OpenFileNames(std::wstring_view buffer);

}  // namespace migratus::win32
