// The real window, started as a user starts it, under Wine on a virtual display
// (scripts/windows-window-test.sh): with a file on its command line, through the file dialog
// with two files, started once per file as Explorer does, and F1 for the manual. The test finds the
// windows of the program by their titles, reads and presses their controls, and waits for each
// state it expects.
#include <windows.h>

#include <gtest/gtest.h>

#include <stdlib.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>

#include "converter/gui/win32/dpi.h"
#include "converter/gui/win32/file_handoff.h"
#include "converter/gui/win32/handoff_message.h"
#include "converter/gui/win32/window_testing.h"
#include "platform/testing/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace migratus::win32::testing;

constexpr wchar_t kSuiteKey[] = L"Software\\Zelvar Systems\\Verdano";

// The system's major and minor version, as the kernel reports it (GetVersionEx would report
// what the program's manifest declares).
std::pair<unsigned long, unsigned long> SystemVersion() {
  using RtlGetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOW*);
  const auto get = reinterpret_cast<RtlGetVersionFunction>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof version;
  if (get == nullptr || get(&version) != 0) return {0, 0};
  return {version.dwMajorVersion, version.dwMinorVersion};
}

class WindowSmokeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(Environment("MIGRATUS_WINDOW_EXE").empty());
    // The Windows version the test asks Wine to report.
    const std::string windows = Environment("MIGRATUS_WINDOW_TEST_WINDOWS");
    if (windows == "win7") {
      ASSERT_EQ(SystemVersion(), std::make_pair(6ul, 1ul));
    } else if (windows == "win10") {
      ASSERT_EQ(SystemVersion(), std::make_pair(10ul, 0ul));
    }
    // Sizes in the display's pixels, as the window itself sees them.
    migratus::win32::BecomeDpiAware();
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
    migratus::platform::testing::RemoveFolderTree(folder_);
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
    const UINT dpi = migratus::win32::WindowDpi(form);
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
    // The instruction's lines fit in its label, descenders included.
    for (HWND child : Children(form)) {
      const std::wstring text = Text(child);
      if (!text.starts_with(L"Please press")) continue;
      RECT label{};
      ::GetClientRect(child, &label);
      RECT needed = {0, 0, label.right, 0};
      HDC context = ::GetDC(child);
      HGDIOBJ previous = ::SelectObject(
          context, reinterpret_cast<HGDIOBJ>(::SendMessageW(child, WM_GETFONT, 0, 0)));
      ::DrawTextW(context, text.c_str(), static_cast<int>(text.size()), &needed,
                  DT_CALCRECT | DT_CENTER | DT_WORDBREAK | DT_NOPREFIX);
      ::SelectObject(context, previous);
      ::ReleaseDC(child, context);
      EXPECT_LE(needed.bottom, label.bottom) << "the label cuts its last line";
    }
    return form;
  }

  // The control that has the keyboard focus in the form's thread.
  static HWND Focused(HWND form) {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    if (!::GetGUIThreadInfo(::GetWindowThreadProcessId(form, nullptr), &info)) return nullptr;
    return info.hwndFocus;
  }

  // Waits for the success box, checks its text, and closes it: by its OK, or by Escape.
  enum class Dismiss { Ok, Escape };
  void ConfirmSuccess(Program& program, Dismiss dismiss = Dismiss::Ok) {
    HWND box = nullptr;
    ASSERT_TRUE(WaitFor([&] { return (box = FindWindowOf(program.id(), L"Information")); }));
    EXPECT_TRUE(WaitFor(
        [&] { return HasChildContaining(box, L"Verdano settings successfully exported"); }));
    if (dismiss == Dismiss::Escape) {
      ::PostMessageW(box, WM_KEYDOWN, VK_ESCAPE, 0x00010001);
      ::PostMessageW(box, WM_KEYUP, VK_ESCAPE, 0xC0010001);
    } else {
      ::PostMessageW(box, WM_COMMAND, IDOK, 0);
    }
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
  // Escape closes the message, as in every dialog of the system.
  ConfirmSuccess(program, Dismiss::Escape);
  Close(program, form);
}

TEST_F(WindowSmokeTest, ConvertsTwoFilesChosenInTheFileDialog) {
  const fs::path schedule = Example("Tank A.fgd"), climate = Example("Room 1.vts");
  Program program({});
  ASSERT_TRUE(program.started());
  HWND form = Form(program);
  ASSERT_NE(form, nullptr);
  // By keyboard: "Choose file" has the focus, and Enter presses it.
  HWND choose_file = ChildWithText(form, L"Choose file");
  ASSERT_TRUE(WaitFor([&] { return Focused(form) == choose_file; }));
  ::PostMessageW(choose_file, WM_KEYDOWN, VK_RETURN, 0);
  ::PostMessageW(choose_file, WM_KEYUP, VK_RETURN, 0);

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
  // After the run the focus is back on "Choose file", ready for the next one.
  EXPECT_TRUE(WaitFor([&] { return Focused(form) == choose_file; }));
  Close(program, form);
}

