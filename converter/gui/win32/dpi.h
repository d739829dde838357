// The DPI a window is shown at, on every Windows from 7 on: the per-monitor functions of later
// systems are looked up when the program runs, and the system's DPI is used where they are
// missing (Windows 7 and 8 scale every monitor alike).
#pragma once

#include <windows.h>

namespace migratus::win32 {

// The DPI of the monitor the window is on: GetDpiForWindow (Windows 10 1607 and later), else
// GetDpiForMonitor of shcore.dll (8.1), else the system's DPI (GetDeviceCaps, LOGPIXELSY).
UINT WindowDpi(HWND window);

// AdjustWindowRectEx for a window at `dpi`: AdjustWindowRectExForDpi where the system has it,
// else AdjustWindowRectEx, whose frame metrics are those of the system's DPI.
BOOL AdjustWindowRectForDpi(RECT* rect, DWORD style, BOOL menu, DWORD ex_style, UINT dpi);

// Makes the calling process aware of each monitor's DPI as far as the system allows:
// per-monitor V2 (Windows 10 1703 and later), per-monitor (8.1), else the system's DPI. For
// programs without a manifest that says so (the window's test driver).
void BecomeDpiAware();

}  // namespace migratus::win32
