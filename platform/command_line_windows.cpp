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

namespace {

// Whether `name` matches the pattern `wildcards` (* any run, ? one character), letter case
// aside. FindFirstFileW matches a file's short 8.3 name as well ("UNIT~1.FGS" for "Unit.fgsx"),
// which a pattern must not: this holds each long name to the pattern itself.
bool LongNameMatches(std::wstring_view name, std::wstring_view wildcards) {
  auto same = [](wchar_t a, wchar_t b) {
    return ::CompareStringOrdinal(&a, 1, &b, 1, TRUE) == CSTR_EQUAL;
  };
  const std::wstring_view text = name, pattern = wildcards;
  // The last * seen and where the text stood then, to go back to when a later part fails.
  std::size_t t = 0, p = 0, star = std::wstring::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == L'?' || same(pattern[p], text[t]))) {
      ++t;
      ++p;
    } else if (p < pattern.size() && pattern[p] == L'*') {
      star = p++;
      resume = t;
    } else if (star != std::wstring::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == L'*')
    ++p;
  return p == pattern.size();
}

}  // namespace

std::vector<std::string> FilesMatching(const std::string& pattern) {
  std::vector<std::string> names;
  const std::wstring wide = windows::WidePath(pattern);
  const std::wstring_view last = std::wstring_view(wide).substr(wide.find_last_of(L"\\/:") + 1);
  WIN32_FIND_DATAW found{};
  windows::FindHandle search(::FindFirstFileW(wide.c_str(), &found));
  if (!search.valid()) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
        error == ERROR_INVALID_NAME)
      return names;
    throw Error(fmt::format("cannot list the files matching '{}'", pattern),
                windows::SystemMessage(error), pattern);
  }
  // Files only, not hidden or system files (which "dir" and Explorer leave out too), by their
  // long names.
  constexpr DWORD kLeftOut =
      FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  do {
    if ((found.dwFileAttributes & kLeftOut) == 0 && LongNameMatches(found.cFileName, last))
      names.push_back(windows::Utf8(found.cFileName));
  } while (::FindNextFileW(search.get(), &found));
  const DWORD error = ::GetLastError();
  if (error != ERROR_NO_MORE_FILES)
    throw Error(fmt::format("cannot list the files matching '{}'", pattern),
                windows::SystemMessage(error), pattern);
  return names;
}

}  // namespace migratus::platform