TEST_F(WindowSmokeTest, CloseDuringARunStopsAfterTheFileInHand) {
  // Enough files that the run is still going when Close comes, with short relative names
  // (the program's current folder is theirs) so that they fit on one command line.
  constexpr int kFiles = 500;
  const fs::path example = Example("Tank A.fgd");
  std::vector<std::wstring> names;
  for (int i = 0; i < kFiles; ++i) {
    names.push_back(L"f" + std::to_wstring(i) + L".fgd");
    fs::copy_file(example, folder_ / names.back());
  }
  Program program(names, folder_.wstring());
  ASSERT_TRUE(program.started());
  HWND form = Form(program);
  ASSERT_NE(form, nullptr);
  EXPECT_TRUE(WaitFor([&] { return fs::exists(folder_ / "f0.fgd.ini"); }));
  // During the run the focus is on Close ("Choose file" is disabled), and Enter presses it.
  HWND close = ChildWithText(form, L"Close");
  ASSERT_TRUE(WaitFor([&] { return Focused(form) == close; }));
  ::PostMessageW(close, WM_KEYDOWN, VK_RETURN, 0);
  ::PostMessageW(close, WM_KEYUP, VK_RETURN, 0);
  // The window closes without a success message, once the file in hand is done.
  EXPECT_EQ(program.WaitForExit(), 0u);
  int converted = 0;
  for (const std::wstring& name : names) {
    fs::path input = folder_ / name;
    if (!fs::exists(input.wstring() + L".ini")) break;
    EXPECT_TRUE(Exported(input, "Schedule 0")) << Utf8(name);
    ++converted;
  }
  EXPECT_GE(converted, 1);
  EXPECT_LT(converted, kFiles);
  // The files after the stop are untouched.
  for (int i = converted; i < kFiles; ++i)
    EXPECT_FALSE(fs::exists(folder_ / (names[static_cast<std::size_t>(i)] + L".ini")));
}

// The message box of the program, when one is open.
HWND MessageBoxOf(const Program& program) {
  return FindWindowOf(program.id(), L"Information");
}

// Closes the program's message boxes as they come, until the window is idle again ("Choose
// file" enabled, no box) and `done` holds; how many there were, or -1 when that did not come.
// Called once a run is under way. `exported`, when given, adds up the files each box says were
// exported ("3 files exported to ...").
int CloseMessagesUntilIdle(
    const Program& program, HWND form, int* exported = nullptr,
    const std::function<bool()>& done = [] { return true; }) {
  int boxes = 0;
  HWND choose_file = ChildWithText(form, L"Choose file");
  for (;;) {
    HWND box = nullptr;
    if (!WaitFor([&] {
          box = MessageBoxOf(program);
          return box != nullptr || (::IsWindowEnabled(choose_file) && done());
        }))
      return -1;
    if (box == nullptr) return boxes;
    ++boxes;
    if (exported != nullptr) {
      for (HWND child : Children(box)) {
        const std::wstring text = Text(child);
        const auto at = text.find(L" exported to ");
        if (at == std::wstring::npos) continue;
        const auto start = text.find_last_of(L"\n", at);
        *exported += std::stoi(text.substr(start == std::wstring::npos ? 0 : start + 1));
      }
    }
    ::PostMessageW(box, WM_COMMAND, IDOK, 0);
    if (!WaitFor([&] { return !::IsWindow(box); })) return -1;
  }
}

// Waits for the message of the run that a window started with a file makes, and closes it: true
// when that one message came and the window is idle again.
bool FirstRunDone(const Program& program, HWND form) {
  return WaitFor([&] { return MessageBoxOf(program) != nullptr; }) &&
         CloseMessagesUntilIdle(program, form) == 1;
}

