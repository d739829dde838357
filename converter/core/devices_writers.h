// Writer operations shared by the exports: word fields, numbered runs, and the walker of the
// settings exports' key tables.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "converter/core/export_file.h"
#include "converter/core/records.h"

namespace migratus {

// The text of a word field's value for a value kind: "DATE" minutes printed "hh:mm"; "TEMP",
// "pH", "EC_EC" and "WGTMOL" the signed raw value / 100 and "EC_CF" / 10, held as a 32-bit
// float; "EC_ppm" raw / 100 rounded to a whole number, halves to even; "RH", "CO2" and any
// other kind the signed raw value.
std::string WordFieldText(LEWord word, std::string_view kind);

// Writes name_LOW (low byte), name_HIGHT (high byte) and name (WordFieldText) into section.
void WriteWordField(ExportFile& file, std::string_view section, std::string_view name, LEWord word,
                    std::string_view kind);

// Writes name_first ... name_last, element k under name_(first + k), as numbers.
void WriteNumberedBytes(ExportFile& file, std::string_view section, std::string_view name,
                        std::span<const std::uint8_t> bytes, std::int32_t first, std::int32_t last);
// The same with each element as a one-character text; a zero byte gives an empty value.
void WriteNumberedChars(ExportFile& file, std::string_view section, std::string_view name,
                        std::span<const std::uint8_t> chars, std::int32_t first, std::int32_t last);

// One row of a settings export's key table: which key is written from which bytes of the
// settings block, in which form.
enum class KeyForm : std::uint8_t {
  Number,         // the byte
  NumberTimes25,  // the byte times 25
  Tenths,         // the byte / 10, at full precision
  Flag,           // "True" or "False" for the byte and the mask
  Word,           // WriteWordField on the word at the offset with the value kind
  Bytes,          // WriteNumberedBytes over last - first + 1 bytes from the offset
  Chars,          // WriteNumberedChars over last - first + 1 bytes from the offset
  Derived,        // a text the export computes; `offset` says which
};

struct KeyRow {
  std::string_view key;
  std::uint16_t offset = 0;
  KeyForm form = KeyForm::Number;
  std::uint8_t mask = 0;
  std::string_view kind;
  std::int16_t first = 0;
  std::int16_t last = 0;
};

constexpr KeyRow NumberKey(std::string_view key, std::uint16_t offset) {
  return {key, offset, KeyForm::Number, 0, {}, 0, 0};
}
constexpr KeyRow Times25Key(std::string_view key, std::uint16_t offset) {
  return {key, offset, KeyForm::NumberTimes25, 0, {}, 0, 0};
}
constexpr KeyRow TenthsKey(std::string_view key, std::uint16_t offset) {
  return {key, offset, KeyForm::Tenths, 0, {}, 0, 0};
}
constexpr KeyRow FlagKey(std::string_view key, std::uint16_t offset, std::uint8_t mask) {
  return {key, offset, KeyForm::Flag, mask, {}, 0, 0};
}
constexpr KeyRow WordKey(std::string_view stem, std::uint16_t offset, std::string_view kind) {
  return {stem, offset, KeyForm::Word, 0, kind, 0, 0};
}
constexpr KeyRow BytesKeys(std::string_view stem, std::uint16_t offset, std::int16_t first,
                           std::int16_t last) {
  return {stem, offset, KeyForm::Bytes, 0, {}, first, last};
}
constexpr KeyRow CharsKeys(std::string_view stem, std::uint16_t offset, std::int16_t first,
                           std::int16_t last) {
  return {stem, offset, KeyForm::Chars, 0, {}, first, last};
}
constexpr KeyRow DerivedKey(std::string_view key, std::uint16_t which) {
  return {key, which, KeyForm::Derived, 0, {}, 0, 0};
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

// Writes the rows in order into section, reading the block's bytes; `derived` gives the text
// of a Derived row.
void WriteKeyRows(ExportFile& file, std::string_view section, std::span<const std::uint8_t> block,
                  std::span<const KeyRow> rows,
                  const std::function<std::string(std::uint16_t)>& derived = {});

}  // namespace migratus
