/*
 * Turns command-line files into the byte message passed between two starts of the window, and
 * back. The sender runs FullPaths and then EncodeFileList, which checks nothing; DecodeFileList
 * does all the checking on the receiving side. One bad path refuses the whole message, so a caller
 * never gets part of a list.
 */
#include "converter/gui/win32/handoff_message.h"

#include <windows.h>

#include <cstring>

#include "platform/files.h"
#include "platform/windows_support.h"

namespace migratus::win32 {
namespace {

bool IsHighSurrogate(wchar_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool IsLowSurrogate(wchar_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

bool WellFormed(std::wstring_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (IsHighSurrogate(text[i]) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      // Steps over the low half, which on its own would count as unpaired.
      ++i;
    } else if (IsHighSurrogate(text[i]) || IsLowSurrogate(text[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::vector<std::wstring> FullPaths(const std::vector<std::string>& files) {
  std::vector<std::wstring> paths;
  for (const std::string& file : files) {
    const std::wstring path = platform::windows::Wide(file);
    // With no buffer the call returns the size including the null character; the second call
    // returns the length without it. For C:\a.fgs these are 9 and 8, so a size below full.size()
    // means success.
    std::wstring full(::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr), L'\0');
    const DWORD size =
        ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    // A name the system cannot make full stays as given, and the message is refused.
    paths.push_back(size > 0 && size < full.size() ? full.substr(0, size) : path);
  }
  return paths;
}

std::string EncodeFileList(const std::vector<std::wstring>& paths) {
  std::wstring all;
  for (const std::wstring& path : paths) {
    all += path;
    all += L'\0';
  }
  return std::string(reinterpret_cast<const char*>(all.data()), all.size() * sizeof(wchar_t));
}

std::optional<std::vector<std::wstring>> DecodeFileList(std::string_view message) {
  if (message.empty() || message.size() > kMaxHandoffMessage ||
      message.size() % sizeof(wchar_t) != 0)
    return std::nullopt;
  std::wstring all(message.size() / sizeof(wchar_t), L'\0');
  // Copied because the message's bytes need not be aligned for wchar_t.
  std::memcpy(all.data(), message.data(), message.size());
  // This also guarantees that the find below succeeds for every path.
  if (all.back() != L'\0') return std::nullopt;
  std::vector<std::wstring> paths;
  for (std::size_t start = 0; start < all.size();) {
    const std::size_t end = all.find(L'\0', start);
    std::wstring path = all.substr(start, end - start);
    if (!WellFormed(path) || !platform::IsAbsolutePath(platform::windows::Utf8(path)))
      return std::nullopt;
    paths.push_back(std::move(path));
    start = end + 1;
  }
  return paths;
}

}  // namespace migratus::win32
