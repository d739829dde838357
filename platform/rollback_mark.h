// The mark that ends the rollback record of an update in place (see ReplaceFile in files.h): a
// fixed text, the file's identity on its volume (device and inode; on Windows the volume serial
// number and file index) and the old content's length. A file of the record's name without the
// mark, or with another file's (an editor's backup, a copy the user made), is never taken for one.
#pragma once

#include <cstdint>

namespace migratus::platform {

inline constexpr char kRollbackMarkText[16] = {'\n', 'm', 'i', 'g', 'r', 'a', 't',  'u',
                                               's',  '-', 'u', 'n', 'd', 'o', '\n', '\0'};

struct RollbackMark {
  char text[16];
  std::uint64_t device;
  std::uint64_t inode;
  std::uint64_t length;
};
static_assert(sizeof(RollbackMark) == 40);

}  // namespace migratus::platform
