// Finding, reading and driving the windows of another program, for the window's smoke test and
// its screenshot: the program is started with its arguments, and each state is waited for.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/windows_support.h"

namespace migratus::win32::testing {

using platform::windows::Utf8;
using platform::windows::Wide;

constexpr auto kPatience = std::chrono::seconds(60);
inline std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Waits until `ready` holds; false when it still does not after the patience.
inline bool WaitFor(const std::function<bool()>& ready) {
  const auto end = std::chrono::steady_clock::now() + kPatience;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

inline std::wstring Text(HWND window) {
  std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(
      ::GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

inline std::wstring ClassName(HWND window) {
  wchar_t name[256] = {};
  ::GetClassNameW(window, name, 256);
  return name;
}

// The visible top-level window of the process with the title.
inline HWND FindWindowOf(DWORD process, const std::wstring& title) {
  struct Search {
    DWORD process;
    const std::wstring* title;
    HWND found;
  } search{process, &title, nullptr};
  // The system calls it in its own convention (CALLBACK: stdcall on 32-bit Windows).
  ::EnumWindows(
      [](HWND window, LPARAM param) CALLBACK -> BOOL {
        auto& s = *reinterpret_cast<Search*>(param);
        DWORD owner = 0;
        ::GetWindowThreadProcessId(window, &owner);
        if (owner != s.process || !::IsWindowVisible(window) || Text(window) != *s.title)
          return TRUE;
        s.found = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

inline std::vector<HWND> Children(HWND window) {
  std::vector<HWND> children;
  ::EnumChildWindows(
      window,
      [](HWND child, LPARAM param) CALLBACK -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(param)->push_back(child);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&children));
  return children;
}

inline HWND ChildWithText(HWND window, const std::wstring& text) {
  for (HWND child : Children(window))
    if (Text(child) == text) return child;
  return nullptr;
}

// The children of a window, one a line (identifier, class, text), for failure messages.
inline std::string Describe(HWND window) {
  std::string lines;
  for (HWND child : Children(window))
    lines += std::to_string(::GetDlgCtrlID(child)) + " " + Utf8(ClassName(child)) + " \"" +
             Utf8(Text(child)) + "\"\n";
  return lines;
}

inline bool HasChildContaining(HWND window, const std::wstring& text) {
  for (HWND child : Children(window))
    if (Text(child).find(text) != std::wstring::npos) return true;
  return false;
}

// The program, started with its arguments; ended if a test leaves it running.
class Program {
 public:
  // `folder`, when not empty, is the program's current folder.
  explicit Program(const std::vector<std::wstring>& args, const std::wstring& folder = {}) {
    std::wstring command = L"\"" + Wide(Environment("MIGRATUS_WINDOW_EXE")) + L"\"";
    for (const std::wstring& arg : args)
      command += L" \"" + arg + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    started_ = ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                folder.empty() ? nullptr : folder.c_str(), &startup, &info_) != 0;
  }
  ~Program() {
    if (!started_) return;
    if (::WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT)
      ::TerminateProcess(info_.hProcess, 99);
    ::CloseHandle(info_.hThread);
    ::CloseHandle(info_.hProcess);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  bool started() const { return started_; }
  DWORD id() const { return info_.dwProcessId; }
  bool Running() const { return ::WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT; }
  // The exit code once the program has ended, or STILL_ACTIVE.
  DWORD WaitForExit() {
    ::WaitForSingleObject(info_.hProcess, static_cast<DWORD>(kPatience.count() * 1000));
    DWORD code = STILL_ACTIVE;
    ::GetExitCodeProcess(info_.hProcess, &code);
    return code;
  }

 private:
  PROCESS_INFORMATION info_{};
  bool started_ = false;
};

}  // namespace migratus::win32::testing
