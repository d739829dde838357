// The program's arguments as its command line gave them. Elsewhere the shell has split the
// command line and expanded its file name patterns; a Windows program gets one text, splits it
// as the C runtime does, and expands the patterns in it itself.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace migratus::platform {

struct CommandLineArgument {
  std::string text;  // UTF-8
  // A * or ? in it stood outside double quotes on a Windows command line: a file name pattern
  // the program expands. Never set elsewhere, where the shell has expanded the patterns.
  bool pattern = false;
};

// The arguments after the program's name: argv on POSIX systems; on Windows the system's UTF-16
// command line (GetCommandLineW, as argv is in the ANSI code page, which cannot hold every file
// name), split by SplitCommandLine.
std::vector<CommandLineArgument> ProgramArguments(int argc, char** argv);

#ifdef _WIN32
// The arguments of a command line after the program's name, split as CommandLineToArgvW and the
// C runtime split it: blanks separate arguments outside double quotes; 2n backslashes before a
// quote are n backslashes and the quote opens or closes a quoted part, 2n+1 are n and a literal
// quote; other backslashes are themselves. The program's name ends at its closing quote or at
// the first blank.
std::vector<CommandLineArgument> SplitCommandLine(std::wstring_view command_line);

// The names of the files (not folders, nor hidden or system files) whose long names the pattern's
// last component matches in the folder before it (* and ?, letter case aside), in the system's
// order; none when the folder does not exist. Raises migratus::Error when the folder cannot be
// read.
std::vector<std::string> FilesMatching(const std::string& pattern);
#endif

}  // namespace migratus::platform
