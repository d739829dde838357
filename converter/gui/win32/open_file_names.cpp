/*
 * Builds the null-separated filter text for the file dialog and splits its null-separated result
 * into full paths, where the number of parts alone tells a single file from a folder with names.
 */
#include "converter/gui/win32/open_file_names.h"

#include "platform/windows_support.h"

namespace migratus::win32 {

using platform::windows::Utf8;
using platform::windows::Wide;

std::wstring OpenFileFilter(const std::string& description,
                            const std::vector<std::string>& patterns) {
  std::wstring filter = Wide(description);
  filter += L'\0';
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    if (i > 0) filter += L';';
    filter += Wide(patterns[i]);
  }
  // The first null ends the patterns, the second the whole list.
  filter += L'\0';
  filter += L'\0';
  return filter;
}

std::vector<std::string> OpenFileNames(std::wstring_view buffer) {
  std::vector<std::wstring_view> parts;
  for (std::size_t pos = 0; pos < buffer.size();) {
    std::size_t end = buffer.find(L'\0', pos);
    // Text without a closing null still counts as a part.
    if (end == std::wstring_view::npos) end = buffer.size();
    if (end == pos) break;
    parts.push_back(buffer.substr(pos, end - pos));
    pos = end + 1;
  }
  if (parts.size() <= 1) {
    if (parts.empty()) return {};
    return {Utf8(parts[0])};
  }
  std::wstring folder(parts[0]);
  if (!folder.ends_with(L'\\')) folder += L'\\';
  std::vector<std::string> files;
  for (std::size_t i = 1; i < parts.size(); ++i)
    files.push_back(Utf8(folder + std::wstring(parts[i])));
  return files;
}

}  // namespace migratus::win32
