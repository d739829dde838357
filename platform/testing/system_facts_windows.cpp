// The Windows backend of system_facts.h.
#include <aclapi.h>
#include <windows.h>

#include <vector>

#include "platform/testing/system_facts.h"
#include "platform/windows_support.h"

namespace migratus::platform::testing {

std::string MissingFileText() {
  return windows::SystemMessage(ERROR_FILE_NOT_FOUND);
}

bool IsOwnerOnly(const std::string& path) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  std::wstring wide = windows::WidePath(path);
  if (::GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
    return false;
  struct Free {
    PSECURITY_DESCRIPTOR d;
    ~Free() { ::LocalFree(d); }
  } free_descriptor{descriptor};
  if (dacl == nullptr) return false;  // no access list: everyone may use it

  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  windows::Handle owned_token(token);
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size);
  if (size == 0 || !::GetTokenInformation(token, TokenUser, user.data(), size, &size)) return false;
  PSID user_sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;

  // Every entry that grants access is this user's or the system's own (Wine shows the file's
  // POSIX mode as such a list, with the system in it), and one is this user's.
  bool users_own = false;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!::GetAce(dacl, i, &ace)) return false;
    if (static_cast<ACE_HEADER*>(ace)->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    PSID sid = &static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
    if (::EqualSid(sid, user_sid)) {
      users_own = true;
    } else if (!::IsWellKnownSid(sid, WinLocalSystemSid)) {
      return false;
    }
  }
  return users_own;
}

}  // namespace migratus::platform::testing
