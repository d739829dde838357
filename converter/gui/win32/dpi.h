// The DPI a window is shown at, on every Windows from 7 on: the per-monitor functions of later
// systems are looked up when the program runs, and the system's DPI is used where they are
// missing (Windows 7 and 8 scale every monitor alike).
#pragma once

#include <windows.h>

namespace migratus::win32 {

// The DPI functions that only later systems have; nullptr where the system lacks one.
struct DpiFunctions {
  // user32.dll: Windows 10 1607 and later (the awareness context: 1703 and later).
  UINT(WINAPI* get_dpi_for_window)(HWND) = nullptr;
  BOOL(WINAPI* adjust_window_rect_ex_for_dpi)(RECT*, DWORD, BOOL, DWORD, UINT) = nullptr;
  BOOL(WINAPI* set_process_dpi_awareness_context)(HANDLE) = nullptr;
  // shcore.dll: Windows 8.1 and later; MONITOR_DPI_TYPE and PROCESS_DPI_AWARENESS as numbers.
  HRESULT(WINAPI* get_dpi_for_monitor)(HMONITOR, int, UINT*, UINT*) = nullptr;
  HRESULT(WINAPI* set_process_dpi_awareness)(int) = nullptr;
};

// Those of the running system, looked up on the first call.
const DpiFunctions& SystemDpiFunctions();

// The DPI of the monitor the window is on: GetDpiForWindow, else GetDpiForMonitor, else the
// system's DPI (GetDeviceCaps, LOGPIXELSY).
UINT WindowDpi(HWND window, const DpiFunctions& functions = SystemDpiFunctions());

// AdjustWindowRectEx for a window at `dpi`: AdjustWindowRectExForDpi where the system has it,
// else AdjustWindowRectEx, whose frame metrics are those of the system's DPI.
BOOL AdjustWindowRectForDpi(RECT* rect, DWORD style, BOOL menu, DWORD ex_style, UINT dpi,
                            const DpiFunctions& functions = SystemDpiFunctions());

// Makes the calling process aware of each monitor's DPI as far as the system allows:
// per-monitor V2 (Windows 10 1703 and later), per-monitor (8.1), else the system's DPI. For
// programs without a manifest that says so (the window's test driver).
void BecomeDpiAware(const DpiFunctions& functions = SystemDpiFunctions());

}  // namespace migratus::win32
