/*
 * Finds the DPI functions of newer Windows once per process and wraps them so that callers need
 * not know which ones exist. SystemDpiFunctions fills a table through Lookup, and the other public
 * functions take that table as a parameter, trying its entries from newest to oldest before an API
 * that Windows 7 has. A null entry and a failed call both lead to the next level.
 */
#include "converter/gui/win32/dpi.h"

namespace migratus::win32 {
namespace {

// A function of a system DLL that older systems lack; nullptr there. The DLL stays loaded for
// the life of the process, as the functions found in it are kept.
template <typename Function>
void Lookup(Function& function, const wchar_t* dll, const char* name) {
  HMODULE module = ::GetModuleHandleW(dll);
  // The search is limited to System32, so a DLL of the same name beside the program is not loaded.
  // An early return leaves the pointer at its nullptr default.
  if (module == nullptr) module = ::LoadLibraryExW(dll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) return;
  function = reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

constexpr int kEffectiveDpi = 0;
constexpr int kPerMonitorDpiAware = 2;
// DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2.
const HANDLE kPerMonitorAwareV2 = reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4));

UINT SystemDpi() {
  HDC screen = ::GetDC(nullptr);
  const int dpi = screen != nullptr ? ::GetDeviceCaps(screen, LOGPIXELSY) : 0;
  if (screen != nullptr) ::ReleaseDC(nullptr, screen);
  // Without a screen DC the result is 96, so callers never get 0.
  return dpi > 0 ? static_cast<UINT>(dpi) : USER_DEFAULT_SCREEN_DPI;
}

}  // namespace

const DpiFunctions& SystemDpiFunctions() {
  static const DpiFunctions functions = [] {
    DpiFunctions found;
    Lookup(found.get_dpi_for_window, L"user32.dll", "GetDpiForWindow");
    Lookup(found.adjust_window_rect_ex_for_dpi, L"user32.dll", "AdjustWindowRectExForDpi");
    Lookup(found.set_process_dpi_awareness_context, L"user32.dll", "SetProcessDpiAwarenessContext");
    Lookup(found.get_dpi_for_monitor, L"shcore.dll", "GetDpiForMonitor");
    Lookup(found.set_process_dpi_awareness, L"shcore.dll", "SetProcessDpiAwareness");
    return found;
  }();
  return functions;
}

UINT WindowDpi(HWND window, const DpiFunctions& functions) {
  if (functions.get_dpi_for_window != nullptr) {
    const UINT dpi = functions.get_dpi_for_window(window);
    // GetDpiForWindow returns 0 for an invalid window; the monitor is asked then.
    if (dpi != 0) return dpi;
  }
  if (functions.get_dpi_for_monitor != nullptr) {
    UINT x = 0, y = 0;
    HMONITOR monitor = ::MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST);
    if (SUCCEEDED(functions.get_dpi_for_monitor(monitor, kEffectiveDpi, &x, &y)) && y != 0)
      return y;
  }
  return SystemDpi();
}

BOOL AdjustWindowRectForDpi(RECT* rect, DWORD style, BOOL menu, DWORD ex_style, UINT dpi,
                            const DpiFunctions& functions) {
  if (functions.adjust_window_rect_ex_for_dpi != nullptr)
    return functions.adjust_window_rect_ex_for_dpi(rect, style, menu, ex_style, dpi);
  // Here dpi has no effect.
  return ::AdjustWindowRectEx(rect, style, menu, ex_style);
}

void BecomeDpiAware(const DpiFunctions& functions) {
  // A refusal, as of V2 by a system that knows only the first version, falls through to the next
  // level.
  if (functions.set_process_dpi_awareness_context != nullptr &&
      functions.set_process_dpi_awareness_context(kPerMonitorAwareV2))
    return;
  if (functions.set_process_dpi_awareness != nullptr &&
      SUCCEEDED(functions.set_process_dpi_awareness(kPerMonitorDpiAware)))
    return;
  ::SetProcessDPIAware();
}

}  // namespace migratus::win32
