#include "converter/core/record_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "converter/core/test_util.h"
#include "platform/error.h"

namespace migratus {
namespace {

using testing::TempDir;
using testing::WriteBytes;

struct Triple {
  std::uint8_t Bytes[3];
};

// A file of `count` three-byte records numbered from 0 (in their first two bytes), and `tail`
// further bytes.
std::string Numbered(std::size_t count, std::size_t tail) {
  std::string bytes;
  for (std::size_t i = 0; i < count; ++i) {
    bytes += static_cast<char>(i & 0xFF);
    bytes += static_cast<char>((i >> 8) & 0xFF);
    bytes += 'r';
  }
  return bytes + std::string(tail, 't');
}

void ExpectNumbered(const std::vector<Triple>& records, std::size_t count) {
  ASSERT_EQ(records.size(), count);
  for (std::size_t i = 0; i < count; ++i)
    ASSERT_EQ(records[i].Bytes[0] | (records[i].Bytes[1] << 8), static_cast<int>(i & 0xFFFF))
        << "record " << i;
}

// Whole records, in order, across several chunks; a trailing partial record is not read, and
// what the vector held before is gone.
TEST(ReadRecords, EveryWholeRecordInFileOrder) {
  TempDir dir;
  for (std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{21845}, std::size_t{21846},
                            std::size_t{80000}}) {
    for (std::size_t tail : {0, 2}) {
      const std::string path = dir.File("records");
      WriteBytes(path, Numbered(count, tail));
      std::vector<Triple> records(5);
      platform::InputFile file(path);
      ReadRecords(file, records);
      ExpectNumbered(records, count);
    }
  }
}

// A file that is cut short while it is read: the records of the chunks read before stay, and
// the failure reaches the caller.
TEST(ReadRecords, AFileCutShortKeepsTheRecordsReadBefore) {
  TempDir dir;
  const std::string path = dir.File("records");
  WriteBytes(path, Numbered(80000, 0));
  std::vector<Triple> records;
  platform::InputFile file(path);
  std::filesystem::resize_file(path, 3 * 30000);
  EXPECT_THROW(ReadRecords(file, records), ReadError);
  EXPECT_GT(records.size(), std::size_t{0});
  EXPECT_LE(records.size(), std::size_t{30000});
  ExpectNumbered(records, records.size());
}

}  // namespace
}  // namespace migratus
