// The DPI functions on the systems that lack the newer ones: each level of the fallback, with
// stand-ins for the functions a system has. (Wine has all of them whatever Windows it reports.)
#include "converter/gui/win32/dpi.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace migratus::win32 {
namespace {

std::vector<std::string> g_calls;

UINT WINAPI DpiForWindow144(HWND) {
  g_calls.push_back("GetDpiForWindow");
  return 144;
}
// A result of 0 is how the real function reports failure, which sends WindowDpi on to the monitor.
UINT WINAPI DpiForWindowFails(HWND) {
  g_calls.push_back("GetDpiForWindow");
  return 0;
}
// The type is recorded so that the test sees WindowDpi ask for the effective DPI, 0.
HRESULT WINAPI DpiForMonitor120(HMONITOR, int type, UINT* x, UINT* y) {
  g_calls.push_back("GetDpiForMonitor " + std::to_string(type));
  *x = *y = 120;
  return S_OK;
}
BOOL WINAPI AdjustForDpi(RECT* rect, DWORD, BOOL, DWORD, UINT dpi) {
  g_calls.push_back("AdjustWindowRectExForDpi " + std::to_string(dpi));
  rect->right += 1000;
  return TRUE;
}
BOOL WINAPI ContextRefused(HANDLE) {
  g_calls.push_back("SetProcessDpiAwarenessContext");
  return FALSE;
}
BOOL WINAPI ContextAccepted(HANDLE) {
  g_calls.push_back("SetProcessDpiAwarenessContext");
  return TRUE;
}
HRESULT WINAPI AwarenessAccepted(int awareness) {
  g_calls.push_back("SetProcessDpiAwareness " + std::to_string(awareness));
  return S_OK;
}

// The expected value for the last level, read from the running system because it differs between
// machines.
UINT ScreenDpi() {
  HDC screen = ::GetDC(nullptr);
  const int dpi = ::GetDeviceCaps(screen, LOGPIXELSY);
  ::ReleaseDC(nullptr, screen);
  return static_cast<UINT>(dpi);
}

TEST(WindowDpi, EachSystemsLevel) {
  struct Case {
    const char* system;
    DpiFunctions functions;
    UINT dpi;  // 0: the screen's
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"7 and 8: the system's DPI", {}, 0, {}},
      {"8.1: the monitor's",
       {.get_dpi_for_monitor = DpiForMonitor120},
       120,
       {"GetDpiForMonitor 0"}},
      {"10: the window's",
       {.get_dpi_for_window = DpiForWindow144, .get_dpi_for_monitor = DpiForMonitor120},
       144,
       {"GetDpiForWindow"}},
      {"10, a window it does not know: the monitor's",
       {.get_dpi_for_window = DpiForWindowFails, .get_dpi_for_monitor = DpiForMonitor120},
       120,
       {"GetDpiForWindow", "GetDpiForMonitor 0"}},
  };
  for (const Case& c : cases) {
    g_calls.clear();
    EXPECT_EQ(WindowDpi(nullptr, c.functions), c.dpi != 0 ? c.dpi : ScreenDpi()) << c.system;
    EXPECT_EQ(g_calls, c.calls) << c.system;
  }
}

TEST(AdjustWindowRectForDpi, TheSystemsFrameWithoutThePerDpiFunction) {
  const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;
  RECT expected = {0, 0, 623, 180};
  // The expected frame comes from the system itself, as its metrics vary. The 144 passed below
  // must change nothing while the table is empty.
  ASSERT_TRUE(::AdjustWindowRectEx(&expected, style, FALSE, 0));
  RECT rect = {0, 0, 623, 180};
  EXPECT_TRUE(AdjustWindowRectForDpi(&rect, style, FALSE, 0, 144, DpiFunctions{}));
  EXPECT_TRUE(::EqualRect(&rect, &expected));

  g_calls.clear();
  rect = {0, 0, 623, 180};
  EXPECT_TRUE(AdjustWindowRectForDpi(&rect, style, FALSE, 0, 144,
                                     {.adjust_window_rect_ex_for_dpi = AdjustForDpi}));
  EXPECT_EQ(rect.right, 1623);
  EXPECT_EQ(g_calls, std::vector<std::string>{"AdjustWindowRectExForDpi 144"});
}

TEST(BecomeDpiAware, TheBestAwarenessTheSystemAccepts) {
  g_calls.clear();
  BecomeDpiAware({.set_process_dpi_awareness_context = ContextAccepted,
                  .set_process_dpi_awareness = AwarenessAccepted});
  // Acceptance ends the search: shcore's function is present but not called.
  EXPECT_EQ(g_calls, std::vector<std::string>{"SetProcessDpiAwarenessContext"});

  // Per-monitor V2 refused (Windows 10 before 1703): per-monitor through shcore.dll.
  g_calls.clear();
  BecomeDpiAware({.set_process_dpi_awareness_context = ContextRefused,
                  .set_process_dpi_awareness = AwarenessAccepted});
  EXPECT_EQ(g_calls, (std::vector<std::string>{"SetProcessDpiAwarenessContext",
                                               "SetProcessDpiAwareness 2"}));
}

}  // namespace
}  // namespace migratus::win32
