/*
 * Decides whether a given user could write an open file by working through the access rules
 * itself, without switching to that user. UserMayWrite reads the file's access list and falls back
 * to ModeLetsWrite when it gets none. Both take the user's groups from GroupsOf, which asks the
 * system's user list unless a test has put its own function in place.
 */
#include "platform/file_access_posix.h"

#include <acl/libacl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/acl.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace migratus::platform::posix {
namespace {

// The function-local static is created empty on first use, and callers get a reference to that one
// object, so an assignment through it changes what GroupsOf does from then on.
std::function<std::vector<gid_t>(uid_t)>& GroupsForTesting() {
  static std::function<std::vector<gid_t>(uid_t)> groups;
  return groups;
}

// The groups `user` is in: the primary group and the supplementary ones. Empty when the user is
// unknown to the system.
std::vector<gid_t> GroupsOf(uid_t user) {
  if (GroupsForTesting()) return GroupsForTesting()(user);
  // `entry` holds pointers into this buffer, pw_name among them, so it must live until
  // getgrouplist is done.
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
    return {};
  std::vector<gid_t> groups(64);
  // When the array is too small, getgrouplist fails and puts the number needed in `count`. With 64
  // places and 100 groups the next try has 100; if `count` is no larger than before, the size
  // doubles. After eight tries the primary group alone is returned.
  for (int attempt = 0; attempt < 8; ++attempt) {
    int count = static_cast<int>(groups.size());
    if (::getgrouplist(entry.pw_name, entry.pw_gid, groups.data(), &count) >= 0) {
      groups.resize(static_cast<std::size_t>(count));
      return groups;
    }
    groups.resize(static_cast<std::size_t>(count) > groups.size() ? static_cast<std::size_t>(count)
                                                                  : groups.size() * 2);
  }
  return {entry.pw_gid};
}

// The first class that fits decides alone: with mode 0466 the owner may not write, although the
// group and all others may.
bool ModeLetsWrite(uid_t user, const struct stat& st) {
  if (user == st.st_uid) return (st.st_mode & S_IWUSR) != 0;
  const std::vector<gid_t> groups = GroupsOf(user);
  if (std::find(groups.begin(), groups.end(), st.st_gid) != groups.end())
    return (st.st_mode & S_IWGRP) != 0;
  return (st.st_mode & S_IWOTH) != 0;
}

struct AclFree {
  void operator()(void* object) const { ::acl_free(object); }
};

}  // namespace

void UseGroupsOfUserForTesting(std::function<std::vector<gid_t>(uid_t)> groups) {
  GroupsForTesting() = std::move(groups);
}

bool UserMayWrite(uid_t user, int file, const struct stat& st) {
  if (user == 0) return true;
  std::unique_ptr<struct __acl_ext, AclFree> list(::acl_get_fd(file));
  if (!list) return ModeLetsWrite(user, st);
  // The entries as the system weighs them (acl(5), "access check algorithm").
  bool mask_writes = true, named_user = false, named_user_writes = false, other_writes = false;
  bool in_a_group = false, a_group_writes = false;
  std::vector<gid_t> groups;
  bool groups_known = false;
  // The groups are looked up at most once, and only when a group entry comes up.
  const auto member_of = [&](gid_t group) {
    if (!groups_known) groups = GroupsOf(user), groups_known = true;
    return std::find(groups.begin(), groups.end(), group) != groups.end();
  };
  acl_entry_t entry;
  for (int which = ACL_FIRST_ENTRY; ::acl_get_entry(list.get(), which, &entry) == 1;
       which = ACL_NEXT_ENTRY) {
    acl_tag_t tag;
    acl_permset_t permissions;
    if (::acl_get_tag_type(entry, &tag) != 0 || ::acl_get_permset(entry, &permissions) != 0)
      continue;
    const bool writes = ::acl_get_perm(permissions, ACL_WRITE) == 1;
    switch (tag) {
      case ACL_USER_OBJ:
        // The mask does not limit the owner, so this entry settles the answer at once.
        if (user == st.st_uid) return writes;
        break;
      case ACL_USER:
        if (auto* id = static_cast<uid_t*>(::acl_get_qualifier(entry))) {
          // Only noted here, because the mask entry may still follow in the list.
          if (*id == user) named_user = true, named_user_writes = writes;
          ::acl_free(id);
        }
        break;
      case ACL_GROUP_OBJ:
        if (member_of(st.st_gid)) in_a_group = true, a_group_writes = a_group_writes || writes;
        break;
      case ACL_GROUP:
        if (auto* id = static_cast<gid_t*>(::acl_get_qualifier(entry))) {
          if (member_of(*id)) in_a_group = true, a_group_writes = a_group_writes || writes;
          ::acl_free(id);
        }
        break;
      case ACL_MASK:
        mask_writes = writes;
        break;
      case ACL_OTHER:
        other_writes = writes;
        break;
      default:
        break;
    }
  }
  if (user == st.st_uid) return (st.st_mode & S_IWUSR) != 0;  // a list without an owner entry
  // From the most specific to the least: a named entry with r-- denies the user even if one of the
  // user's groups has rw-. Likewise a member of a listed group never falls through to the others'
  // entry.
  if (named_user) return named_user_writes && mask_writes;
  if (in_a_group) return a_group_writes && mask_writes;
  return other_writes;
}

}  // namespace migratus::platform::posix
