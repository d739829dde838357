// Files of fixed-size records one after the other, with no header, no count and no checksum
// (the schedules): the reader that every record form shares.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "converter/core/records.h"
#include "platform/files.h"

namespace migratus {

// Reads the whole records of `Record`'s size that `file` holds from its start, in file order,
// into `records` (emptied first); a trailing partial record is never read. The file is read in
// chunks of at most 64 KiB, each appended as it arrives, so that the bytes are never held twice
// and a failure part-way leaves the records before it. Raises ReadError.
template <typename Record>
void ReadRecords(platform::InputFile& file, std::vector<Record>& records) {
  static_assert(std::is_trivially_copyable_v<Record> && alignof(Record) == 1);
  constexpr std::uint64_t kChunk = 65536 / sizeof(Record);
  const std::uint64_t count = file.Size() / sizeof(Record);
  records.clear();
  records.reserve(static_cast<std::size_t>(count));
  while (records.size() < count) {
    const std::size_t done = records.size();
    const auto more = static_cast<std::size_t>(std::min(kChunk, count - done));
    records.resize(done + more);
    try {
      file.Read(records.data() + done, more * sizeof(Record));
    } catch (...) {
      records.resize(done);
      throw;
    }
  }
}

}  // namespace migratus
