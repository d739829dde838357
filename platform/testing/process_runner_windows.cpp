// The Windows backend of process_runner.h: CreateProcessW with a Unicode environment block and
// the standard handles redirected to files.
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/testing/process_runner.h"
#include "platform/windows_support.h"

namespace migratus::platform::testing {
namespace {

using windows::Handle;
using windows::Wide;

// One argument as the C runtime's command-line parser splits it back out.
std::wstring Quoted(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote itself escaped.
    quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(2 * backslashes, L'\\');
  return quoted + L"\"";
}

// A file the child writes its output to: inheritable, readable afterwards.
Handle CaptureFile(const std::wstring& path) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return Handle(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                              &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// Reads a capture file and deletes it. The copies of its handle that the ended program held may
// close a moment after the program has ended; until then the name stays listed ("delete
// pending") and the folder holding it cannot go. So the name is waited for, a bounded while.
std::string TakeFile(const std::wstring& path) {
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  for (int wait = 0; wait < 500; ++wait) {
    ::DeleteFileW(path.c_str());
    if (::GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES &&
        ::GetLastError() == ERROR_FILE_NOT_FOUND)
      break;
    ::Sleep(10);
  }
  return bytes;
}

}  // namespace

ProcessOutcome RunProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                          const std::string& capture_folder) {
  std::wstring command_line;
  for (const auto& arg : argv)
    command_line += (command_line.empty() ? L"" : L" ") + Quoted(Wide(arg));
  return RunCommandLine(argv.at(0), windows::Utf8(command_line), env, capture_folder);
}

ProcessOutcome RunCommandLine(const std::string& program, const std::string& command_line,
                              const std::vector<std::string>& env,
                              const std::string& capture_folder) {
  // Names of their own for each run: the last handle of an ended program may close a moment
  // later, and until then its files cannot be made anew.
  static int runs = 0;
  const std::string run = std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(++runs);
  const std::wstring out_path = windows::WidePath(capture_folder + "/process-stdout-" + run);
  const std::wstring err_path = windows::WidePath(capture_folder + "/process-stderr-" + run);
  ProcessOutcome outcome;
  {
    Handle out = CaptureFile(out_path), err = CaptureFile(err_path);
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle in(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                            OPEN_EXISTING, 0, nullptr));
    std::wstring line = Wide(command_line);
    // The environment block: sorted entries, each ended by a NUL, and a NUL after the last.
    std::vector<std::wstring> entries;
    for (const auto& entry : env)
      entries.push_back(Wide(entry));
    std::sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
      return ::CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_LESS_THAN;
    });
    std::wstring block;
    for (const auto& entry : entries)
      block += entry + L'\0';
    block += L'\0';

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in.get();
    startup.hStdOutput = out.get();
    startup.hStdError = err.get();
    PROCESS_INFORMATION process{};
    const std::wstring program_path = windows::WidePath(program);
    if (out.valid() && err.valid() &&
        ::CreateProcessW(program_path.c_str(), line.data(), nullptr, nullptr, TRUE,
                         CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, block.data(), nullptr,
                         &startup, &process)) {
      Handle owned_process(process.hProcess), owned_thread(process.hThread);
      DWORD code = 0;
      if (::WaitForSingleObject(process.hProcess, INFINITE) == WAIT_OBJECT_0 &&
          ::GetExitCodeProcess(process.hProcess, &code))
        outcome.status = static_cast<int>(code);
    }
  }
  outcome.out = TakeFile(out_path);
  outcome.err = TakeFile(err_path);
  return outcome;
}

std::vector<std::string> EnvironmentWithout(const std::vector<std::string>& prefixes) {
  std::vector<std::string> env;
  wchar_t* block = ::GetEnvironmentStringsW();
  if (block == nullptr) return env;
  for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
    std::string text = windows::Utf8(entry);
    bool dropped = false;
    for (const auto& prefix : prefixes)
      dropped = dropped || text.starts_with(prefix);
    if (!dropped) env.push_back(std::move(text));
  }
  ::FreeEnvironmentStringsW(block);
  return env;
}

}  // namespace migratus::platform::testing
