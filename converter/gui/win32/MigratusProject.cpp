// Program start of the converter's window on Windows. Files given on the command line (what
// Explorer's "Open with" passes) are converted as soon as the window is shown. Explorer starts
// the program once for each file chosen: the first start with files takes those of the later
// ones (file_handoff.h), which hand them over and end, so that one window converts them all.
#include <windows.h>

#include <commctrl.h>

#include <exception>
#include <memory>

#include "converter/gui/win32/TForm1.h"
#include "converter/gui/win32/file_handoff.h"
#include "converter/gui/win32/handoff_message.h"
#include "platform/windows_support.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int show_command) {
  using namespace migratus::win32;
  INITCOMMONCONTROLSEX controls{};
  controls.dwSize = sizeof controls;
  controls.dwICC = ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS;
  ::InitCommonControlsEx(&controls);
  try {
    std::vector<std::string> files = migratus::platform::windows::CommandLineArguments();
    std::unique_ptr<FileReceiver> receiver;
    if (!files.empty()) {
      receiver = FileReceiver::Open();
      // Taken by the window already running; otherwise (none, or it refused them or did not
      // answer in time) this start converts them in a window of its own.
      if (receiver == nullptr && HandOverFiles(FullPaths(files)) == Delivery::Taken) return 0;
    }
    TForm1 form;
    form.Show(show_command, std::move(files), receiver != nullptr);
    if (receiver != nullptr) {
      receiver->Start([window = form.Window()](std::vector<std::wstring> paths) {
        std::vector<std::string> taken;
        for (const std::wstring& path : paths)
          taken.push_back(migratus::platform::windows::Utf8(path));
        return TForm1::HandFiles(window, std::move(taken));
      });
    }
    return TForm1::RunMessageLoop(form.Window());
  } catch (const std::exception& error) {
    const std::wstring text = migratus::platform::windows::Wide(error.what());
    ::MessageBoxW(nullptr, text.c_str(), L"Converter", MB_OK | MB_ICONERROR);
    return 1;
  }
}
