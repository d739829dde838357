// Who may write a file, for a user other than the one running the program: the file's access
// control list (or its permission bits) and the user's groups as the system lists them.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <vector>

namespace migratus::platform::posix {

// Whether `user` may write the open file `file` (`st` its status): root always; otherwise as the
// file's access list says (its owner entry, a named entry of the user's, the owning group's and
// named groups' entries of groups the user is in, masked; then the others' entry), or its
// permission bits where the file system keeps no list.
bool UserMayWrite(uid_t user, int file, const struct stat& st);

// For tests: the groups of a user, instead of the system's user list (the test's users need not
// be in it); an empty function restores the system's.
void UseGroupsOfUserForTesting(std::function<std::vector<gid_t>(uid_t)> groups);

}  // namespace migratus::platform::posix
