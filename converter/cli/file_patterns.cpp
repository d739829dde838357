#include "converter/cli/file_patterns.h"

#include <fmt/format.h>

#include <algorithm>

#include "platform/name_order.h"

namespace migratus::cli {
namespace {

// Patterns are expanded on Windows only: its separators of folders and of a drive.
constexpr std::string_view kSeparators = "\\/:";
constexpr std::string_view kWildcards = "*?";
// The prefix of a long path ("\\?\C:\..."), whose question mark is none of the pattern's.
constexpr std::string_view kLongPathPrefix = "\\\\?\\";

}  // namespace

std::vector<std::string> ExpandPatterns(const std::vector<platform::CommandLineArgument>& files,
                                        const FileLister& list) {
  std::vector<std::string> expanded;
  for (const auto& file : files) {
    if (!file.pattern) {
      expanded.push_back(file.text);
      continue;
    }
    const std::string_view pattern = file.text;
    // The folder part, up to the last separator (npos + 1 is 0: none), is kept as written.
    const std::string_view folder = pattern.substr(0, pattern.find_last_of(kSeparators) + 1);
    const std::string_view folder_names =
        folder.starts_with(kLongPathPrefix) ? folder.substr(kLongPathPrefix.size()) : folder;
    if (folder_names.find_first_of(kWildcards) != std::string_view::npos)
      throw UsageError(fmt::format("'{}': only the last part of a path may hold * or ?", pattern),
                       {}, file.text);
    std::vector<std::string> names = list(file.text);
    if (names.empty())
      throw UsageError(fmt::format("no file matches '{}'", pattern), {}, file.text);
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
      return platform::NameBefore(a, b);
    });
    for (const std::string& name : names)
      expanded.push_back(std::string(folder) + name);
  }
  return expanded;
}

}  // namespace migratus::cli
