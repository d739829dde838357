// The small pieces shared by the Windows backends (see windows_support.h).
#include "platform/windows_support.h"

#include <sddl.h>

#include <algorithm>
#include <vector>

#include "platform/command_line.h"
#include "platform/text_encoding.h"

namespace migratus::platform::windows {

std::wstring Wide(std::string_view utf8) {
  std::wstring wide;
  wide.reserve(utf8.size());
  for (std::size_t pos = 0; pos < utf8.size();) {
    // U+FFFD stands unless a character is decoded. On failure only one byte is skipped, so
    // decoding resumes at the very next byte.
    char32_t cp = 0xFFFD;
    if (auto next = NextUtf8(utf8, pos)) {
      cp = *next;
    } else {
      ++pos;
    }
    if (cp >= 0x10000) {
      // Above U+FFFF a surrogate pair is needed: U+1F600 less 0x10000 is 0xF600, whose upper bits
      // 0x3D give 0xD83D and lower ten bits 0x200 give 0xDE00.
      wide += static_cast<wchar_t>(0xD800 + ((cp - 0x10000) >> 10));
      wide += static_cast<wchar_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      wide += static_cast<wchar_t>(cp);
    }
  }
  return wide;
}

std::string Utf8(std::wstring_view wide) {
  std::string utf8;
  utf8.reserve(wide.size());
  for (std::size_t i = 0; i < wide.size(); ++i) {
    char32_t unit = static_cast<char16_t>(wide[i]);
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < wide.size()) {
      char32_t low = static_cast<char16_t>(wide[i + 1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // The reverse of Wide's split: 0xD83D and 0xDE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
        // The extra increment steps over the low half; a surrogate without its partner is passed
        // on by itself below.
        AppendUtf8(utf8, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    AppendUtf8(utf8, unit);
  }
  return utf8;
}

std::vector<std::string> CommandLineArguments() {
  std::vector<std::string> args;
  for (CommandLineArgument& arg : SplitCommandLine(::GetCommandLineW()))
    args.push_back(std::move(arg.text));
  return args;
}

std::wstring WidePath(const std::string& utf8) {
  std::wstring path = Wide(utf8);
  for (wchar_t& c : path)
    if (c == L'/') c = L'\\';
  // CreateDirectoryW's limit is the classic one less room for a file name.
  constexpr std::size_t kClassicLimit = MAX_PATH - 12;
  // The limit is 260 - 12 = 248, so 247 units stay as they are and 248 take the long form. A path
  // that already has the prefix is not given a second one.
  if (path.size() < kClassicLimit || path.starts_with(L"\\\\?\\")) return path;
  // The prefix turns off the system's own path parsing, so the path must first be made absolute,
  // with "." and ".." resolved. This first call returns the size including the final null, the
  // second the length without it, hence the resize.
  DWORD size = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return path;
  std::wstring full(size, L'\0');
  size = ::GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
  full.resize(size);
  // A network path takes another prefix: \\server\share\x becomes \\?\UNC\server\share\x.
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

std::string SystemMessage(DWORD error) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the system stores a buffer's address through the pointer argument, hence
  // the cast, and LocalFree must release it. IGNORE_INSERTS leaves marks such as %1 in the text,
  // as no arguments are given for them.
  DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (length == 0 || buffer == nullptr) return "system error " + std::to_string(error);
  std::wstring text(buffer, length);
  ::LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
    text.pop_back();
  return Utf8(text);
}

DWORD ProcessUserSid(HANDLE process, std::wstring& sid) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(process, TOKEN_QUERY, &token)) return ::GetLastError();
  // Closes the token on every return below; the error code is read before that happens.
  Handle owned_token(token);
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size);
  wchar_t* text = nullptr;
  // The SID lies inside the `user` buffer, which must therefore outlive the conversion to text.
  // `sid` is assigned only on success.
  if (size == 0 || !::GetTokenInformation(token, TokenUser, user.data(), size, &size) ||
      !::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &text))
    return ::GetLastError();
  sid = text;
  ::LocalFree(text);
  return ERROR_SUCCESS;
}

// On either failure descriptor_ stays null, so get() returns null and Error() tells why. OICI in
// the access list passes the entry on to files and folders created inside a new folder.
OwnerOnlySecurity::OwnerOnlySecurity() {
  std::wstring sid;
  error_ = ProcessUserSid(::GetCurrentProcess(), sid);
  if (error_ != ERROR_SUCCESS) return;
  // Protected from the folder's inherited entries: full control for this user, and nobody else.
  std::wstring sddl = L"D:P(A;OICI;FA;;;" + sid + L")";
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &descriptor_, nullptr)) {
    error_ = ::GetLastError();
    descriptor_ = nullptr;
    return;
  }
  attributes_.nLength = sizeof attributes_;
  // The attributes only point to the descriptor, so what get() returns is usable no longer than
  // this object lives.
  attributes_.lpSecurityDescriptor = descriptor_;
  attributes_.bInheritHandle = FALSE;
}

OwnerOnlySecurity::~OwnerOnlySecurity() {
  if (descriptor_ != nullptr) ::LocalFree(descriptor_);
}

bool ReadFully(HANDLE file, char* buffer, std::size_t count, std::size_t& done, DWORD& error) {
  done = 0;
  while (done < count) {
    // ReadFile takes a 32-bit count, so large reads go in pieces of at most 1 GiB: 2.5 GiB takes
    // at least three calls.
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(count - done, 1u << 30));
    DWORD n = 0;
    if (!::ReadFile(file, buffer + done, chunk, &n, nullptr)) {
      error = ::GetLastError();
      return false;
    }
    // A successful read of zero bytes means the end of the file, so the result is true with `done`
    // below `count`. `error` is set only on failure.
    if (n == 0) break;
    done += n;
  }
  return true;
}

DWORD WriteAll(HANDLE file, std::string_view data) {
  while (!data.empty()) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(file, data.data(), chunk, &written, nullptr)) return ::GetLastError();
    // Only the bytes reported as written are dropped, so a partial write continues where it
    // stopped.
    data.remove_prefix(written);
  }
  return ERROR_SUCCESS;
}

DWORD Rewind(HANDLE file) {
  LARGE_INTEGER start{};
  return ::SetFilePointerEx(file, start, nullptr, FILE_BEGIN) ? ERROR_SUCCESS : ::GetLastError();
}

// An empty file also gives 0, so the result alone does not reveal a failure.
std::uint64_t SizeOf(HANDLE file) {
  LARGE_INTEGER size{};
  return ::GetFileSizeEx(file, &size) ? static_cast<std::uint64_t>(size.QuadPart) : 0;
}

}  // namespace migratus::platform::windows
