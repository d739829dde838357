// The key tables of the exports: each row says which key (or keys) is written from which field
// of a record, in which form. A row addresses its field by name (KEY_TABLE_FIELD), so that an
// offset can never be typed by hand, and each row constructor checks at compile time that the
// field has the size its form reads. One walker writes a table for a settings block or for each
// entry of a schedule.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "converter/core/export_file.h"
#include "converter/core/records.h"
#include "converter/core/value_text.h"

namespace migratus {

// A field of a record: where it starts and how many bytes it has.
struct RecordField {
  std::uint16_t offset = 0;
  std::uint16_t size = 0;
};

// The field `member` of `Record`. Each table file defines a short AT(member) over it.
#define KEY_TABLE_FIELD(Record, member)                    \
  ::migratus::RecordField {                                \
    static_cast<std::uint16_t>(offsetof(Record, member)),  \
        static_cast<std::uint16_t>(sizeof(Record::member)) \
  }

enum class KeyForm : std::uint8_t {
  Number,         // the byte
  NumberTimes25,  // the byte times 25
  Tenths,         // the byte / 10, at full precision
  Flag,           // "True" or "False" for the byte and the mask
  Integer,        // the signed 32-bit field, as an integer
  Unsigned,       // the unsigned 32-bit field, as an integer
  UnsignedWord,   // the unsigned 16-bit field, as NumberText gives it
  Word,           // WriteWordField on the 16-bit field with the value kind
  Bytes,          // WriteNumberedBytes over the field, numbered first to last
  Chars,          // WriteNumberedChars over the field, numbered first to last
  Derived,        // a text the export computes; `which` says which
};

struct KeyRow {
  std::string_view key;  // the key, or the stem of a word field or a run
  RecordField field;
  KeyForm form = KeyForm::Number;
  std::uint8_t mask = 0;               // Flag
  ValueKind kind = ValueKind::Others;  // Word
  std::int16_t first = 0;              // Bytes, Chars: the number of the first element
  std::int16_t last = 0;               // Bytes, Chars: the number of the last element
  std::string_view separator = "_";    // Bytes, Chars: between the stem and the number
  std::uint16_t which = 0;             // Derived
};

namespace key_table_detail {
// Reached only in a constant expression with a field of the wrong size, which then does not
// compile.
constexpr RecordField Sized(RecordField field, std::size_t size) {
  if (field.size != size) throw std::logic_error("key table: the field has the wrong size");
  return field;
}
}  // namespace key_table_detail

constexpr KeyRow NumberKey(std::string_view key, RecordField field) {
  return {.key = key, .field = key_table_detail::Sized(field, 1), .form = KeyForm::Number};
}
constexpr KeyRow Times25Key(std::string_view key, RecordField field) {
  return {.key = key, .field = key_table_detail::Sized(field, 1), .form = KeyForm::NumberTimes25};
}
constexpr KeyRow TenthsKey(std::string_view key, RecordField field) {
  return {.key = key, .field = key_table_detail::Sized(field, 1), .form = KeyForm::Tenths};
}
constexpr KeyRow FlagKey(std::string_view key, RecordField field, std::uint8_t mask) {
  return {
      .key = key, .field = key_table_detail::Sized(field, 1), .form = KeyForm::Flag, .mask = mask};
}
constexpr KeyRow IntegerKey(std::string_view key, RecordField field) {
  return {.key = key, .field = key_table_detail::Sized(field, 4), .form = KeyForm::Integer};
}
constexpr KeyRow UnsignedKey(std::string_view key, RecordField field) {
  return {.key = key, .field = key_table_detail::Sized(field, 4), .form = KeyForm::Unsigned};
}
constexpr KeyRow UnsignedWordKey(std::string_view key, RecordField field) {
  return {.key = key, .field = key_table_detail::Sized(field, 2), .form = KeyForm::UnsignedWord};
}
constexpr KeyRow WordKey(std::string_view stem, RecordField field, ValueKind kind) {
  return {
      .key = stem, .field = key_table_detail::Sized(field, 2), .form = KeyForm::Word, .kind = kind};
}
constexpr KeyRow BytesKeys(std::string_view stem, RecordField field, std::int16_t first,
                           std::int16_t last, std::string_view separator = "_") {
  return {.key = stem,
          .field = key_table_detail::Sized(field, static_cast<std::size_t>(last - first + 1)),
          .form = KeyForm::Bytes,
          .first = first,
          .last = last,
          .separator = separator};
}
constexpr KeyRow CharsKeys(std::string_view stem, RecordField field, std::int16_t first,
                           std::int16_t last, std::string_view separator = "_") {
  return {.key = stem,
          .field = key_table_detail::Sized(field, static_cast<std::size_t>(last - first + 1)),
          .form = KeyForm::Chars,
          .first = first,
          .last = last,
          .separator = separator};
}
constexpr KeyRow DerivedKey(std::string_view key, std::uint16_t which) {
  return {.key = key, .field = {}, .form = KeyForm::Derived, .which = which};
}

// The number of keys a table writes (a word field writes three, a run one per element).
constexpr std::size_t KeyCount(std::span<const KeyRow> rows) {
  std::size_t count = 0;
  for (const KeyRow& row : rows) {
    if (row.form == KeyForm::Word) {
      count += 3;
    } else if (row.form == KeyForm::Bytes || row.form == KeyForm::Chars) {
      count += static_cast<std::size_t>(row.last - row.first + 1);
    } else {
      ++count;
    }
  }
  return count;
}

// The text of a Derived row, by its `which`.
using DerivedText = std::function<std::string(std::uint16_t)>;

// Writes the rows in order into section, reading the fields from `record`, the bytes of the
// record the table was made for. Raises std::out_of_range for a field beyond those bytes.
void WriteKeyRows(ExportFile& file, std::string_view section, std::span<const std::uint8_t> record,
                  std::span<const KeyRow> rows, const DerivedText& derived = {});

// Writes each record under its own section, prefix followed by its position from 0.
template <typename Record>
void WriteRecordSections(ExportFile& file, std::string_view prefix,
                         const std::vector<Record>& records, std::span<const KeyRow> rows) {
  for (std::size_t i = 0; i < records.size(); ++i) {
    std::string section(prefix);
    section += VariantToText(static_cast<std::int32_t>(i));
    WriteKeyRows(file, section, RecordBytes(records[i]), rows);
  }
}

// The export of a schedule: each record under its own section (see WriteRecordSections). An
// empty schedule writes no file. Returns whether the file was written.
template <typename Record>
bool ExportRecordSections(const std::string& export_file_name, std::string_view prefix,
                          const std::vector<Record>& records, std::span<const KeyRow> rows) {
  if (records.empty()) return false;
  ExportFile file(export_file_name);
  WriteRecordSections(file, prefix, records, rows);
  file.Close();
  return file.Written();
}

}  // namespace migratus
