// The Windows backend of command_line.h: the UTF-16 command line split as the C runtime splits
// it, noting where a * or ? stood outside quotes, and the files a pattern matches.
#include "platform/command_line.h"

#include <fmt/format.h>

#include "platform/error.h"
#include "platform/windows_support.h"

namespace migratus::platform {
namespace {

bool IsBlank(wchar_t c) {
  return c == L' ' || c == L'\t';
}

}  // namespace

std::vector<CommandLineArgument> SplitCommandLine(std::wstring_view line) {
  std::size_t i = 0;
  const std::size_t n = line.size();
  // The program's name: up to the closing quote, or to the first blank; no escapes.
  if (i < n && line[i] == L'"') {
    ++i;
    while (i < n && line[i++] != L'"') {
    }
  } else {
    while (i < n && !IsBlank(line[i]))
      ++i;
  }
  std::vector<CommandLineArgument> args;
  for (;;) {
    while (i < n && IsBlank(line[i]))
      ++i;
    if (i >= n) break;
    std::wstring text;
    bool pattern = false;
    // 0 outside quotes, 1 inside; 2 and 3 only while a run of quotes is counted.
    int quotes = 0;
    std::size_t backslashes = 0;
    while (i < n && !(IsBlank(line[i]) && quotes == 0)) {
      const wchar_t c = line[i++];
      if (c == L'\\') {
        text += c;
        ++backslashes;
        continue;
      }
      if (c != L'"') {
        pattern = pattern || ((c == L'*' || c == L'?') && quotes == 0);
        text += c;
        backslashes = 0;
        continue;
      }
      if (backslashes % 2 == 0) {
        // Half the backslashes stay; the quote opens or closes a quoted part.
        text.resize(text.size() - backslashes / 2);
        ++quotes;
      } else {
        // Half the backslashes stay, and the last one makes the quote literal.
        text.resize(text.size() - backslashes / 2 - 1);
        text += L'"';
      }
      backslashes = 0;
      // In a run of quotes, every third is a literal one.
      while (i < n && line[i] == L'"') {
        ++i;
        if (++quotes == 3) {
          text += L'"';
          quotes = 0;
        }
      }
      if (quotes == 2) quotes = 0;
    }
    args.push_back({windows::Utf8(text), pattern});
  }
  return args;
}

std::vector<CommandLineArgument> ProgramArguments(int, char**) {
  return SplitCommandLine(::GetCommandLineW());
}

std::vector<std::string> FilesMatching(const std::string& pattern) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW found{};
  windows::FindHandle search(::FindFirstFileW(windows::WidePath(pattern).c_str(), &found));
  if (!search.valid()) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
        error == ERROR_INVALID_NAME)
      return names;
    throw Error(fmt::format("cannot list the files matching '{}'", pattern),
                windows::SystemMessage(error), pattern);
  }
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
      names.push_back(windows::Utf8(found.cFileName));
  } while (::FindNextFileW(search.get(), &found));
  const DWORD error = ::GetLastError();
  if (error != ERROR_NO_MORE_FILES)
    throw Error(fmt::format("cannot list the files matching '{}'", pattern),
                windows::SystemMessage(error), pattern);
  return names;
}

}  // namespace migratus::platform
