// Program start of the converter's window on Windows. Files given on the command line (what
// Explorer's "Open with" passes) are converted as soon as the window is shown.
#include <windows.h>

#include <commctrl.h>

#include <exception>

#include "converter/gui/win32/TForm1.h"
#include "platform/windows_support.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int show_command) {
  INITCOMMONCONTROLSEX controls{};
  controls.dwSize = sizeof controls;
  controls.dwICC = ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS;
  ::InitCommonControlsEx(&controls);
  try {
    migratus::win32::TForm1 form;
    form.Show(show_command, migratus::platform::windows::CommandLineArguments());
    return migratus::win32::TForm1::RunMessageLoop(form.Window());
  } catch (const std::exception& error) {
    const std::wstring text = migratus::platform::windows::Wide(error.what());
    ::MessageBoxW(nullptr, text.c_str(), L"Converter", MB_OK | MB_ICONERROR);
    return 1;
  }
}
