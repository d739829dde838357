// The real window, started as a user starts it, under Wine on a virtual display
// (scripts/windows-window-test.sh): with a file on its command line, and through the file
// dialog with two files. The test finds the windows of the program by their titles, reads and
// presses their controls, and waits for each state it expects.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/temp_folder.h"
#include "platform/windows_support.h"

namespace {

namespace fs = std::filesystem;
using migratus::platform::windows::Utf8;
using migratus::platform::windows::Wide;

constexpr auto kPatience = std::chrono::seconds(60);
constexpr wchar_t kSuiteKey[] = L"Software\\Zelvar Systems\\Verdano";

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Waits until `ready` holds; false when it still does not after the patience.
bool WaitFor(const std::function<bool()>& ready) {
  const auto end = std::chrono::steady_clock::now() + kPatience;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

std::wstring Text(HWND window) {
  std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(
      ::GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

std::wstring ClassName(HWND window) {
  wchar_t name[256] = {};
  ::GetClassNameW(window, name, 256);
  return name;
}

// The visible top-level window of the process with the title.
HWND FindWindowOf(DWORD process, const std::wstring& title) {
  struct Search {
    DWORD process;
    const std::wstring* title;
    HWND found;
  } search{process, &title, nullptr};
  ::EnumWindows(
      [](HWND window, LPARAM param) -> BOOL {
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

std::vector<HWND> Children(HWND window) {
  std::vector<HWND> children;
  ::EnumChildWindows(
      window,
      [](HWND child, LPARAM param) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(param)->push_back(child);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&children));
  return children;
}

HWND ChildWithText(HWND window, const std::wstring& text) {
  for (HWND child : Children(window))
    if (Text(child) == text) return child;
  return nullptr;
}

// The children of a window, one a line (identifier, class, text), for failure messages.
std::string Describe(HWND window) {
  std::string lines;
  for (HWND child : Children(window))
    lines += std::to_string(::GetDlgCtrlID(child)) + " " + Utf8(ClassName(child)) + " \"" +
             Utf8(Text(child)) + "\"\n";
  return lines;
}

bool HasChildContaining(HWND window, const std::wstring& text) {
  for (HWND child : Children(window))
    if (Text(child).find(text) != std::wstring::npos) return true;
  return false;
}

// The program, started with its arguments; ended if a test leaves it running.
class Program {
 public:
  explicit Program(const std::vector<std::wstring>& args) {
    std::wstring command = L"\"" + Wide(Environment("MIGRATUS_WINDOW_EXE")) + L"\"";
    for (const std::wstring& arg : args)
      command += L" \"" + arg + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    started_ = ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                nullptr, &startup, &info_) != 0;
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

class WindowSmokeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(Environment("MIGRATUS_WINDOW_EXE").empty());
    folder_ = migratus::platform::testing::MakeTemporaryFolder("window-smoke-");
    // The working folder: the file dialog opens there, and the options file goes there.
    const std::wstring working = folder_.wstring() + L"\\";
    ASSERT_EQ(
        ::RegSetKeyValueW(HKEY_CURRENT_USER, kSuiteKey, L"WorkingDir", REG_SZ, working.c_str(),
                          static_cast<DWORD>((working.size() + 1) * sizeof(wchar_t))),
        ERROR_SUCCESS);
  }
  void TearDown() override {
    ::RegDeleteTreeW(HKEY_CURRENT_USER, kSuiteKey);
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  fs::path Example(const std::string& name) {
    fs::path copy = folder_ / fs::u8path(name);
    fs::copy_file(fs::u8path(Environment("MIGRATUS_EXAMPLES")) / fs::u8path(name), copy);
    return copy;
  }

  // The window titled "Converter" of the program, once it is shown, after checking its size
  // and place.
  HWND Form(Program& program) {
    HWND form = nullptr;
    EXPECT_TRUE(WaitFor([&] { return (form = FindWindowOf(program.id(), L"Converter")); }));
    if (form == nullptr) return nullptr;
    const UINT dpi = ::GetDpiForWindow(form);
    RECT client{};
    ::GetClientRect(form, &client);
    EXPECT_EQ(client.right, ::MulDiv(623, static_cast<int>(dpi), 96));
    EXPECT_EQ(client.bottom, ::MulDiv(180, static_cast<int>(dpi), 96));
    // Centred on the work area of its monitor.
    RECT frame{};
    ::GetWindowRect(form, &frame);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    ::GetMonitorInfoW(::MonitorFromWindow(form, MONITOR_DEFAULTTOPRIMARY), &monitor);
    EXPECT_NEAR(frame.left + frame.right, monitor.rcWork.left + monitor.rcWork.right, 2);
    EXPECT_NEAR(frame.top + frame.bottom, monitor.rcWork.top + monitor.rcWork.bottom, 2);
    for (const wchar_t* caption : {L"Choose file", L"Progress", L"Close"})
      EXPECT_NE(ChildWithText(form, caption), nullptr) << Utf8(caption);
    return form;
  }

  // Waits for the success box, checks its text, and presses its OK.
  void ConfirmSuccess(Program& program) {
    HWND box = nullptr;
    ASSERT_TRUE(WaitFor([&] { return (box = FindWindowOf(program.id(), L"Information")); }));
    EXPECT_TRUE(WaitFor(
        [&] { return HasChildContaining(box, L"Verdano settings successfully exported"); }));
    ::PostMessageW(box, WM_COMMAND, IDOK, 0);
    EXPECT_TRUE(WaitFor([&] { return !::IsWindow(box); }));
  }

  // Closes the form and waits for the program to end well.
  static void Close(Program& program, HWND form) {
    ::PostMessageW(form, WM_CLOSE, 0, 0);
    EXPECT_EQ(program.WaitForExit(), 0u);
  }

  static bool Exported(const fs::path& input, const std::string& section) {
    fs::path output = input;
    output += ".ini";
    std::ifstream file(output, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return content.find("[" + section + "]") != std::string::npos;
  }

  fs::path folder_;
};

TEST_F(WindowSmokeTest, ConvertsTheFileOnItsCommandLine) {
  const fs::path input = Example("Tank A.fgs");
  Program program({input.wstring()});
  ASSERT_TRUE(program.started());
  HWND form = Form(program);
  ASSERT_NE(form, nullptr);
  EXPECT_TRUE(WaitFor([&] { return Exported(input, "Settings"); }));
  ConfirmSuccess(program);
  Close(program, form);
}

TEST_F(WindowSmokeTest, ConvertsTwoFilesChosenInTheFileDialog) {
  const fs::path schedule = Example("Tank A.fgd"), climate = Example("Room 1.vts");
  Program program({});
  ASSERT_TRUE(program.started());
  HWND form = Form(program);
  ASSERT_NE(form, nullptr);
  ::PostMessageW(ChildWithText(form, L"Choose file"), BM_CLICK, 0, 0);

  // The file dialog, owned by the form, opened in the working folder.
  HWND dialog = nullptr;
  ASSERT_TRUE(WaitFor([&] {
    dialog = FindWindowOf(program.id(), L"Open");
    return dialog != nullptr && ::GetWindow(dialog, GW_OWNER) == form;
  }));
  // One filter entry, the four kinds (cmb1 is the dialog's list of filters).
  HWND filters = ::GetDlgItem(dialog, 0x470);
  ASSERT_NE(filters, nullptr) << Describe(dialog);
  EXPECT_EQ(::SendMessageW(filters, CB_GETCOUNT, 0, 0), 1);
  std::wstring filter(static_cast<std::size_t>(::SendMessageW(filters, CB_GETLBTEXTLEN, 0, 0)) + 1,
                      L'\0');
  filter.resize(static_cast<std::size_t>(
      ::SendMessageW(filters, CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(filter.data()))));
  EXPECT_EQ(filter, L"Config files (*.fgd, *.fgs, *.vts, *.vta)");
  // The file name field (cmb13, an edit field in a combo box); names without a folder are taken
  // from the folder the dialog shows, which must be the working folder.
  HWND name_field = nullptr;
  for (HWND child : Children(::GetDlgItem(dialog, 0x47c)))
    if (ClassName(child) == L"Edit") name_field = child;
  ASSERT_NE(name_field, nullptr) << Describe(dialog);
  const std::wstring names = L"\"Tank A.fgd\" \"Room 1.vts\"";
  ::SendMessageW(name_field, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(names.c_str()));
  ::PostMessageW(::GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);

  EXPECT_TRUE(WaitFor([&] { return Exported(schedule, "Schedule 0"); }));
  EXPECT_TRUE(WaitFor([&] { return Exported(climate, "Climate"); }));
  ConfirmSuccess(program);
  Close(program, form);
}

}  // namespace