// Explorer's "Open with" on a file while the window of an earlier one shows its message: the
// later start hands its file (by a relative name here, from its own current folder) to that
// window and ends; the window converts it in a run of its own once the message is closed.
TEST_F(WindowSmokeTest, ALaterStartHandsItsFileToTheRunningWindow) {
  const fs::path first = Example("Tank A.fgs"), later = Example("Room 1.vts");
  Program receiver({first.wstring()});
  ASSERT_TRUE(receiver.started());
  HWND form = Form(receiver);
  ASSERT_NE(form, nullptr);
  HWND box = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (box = MessageBoxOf(receiver)); }));

  Program sender({L"Room 1.vts"}, folder_.wstring());
  ASSERT_TRUE(sender.started());
  EXPECT_EQ(sender.WaitForExit(), 0u);
  // Not converted by the start that ended, nor yet by the window, whose message is open.
  EXPECT_FALSE(fs::exists(later.wstring() + L".ini"));
  ::PostMessageW(box, WM_COMMAND, IDOK, 0);
  EXPECT_TRUE(WaitFor([&] { return Exported(later, "Climate"); }));
  ConfirmSuccess(receiver);
  Close(receiver, form);
}

// Three starts at once, one file each, as Explorer makes them for three chosen files: one window
// converts all three and shows their outcome; the other starts end without a window of their
// own.
TEST_F(WindowSmokeTest, FilesOpenedTogetherAreConvertedByOneWindow) {
  const fs::path inputs[] = {Example("Tank A.fgs"), Example("Tank A.fgd"), Example("Room 1.vts")};
  std::vector<std::unique_ptr<Program>> starts;
  for (const fs::path& input : inputs) {
    starts.push_back(std::make_unique<Program>(std::vector<std::wstring>{input.wstring()}));
    ASSERT_TRUE(starts.back()->started());
  }
  // One start lives on with the window; the others have ended well.
  Program* window_start = nullptr;
  EXPECT_TRUE(WaitFor([&] {
    int running = 0;
    for (auto& start : starts)
      if (start->Running()) {
        ++running;
        window_start = start.get();
      }
    return running == 1;
  }));
  ASSERT_NE(window_start, nullptr);
  for (auto& start : starts) {
    if (start.get() == window_start) continue;
    EXPECT_EQ(start->WaitForExit(), 0u);
  }
  HWND form = Form(*window_start);
  ASSERT_NE(form, nullptr);
  // Each run ends with its message (most often one run of the three files; a start slower than
  // the others has its file converted after the message is closed), and together they tell of
  // every file.
  int exported = 0;
  EXPECT_GE(CloseMessagesUntilIdle(*window_start, form, &exported,
                                   [&] {
                                     return Exported(inputs[0], "Settings") &&
                                            Exported(inputs[1], "Schedule 0") &&
                                            Exported(inputs[2], "Climate");
                                   }),
            1);
  EXPECT_EQ(exported, 3);
  Close(*window_start, form);
}

// Whatever another program of the user writes to the window's channel that no start writes is
// refused, and the window goes on taking the files of later starts.
TEST_F(WindowSmokeTest, TheWindowRefusesAMessageNoStartSends) {
  const fs::path first = Example("Tank A.fgs"), later = Example("Room 1.vts");
  Program receiver({first.wstring()});
  ASSERT_TRUE(receiver.started());
  HWND form = Form(receiver);
  ASSERT_NE(form, nullptr);
  ASSERT_TRUE(FirstRunDone(receiver, form));

  using migratus::win32::Delivery;
  auto bytes = [](const std::wstring& units) {
    return std::string(reinterpret_cast<const char*>(units.data()), units.size() * 2);
  };
  const std::wstring full = later.wstring();
  const std::pair<const char*, std::string> messages[] = {
      {"not ended by a null character", bytes(full)},
      {"half a unit more", bytes(full + L'\0') + "x"},
      {"a lone surrogate", bytes(full + L'\xD800' + L'\0')},
      {"a relative name", bytes(std::wstring(L"Room 1.vts") + L'\0')},
      {"longer than the limit",
       bytes(full + std::wstring(migratus::win32::kMaxHandoffMessage, L'a') + L'\0')},
  };
  for (const auto& [what, message] : messages)
    EXPECT_EQ(migratus::win32::Deliver(message), Delivery::Refused) << what;
  EXPECT_FALSE(fs::exists(full + L".ini"));
  EXPECT_EQ(migratus::win32::HandOverFiles({full}), Delivery::Taken);
  EXPECT_TRUE(WaitFor([&] { return Exported(later, "Climate"); }));
  EXPECT_EQ(CloseMessagesUntilIdle(receiver, form), 1);
  Close(receiver, form);
}

