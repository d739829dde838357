// Building blocks of the controllers' packed records: little-endian fields held as their bytes,
// so that a record is a plain byte image of the file (no padding, no alignment, no dependence on
// the host's byte order) and a value is built from its bytes only when it is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>
#include <vector>

namespace migratus {

// A 16-bit little-endian field.
struct LEWord {
  std::uint8_t Bytes[2];

  std::uint8_t Low() const { return Bytes[0]; }
  std::uint8_t High() const { return Bytes[1]; }
  std::uint16_t Unsigned() const { return static_cast<std::uint16_t>(Bytes[0] | (Bytes[1] << 8)); }
  std::int16_t Signed() const { return static_cast<std::int16_t>(Unsigned()); }
};
static_assert(sizeof(LEWord) == 2 && alignof(LEWord) == 1);

// A 32-bit little-endian field.
struct LEInt32 {
  std::uint8_t Bytes[4];

  std::uint32_t Unsigned() const {
    return static_cast<std::uint32_t>(Bytes[0]) | (static_cast<std::uint32_t>(Bytes[1]) << 8) |
           (static_cast<std::uint32_t>(Bytes[2]) << 16) |
           (static_cast<std::uint32_t>(Bytes[3]) << 24);
  }
  std::int32_t Value() const { return static_cast<std::int32_t>(Unsigned()); }
};
static_assert(sizeof(LEInt32) == 4 && alignof(LEInt32) == 1);

// The bytes of a record, for generic access by offset.
template <typename Record>
std::span<const std::uint8_t, sizeof(Record)> RecordBytes(const Record& record) {
  static_assert(std::is_trivially_copyable_v<Record> && alignof(Record) == 1);
  return std::span<const std::uint8_t, sizeof(Record)>(
      reinterpret_cast<const std::uint8_t*>(&record), sizeof(Record));
}

// The bytes of records one after the other, as a file of them holds them.
template <typename Record>
std::span<const std::uint8_t> RecordBytes(const std::vector<Record>& records) {
  static_assert(std::is_trivially_copyable_v<Record> && alignof(Record) == 1);
  return {reinterpret_cast<const std::uint8_t*>(records.data()), records.size() * sizeof(Record)};
}

// Fills a record from the start of a byte image that holds at least sizeof(Record) bytes.
template <typename Record>
void CopyRecord(Record& record, const void* bytes) {
  static_assert(std::is_trivially_copyable_v<Record> && alignof(Record) == 1);
  std::memcpy(&record, bytes, sizeof(Record));
}

}  // namespace migratus
