// What a replacement takes over from the file it replaces on Windows (see file_attributes.h):
// the owner and access list, the attributes and the creation time.
#include "platform/file_attributes.h"

#include <aclapi.h>
#include <windows.h>

#include <string>
#include <vector>

namespace migratus::platform::windows {

CopiedSecurity::CopiedSecurity(const std::wstring& from, bool with_owner) {
  PACL dacl = nullptr;
  PSID owner = nullptr;
  // `dacl` and `owner` point into the descriptor returned in `old_`, which the destructor frees.
  // On failure the constructor stops here, and get() returns null because `error_` is set.
  error_ = ::GetNamedSecurityInfoW(
      from.c_str(), SE_FILE_OBJECT,
      DACL_SECURITY_INFORMATION | (with_owner ? OWNER_SECURITY_INFORMATION : 0), nullptr,
      with_owner ? &owner : nullptr, &dacl, nullptr, &old_);
  if (error_ != ERROR_SUCCESS) return;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ::GetSecurityDescriptorControl(old_, &control, &revision);
  PACL copy = nullptr;  // no list at all: everyone may use the file, as before
  if (dacl != nullptr) {
    // First pass: the header plus the file's own entries. With an 8-byte header, own entries of 20
    // and 36 bytes and an inherited one of 24, the size is 64. The second pass must choose by the
    // same test, or the entries would not fit.
    DWORD size = sizeof(ACL);
    for (DWORD i = 0; i < dacl->AceCount; ++i)
      if (auto* ace = Ace(dacl, i); ace != nullptr && (ace->AceFlags & INHERITED_ACE) == 0)
        size += ace->AceSize;
    acl_.resize(size);
    copy = reinterpret_cast<PACL>(acl_.data());
    if (!::InitializeAcl(copy, size, dacl->AclRevision)) error_ = ::GetLastError();
    // MAXDWORD appends, which keeps the old order; the system weighs entries in order, so a denial
    // must stay ahead of the grants it precedes.
    for (DWORD i = 0; i < dacl->AceCount && error_ == ERROR_SUCCESS; ++i)
      if (auto* ace = Ace(dacl, i); ace != nullptr && (ace->AceFlags & INHERITED_ACE) == 0)
        if (!::AddAce(copy, dacl->AclRevision, MAXDWORD, ace, ace->AceSize))
          error_ = ::GetLastError();
  }
  // The owner points into the old descriptor, which lives as long as this one.
  if (error_ == ERROR_SUCCESS &&
      (!::InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
       !::SetSecurityDescriptorDacl(&descriptor_, TRUE, copy, FALSE) ||
       (owner != nullptr && !::SetSecurityDescriptorOwner(&descriptor_, owner, FALSE)) ||
       ((control & SE_DACL_PROTECTED) != 0 &&
        !::SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED))))
    error_ = ::GetLastError();
  // Points into this object, as `descriptor_` does into `acl_`, so the object must outlive the use
  // of get() and cannot be copied.
  attributes_ = {sizeof attributes_, &descriptor_, FALSE};
}

ACE_HEADER* CopiedSecurity::Ace(PACL acl, DWORD index) {
  void* ace = nullptr;
  return ::GetAce(acl, index, &ace) ? static_cast<ACE_HEADER*>(ace) : nullptr;
}

FILE_BASIC_INFO KeptBasics(const BY_HANDLE_FILE_INFORMATION* old) {
  // The times left at zero mean "leave unchanged" when the structure is applied to a file.
  FILE_BASIC_INFO basic{};
  basic.FileAttributes = FILE_ATTRIBUTE_ARCHIVE;
  if (old != nullptr) {
    constexpr DWORD kKept = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                            FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    // Zero attributes would also mean "unchanged", so NORMAL stands for none. An old file that is
    // read-only and archive keeps just archive; one that is only read-only gives NORMAL.
    basic.FileAttributes = (old->dwFileAttributes & kKept) != 0 ? old->dwFileAttributes & kKept
                                                                : FILE_ATTRIBUTE_NORMAL;
    basic.CreationTime.LowPart = old->ftCreationTime.dwLowDateTime;
    basic.CreationTime.HighPart = static_cast<LONG>(old->ftCreationTime.dwHighDateTime);
  }
  return basic;
}

}  // namespace migratus::platform::windows