// A window that does not answer (its thread stopped here) loses no file: the later start
// converts it in a window of its own.
TEST_F(WindowSmokeTest, ALaterStartConvertsItsFileItselfWhenTheWindowHangs) {
  const fs::path first = Example("Tank A.fgs"), later = Example("Room 1.vts");
  Program receiver({first.wstring()});
  ASSERT_TRUE(receiver.started());
  HWND form = Form(receiver);
  ASSERT_NE(form, nullptr);
  ASSERT_TRUE(FirstRunDone(receiver, form));
  migratus::platform::windows::Handle thread(
      ::OpenThread(THREAD_SUSPEND_RESUME, FALSE, ::GetWindowThreadProcessId(form, nullptr)));
  ASSERT_TRUE(thread.valid());
  ASSERT_NE(::SuspendThread(thread.get()), static_cast<DWORD>(-1));

  Program sender({later.wstring()});
  ASSERT_TRUE(sender.started());
  HWND own_form = Form(sender);
  EXPECT_NE(own_form, nullptr);
  EXPECT_TRUE(WaitFor([&] { return Exported(later, "Climate"); }));
  ::ResumeThread(thread.get());
  if (own_form != nullptr) {
    ConfirmSuccess(sender);
    Close(sender, own_form);
  }
  // The window handles what was sent to it while it hung (messages sent to a thread are handled
  // in turn): the files it was offered too late are not taken, and it lives on.
  DWORD_PTR result = 0;
  EXPECT_NE(::SendMessageTimeoutW(form, WM_NULL, 0, 0, SMTO_NORMAL, 60000, &result), 0);
  EXPECT_EQ(MessageBoxOf(receiver), nullptr);
  Close(receiver, form);
}

// A program that opens .html files, in place of the browser, for as long as it lives: `command`
// is its command line (with %1 for the file). In the classes root, where Wine's shell looks.
class HtmlOpener {
 public:
  explicit HtmlOpener(const std::wstring& command) {
    Set(L".html", L"MigratusTest.html");
    Set(L"MigratusTest.html\\shell\\open\\command", command);
  }
  ~HtmlOpener() {
    ::RegDeleteTreeW(HKEY_CLASSES_ROOT, L"MigratusTest.html");
    ::RegDeleteTreeW(HKEY_CLASSES_ROOT, L".html");
  }
  HtmlOpener(const HtmlOpener&) = delete;
  HtmlOpener& operator=(const HtmlOpener&) = delete;

 private:
  static void Set(const wchar_t* key, const std::wstring& value) {
    ASSERT_EQ(::RegSetKeyValueW(HKEY_CLASSES_ROOT, key, nullptr, REG_SZ, value.c_str(),
                                static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
  }
};

// F1 has the shell open the manual, manual.html beside the program, in the program that opens
// .html files; the window stays, with its controls and nothing more.
TEST_F(WindowSmokeTest, F1OpensTheManualBesideTheProgram) {
  const fs::path installed = folder_ / "program";
  fs::create_directory(installed);
  fs::copy_file(fs::u8path(Environment("MIGRATUS_WINDOW_EXE")), installed / "Migratus.exe");
  std::ofstream(installed / "manual.html") << "<!DOCTYPE html><title>Manual</title>\n";
  const fs::path opened = folder_ / "opened.txt";
  HtmlOpener opener(L"cmd.exe /c echo %1>\"" + opened.wstring() + L"\"");
  const std::string original_exe = Environment("MIGRATUS_WINDOW_EXE");
  ASSERT_EQ(_putenv_s("MIGRATUS_WINDOW_EXE", (installed / "Migratus.exe").string().c_str()), 0);
  Program program({});
  ASSERT_EQ(_putenv_s("MIGRATUS_WINDOW_EXE", original_exe.c_str()), 0);
  ASSERT_TRUE(program.started());
  HWND form = Form(program);
  ASSERT_NE(form, nullptr);
  const std::size_t controls = Children(form).size();

  ::PostMessageW(ChildWithText(form, L"Choose file"), WM_KEYDOWN, VK_F1, 0x003B0001);
  ::PostMessageW(ChildWithText(form, L"Choose file"), WM_KEYUP, VK_F1, 0xC03B0001);
  std::string line;
  EXPECT_TRUE(WaitFor([&] {
    std::ifstream file(opened);
    return std::getline(file, line) && line.find("manual.html") != std::string::npos;
  }));
  // The line is the file's name, perhaps in quotes.
  const auto first = line.find_first_not_of(" \"");
  const auto last = line.find_last_not_of(" \r\"");
  ASSERT_TRUE(first != std::string::npos && last != std::string::npos) << line;
  const fs::path manual = fs::u8path(line.substr(first, last + 1 - first));
  std::error_code error;
  EXPECT_TRUE(fs::equivalent(manual, installed / "manual.html", error)) << line;
  EXPECT_TRUE(::IsWindowVisible(form));
  EXPECT_EQ(Children(form).size(), controls);
  EXPECT_EQ(FindWindowOf(program.id(), L"Information"), nullptr);
  Close(program, form);
}

}  // namespace
