#include "converter/gui/win32/dpi.h"

namespace migratus::win32 {
namespace {

// A function of a system DLL that older systems lack; nullptr there. The DLL stays loaded for
// the life of the process, as the functions found in it are kept.
template <typename Function>
Function Lookup(const wchar_t* dll, const char* name) {
  HMODULE module = ::GetModuleHandleW(dll);
  if (module == nullptr) module = ::LoadLibraryExW(dll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

using GetDpiForWindowFunction = UINT(WINAPI*)(HWND);
using AdjustWindowRectExForDpiFunction = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
using SetProcessDpiAwarenessContextFunction = BOOL(WINAPI*)(HANDLE);
// shcore.dll's, with its MONITOR_DPI_TYPE and PROCESS_DPI_AWARENESS as plain numbers.
using GetDpiForMonitorFunction = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
using SetProcessDpiAwarenessFunction = HRESULT(WINAPI*)(int);
constexpr int kEffectiveDpi = 0;
constexpr int kPerMonitorDpiAware = 2;
// DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2.
const HANDLE kPerMonitorAwareV2 = reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4));

UINT SystemDpi() {
  HDC screen = ::GetDC(nullptr);
  const int dpi = screen != nullptr ? ::GetDeviceCaps(screen, LOGPIXELSY) : 0;
  if (screen != nullptr) ::ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : USER_DEFAULT_SCREEN_DPI;
}

}  // namespace

UINT WindowDpi(HWND window) {
  static const auto for_window = Lookup<GetDpiForWindowFunction>(L"user32.dll", "GetDpiForWindow");
  if (for_window != nullptr) {
    const UINT dpi = for_window(window);
    if (dpi != 0) return dpi;
  }
  static const auto for_monitor =
      Lookup<GetDpiForMonitorFunction>(L"shcore.dll", "GetDpiForMonitor");
  if (for_monitor != nullptr) {
    UINT x = 0, y = 0;
    HMONITOR monitor = ::MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST);
    if (SUCCEEDED(for_monitor(monitor, kEffectiveDpi, &x, &y)) && y != 0) return y;
  }
  return SystemDpi();
}

BOOL AdjustWindowRectForDpi(RECT* rect, DWORD style, BOOL menu, DWORD ex_style, UINT dpi) {
  static const auto for_dpi =
      Lookup<AdjustWindowRectExForDpiFunction>(L"user32.dll", "AdjustWindowRectExForDpi");
  if (for_dpi != nullptr) return for_dpi(rect, style, menu, ex_style, dpi);
  return ::AdjustWindowRectEx(rect, style, menu, ex_style);
}

void BecomeDpiAware() {
  const auto context =
      Lookup<SetProcessDpiAwarenessContextFunction>(L"user32.dll", "SetProcessDpiAwarenessContext");
  if (context != nullptr && context(kPerMonitorAwareV2)) return;
  const auto awareness =
      Lookup<SetProcessDpiAwarenessFunction>(L"shcore.dll", "SetProcessDpiAwareness");
  if (awareness != nullptr && SUCCEEDED(awareness(kPerMonitorDpiAware))) return;
  ::SetProcessDPIAware();
}

}  // namespace migratus::win32
