// The file arguments of migratus-cli with their patterns expanded, as a Windows console program
// does itself (elsewhere the shell has done it, and no argument is a pattern).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/command_line.h"
#include "platform/error.h"

namespace migratus::cli {

// A mistake in the command line: what() is the message, without the program's name.
class UsageError : public Error {
 public:
  using Error::Error;
};

// The names of the files a pattern's last component matches in its folder, in any order
// (platform::FilesMatching on Windows).
using FileLister = std::function<std::vector<std::string>(const std::string& pattern)>;

// The files of the run in the order given, each pattern replaced by the files it matches: their
// names sorted by platform::NameBefore, each after the pattern's folder part as it was written.
// Raises UsageError for a pattern that matches no file ("no file matches '*.fgs'") and for one with
// a
// * or ? before its last component, which is not expanded.
std::vector<std::string> ExpandPatterns(const std::vector<platform::CommandLineArgument>& files,
                                        const FileLister& list);

}  // namespace migratus::cli
