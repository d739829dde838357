// Opens a URL through the shell (ShellExecuteW), which hands it to the user's default browser;
// the URL is one argument, never part of a command line.
#include "opener.h"

#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include <stdexcept>

#include "platform/windows_support.h"

namespace pvf {
namespace {

// One page at a time: ShellExecuteW returns once the launch is under way, and each launch
// starts a process (under Wine, a costly one) that the browse would otherwise wait for CPU
// beside.
class ShellOpener : public UrlOpener {
 public:
  void open(const std::string& url) override {
    // The shell may hand the URL to a COM handler: the calling thread needs COM.
    const HRESULT com =
        ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const std::wstring wide = migratus::platform::windows::Wide(url);
    const auto result = reinterpret_cast<INT_PTR>(
        ::ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    const DWORD error = ::GetLastError();
    if (SUCCEEDED(com)) ::CoUninitialize();
    // A result of 32 or less is an error.
    if (result <= 32) {
      throw std::runtime_error("ShellExecuteW: " +
                               migratus::platform::windows::SystemMessage(error));
    }
  }
};

}  // namespace

std::unique_ptr<UrlOpener> makeSystemOpener() {
  return std::make_unique<ShellOpener>();
}

}  // namespace pvf
